#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <memory>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcFiles)

// The two ways of reaching the desktop that revealing a file needs. The system's form talks
// to the session bus and starts programs; tests put a recording one in its place.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    // Calls method ("ShowItems" or "ShowFolders") of org.freedesktop.FileManager1 on the
    // session bus with the URIs and an empty startup id. Completes with false when there is
    // no session bus, no file manager or the call reports an error.
    virtual QCoro::Task<bool> callFileManager(QString method, QStringList uris) = 0;
    // Runs program with its arguments as a child process (an argument list, no shell) and
    // waits until it ends; its exit status and output are ignored. Throws FileSystemError
    // when the program cannot be started.
    virtual QCoro::Task<> runCommand(QString program, QStringList arguments) = 0;
};

class SystemDesktopLauncher final : public DesktopLauncher {
public:
    QCoro::Task<bool> callFileManager(QString method, QStringList uris) override;
    QCoro::Task<> runCommand(QString program, QStringList arguments) override;
};

// Shows a file or folder in the desktop's file manager: a file is shown selected in its
// folder, a folder (or a path where nothing exists) is opened. When the file manager cannot
// be asked over the session bus, xdg-open opens the folder instead.
class FileOpenerService {
public:
    static const FileOpenerService &instance();

    explicit FileOpenerService(std::shared_ptr<DesktopLauncher> launcher =
                                   std::make_shared<SystemDesktopLauncher>());

    // Completes when the file manager was asked or the command has ended; fails only when
    // the command cannot be started.
    QCoro::Task<> reveal(QString path) const;

private:
    std::shared_ptr<DesktopLauncher> _launcher;
};

} // namespace ferlox
