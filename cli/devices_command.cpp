#include "commands.h"
#include "device_watch.h"

namespace ferlox::cli {

namespace {

const char *const kDevicesUsage =
    "Usage: ferlox-cli devices [--seconds N] [--json]\n"
    "\n"
    "Runs discovery for N seconds and shows the nearby devices whenever the list changes.\n"
    "\n"
    "Options:\n"
    "  --seconds N  how long to run (default 6; 0 runs until SIGINT or SIGTERM)\n"
    "  --json       one line per list: {\"devices\":[{\"deviceId\",\"name\",\"platform\",\"host\",\"port\"}]}\n"
    "  --help       show this text";

} // namespace

// ferlox-cli devices: the device list, as the home screen would show it.
QCoro::Task<int> runDevices(QStringList arguments)
{
    WatchOptions options;
    if (const auto exitCode = readWatchOptions(QStringLiteral("devices"), arguments, QString::fromUtf8(kDevicesUsage), options))
        co_return *exitCode;
    if (!options.positionals.isEmpty()) {
        printErr(QStringLiteral("devices takes no address"));
        printErr(QString::fromUtf8(kDevicesUsage));
        co_return kExitUsage;
    }
    co_return co_await watchDevices(options, std::nullopt);
}

} // namespace ferlox::cli
