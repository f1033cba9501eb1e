#pragma once

#include "platform/plugin_registry.h"

#include <QPointer>
#include <QQmlEngine>

namespace ferlox {

// Open-file and choose-folder dialogs of the desktop (Qt Quick Dialogs, which use the
// desktop's native dialogs where the platform theme offers them).
class DesktopFilePicker final : public platform::FilePickerPlugin {
public:
    explicit DesktopFilePicker(QQmlEngine *engine) : m_engine(engine) {}

    QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions, bool multiple) override;
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;

private:
    QPointer<QQmlEngine> m_engine;
};

} // namespace ferlox
