#include "net/http_server.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/json.h"
#include "test_support.h"

#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;

QByteArray pattern(qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return bytes;
}

// A receiver written from the protocol alone: it answers /health with its key, tells its
// byte count, opens each sealed chunk with the sender's key and records what came.
class FakeReceiver {
public:
    struct Chunk {
        qint64 offset;
        qsizetype plainLength;
        QStringList queryKeys;
    };

    FakeReceiver()
        : server([this](net::HttpRequest &request) { return handle(request); })
    {
        port = server.listen(QHostAddress::LocalHost, 0);
    }

    std::unique_ptr<EncryptionService> keys = EncryptionService::createIndependent();
    net::HttpServer server;
    quint16 port = 0;
    QByteArray held;
    QList<Chunk> chunks;
    QStringList paths;
    int mismatches = 0;
    bool announcesKey = true;
    std::optional<net::HttpResponse> forcedChunkAnswer;
    std::function<void(const Chunk &)> afterChunk;

private:
    QCoro::Task<net::HttpResponse> handle(net::HttpRequest &request)
    {
        paths.append(request.path);
        if (request.path == QLatin1String("/health")) {
            Json body = Json::object();
            body["status"] = "ferlox-ok";
            if (announcesKey)
                body["publicKey"] = toStd(keys->publicKeyText());
            co_return net::HttpResponse::json(200, dumpCompact(body));
        }
        if (request.path == QLatin1String("/upload-status"))
            co_return net::HttpResponse::text(200, QString::number(held.size()));
        QByteArray body;
        co_await request.readWholeBody(body, 64 * MiB);
        if (forcedChunkAnswer)
            co_return *forcedChunkAnswer;
        const qint64 offset = request.queryValue(QStringLiteral("offset")).value_or(QString()).toLongLong();
        if (offset != held.size()) {
            ++mismatches;
            co_return net::HttpResponse::text(409, QString::number(held.size()));
        }
        const auto senderKey = EncryptionService::decodePeerKey(*request.queryValue(QStringLiteral("senderKey")));
        const QByteArray plain = keys->open(body, offset, senderKey, *request.queryValue(QStringLiteral("id")));
        held += plain;
        QStringList keysInOrder;
        for (const auto &[key, value] : net::parseQuery(request.rawQuery))
            keysInOrder.append(key);
        chunks.append({offset, plain.size(), keysInOrder});
        if (afterChunk)
            afterChunk(chunks.last());
        const qint64 size = request.queryValue(QStringLiteral("size")).value_or(QString()).toLongLong();
        co_return net::HttpResponse::text(200, held.size() >= size ? QStringLiteral("ok") : QString::number(held.size()));
    }
};

class SenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpTransferService::Options options;
        options.port = 0;
        options.encryption = keys.get();
        options.receiveDirectory = [this] { return dir.path(); };
        sender = std::make_unique<HttpTransferService>(history, options);
        QObject::connect(sender.get(), &TransferService::tasksChanged, sender.get(),
                         [this](const QList<TransferTask> &tasks) { snapshots.append(tasks.first()); },
                         Qt::DirectConnection);
        DiagnosticLogService::instance().clearForTesting();
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    NearbyDevice peer(quint16 port, DevicePlatform platform = DevicePlatform::macos) const
    {
        NearbyDevice device;
        device.deviceId = QStringLiteral("peer-1");
        device.name = QStringLiteral("Peer");
        device.platform = platform;
        device.host = QStringLiteral("127.0.0.1");
        device.port = port;
        return device;
    }

    TransferTask task() const { return sender->taskSnapshot().first(); }

    std::vector<qint64> progress() const
    {
        std::vector<qint64> values;
        for (const TransferTask &t : snapshots) {
            if (t.status == TransferStatus::transferring && (values.empty() || values.back() != t.transferredBytes))
                values.push_back(t.transferredBytes);
        }
        return values;
    }

    QTemporaryDir dir;
    ReceivedHistoryService history;
    std::unique_ptr<EncryptionService> keys = EncryptionService::createIndependent();
    std::unique_ptr<HttpTransferService> sender;
    QList<TransferTask> snapshots; // the sending task as each snapshot showed it
    FakeReceiver receiver;
};

TEST_F(SenderTest, ChunksStartAtTheReceiversCountAndCoverTheFile)
{
    struct Case {
        const char *name;
        qint64 size;
        qint64 held;
        std::vector<std::pair<qint64, qint64>> chunks; // offset, plain length
        std::vector<qint64> progress;
    };
    const Case cases[] = {
        {"fresh 10 MiB", 10 * MiB, 0, {{0, 4 * MiB}, {4 * MiB, 4 * MiB}, {8 * MiB, 2 * MiB}}, {0, 4 * MiB, 8 * MiB, 10 * MiB}},
        {"6 MiB held", 10 * MiB, 6 * MiB, {{6 * MiB, 4 * MiB}}, {0, 6 * MiB, 10 * MiB}},
        {"empty file", 0, 0, {{0, 0}}, {0}},
        {"all held", 3 * MiB, 3 * MiB, {}, {0, 3 * MiB}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        receiver.chunks.clear();
        snapshots.clear();
        const QByteArray content = pattern(c.size);
        receiver.held = content.left(c.held);
        const QString path = writeFile(QStringLiteral("f.bin"), content);
        test::wait(sender->sendFiles({path}, peer(receiver.port)));

        std::vector<std::pair<qint64, qint64>> seen;
        for (const auto &chunk : receiver.chunks)
            seen.emplace_back(chunk.offset, chunk.plainLength);
        EXPECT_EQ(seen, c.chunks);
        EXPECT_EQ(progress(), c.progress);
        EXPECT_EQ(receiver.held, content);
        EXPECT_EQ(task().status, TransferStatus::completed);
        EXPECT_EQ(task().transferredBytes, c.size);
        for (const auto &chunk : receiver.chunks)
            EXPECT_EQ(chunk.queryKeys, QStringList({"id", "name", "size", "offset", "encrypted", "senderKey"}));
    }
}

// The first chunk of the file named as the next one is read and sealed ahead; it serves
// only that file under that task id, and a next file that cannot be read costs nothing.
TEST_F(SenderTest, AChunkReadAheadServesOnlyTheFileAndTaskItWasReadFor)
{
    const QByteArray a = pattern(1 * MiB);
    const QByteArray b = pattern(5 * MiB).mid(7);
    const QString pathA = writeFile(QStringLiteral("a.bin"), a);
    const QString pathB = writeFile(QStringLiteral("b.bin"), b);
    struct Step {
        const char *name;
        QString next;
        QString nextId;
        QString file;
        QString id;
        QByteArray content;
    };
    const Step steps[] = {
        {"b named next", pathB, "id-b", pathA, "id-a", a},
        {"b under the id it was read for", {}, {}, pathB, "id-b", b},
        {"b named next under one id", pathB, "id-x", pathA, "id-a2", a},
        {"b sent under another", {}, {}, pathB, "id-y", b},
        {"a missing file named next", dir.path() + "/gone.bin", "id-gone", pathA, "id-a3", a},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        receiver.held.clear();
        if (!step.next.isEmpty())
            sender->prepareNextFile(step.next, step.nextId);
        test::wait(sender->sendFile(step.file, peer(receiver.port), step.id));
        EXPECT_EQ(receiver.held, step.content);
        ASSERT_TRUE(sender->task(step.id).has_value());
        EXPECT_EQ(sender->task(step.id)->status, TransferStatus::completed);
    }
    EXPECT_EQ(receiver.mismatches, 0);
}

TEST_F(SenderTest, FilesOneAfterTheOtherShareAConnectionThatMayBeLost)
{
    // The next file to the same receiver goes over the connection the last one left open;
    // one the receiver has dropped meanwhile is replaced without the attempt noticing.
    const auto settle = [] {
        QEventLoop loop;
        QTimer::singleShot(200ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    struct Step {
        const char *name;
        qint64 size;
        bool receiverRestarted;
    };
    const Step steps[] = {{"first", 100 * 1024, false}, {"second", 5 * MiB, false}, {"after a restart", 2 * MiB, true}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.receiverRestarted) {
            receiver.server.close();
            receiver.server.listen(QHostAddress::LocalHost, receiver.port);
        }
        receiver.held.clear();
        const QByteArray content = pattern(step.size);
        test::wait(sender->sendFiles({writeFile(QStringLiteral("f.bin"), content)}, peer(receiver.port)));
        EXPECT_EQ(receiver.held, content);
        EXPECT_EQ(task().status, TransferStatus::completed);
        settle();
        EXPECT_EQ(receiver.server.connectionCount(), 1) << "the connection stays for the next file";
    }
}

TEST_F(SenderTest, PhonesAndUnreachableReceiversGetPullOffers)
{
    quint16 closedPort;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    const QString path = writeFile(QStringLiteral("photo.jpg"), pattern(1000));
    struct Case {
        DevicePlatform platform;
        quint16 port;
        QString text;
    };
    const Case cases[] = {
        {DevicePlatform::android, receiver.port, QStringLiteral("已发送接收请求，等待对方确认")},
        {DevicePlatform::ios, receiver.port, QStringLiteral("已发送接收请求，等待对方确认")},
        {DevicePlatform::macos, closedPort, QStringLiteral("无法直连手机，已改为等待对方主动拉取")},
    };
    for (const Case &c : cases) {
        receiver.paths.clear();
        test::wait(sender->sendFiles({path}, peer(c.port, c.platform)));
        EXPECT_EQ(task().status, TransferStatus::queued);
        EXPECT_EQ(task().errorMessageText(), c.text);
        EXPECT_TRUE(receiver.paths.isEmpty()) << receiver.paths.join(',').toStdString();
        const auto offers = sender->publishedOffers();
        ASSERT_TRUE(offers.contains(task().id));
        EXPECT_EQ(offers[task().id].size, 1000);
        EXPECT_EQ(offers[task().id].peerHost, QStringLiteral("127.0.0.1"));
    }
}

TEST_F(SenderTest, ReceiverRefusalsBecomeTaskTexts)
{
    struct Case {
        std::optional<net::HttpResponse> answer;
        bool announcesKey;
        QString text;
    };
    const Case cases[] = {
        {net::HttpResponse::text(409, QStringLiteral("4194304")), true, QStringLiteral("Receiver offset mismatch: 4194304")},
        {net::HttpResponse::text(500, QString::fromLatin1(EncryptionService::kAuthenticationMessage)), true,
         QStringLiteral("加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试")},
        {net::HttpResponse::text(507, QStringLiteral("disk full")), true, QStringLiteral("Receiver returned HTTP 507: disk full")},
        {std::nullopt, false, QStringLiteral("对方版本不支持加密传输，请更新 Ferlox 或重新发现设备")},
    };
    const QString path = writeFile(QStringLiteral("a.bin"), pattern(MiB));
    for (const Case &c : cases) {
        receiver.forcedChunkAnswer = c.answer;
        receiver.announcesKey = c.announcesKey;
        test::wait(sender->sendFiles({path}, peer(receiver.port)));
        EXPECT_EQ(task().status, TransferStatus::failed);
        EXPECT_EQ(task().errorMessageText(), c.text);
        EXPECT_EQ(task().transferredBytes, 0);
    }
}

TEST_F(SenderTest, PauseAndCancelTakeEffectAfterTheChunkOnTheWire)
{
    const QByteArray content = pattern(10 * MiB);
    const QString path = writeFile(QStringLiteral("b.bin"), content);
    std::optional<QCoro::Task<>> resumed;
    // Paused during the first chunk and resumed at once: the resume waits for the paused
    // attempt, so the file is never sent by two attempts side by side.
    receiver.afterChunk = [&](const FakeReceiver::Chunk &chunk) {
        if (chunk.offset == 0) {
            static_cast<void>(sender->pause(task().id));
            resumed.emplace(sender->resume(task().id));
            EXPECT_EQ(task().status, TransferStatus::paused);
        }
    };
    test::wait(sender->sendFiles({path}, peer(receiver.port)));
    ASSERT_TRUE(resumed);
    test::wait(std::move(*resumed));
    const auto paused = std::find_if(snapshots.begin(), snapshots.end(), [](const TransferTask &t) {
        return t.status == TransferStatus::paused && t.transferredBytes == 4 * MiB;
    });
    EXPECT_NE(paused, snapshots.end()) << "never paused after the first chunk";
    EXPECT_EQ(receiver.mismatches, 0);
    EXPECT_EQ(receiver.held, content);
    EXPECT_EQ(task().status, TransferStatus::completed);

    // Cancelled during a chunk: fails after that chunk's answer, and can be resumed.
    receiver.held.clear();
    receiver.afterChunk = [&](const FakeReceiver::Chunk &chunk) {
        if (chunk.offset == 4 * MiB)
            static_cast<void>(sender->cancel(task().id));
    };
    test::wait(sender->sendFiles({path}, peer(receiver.port)));
    const QString id = task().id;
    EXPECT_EQ(task().status, TransferStatus::failed);
    EXPECT_TRUE(task().errorMessageText().contains(QStringLiteral("Transfer canceled")));
    EXPECT_EQ(task().transferredBytes, 8 * MiB);
    receiver.afterChunk = nullptr;
    test::wait(sender->resume(id));
    EXPECT_EQ(task().status, TransferStatus::completed);
    EXPECT_EQ(receiver.held, content);

    // Nothing happens to a completed task.
    const qsizetype requests = receiver.paths.size();
    test::wait(sender->resume(id));
    test::wait(sender->pause(id));
    EXPECT_EQ(receiver.paths.size(), requests);
    EXPECT_EQ(task().status, TransferStatus::completed);
}

TEST_F(SenderTest, MissingFileMakesNoTask)
{
    test::wait(sender->sendFiles({dir.path() + QStringLiteral("/nothing.bin")}, peer(receiver.port)));
    EXPECT_TRUE(sender->taskSnapshot().isEmpty());
    EXPECT_TRUE(receiver.paths.isEmpty());
}

TEST(SenderLimits, ChunkAnswerLimitGrowsWithTheChunkWithinBounds)
{
    const std::pair<qint64, std::chrono::seconds> cases[] = {
        {0, 30s}, {4 * MiB, 30s}, {15 * MiB, 30s}, {15 * MiB + 1, 31s}, {60 * MiB, 120s}, {100 * MiB, 120s}};
    for (const auto &[length, limit] : cases)
        EXPECT_EQ(HttpTransferService::_chunkResponseTimeout(length), limit) << length;
}

} // namespace
