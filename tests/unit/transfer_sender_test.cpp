#include "features/transfer/task_groups.h"
#include "net/http_server.h"
#include "services/context/batch_send.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_sender_internal.h"
#include "support/json.h"
#include "test_files.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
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

// A scripted receiver built on the program's own HTTP server and EncryptionService (so it
// checks the sender's requests, order and offsets, not the wire format against another
// implementation; tests/e2e/independent_receiver_e2e.py is that check, with Python's own
// HTTP server and cryptography): it answers /health with its key, tells its byte count,
// opens each sealed chunk with the sender's key and records what came. held
// is what it holds of the transfer it is asked about first after hold(); other transfers
// (a next file asked about ahead) are counted on their own.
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
    QString heldId; // the transfer held belongs to; empty until one is asked about
    QHash<QString, QByteArray> others;
    QList<Chunk> chunks;
    QStringList paths;
    QStringList requests; // path and transfer id of each request, in the order they came
    QList<int> healthAnswers; // statuses of the next health checks (then 200)
    std::chrono::milliseconds chunkAnswerDelay{0};
    int mismatches = 0;
    bool announcesKey = true;
    std::optional<net::HttpResponse> forcedChunkAnswer;
    std::function<void(const Chunk &)> afterChunk;

    void hold(QByteArray bytes)
    {
        held = std::move(bytes);
        heldId.clear();
        others.clear();
    }

private:
    QByteArray &bytesOf(const QString &id)
    {
        if (heldId.isEmpty())
            heldId = id;
        return id == heldId ? held : others[id];
    }

    QCoro::Task<net::HttpResponse> handle(net::HttpRequest &request)
    {
        paths.append(request.path);
        const QString id = request.queryValue(QStringLiteral("id")).value_or(QString());
        requests.append(request.path + (id.isEmpty() ? QString() : QLatin1Char(' ') + id));
        if (request.path == QLatin1String("/health")) {
            if (!healthAnswers.isEmpty())
                if (const int status = healthAnswers.takeFirst(); status != 200)
                    co_return net::HttpResponse::text(status, QStringLiteral("down"));
            Json body = Json::object();
            body["status"] = "ferlox-ok";
            if (announcesKey)
                body["publicKey"] = toStd(keys->publicKeyText());
            co_return net::HttpResponse::json(200, dumpCompact(body));
        }
        if (request.path == QLatin1String("/upload-status"))
            co_return net::HttpResponse::text(200, QString::number(bytesOf(id).size()));
        QByteArray body;
        co_await request.readWholeBody(body, 64 * MiB);
        if (forcedChunkAnswer)
            co_return *forcedChunkAnswer;
        const qint64 offset = request.queryValue(QStringLiteral("offset")).value_or(QString()).toLongLong();
        QByteArray &held = bytesOf(id);
        if (offset != held.size()) {
            ++mismatches;
            co_return net::HttpResponse::text(409, QString::number(held.size()));
        }
        const auto senderKey = EncryptionService::decodePeerKey(*request.queryValue(QStringLiteral("senderKey")));
        const QByteArray plain = keys->open(body, offset, senderKey, id);
        held += plain;
        QStringList keysInOrder;
        for (const auto &[key, value] : net::parseQuery(request.rawQuery))
            keysInOrder.append(key);
        chunks.append({offset, plain.size(), keysInOrder});
        if (afterChunk)
            afterChunk(chunks.last());
        if (chunkAnswerDelay > 0ms)
            co_await QCoro::sleepFor(chunkAnswerDelay);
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

    void TearDown() override
    {
        // A question the sender still had under way (the next file's, asked ahead) ends once
        // its cut connection is seen, on the event loop: it runs a moment before the test ends.
        sender.reset();
        test::waitUntil([] { return false; }, 100);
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

    // Two files of a batch: a of 1 MiB, then b of 5 MiB less a few bytes.
    struct TwoFiles {
        QByteArray a;
        QByteArray b;
        QString pathA;
        QString pathB;
    };
    TwoFiles writeTwoFiles()
    {
        TwoFiles files{pattern(1 * MiB), pattern(5 * MiB).mid(7), {}, {}};
        files.pathA = writeFile(QStringLiteral("a.bin"), files.a);
        files.pathB = writeFile(QStringLiteral("b.bin"), files.b);
        return files;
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
        receiver.hold(content.left(c.held));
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
    const auto [a, b, pathA, pathB] = writeTwoFiles();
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
        receiver.hold({});
        if (!step.next.isEmpty())
            sender->prepareNextFile(step.next, step.nextId);
        test::wait(sender->sendFile(step.file, peer(receiver.port), step.id));
        EXPECT_EQ(receiver.held, step.content);
        ASSERT_TRUE(sender->task(step.id).has_value());
        EXPECT_EQ(sender->task(step.id)->status, TransferStatus::completed);
    }
    EXPECT_EQ(receiver.mismatches, 0);
}

// While the last chunk of a file travels, the next file's health check and count are asked
// on a second connection, and that file's attempt starts with its first chunk from that
// count. A health check asked ahead that fails is asked again by the file's own attempt.
TEST_F(SenderTest, TheNextFilesHealthCheckAndCountAreAskedWhileTheLastChunkTravels)
{
    const auto [a, b, pathA, pathB] = writeTwoFiles();
    struct Case {
        const char *name;
        QList<int> healthAnswers;
        QStringList requests;
        std::vector<qint64> chunksOfB; // offsets
    };
    const Case cases[] = {
        {"asked ahead",
         {},
         {"/health", "/upload-status a", "/upload-chunk a", "/health", "/upload-status b", "/upload-status a",
          "/upload-chunk b", "/upload-status b"},
         {4 * MiB}},
        {"health check ahead failed",
         {200, 503},
         {"/health", "/upload-status a", "/upload-chunk a", "/health", "/upload-status a", "/health",
          "/upload-status b", "/upload-chunk b", "/upload-status b"},
         {4 * MiB}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        receiver.hold({});
        receiver.others.insert(QStringLiteral("b"), b.left(4 * MiB));
        receiver.requests.clear();
        receiver.chunks.clear();
        receiver.healthAnswers = c.healthAnswers;
        // Long enough for the questions of the next file to come in meanwhile.
        receiver.chunkAnswerDelay = 150ms;
        sender->prepareNextFile(pathB, QStringLiteral("b"));
        test::wait(sender->sendFile(pathA, peer(receiver.port), QStringLiteral("a")));
        receiver.chunkAnswerDelay = 0ms;
        test::wait(sender->sendFile(pathB, peer(receiver.port), QStringLiteral("b")));

        EXPECT_EQ(receiver.requests, c.requests);
        std::vector<qint64> chunksOfB;
        for (const auto &chunk : receiver.chunks.mid(1))
            chunksOfB.push_back(chunk.offset);
        EXPECT_EQ(chunksOfB, c.chunksOfB);
        EXPECT_EQ(receiver.held, a);
        EXPECT_EQ(receiver.others.value(QStringLiteral("b")), b);
        ASSERT_TRUE(sender->task(QStringLiteral("b")).has_value());
        EXPECT_EQ(sender->task(QStringLiteral("b"))->status, TransferStatus::completed);
    }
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
        receiver.hold({});
        const QByteArray content = pattern(step.size);
        test::wait(sender->sendFiles({writeFile(QStringLiteral("f.bin"), content)}, peer(receiver.port)));
        EXPECT_EQ(receiver.held, content);
        EXPECT_EQ(task().status, TransferStatus::completed);
        settle();
        EXPECT_EQ(receiver.server.connectionCount(), 1) << "the connection stays for the next file";
    }
}

TEST_F(SenderTest, PhonesAndUnreachableReceiversGetPullOffersUnlessPaused)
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
        EXPECT_EQ(task().noteText(), c.text);
        EXPECT_FALSE(task().errorMessage.has_value()) << "a note is not an error";
        EXPECT_TRUE(receiver.paths.isEmpty()) << receiver.paths.join(',').toStdString();
        const auto offers = sender->publishedOffers();
        ASSERT_TRUE(offers.contains(task().id));
        EXPECT_EQ(offers[task().id].size, 1000);
        EXPECT_EQ(offers[task().id].peerHost, QStringLiteral("127.0.0.1"));
    }

    // Paused while it connects to a receiver that does not answer: it stays paused, to be
    // pushed when resumed, and no offer is made.
    const auto pausing = QObject::connect(
        sender.get(), &TransferService::tasksChanged, sender.get(),
        [this](const QList<TransferTask> &tasks) {
            if (tasks.first().status == TransferStatus::connecting)
                static_cast<void>(sender->pause(tasks.first().id));
        },
        Qt::DirectConnection);
    test::wait(sender->sendFiles({path}, peer(closedPort)));
    QObject::disconnect(pausing);
    EXPECT_EQ(task().status, TransferStatus::paused);
    EXPECT_FALSE(sender->publishedOffers().contains(task().id));
}

TEST_F(SenderTest, ReceiverRefusalsBecomeTaskTexts)
{
    struct Case {
        std::optional<net::HttpResponse> answer;
        bool announcesKey;
        QString text;
        FailureKind kind;
    };
    const Case cases[] = {
        {net::HttpResponse::text(409, QStringLiteral("4194304")), true, QStringLiteral("Receiver offset mismatch: 4194304"),
         FailureKind::unknown},
        {net::HttpResponse::text(500, QString::fromLatin1(EncryptionService::kAuthenticationMessage)), true,
         QStringLiteral("加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试"),
         FailureKind::authentication},
        {net::HttpResponse::text(500, QStringLiteral("Cannot write /r/.a.part")), true,
         QStringLiteral("Receiver returned HTTP 500: Cannot write /r/.a.part"), FailureKind::httpStatus},
        {net::HttpResponse::text(507, QStringLiteral("disk full")), true, QStringLiteral("Receiver returned HTTP 507: disk full"),
         FailureKind::httpStatus},
        {std::nullopt, false, QStringLiteral("对方版本不支持加密传输，请更新 Ferlox 或重新发现设备"), FailureKind::unknown},
    };
    const QString path = writeFile(QStringLiteral("a.bin"), pattern(MiB));
    for (const Case &c : cases) {
        receiver.forcedChunkAnswer = c.answer;
        receiver.announcesKey = c.announcesKey;
        test::wait(sender->sendFiles({path}, peer(receiver.port)));
        EXPECT_EQ(task().status, TransferStatus::failed);
        EXPECT_EQ(task().errorMessageText(), c.text);
        EXPECT_EQ(task().end, TaskEnd::failed);
        EXPECT_EQ(task().failure, c.kind) << c.text.toStdString();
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
    receiver.hold({});
    receiver.afterChunk = [&](const FakeReceiver::Chunk &chunk) {
        if (chunk.offset == 4 * MiB)
            static_cast<void>(sender->cancel(task().id));
    };
    test::wait(sender->sendFiles({path}, peer(receiver.port)));
    const QString id = task().id;
    EXPECT_EQ(task().status, TransferStatus::failed);
    EXPECT_TRUE(task().errorMessageText().contains(QStringLiteral("Transfer canceled")));
    EXPECT_EQ(task().end, TaskEnd::canceledByUser);
    EXPECT_EQ(task().failure, FailureKind::canceled);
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

namespace {

QCoro::Task<> runToEnd(QCoro::Task<QStringList> batch, bool *ended)
{
    co_await std::move(batch);
    *ended = true;
}

} // namespace

// A folder's group buttons act on the whole folder, on real transfers: a pause holds its
// files not yet started (the running one paused), a cancel ends the folder before them, and
// resume or retry sends the stopped files again and then lets the rest go on. The folder's
// row counts all its files from the first snapshot on, the ones never sent as canceled.
TEST_F(SenderTest, AFoldersButtonsActOnAllItsFiles)
{
    using S = TransferStatus;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("相册/2024")));
    for (int i = 1; i <= 4; ++i)
        writeFile(QStringLiteral("相册/2024/%1.bin").arg(i), pattern(4 * MiB + 100));
    const struct {
        const char *name;
        GroupAction during; // taken during the first chunk of the second file
        GroupAction then;   // taken once the folder is still
        bool thenOnTheFile; // `then` is the second file's own button (the group expanded)
        std::array<std::optional<S>, 4> ends; // each file's last state; none: never started
        const char *rowAtEnd;                 // the folder row's files text and status
    } rows[] = {
        {"pause, then resume", GroupAction::pause, GroupAction::resume, false,
         {S::completed, S::completed, S::completed, S::completed}, "4 / 4 个文件 completed"},
        {"pause, then resume the paused file", GroupAction::pause, GroupAction::resume, true,
         {S::completed, S::completed, S::completed, S::completed}, "4 / 4 个文件 completed"},
        {"pause, then cancel", GroupAction::pause, GroupAction::cancel, false, {S::completed, S::canceled, {}, {}},
         "1 / 4 个文件 canceled"},
        {"cancel, then retry", GroupAction::cancel, GroupAction::resume, false, {S::completed, S::completed, {}, {}},
         "2 / 4 个文件 canceled"},
    };
    for (const auto &row : rows) {
        // Read as the window's send does: the folder's files in order, with its totals.
        const QList<SendItem> items = SendList::walk({dir.path() + QStringLiteral("/相册")}).items;
        ASSERT_EQ(items.size(), 4);
        const QString batchId = items.first().place.batch;
        QStringList paths;
        for (const SendItem &item : items)
            paths.append(item.path);
        // The folder's row as the queue shows it: files text and status.
        const auto folderRow = [&](const QList<TransferTask> &tasks) -> std::string {
            TaskGrouping grouping;
            grouping.build(tasks);
            for (const TaskGroup &group : grouping.groups()) {
                if (group.key.contains(batchId))
                    return (presentation::groupFilesText(group) + QLatin1Char(' ')
                            + transferStatusName(group.status()))
                        .toStdString();
            }
            return {};
        };
        std::string firstRow;
        const QMetaObject::Connection watching = QObject::connect(
            sender.get(), &TransferService::tasksChanged, sender.get(),
            [&](const QList<TransferTask> &tasks) {
                if (firstRow.empty())
                    firstRow = folderRow(tasks);
            },
            Qt::DirectConnection);
        const auto fileTask = [&](int file) -> std::optional<TransferTask> {
            for (const TransferTask &task : sender->taskSnapshot()) {
                if (task.batch == batchId && task.sourcePath == paths[file])
                    return task;
            }
            return std::nullopt;
        };
        // What the group row's button does: the model's targets, and the folder's batch.
        const auto act = [&](GroupAction action) {
            const QList<TransferTask> tasks = sender->taskSnapshot();
            TaskGrouping grouping;
            grouping.build(tasks);
            const QString key = taskGroupKey(*fileTask(0));
            const QStringList ids = grouping.actionTargets(tasks, key, action);
            const QString batch = grouping.sendingBatch(tasks, key);
            EXPECT_EQ(batch, batchId) << row.name;
            switch (action) {
            case GroupAction::pause:
                return sender->pauseBatch(batch, ids);
            case GroupAction::resume:
                return sender->resumeBatch(batch, ids);
            case GroupAction::cancel:
                break;
            }
            return sender->cancelBatch(batch, ids);
        };
        receiver.hold({});
        std::optional<QCoro::Task<>> during;
        receiver.afterChunk = [&](const FakeReceiver::Chunk &chunk) {
            const auto second = fileTask(1);
            if (!during && chunk.offset == 0 && second && second->status == S::transferring)
                during.emplace(act(row.during));
        };
        bool ended = false;
        const BatchSend sending;
        QCoro::Task<> batch = runToEnd(sending.run(*sender, items, peer(receiver.port)), &ended);
        if (row.during == GroupAction::pause) {
            // Still: the second file paused after its chunk, and the folder waits.
            ASSERT_TRUE(test::waitUntil([&] {
                const auto second = fileTask(1);
                return second && second->status == S::paused && second->transferredBytes == 4 * MiB;
            })) << row.name;
            test::waitUntil([] { return false; }, 300);
            EXPECT_FALSE(ended) << row.name << ": a paused folder ended";
            EXPECT_FALSE(fileTask(2)) << row.name << ": a file of a paused folder started";
            EXPECT_EQ(folderRow(sender->taskSnapshot()), "1 / 4 个文件 paused") << row.name;
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return ended; })) << row.name;
        }
        receiver.afterChunk = nullptr;
        test::wait(std::move(*during));
        test::wait(row.thenOnTheFile ? sender->resume(fileTask(1)->id) : act(row.then));
        ASSERT_TRUE(test::waitUntil([&] { return ended; })) << row.name << ": the folder's send never ended";
        test::wait(std::move(batch));
        QObject::disconnect(watching);
        for (int file = 0; file < 4; ++file) {
            const auto task = fileTask(file);
            EXPECT_EQ(task ? std::optional<S>(task->status) : std::nullopt, row.ends[file])
                << row.name << ", file " << file + 1;
        }
        EXPECT_EQ(receiver.mismatches, 0) << row.name;
        EXPECT_EQ(firstRow, "0 / 4 个文件 transferring") << row.name;
        EXPECT_EQ(folderRow(sender->taskSnapshot()), row.rowAtEnd) << row.name;
    }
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
        EXPECT_EQ(sender_internal::chunkResponseTimeout(length), limit) << length;
}

} // namespace
