/*
 * Shows a path in the desktop's file manager. Outside macOS, reveal first asks over the session
 * bus through callFileManager, and a false from there leads on to runCommand with xdg-open; on
 * macOS it goes straight to runCommand. Both steps are coroutines, so the event loop keeps running
 * while the bus reply or the child process is awaited. Bus trouble is logged and only selects the
 * fallback, whereas a command that cannot start throws.
 */
#include "services/files/file_opener_service.h"

#include "support/errors.h"

#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <coroutine>

namespace ferlox {

Q_LOGGING_CATEGORY(lcFiles, "ferlox.files")

namespace {

QString fileUri(const QString &path)
{
    return QString::fromUtf8(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
}

// Waits until a started process has ended, or has failed to start (which never ends it:
// there is no "finished" then). The awaiting coroutine is resumed from the event loop, not
// from inside the process's signal, because it may destroy the process.
class ProcessEnd {
public:
    explicit ProcessEnd(QProcess &process) : _process(process) {}

    // A start that has already failed leaves the process in NotRunning with no signal still to
    // come, so waiting then would never end.
    bool await_ready() const noexcept { return _process.state() == QProcess::NotRunning; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // Both connections go before the resumption is queued, so the coroutine is resumed once
        // even if another signal follows.
        const auto resume = [this, awaiting] {
            QObject::disconnect(_finished);
            QObject::disconnect(_failed);
            QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
        };
        _finished = QObject::connect(&_process, &QProcess::finished, resume);
        _failed = QObject::connect(&_process, &QProcess::errorOccurred, [resume](QProcess::ProcessError error) {
            // Other errors are passed over here: a crash, for one, is still followed by finished,
            // which does the resuming.
            if (error == QProcess::FailedToStart)
                resume();
        });
    }

    void await_resume() const noexcept {}

private:
    QProcess &_process;
    QMetaObject::Connection _finished;
    QMetaObject::Connection _failed;
};

} // namespace

QCoro::Task<bool> SystemDesktopLauncher::callFileManager(QString method, QStringList uris)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcFiles) << "No session bus:" << bus.lastError().message();
        co_return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCInfo(lcFiles) << "File manager call" << method << "failed:" << reply.errorMessage();
        co_return false;
    }
    co_return true;
}

QCoro::Task<> SystemDesktopLauncher::runCommand(QString program, QStringList arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The null device on all three channels keeps the child off this program's input and spares
    // QProcess from buffering output that nobody reads.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    co_await ProcessEnd{process};
    // Only a failed start counts as an error; a crash or a non-zero exit status ends up in the
    // debug line below.
    if (process.error() == QProcess::FailedToStart)
        throw FileSystemError(QStringLiteral("Cannot start %1: %2").arg(program, process.errorString()));
    qCDebug(lcFiles) << program << "ended with status" << process.exitCode();
}

const FileOpenerService &FileOpenerService::instance()
{
    static const FileOpenerService service;
    return service;
}

FileOpenerService::FileOpenerService(std::shared_ptr<DesktopLauncher> launcher)
    : _launcher(std::move(launcher))
{
}

QCoro::Task<> FileOpenerService::reveal(QString path) const
{
    // Held by the task, so the launcher outlives a service that goes away meanwhile.
    const std::shared_ptr<DesktopLauncher> launcher = _launcher;
    const QFileInfo info(path);
    // False for a folder and also for a path where nothing exists; both then take the folder
    // branch.
    const bool isFile = info.isFile();
#ifdef Q_OS_MACOS
    co_await launcher->runCommand(QStringLiteral("open"), isFile ? QStringList() << QStringLiteral("-R") << path : QStringList() << path);
#else
    const QString method = isFile ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders");
    QStringList uris;
    uris.append(fileUri(path));
    if (co_await launcher->callFileManager(method, uris))
        co_return;
    // The folder as an absolute path, so that no name can be read as an option.
    QStringList arguments;
    // For a file its containing folder is passed, since xdg-open on the file itself would open it
    // in an application.
    arguments.append(isFile ? info.absolutePath() : info.absoluteFilePath());
    co_await launcher->runCommand(QStringLiteral("xdg-open"), arguments);
#endif
}

} // namespace ferlox
