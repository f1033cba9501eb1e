// The transfer service's client side against peers that answer with too much, without end,
// too slowly, with unusable keys or by cutting the connection: each request fails with its
// text, and the service never takes in more than one answer's bound.
#include "hostile_server.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/json.h"
#include "test_support.h"
#include "test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace ferlox::test;
using namespace std::chrono_literals;

namespace {

// The counters compared with it hold what the server's socket passed on, kernel buffers on both
// ends included, so the limit leaves room for far more than the client itself took in.
constexpr qint64 kBound = 32 * 1024 * 1024; // far beyond any answer bound, far below the floods
const QString kUnreachable = QStringLiteral("无法直连手机，已改为等待对方主动拉取");
const QString kAuthentication = QStringLiteral("加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试");
const QString kBroken = QStringLiteral("连接中断：与对方 40446 接收服务的连接意外断开，请确认对方 Ferlox 仍在运行后重试");
// A public key of small order: every secret agreed with it is zero.
const QString kSmallOrderKey = QString::fromLatin1(QByteArray(32, '\0').toBase64());

// The options given to the service hold a bare pointer to keys and a callback that reads dir. Both
// are declared before service and so outlive it: members are destroyed in reverse order.
class HostilePeerTest : public ::testing::Test {
protected:
    // The diagnostic log is a single instance shared by the whole test program, so it is emptied
    // before each test.
    void SetUp() override
    {
        DiagnosticLogService::instance().clearForTesting();
        HttpTransferService::Options options;
        options.port = 0;
        options.encryption = keys.get();
        options.receiveDirectory = [this] { return dir.path() + QStringLiteral("/in"); };
        service = std::make_unique<HttpTransferService>(history, options);
    }

    // The device id is built from the port. Servers alive at the same time have different ports,
    // so peers listed together never share an id.
    static NearbyDevice peerAt(quint16 port, DevicePlatform platform = DevicePlatform::linux)
    {
        NearbyDevice device;
        device.deviceId = QStringLiteral("peer-") + QString::number(port);
        device.name = QStringLiteral("Peer");
        device.platform = platform;
        device.host = QStringLiteral("127.0.0.1");
        device.port = port;
        return device;
    }

    // The call names its namespace because this method hides the free function of the same name.
    QString writeFile(const QByteArray &bytes) { return test::writeFile(dir.path() + QStringLiteral("/out.bin"), bytes); }

    // With no task at all, value(0) gives a default-made one, so a missing task shows as a failed
    // expectation and not as a read past the end.
    TransferTask newestTask() const { return service->taskSnapshot().value(0); }

    QTemporaryDir dir;
    ReceivedHistoryService history;
    std::unique_ptr<EncryptionService> keys = EncryptionService::createIndependent();
    std::unique_ptr<HttpTransferService> service;
};

TEST_F(HostilePeerTest, OfferListsBeyondTheirBoundsContributeNothingAndEndNoListing)
{
    HostileServer honest(HostileServer::fixed(200, R"([{"id":"ok","name":"a.txt","size":3}])"));
    // Wrong types from the very top: nesting deep enough to break a recursive reader.
    HostileServer deep(HostileServer::fixed(200, QByteArray(500000, '[') + QByteArray(500000, ']')));
    // Readable JSON with the fields of an offer, but an object where the honest peer sends an
    // array: it must not be taken for a list of one.
    HostileServer objectTop(HostileServer::fixed(200, R"({"id":"top","name":"b","size":3})"));
    HostileServer huge(HostileServer::declaredHuge());
    HostileServer endless(HostileServer::endlessChunked());
    HostileServer unframed(HostileServer::endlessUnframed());
    HostileServer drip(HostileServer::drip());
    // The honest peer stands last, so a listing that gave up at a bad peer before it would come
    // back empty.
    const QList<PullOffer> offers = test::wait(service->listPullOffers(
        {peerAt(deep.port()), peerAt(objectTop.port()), peerAt(huge.port()), peerAt(endless.port()),
         peerAt(unframed.port()), peerAt(drip.port()), peerAt(honest.port())}));
    // Ends the test on a wrong count, since the next line reads element 0.
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0].id, QStringLiteral("ok"));
    // The two endless servers are the ones that could pass the bound: they go on writing whenever
    // less than 1 MiB waits in their socket, so only a client that stops reading or hangs up holds
    // them back.
    for (const HostileServer *server : {&huge, &endless, &unframed})
        EXPECT_LT(server->written, kBound);
}

TEST_F(HostilePeerTest, AHealthCheckBeyondItsBoundsTurnsTheSendIntoAnOffer)
{
    const QString path = writeFile(QByteArray(1000, 'a'));
    const HostileServer::Answer answers[] = {HostileServer::declaredHuge(), HostileServer::endlessChunked(),
                                             HostileServer::endlessUnframed(), HostileServer::drip()};
    // A new server for each answer means a new peer as well, while the file stays the same. The
    // newest task is therefore the one this round made.
    for (const auto &answer : answers) {
        HostileServer server(answer);
        test::wait(service->sendFiles({path}, peerAt(server.port())));
        // Queued and not failed: a peer whose health check gives no usable answer is treated as
        // one that cannot be reached directly, and the file waits for it to be pulled.
        EXPECT_EQ(newestTask().status, TransferStatus::queued);
        EXPECT_EQ(newestTask().noteText(), kUnreachable);
        EXPECT_LT(server.written, kBound);
    }
}

TEST_F(HostilePeerTest, UnusablePeerKeysAndBrokenConnectionsFailTheSendWithUserTexts)
{
    const QString path = writeFile(QByteArray(100000, 'b'));
    Json health = Json::object();
    health["status"] = "ferlox-ok";
    health["publicKey"] = toStd(kSmallOrderKey);
    const QByteArray healthBody = dumpCompact(health);
    // The key pair is dropped at once and only its public text kept. That is enough here, since
    // this peer hangs up before it would have to open anything.
    const QString goodKey = EncryptionService::createIndependent()->publicKeyText();
    // Answers /health with a usable key, and cuts the connection as soon as a chunk comes.
    const HostileServer::Answer cutsChunks = [&goodKey](QTcpSocket *socket, const QByteArray &head) {
        // The method alone tells a chunk from the requests before it, which are answered normally
        // so that the send gets as far as its first chunk.
        if (head.startsWith("POST")) {
            // Drops the connection at once without an answer, so the sender sees a break and not
            // an HTTP status.
            socket->abort();
            return;
        }
        const QByteArray body = head.contains("/health") ? "{\"publicKey\":\"" + goodKey.toLatin1() + "\"}" : "0";
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    struct Case {
        const char *name;
        HostileServer::Answer answer;
        QString text;
    };
    const Case cases[] = {
        {"small-order key", HostileServer::fixed(200, healthBody), kAuthentication},
        {"cut mid-request", cutsChunks, kBroken},
    };
    // Both peers answer the health check, so here the send counts as failed, unlike one to a peer
    // whose health check never completes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.answer);
        test::wait(service->sendFiles({path}, peerAt(server.port())));
        EXPECT_EQ(newestTask().status, TransferStatus::failed);
        EXPECT_EQ(newestTask().errorMessageText(), c.text);
    }
}

// The cases fail at different points: two answers exceed what one chunk may measure, one exceeds
// what the offer announced, and one comes from a publisher whose key cannot be used.
TEST_F(HostilePeerTest, DownloadsFailWithTheTextOfWhatTheyMet)
{
    constexpr qint64 kSize = 10 * 1024 * 1024;
    // The bound on one answer is a plain chunk plus what sealing adds to it, and the error text
    // quotes that sum.
    const QString sealedChunk = QString::number(HttpTransferService::kChunkSize + EncryptionService::kOverhead);
    struct Case {
        const char *name;
        HostileServer::Answer answer;
        QString key;
        QString text;
    };
    const QString key = EncryptionService::createIndependent()->publicKeyText();
    const Case cases[] = {
        {"declared huge", HostileServer::declaredHuge(), key,
         QStringLiteral("GET /offer-chunk too large: more than %1 bytes").arg(sealedChunk)},
        {"endless chunked", HostileServer::endlessChunked(), key,
         QStringLiteral("GET /offer-chunk too large: more than %1 bytes").arg(sealedChunk)},
        {"longer than offered", HostileServer::fixed(200, QByteArray(2000, 'z')), key,
         QStringLiteral("Offer chunk at 0 longer than the offered 1000 bytes")},
        {"small-order publisher key", HostileServer::fixed(200, QByteArray(1028, 'z')), kSmallOrderKey, kAuthentication},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.answer);
        PullOffer offer;
        // "declared huge" becomes "offer-declared-huge", which gives each case an offer id of its
        // own.
        offer.id = QStringLiteral("offer-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        offer.name = QStringLiteral("f.bin");
        // The view compares the characters; a plain == on the two pointers would compare
        // addresses. Only this case offers 1000 bytes, so its 2000-byte answer is too long for the
        // offer although it is small for a chunk.
        offer.size = QByteArrayView(c.name) == "longer than offered" ? 1000 : kSize;
        offer.createdAt = Timestamp::now();
        offer.device = peerAt(server.port());
        // The key comes with the offer, because these servers give the same answer to whatever
        // they are asked and so have no key to hand out.
        offer.device.publicKey = c.key;
        test::wait(service->acceptPullOffer(offer));
        EXPECT_EQ(newestTask().status, TransferStatus::failed);
        // Looks for the text inside the message, so words around it do not matter, and prints the
        // whole message when it is missing.
        EXPECT_TRUE(newestTask().errorMessageText().contains(c.text)) << newestTask().errorMessageText().toStdString();
        EXPECT_LT(server.written, kBound);
    }
}

} // namespace
