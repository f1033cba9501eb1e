/*
 * Prints one line with the program's version, the platform name and the system's version, and
 * takes no arguments besides the options its parser handles.
 */
#include "command_options.h"
#include "commands.h"

#include "platform/host_info.h"

#include <QCoreApplication>

namespace ferlox::cli {

// ferlox-cli version (or --version): the program's and the system's version, for bug reports.
QCoro::Task<int> runVersion(QStringList arguments)
{
    CommandOptions parser(QStringLiteral("version"), QString(),
                          QStringLiteral("Prints the program's version and the operating system's."));
    // A value from parse means the command ends here with that exit code; only an empty result
    // lets it go on.
    if (const auto exitCode = parser.parse(arguments))
        co_return *exitCode;
    if (!parser.positionals.isEmpty())
        co_return parser.usageError(QStringLiteral("takes no arguments"));
    printOut(QStringLiteral("ferlox-cli %1 (%2, %3)")
                 .arg(QStringLiteral(FERLOX_VERSION), QString::fromLatin1(platform::kPlatformName),
                      platform::osVersionText()));
    co_return kExitOk;
}

} // namespace ferlox::cli
