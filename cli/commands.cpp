/*
 * Holds the table of commands and the help that is built from it. findCommand() and overview()
 * read the same list, so an entry added there can be both run and listed. runHelp keeps no option
 * texts of its own: it runs the named command with --help and lets that command describe itself.
 */
#include "commands.h"

#include "command_options.h"

namespace ferlox::cli {

// The table needs these functions declared before it. Each must keep the signature of
// Command::run, and a new command needs a declaration here as well as a table entry.
QCoro::Task<int> runHelp(QStringList arguments);
QCoro::Task<int> runVersion(QStringList arguments);
QCoro::Task<int> runReceive(QStringList arguments);
QCoro::Task<int> runDevices(QStringList arguments);
QCoro::Task<int> runProbe(QStringList arguments);
QCoro::Task<int> runOffers(QStringList arguments);
QCoro::Task<int> runAccept(QStringList arguments);
QCoro::Task<int> runReject(QStringList arguments);
QCoro::Task<int> runSend(QStringList arguments);
QCoro::Task<int> runWeb(QStringList arguments);

// Each command lives in a file of its own (devices_command.cpp, ...) and is listed here.
const QList<Command> &commands()
{
    // Built on the first call and kept until the program ends, so the pointers that findCommand()
    // gives stay valid, even across a co_await.
    static const QList<Command> list = {
        {QStringLiteral("help"), QStringLiteral("List the commands, or show one command's options"), runHelp},
        {QStringLiteral("version"), QStringLiteral("Print the version (also: --version)"), runVersion},
        {QStringLiteral("receive"), QStringLiteral("Receive files until stopped"), runReceive},
        {QStringLiteral("devices"), QStringLiteral("Show the nearby devices"), runDevices},
        {QStringLiteral("send"), QStringLiteral("Send files to a device's receiver"), runSend},
        {QStringLiteral("probe"), QStringLiteral("Add a device by its IPv4 address and show the nearby devices"), runProbe},
        {QStringLiteral("offers"), QStringLiteral("List the files a device offers to this one"), runOffers},
        {QStringLiteral("accept"), QStringLiteral("Download every file a device offers to this one"), runAccept},
        {QStringLiteral("reject"), QStringLiteral("Reject every file a device offers to this one"), runReject},
        {QStringLiteral("web"), QStringLiteral("Send and take files with a phone's browser (QR code)"), runWeb},
    };
    return list;
}

// The comparison is exact and case-sensitive: "Send" does not find "send".
const Command *findCommand(const QString &name)
{
    for (const Command &command : commands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

QString overview()
{
    QString text = QStringLiteral("Usage: ferlox-cli COMMAND [OPTIONS]\n\nCommands:");
    // The width -10 pads names on the right to ten characters, so "send" gets six spaces. A name
    // longer than ten would push its summary out of the column.
    for (const Command &command : commands())
        text += QStringLiteral("\n  %1  %2").arg(command.name, -10).arg(command.summary);
    return text + QStringLiteral("\n\nRun 'ferlox-cli COMMAND --help' (or 'ferlox-cli help COMMAND') for a command's options.");
}

// ferlox-cli help [COMMAND]: the overview, or the options of one command.
QCoro::Task<int> runHelp(QStringList arguments)
{
    CommandOptions parser(QStringLiteral("help"), QStringLiteral("[COMMAND]"),
                          QStringLiteral("Lists the commands, or shows the options of COMMAND."));
    if (const auto exitCode = parser.parse(arguments))
        co_return *exitCode;
    if (parser.positionals.size() > 1)
        co_return parser.usageError(QStringLiteral("takes at most one COMMAND"));
    if (parser.positionals.isEmpty()) {
        printOut(overview());
        co_return kExitOk;
    }
    const Command *command = findCommand(parser.positionals.first());
    if (!command)
        co_return parser.usageError(QStringLiteral("unknown command %1").arg(parser.positionals.first()));
    // This relies on the command handling --help before it starts any work. "help help" ends too:
    // the inner runHelp gets --help, and its parser prints the usage and returns.
    co_return co_await command->run({QStringLiteral("--help")});
}

} // namespace ferlox::cli
