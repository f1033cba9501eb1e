/*
 * Runs the devices command: reads the shared watch options, refuses positionals and passes the
 * rest to watchDevices without an address to probe.
 */
#include "command_options.h"
#include "commands.h"
#include "device_watch.h"

namespace ferlox::cli {

// ferlox-cli devices: the device list, as the home screen would show it.
QCoro::Task<int> runDevices(QStringList arguments)
{
    WatchOptions options;
    CommandOptions parser(QStringLiteral("devices"), QString(),
                          QStringLiteral("Runs discovery for N seconds and shows the nearby devices whenever the list changes."));
    if (const auto exitCode = readWatchOptions(
            parser, QStringLiteral("one line per list: {\"devices\":[{\"deviceId\",\"name\",\"platform\",\"host\",\"port\"}]}"),
            arguments, options))
        co_return *exitCode;
    // readWatchOptions only collects positionals and leaves judging them to the command, so they
    // are refused here, before discovery starts.
    if (!options.positionals.isEmpty())
        co_return parser.usageError(QStringLiteral("takes no arguments (to add a device by its address: probe ADDRESS)"));
    co_return co_await watchDevices(options, std::nullopt);
}

} // namespace ferlox::cli
