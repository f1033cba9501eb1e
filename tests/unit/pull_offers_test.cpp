// Pull offers between two devices in one process: a publisher and a downloader, each with
// its own key pair and receive folder, talking real HTTP on loopback.
#include "http_test_client.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/errors.h"
#include "support/json.h"
#include "test_support.h"
#include "test_files.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace ferlox::test;
using namespace std::chrono_literals;

namespace {

using Query = QList<QPair<QString, QString>>;
// Chunks of a pull download are 4 MiB, so sizes in these tests are chosen as multiples of this to
// decide how many chunks a file takes.
constexpr qint64 MiB = 1024 * 1024;

// One device: a transfer service with its own key pair, receive folder and history.
struct Device {
    // The members below are initialised before this body runs, so start() already finds the key
    // pair and the folder in place.
    explicit Device(const QString &root)
        : folder(root + QStringLiteral("/received"))
    {
        start();
    }

    // A new run of the device's service (its key pair, folder and history kept).
    void start()
    {
        // The old service goes before its successor is built, while the history and key pair both
        // refer to stay alive. The recorded snapshots are kept as well, so they run on across a
        // restart.
        service.reset();
        HttpTransferService::Options options;
        // Port 0 lets the system pick a free port, so two devices can run in one process. The port
        // can differ after each start and has to be read from the service.
        options.port = 0;
        options.listenIpv6 = false;
        options.encryption = encryption.get();
        // The lambda holds this device's address, as the one connected below does, so a Device
        // must not be moved while its service exists.
        options.receiveDirectory = [this] { return folder; };
        service = std::make_unique<HttpTransferService>(history, options);
        // The service is both sender and context object, so the connection ends with it and a
        // restarted device records only its new service.
        QObject::connect(service.get(), &TransferService::tasksChanged, service.get(),
                         [this](const QList<TransferTask> &tasks) { snapshots.append(tasks); });
        // Blocks while running the event loop until the service has started; the port used by
        // asPeer() is read only after that.
        QCoro::waitFor(service->start());
    }

    // This device as a peer sees it at a loopback address.
    NearbyDevice asPeer(const QString &host = QStringLiteral("127.0.0.1")) const
    {
        // Built from the current port on each call. A copy taken before start() runs again still
        // points at the old port, so tests ask for a new one after a restart.
        NearbyDevice device;
        device.deviceId = QStringLiteral("device-") + QString::number(service->port());
        device.name = QStringLiteral("Peer ") + QString::number(service->port());
        device.platform = DevicePlatform::linux;
        device.host = host;
        device.port = service->port();
        device.publicKey = encryption->publicKeyText();
        return device;
    }

    TransferTask task(const QString &id) const
    {
        for (const TransferTask &t : service->taskSnapshot())
            if (t.id == id)
                return t;
        // An unknown id gives a default task, so a missing task shows up as a failed expectation
        // and not as a crash.
        return {};
    }

    // The service keeps a plain pointer to this key pair and is constructed with the history. Both
    // are declared above it so that, with members destroyed in reverse order, the service goes
    // first.
    std::unique_ptr<EncryptionService> encryption = EncryptionService::createIndependent();
    QString folder;
    ReceivedHistoryService history;
    std::unique_ptr<HttpTransferService> service;
    // One whole task list per tasksChanged signal, in order of arrival and never cleared. Tests
    // replay it to check the states passed through, not just the last one.
    QList<QList<TransferTask>> snapshots;
};

// GoogleTest builds a new fixture for each test, so each starts with two new devices, new key
// pairs and an empty temporary folder.
class PullOffersTest : public ::testing::Test {
protected:
    // The diagnostic log is one instance for the whole process. It is cleared after both devices
    // have started, so logMessages() holds neither their start-up entries nor those of earlier
    // tests.
    void SetUp() override { DiagnosticLogService::instance().clearForTesting(); }

    // Publishes a file of the given content for the device at peerHost, as a sending task
    // to a phone would.
    QString offer(const QByteArray &content, const QString &name = QStringLiteral("movie.bin"),
                  const QString &peerHost = QStringLiteral("127.0.0.1"), const FilePlace &place = {})
    {
        // A folder of its own per offer, so the file keeps the offered name.
        const QString folder = root.path() + QStringLiteral("/outgoing-") + QString::number(++files);
        const QString path = folder + QLatin1Char('/') + name;
        writeFile(path, content);
        // The id is chosen here so that the test can find the publisher's task by it; the listing
        // returns the same id for the offer.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        NearbyDevice target;
        target.name = QStringLiteral("Phone");
        // The offer is shown only to requests coming from this address, so a test picks who can
        // see it through peerHost.
        target.host = peerHost;
        target.platform = DevicePlatform::android;
        // Sending to a phone publishes the file as an offer at once.
        wait(publisher.service->sendFile(path, target, id, place));
        // Lets a test reach the file on disk later, for example to move it away after it was
        // offered.
        paths.insert(id, path);
        return id;
    }

    // Goes through the downloader's service and a real request, so it shows what the publisher
    // offers at this moment.
    QList<PullOffer> list() { return wait(downloader.service->listPullOffers({publisher.asPeer()})); }

    PullOffer onlyOffer()
    {
        // A function that returns a value cannot use ASSERT, so the size is only expected, and
        // value(0) below yields an empty offer for an empty list without reading out of range.
        const QList<PullOffer> offers = list();
        EXPECT_EQ(offers.size(), 1);
        return offers.value(0);
    }

    TransferTask downloadTask() const
    {
        // Takes the first task, which is enough for tests with a single download; with none it
        // returns a default task.
        const auto tasks = downloader.service->taskSnapshot();
        return tasks.isEmpty() ? TransferTask() : tasks.first();
    }

    // Reads the port at each call, like asPeer(), so the address fits the service that is running
    // now.
    QUrl publisherUrl(const QString &path, const Query &query = {}) const
    {
        return net::makeUrl(QStringLiteral("127.0.0.1"), publisher.service->port(), path, query);
    }

    // Asks the publisher's routes directly with a plain client, past the downloader's service, so
    // that status and body can be checked as sent. The request comes from 127.0.0.1.
    Reply get(const QString &path, const Query &query = {})
    {
        return QCoro::waitFor(send(client, "GET", publisherUrl(path, query)));
    }

    QStringList logMessages() const
    {
        QStringList messages;
        for (const auto &entry : DiagnosticLogService::instance().snapshot())
            messages.append(entry.message);
        return messages;
    }

    // Declared before the devices because their initialisers read its path. It is also destroyed
    // after them, so the folder is removed once both services are gone.
    QTemporaryDir root;
    Device publisher{root.path() + QStringLiteral("/publisher")};
    Device downloader{root.path() + QStringLiteral("/downloader")};
    QNetworkAccessManager client;
    // Offer id to the path of the offered file on the publisher's side.
    QHash<QString, QString> paths;
    // Numbers the outgoing folders, so two offers both named "a.jpg" do not overwrite each other's
    // file.
    int files = 0;
};

TEST_F(PullOffersTest, AnOfferIsListedDownloadedByteIdenticalAndConfirmed)
{
    // 10 MiB + 123 is 10485883 bytes: two full chunks of 4194304 and a last one of 2097275, so
    // both the full and the short chunk are covered.
    const QByteArray content = pattern(10 * MiB + 123, 1);
    const QString id = offer(content, QStringLiteral("holiday video.mp4"));

    const PullOffer listed = onlyOffer();
    EXPECT_EQ(listed.id, id);
    EXPECT_EQ(listed.name, QStringLiteral("holiday video.mp4"));
    EXPECT_EQ(listed.size, content.size());
    // The time crosses the network as text, so this also checks that no precision is lost on the
    // way.
    EXPECT_EQ(listed.createdAt, publisher.task(id).createdAt);
    EXPECT_EQ(listed.device.publicKey, publisher.encryption->publicKeyText());

    wait(downloader.service->acceptPullOffer(listed));

    const TransferTask done = downloadTask();
    EXPECT_EQ(done.status, TransferStatus::completed) << done.errorMessageText().toStdString();
    EXPECT_EQ(done.direction, TransferDirection::receiving);
    EXPECT_EQ(done.transferredBytes, content.size());
    EXPECT_EQ(done.totalBytes, content.size());
    EXPECT_EQ(done.peerName, publisher.asPeer().name);
    EXPECT_FALSE(done.errorMessage.has_value());
    const QString saved = downloader.folder + QStringLiteral("/holiday video.mp4");
    EXPECT_EQ(done.savedPath, saved);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readFile(saved) == content);
    // The download is collected in a hidden part file named after the offer id. It must not remain
    // beside the finished file.
    EXPECT_FALSE(QFile::exists(downloader.folder + QStringLiteral("/.pull-") + id + QStringLiteral(".part")));

    // The downloader's task went connecting -> transferring (per chunk) -> completed.
    QCoreApplication::processEvents();
    // Each entry is "status:bytes" of the first task in a snapshot. Snapshots with no task are
    // left out.
    QStringList seen;
    for (const auto &snapshot : downloader.snapshots)
        if (!snapshot.isEmpty())
            seen.append(snapshot.first().statusName() + QStringLiteral(":") + QString::number(snapshot.first().transferredBytes));
    const qint64 size = content.size();
    // The comparison is exact, so a missing, repeated or additional notification fails it too. The
    // counts are the ends of the three chunks: 4194304, 8388608 and the full size.
    EXPECT_EQ(seen, (QStringList{"connecting:0", "transferring:0", "transferring:4194304", "transferring:8388608",
                                 "transferring:" + QString::number(size), "completed:" + QString::number(size)}));

    ASSERT_EQ(downloader.history.files().size(), 1);
    EXPECT_EQ(downloader.history.files().first().path, saved);
    EXPECT_EQ(downloader.history.files().first().bytes, content.size());

    // The publisher's task is completed without its waiting text, and the offer is gone.
    const TransferTask sent = publisher.task(id);
    // The publisher's side is checked apart from the downloader's because it has a task of its
    // own, under the offer's id.
    EXPECT_EQ(sent.status, TransferStatus::completed);
    EXPECT_EQ(sent.transferredBytes, content.size());
    EXPECT_FALSE(sent.errorMessage.has_value());
    EXPECT_TRUE(list().isEmpty());
    EXPECT_TRUE(logMessages().contains("Pull download started"));
    EXPECT_TRUE(logMessages().contains("Pull download completed"));
}

TEST_F(PullOffersTest, FolderOffersArriveAsTheirFolderOnePerSendKeptAcrossARestart)
{
    // These ids stand for two separate sends. They decide whether a file joins an existing folder
    // or gets a new one, even when the folder name is the same.
    const QString first = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString second = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString here = QStringLiteral("127.0.0.1");
    const QByteArray photo = pattern(5000, 21);
    // 17 bytes over one chunk, so a file inside a subfolder is also fetched in more than one
    // request.
    const QByteArray day = pattern(4 * MiB + 17, 22);
    // Differs in content and length from the first a.jpg, so the final checks can tell which send
    // each copy came from.
    const QByteArray again = pattern(3000, 23);
    // The send began as a push (its first file uploaded from the publisher's address), then
    // fell back to offers: the offered files join the folder the pushed one went to.
    const QUrl upload = net::makeUrl(here, downloader.service->port(), "/upload",
                                     {{"id", "pushed"}, {"name", "pushed.jpg"}, {"size", "4"},
                                      {"path", "旅行 照片"}, {"batch", first}});
    // The body "push" has the four bytes announced as size. The rest of the test builds on this
    // folder existing, so a failed upload ends it here.
    ASSERT_EQ(QCoro::waitFor(send(client, "POST", upload, "push")).status, 200);
    offer(photo, QStringLiteral("a.jpg"), here, {QStringLiteral("旅行 照片"), first, {}});

    // The offer names its folder and its send.
    const PullOffer listed = onlyOffer();
    // Folder and send id have to survive the listing, since the downloader picks the target folder
    // from the offer alone.
    EXPECT_EQ(listed.folder, QStringLiteral("旅行 照片"));
    EXPECT_EQ(listed.batch, first);
    wait(downloader.service->acceptPullOffer(listed));

    // The downloader restarts in the middle of the first send; its other files still join
    // the folder it began, the second send's file lands beside it.
    downloader.start();
    offer(day, QStringLiteral("b.jpg"), here, {QStringLiteral("旅行 照片/第 2 天"), first, {}});
    offer(QByteArray(), QStringLiteral("空"), here, {QStringLiteral("旅行 照片/第 2 天"), first, {}});
    offer(again, QStringLiteral("a.jpg"), here, {QStringLiteral("旅行 照片"), second, {}});
    // The first a.jpg is completed and no longer offered, so three offers remain. The publisher
    // was not restarted, so its address is unchanged.
    const QList<PullOffer> rest = list();
    ASSERT_EQ(rest.size(), 3) << "the empty file of a folder is offered too";
    for (const PullOffer &o : rest)
        wait(downloader.service->acceptPullOffer(o));

    const QString top = downloader.folder + QStringLiteral("/旅行 照片");
    // The first send keeps the plain folder name, including its subfolder and the file pushed
    // earlier. The second finds the name taken by another send and gets "-1", so its a.jpg does
    // not replace the first one.
    EXPECT_EQ(lines(visibleFilesBelow(downloader.folder)),
              lines({"旅行 照片-1/a.jpg", "旅行 照片/a.jpg", "旅行 照片/pushed.jpg", "旅行 照片/第 2 天/b.jpg",
                     "旅行 照片/第 2 天/空"}));
    EXPECT_TRUE(readFile(top + QStringLiteral("/a.jpg")) == photo);
    EXPECT_TRUE(readFile(top + QStringLiteral("/第 2 天/b.jpg")) == day);
    EXPECT_TRUE(readFile(top + QStringLiteral("/第 2 天/空")).isEmpty());
    EXPECT_TRUE(readFile(top + QStringLiteral("-1/a.jpg")) == again);

    // The tasks and the history name each file's folder as stored and its send, as for a
    // pushed folder: the queue's group rows, the history's folder entries and the receipt
    // notification are keyed on them.
    QStringList tasks;
    // The send ids are random, so they are replaced by "first" and "second" to allow a fixed
    // expected text.
    for (const TransferTask &task : downloader.service->taskSnapshot())
        tasks.append(task.statusName() + "|" + task.fileName + "|" + task.folderText() + "|"
                     + (task.batchText() == first ? "first" : task.batchText() == second ? "second" : task.batchText()));
    // Sorted on both sides, so the check does not depend on the order in which the offers were
    // listed and accepted.
    tasks.sort();
    // Three tasks only: the first a.jpg was downloaded before the restart, and the new service
    // starts without the old one's tasks. The folder is the stored one, "-1" included, not the
    // name that was offered.
    EXPECT_EQ(lines(tasks), lines({"completed|a.jpg|旅行 照片-1|second", "completed|b.jpg|旅行 照片/第 2 天|first",
                                   "completed|空|旅行 照片/第 2 天|first"}));
    QStringList entries;
    for (const ReceivedFile &entry : downloader.history.files())
        entries.append(entry.fileName + "|" + entry.folder + "|"
                       + (entry.batch == first ? "first" : entry.batch == second ? "second" : entry.batch));
    entries.sort();
    // Five entries where the task list has three, because the history belongs to the Device and
    // outlives the restart. It therefore also holds the pushed file and the first a.jpg.
    EXPECT_EQ(lines(entries), lines({"a.jpg|旅行 照片-1|second", "a.jpg|旅行 照片|first", "b.jpg|旅行 照片/第 2 天|first",
                                     "pushed.jpg|旅行 照片|first", "空|旅行 照片/第 2 天|first"}));
    for (const TransferTask &sent : publisher.service->taskSnapshot())
        EXPECT_EQ(sent.status, TransferStatus::completed) << sent.fileName.toStdString();
    EXPECT_TRUE(list().isEmpty());
}

TEST_F(PullOffersTest, ADownloadContinuesFromThePartialFileAfterARestart)
{
    const QByteArray content = pattern(10 * MiB, 2);
    const QString id = offer(content);
    // An earlier run of the downloader stopped after two chunks.
    QDir().mkpath(downloader.folder);
    // The part file holds plain content, and its length is the offset at which the download
    // resumes, here 8388608. ASSERT_NO_FATAL_FAILURE is needed because a fatal failure inside a
    // helper only leaves the helper, not the test.
    ASSERT_NO_FATAL_FAILURE(writeFile(downloader.folder + "/.pull-" + id + ".part", content.left(8 * MiB)));

    wait(downloader.service->acceptPullOffer(onlyOffer()));

    EXPECT_EQ(downloadTask().status, TransferStatus::completed) << downloadTask().errorMessageText().toStdString();
    EXPECT_TRUE(readFile(downloader.folder + "/movie.bin") == content);
    // Only the last chunk was asked for: the publisher served bytes up to the end once.
    QCoreApplication::processEvents();
    // Collects the publisher's byte counts, dropping direct repeats. The count follows the end of
    // the chunk served, so a download from the start would give 4194304, 8388608 and 10485760,
    // while a resumed one gives only the last.
    QList<qint64> served;
    for (const auto &snapshot : publisher.snapshots)
        for (const TransferTask &task : snapshot)
            if (task.id == id && (task.status == TransferStatus::transferring || task.status == TransferStatus::completed)
                && (served.isEmpty() || served.last() != task.transferredBytes))
                served.append(task.transferredBytes);
    // The braces make a list with one element, the file size, and not a list of that length.
    EXPECT_EQ(served, QList<qint64>{content.size()});
    // The downloader showed the resumed count before the first chunk came.
    bool resumedAt8MiB = false;
    // A download from the start would pass through 8 MiB as well; it is the check on the served
    // counts above that rules this out.
    for (const auto &snapshot : downloader.snapshots)
        if (!snapshot.isEmpty() && snapshot.first().status == TransferStatus::transferring)
            resumedAt8MiB = resumedAt8MiB || snapshot.first().transferredBytes == 8 * MiB;
    EXPECT_TRUE(resumedAt8MiB);
}

TEST_F(PullOffersTest, AFileGoneAfterItWasOfferedFailsBothSidesAndAReturnedFileCompletesWithoutText)
{
    const QByteArray content = pattern(3 * MiB, 3);
    const QString id = offer(content);
    // Listed while the file is still there, since the case is a file that disappears between
    // listing and download.
    const PullOffer listed = onlyOffer();
    ASSERT_TRUE(QFile::rename(paths[id], paths[id] + ".moved"));

    wait(downloader.service->acceptPullOffer(listed));
    EXPECT_EQ(downloadTask().status, TransferStatus::failed);
    // The downloader's text combines the status and body of the publisher's answer, while the
    // publisher's own task below carries the body alone.
    EXPECT_EQ(downloadTask().errorMessageText(), "Offer chunk failed: 410 offered file is no longer available");
    EXPECT_EQ(publisher.task(id).status, TransferStatus::failed);
    EXPECT_EQ(publisher.task(id).errorMessageText(), "offered file is no longer available");
    EXPECT_TRUE(logMessages().contains("Pull download failed"));

    // The file is back: the next attempt (same task in this run) completes with no text.
    ASSERT_TRUE(QFile::rename(paths[id] + ".moved", paths[id]));
    // The same listed offer is used again without a new listing: a failed task on the publisher's
    // side does not stop it from serving the file once it is back.
    wait(downloader.service->acceptPullOffer(listed));
    // Still one task: the retry reuses the failed one, so its old error text has to be cleared, as
    // checked below.
    EXPECT_EQ(downloader.service->taskSnapshot().size(), 1);
    EXPECT_EQ(downloadTask().status, TransferStatus::completed);
    EXPECT_FALSE(downloadTask().errorMessage.has_value());
    EXPECT_TRUE(readFile(downloader.folder + "/movie.bin") == content);
}

TEST_F(PullOffersTest, RejectingLeavesThePublisherTaskCanceledAndTheOfferGone)
{
    const QString id = offer(pattern(1000, 4));
    // Nothing is fetched on this path; the downloader only tells the publisher, and so has no task
    // of its own afterwards.
    wait(downloader.service->rejectPullOffer(onlyOffer()));

    EXPECT_EQ(publisher.task(id).status, TransferStatus::canceled);
    EXPECT_EQ(publisher.task(id).errorMessageText(), "对方已拒绝接收");
    // The reason is kept as a value beside the text, so code can recognise a rejection without
    // comparing the message.
    EXPECT_EQ(publisher.task(id).end, TaskEnd::rejectedByPeer);
    EXPECT_EQ(publisher.task(id).transferredBytes, 0);
    EXPECT_TRUE(list().isEmpty());
    EXPECT_TRUE(downloader.service->taskSnapshot().isEmpty());

    // A second confirmation answers "ok" and changes nothing.
    const Reply again = QCoro::waitFor(send(client, "POST", publisherUrl("/offer-complete", {{"id", id}})));
    // This request carries no "rejected", so it reports a success. The task must still stay
    // canceled, as the first answer counts.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "ok");
    EXPECT_EQ(publisher.task(id).status, TransferStatus::canceled);

    // Rejecting at a publisher that is not there completes all the same.
    PullOffer gone;
    gone.id = id;
    gone.name = QStringLiteral("x");
    gone.size = 1;
    gone.device = publisher.asPeer();
    // Nothing is expected to listen on port 1, so the connection fails, yet the call must finish
    // without an error.
    gone.device.port = 1;
    EXPECT_FALSE(errorOf(downloader.service->rejectPullOffer(gone)).has_value());
}

TEST_F(PullOffersTest, ChunkRouteChecksComeInOrderAndTheTaskFollowsTheServedEnd)
{
    const QByteArray content = pattern(5 * MiB, 5);
    const QString id = offer(content);
    const QString key = downloader.encryption->publicKeyText();
    const qint64 size = content.size();
    // One request to the chunk route, with the answer expected and the state of the publisher's
    // task after it.
    struct Case {
        const char *what;
        // Without a value the parameter is left out of the query, while an empty string is sent as
        // an empty parameter. The same holds for receiverKey, and the table tests both forms.
        std::optional<QString> id;
        QString offset;
        std::optional<QString> receiverKey;
        int status;
        QByteArray body;        // for errors
        qint64 plainLength;     // for 200
        TransferStatus task;
        qint64 taskBytes;
    };
    const QString big = QString::number(size);
    // The rows share one offer and run in order, so each expects the state left by those before
    // it, and an error row repeats the state above it. Rows with two faults show the order of
    // checks: id, then offset, then key. An offset equal to the size is valid and returns no
    // content; one byte more gives 416.
    const QList<Case> cases = {
        {"first chunk", id, "0", key, 200, {}, 4 * MiB, TransferStatus::transferring, 4 * MiB},
        {"last chunk", id, "4194304", key, 200, {}, MiB, TransferStatus::completed, size},
        {"past the end", id, QString::number(size + 1), key, 416, "invalid offset", 0, TransferStatus::completed, size},
        {"at the end", id, big, key, 200, {}, 0, TransferStatus::completed, size},
        {"back to the start", id, "0", key, 200, {}, 4 * MiB, TransferStatus::transferring, 4 * MiB},
        {"no receiver key", id, "0", std::nullopt, 400, "missing receiver key", 0, TransferStatus::transferring, 4 * MiB},
        {"empty receiver key", id, "0", QString(), 400, "missing receiver key", 0, TransferStatus::transferring, 4 * MiB},
        {"negative offset before the key", id, "-1", std::nullopt, 416, "invalid offset", 0, TransferStatus::transferring, 4 * MiB},
        {"offset not a number reads as 0", id, "abc", key, 200, {}, 4 * MiB, TransferStatus::transferring, 4 * MiB},
        {"unknown offer before anything", "nope", "-1", std::nullopt, 404, "offer not found", 0, TransferStatus::transferring, 4 * MiB},
        {"id with a blank is not cleaned", id + " ", "0", key, 404, "offer not found", 0, TransferStatus::transferring, 4 * MiB},
        {"no id", std::nullopt, "0", key, 404, "offer not found", 0, TransferStatus::transferring, 4 * MiB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Query query;
        if (c.id)
            query.emplaceBack("id", *c.id);
        query.emplaceBack("offset", c.offset);
        query.emplaceBack("encrypted", "1");
        if (c.receiverKey)
            query.emplaceBack("receiverKey", *c.receiverKey);
        const Reply reply = get("/offer-chunk", query);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            // The encryption adds a fixed number of bytes per chunk, so even the empty chunk at
            // the end of the file has a body of that length.
            EXPECT_EQ(reply.body.size(), c.plainLength + EncryptionService::kOverhead);
            // toLongLong() gives 0 for "abc", the same reading expected of the server in that row.
            const qint64 offset = c.offset.toLongLong();
            // Opening takes the chunk's offset and the offer's id as well as the publisher's key,
            // so all three must match what the publisher used.
            const QByteArray plain = downloader.encryption->open(
                reply.body, offset, EncryptionService::decodePeerKey(publisher.encryption->publicKeyText()), id);
            EXPECT_TRUE(plain == content.mid(offset, c.plainLength));
        } else {
            EXPECT_EQ(reply.body, c.body);
        }
        // Checked after error rows too: a refused request must leave both status and count as they
        // were.
        EXPECT_EQ(publisher.task(id).status, c.task);
        EXPECT_EQ(publisher.task(id).transferredBytes, c.taskBytes);
    }
    // A key that is no key is a failure of the request, not of the offer.
    const Reply bad = get("/offer-chunk", {{"id", id}, {"offset", "0"}, {"receiverKey", "not base64!"}});
    EXPECT_EQ(bad.status, 500);
}

TEST_F(PullOffersTest, OnlyTheTargetAddressSeesAnOffer)
{
    const QString id = offer(pattern(1000, 6), QStringLiteral("secret.txt"), QStringLiteral("127.0.0.2"));

    // From 127.0.0.1 the offer does not exist.
    EXPECT_TRUE(list().isEmpty());
    const Reply listing = get("/offers");
    EXPECT_EQ(listing.body, "[]");
    EXPECT_EQ(listing.contentType, "application/json; charset=utf-8");
    const Reply chunk = get("/offer-chunk", {{"id", id}, {"offset", "0"}, {"receiverKey", downloader.encryption->publicKeyText()}});
    // The same answer as for an id that does not exist, so the asking device learns nothing about
    // the offer.
    EXPECT_EQ(chunk.status, 404);
    EXPECT_EQ(chunk.body, "offer not found");
    const Reply complete = QCoro::waitFor(send(client, "POST", publisherUrl("/offer-complete", {{"id", id}, {"rejected", "1"}})));
    // The route answers "ok" here too, so only the publisher's task shows that the rejection had
    // no effect: it is still queued and waiting.
    EXPECT_EQ(complete.body, "ok");
    EXPECT_EQ(publisher.task(id).status, TransferStatus::queued);
    EXPECT_EQ(publisher.task(id).noteText(), "已发送接收请求，等待对方确认");

    // From 127.0.0.2 it is listed, in its compact JSON form.
    const auto exchangeFrom = [&](const QByteArray &request) -> QCoro::Task<QList<RawResponse>> {
        // The coroutine uses its captures and the request by reference after it suspends. Both
        // stay valid, because the lambda is a local of the test and waitFor() finishes within the
        // calling expression.
        QTcpSocket socket;
        // Binding before connecting sets the source address of the connection, and that is what
        // the publisher looks at.
        socket.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), publisher.service->port());
        co_await qCoro(socket).waitForConnected(10000);
        socket.write(request);
        co_return co_await readResponses(socket, 1);
    };
    const auto answers = QCoro::waitFor(exchangeFrom("GET /offers HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(answers.size(), 1);
    // An offer outside a folder has just these five keys, with no folder or send. The text is
    // compared as a whole, so an additional key or a space would fail.
    const Json expected = Json::array({Json{{"id", toStd(id)},
                                            {"name", "secret.txt"},
                                            {"size", 1000},
                                            {"createdAt", toStd(publisher.task(id).createdAt.toIso8601())},
                                            {"senderPublicKey", toStd(publisher.encryption->publicKeyText())}}});
    EXPECT_EQ(answers.first().body, dumpCompact(expected));
}

namespace {

// A peer written from the route's description alone: the same answer to every request.
std::unique_ptr<net::HttpServer> listingPeer(QByteArray body, int status = 200)
{
    // Body and status are captured by value because the handler runs after this function has
    // returned. The caller has to keep the returned server for as long as it should answer.
    auto server = std::make_unique<net::HttpServer>(
        [body, status](net::HttpRequest &) -> QCoro::Task<net::HttpResponse> {
            co_return net::HttpResponse::json(status, body);
        });
    server->listen(QHostAddress::LocalHost, 0);
    return server;
}

// `count` offers "<prefix>-<n>", the n-th made n seconds after `first`.
QByteArray offerList(const QString &prefix, int count, const Timestamp &first)
{
    Json list = Json::array();
    // The qint64 matters below: at i = 2148 the product is 2148000000, more than a 32-bit int can
    // hold, and the lists go up to 9999.
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"id", toStd(prefix + QStringLiteral("-%1").arg(i))},
                            {"name", "f.jpg"},
                            {"size", 1234},
                            {"createdAt", toStd(first.addMicros(qint64(i) * 1000000).toIso8601())}});
    return dumpCompact(list);
}

// The device has no public key, so a key on a listed offer can only have come from the peer's
// answer.
NearbyDevice deviceAt(quint16 port, const QString &id)
{
    NearbyDevice device;
    device.deviceId = id;
    device.name = id;
    device.host = QStringLiteral("127.0.0.1");
    device.port = port;
    return device;
}

} // namespace

TEST_F(PullOffersTest, ListingSkipsSilentMalformedAndWrongTypedAnswersAndSortsNewestFirst)
{
    const QString old = Timestamp::fromLocal(2024, 1, 1, 8, 0, 0).toIso8601();
    const QString mid = Timestamp::fromLocal(2024, 6, 1, 8, 0, 0, 250).toIso8601();
    // A valid offer, but as a bare object where a list is expected, so the whole answer is
    // skipped.
    auto object = listingPeer(R"({"id":"x","name":"a","size":5})");
    // The list itself is valid; the status 500 alone must be enough to ignore it.
    auto failing = listingPeer(R"([{"id":"y","name":"b","size":5}])", 500);
    auto notJson = listingPeer("[{\"id\":");
    // Five entries to be skipped and two valid ones in the same answer, so a bad entry must not
    // cost the good ones beside it. The size of 0 is refused here because the entry names no
    // folder.
    auto mixed = listingPeer(dumpCompact(Json::array({
        Json{{"id", 42}, {"name", "number id"}, {"size", 5}},
        Json("a text"),
        Json{{"id", ""}, {"name", "empty id"}, {"size", 5}},
        Json{{"id", "zero"}, {"name", "empty file"}, {"size", 0}},
        Json{{"id", "wrong-size"}, {"name", "size as text"}, {"size", "5"}},
        Json{{"id", "old"}, {"name", "old.txt"}, {"size", 7}, {"createdAt", toStd(old)}, {"senderPublicKey", "k"}},
        Json{{"id", "mid"}, {"name", "mid.txt"}, {"size", 9}, {"createdAt", toStd(mid)}},
    })));
    const QString fresh = offer(pattern(100, 7), QStringLiteral("fresh.txt"));
    quint16 closedPort = 0;
    {
        // This server lives only to the end of the block. After that nothing listens on its port,
        // which gives an address that refuses connections.
        net::HttpServer gone([](net::HttpRequest &) -> QCoro::Task<net::HttpResponse> { co_return net::HttpResponse::empty(200); });
        closedPort = gone.listen(QHostAddress::LocalHost, 0);
    }

    const QList<PullOffer> offers = wait(downloader.service->listPullOffers(
        {deviceAt(object->serverPort(), "object"), deviceAt(closedPort, "silent"),
         deviceAt(mixed->serverPort(), "mixed"), deviceAt(failing->serverPort(), "failing"),
         deviceAt(notJson->serverPort(), "not json"), publisher.asPeer()}));

    QStringList ids;
    for (const PullOffer &o : offers)
        ids.append(o.id);
    // The newest is first although its publisher was asked last, so the order comes from the
    // creation times and not from the list of devices.
    EXPECT_EQ(ids, (QStringList{fresh, "mid", "old"}));
    ASSERT_EQ(offers.size(), 3);
    // Index 2 is "old", whose key came from the answer, while "mid" at index 1 listed none and
    // must stay without one. The size is asserted first so that these reads stay in range.
    EXPECT_EQ(offers[2].device.publicKey, QStringLiteral("k"));
    EXPECT_EQ(offers[2].device.name, QStringLiteral("mixed"));
    EXPECT_FALSE(offers[1].device.publicKey.has_value());
}

TEST_F(PullOffersTest, OffersAreBoundedPerDeviceWhileReadAndInAll)
{
    // Five devices listing 10,000 offers each (about 800 KB, within the answer's bound);
    // device d's offers are d days newer than device 0's.
    std::vector<std::unique_ptr<net::HttpServer>> peers;
    QList<NearbyDevice> devices;
    for (int d = 0; d < 5; ++d) {
        const QString prefix = QStringLiteral("d%1").arg(d);
        // 10,000 offers one second apart span less than three hours, so lists that start a day
        // apart never overlap in time.
        peers.push_back(listingPeer(offerList(prefix, 10000, Timestamp::fromLocal(2024, 1, 1 + d, 8, 0, 0))));
        ASSERT_LT(offerList(prefix, 10000, Timestamp::now()).size(), 1024 * 1024);
        devices.append(deviceAt(peers.back()->serverPort(), prefix));
    }

    // One device: the first 500 it lists, newest first.
    const auto one = wait(downloader.service->pollPullOffers({devices.first()}));
    ASSERT_EQ(one.offers.size(), HttpTransferService::kMaxOffersPerDevice);
    // The limit takes the first 500 in the order listed and sorts afterwards, so the result starts
    // with d0-499 although d0-9999 is newer.
    EXPECT_EQ(one.offers.first().id, QStringLiteral("d0-499"));
    EXPECT_EQ(one.offers.last().id, QStringLiteral("d0-0"));
    EXPECT_EQ(one.ignored, 10000 - 500);

    // All five: 500 of each, and of those the newest 2,000 in all (devices 4 to 1).
    const auto all = wait(downloader.service->pollPullOffers(devices));
    ASSERT_EQ(all.offers.size(), HttpTransferService::kMaxOffers);
    // Each of the five lists loses 9,500 entries to its own limit. Of the remaining 2,500 another
    // 500 go to the limit of 2,000, which makes 48,000 in all.
    EXPECT_EQ(all.ignored, 5 * (10000 - 500) + 500);
    QHash<QString, int> perDevice;
    for (const PullOffer &offer : all.offers)
        perDevice[offer.device.deviceId] += 1;
    // Device 0 has no entry because its offers are the oldest, so the overall limit removes
    // exactly its 500.
    EXPECT_EQ(perDevice, (QHash<QString, int>{{"d1", 500}, {"d2", 500}, {"d3", 500}, {"d4", 500}}));
    EXPECT_TRUE(std::is_sorted(all.offers.cbegin(), all.offers.cend(),
                               [](const PullOffer &a, const PullOffer &b) { return a.createdAt > b.createdAt; }));
    EXPECT_TRUE(all.lateDevices.isEmpty());
}

TEST_F(PullOffersTest, HangingHostsDelayNoOtherDeviceAndKeepTheirOffersForThePoll)
{
    // Thirty devices at a host that takes connections and never answers, beside the real
    // publisher: one after the other, each would hold the poll for its full time limits.
    QTcpServer hanging;
    // Above Qt's default of 30 pending connections, since the poll and the single listing at the
    // end can together open 31 and none is ever taken off the queue.
    hanging.setMaxPendingConnections(100);
    ASSERT_TRUE(hanging.listen(QHostAddress::LocalHost));
    const QString fresh = offer(pattern(100, 9), QStringLiteral("fresh.txt"));
    QList<NearbyDevice> devices;
    for (int i = 0; i < 30; ++i)
        devices.append(deviceAt(hanging.serverPort(), QStringLiteral("hanging-%1").arg(i)));
    // Put in the middle, with fifteen hanging devices before and after it, so polling one by one
    // from either end would not reach it in time.
    devices.insert(15, publisher.asPeer());
    const Timestamp longAgo = Timestamp::fromLocal(2024, 1, 1, 8, 0, 0);
    // An offer known from an earlier poll, whose device will not answer this time. It is expected
    // to be kept, since silence does not mean that the offer is gone.
    const PullOffer before{QStringLiteral("kept"), QStringLiteral("kept.jpg"), 5, longAgo, devices.first()};
    // This one belongs to a device that is not in the poll, so it has to disappear even though it
    // is dated now.
    const PullOffer dropped{QStringLiteral("gone"), QStringLiteral("gone.jpg"), 5, Timestamp::now(),
                            deviceAt(1, QStringLiteral("not polled"))};

    QElapsedTimer elapsed;
    elapsed.start();
    // The known offers and a deadline of one second are passed in; the tests before this one poll
    // without either.
    const auto listing = wait(downloader.service->pollPullOffers(devices, {before, dropped}, 1s));
    // The poll ends at its deadline, long before one request's own limits (3 s + 4 s).
    EXPECT_LT(elapsed.elapsed(), 3000);
    QStringList ids;
    for (const PullOffer &offer : listing.offers)
        ids.append(offer.id);
    // The answer that arrived in time and the kept offer are merged and sorted together, newest
    // first.
    EXPECT_EQ(ids, (QStringList{fresh, QStringLiteral("kept")}));
    EXPECT_EQ(listing.lateDevices.size(), 30);
    EXPECT_FALSE(listing.lateDevices.contains(publisher.asPeer().deviceId));

    // Without a deadline (the listing of one device's offers) a hanging host is given up
    // on by its request's own limits and contributes nothing.
    const QList<PullOffer> alone = wait(downloader.service->listPullOffers({devices.first()}));
    EXPECT_TRUE(alone.isEmpty());
}

TEST_F(PullOffersTest, AnOfferWithoutPublisherKeyFailsTheCallAndMakesNoTask)
{
    offer(pattern(100, 8));
    PullOffer listed = onlyOffer();
    listed.device.publicKey.reset();
    // Tried twice, as the second call must fail in the same way: a refused offer must not be left
    // marked as running, or the repeat would return without an error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = errorOf(downloader.service->acceptPullOffer(listed));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(QString::fromStdString(*error), "对方版本不支持加密传输，请更新 Ferlox 或重新发现设备");
    }
    EXPECT_TRUE(downloader.service->taskSnapshot().isEmpty());

    // Offers without id or with no bytes do nothing at all.
    PullOffer empty = onlyOffer();
    // The offer is listed again after the failed attempts, so they have not used it up. It has no
    // folder; a file of size 0 inside a folder is downloaded, as the folder test shows.
    empty.size = 0;
    EXPECT_FALSE(errorOf(downloader.service->acceptPullOffer(empty)).has_value());
    empty = onlyOffer();
    empty.id.clear();
    EXPECT_FALSE(errorOf(downloader.service->acceptPullOffer(empty)).has_value());
    EXPECT_TRUE(downloader.service->taskSnapshot().isEmpty());
}

// A publisher that holds its chunk answers until released: the download stays running.
struct HeldPublisher {
    // The handler keeps a pointer to this object, so it must not be moved. The server is built
    // before the fields the handler uses, but it only listens from the constructor's body, when
    // they all have their values.
    HeldPublisher()
        : server([this](net::HttpRequest &request) -> QCoro::Task<net::HttpResponse> {
              if (request.path == QLatin1String("/offer-chunk")) {
                  // Counted before the wait, so a test can tell that a request has arrived while
                  // its answer is still held back.
                  ++chunkRequests;
                  // Sleeping through co_await leaves the event loop running; a blocking wait would
                  // also stop the downloader, which runs on the same loop.
                  while (!released)
                      co_await QCoro::sleepFor(10ms);
              }
              co_return net::HttpResponse::text(404, QStringLiteral("offer not found"));
          })
    {
        port = server.listen(QHostAddress::LocalHost, 0);
    }
    net::HttpServer server;
    quint16 port = 0;
    int chunkRequests = 0;
    bool released = false;
};

TEST_F(PullOffersTest, ARunningDownloadIsNeitherStartedTwiceNorWrittenIntoByAnUpload)
{
    HeldPublisher held;
    PullOffer offer;
    offer.id = QStringLiteral("7d0c7a52-5a3e-4d6e-9b43-2f0f3f1f7a10");
    offer.name = QStringLiteral("held.bin");
    offer.size = 100;
    // The real publisher's key is kept because an offer without one is refused before any request.
    // Only the port leads to the held server.
    offer.device = publisher.asPeer();
    offer.device.port = held.port;

    // The task is started but not awaited, so the test can act while the download is running.
    auto first = downloader.service->acceptPullOffer(offer);
    // Runs the event loop until the first chunk request has reached the server, so that the steps
    // below really meet a running download.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        while (held.chunkRequests == 0)
            co_await QCoro::sleepFor(10ms);
    }());
    // The same offer again starts nothing.
    wait(downloader.service->acceptPullOffer(offer));
    // The second call returned although the first is still held, so it did not wait for a chunk of
    // its own.
    EXPECT_EQ(downloadTask().status, TransferStatus::transferring);

    // A peer's upload under the download's key is turned away while it runs.
    const QString key = QStringLiteral("pull-") + offer.id;
    const QUrl upload = net::makeUrl("127.0.0.1", downloader.service->port(), "/upload-chunk",
                                     {{"id", key}, {"name", "x"}, {"size", "100"}, {"offset", "0"}});
    const Reply refused = QCoro::waitFor(send(client, "POST", upload, pattern(100, 9)));
    EXPECT_EQ(refused.status, 409);
    // No chunk has arrived yet, so the download has not created the file either, and one found
    // here would come from the refused upload.
    EXPECT_FALSE(QFile::exists(downloader.folder + "/." + key + ".part"));

    held.released = true;
    wait(std::move(first));
    // One request in all confirms that the repeated accept did not fetch anything.
    EXPECT_EQ(held.chunkRequests, 1);
    EXPECT_EQ(downloadTask().status, TransferStatus::failed);
    EXPECT_EQ(downloadTask().errorMessageText(), "Offer chunk failed: 404 offer not found");

    // Once it has ended, the offer can be accepted again.
    held.released = false;
    auto again = downloader.service->acceptPullOffer(offer);
    held.released = true;
    wait(std::move(again));
    // The second request shows that a failed download no longer counts as running; otherwise this
    // accept would have done nothing and the count would still be 1.
    EXPECT_EQ(held.chunkRequests, 2);
}

TEST_F(PullOffersTest, ANameThatDoesNotDecodeIsKeptAndTheDownloadEnds)
{
    const QByteArray content = pattern(2000, 10);
    // "%zz" is not a valid percent escape, so decoding the name cannot succeed. It has to be saved
    // exactly as it was offered.
    offer(content, QStringLiteral("50%zz off.txt"));
    const PullOffer listed = onlyOffer();
    wait(downloader.service->acceptPullOffer(listed));
    EXPECT_EQ(downloadTask().status, TransferStatus::completed);
    EXPECT_TRUE(readFile(downloader.folder + "/50%zz off.txt") == content);
}

TEST_F(PullOffersTest, ABrokenChunkFailsWithTheAuthenticationText)
{
    const QByteArray content = pattern(5000, 11);
    offer(content);
    PullOffer listed = onlyOffer();
    // The publisher's key as a third device sees it: chunks do not open.
    listed.device.publicKey = EncryptionService::createIndependent()->publicKeyText();
    wait(downloader.service->acceptPullOffer(listed));
    EXPECT_EQ(downloadTask().status, TransferStatus::failed);
    EXPECT_EQ(downloadTask().errorMessageText(),
              "加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试");
    // Bytes count only once a chunk has been opened, so the 5000 that were received leave the
    // count at 0.
    EXPECT_EQ(downloadTask().transferredBytes, 0);
}

} // namespace
