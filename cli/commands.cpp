#include "commands.h"

namespace ferlox::cli {

QCoro::Task<int> runVersion(QStringList arguments);
QCoro::Task<int> runReceive(QStringList arguments);

// Each command lives in a file of its own (devices_command.cpp, ...) and is listed here.
const QList<Command> &commands()
{
    static const QList<Command> list = {
        {QStringLiteral("version"), QStringLiteral("Print the version"), runVersion},
        {QStringLiteral("receive"), QStringLiteral("Receive files until stopped"), runReceive},
    };
    return list;
}

} // namespace ferlox::cli
