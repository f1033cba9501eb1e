#include "commands.h"

namespace ferlox::cli {

QCoro::Task<int> runVersion(QStringList arguments);

// Each command lives in a file of its own (devices_command.cpp, ...) and is listed here.
const QList<Command> &commands()
{
    static const QList<Command> list = {
        {QStringLiteral("version"), QStringLiteral("Print the version"), runVersion},
    };
    return list;
}

} // namespace ferlox::cli
