// ferlox-cli: Ferlox without a window, for headless machines, scripts and tests. It runs the
// same services as the app and keeps its files in the same application-data folder.
#include "cli_common.h"
#include "commands.h"
#include "platform/app_folders.h"
#include "support/async.h"

#include <QCoreApplication>
#include <QTimer>

using namespace ferlox;

namespace {

// The arguments are taken by value because the coroutine outlives the timer callback that starts
// it. exitCode points into main's frame, which stays alive until the event loop has ended.
QCoro::Task<> runCommand(const cli::Command &command, QStringList arguments, int *exitCode)
{
    // An exception has to end here: if it went past, exit() below would not be reached and the
    // event loop in main would keep running.
    try {
        *exitCode = co_await command.run(std::move(arguments));
    } catch (const std::exception &e) {
        cli::printErr(QString::fromUtf8(e.what()));
        *exitCode = cli::kExitFailed;
    }
    QCoreApplication::exit(*exitCode);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    platform::configureApplicationIdentity();
    cli::installStopSignals();

    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        cli::printErr(cli::overview());
        return cli::kExitUsage;
    }
    if (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")) {
        cli::printOut(cli::overview());
        return cli::kExitOk;
    }
    const QString name = arguments.takeFirst();
    const cli::Command *command = cli::findCommand(name == QLatin1String("--version") ? QStringLiteral("version") : name);
    if (!command) {
        cli::printErr(QStringLiteral("Unknown command: %1\n").arg(name) + cli::overview());
        return cli::kExitUsage;
    }
    int exitCode = cli::kExitOk;
    // Started from inside the event loop, because exit() has no effect before exec() runs: a
    // command that finishes without suspending would otherwise leave the process waiting.
    QTimer::singleShot(0, &app, [&] { startDetached(runCommand(*command, arguments, &exitCode), "command"); });
    app.exec();
    return exitCode;
}
