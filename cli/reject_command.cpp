/*
 * Fetches the offers of one device and rejects them one after the other, collecting the id and
 * name of each for the JSON result. The argument and health checks come before the services are
 * built. The list is read once, so an offer published while the loop runs is left alone.
 */
#include "commands.h"
#include "offer_target.h"

#include "services/context/app_context.h"
#include "services/transfer/http_transfer_service.h"
#include "support/json.h"

namespace ferlox::cli {

namespace {

const OfferCommand kReject{
    QStringLiteral("reject"),
    QStringLiteral("Rejects every file that the device at HOST offers to this device.\n"
                   "Exit code 1 when HOST cannot be reached or offers nothing."),
    QStringLiteral("one line: {\"rejected\":[{\"id\",\"name\"}]}"),
};

} // namespace

// ferlox-cli reject: the reject button of every offer of one device.
QCoro::Task<int> runReject(QStringList arguments)
{
    OfferTarget target;
    if (const auto exitCode = readOfferTarget(kReject, arguments, target))
        co_return *exitCode;
    if (!co_await checkReachable(target.device))
        co_return kExitFailed;

    AppContext context(offerContextOptions());
    HttpTransferService &service = context.transfer();
    const QList<PullOffer> offers = co_await service.listPullOffers({target.device});
    Json rejected = Json::array();
    for (const PullOffer &offer : offers) {
        // Recorded and printed only after the rejection has completed. An exception here leaves
        // the coroutine: the remaining offers are not rejected, and with --json no result line is
        // printed.
        co_await service.rejectPullOffer(offer);
        Json item = Json::object();
        item["id"] = toStd(offer.id);
        item["name"] = toStd(offer.name);
        rejected.push_back(std::move(item));
        if (!target.json)
            printOut(QStringLiteral("已拒绝 %1").arg(offer.name));
    }
    if (target.json) {
        Json object = Json::object();
        object["rejected"] = std::move(rejected);
        printOut(QString::fromUtf8(dumpCompact(object)));
    }
    // Comes after the JSON output, so an empty run with --json still prints {"rejected":[]} on
    // standard output, then this message on standard error, and exits with a failure.
    if (offers.isEmpty()) {
        printErr(QStringLiteral("未在 %1:%2 找到待接收文件").arg(target.device.host, QString::number(target.device.port)));
        co_return kExitFailed;
    }
    co_return kExitOk;
}

} // namespace ferlox::cli
