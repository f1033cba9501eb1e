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

void printOverview()
{
    cli::printOut(QStringLiteral("Usage: ferlox-cli COMMAND [OPTIONS]\n\nCommands:"));
    for (const auto &command : cli::commands())
        cli::printOut(QStringLiteral("  %1  %2").arg(command.name, -10).arg(command.summary));
    cli::printOut(QStringLiteral("\nRun 'ferlox-cli COMMAND --help' for a command's options."));
}

QCoro::Task<> runCommand(const cli::Command &command, QStringList arguments, int *exitCode)
{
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
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help")
        || arguments.first() == QLatin1String("-h")) {
        printOverview();
        return arguments.isEmpty() ? cli::kExitUsage : cli::kExitOk;
    }
    const QString name = arguments.takeFirst();
    const auto &commands = cli::commands();
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const cli::Command &c) { return c.name == name; });
    if (it == commands.end()) {
        cli::printErr(QStringLiteral("Unknown command: %1").arg(name));
        printOverview();
        return cli::kExitUsage;
    }
    int exitCode = cli::kExitOk;
    QTimer::singleShot(0, &app, [&] { startDetached(runCommand(*it, arguments, &exitCode), "command"); });
    app.exec();
    return exitCode;
}
