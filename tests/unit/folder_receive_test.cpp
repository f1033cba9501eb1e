// Files of folder sends arriving at a real receiver on loopback: where each lands for the
// `path` a peer names, the top folder chosen once per send, and nothing ever written
// outside the receive folder.
#include "http_test_client.h"
#include "services/history/received_history_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_names.h"
#include "test_files.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace ferlox::test;

namespace {

using Query = QList<QPair<QString, QString>>;

// The tests upload small files over HTTP to a running service and then compare its answers, the
// files on disk and the history with what was expected. The receive folder and a sibling folder
// that must stay empty share one temporary home, so a path climbing out of the first can be
// noticed in the second. The history outlives a service restart, while the service itself is
// replaced.
class FolderReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home.path() + QStringLiteral("/received");
        outside = home.path() + QStringLiteral("/outside");
        QDir().mkpath(folder);
        QDir().mkpath(outside);
        startReceiver();
    }

    // Also called in the middle of a test to restart the receiver. Port 0 lets the system pick a
    // free port, so the port may change with a restart; upload() therefore asks the service for it
    // on every call.
    void startReceiver()
    {
        // The old service must be gone before its successor is built; a plain assignment would
        // keep both alive while the new one is constructed.
        service.reset();
        HttpTransferService::Options options;
        options.port = 0;
        options.receiveDirectory = [this] { return folder; };
        service = std::make_unique<HttpTransferService>(history, options);
        QCoro::waitFor(service->start());
    }

    // A plain upload of a small file with the given folder and batch; the query is percent-
    // encoded once, as a sender does.
    Reply upload(const QString &name, const std::optional<QString> &path, const QString &batch,
                 const QByteArray &body = "content")
    {
        Query query{{"id", transfer_names::newUuid()}, {"name", name}, {"size", QString::number(body.size())}};
        // Without a value the parameter is missing altogether, whereas an empty string would still
        // be sent as "path=".
        if (path)
            query.append({QStringLiteral("path"), *path});
        if (!batch.isEmpty())
            query.append({QStringLiteral("batch"), batch});
        QByteArray text = "http://127.0.0.1:" + QByteArray::number(service->port()) + "/upload";
        // Encoding also covers percent signs: a path holding "%2F" travels as "%252F", so decoding
        // the query once gives the receiver the literal text "%2F", not a slash.
        for (qsizetype i = 0; i < query.size(); ++i)
            text += (i == 0 ? "?" : "&") + QUrl::toPercentEncoding(query[i].first) + "="
                    + QUrl::toPercentEncoding(query[i].second);
        return QCoro::waitFor(send(client, "POST", QUrl::fromEncoded(text, QUrl::StrictMode), body));
    }

    // Members are destroyed in reverse order, so the service goes before the history it was given
    // and before the temporary folder it writes to.
    QTemporaryDir home;
    QString folder;
    QString outside;
    ReceivedHistoryService history;
    std::unique_ptr<HttpTransferService> service;
    QNetworkAccessManager client;
};

TEST_F(FolderReceiveTest, HostilePathsLandInsideTheReceiveFolderOrAreRefused)
{
    // One segment more than the limit, so this row fails if the depth check is off by one.
    const QString deep = QStringLiteral("d/").repeated(transfer_names::kMaxFolderDepth + 1);
    struct Row {
        const char *what;
        QString path;
        std::function<void(const QString &folder, const QString &outside)> prepare;
        int status;
        QString landsAt; // relative to the receive folder; empty: nothing lands
    };
    // The expected places show that parent segments are dropped, not resolved: "a/../../b" lands
    // in "a/b", not in "b". Splitting at slashes comes before percent-decoding, so
    // "x%2F..%2F..%2Fy" stays one segment and its decoded slashes become underscores.
    const Row rows[] = {
        {"parent segments", "../../escape", {}, 200, "escape/f.txt"},
        {"parents inside", "a/../../b", {}, 200, "a/b/f.txt"},
        {"absolute", "/etc/cron.d", {}, 200, "etc/cron.d/f.txt"},
        {"encoded parents", "%2E%2E/%2e%2e/up", {}, 200, "up/f.txt"},
        {"encoded separator", "x%2F..%2F..%2Fy", {}, 200, "x_.._.._y/f.txt"},
        {"backslashes", "..\\..\\win", {}, 200, ".._.._win/f.txt"},
        {"working file name", ".k.part/in", {}, 200, "_.k.part/in/f.txt"},
        {"only dots and slashes", "./.././/", {}, 200, "f.txt"},
        {"control characters", "a\tb\x01/c", {}, 200, "a b/c/f.txt"},
        {"too deep", deep, {}, 400, ""},
        {"too long", QString(300, QLatin1Char('n')), {}, 400, ""},
        {"link as top folder", "link/in",
         [](const QString &f, const QString &o) { QFile::link(o, f + QStringLiteral("/link")); }, 200,
         "link-1/in/f.txt"},
    };
    for (const Row &row : rows) {
        // Starting empty keeps rows independent: a top folder left by an earlier row could make a
        // later one land under a numbered name.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (row.prepare)
            row.prepare(folder, outside);
        // Taken after the row's preparation, so whatever the listing makes of a prepared link
        // counts on both sides of the comparison.
        const QStringList before = visibleFilesBelow(folder);
        const Reply reply = upload(QStringLiteral("f.txt"), row.path, transfer_names::newUuid());
        EXPECT_EQ(reply.status, row.status) << row.what << ": " << reply.body.toStdString();
        QStringList expected = before;
        if (!row.landsAt.isEmpty())
            expected.append(row.landsAt);
        expected.sort();
        EXPECT_EQ(visibleFilesBelow(folder), expected) << row.what;
        // Hidden and system entries count too, so a dot-named working file or a dangling link left
        // outside would also fail the row.
        EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << row.what;
    }
}

// The first upload ties the batch to "trip", so the second cannot move to a fresh top folder as it
// can when the top name itself is a link; with a link in the way further down, the upload has to
// fail.
TEST_F(FolderReceiveTest, LinkPlacedInsideASendsFolderIsNotFollowed)
{
    const QString batch = transfer_names::newUuid();
    ASSERT_EQ(upload(QStringLiteral("1.txt"), QStringLiteral("trip/day"), batch).status, 200);
    // The real folder has to go first, since QFile::link does not replace an existing entry.
    QDir(folder + QStringLiteral("/trip/day")).removeRecursively();
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/trip/day")));

    EXPECT_EQ(upload(QStringLiteral("2.txt"), QStringLiteral("trip/day"), batch).status, 500);
    EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// Two batches name the same top folder: the first gets the plain name, the second gets "-1". The
// later uploads of the first batch must find the plain name again, although the service that chose
// it no longer exists.
TEST_F(FolderReceiveTest, EachSendGetsItsOwnTopFolderKeptAcrossRestarts)
{
    const QString first = transfer_names::newUuid();
    const QString second = transfer_names::newUuid();
    EXPECT_EQ(upload(QStringLiteral("a.jpg"), QStringLiteral("旅行 照片"), first).status, 200);
    EXPECT_EQ(upload(QStringLiteral("b.jpg"), QStringLiteral("旅行 照片/2024"), second).status, 200);
    // The receiver restarts in the middle of the first send: its files still join it.
    startReceiver();
    EXPECT_EQ(upload(QStringLiteral("c.jpg"), QStringLiteral("旅行 照片/2024"), first).status, 200);
    EXPECT_EQ(upload(QStringLiteral("empty"), QStringLiteral("旅行 照片/2024/空"), first, QByteArray()).status, 200);
    // A batch without a path creates no folder: the file lands directly in the receive folder, and
    // its history entry keeps neither folder nor batch.
    EXPECT_EQ(upload(QStringLiteral("d.jpg"), std::nullopt, first).status, 200);

    // The order is that of the sorted listing: "-" sorts before "/", which puts the "-1" folder
    // ahead of the plain one.
    EXPECT_EQ(visibleFilesBelow(folder), (QStringList{QStringLiteral("d.jpg"), QStringLiteral("旅行 照片-1/2024/b.jpg"),
                                               QStringLiteral("旅行 照片/2024/c.jpg"),
                                               QStringLiteral("旅行 照片/2024/空/empty"),
                                               QStringLiteral("旅行 照片/a.jpg")}));
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/旅行 照片/2024/空/empty")).size(), 0);

    // The tasks and the history name the folder as stored and the sender's batch.
    const QList<ReceivedFile> entries = history.files();
    ASSERT_EQ(entries.size(), 5);
    // Batches are random per run, so each is replaced by "first" or "second" to give fixed text;
    // any other value is shown as it is and fails the comparison.
    QStringList places;
    for (const ReceivedFile &entry : entries)
        places.append(entry.fileName + QLatin1Char('|') + entry.folder + QLatin1Char('|')
                      + (entry.batch == first ? QStringLiteral("first") : entry.batch == second ? QStringLiteral("second") : entry.batch));
    // Sorting keeps the check independent of the order in which the history returns its entries.
    places.sort();
    EXPECT_EQ(places, (QStringList{QStringLiteral("a.jpg|旅行 照片|first"), QStringLiteral("b.jpg|旅行 照片-1/2024|second"),
                                   QStringLiteral("c.jpg|旅行 照片/2024|first"), QStringLiteral("d.jpg||"),
                                   QStringLiteral("empty|旅行 照片/2024/空|first")}));
}

} // namespace
