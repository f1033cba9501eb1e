#include "services/files/file_opener_service.h"

#include "support/errors.h"

#include <QCoroDBus>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace ferlox {

Q_LOGGING_CATEGORY(lcFiles, "ferlox.files")

namespace {

QString fileUri(const QString &path)
{
    return QString::fromUtf8(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
}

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
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    // A start that fails is reported by the move from Starting back to NotRunning, without
    // a "started" signal, so the state change is what is waited for.
    while (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        throw FileSystemError(QStringLiteral("Cannot start %1: %2").arg(program, process.errorString()));
    co_await qCoro(process).waitForFinished(-1);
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
    arguments.append(isFile ? info.absolutePath() : info.absoluteFilePath());
    co_await launcher->runCommand(QStringLiteral("xdg-open"), arguments);
#endif
}

} // namespace ferlox
