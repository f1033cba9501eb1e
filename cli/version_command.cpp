#include "commands.h"

#include "platform/host_info.h"

#include <QCoreApplication>

namespace ferlox::cli {

// ferlox-cli version: the program's and the system's version, for bug reports.
QCoro::Task<int> runVersion(QStringList arguments)
{
    if (arguments.contains(QLatin1String("--help"))) {
        printOut(QStringLiteral("Usage: ferlox-cli version\n\nPrints the program's version and the operating system's."));
        co_return kExitOk;
    }
    if (!arguments.isEmpty()) {
        printErr(QStringLiteral("version takes no arguments"));
        co_return kExitUsage;
    }
    printOut(QStringLiteral("ferlox-cli %1 (%2, %3)")
                 .arg(QStringLiteral(FERLOX_VERSION), QString::fromLatin1(platform::kPlatformName),
                      platform::osVersionText()));
    co_return kExitOk;
}

} // namespace ferlox::cli
