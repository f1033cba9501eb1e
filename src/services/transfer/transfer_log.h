#pragma once

#include <QLoggingCategory>

namespace ferlox {

// The transfer core's logging category ("ferlox.transfer").
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

} // namespace ferlox
