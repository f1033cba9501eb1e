// Notifications for received files against a fake notification server (and a fake file
// manager for the reveal action) on a private session bus.
#include "app/receive_notifier.h"
#include "fake_desktop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using ferlox::ReceiveNotifier;
using ferlox::TransferDirection;
using ferlox::TransferStatus;
using ferlox::TransferTask;
using ferlox::test::FakeDesktop;
using ferlox::test::waitUntil;

namespace {

constexpr std::chrono::milliseconds kShortWindow{600};

TransferTask receiving(const QString &id, const QString &peer, const QString &name, TransferStatus status,
                       TransferDirection direction = TransferDirection::receiving)
{
    TransferTask task;
    task.id = id;
    task.peerName = peer;
    task.fileName = name;
    task.direction = direction;
    task.status = status;
    if (status == TransferStatus::completed)
        task.savedPath = QStringLiteral("/recv/") + name;
    return task;
}

QStringList summaries(const FakeDesktop &desktop)
{
    QStringList texts;
    for (const QJsonObject &call : desktop.calls(QStringLiteral("Notifications.Notify")))
        texts << call.value(QStringLiteral("summary")).toString();
    return texts;
}

// Runs the event loop until the notifier has the server's answer to its capabilities question.
void awaitCapabilities(const FakeDesktop &desktop)
{
    ASSERT_TRUE(waitUntil([&] { return !desktop.calls(QStringLiteral("Notifications.GetCapabilities")).isEmpty(); }));
    waitUntil([] { return false; }, 200);
}

class ReceiveNotifierTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FakeDesktop::isRunning()); }
    FakeDesktop desktop{{QStringLiteral("--notifications"), QStringLiteral("--file-manager")}};
};

} // namespace

TEST_F(ReceiveNotifierTest, OneNotificationPerFileNamingItAndTheSender)
{
    ReceiveNotifier notifier(QDBusConnection::sessionBus(), {}, kShortWindow);
    notifier.onTasks({receiving("1", "Laptop", "a.jpg", TransferStatus::transferring)});
    notifier.onTasks({receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    // The same completed task in later snapshots, sending and unfinished tasks: nothing more.
    notifier.onTasks({receiving("2", "Laptop", "b.jpg", TransferStatus::failed),
                      receiving("3", "Laptop", "c.jpg", TransferStatus::completed, TransferDirection::sending),
                      receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).size() == 1; }));
    QThread::msleep(kShortWindow.count() + 100);
    notifier.onTasks({receiving("4", "Phone", "d.mp4", TransferStatus::completed),
                      receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).size() == 2; }));
    waitUntil([] { return false; }, 300);

    const auto calls = desktop.calls(QStringLiteral("Notifications.Notify"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].value(QStringLiteral("summary")).toString(), QStringLiteral("已收到 a.jpg"));
    EXPECT_EQ(calls[0].value(QStringLiteral("body")).toString(), QStringLiteral("来自 Laptop"));
    EXPECT_EQ(calls[0].value(QStringLiteral("app_name")).toString(), QStringLiteral("Ferlox"));
    EXPECT_EQ(calls[0].value(QStringLiteral("replaces_id")).toInt(), 0);
    EXPECT_TRUE(calls[0].value(QStringLiteral("actions")).toArray().contains(QStringLiteral("reveal")));
    EXPECT_EQ(calls[1].value(QStringLiteral("summary")).toString(), QStringLiteral("已收到 d.mp4"));
    EXPECT_EQ(calls[1].value(QStringLiteral("body")).toString(), QStringLiteral("来自 Phone"));
    EXPECT_EQ(calls[1].value(QStringLiteral("replaces_id")).toInt(), 0);
}

TEST_F(ReceiveNotifierTest, FilesOfOneBatchShareOneNotification)
{
    ReceiveNotifier notifier(QDBusConnection::sessionBus(), {}, kShortWindow);
    awaitCapabilities(desktop);
    // Newest first, as the transfer service publishes them.
    notifier.onTasks({receiving("2", "Laptop", "b.jpg", TransferStatus::completed),
                      receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    notifier.onTasks({receiving("3", "Laptop", "c<&>.jpg", TransferStatus::completed),
                      receiving("2", "Laptop", "b.jpg", TransferStatus::completed),
                      receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).contains(QStringLiteral("已收到 3 个文件，来自 Laptop")); }));
    waitUntil([] { return false; }, 300);

    const auto calls = desktop.calls(QStringLiteral("Notifications.Notify"));
    EXPECT_EQ(calls.first().value(QStringLiteral("summary")).toString(), QStringLiteral("已收到 a.jpg"));
    const int id = calls.first().value(QStringLiteral("id")).toInt();
    for (qsizetype i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].value(QStringLiteral("replaces_id")).toInt(), id) << "updates the first notification";
    // This server reports no body markup: the names go as they are.
    EXPECT_EQ(calls.last().value(QStringLiteral("body")).toString(), QStringLiteral("a.jpg\nb.jpg\nc<&>.jpg"));
}

// Names that look like markup reach the user as the same characters: escaped for a server
// that reads markup in bodies, unchanged for one that shows bodies as plain text (which would
// otherwise show "&amp;"). The summary is plain text for every server.
TEST(ReceiveNotifierBodies, EscapedOnlyForServersThatReadMarkup)
{
    const QString peer = QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\">&amp;");
    const QString file = QStringLiteral("<i>a&b<img src=x.png>.txt");
    const struct {
        const char *server;
        bool markup;
        QString body;
    } rows[] = {
        {"plain", false, QStringLiteral("来自 ") + peer},
        {"markup", true, QStringLiteral("来自 &lt;img src=&quot;http://127.0.0.1:9/x.png&quot;&gt;&amp;amp;")},
    };
    for (const auto &row : rows) {
        QStringList services{QStringLiteral("--notifications")};
        if (row.markup)
            services << QStringLiteral("--body-markup");
        FakeDesktop desktop(services);
        ASSERT_TRUE(FakeDesktop::isRunning()) << row.server;
        ReceiveNotifier notifier(QDBusConnection::sessionBus(), [](const QString &) {}, kShortWindow);
        notifier.onTasks({receiving("1", peer, file, TransferStatus::completed)});
        ASSERT_TRUE(waitUntil([&] { return summaries(desktop).size() == 1; })) << row.server;
        const QJsonObject call = desktop.calls(QStringLiteral("Notifications.Notify")).first();
        EXPECT_EQ(call.value(QStringLiteral("body")).toString(), row.body) << row.server;
        EXPECT_EQ(call.value(QStringLiteral("summary")).toString(), QStringLiteral("已收到 ") + file) << row.server;
        EXPECT_EQ(desktop.calls(QStringLiteral("Notifications.GetCapabilities")).size(), 1) << row.server;
    }
}

// A notifier that started before the notification server asks again once it has a file to
// tell: a server that came later and reads markup gets an escaped body.
TEST(ReceiveNotifierBodies, CapabilitiesAreAskedAgainWhenTheServerCameLater)
{
    ASSERT_FALSE(FakeDesktop::isRunning());
    ReceiveNotifier notifier(QDBusConnection::sessionBus(), [](const QString &) {}, kShortWindow);
    waitUntil([] { return false; }, 300); // the first question fails: nobody serves it
    FakeDesktop desktop({QStringLiteral("--notifications"), QStringLiteral("--body-markup")});
    ASSERT_TRUE(FakeDesktop::isRunning());
    notifier.onTasks({receiving("1", QStringLiteral("a&b"), QStringLiteral("x.txt"), TransferStatus::completed)});
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).size() == 1; }));
    EXPECT_EQ(desktop.calls(QStringLiteral("Notifications.Notify")).first().value(QStringLiteral("body")).toString(),
              QStringLiteral("来自 a&amp;b"));
}

namespace {

TransferTask folderFile(const QString &id, const QString &folder, const QString &batch, TransferStatus status)
{
    TransferTask task = receiving(id, QStringLiteral("Laptop"), id + QStringLiteral(".jpg"), status);
    task.folder = folder;
    task.batch = batch;
    if (status == TransferStatus::completed)
        task.savedPath = QStringLiteral("/recv/") + folder + QLatin1Char('/') + task.fileName;
    return task;
}

} // namespace

// The files of a folder are one notification naming the folder and its file count, told once
// no file of it has arrived for the window and none is still on its way; its action opens the
// folder. A later file of it updates that notification; a loose file and another folder are
// told on their own.
TEST_F(ReceiveNotifierTest, AFolderIsToldOnceWithItsFileCount)
{
    QStringList revealed;
    ReceiveNotifier notifier(QDBusConnection::sessionBus(), [&](const QString &path) { revealed << path; },
                             kShortWindow);
    awaitCapabilities(desktop);
    const QString batch = QStringLiteral("b1");
    const QString trip = QStringLiteral("旅行 照片/2024");
    notifier.onTasks({folderFile("2", trip, batch, TransferStatus::transferring),
                      folderFile("1", QStringLiteral("旅行 照片"), batch, TransferStatus::completed)});
    // File 2 is still on its way: the folder waits past the window.
    waitUntil([] { return false; }, static_cast<int>(kShortWindow.count()) * 2);
    EXPECT_TRUE(summaries(desktop).isEmpty());
    notifier.onTasks({receiving("loose", QStringLiteral("Laptop"), QStringLiteral("l.txt"), TransferStatus::completed),
                      folderFile("3", trip, batch, TransferStatus::completed),
                      folderFile("2", trip, batch, TransferStatus::completed),
                      folderFile("1", QStringLiteral("旅行 照片"), batch, TransferStatus::completed),
                      folderFile("x", QStringLiteral("相册"), batch, TransferStatus::completed)});
    const QString tripText = QStringLiteral("收到文件夹 \"旅行 照片\"（3 个文件）");
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).contains(tripText); }));
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).size() == 3; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(summaries(desktop).count(tripText), 1);
    EXPECT_TRUE(summaries(desktop).contains(QStringLiteral("已收到 l.txt")));
    EXPECT_TRUE(summaries(desktop).contains(QStringLiteral("收到文件夹 \"相册\"（1 个文件）")));

    QJsonObject tripCall;
    for (const QJsonObject &call : desktop.calls(QStringLiteral("Notifications.Notify")))
        if (call.value(QStringLiteral("summary")).toString() == tripText)
            tripCall = call;
    EXPECT_EQ(tripCall.value(QStringLiteral("body")).toString(), QStringLiteral("来自 Laptop"));
    const uint id = tripCall.value(QStringLiteral("id")).toInt();
    desktop.invokeAction(id, QStringLiteral("reveal"));
    ASSERT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/recv/旅行 照片")});

    notifier.onTasks({folderFile("4", trip, batch, TransferStatus::completed)});
    const QString updated = QStringLiteral("收到文件夹 \"旅行 照片\"（4 个文件）");
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).contains(updated); }));
    EXPECT_EQ(desktop.calls(QStringLiteral("Notifications.Notify")).last().value(QStringLiteral("replaces_id")).toInt(),
              static_cast<int>(id));
}

// Clicking the notification shows the history with the server's activation token, where the
// program set a way to; its button still shows the file; without that way the click shows
// the file too.
TEST_F(ReceiveNotifierTest, ClickShowsTheHistoryWithTheTokenAndTheButtonShowsTheFile)
{
    struct Case {
        bool canShowHistory;
        QString action;
        QStringList shownWithTokens;
        QStringList revealed;
    };
    const QList<Case> cases = {
        {true, QStringLiteral("default"), {QStringLiteral("fake-activation-%1")}, {}},
        {true, QStringLiteral("reveal"), {}, {QStringLiteral("/recv/a.jpg")}},
        {false, QStringLiteral("default"), {}, {QStringLiteral("/recv/a.jpg")}},
    };
    for (const Case &c : cases) {
        QStringList revealed;
        QStringList shown;
        ReceiveNotifier notifier(QDBusConnection::sessionBus(), [&](const QString &path) { revealed << path; },
                                 kShortWindow);
        if (c.canShowHistory)
            notifier.setShowHistory([&](const QString &token) { shown << token; });
        awaitCapabilities(desktop);
        const qsizetype before = desktop.calls(QStringLiteral("Notifications.Notify")).size();
        notifier.onTasks({receiving(c.action, "Laptop", "a.jpg", TransferStatus::completed)});
        ASSERT_TRUE(waitUntil([&] { return desktop.calls(QStringLiteral("Notifications.Notify")).size() > before; }));
        // The notifier knows the id once the server's answer has come back.
        waitUntil([] { return false; }, 200);
        const uint id = desktop.calls(QStringLiteral("Notifications.Notify")).last().value(QStringLiteral("id")).toInt();
        desktop.invokeAction(id, c.action);
        ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty() || !revealed.isEmpty(); })) << c.action.toStdString();
        waitUntil([] { return false; }, 200);
        QStringList expectedShown;
        for (const QString &token : c.shownWithTokens)
            expectedShown << token.arg(id);
        EXPECT_EQ(shown, expectedShown) << c.action.toStdString();
        EXPECT_EQ(revealed, c.revealed) << c.action.toStdString();
    }
}
