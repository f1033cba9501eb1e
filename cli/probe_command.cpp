#include "commands.h"
#include "device_watch.h"

#include "services/discovery/udp_discovery_service.h"

namespace ferlox::cli {

namespace {

const char *const kProbeUsage =
    "Usage: ferlox-cli probe ADDRESS [--seconds N] [--json]\n"
    "\n"
    "Starts discovery, adds the device at the IPv4 ADDRESS by hand, announces this device to\n"
    "it, and then shows the nearby devices like 'devices'.\n"
    "\n"
    "Options:\n"
    "  --seconds N  how long to run (default 6; 0 runs until SIGINT or SIGTERM)\n"
    "  --json       one line per list, as for 'devices'\n"
    "  --help       show this text";

} // namespace

// ferlox-cli probe: the manual connection of the home screen.
QCoro::Task<int> runProbe(QStringList arguments)
{
    WatchOptions options;
    if (const auto exitCode = readWatchOptions(QStringLiteral("probe"), arguments, QString::fromUtf8(kProbeUsage), options))
        co_return *exitCode;
    if (options.positionals.size() != 1) {
        printErr(QStringLiteral("probe takes exactly one ADDRESS"));
        printErr(QString::fromUtf8(kProbeUsage));
        co_return kExitUsage;
    }
    // Checked before discovery starts, so that a typing error prints nothing else.
    const QString address = options.positionals.first();
    if (!UdpDiscoveryService::isIpv4Text(address.trimmed())) {
        printErr(QString::fromUtf8(UdpDiscoveryService::kInvalidAddressMessage));
        co_return kExitUsage;
    }
    co_return co_await watchDevices(options, address);
}

} // namespace ferlox::cli
