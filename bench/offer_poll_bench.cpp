// One offer poll of a device that lists 10,000 offers: how long it takes, how much memory
// the process holds afterwards, and how many rows and row changes the offer list gets, for
// the bounded poll (read element by element, at most 500 per device) and, for reference in
// the same run, for the whole-list reading the poll did before (the whole answer parsed as
// one document, every element made an offer, every offer a row). A second identical poll
// follows each, as the next timer tick would bring. Each way runs in a process of its own:
//   offer_poll_bench            runs both and prints both lines
//   offer_poll_bench bounded    only the bounded poll
//   offer_poll_bench whole      only the reference
#include "features/devices/device_list_model.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "resident_memory.h"
#include "services/history/received_history_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QCoroTask>
#include <QUuid>
#include <cstdio>

using namespace ferlox;
using namespace std::chrono_literals;

namespace {

constexpr int kOffers = 10000;

QByteArray offerList()
{
    Json list = Json::array();
    const Timestamp first = Timestamp::fromLocal(2024, 1, 1, 8, 0, 0);
    for (int i = 0; i < kOffers; ++i)
        list.push_back(Json{{"id", toStd(QStringLiteral("o%1").arg(i))},
                            {"name", toStd(QStringLiteral("IMG_%1.jpg").arg(i))},
                            {"size", 2400000 + i},
                            {"createdAt", toStd(first.addMicros(qint64(i) * 1000).toIso8601())}});
    return dumpCompact(list);
}

NearbyDevice deviceAt(quint16 port)
{
    NearbyDevice device;
    device.deviceId = QStringLiteral("lister");
    device.name = QStringLiteral("Lister");
    device.host = QStringLiteral("127.0.0.1");
    device.port = port;
    device.lastSeen = Timestamp::now();
    return device;
}

// The reading before the bounds: the whole answer as one document, every element an offer.
QCoro::Task<QList<PullOffer>> wholeList(NearbyDevice device)
{
    net::HttpClient client(3s);
    const net::ClientResponse response = co_await client.get(
        net::makeUrl(device.host, device.port, QStringLiteral("/offers")), {3s, 4s}, {16 * 1024 * 1024, 15s});
    QList<PullOffer> offers;
    const std::optional<Json> list = tryParseJson(QString::fromUtf8(response.body).toUtf8());
    for (const Json &element : *list)
        offers.append(PullOffer::fromJson(element, device));
    co_return offers;
}

int runOne(const QString &way)
{
    const QByteArray body = offerList();
    net::HttpServer publisher([body](net::HttpRequest &) -> QCoro::Task<net::HttpResponse> {
        co_return net::HttpResponse::json(200, body);
    });
    const quint16 port = publisher.listen(QHostAddress::LocalHost, 0);
    ReceivedHistoryService history;
    HttpTransferService::Options options;
    options.port = 0;
    HttpTransferService service(history, options);
    OfferListModel model;
    int rowChanges = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++rowChanges; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++rowChanges; });

    const double before = residentMiB();
    QElapsedTimer timer;
    double firstMs = 0;
    double secondMs = 0;
    int secondChanges = 0;
    for (int poll = 0; poll < 2; ++poll) {
        rowChanges = 0;
        timer.start();
        NearbyDevice device = deviceAt(port); // heard again: a newer last-seen time
        const QList<PullOffer> offers = way == QLatin1String("whole")
                                            ? QCoro::waitFor(wholeList(device))
                                            : QCoro::waitFor(service.pollPullOffers({device})).offers;
        model.setOffers(offers);
        (poll == 0 ? firstMs : secondMs) = timer.nsecsElapsed() / 1e6;
        if (poll == 1)
            secondChanges = rowChanges;
    }
    std::printf("%-8s poll %7.1f ms, again %7.1f ms, rows %5d, row changes on the second poll %5d, memory +%6.1f MiB\n",
                qPrintable(way), firstMs, secondMs, model.rowCount(), secondChanges, residentMiB() - before);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 1)
        return runOne(arguments.at(1));
    std::printf("One poll of a device listing %d offers (%lld bytes of JSON):\n", kOffers,
                static_cast<long long>(offerList().size()));
    std::fflush(stdout);
    for (const char *way : {"whole", "bounded"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(way)});
        child.waitForFinished(-1);
    }
    return 0;
}
