/*
 * Checks the command line for one IPv4 address and hands it, with the watch options, to
 * watchDevices, which does the rest of the work and supplies the exit code. Each check that fails
 * returns before that call.
 */
#include "command_options.h"
#include "commands.h"
#include "device_watch.h"

#include "services/discovery/udp_discovery_service.h"

namespace ferlox::cli {

// ferlox-cli probe: the manual connection of the home screen.
QCoro::Task<int> runProbe(QStringList arguments)
{
    WatchOptions options;
    CommandOptions parser(QStringLiteral("probe"), QStringLiteral("ADDRESS"),
                          QStringLiteral("Starts discovery, adds the device at the IPv4 ADDRESS by hand, announces this device to\n"
                                         "it, and then shows the nearby devices like 'devices'."));
    if (const auto exitCode = readWatchOptions(parser, QStringLiteral("one line per list, as for 'devices'"), arguments, options))
        co_return *exitCode;
    // Both no address and two addresses stop here, which also guarantees that first() below has an
    // element to return.
    if (options.positionals.size() != 1)
        co_return parser.usageError(QStringLiteral("takes exactly one ADDRESS"));
    // Checked before discovery starts, so that a typing error prints nothing else.
    const QString address = options.positionals.first();
    // Blanks around the address are ignored by the check, while the error message quotes the text
    // as it was typed.
    if (!UdpDiscoveryService::isIpv4Text(address.trimmed()))
        co_return parser.usageError(
            QStringLiteral("bad ADDRESS \"%1\": an IPv4 address such as 192.168.1.20 is needed").arg(address));
    co_return co_await watchDevices(options, address);
}

} // namespace ferlox::cli
