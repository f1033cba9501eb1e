/*
 * Asks one device for the files it offers and prints them, either as a single JSON line or as one
 * text line per offer. The arguments are read first, then the host's health is checked, and only
 * then are the services built, so a usage error or a dead host ends the command before any of them
 * exist. The offers are fetched once; nothing here accepts or changes them.
 */
#include "commands.h"
#include "offer_target.h"
#include "task_output.h"

#include "services/context/app_context.h"
#include "services/transfer/http_transfer_service.h"
#include "support/json.h"

namespace ferlox::cli {

namespace {

const OfferCommand kOffers{
    QStringLiteral("offers"),
    QStringLiteral("Lists the files that the device at HOST offers to this device.\n"
                   "Exit code 1 when HOST cannot be reached; 0 also when it offers nothing."),
    QStringLiteral("one line: {\"offers\":[{\"id\",\"name\",\"size\",\"createdAt\",\"senderPublicKey\"}]}"),
};

} // namespace

// ferlox-cli offers: the offer poll of the home screen, for one device.
QCoro::Task<int> runOffers(QStringList arguments)
{
    OfferTarget target;
    if (const auto exitCode = readOfferTarget(kOffers, arguments, target))
        co_return *exitCode;
    if (!co_await checkReachable(target.device))
        co_return kExitFailed;

    AppContext context(offerContextOptions());
    HttpTransferService &service = context.transfer();
    const QList<PullOffer> offers = co_await service.listPullOffers({target.device});

    if (target.json) {
        Json list = Json::array();
        for (const PullOffer &offer : offers) {
            Json item = Json::object();
            item["id"] = toStd(offer.id);
            item["name"] = toStd(offer.name);
            item["size"] = offer.size;
            item["createdAt"] = toStd(offer.createdAt.toIso8601());
            // The key is present in each item, with null for a device without a public key, so
            // readers can rely on the same five fields.
            item["senderPublicKey"] = offer.device.publicKey ? Json(toStd(*offer.device.publicKey)) : Json(nullptr);
            list.push_back(std::move(item));
        }
        Json object = Json::object();
        object["offers"] = std::move(list);
        printOut(QString::fromUtf8(dumpCompact(object)));
    } else if (offers.isEmpty()) {
        // An empty list is a normal result here: the text goes to standard output and the exit
        // code stays 0. With --json the same case prints {"offers":[]}.
        printOut(QStringLiteral("未在 %1:%2 找到待接收文件").arg(target.device.host, QString::number(target.device.port)));
    } else {
        for (const PullOffer &offer : offers)
            printOut(QStringLiteral("%1  %2  %3")
                         .arg(offer.name, formatBytes(offer.size),
                              offer.createdAt.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    co_return kExitOk;
}

} // namespace ferlox::cli
