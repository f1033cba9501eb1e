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
    EXPECT_EQ(calls.last().value(QStringLiteral("body")).toString(), QStringLiteral("a.jpg\nb.jpg\nc&lt;&amp;&gt;.jpg"));
}

TEST_F(ReceiveNotifierTest, NothingWhileSuppressedAndNothingLater)
{
    ReceiveNotifier notifier(QDBusConnection::sessionBus(), {}, kShortWindow);
    notifier.setSuppressed(true);
    notifier.onTasks({receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    notifier.setSuppressed(false);
    notifier.onTasks({receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(summaries(desktop).isEmpty());

    notifier.onTasks({receiving("2", "Laptop", "b.jpg", TransferStatus::completed),
                      receiving("1", "Laptop", "a.jpg", TransferStatus::completed)});
    ASSERT_TRUE(waitUntil([&] { return !summaries(desktop).isEmpty(); }));
    EXPECT_EQ(summaries(desktop), QStringList{QStringLiteral("已收到 b.jpg")});
}

TEST_F(ReceiveNotifierTest, TheActionShowsTheFileInTheFileManager)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TransferTask task = receiving("1", "Laptop", "photo.jpg", TransferStatus::completed);
    task.savedPath = path;

    ReceiveNotifier notifier; // reveals through the file opener, as in the program
    notifier.onTasks({task});
    ASSERT_TRUE(waitUntil([&] { return summaries(desktop).size() == 1; }));
    const int id = desktop.calls(QStringLiteral("Notifications.Notify")).first().value(QStringLiteral("id")).toInt();
    waitUntil([] { return false; }, 200); // the Notify reply reaches the notifier

    desktop.invokeAction(id + 1, QStringLiteral("reveal")); // somebody else's notification
    desktop.invokeAction(id, QStringLiteral("reveal"));
    ASSERT_TRUE(waitUntil([&] { return !desktop.calls(QStringLiteral("FileManager1.ShowItems")).isEmpty(); }));
    waitUntil([] { return false; }, 200);
    const auto shown = desktop.calls(QStringLiteral("FileManager1.ShowItems"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].value(QStringLiteral("uris")).toArray(),
              QJsonArray{QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded())});
}
