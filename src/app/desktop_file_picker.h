#pragma once

#include "platform/plugin_registry.h"

#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <memory>

namespace ferlox {

// The program's own open-file and choose-folder dialog (FilePickerWindow.qml), for desktops
// where no file-chooser portal answers. It takes several files, offers "所有文件" beside the
// extension filter and opens in the folder files were last chosen from (the Pictures folder
// the first time), kept in a small settings file in the application's data folder.
//
// A dialog that cannot be loaded (for example a QML module it imports is not installed)
// ends the call with a FileSystemError that names the reason.
class DesktopFilePicker final : public platform::FilePickerPlugin {
public:
    struct Options {
        // The dialog window's QML.
        QUrl dialog{QStringLiteral("qrc:/Ferlox/app/FilePickerWindow.qml")};
        // Where the last folder is kept; empty: file_picker.ini in the application support
        // folder.
        QString settingsFile;
    };

    explicit DesktopFilePicker(QQmlEngine *engine);
    DesktopFilePicker(QQmlEngine *engine, Options options);

    QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions, bool multiple) override;
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;

    // The folder the next file dialog opens in: the one last chosen from while it exists,
    // else the Pictures folder, else the home folder.
    QString startFolder() const;

private:
    std::unique_ptr<QObject> _openDialog(const QVariantMap &properties) const;
    void _rememberFolder(const QString &folder) const;

    QPointer<QQmlEngine> _engine;
    Options _options;
};

} // namespace ferlox
