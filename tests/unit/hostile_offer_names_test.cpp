// Offered file names and folders chosen by a hostile publisher, downloaded the way the user
// does it: the offer list fetched over HTTP, the offers accepted, their chunks fetched and
// opened. Whatever the name, the file lands inside the receive folder under a cleaned name;
// whatever the folder and batch, the files of one send land together inside it, or not at
// all.

#include "net/http_server.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_names.h"
#include "support/json.h"
#include "test_files.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <optional>

using namespace ferlox;
using namespace ferlox::test;

namespace {

constexpr auto kOfferId = "3f0c2a5e-9d41-4a7b-8c6e-2b1d0e7f5a93";

// An offer as a hostile publisher lists it; folder and batch are left out when absent.
struct Offered {
    QString id;
    QString name;
    QByteArray content;
    std::optional<QString> folder = {};
    std::optional<QString> batch = {};
};

// A publisher written from the routes' description: the given offers, their content served
// sealed for whoever asks.
class HostilePublisher {
public:
    explicit HostilePublisher(QList<Offered> offers)
        : _offers(std::move(offers)), _server([this](net::HttpRequest &request) { return answer(request); })
    {
        _port = _server.listen(QHostAddress::LocalHost, 0);
    }
    HostilePublisher(const QString &name, const QByteArray &content)
        : HostilePublisher(QList<Offered>{{QString::fromLatin1(kOfferId), name, content}})
    {
    }

    NearbyDevice asPeer() const
    {
        NearbyDevice device;
        device.deviceId = QStringLiteral("hostile");
        device.name = QStringLiteral("Hostile");
        device.platform = DevicePlatform::android;
        device.host = QStringLiteral("127.0.0.1");
        device.port = _port;
        device.publicKey = _encryption->publicKeyText();
        return device;
    }

private:
    QCoro::Task<net::HttpResponse> answer(net::HttpRequest &request)
    {
        if (request.path == QLatin1String("/offers")) {
            Json list = Json::array();
            for (const Offered &offer : std::as_const(_offers)) {
                Json item{{"id", offer.id.toStdString()},
                          {"name", offer.name.toStdString()},
                          {"size", offer.content.size()},
                          {"senderPublicKey", _encryption->publicKeyText().toStdString()}};
                if (offer.folder)
                    item["folder"] = offer.folder->toStdString();
                if (offer.batch)
                    item["batch"] = offer.batch->toStdString();
                list.push_back(std::move(item));
            }
            co_return net::HttpResponse::json(200, dumpCompact(list));
        }
        if (request.path == QLatin1String("/offer-chunk")) {
            const QString id = request.queryValue(QStringLiteral("id")).value_or(QString());
            const auto offer =
                std::find_if(_offers.cbegin(), _offers.cend(), [&](const Offered &o) { return o.id == id; });
            if (offer == _offers.cend())
                co_return net::HttpResponse::text(404, QStringLiteral("offer not found"));
            const qint64 offset = request.queryValue(QStringLiteral("offset")).value_or(QString()).toLongLong();
            const QString receiverKey = request.queryValue(QStringLiteral("receiverKey")).value_or(QString());
            const QByteArray sealed = _encryption->seal(offset, offer->content.mid(offset),
                                                         EncryptionService::decodePeerKey(receiverKey), id);
            co_return net::HttpResponse::json(200, sealed);
        }
        co_return net::HttpResponse::empty(200); // /offer-complete
    }

    QList<Offered> _offers;
    std::unique_ptr<EncryptionService> _encryption = EncryptionService::createIndependent();
    net::HttpServer _server;
    quint16 _port = 0;
};

// Every entry below root but the downloads' side files and folder records, as paths
// relative to root ("sub/" for a folder), one a line.
std::string contentsOf(const QString &root)
{
    static const QRegularExpression sideFile(QStringLiteral("^\\.(pull-[0-9a-f-]+|folder-[0-9a-f]+)\\.meta$"));
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (sideFile.match(it.fileName()).hasMatch())
            continue;
        entries.append(QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    entries.sort();
    return entries.join(QLatin1Char('\n')).toStdString();
}

// A downloading device with its own receive folder, history and key pair.
struct Downloader {
    explicit Downloader(const QString &folder)
    {
        HttpTransferService::Options options;
        options.port = 0;
        options.listenIpv6 = false;
        options.encryption = encryption.get();
        options.receiveDirectory = [folder] { return folder; };
        service = std::make_unique<HttpTransferService>(history, options);
        wait(service->start());
    }
    ~Downloader() { wait(service->stop()); }

    // Every offer of the publisher accepted, one after another.
    void acceptAll(const HostilePublisher &publisher)
    {
        for (const PullOffer &offer : wait(service->listPullOffers({publisher.asPeer()})))
            wait(service->acceptPullOffer(offer));
    }

    ReceivedHistoryService history;
    std::unique_ptr<EncryptionService> encryption = EncryptionService::createIndependent();
    std::unique_ptr<HttpTransferService> service;
};

struct HostileName {
    const char *label;
    QString offered;
    QString saved; // the name the file gets in the receive folder
};

TEST(HostileOfferNames, EveryDownloadedFileLandsInsideTheReceiveFolderUnderACleanedName)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // An absolute name aimed at a place the test can watch.
    const QString absolute = scratch.path() + QStringLiteral("/absolute-target");
    QString flattened = absolute;
    flattened.replace(QLatin1Char('/'), QLatin1Char('_'));

    const HostileName cases[] = {
        {"parent folder", QStringLiteral("../x"), QStringLiteral(".._x")},
        {"two folders up", QStringLiteral("../../x"), QStringLiteral(".._.._x")},
        {"absolute path", absolute, flattened},
        {"percent-encoded parent", QStringLiteral("..%2fx"), QStringLiteral(".._x")},
        {"percent-encoded upper case", QStringLiteral("..%2F..%2Fx"), QStringLiteral(".._.._x")},
        {"backslashes", QStringLiteral("..\\x"), QStringLiteral(".._x")},
        {"control characters", QStringLiteral("a\tb\nc\x01" "d\x7f" "e\x1b[31m.txt"), QStringLiteral("a b cde[31m.txt")},
        {"only dots", QStringLiteral(".."), QStringLiteral("received-file")},
        {"one dot", QStringLiteral("."), QStringLiteral("received-file")},
        {"three dots", QStringLiteral("..."), QStringLiteral("...")},
        {"percent-encoded dots", QStringLiteral("%2e%2e"), QStringLiteral("received-file")},
        {"a working file's name", QStringLiteral(".3f0c.part"), QStringLiteral("_.3f0c.part")},
    };

    int n = 0;
    for (const HostileName &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case in a place of its own: <case>/inbox/received is the receive folder.
        const QString place = scratch.path() + QStringLiteral("/case-%1").arg(++n);
        const QString folder = place + QStringLiteral("/inbox/received");
        ASSERT_TRUE(QDir().mkpath(folder));

        Downloader downloader(folder);
        const QByteArray content = pattern(3000 + n, n);
        HostilePublisher publisher(c.offered, content);
        downloader.acceptAll(publisher);

        const QList<TransferTask> tasks = downloader.service->taskSnapshot();
        ASSERT_EQ(tasks.size(), 1);
        EXPECT_EQ(tasks.first().status, TransferStatus::completed) << tasks.first().errorMessageText().toStdString();
        EXPECT_EQ(tasks.first().fileName.toStdString(), c.saved.toStdString());
        EXPECT_EQ(contentsOf(place), ("inbox/\ninbox/received/\ninbox/received/" + c.saved).toStdString());
        EXPECT_TRUE(readFile(folder + QLatin1Char('/') + c.saved) == content) << "the saved file holds what was offered";
        EXPECT_FALSE(QFileInfo::exists(absolute));
    }
}

// The batch a folder offered without a usable one gets: derived from the offering device
// and the top folder. Kept as it is, so that a download resumed by a later version still
// finds the folder its first files went to.
QString derivedBatch(const QString &topFolder)
{
    const QByteArray hash = QCryptographicHash::hash("hostile\n" + topFolder.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("offer-") + QString::fromLatin1(hash.toHex().left(32));
}

TEST(HostileOfferNames, FolderAndBatchOfAnOfferPlaceItsFilesTogetherInsideTheReceiveFolderOrAreRefused)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString outside = scratch.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    struct Row {
        const char *label;
        std::optional<QString> folder;
        std::optional<QString> batch;
        bool linkAtTop; // a link to outside placed in the receive folder as "link"
        std::optional<QString> landsIn; // the files' folder; no value: both refused
        QString storedBatch;
    };
    const QString batch = QStringLiteral("5b0e2c1a-7f7e-4f51-a0d4-91d3b4a8e6c2");
    const Row rows[] = {
        {"parent segments", "../../escape", batch, false, "escape", batch},
        {"absolute", outside, batch, false, outside.mid(1), batch},
        {"encoded parents", "%2E%2E/%2e%2e/up", batch, false, "up", batch},
        {"encoded separator", "x%2F..%2F..%2Fy", batch, false, "x_.._.._y", batch},
        {"only dots", "./../", batch, false, "", ""},
        {"too deep", QStringLiteral("d/").repeated(transfer_names::kMaxFolderDepth + 1), batch, false, std::nullopt,
         ""},
        {"over-long name", QString(300, QLatin1Char('n')), batch, false, std::nullopt, ""},
        {"over-long path", QString(200, QLatin1Char('p')).append('/').repeated(11), batch, false, std::nullopt, ""},
        {"link as top folder", "link/in", batch, true, "link-1/in", batch},
        {"bad batch characters", "trip", "../a b/\u00fc%2F", false, "trip", "ab2F"},
        {"over-long batch", "trip", QString(100, QLatin1Char('b')), false, "trip", QString(64, QLatin1Char('b'))},
        {"no batch", "album/sub", std::nullopt, false, "album/sub", derivedBatch("album")},
        {"nothing left of the batch", "album", "/../", false, "album", derivedBatch("album")},
    };

    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        const QString folder = scratch.path() + QStringLiteral("/case-%1/received").arg(++n);
        ASSERT_TRUE(QDir().mkpath(folder));
        if (row.linkAtTop)
            ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link")));
        Downloader downloader(folder);
        HostilePublisher publisher({{QStringLiteral("f-%1").arg(n), "f.txt", pattern(100, n), row.folder, row.batch},
                                    {QStringLiteral("g-%1").arg(n), "g.txt", QByteArray(), row.folder, row.batch}});
        downloader.acceptAll(publisher);

        QStringList expected;
        QStringList batches;
        if (row.landsIn) {
            const QString prefix = row.landsIn->isEmpty() ? QString() : *row.landsIn + QLatin1Char('/');
            expected = QStringList{prefix + "f.txt", prefix + "g.txt"};
            batches = QStringList{row.storedBatch, row.storedBatch};
        }
        EXPECT_EQ(lines(visibleFilesBelow(folder)), lines(expected));
        QStringList stored;
        for (const ReceivedFile &entry : downloader.history.files())
            stored.append(entry.batch);
        EXPECT_EQ(lines(stored), lines(batches));
        for (const TransferTask &task : downloader.service->taskSnapshot()) {
            EXPECT_EQ(task.status, row.landsIn ? TransferStatus::completed : TransferStatus::failed);
            if (!row.landsIn)
                EXPECT_EQ(task.errorMessageText(), transfer_names::folderOutOfBoundsText());
        }
        EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
}

} // namespace
