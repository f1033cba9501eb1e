#include "offer_target.h"

#include "cli_common.h"
#include "command_options.h"
#include "services/transfer/http_transfer_service.h"

namespace ferlox::cli {

std::optional<int> readOfferTarget(const QString &command, const QStringList &arguments, const QString &usage,
                                   bool takesDir, OfferTarget &target)
{
    int port = HttpTransferService::kDefaultPort;
    CommandOptions parser(command, usage);
    parser.flag(QStringLiteral("--json"), target.json)
        .option(QStringLiteral("--port"), CommandOptions::wholeNumber(port, 1, 65535));
    if (takesDir)
        parser.option(QStringLiteral("--dir"), CommandOptions::folder(target.dir));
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

} // namespace ferlox::cli
