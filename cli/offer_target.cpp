#include "offer_target.h"

#include "cli_common.h"
#include "services/transfer/http_transfer_service.h"

#include <QDir>

namespace ferlox::cli {

std::optional<int> readOfferTarget(const QString &command, const QStringList &arguments, const QString &usage,
                                   bool takesDir, OfferTarget &target)
{
    QStringList positionals;
    int port = HttpTransferService::kDefaultPort;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        bool ok = true;
        if (argument == QLatin1String("--help")) {
            printOut(usage);
            return kExitOk;
        } else if (argument == QLatin1String("--json")) {
            target.json = true;
        } else if (argument == QLatin1String("--port") && hasValue) {
            port = arguments[++i].toInt(&ok);
            ok = ok && port > 0 && port <= 65535;
        } else if (takesDir && argument == QLatin1String("--dir") && hasValue) {
            target.dir = QDir(arguments[++i]).absolutePath();
        } else if (!argument.startsWith(QLatin1String("--")) && !argument.isEmpty()) {
            positionals.append(argument);
        } else {
            ok = false;
        }
        if (!ok) {
            printErr(QStringLiteral("%1: bad argument %2\n").arg(command, argument) + usage);
            return kExitUsage;
        }
    }
    if (positionals.size() != 1) {
        printErr(QStringLiteral("%1 takes exactly one HOST\n").arg(command) + usage);
        return kExitUsage;
    }
    const QString host = positionals.first().trimmed();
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
