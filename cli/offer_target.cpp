#include "offer_target.h"

#include "cli_common.h"
#include "command_options.h"
#include "net/http_client.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_protocol.h"
#include "support/errors.h"

#include <chrono>

namespace ferlox::cli {

AppContextOptions offerContextOptions()
{
    AppContextOptions options;
    options.buildDiscoveryNow = false;
    return options;
}

namespace {

// A receiver on the network answers its health check within these; the command then says
// the host cannot be reached instead of waiting on.
constexpr net::StepLimits kHealthLimits{std::chrono::seconds(5), std::chrono::seconds(5)};

} // namespace

std::optional<int> readOfferTarget(const OfferCommand &command, const QStringList &arguments, OfferTarget &target)
{
    int port = protocol::kTransferPort;
    CommandOptions parser(command.name, QStringLiteral("HOST"), command.description);
    if (command.takesDir)
        parser.option(QStringLiteral("--dir"), QStringLiteral("PATH"),
                      QStringLiteral("receive into PATH for this run (the stored setting is not changed)"),
                      CommandOptions::folder(target.dir));
    parser.option(QStringLiteral("--port"), QStringLiteral("N"),
                  QStringLiteral("the peer's receiver port (default %1)").arg(protocol::kTransferPort),
                  CommandOptions::wholeNumber(port, 1, 65535))
        .flag(QStringLiteral("--json"), command.jsonHelp, target.json);
    if (const auto exitCode = parser.parse(arguments))
        return exitCode;
    if (parser.positionals.size() != 1)
        return parser.usageError(QStringLiteral("takes exactly one HOST"));
    const QString host = parser.positionals.first().trimmed();
    // The publisher knows this device only by its address and its public key, so the
    // device needs no discovery: it is named as a device added by hand would be.
    target.device.deviceId = QStringLiteral("manual-") + host;
    target.device.name = QStringLiteral("手动设备 ") + host;
    target.device.platform = DevicePlatform::unknown;
    target.device.host = host;
    target.device.port = port;
    target.device.lastSeen = Timestamp::now();
    return std::nullopt;
}

QCoro::Task<bool> checkReachable(NearbyDevice device)
{
    net::HttpClient client(kHealthLimits.open);
    try {
        const net::ClientResponse response =
            co_await client.get(net::makeUrl(device.host, device.port, protocol::route::kHealth), kHealthLimits);
        if (response.status == 200)
            co_return true;
        printErr(QStringLiteral("Cannot reach the receiver at %1:%2: it answered with status %3")
                     .arg(device.host)
                     .arg(device.port)
                     .arg(response.status));
    } catch (const RecoverableError &e) {
        printErr(QStringLiteral("Cannot reach the receiver at %1:%2: %3").arg(device.host).arg(device.port).arg(e.message()));
    }
    co_return false;
}

} // namespace ferlox::cli
