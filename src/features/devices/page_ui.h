#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace ferlox {

// What the settings sheet is built with: the values as they are when it opens. The sheet's
// actions and its live diagnostics come from the controller itself.
struct SettingsSheetInput {
    QString deviceName;
    QString deviceId;
    quint16 discoveryPort = 0;
    quint16 transferPort = 0;
    std::optional<QString> receiveDirectoryPath; // absent while the storage totals are unknown
    std::optional<QString> customDirectoryPath;  // absent while the default folder is used
};

// Everything the home screen's controller asks the user or shows besides its own state: the
// pickers, the dialogs and the sheets. The screens implement it; tests fake it.
class PageUi {
public:
    virtual ~PageUi() = default;

    // Several files at once, no starting folder, only files with one of the extensions
    // (lower case, without dot). Completes with the chosen paths in their order (an entry
    // may be empty: it has no path), or nothing when the user cancelled.
    virtual QCoro::Task<std::optional<QStringList>> pickFiles(QStringList extensions) = 0;
    // One folder, no starting folder; nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder() = 0;
    // The large-batch question: true for "继续发送", false for "取消", nothing when the
    // dialog was dismissed otherwise.
    virtual QCoro::Task<std::optional<bool>> confirmLargeBatch(QString title, QString message) = 0;
    // The manual-connect dialog: the text as typed (untrimmed), nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> askProbeAddress() = 0;
    // The received-history sheet (modal bottom sheet); returns once it is shown.
    virtual void showHistory() = 0;
    // Closes the history sheet if it is still shown.
    virtual void closeHistory() = 0;
    // The settings sheet (modal bottom sheet that may grow to the window's height); returns
    // once it is shown.
    virtual void showSettings(SettingsSheetInput input) = 0;
    // The troubleshooting dialog; completes when it closes.
    virtual QCoro::Task<> showTroubleshooting() = 0;
};

} // namespace ferlox
