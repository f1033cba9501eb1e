#pragma once

#include "cli_common.h"

#include <QList>

namespace ferlox::cli {

// Every command of ferlox-cli, in the order the overview lists them.
const QList<Command> &commands();
// The command of that name, or null.
const Command *findCommand(const QString &name);
// The overview that help prints: the usage line and every command with its summary.
QString overview();

} // namespace ferlox::cli
