// Offered file names chosen by a hostile publisher, downloaded the way the user does it: the
// offer list fetched over HTTP, the offer accepted, its chunks fetched and opened. Whatever
// the name, the file lands inside the receive folder, as a direct child, under a cleaned name.

#include "net/http_server.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/json.h"
#include "test_files.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace ferlox;
using namespace ferlox::test;

namespace {

constexpr auto kOfferId = "3f0c2a5e-9d41-4a7b-8c6e-2b1d0e7f5a93";

// A publisher written from the routes' description: one offer under the given name, its
// content served sealed for whoever asks.
class HostilePublisher {
public:
    HostilePublisher(QString name, QByteArray content)
        : _name(std::move(name)), _content(std::move(content)),
          _server([this](net::HttpRequest &request) { return answer(request); })
    {
        _port = _server.listen(QHostAddress::LocalHost, 0);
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
            const Json list = Json::array({Json{{"id", kOfferId},
                                                {"name", _name.toStdString()},
                                                {"size", _content.size()},
                                                {"senderPublicKey", _encryption->publicKeyText().toStdString()}}});
            co_return net::HttpResponse::json(200, dumpCompact(list));
        }
        if (request.path == QLatin1String("/offer-chunk")) {
            const qint64 offset = request.queryValue(QStringLiteral("offset")).value_or(QString()).toLongLong();
            const QString receiverKey = request.queryValue(QStringLiteral("receiverKey")).value_or(QString());
            const QByteArray sealed = _encryption->seal(offset, _content.mid(offset),
                                                         EncryptionService::decodePeerKey(receiverKey),
                                                         QString::fromLatin1(kOfferId));
            co_return net::HttpResponse::json(200, sealed);
        }
        co_return net::HttpResponse::empty(200); // /offer-complete
    }

    QString _name;
    QByteArray _content;
    std::unique_ptr<EncryptionService> _encryption = EncryptionService::createIndependent();
    net::HttpServer _server;
    quint16 _port = 0;
};

// Every entry below root but the download's own side file, as paths relative to root ("sub/"
// for a folder), one a line.
std::string contentsOf(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == QStringLiteral(".pull-%1.meta").arg(QLatin1String(kOfferId)))
            continue;
        entries.append(QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    entries.sort();
    return entries.join(QLatin1Char('\n')).toStdString();
}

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

        ReceivedHistoryService history;
        std::unique_ptr<EncryptionService> encryption = EncryptionService::createIndependent();
        HttpTransferService::Options options;
        options.port = 0;
        options.listenIpv6 = false;
        options.encryption = encryption.get();
        options.receiveDirectory = [folder] { return folder; };
        HttpTransferService downloader(history, options);
        wait(downloader.start());

        const QByteArray content = pattern(3000 + n, n);
        HostilePublisher publisher(c.offered, content);
        const QList<PullOffer> offers = wait(downloader.listPullOffers({publisher.asPeer()}));
        ASSERT_EQ(offers.size(), 1);

        wait(downloader.acceptPullOffer(offers.first()));

        const QList<TransferTask> tasks = downloader.taskSnapshot();
        ASSERT_EQ(tasks.size(), 1);
        EXPECT_EQ(tasks.first().status, TransferStatus::completed) << tasks.first().errorMessageText().toStdString();
        EXPECT_EQ(tasks.first().fileName.toStdString(), c.saved.toStdString());
        EXPECT_EQ(contentsOf(place), ("inbox/\ninbox/received/\ninbox/received/" + c.saved).toStdString());
        EXPECT_TRUE(readFile(folder + QLatin1Char('/') + c.saved) == content) << "the saved file holds what was offered";
        EXPECT_FALSE(QFileInfo::exists(absolute));
        wait(downloader.stop());
    }
}

} // namespace
