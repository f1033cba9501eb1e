#pragma once

#include "cli_common.h"

#include <QList>

namespace ferlox::cli {

// Every command of ferlox-cli, in the order the overview lists them.
const QList<Command> &commands();

} // namespace ferlox::cli
