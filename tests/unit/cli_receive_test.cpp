// ferlox-cli receive as a separate process: a sender pushes sealed chunks, the receiver is
// stopped in the middle and started again, and the transfer continues to a whole file.
#include "http_test_client.h"
#include "platform/app_folders.h"
#include "services/security/encryption_service.h"
#include "support/json.h"

#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>

using namespace ferlox;
using namespace ferlox::test;

namespace {

// Drives the receive command as a child process and talks to it over loopback HTTP. startReceiver
// launches it and learns its port from standard error; stopReceiver ends it with a signal and
// collects the JSON lines of standard output. The first test sends a sealed file across two
// receiver runs, then compares the saved file, the last snapshot and the stored history. The
// second sends one plain upload while a malformed setting is on disk. Both need the port before
// they can send anything, and read the snapshots only after the process has been stopped.
struct Receiver {
    // Held by pointer because a QProcess can be neither copied nor moved, while a Receiver is
    // returned by value.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Stays 0 until the receiver has announced its port, so 0 also tells callers that the start
    // failed.
    quint16 port = 0;
};

Receiver startReceiver(const QString &dir)
{
    Receiver receiver;
    // Port 0 leaves the choice to the system, so parallel runs do not collide; the real number has
    // to be read back from standard error.
    receiver.process->start(QStringLiteral(FERLOX_CLI_PATH),
                            {"receive", "--dir", dir, "--port", "0", "--json", "--seconds", "60", "--no-discovery"});
    QByteArray err;
    // At most 200 waits of 100 ms, about 20 seconds. If no port turns up, the result still holds 0
    // and the caller's assertion stops the test.
    for (int i = 0; i < 200 && receiver.port == 0; ++i) {
        // Blocking waits: QCoro's process awaiters leave connections behind that fire
        // into freed memory when the process ends.
        receiver.process->waitForReadyRead(100);
        // The output may arrive in pieces, so it is gathered and searched as a whole each time.
        err += receiver.process->readAllStandardError();
        const qsizetype at = err.indexOf("Receiving on port ");
        // The searched text is 18 characters long, so the number starts at at + 18. The space
        // after it must have arrived as well, or a partial read could cut the number short:
        // "Receiving on port 43121 " at position 0 has its next space at 23, which gives the 5
        // digits from 18.
        if (at >= 0 && err.indexOf(' ', at + 18) > 0)
            receiver.port = static_cast<quint16>(err.mid(at + 18, err.indexOf(' ', at + 18) - at - 18).toInt());
    }
    return receiver;
}

// Sends the signal, waits up to 20 seconds for the end and appends each JSON line to the caller's
// list, so the snapshots of several runs build up in order. Returns the exit code, or -1 after a
// crash; anything but 0 is also recorded as a failure together with the end of standard error.
int stopReceiver(Receiver &receiver, int signal, QList<Json> *snapshots)
{
    ::kill(static_cast<pid_t>(receiver.process->processId()), signal);
    receiver.process->waitForFinished(20000);
    for (const QByteArray &line : receiver.process->readAllStandardOutput().split('\n')) {
        // Pieces that are not JSON are passed over, such as the empty one after the last newline.
        if (const auto value = tryParseJson(line))
            snapshots->append(*value);
    }
    const int code = receiver.process->exitStatus() == QProcess::NormalExit ? receiver.process->exitCode() : -1;
    if (code != 0)
        ADD_FAILURE() << "receiver ended with " << code << ":\n"
                      << receiver.process->readAllStandardError().right(4000).toStdString();
    return code;
}

TEST(CliReceive, ASealedTransferSurvivesARestartOfTheReceiver)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/in";
    const QString id = QStringLiteral("0b5c4a1e-1b2c-4d3e-8f90-123456789abc");
    // 3,000,017 bytes make three full chunks and a last one of 17 bytes, so the short final chunk
    // is covered too.
    QByteArray file(3 * 1000 * 1000 + 17, Qt::Uninitialized);
    // The pattern repeats every 2048 bytes, which does not divide the chunk size. A chunk written
    // at another chunk's place would therefore differ from the expected content.
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>((i * 131) >> 3);
    const qsizetype chunk = 1000 * 1000;
    // One sender, with one key pair, serves both receiver runs; only the receiver's key changes
    // between them.
    auto sender = EncryptionService::createIndependent();
    QNetworkAccessManager client;
    const auto base = [](quint16 port) { return "http://127.0.0.1:" + QString::number(port); };
    // Seals one slice for the given receiver key and posts it. The offset and the transfer id go
    // into the seal as well as into the address, so both must agree. The length is cut at the end
    // of the file: at offset 3,000,000 only 17 bytes are left. The sender's key is percent-encoded
    // because it travels in the query.
    const auto postChunk = [&](quint16 port, const QString &receiverKey, qint64 offset) {
        const QByteArray sealed = sender->seal(offset, QByteArrayView(file).sliced(offset, std::min<qint64>(chunk, file.size() - offset)),
                                               EncryptionService::decodePeerKey(receiverKey), id);
        const QUrl url(base(port) + "/upload-chunk?id=" + id + "&name=big.bin&size=" + QString::number(file.size())
                       + "&offset=" + QString::number(offset) + "&encrypted=1&senderKey="
                       + QString::fromLatin1(QUrl::toPercentEncoding(sender->publicKeyText())));
        return QCoro::waitFor(send(client, "POST", url, sealed));
    };
    const auto keyOf = [&](quint16 port) {
        const Reply health = QCoro::waitFor(send(client, "GET", QUrl(base(port) + "/health")));
        return QString::fromStdString(parseJson(health.body).at("publicKey").get<std::string>());
    };
    QList<Json> snapshots;

    Receiver first = startReceiver(folder);
    ASSERT_NE(first.port, 0);
    const QString firstKey = keyOf(first.port);
    // While the file is incomplete, the reply is the number of bytes held so far, which is the
    // next offset to send.
    EXPECT_EQ(postChunk(first.port, firstKey, 0).body, "1000000");
    EXPECT_EQ(stopReceiver(first, SIGTERM, &snapshots), 0);

    Receiver second = startReceiver(folder);
    ASSERT_NE(second.port, 0);
    const QString secondKey = keyOf(second.port);
    EXPECT_NE(secondKey, firstKey); // a new key pair every run
    // A chunk sealed for the first run's key no longer opens.
    EXPECT_EQ(postChunk(second.port, firstKey, 1000000).status, 500);
    // The new process still knows the first chunk, and the chunk refused just above has not moved
    // the count.
    const Reply status = QCoro::waitFor(send(client, "GET", QUrl(base(second.port) + "/upload-status?id=" + id)));
    EXPECT_EQ(status.body, "1000000");
    qint64 offset = status.body.toLongLong();
    Reply last;
    // Continues from the offset the receiver reported: 1,000,000, then 2,000,000, then 3,000,000.
    // The assertion inside leaves the test at the first refused chunk.
    while (offset < file.size()) {
        last = postChunk(second.port, secondKey, offset);
        ASSERT_EQ(last.status, 200) << last.body.constData();
        offset += chunk;
    }
    EXPECT_EQ(last.body, "ok");
    // The first run was ended with SIGTERM, this one with SIGINT; both have to give exit code 0.
    EXPECT_EQ(stopReceiver(second, SIGINT, &snapshots), 0);

    QFile received(folder + "/big.bin");
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    // Compared as a plain truth value, so a mismatch does not print three megabytes of bytes.
    EXPECT_TRUE(received.readAll() == file);

    ASSERT_FALSE(snapshots.isEmpty());
    // The list holds both runs in order, so its last entry is the final state written by the
    // second one.
    const Json &task = snapshots.last().at("tasks").at(0);
    EXPECT_EQ(task.at("status"), "completed");
    EXPECT_EQ(task.at("fileName"), "big.bin");
    EXPECT_EQ(task.at("transferredBytes"), file.size());
    EXPECT_EQ(task.at("totalBytes"), file.size());
    EXPECT_EQ(task.at("savedPath"), (folder + "/big.bin").toStdString());
    EXPECT_TRUE(task.contains("id"));

    // The history of the app (same home as this test) lists the file.
    QFile history(qEnvironmentVariable("XDG_DATA_HOME") + "/ferlox/received_history.json");
    ASSERT_TRUE(history.open(QIODevice::ReadOnly)) << history.fileName().toStdString();
    const Json entries = parseJson(history.readAll());
    // The interrupted run must not leave an entry of its own: two runs, one file, one entry. This
    // also needs a data home without earlier received files.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("path"), (folder + "/big.bin").toStdString());
    EXPECT_EQ(entries[0].at("bytes"), file.size());
}

} // namespace

// With --dir the stored receive-folder setting is not read at all: one of the wrong type
// does not keep the receiver from starting.
TEST(CliReceive, AGivenFolderIsUsedWithoutReadingTheStoredSetting)
{
    QTemporaryDir dir;
    const QString settings = platform::applicationSupportDirectory() + "/receive_directory.json";
    QDir().mkpath(platform::applicationSupportDirectory());
    {
        // The inner block closes the file, so its content is on disk before the receiver starts.
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"customReceiveDirectory": 7})");
    }
    Receiver receiver = startReceiver(dir.path());
    ASSERT_NE(receiver.port, 0) << receiver.process->readAllStandardError().toStdString();
    QNetworkAccessManager client;
    const QUrl url("http://127.0.0.1:" + QString::number(receiver.port) + "/upload?id=d1&name=d.txt");
    EXPECT_EQ(QCoro::waitFor(send(client, "POST", url, "data")).body, "ok");
    QList<Json> snapshots;
    EXPECT_EQ(stopReceiver(receiver, SIGTERM, &snapshots), 0);
    // The home is shared with other tests, so the malformed setting must not stay behind.
    QFile::remove(settings);
    QFile received(dir.path() + "/d.txt");
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), "data");
}
