/*
 * Drives a transfer receiver over real HTTP on the loopback address and checks its replies, the
 * files in its receive folder, the task lists it emits, the history and the log. SetUp starts a
 * new receiver on a free port; requests go out through get, post, postChunk or a raw socket, while
 * the tasksChanged signal fills snapshots, which lastTask reads. A chunked transfer is keyed by
 * its id: a hidden .meta file holds the reserved final path, a .part file the bytes so far, and
 * replies carry the next offset or "ok". The tests at the end call the naming and text helpers
 * directly, without a receiver.
 */
#include "http_test_client.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/storage/receive_directory_service.h"
#include "services/storage/storage_management_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_names.h"
#include "services/transfer/transfer_texts.h"
#include "support/errors.h"
#include "test_support.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace ferlox::test;

namespace {

using Query = QList<QPair<QString, QString>>;

// A receiver on a free port writing into a temporary folder, a second device that seals
// chunks for it, and a real HTTP client.
class ReceiverTest : public ::testing::Test {
protected:
    // The signal is connected before start, so no task list is lost, and the port is read after
    // start, because port 0 lets the system choose one.
    void SetUp() override
    {
        // The folder is only named here, not created. Tests that plant files in it before the
        // first request call mkpath themselves.
        folder = home.path() + QStringLiteral("/received");
        HttpTransferService::Options options;
        options.port = 0;
        // The callback reads the member each time it is called, so it must not be called after the
        // fixture is gone.
        options.receiveDirectory = [this] { return folder; };
        service = std::make_unique<HttpTransferService>(history, options);
        QObject::connect(service.get(), &TransferService::tasksChanged, service.get(),
                         [this](const QList<TransferTask> &tasks) { snapshots.append(tasks); });
        QCoro::waitFor(service->start());
        port = service->port();
        receiverKey = EncryptionService::instance().publicKeyText();
        // The log is one instance for the whole process. Whatever was logged so far is dropped, so
        // that a test sees only its own entries.
        DiagnosticLogService::instance().clearForTesting();
    }

    // Percent-encodes every name and value itself and parses the result strictly, so that a %, an
    // & or a NUL reaches the receiver exactly as the test gave it. The name 100%.txt, for example,
    // travels as name=100%25.txt.
    QUrl url(const QString &path, const Query &query = {}) const
    {
        QByteArray text = "http://127.0.0.1:" + QByteArray::number(port) + path.toUtf8();
        for (qsizetype i = 0; i < query.size(); ++i)
            text += (i == 0 ? "?" : "&") + QUrl::toPercentEncoding(query[i].first) + "="
                    + QUrl::toPercentEncoding(query[i].second);
        return QUrl::fromEncoded(text, QUrl::StrictMode);
    }

    // waitFor runs the event loop until the reply is in. That loop also serves the receiver, which
    // is created in the same thread, so its signals can arrive during the call.
    Reply get(const QString &path, const Query &query = {})
    {
        return QCoro::waitFor(send(client, "GET", url(path, query)));
    }
    Reply post(const QString &path, const Query &query, const QByteArray &body)
    {
        return QCoro::waitFor(send(client, "POST", url(path, query), body));
    }

    // Seals a chunk as a sending device would: for the receiver's public key and bound to one
    // offset and one transfer id. The argument by swaps the sealing device and forKey the
    // receiving one; by default they are the fixture's pair.
    QByteArray seal(qint64 offset, const QByteArray &clear, const QString &id,
                    EncryptionService *by = nullptr, std::optional<QString> forKey = {})
    {
        EncryptionService *sealer = by ? by : sender.get();
        return sealer->seal(offset, clear, EncryptionService::decodePeerKey(forKey.value_or(receiverKey)), id);
    }

    // The offset here is the one claimed in the query. It is independent of the offset the body
    // was sealed for, so a test can let the two differ. With sealed false, the encrypted and
    // senderKey parameters are left out and the body counts as plain bytes.
    Reply postChunk(const QString &id, const QString &name, qint64 size, qint64 offset, const QByteArray &body,
                    bool sealed = true)
    {
        Query query{{"id", id}, {"name", name}, {"size", QString::number(size)}, {"offset", QString::number(offset)}};
        if (sealed) {
            query.append(QPair<QString, QString>("encrypted", "1"));
            query.append(QPair<QString, QString>("senderKey", sender->publicKeyText()));
        }
        return post(QStringLiteral("/upload-chunk"), query, body);
    }

    // Lists have the newest task first, so the first entry of the latest list is the task of the
    // most recent transfer. Before any signal, or after an empty list, a default task is returned
    // and callers need no check.
    TransferTask lastTask() const { return snapshots.isEmpty() || snapshots.last().isEmpty() ? TransferTask() : snapshots.last().first(); }
    QStringList logMessages() const
    {
        QStringList messages;
        for (const auto &entry : DiagnosticLogService::instance().snapshot())
            messages.append(entry.message);
        return messages;
    }
    // Hidden entries are included because the working files start with a dot. Sorting by name lets
    // a test compare the whole list at once.
    QStringList folderEntries() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Deleted with its contents at the end of the test. The receive folder lies inside it, so a
    // test can put a file next to that folder and check that it stays untouched.
    QTemporaryDir home;
    QString folder;
    ReceivedHistoryService history;
    // Declared after history, which it is constructed with, so it is destroyed before it.
    std::unique_ptr<HttpTransferService> service;
    quint16 port = 0;
    QString receiverKey;
    // An identity with its own keys, apart from the shared instance the receiver uses, so that
    // sealing and opening happen between two different devices.
    std::unique_ptr<EncryptionService> sender = EncryptionService::createIndependent();
    QNetworkAccessManager client;
    // Every list the signal delivered, in order. If it is empty, no task was ever announced, which
    // some tests check.
    QList<QList<TransferTask>> snapshots;
};

// A known path with the wrong method gets the same empty 404 as an unknown path.
TEST_F(ReceiverTest, RouteTableAnswersEachMethodAndPath)
{
    const Reply health = get(QStringLiteral("/health"));
    EXPECT_EQ(health.status, 200);
    // Compared byte for byte, so the order of the keys and the lack of blanks are part of what
    // clients may rely on.
    EXPECT_EQ(health.body, "{\"status\":\"ferlox-ok\",\"publicKey\":\"" + receiverKey.toLatin1() + "\"}");
    EXPECT_EQ(health.contentType, "application/json; charset=utf-8");

    struct Row {
        QByteArray method;
        QString path;
        int status;
        QByteArray body;
    };
    // The body tells two kinds of 404 apart: /offer-chunk exists but finds no offer and says so,
    // while an unknown route has no text. /offer-complete answers ok even when no offer is named.
    const Row rows[] = {
        {"POST", "/health", 404, ""},         {"GET", "/upload", 404, ""},
        {"GET", "/upload-chunk", 404, ""},    {"POST", "/upload-status", 404, ""},
        {"GET", "/elsewhere", 404, ""},       {"DELETE", "/offers", 404, ""},
        {"GET", "/offers", 200, "[]"},        {"GET", "/offer-chunk", 404, "offer not found"},
        {"POST", "/offer-complete", 200, "ok"},
    };
    for (const Row &row : rows) {
        const Reply reply = QCoro::waitFor(send(client, row.method, url(row.path), {}));
        EXPECT_EQ(reply.status, row.status) << row.method.constData() << " " << row.path.toStdString();
        EXPECT_EQ(reply.body, row.body) << row.method.constData() << " " << row.path.toStdString();
    }
    // None of these requests receives a file, so no task may have been announced.
    EXPECT_TRUE(snapshots.isEmpty());
}

// Follows one file of 2500 bytes through its whole life: the name is reserved, 0 to 1000 arrive, a
// jump to 2000 is refused, then 1000 to 2000 and 2000 to 2500 arrive, and last come questions
// about the finished file.
TEST_F(ReceiverTest, SealedChunksResumeAndCompleteIntoAByteIdenticalFile)
{
    const QString id = QStringLiteral("6f9619ff-8b86-4d01-b42d-00cf4fc964ff");
    const QByteArray file = pattern(2500, 1);
    const qint64 size = file.size();

    // The status query alone reserves the final name. The .meta file appears with the full target
    // path as its text, although no byte has arrived yet.
    const Reply status = get(QStringLiteral("/upload-status"), {{"id", id}, {"name", "photo.jpg"}, {"size", "2500"}});
    EXPECT_EQ(status.body, "0");
    EXPECT_EQ(readFile(folder + "/." + id + ".meta"), (folder + "/photo.jpg").toUtf8());

    // The name of the first request holds: later requests' names are ignored.
    EXPECT_EQ(postChunk(id, "other.jpg", size, 0, seal(0, file.left(1000), id)).body, "1000");
    EXPECT_EQ(lastTask().status, TransferStatus::transferring);
    EXPECT_EQ(lastTask().transferredBytes, 1000);

    // The receiver holds 1000 bytes and this chunk claims to start at 2000, so the answer is 409
    // with the offset to go on from. The task is paused and not failed, since the sender can
    // continue from that number.
    const Reply ahead = postChunk(id, "photo.jpg", size, 2000, seal(2000, file.mid(2000), id));
    EXPECT_EQ(ahead.status, 409);
    EXPECT_EQ(ahead.body, "1000");
    EXPECT_EQ(lastTask().status, TransferStatus::paused);
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", id}, {"name", "photo.jpg"}}).body, "1000");

    // This chunk ends at 2000. The next one brings the remaining 500 bytes and reaches the
    // declared size, which turns the reply from a number into "ok".
    EXPECT_EQ(postChunk(id, "photo.jpg", size, 1000, seal(1000, file.mid(1000, 1000), id)).body, "2000");
    const Reply last = postChunk(id, "photo.jpg", size, 2000, seal(2000, file.mid(2000), id));
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, "ok");

    const QString finalPath = folder + "/photo.jpg";
    EXPECT_EQ(readFile(finalPath), file);
    const TransferTask task = lastTask();
    EXPECT_EQ(task.status, TransferStatus::completed);
    EXPECT_EQ(task.transferredBytes, size);
    EXPECT_EQ(task.savedPath, finalPath);
    EXPECT_EQ(task.peerName, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(task.direction, TransferDirection::receiving);
    ASSERT_EQ(history.files().size(), 1);
    EXPECT_EQ(history.files()[0].path, finalPath);
    EXPECT_EQ(history.files()[0].bytes, size);
    // Task and history entry share one id, which ties the two records together.
    EXPECT_EQ(history.files()[0].id, task.id);
    EXPECT_EQ(history.files()[0].fileName, QStringLiteral("photo.jpg"));
    EXPECT_TRUE(logMessages().contains(QStringLiteral("Chunk upload completed")));

    // Completed: the status is the full length, a request at the total answers ok without
    // writing, a repeated last chunk finds no partial file.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", id}}).body, "2500");
    EXPECT_EQ(postChunk(id, "photo.jpg", size, size, seal(size, {}, id)).body, "ok");
    const Reply repeated = postChunk(id, "photo.jpg", size, 2000, seal(2000, file.mid(2000), id));
    EXPECT_EQ(repeated.status, 409);
    // With the partial file gone, the held length counts as 0, so offset 2000 no longer fits and
    // the sender is told to start from 0.
    EXPECT_EQ(repeated.body, "0");
    // The .meta file outlives the transfer, because later status queries need it to find the
    // finished file. The .part file does not.
    EXPECT_EQ(folderEntries(), QStringList({"." + id + ".meta", "photo.jpg"}));
}

// All cases use the same id at offset 0. Each must leave the transfer at 0 bytes, or the next case
// would be refused for its offset instead of its seal.
TEST_F(ReceiverTest, AChunkThatDoesNotOpenFailsWithTheAuthenticationTextAndWritesNothing)
{
    const QString id = QStringLiteral("transfer-a");
    const QByteArray clear = pattern(600, 2);
    auto third = EncryptionService::createIndependent();
    // The field what names the case in failure output. The field text is expected twice, as the
    // reply body and as the error message of the task.
    struct Case {
        const char *what;
        QByteArray body;
        QString senderKey;
        QString text;
    };
    const QString auth = QString::fromLatin1(EncryptionService::kAuthenticationMessage);
    // Offset, transfer id and sealing device are changed one at a time while the query keeps its
    // usual values, which shows that the seal covers each of them. The body of 27 bytes is shorter
    // than what sealing alone adds. The last case fails for want of a key and has a text of its
    // own.
    const Case cases[] = {
        {"sealed for another offset", seal(4194304, clear, id), sender->publicKeyText(), auth},
        {"sealed for another transfer", seal(0, clear, "transfer-b"), sender->publicKeyText(), auth},
        {"sealed by a third device", seal(0, clear, id, third.get()), sender->publicKeyText(), auth},
        {"shorter than the overhead", QByteArray(27, 'x'), sender->publicKeyText(), auth},
        {"a flipped bit", [&] { QByteArray b = seal(0, clear, id); b[40] = char(b[40] ^ 1); return b; }(), sender->publicKeyText(), auth},
        {"no sender key", seal(0, clear, id), QString(), QStringLiteral("missing sender key")},
    };
    for (const Case &c : cases) {
        // Cleared for each case, because the log is compared below as a list of exactly one entry.
        DiagnosticLogService::instance().clearForTesting();
        const Reply reply = post(QStringLiteral("/upload-chunk"),
                                 {{"id", id}, {"name", "x.bin"}, {"size", "600"}, {"offset", "0"},
                                  {"encrypted", "1"}, {"senderKey", c.senderKey}},
                                 c.body);
        EXPECT_EQ(reply.status, 500) << c.what;
        EXPECT_EQ(QString::fromUtf8(reply.body), c.text) << c.what;
        EXPECT_FALSE(QFile::exists(folder + "/." + id + ".part")) << c.what;
        EXPECT_EQ(lastTask().status, TransferStatus::failed) << c.what;
        EXPECT_EQ(lastTask().errorMessage, c.text) << c.what;
        EXPECT_EQ(logMessages(), QStringList{"Chunk upload failed"}) << c.what;
    }
    // The right chunk still goes in afterwards, and the task is whole again.
    EXPECT_EQ(postChunk(id, "x.bin", 600, 0, seal(0, clear, id)).body, "ok");
    // The 600 bytes of this one chunk are the whole file, so a single good request after all the
    // refusals is enough to complete it.
    EXPECT_EQ(readFile(folder + "/x.bin"), clear);
}

TEST_F(ReceiverTest, FullChunksAreOpenedWhileTheyArrive)
{
    // Chunks of 4 MiB arrive in many pieces and are opened on the pool as they come.
    constexpr qsizetype kChunk = 4 * 1024 * 1024;
    const QString id = QStringLiteral("big-transfer");
    // Two full chunks and a rest of 1060921 bytes. The loop below posts offsets 0 and 4194304, and
    // the rest starts at 8388608.
    const QByteArray file = pattern(2 * kChunk + 1024 * 1024 + 12345, 3);
    const qint64 size = file.size();

    // A client that leaves in the middle of a chunk, while pieces of it are being opened.
    {
        const QByteArray sealed = seal(0, file.left(kChunk), id);
        QTcpSocket socket;
        ASSERT_TRUE(QCoro::waitFor(connectTo(socket, port)));
        // Written by hand because the head must promise more than is sent: Content-Length names
        // the whole sealed chunk, but only half of it follows.
        socket.write("POST /upload-chunk?id=" + id.toUtf8() + "&name=big.bin&size=" + QByteArray::number(size)
                     + "&offset=0&encrypted=1&senderKey=" + QUrl::toPercentEncoding(sender->publicKeyText())
                     + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(sealed.size()) + "\r\n\r\n"
                     + sealed.left(sealed.size() / 2));
        QCoro::waitFor(qCoro(socket).waitForBytesWritten(5000));
        // No reply is due yet. The wait of up to 200 ms runs the event loop, so the receiver can
        // start on the half chunk before the connection is cut.
        QCoro::waitFor(waitForData(socket, std::chrono::milliseconds(200)));
        socket.abort();
    }
    // Half a chunk cannot be authenticated, so none of it may count as received.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", id}, {"name", "big.bin"}}).body, "0");

    // A change in the last byte is found after everything before it was opened.
    QByteArray altered = seal(0, file.left(kChunk), id);
    altered[altered.size() - 1] = static_cast<char>(altered[altered.size() - 1] ^ 0x20);
    const Reply refused = postChunk(id, "big.bin", size, 0, altered);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, EncryptionService::kAuthenticationMessage);
    // Pieces opened before the damage was found must not have been appended. The offset is still
    // 0, and the sender can repeat the chunk.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", id}, {"name", "big.bin"}}).body, "0");

    for (qint64 offset = 0; offset < 2 * kChunk; offset += kChunk) {
        const Reply reply = postChunk(id, "big.bin", size, offset, seal(offset, file.mid(offset, kChunk), id));
        EXPECT_EQ(reply.status, 200) << offset;
        EXPECT_EQ(reply.body, QByteArray::number(offset + kChunk)) << offset;
    }
    // The last chunk comes with a body of unknown length, opened once it has all arrived.
    const QByteArray sealed = seal(2 * kChunk, file.mid(2 * kChunk), id);
    QByteArray request = "POST /upload-chunk?id=" + id.toUtf8() + "&name=big.bin&size=" + QByteArray::number(size)
                         + "&offset=" + QByteArray::number(2 * kChunk) + "&encrypted=1&senderKey="
                         + QUrl::toPercentEncoding(sender->publicKeyText())
                         + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // In this encoding each piece is its length in hexadecimal, a line break, the data and another
    // line break, so 100000 bytes are announced as 186a0. The piece of length 0 added below ends
    // the body.
    for (qsizetype at = 0; at < sealed.size(); at += 100000) {
        const QByteArray piece = sealed.mid(at, 100000);
        request += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    const auto last = parseResponses(QCoro::waitFor(exchange(port, request + "0\r\n\r\n")).received);
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0].status, 200);
    EXPECT_EQ(last[0].body, "ok");
    EXPECT_EQ(readFile(folder + "/big.bin"), file);
}

// Three transfers with different ids ask for the same name. Each takes the first free one, in the
// order report.pdf, report-1.pdf, report-2.pdf.
TEST_F(ReceiverTest, SameNamesGetNumberedAndSnapshotsListTheNewestFirst)
{
    for (int i = 0; i < 3; ++i) {
        const Reply reply = postChunk(QStringLiteral("id-%1").arg(i), "report.pdf", 4, 0, pattern(4, i), false);
        EXPECT_EQ(reply.body, "ok");
    }
    EXPECT_EQ(readFile(folder + "/report.pdf"), pattern(4, 0)); // an unsealed chunk is written as it is
    EXPECT_EQ(readFile(folder + "/report-1.pdf"), pattern(4, 1));
    EXPECT_EQ(readFile(folder + "/report-2.pdf"), pattern(4, 2));
    // Index 0 is the latest transfer and index 2 the earliest. The history lists its files in the
    // same order.
    const QList<TransferTask> tasks = snapshots.last();
    ASSERT_EQ(tasks.size(), 3);
    EXPECT_EQ(tasks[0].savedPath, folder + "/report-2.pdf");
    EXPECT_EQ(tasks[2].savedPath, folder + "/report.pdf");
    EXPECT_EQ(history.files()[0].path, folder + "/report-2.pdf");
}

// Two transfers are set up: "done" gets all 4 of its 4 bytes, "half" only 4 of 8, so only the
// first may be cleared.
TEST_F(ReceiverTest, ClearingCompletedTasksLeavesRunningOnesAndALaterRequestStartsAfresh)
{
    EXPECT_EQ(postChunk(QStringLiteral("done"), "a.bin", 4, 0, pattern(4, 1), false).body, "ok");
    EXPECT_EQ(postChunk(QStringLiteral("half"), "b.bin", 8, 0, pattern(4, 2), false).body, "4");
    // The older task is at the end of the list, so last() is the finished one. Its id is kept to
    // show later that a new task was made for the same key.
    const QString doneTaskId = service->taskSnapshot().last().id;
    service->clearCompletedTasks();
    const QList<TransferTask> left = service->taskSnapshot();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().fileName, QStringLiteral("b.bin"));
    EXPECT_EQ(left.first().status, TransferStatus::transferring);
    EXPECT_EQ(readFile(folder + "/a.bin"), pattern(4, 1)) << "the file stays";

    // The cleared key is complete still; asked again, it shows as a task of its own.
    EXPECT_EQ(postChunk(QStringLiteral("done"), "a.bin", 4, 4, {}, false).body, "ok");
    ASSERT_EQ(service->taskSnapshot().size(), 2);
    EXPECT_EQ(service->taskSnapshot().first().status, TransferStatus::completed);
    EXPECT_NE(service->taskSnapshot().first().id, doneTaskId);
}

// The plain route answers in words where the chunk route answers with the next offset: 1000 of
// 3000 bytes give 202 and "partial", and the task is paused until the rest comes.
TEST_F(ReceiverTest, PlainUploadsStreamPartialBodiesAndContinue)
{
    const QByteArray file = pattern(3000, 3);
    const Reply first = post(QStringLiteral("/upload"), {{"id", "plain"}, {"name", "a.bin"}, {"size", "3000"}}, file.left(1000));
    EXPECT_EQ(first.status, 202);
    EXPECT_EQ(first.body, "partial");
    EXPECT_EQ(lastTask().status, TransferStatus::paused);
    EXPECT_EQ(lastTask().transferredBytes, 1000);

    // Offset 0 does not fit the 1000 bytes already held. The reply is the same 409 with the held
    // length as on the chunk route, but here the task ends as failed instead of paused.
    const Reply clash = post(QStringLiteral("/upload"), {{"id", "plain"}, {"name", "a.bin"}, {"size", "3000"}, {"offset", "0"}}, file);
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.body, "1000");
    EXPECT_EQ(lastTask().status, TransferStatus::failed);
    // In English: the offset at the receiving end does not match, please try again.
    EXPECT_EQ(lastTask().errorMessage, QStringLiteral("接收端偏移不一致，请重试"));

    // The 1000 bytes held and the 2000 sent here make up the declared 3000, so this request
    // completes the file.
    const Reply rest = post(QStringLiteral("/upload"), {{"id", "plain"}, {"name", "a.bin"}, {"size", "3000"}, {"offset", "1000"}}, file.mid(1000));
    EXPECT_EQ(rest.body, "ok");
    EXPECT_EQ(readFile(folder + "/a.bin"), file);
    EXPECT_EQ(lastTask().status, TransferStatus::completed);
    EXPECT_EQ(snapshots.last().size(), 3); // a task per plain request
    // Only the request that completed the file adds a history entry; the partial and the refused
    // one add none.
    EXPECT_EQ(history.files().size(), 1);
}

TEST_F(ReceiverTest, AChunkBodyOverTheBoundIs413AndNothingIsWritten)
{
    // The declared length is one byte over the limit, but only 1000 bytes are sent. The refusal
    // must therefore come from the head alone, without waiting for the body.
    const QByteArray head = "POST /upload-chunk?id=big&name=big.bin&size=99999999&offset=0 HTTP/1.1\r\n"
                            "Connection: close\r\nContent-Length: "
                            + QByteArray::number(HttpTransferService::kMaxChunkBodyBytes + 1) + "\r\n\r\n";
    const auto result = QCoro::waitFor(exchange(port, head + QByteArray(1000, 'x')));
    const auto responses = parseResponses(result.received);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].status, 413);
    // The request is refused before a name is reserved, so there is not even a .meta file, and
    // before a task is made.
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_TRUE(snapshots.isEmpty());
}

// Outside input never chooses a path: an uploaded file named like another transfer's side
// file, holding a path outside the receive folder, cannot redirect that transfer.
TEST_F(ReceiverTest, AFileNamedLikeASideFileCannotRedirectATransfer)
{
    const QString outside = home.path() + "/outside.txt";
    writeFile(outside, "precious");
    // A name of the form .x.meta or .x.part gets an underscore in front, so .victim.meta is stored
    // as _.victim.meta, where the transfer with the id victim does not look. These uploads give no
    // size, so the end of the body completes them.
    EXPECT_EQ(post(QStringLiteral("/upload"), {{"id", "attacker"}, {"name", ".victim.meta"}}, outside.toUtf8()).body, "ok");
    EXPECT_EQ(post(QStringLiteral("/upload"), {{"id", "attacker2"}, {"name", ".victim.part"}}, "junk").body, "ok");
    EXPECT_TRUE(QFile::exists(folder + "/_.victim.meta"));
    EXPECT_TRUE(QFile::exists(folder + "/_.victim.part"));

    // The transfer finds neither a side file nor held bytes, so it starts at 0 and reserves v.txt
    // as usual.
    EXPECT_EQ(postChunk("victim", "v.txt", 5, 0, "HELLO", false).body, "ok");
    EXPECT_EQ(readFile(outside), "precious");
    EXPECT_EQ(readFile(folder + "/v.txt"), "HELLO");
}

TEST_F(ReceiverTest, ASideFileNamingNoFileOfTheFolderIsReplacedByAFreshReservation)
{
    QDir().mkpath(folder);
    const QString outside = home.path() + "/outside.txt";
    writeFile(outside, "precious");
    writeFile(folder + "/.other.part", "other transfer's data");
    // Each content fails as a target for a reason of its own: a path outside the folder, one that
    // leaves it through "..", another transfer's working file, a file in a subfolder, the folder
    // itself, and bytes that are not valid UTF-8.
    const QByteArray stored[] = {
        outside.toUtf8(),
        (folder + "/../outside.txt").toUtf8(),
        (folder + "/.other.part").toUtf8(),
        (folder + "/sub/x.txt").toUtf8(),
        folder.toUtf8(),
        QByteArray("\xff\xfe"),
    };
    int n = 0;
    for (const QByteArray &content : stored) {
        const QString key = QStringLiteral("k%1").arg(n++);
        writeFile(folder + "/." + key + ".meta", content);
        EXPECT_EQ(postChunk(key, "in.txt", 3, 0, "abc", false).body, "ok") << content.constData();
        // All six transfers ask for in.txt, so the later ones get numbered names. That is why the
        // check looks at the folder and not at one fixed name.
        EXPECT_EQ(QFileInfo(lastTask().savedPathText()).absolutePath(), folder) << content.constData();
        // The new reservation replaces the planted text, so later requests for this key find a
        // usable path.
        EXPECT_EQ(readFile(folder + "/." + key + ".meta"), lastTask().savedPathText().toUtf8());
    }
    EXPECT_EQ(readFile(outside), "precious");
    EXPECT_EQ(readFile(folder + "/.other.part"), "other transfer's data");
}

TEST_F(ReceiverTest, ASideFileClearedAwayMeanwhileIsReservedAfreshByTheNextRequest)
{
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "k"}, {"name", "first.txt"}}).body, "0");
    EXPECT_EQ(readFile(folder + "/.k.meta"), (folder + "/first.txt").toUtf8());
    // A storage clean-up removes the working files between the sender's requests.
    ASSERT_TRUE(QFile::remove(folder + "/.k.meta"));

    // A reservation is nothing but the text in the .meta file. With that gone, the name in this
    // request counts, unlike in a transfer whose side file still exists. No first.txt is left
    // over, because reserving a name does not create the file.
    EXPECT_EQ(postChunk("k", "second.txt", 3, 0, "abc", false).body, "ok");
    EXPECT_EQ(lastTask().savedPath, folder + "/second.txt");
    EXPECT_EQ(readFile(folder + "/second.txt"), "abc");
    EXPECT_EQ(readFile(folder + "/.k.meta"), (folder + "/second.txt").toUtf8());
    EXPECT_FALSE(QFile::exists(folder + "/first.txt"));
}

// Side files of finished transfers once piled up, one per received file. The receiver
// removes them when they are a day old, starting with its own start; the transfers that are
// not over keep theirs.
TEST_F(ReceiverTest, AtStartTheReceiverRemovesTheDayOldSideFilesOfFinishedTransfersOnly)
{
    // Just completed: the side file stays, so the sender's confirming query gets the length.
    EXPECT_EQ(postChunk("now", "now.txt", 3, 0, "abc", false).body, "ok");
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "now"}, {"name", "now.txt"}}).body, "3");
    // What a receiver that ran two days ago left: a finished transfer and a paused one.
    writeFile(folder + "/old.txt", "12345");
    // The old transfer has its target file and no .part file, so it is finished. The paused one
    // has a .part file and no target yet.
    writeFile(folder + "/.old.meta", (folder + "/old.txt").toUtf8());
    writeFile(folder + "/.paused.part", "12");
    writeFile(folder + "/.paused.meta", (folder + "/paused.txt").toUtf8());
    // Both the access and the modification time are set two days back, well past the limit of one
    // day. This has to follow the writing, which would set the modification time to now again.
    const timespec twoDaysAgo{::time(nullptr) - 2 * 24 * 3600, 0};
    const timespec times[2] = {twoDaysAgo, twoDaysAgo};
    for (const char *name : {"/.old.meta", "/.paused.part", "/.paused.meta"})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + name).constData(), times, 0), 0);

    HttpTransferService::Options options;
    options.port = 0;
    options.receiveDirectory = [this] { return folder; };
    HttpTransferService restarted(history, options);
    QCoro::waitFor(restarted.start());
    // The helpers build their URLs from this member, so from here on they talk to the second
    // receiver. The fixture's own one keeps running on its old port.
    port = restarted.port();
    // The clean-up runs on the receiver's file thread, before the reservation of this query.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "paused"}, {"name", "ignored.txt"}}).body, "2");
    // Only .old.meta is gone. The file .now.meta is too young, .paused.meta is old enough but its
    // transfer is not over, and the received old.txt is not a working file.
    EXPECT_EQ(folderEntries(), QStringList({".now.meta", ".paused.meta", ".paused.part", "now.txt", "old.txt"}));
    QCoro::waitFor(restarted.stop());
}

TEST_F(ReceiverTest, CompletionNeverReplacesAFileThatIsNotThisKeysEarlierResult)
{
    // Another file takes the reserved name before the transfer completes.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "k"}, {"name", "notes.txt"}}).body, "0");
    // Reserving a name does not create the file, so the name can still be taken by someone else
    // until the transfer completes.
    writeFile(folder + "/notes.txt", "the user's own notes");
    EXPECT_EQ(postChunk("k", "notes.txt", 4, 0, "data", false).body, "ok");
    EXPECT_EQ(readFile(folder + "/notes.txt"), "the user's own notes");
    EXPECT_EQ(readFile(folder + "/notes-1.txt"), "data");
    EXPECT_EQ(lastTask().savedPath, folder + "/notes-1.txt");
    EXPECT_EQ(history.files()[0].path, folder + "/notes-1.txt");
    // The answer 4 is the length of notes-1.txt; notes.txt has 20 bytes. So the side file now
    // names the path that was really used and no longer the one first reserved.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "k"}}).body, "4");

    // Sent again from 0, the key replaces its own earlier result in place.
    EXPECT_EQ(postChunk("k", "notes.txt", 4, 0, "DATA", false).body, "ok");
    EXPECT_EQ(readFile(folder + "/notes-1.txt"), "DATA");
    EXPECT_EQ(readFile(folder + "/notes.txt"), "the user's own notes");
    EXPECT_FALSE(QFile::exists(folder + "/notes-2.txt"));
}

TEST_F(ReceiverTest, ASecondRequestForATransferInProgressGets409AndDoesNotAppend)
{
    const QByteArray file = pattern(3000, 4);
    QTcpSocket slow;
    ASSERT_TRUE(QCoro::waitFor(connectTo(slow, port)));
    // The request announces 3000 bytes and sends 1000. Holding back the rest keeps it open, and
    // its key in use, while the other requests arrive.
    slow.write("POST /upload?id=busy&name=busy.bin&size=3000 HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + file.left(1000));
    // Wait until the first request has written what it got.
    for (int i = 0; i < 500 && lastTask().transferredBytes < 1000; ++i)
        QCoro::waitFor([]() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(10)); }());
    // The loop gives up after 500 waits of 10 ms, about 5 seconds. Without the 1000 bytes in
    // place, the answers below would prove nothing.
    ASSERT_EQ(lastTask().transferredBytes, 1000);

    // Offset 1000 fits what is held, so the 409 comes from the key being in use and not from the
    // offset. The plain route below has to respect that as well.
    const Reply second = postChunk("busy", "busy.bin", 3000, 1000, file.mid(1000), false);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "1000");
    const Reply plain = post(QStringLiteral("/upload"), {{"id", "busy"}, {"size", "3000"}, {"offset", "1000"}}, file.mid(1000));
    EXPECT_EQ(plain.status, 409);

    slow.write(file.mid(1000));
    const auto responses = QCoro::waitFor(readResponses(slow, 1));
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].body, "ok");
    // An append by either refused request would have left more than 3000 bytes here.
    EXPECT_EQ(readFile(folder + "/busy.bin"), file);
}

// The receiver decodes the name once more after the query itself was decoded. If that cannot work,
// the text is kept: in 100%.txt no hexadecimal digits follow the %, ZZ is not hexadecimal, and the
// byte FF is not valid UTF-8.
TEST_F(ReceiverTest, NamesThatDoNotPercentDecodeAreAnsweredAndKeptAsTheyCame)
{
    EXPECT_EQ(postChunk("p1", "100%.txt", 1, 0, "a", false).body, "ok");
    EXPECT_EQ(postChunk("p2", "%E4%ZZ.txt", 1, 0, "b", false).body, "ok");
    EXPECT_EQ(postChunk("p3", "%FF.txt", 1, 0, "c", false).body, "ok");
    EXPECT_EQ(postChunk("p4", "%E4%BD%A0%20%20x.txt", 1, 0, "d", false).body, "ok");
    EXPECT_EQ(readFile(folder + "/100%.txt"), "a");
    EXPECT_EQ(readFile(folder + "/%E4%ZZ.txt"), "b");
    EXPECT_EQ(readFile(folder + "/%FF.txt"), "c");
    // %E4%BD%A0 is the UTF-8 form of 你. The two encoded blanks become two spaces and are then
    // joined into one, so blanks are cleaned up after decoding.
    EXPECT_EQ(readFile(folder + QStringLiteral("/你 x.txt")), "d");
}

// A control character in a name never reaches the file system: the receiver answers at
// once, keeps answering, and a NUL cannot cut a name down to a working file's name.
TEST_F(ReceiverTest, ControlCharactersInNamesAreAnsweredAtOnceAndPlantNoWorkingFile)
{
    QDir().mkpath(folder);
    // If the NUL ended the name, the request below would meet this existing file. Instead the NUL
    // is dropped and x.y is reserved.
    writeFile(folder + "/x", "already here");
    const Reply status = get(QStringLiteral("/upload-status"), {{"id", "k2"}, {"name", QStringLiteral("x") + QChar(0) + ".y"}});
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, "0");
    EXPECT_EQ(readFile(folder + "/.k2.meta"), (folder + "/x.y").toUtf8());
    EXPECT_EQ(get(QStringLiteral("/health")).status, 200);

    // Cut at the NUL, this name would be that of a working file. With the NUL taken out it is
    // .ZZZ.metax, which does not end like one and so needs no underscore in front.
    const Reply planted = post(QStringLiteral("/upload"), {{"id", "p1"}, {"name", QStringLiteral(".ZZZ.meta") + QChar(0) + "x"}}, "attacker");
    EXPECT_EQ(planted.body, "ok");
    EXPECT_FALSE(QFile::exists(folder + "/.ZZZ.meta"));
    EXPECT_EQ(readFile(folder + "/.ZZZ.metax"), "attacker");

    // Only the control characters ESC and BEL are removed. The printable rest of the terminal
    // sequences stays as part of the name.
    EXPECT_EQ(post(QStringLiteral("/upload"), {{"id", "p2"}, {"name", "\x1b]0;title\x07\x1b[31mred.txt"}}, "r").body, "ok");
    EXPECT_EQ(readFile(folder + "/]0;title[31mred.txt"), "r");
    EXPECT_EQ(get(QStringLiteral("/health")).status, 200);
}

// Links planted among the working files (by anyone who may write into the folder) are
// never followed: nothing outside the folder is appended to or overwritten.
TEST_F(ReceiverTest, LinksAmongTheWorkingFilesAreNeverFollowed)
{
    QDir().mkpath(folder);
    const QString outside = home.path() + "/outside.txt";
    writeFile(outside, "precious");
    // An ASSERT inside a lambda returns from the lambda only, so a link that cannot be made fails
    // the test but does not end it at once.
    const auto link = [&](const QString &name) { ASSERT_TRUE(QFile::link(outside, folder + "/" + name)); };

    // A linked partial file: no append through it, neither by chunk nor by plain upload,
    // and its target's length is not reported.
    link(".lp.part");
    // Following the link would give 8, the length of "precious".
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "lp"}, {"name", "a.txt"}}).body, "0");
    // A linked partial file makes both upload routes fail with 500, whereas a linked side file,
    // further down, is simply replaced.
    EXPECT_EQ(postChunk("lp", "a.txt", 5, 0, "HELLO", false).status, 500);
    EXPECT_EQ(post(QStringLiteral("/upload"), {{"id", "lp"}, {"name", "a.txt"}}, "HELLO").status, 500);
    EXPECT_EQ(lastTask().status, TransferStatus::failed);

    // A linked side file is foreign: a fresh name is reserved and the link itself replaced.
    link(".lm.meta");
    EXPECT_EQ(postChunk("lm", "b.txt", 3, 0, "abc", false).body, "ok");
    EXPECT_EQ(readFile(folder + "/b.txt"), "abc");
    // Checked apart from the content, since reading the name would follow a link and could not
    // show the difference.
    EXPECT_FALSE(QFileInfo(folder + "/.lm.meta").isSymLink());
    EXPECT_EQ(readFile(folder + "/.lm.meta"), (folder + "/b.txt").toUtf8());

    // A link at the reserved final name is left alone; the file gets a fresh name.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "lf"}, {"name", "c.txt"}}).body, "0");
    // The link is planted after the name was reserved. A link already there would have led to
    // another name from the start, and the later steps would not meet it.
    link("c.txt");
    // Seen through the link, the target would look like a finished file of 8 bytes. The answer
    // must stay 0.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "lf"}}).body, "0");
    EXPECT_EQ(postChunk("lf", "c.txt", 3, 0, "xyz", false).body, "ok");
    EXPECT_EQ(readFile(folder + "/c-1.txt"), "xyz");
    EXPECT_TRUE(QFileInfo(folder + "/c.txt").isSymLink());

    // A pipe where a side file should be neither blocks the receiver nor is used.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/.pipe.meta").constData(), 0600), 0);
    // A plain open of a pipe for reading waits until someone opens it for writing, and nobody does
    // here, so a receiver that opened it that way would hang on this query. The pipe is then
    // replaced by an ordinary side file.
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "pipe"}, {"name", "d.txt"}}).body, "0");
    EXPECT_EQ(readFile(folder + "/.pipe.meta"), (folder + "/d.txt").toUtf8());

    EXPECT_EQ(readFile(outside), "precious");
    // No side file written on the way is left behind under its temporary name.
    EXPECT_TRUE(QDir(folder).entryList({".*.*.meta"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A history that cannot be saved never fails a received file: the upload completes, the
// failure is logged, and the entry is written once the history can be saved again.
TEST_F(ReceiverTest, AHistoryThatCannotBeSavedDoesNotFailTheReceivedFile)
{
    // A plain file is put where the history's folder belongs. The folder cannot be made while it
    // is there, so saving fails until it is removed.
    const QString historyFolder = QFileInfo(ReceivedHistoryService::_storageFile()).absolutePath();
    QDir(historyFolder).removeRecursively();
    writeFile(historyFolder, "a file where the folder should be");

    // One file comes by the chunk route and one by the plain route, because both add to the
    // history when they complete.
    EXPECT_EQ(postChunk("h1", "one.txt", 3, 0, seal(0, "one", "h1")).body, "ok");
    EXPECT_EQ(post(QStringLiteral("/upload"), {{"id", "h2"}, {"name", "two.txt"}}, "two").body, "ok");
    EXPECT_EQ(lastTask().status, TransferStatus::completed);
    EXPECT_EQ(readFile(folder + "/one.txt"), "one");
    EXPECT_EQ(readFile(folder + "/two.txt"), "two");
    EXPECT_TRUE(logMessages().contains(QStringLiteral("History not saved")));
    EXPECT_TRUE(logMessages().contains(QStringLiteral("Chunk upload completed")));

    ASSERT_TRUE(QFile::remove(historyFolder));
    // The next completed upload saves the history again, and the whole list is written. The two
    // entries that could not be saved before were kept in memory and are now in the file as well.
    EXPECT_EQ(post(QStringLiteral("/upload"), {{"id", "h3"}, {"name", "three.txt"}}, "3").body, "ok");
    QFile saved(ReceivedHistoryService::_storageFile());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    for (const char *name : {"one.txt", "two.txt", "three.txt"})
        EXPECT_TRUE(text.contains(name)) << name;
}

// An accepted chunk that is still being written keeps its transfer key: another route gets
// 409, the clean-up leaves its files, and the status waits for it.
TEST_F(ReceiverTest, APendingChunkAppendKeepsItsKeyFromOtherWritersAndFromCleanUp)
{
    // Every pool thread is held, so the accepted chunk's append waits in the queue.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore hold;
    std::atomic<int> holding{0};
    // Each task counts itself in and then waits for the semaphore. Once holding equals threads, no
    // pool thread is free.
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            ++holding;
            hold.acquire();
        });
    for (int i = 0; i < 500 && holding < threads; ++i)
        QThread::msleep(10);
    // With even one thread free, the append could run at once and the key would no longer be busy
    // when the checks below look at it.
    ASSERT_EQ(holding, threads);

    const QByteArray file = pattern(3000, 5);
    // The reply gives 1000 as the next offset although the bytes are not on disk yet. The chunk
    // has been accepted, and its append waits behind the held threads.
    EXPECT_EQ(postChunk("pend", "pend.bin", 3000, 0, file.left(1000), false).body, "1000");
    EXPECT_TRUE(service->isReceiveKeyBusy("pend"));
    // Offset 1000 is the right one to continue from, so the 409 can only be due to the pending
    // append.
    const Reply plain = post(QStringLiteral("/upload"), {{"id", "pend"}, {"size", "3000"}, {"offset", "1000"}}, file.mid(1000));
    EXPECT_EQ(plain.status, 409);

    StorageManagementService storage(ReceiveDirectoryService::instance(), folder);
    // The clean-up learns through this callback which keys are in use. The one key in the folder
    // is busy, so nothing is removed and the result is 0.
    storage.setKeyInUse([this](const QString &key) { return service->isReceiveKeyBusy(key); });
    EXPECT_EQ(QCoro::waitFor(storage.clearTemporaryFiles()), 0);
    EXPECT_TRUE(QFile::exists(folder + "/.pend.meta"));

    // The threads must be let go before the status query. The query waits for the queued append,
    // which cannot run while they are held.
    hold.release(threads);
    EXPECT_EQ(get(QStringLiteral("/upload-status"), {{"id", "pend"}}).body, "1000");
    EXPECT_FALSE(service->isReceiveKeyBusy("pend"));
    EXPECT_EQ(postChunk("pend", "pend.bin", 3000, 1000, file.mid(1000), false).body, "ok");
    EXPECT_EQ(readFile(folder + "/pend.bin"), file);
}

// A chunk whose offset does not match is answered 409 from its head alone: its body is
// never read or opened (a body that does not even open changes nothing).
TEST_F(ReceiverTest, AnOffsetMismatchIsAnsweredBeforeTheBodyIsOpened)
{
    EXPECT_EQ(postChunk("off", "off.bin", 3000, 0, seal(0, pattern(1000, 6), "off")).body, "1000");
    // If this body were opened, the reply would be 500 with a failed task and a log entry, as for
    // other chunks that do not open. A 409, a paused task and no such entry show that it was not.
    const Reply ahead = postChunk("off", "off.bin", 3000, 2000, "not a sealed chunk at all");
    EXPECT_EQ(ahead.status, 409);
    EXPECT_EQ(ahead.body, "1000");
    EXPECT_EQ(lastTask().status, TransferStatus::paused);
    EXPECT_FALSE(logMessages().contains(QStringLiteral("Chunk upload failed")));
}

// Bodies being received share a memory budget, and one peer a part of it: a request that
// finds no room is answered 503 with nothing written, and the room comes back.
TEST_F(ReceiverTest, BodiesWithoutRoomInTheMemoryBudgetGet503AndWriteNothing)
{
    // The fixture's receiver gives way to one with small limits. The new one is not connected to
    // snapshots, so this test looks only at replies and files.
    service.reset();
    HttpTransferService::Options options;
    options.port = 0;
    options.receiveDirectory = [this] { return folder; };
    options.chunkBuffers = {.budget = 4000, .perPeer = 2000, .keptBuffers = 1, .keptCapacity = 4096,
                            .wait = std::chrono::milliseconds(200)};
    service = std::make_unique<HttpTransferService>(history, options);
    QCoro::waitFor(service->start());
    port = service->port();

    // Binding the socket to a loopback address of its own before connecting makes one machine
    // appear to the receiver as several peers.
    const auto openFrom = [&](QTcpSocket &socket, const char *source) {
        socket.bind(QHostAddress(QString::fromLatin1(source)));
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    };
    // Size and Content-Length are the same number, so each request carries a whole file in one
    // unsealed chunk.
    const auto chunkHead = [](const char *id, int length) {
        return "POST /upload-chunk?id=" + QByteArray(id) + "&name=" + id + ".bin&size=" + QByteArray::number(length)
               + "&offset=0 HTTP/1.1\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    };
    // A peer holds 1500 bytes of its 2000 with a body that has not arrived.
    QTcpSocket held;
    ASSERT_TRUE(openFrom(held, "127.0.0.1"));
    // Only 100 of the announced 1500 bytes are sent. If just those counted, 1000 more from this
    // peer would fit, so the refusal below shows that room is taken for the announced length.
    held.write(chunkHead("held", 1500) + QByteArray(100, 'h'));
    // This request gets no reply to wait for, so a fixed pause runs the event loop while the
    // receiver reads the head and takes the room.
    QCoro::waitFor([]() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(300)); }());

    // Sends a complete chunk of 1000 bytes from the given address and returns the answer. A
    // default response comes back when the connection fails or no answer arrives.
    const auto chunkFrom = [&](const char *source, const char *id) {
        QTcpSocket socket;
        if (!openFrom(socket, source))
            return RawResponse{};
        socket.write(chunkHead(id, 1000) + QByteArray(1000, 'x'));
        const auto responses = QCoro::waitFor(readResponses(socket, 1));
        return responses.isEmpty() ? RawResponse{} : responses[0];
    };
    const RawResponse refused = chunkFrom("127.0.0.1", "same");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, HttpTransferService::kReceiverBusyMessage);
    EXPECT_FALSE(QFile::exists(folder + "/.same.part"));
    EXPECT_EQ(chunkFrom("127.0.0.2", "other").status, 200);
    EXPECT_EQ(readFile(folder + "/other.bin"), QByteArray(1000, 'x'));

    // The missing 1400 bytes complete the first body. Its room is then given back, and the address
    // that was refused before gets its chunk through.
    held.write(QByteArray(1400, 'h'));
    const auto heldAnswer = QCoro::waitFor(readResponses(held, 1));
    ASSERT_EQ(heldAnswer.size(), 1);
    EXPECT_EQ(heldAnswer[0].body, "ok");
    EXPECT_EQ(chunkFrom("127.0.0.1", "same").status, 200);
}

// A flood of tiny uploads leaves a bounded registry (the oldest finished tasks go) and a
// bounded stream of snapshots, and a transfer after it completes.
TEST_F(ReceiverTest, AFloodOfTinyUploadsKeepsTheRegistryBoundedAndLaterTransfersComplete)
{
    // The uploads follow one another on kept-alive connections, a hundred on each.
    const int uploads = TaskRegistry::kMaxFinishedTasks + 200;
    // The loop sends whole batches, so the number of uploads must be a multiple of this. Otherwise
    // the last file would not be number uploads - 1, as the checks below expect.
    constexpr int kPerConnection = 100;
    for (int first = 0; first < uploads; first += kPerConnection) {
        QByteArray requests;
        // A hundred requests are joined and sent without waiting for the answers between them.
        // Only the last asks for the connection to be closed, which would otherwise cut off the
        // ones behind it.
        for (int i = first; i < first + kPerConnection; ++i)
            requests += "POST /upload?id=f" + QByteArray::number(i) + "&name=f" + QByteArray::number(i)
                        + ".txt HTTP/1.1\r\nContent-Length: 1\r\n"
                        + (i + 1 == first + kPerConnection ? "Connection: close\r\n" : "") + "\r\nx";
        const auto answers = parseResponses(QCoro::waitFor(exchange(port, requests)).received);
        ASSERT_EQ(answers.size(), kPerConnection);
        ASSERT_EQ(answers.last().body, "ok");
    }
    const QList<TransferTask> kept = service->taskSnapshot();
    ASSERT_EQ(kept.size(), TaskRegistry::kMaxFinishedTasks);
    // The newest task is first. The limit was passed by 200, so f0 to f199 have been dropped and
    // f200 is the oldest one left.
    EXPECT_EQ(kept.first().fileName, QStringLiteral("f%1.txt").arg(uploads - 1));
    EXPECT_EQ(kept.last().fileName, QStringLiteral("f%1.txt").arg(uploads - TaskRegistry::kMaxFinishedTasks));
    // The limit counts finished tasks only. The one on top is the upload that is still running
    // when the list is made.
    for (const QList<TransferTask> &snapshot : std::as_const(snapshots))
        ASSERT_LE(snapshot.size(), TaskRegistry::kMaxFinishedTasks + 1);

    const QString id = QStringLiteral("after-flood");
    // 3007 bytes, sent as three chunks of 1000 and a last one of 7.
    const QByteArray file = pattern(3 * 1000 + 7, 8);
    for (qint64 offset = 0; offset < file.size(); offset += 1000) {
        const QByteArray piece = file.mid(offset, 1000);
        const Reply reply = postChunk(id, "after.bin", file.size(), offset, seal(offset, piece, id));
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
    }
    EXPECT_EQ(readFile(folder + "/after.bin"), file);
    EXPECT_EQ(service->taskSnapshot().first().status, TransferStatus::completed);
    // The newest state reaches the stream, too.
    const auto arrived = [&] {
        return lastTask().fileName == QStringLiteral("after.bin") && lastTask().status == TransferStatus::completed;
    };
    // The signal may lag behind taskSnapshot, so the stream gets up to 300 waits of 10 ms, about 3
    // seconds. The checks after the loop report what was there if the state never came.
    for (int i = 0; i < 300 && !arrived(); ++i)
        QCoro::waitFor([]() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(10)); }());
    EXPECT_EQ(lastTask().fileName, QStringLiteral("after.bin"));
    EXPECT_EQ(lastTask().status, TransferStatus::completed);
    // The new task is finished too and has pushed out the oldest one, so the list is at the limit
    // and not one above it.
    EXPECT_EQ(snapshots.last().size(), TaskRegistry::kMaxFinishedTasks);
}

TEST_F(ReceiverTest, StopClosesTheStreamAndTheListener)
{
    bool closed = false;
    // Connected before stop is called, since the signal is sent while the receiver shuts down.
    QObject::connect(service.get(), &TransferService::closed, service.get(), [&] { closed = true; });
    QCoro::waitFor(service->stop());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(logMessages().contains(QStringLiteral("Transfer receiver stopped")));
    const Reply after = get(QStringLiteral("/health"));
    // A status of 0 means that no HTTP answer came at all: nothing listens on the port any more.
    EXPECT_EQ(after.status, 0);
}

TEST(ReceiveNames, SafeFileNameCleansWhatPeersSend)
{
    // Each row pairs the name a peer sent with the name used. Decoding and the removal of
    // characters come before the check for working files: .a.met%00a first becomes .a.meta and
    // then gets its underscore. That check needs both a leading dot and the ending, so .profile
    // and movie.part pass unchanged. Separators become underscores, which keeps a path a single
    // name, and a name that ends up empty, "." or ".." becomes received-file.
    const std::pair<std::optional<QString>, QString> rows[] = {
        {QStringLiteral("a/b:c?.txt"), QStringLiteral("a_b_c_.txt")},
        {QStringLiteral("   "), QStringLiteral("received-file")},
        {std::nullopt, QStringLiteral("received-file")},
        {QStringLiteral("  two \t\u00a0 words  "), QStringLiteral("two words")},
        {QStringLiteral("x%20y.txt"), QStringLiteral("x y.txt")},
        {QStringLiteral("a\\b*c\"d<e>f|g"), QStringLiteral("a_b_c_d_e_f_g")},
        {QStringLiteral("."), QStringLiteral("received-file")},
        {QStringLiteral(".."), QStringLiteral("received-file")},
        {QStringLiteral("%2E%2E"), QStringLiteral("received-file")},
        {QStringLiteral(".abc.part"), QStringLiteral("_.abc.part")},
        {QStringLiteral(".abc.meta"), QStringLiteral("_.abc.meta")},
        {QStringLiteral(".profile"), QStringLiteral(".profile")},
        {QStringLiteral("movie.part"), QStringLiteral("movie.part")},
        {QStringLiteral("..%2F..%2Fetc%2Fpasswd"), QStringLiteral(".._.._etc_passwd")},
        // Control characters: NUL, ESC and BEL go; tab and the C1 line break are blanks.
        {QStringLiteral("x") + QChar(0) + QStringLiteral(".y"), QStringLiteral("x.y")},
        {QStringLiteral("x%00.y"), QStringLiteral("x.y")},
        {QStringLiteral(".a.meta") + QChar(0) + QStringLiteral("x"), QStringLiteral(".a.metax")},
        {QStringLiteral(".a.met%00a"), QStringLiteral("_.a.meta")},
        {QStringLiteral("\x1b[2J\x1b]0;t\x07n.txt"), QStringLiteral("[2J]0;tn.txt")},
        {QStringLiteral("a\x7f\u0085\u009b b\tc\x1f"), QStringLiteral("a b c")},
        {QString(QChar(0)), QStringLiteral("received-file")},
        // Bidirectional controls and invisible format characters go, also percent-encoded:
        // a right-to-left override would show "invoice<U+202E>fdp.exe" as "invoiceexe.pdf".
        {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe")},
        {QStringLiteral("invoice%E2%80%AEfdp.exe"), QStringLiteral("invoicefdp.exe")},
        {QStringLiteral("a\u2066b\u2069c\u200Fd\u061Ce\u200Bf\uFEFFg\u2060.txt"), QStringLiteral("abcdefg.txt")},
        {QStringLiteral("\u202E\u200B"), QStringLiteral("received-file")},
        {QStringLiteral(".x.par\u200Bt"), QStringLiteral("_.x.part")},
        // Joiners are kept: Persian words and emoji sequences need them.
        {QStringLiteral("\u0645\u06CC\u200C\u062E.txt"), QStringLiteral("\u0645\u06CC\u200C\u062E.txt")},
        // File names are not cut to the length of shown names.
        {QString(200, QLatin1Char('n')) + QStringLiteral(".txt"), QString(200, QLatin1Char('n')) + QStringLiteral(".txt")},
    };
    // One row has no name at all, so the failure message shows a placeholder for it.
    for (const auto &[in, out] : rows)
        EXPECT_EQ(transfer_names::safeFileName(in), out) << in.value_or("<none>").toStdString();
}

TEST(ReceiveNames, SafeTransferIdKeepsOnlyLettersDigitsAndDashes)
{
    // Other characters are dropped and not replaced, so abc/../x becomes abcx. The underscore is
    // kept too, as the next row shows.
    EXPECT_EQ(transfer_names::safeTransferId(QStringLiteral("abc/../x")), QStringLiteral("abcx"));
    EXPECT_EQ(transfer_names::safeTransferId(QStringLiteral("A_b-9")), QStringLiteral("A_b-9"));
    // When no id came, or nothing usable is left of it, a key of 36 characters is made up. It
    // differs from call to call, so two such transfers do not share working files.
    for (const std::optional<QString> &id : {std::optional<QString>(QStringLiteral("/..//.")), std::optional<QString>()}) {
        const QString key = transfer_names::safeTransferId(id);
        EXPECT_EQ(key.size(), 36);
        EXPECT_NE(key, transfer_names::safeTransferId(id));
    }
}

TEST(ReceiveNames, UniquePathNumbersBeforeTheLastDot)
{
    QTemporaryDir dir;
    const QString f = dir.path();
    for (const char *name : {"photo.jpg", "photo-1.jpg", "archive.tar.gz", ".profile", "README"})
        writeFile(f + "/" + name, "x");
    // Both photo.jpg and photo-1.jpg exist, so 2 is the first free number. Only the last dot
    // starts an ending, hence archive.tar-1.gz, and a dot at the very front starts none, so
    // .profile gets its number at the end.
    EXPECT_EQ(transfer_names::uniquePath(f, "photo.jpg"), f + "/photo-2.jpg");
    EXPECT_EQ(transfer_names::uniquePath(f, "archive.tar.gz"), f + "/archive.tar-1.gz");
    EXPECT_EQ(transfer_names::uniquePath(f, ".profile"), f + "/.profile-1");
    EXPECT_EQ(transfer_names::uniquePath(f, "README"), f + "/README-1");
    // A name that is still free comes back without a number.
    EXPECT_EQ(transfer_names::uniquePath(f, "new.txt"), f + "/new.txt");

    // The search for a free name ends with an error once every numbered name is taken.
    for (int n = 0; n <= transfer_names::kMaxUniqueNameAttempts; ++n) {
        // Round 0 makes the plain name and the others the numbered ones up to and including the
        // limit, so no candidate is left. One name fewer and uniquePath would still find it.
        const QString name = n == 0 ? QStringLiteral("/full.txt") : QStringLiteral("/full-%1.txt").arg(n);
        ::close(::open(QFile::encodeName(f + name).constData(), O_CREAT | O_WRONLY, 0600));
    }
    EXPECT_THROW(transfer_names::uniquePath(f, "full.txt"), FileSystemError);
}

TEST(ReceiveNames, MediaSaveHintPicksTheFirstMatchingText)
{
    // This input contains both the denied permission and the error number. The permission is
    // looked for first, so the hint asks the user to allow access to photos in the system settings
    // or to export the file.
    EXPECT_EQ(transfer_texts::mediaSaveHint("x photos_denied PHPhotosErrorDomain error 3302"),
              QStringLiteral("已保存到 App。请在系统设置允许照片权限，或点分享/导出保存到文件。"));
    // With the error number alone, the hint says that the video format cannot go into the album
    // for now and suggests exporting it.
    EXPECT_EQ(transfer_texts::mediaSaveHint("PHPhotosErrorDomain error 3302"),
              QStringLiteral("已保存到 App。此视频格式暂时无法写入相册，可点分享/导出保存到文件。"));
    // Input that matches neither text is quoted inside a general hint, so the cause is not lost to
    // the user.
    EXPECT_EQ(transfer_texts::mediaSaveHint("disk"),
              QStringLiteral("已保存到 App，但写入相册失败：disk。可点分享/导出保存到文件。"));
}

} // namespace
