// The logic behind the transfer queue view: its counters, the rate and time-left estimate,
// a receive that waits for its sender, and the thumbnails.
#include "features/transfer/task_list_model.h"
#include "features/transfer/thumbnail_provider.h"
#include "features/transfer/transfer_queue_stats.h"
#include "features/transfer/transfer_rate.h"

#include <QFile>
#include <QImage>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace std::chrono_literals;

namespace {

// The id is made from the status number, so two tasks of one status share an id. A test that puts
// several rows of one status into a model must set the ids itself. Direction, peer name and end
// reason keep their defaults until a test fills them in.
TransferTask task(TransferStatus status, qint64 total, qint64 transferred)
{
    TransferTask t;
    t.id = QStringLiteral("t%1").arg(static_cast<int>(status));
    t.status = status;
    t.totalBytes = total;
    t.transferredBytes = transferred;
    return t;
}

} // namespace

// One task per status with distinct byte counts, so that a task put in the wrong group shows up as
// a wrong sum. Paused counts as active beside transferring, and canceled counts as failed beside
// failed. The bytes add up over all groups: 0 + 40 + 10 + 100 + 5 + 5 = 160 of 600.
TEST(TransferQueueStats, SixStatusesFallIntoTheirGroupsWithCanceledAsFailed)
{
    const auto stats = TransferQueueStats::from({
        task(TransferStatus::queued, 100, 0),
        task(TransferStatus::transferring, 100, 40),
        task(TransferStatus::paused, 100, 10),
        task(TransferStatus::completed, 100, 100),
        task(TransferStatus::failed, 100, 5),
        task(TransferStatus::canceled, 100, 5),
    });
    EXPECT_EQ(stats.totalCount, 6);
    EXPECT_EQ(stats.completedCount, 1);
    EXPECT_EQ(stats.activeCount, 2);
    EXPECT_EQ(stats.queuedCount, 1);
    EXPECT_EQ(stats.failedCount, 2);
    EXPECT_EQ(stats.totalBytes, 600);
    EXPECT_EQ(stats.transferredBytes, 160);
    EXPECT_DOUBLE_EQ(stats.progress(), 160.0 / 600.0);
    // Connecting is the status left out of the list above; it belongs to the active group too.
    EXPECT_EQ(TransferQueueStats::from({task(TransferStatus::connecting, 1, 0)}).activeCount, 1);
}

TEST(TransferQueueStats, ClampsEachTasksBytesIntoItsTotal)
{
    // `counted` is what the task may add to the sum: 1200 of 1000 counts as 1000, -5 counts as 0,
    // and 10 bytes of an empty total count as 0. Without the bound one task could push the
    // progress of the whole queue past 1.0 or below zero.
    struct Case {
        const char *name;
        qint64 total;
        qint64 transferred;
        qint64 counted;
        double progress;
    };
    for (const Case &c : {Case{"above total", 1000, 1200, 1000, 1.0}, Case{"below zero", 1000, -5, 0, 0.0},
                          Case{"nothing to send", 0, 10, 0, 0.0}}) {
        const auto stats = TransferQueueStats::from({task(TransferStatus::completed, c.total, c.transferred)});
        EXPECT_EQ(stats.transferredBytes, c.counted) << c.name;
        EXPECT_DOUBLE_EQ(stats.progress(), c.progress) << c.name;
    }
    // With no tasks the total is zero, so progress has to answer 0.0 without dividing; 0/0 would
    // give NaN, which equals nothing and would fail here.
    EXPECT_EQ(TransferQueueStats::from({}).progress(), 0.0);
}

// The counter is given a plain item model that offers four named roles, with the status as text.
// It must therefore follow inserted rows and changed data through the general model interface.
TEST(TransferQueueCounter, FollowsTheRowsOfATaskModel)
{
    QStandardItemModel model;
    model.setItemRoleNames({{Qt::UserRole + 1, "taskId"},
                            {Qt::UserRole + 2, "status"},
                            {Qt::UserRole + 3, "totalBytes"},
                            {Qt::UserRole + 4, "transferredBytes"}});
    // The item gets its data before it joins the model. An item outside a model signals nothing,
    // so each append reaches the counter as one inserted row and not as four further data changes.
    // The model owns the item afterwards; the returned pointer is good for as long as the model
    // lives.
    const auto append = [&](const QString &id, const QString &status, qint64 total, qint64 transferred) {
        auto *item = new QStandardItem;
        item->setData(id, Qt::UserRole + 1);
        item->setData(status, Qt::UserRole + 2);
        item->setData(total, Qt::UserRole + 3);
        item->setData(transferred, Qt::UserRole + 4);
        model.appendRow(item);
        return item;
    };
    TransferQueueCounter counter;
    counter.setTasks(&model);
    int changed = 0;
    // Connected after setTasks, so that a signal caused by attaching the model is not counted.
    QObject::connect(&counter, &TransferQueueCounter::statsChanged, [&] { ++changed; });
    append(QStringLiteral("a"), QStringLiteral("failed"), 10, 20);
    QStandardItem *running = append(QStringLiteral("b"), QStringLiteral("transferring"), 100, 50);
    EXPECT_EQ(counter.stats().totalCount, 2);
    EXPECT_EQ(counter.stats().failedCount, 1);
    EXPECT_EQ(counter.stats().activeCount, 1);
    // The failed row claims 20 of 10 bytes and is held to 10; with the 50 of the running row that
    // makes 60.
    EXPECT_EQ(counter.stats().transferredBytes, 60);

    running->setData(QStringLiteral("completed"), Qt::UserRole + 2);
    EXPECT_EQ(counter.stats().completedCount, 1);
    EXPECT_EQ(counter.stats().activeCount, 0);
    // Two appended rows and one changed status: one signal for each.
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(counter.rateText(), QString());
}

TEST(TransferRate, EstimatesSteadyStalledAndJustStartedTransfers)
{
    // The estimator takes the time as an argument, so the tests move through seconds without
    // sleeping. An hour past the clock's zero keeps these readings apart from a default time
    // point.
    const auto start = TransferRateEstimator::Clock::time_point{} + 1h;
    constexpr qint64 kTotal = 100LL * 1024 * 1024;

    TransferRateEstimator justStarted;
    EXPECT_EQ(justStarted.update(QStringLiteral("a"), 0, kTotal, start), QString());
    EXPECT_EQ(justStarted.update(QStringLiteral("a"), 4 << 20, kTotal, start + 500ms), QString())
        << "half a second says too little";

    // 2 MiB every second: after 10 s, 20 MiB are done and 80 MiB take 40 s more.
    TransferRateEstimator steady;
    QString text;
    // Feeds eleven counts, from second 0 to second 10, and keeps the last text alone.
    for (int second = 0; second <= 10; ++second)
        text = steady.update(QStringLiteral("s"), second * (2LL << 20), kTotal, start + second * 1s);
    EXPECT_EQ(text, QStringLiteral("2.0 MB/s · 剩余 0:40"));
    // The overall text gets the bytes left of the whole queue, not a total: 100 - 20 = 80 MiB at 2
    // MiB/s is 40 s, the same as for the single task.
    EXPECT_EQ(steady.overallText(start + 10s, kTotal - (20LL << 20)), QStringLiteral("2.0 MB/s · 剩余 0:40"));

    // The same link stalls: within the window the rate falls to nothing and no time is left
    // to promise.
    text = steady.update(QStringLiteral("s"), 20LL << 20, kTotal, start + 11s);
    // The figures fit a window of three seconds. From second 8 to second 11 the count went from 16
    // to 20 MiB, which is 4 MiB in 3 s or 1.33 MiB/s, and the 80 MiB left take 60 s at that rate.
    // By second 13 the window holds no movement at all.
    EXPECT_EQ(text, QStringLiteral("1.3 MB/s · 剩余 1:00"));
    for (int second = 12; second <= 14; ++second)
        text = steady.update(QStringLiteral("s"), 20LL << 20, kTotal, start + second * 1s);
    EXPECT_EQ(text, QStringLiteral("0 B/s"));

    // A restarted send (fewer bytes than before) starts the estimate again.
    EXPECT_EQ(steady.update(QStringLiteral("s"), 1 << 20, kTotal, start + 15s), QString());

    // A task whose rate is not known yet, or that stalled, does not count in the overall rate.
    EXPECT_EQ(justStarted.overallText(start + 10s, kTotal), QString());
    TransferRateEstimator quiet;
    for (int second = 0; second <= 5; ++second)
        quiet.update(QStringLiteral("q"), second * (2LL << 20), kTotal, start + second * 1s);
    // The last count came at second 5, so second 24 is 19 s later and the old rate still holds: 90
    // MiB at 2 MiB/s take 45 s. One second more makes it 20 s, and the task drops out of the
    // overall rate.
    EXPECT_EQ(quiet.overallText(start + 24s, kTotal - (10LL << 20)), QStringLiteral("2.0 MB/s · 剩余 0:45"))
        << "between two counts the last rate stands";
    EXPECT_EQ(quiet.overallText(start + 25s, kTotal - (10LL << 20)), QString()) << "stalled";
}

TEST(TransferRate, OnlyBytesMovedInThisAttemptAreSpeed)
{
    // 2 MiB/s over a 100 MiB file; each step is (second, MiB done, text expected then).
    constexpr qint64 kMiB = 1LL << 20;
    // An empty text means that no estimate may be shown yet. In all cases the first two counts of
    // an attempt give none and the third gives the rate.
    struct Step {
        int second;
        qint64 mib;
        const char *text;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"receiver restarted: the new task is made at 0, its first chunk lands at 62 %",
         {{0, 0, ""}, {1, 62, ""}, {2, 64, "2.0 MB/s · 剩余 0:18"}, {3, 66, "2.0 MB/s · 剩余 0:17"}}},
        {"resumed send: its first count is already 60 %",
         {{0, 60, ""}, {1, 62, ""}, {2, 64, "2.0 MB/s · 剩余 0:18"}}},
        {"the sender went quiet for a minute: its return starts a new attempt",
         {{0, 10, ""}, {1, 12, ""}, {2, 14, "2.0 MB/s · 剩余 0:43"}, {62, 60, ""}, {63, 62, ""},
          {64, 64, "2.0 MB/s · 剩余 0:18"}}},
        {"a fresh transfer from 0", {{0, 0, ""}, {1, 2, ""}, {2, 4, "2.0 MB/s · 剩余 0:48"}}},
    };
    const auto start = TransferRateEstimator::Clock::time_point{} + 1h;
    // The cases reuse the task id "t", so each needs an estimator of its own; otherwise the counts
    // of one case would be history for the next. In the first case the jump from 0 to 62 MiB must
    // not pass for 62 MiB/s: speed is taken from 62 to 64, and the 36 MiB left take 18 s.
    for (const auto &c : cases) {
        TransferRateEstimator rates;
        for (const Step &step : c.steps) {
            const QString text = rates.update(QStringLiteral("t"), step.mib * kMiB, 100 * kMiB, start + step.second * 1s);
            EXPECT_EQ(text, QString::fromUtf8(step.text)) << c.name << ", second " << step.second;
        }
    }
}

TEST(TransferRate, AStallIsJudgedByTheLinksOwnStepsFrom20SecondsUpToAMinute)
{
    // A receiver learns of a chunk once it is whole: on a slow link the count grows in steps
    // of half a minute, and a chunk on its way is no stall. Events: at `second`, either a
    // count (MiB) or, with mib < 0, the question whether the task is stalled then.
    struct Event {
        // A count leaves `stalled` at its default, since it is compared for questions alone.
        int second;
        qint64 mib;
        bool stalled = false;
    };
    // The limit behaves like one and a half times the step between counts, held between 20 s and
    // 60 s. Steps of 34 s give 51 s: after the count at second 102, second 152 is no stall and 153
    // is one. Steps of 80 s would give 120 s and are cut to 60, so 160 + 60 = 220. Steps of 1 s
    // are raised to 20 s. Before the first step is known the limit is 20 s, which is why second 20
    // counts as a stall there.
    const struct {
        const char *name;
        std::vector<Event> events;
    } cases[] = {
        {"fast link: 20 s", {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {22, -1, false}, {23, -1, true}}},
        {"nothing ever came", {{0, 0}, {19, -1, false}, {20, -1, true}}},
        {"34 s chunks: the first is taken for a stall, the later ones are not",
         {{0, 0}, {20, -1, true}, {34, 4}, {68, 8}, {93, -1, false}, {102, 12}, {152, -1, false}, {153, -1, true}}},
        {"80 s chunks: at most a minute", {{0, 0}, {80, 4}, {160, 8}, {219, -1, false}, {220, -1, true}}},
    };
    const auto start = TransferRateEstimator::Clock::time_point{} + 1h;
    for (const auto &c : cases) {
        TransferRateEstimator rates;
        for (const Event &event : c.events) {
            const auto at = start + event.second * 1s;
            // A question passes no count to the estimator, so the time of the last data stays
            // where the last count put it.
            if (event.mib >= 0)
                rates.update(QStringLiteral("t"), event.mib << 20, 100LL << 20, at);
            else
                EXPECT_EQ(rates.isStalled(QStringLiteral("t"), at), event.stalled) << c.name << ", second " << event.second;
        }
    }
}

TEST(TaskListModel, AReceiveWithoutDataFor20SecondsWaitsForItsSender)
{
    // The model reads this variable through the clock set below, so moving `now` moves the model's
    // time.
    auto now = TransferRateEstimator::Clock::time_point{} + 1h;
    TaskListModel model;
    model.setClock([&] { return now; });
    int waitingChanges = 0;
    QObject::connect(&model, &TaskListModel::waitingChanged, [&] { ++waitingChanges; });

    // Both tasks carry the same figures and differ in id and direction alone, so a difference
    // between their rows can come from nothing but the direction.
    TransferTask receiving = task(TransferStatus::transferring, 100LL << 20, 0);
    receiving.id = QStringLiteral("in");
    receiving.direction = TransferDirection::receiving;
    TransferTask sending = task(TransferStatus::transferring, 100LL << 20, 0);
    sending.id = QStringLiteral("out");
    sending.direction = TransferDirection::sending;
    // Hands over a whole snapshot of both tasks. With a total of 100 MiB the argument is also the
    // percentage shown.
    const auto feed = [&](qint64 mib) {
        receiving.transferredBytes = mib << 20;
        sending.transferredBytes = mib << 20;
        model.setTasks({receiving, sending});
    };
    const auto role = [&](const QString &id, const char *name) { return model.valueOf(id, name).toString(); };

    for (int second = 0; second <= 3; ++second, now += 1s)
        feed(21 + 2 * second);
    // The loop leaves `now` one second past the last feed; stepping back makes it the moment of
    // the last data, from which the quiet times are counted. The counts were 21, 23, 25 and 27
    // MiB, so 73 MiB are left at 2 MiB/s: 36.5 s, shown as 0:37.
    now -= 1s;
    EXPECT_EQ(role("in", "statusText"), QStringLiteral("27%"));
    EXPECT_EQ(role("in", "rateText"), QStringLiteral("2.0 MB/s · 剩余 0:37"));

    // The sender pauses, quits or vanishes: no snapshot comes at all.
    const struct {
        std::chrono::seconds quiet;
        const char *status;
        bool waiting;
    } cases[] = {
        {19s, "27%", false},
        {20s, "等待发送方…", true},
        {300s, "等待发送方…", true},
    };
    const auto lastData = now;
    for (const auto &c : cases) {
        now = lastData + c.quiet;
        // No snapshot arrives, so the model has to look at the clock again by itself to notice the
        // silence.
        model.refresh();
        EXPECT_EQ(role("in", "statusText"), QString::fromUtf8(c.status)) << c.quiet.count();
        EXPECT_EQ(model.isWaiting(QStringLiteral("in")), c.waiting) << c.quiet.count();
        if (c.waiting)
            EXPECT_EQ(role("in", "rateText"), QString()) << "no rate and no time left while waiting";
        EXPECT_EQ(role("out", "statusText"), QStringLiteral("27%")) << "a sender fails by its own time limits";
        EXPECT_EQ(role("in", "status"), QStringLiteral("transferring")) << "the stored status stays";
    }
    // Three readings, one change: the row starts waiting at 20 s and is still waiting at 300 s,
    // which is not signalled again.
    EXPECT_EQ(waitingChanges, 1);

    // Data again: the receive runs, and its rate starts afresh.
    feed(40);
    EXPECT_EQ(role("in", "statusText"), QStringLiteral("40%"));
    EXPECT_FALSE(model.isWaiting(QStringLiteral("in")));
    // The 13 MiB that came after the silence are no speed. This count is the first of a new
    // attempt, so there is no rate yet.
    EXPECT_EQ(role("in", "rateText"), QString());
    EXPECT_EQ(waitingChanges, 2);
}

TEST(TaskListModel, RowsHoldTheirPlacesWhileHeldAndPushedFilesShowTheDevicesName)
{
    const auto named = [](const char *id, const char *peer) {
        TransferTask t = task(TransferStatus::completed, 10, 10);
        t.id = QString::fromLatin1(id);
        t.peerName = QString::fromLatin1(peer);
        t.direction = TransferDirection::receiving;
        return t;
    };
    // Reads the ids row by row as a view would, which is the order on screen.
    const auto ids = [](const TaskListModel &model) {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.append(model.get(row).value(QStringLiteral("taskId")).toString());
        return out;
    };
    TaskListModel model;
    model.setTasks({named("b", "10.0.0.2"), named("a", "10.0.0.2")});
    model.setHoldOrder(true);
    model.setTasks({named("c", "10.0.0.3"), named("b", "10.0.0.2"), named("a", "10.0.0.2")});
    EXPECT_EQ(ids(model), QStringList({"b", "a", "c"})) << "the new task joins at the end under the pointer";
    model.setHoldOrder(false);
    // Letting go puts the rows into the order of the latest snapshot, without a new one being set.
    EXPECT_EQ(ids(model), QStringList({"c", "b", "a"}));
    EXPECT_EQ(model.tasks().first().id, QStringLiteral("c"));

    NearbyDevice device;
    device.deviceId = QStringLiteral("d");
    device.name = QStringLiteral("Studio PC");
    device.host = QStringLiteral("10.0.0.2");
    PeerNames names;
    names.learn({device});
    model.setPeerNames(names);
    // The name is found by the task's address at the time of reading. Row c comes from an address
    // no device was learned for, so it goes on showing the address.
    EXPECT_EQ(model.valueOf(QStringLiteral("a"), "peerName").toString(), QStringLiteral("Studio PC"));
    EXPECT_EQ(model.valueOf(QStringLiteral("c"), "peerName").toString(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(model.tasks().at(2).peerName, QStringLiteral("10.0.0.2")) << "the task keeps what it stores";
}

TEST(TransferQueueStats, ThePercentIsRoundedDownAndNeverFullWhileFilesArePending)
{
    // The percentage must round down without losing a whole one to floating point: a plain floor
    // of 0.29 * 100 gives 28. Full bytes are not enough for 100 either, because a queued file of
    // zero bytes adds nothing to the sums and still has to be sent.
    const struct {
        const char *name;
        QList<TransferTask> tasks;
        int percent;
    } cases[] = {
        {"99.6 % done", {task(TransferStatus::transferring, 1000, 996)}, 99},
        {"whole", {task(TransferStatus::completed, 1000, 1000)}, 100},
        {"0.29 in floating point is 28.99…", {task(TransferStatus::transferring, 100, 29)}, 29},
        {"every byte there but a file still waits",
         {task(TransferStatus::completed, 1000, 1000), task(TransferStatus::queued, 0, 0)}, 99},
        {"nothing to move", {}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TransferQueueStats::from(c.tasks).percent(), c.percent) << c.name;
}

TEST(TransferQueueStats, StopsOnPurposeAreToldApartFromFaultsAndRetryCountsWhatItResumes)
{
    // The status is failed but the end reason says that the user canceled. It counts as stopped,
    // so the reason decides and not the status.
    TransferTask canceledSend = task(TransferStatus::failed, 100, 5);
    canceledSend.errorMessage = QStringLiteral("Transfer canceled");
    canceledSend.end = TaskEnd::canceledByUser;
    canceledSend.direction = TransferDirection::sending;
    TransferTask fault = task(TransferStatus::failed, 100, 5);
    fault.errorMessage = QStringLiteral("Connection refused");
    fault.direction = TransferDirection::sending;
    TransferTask failedReceive = task(TransferStatus::failed, 100, 5);
    failedReceive.direction = TransferDirection::receiving;
    TransferTask rejected = task(TransferStatus::canceled, 100, 0);
    rejected.errorMessage = QStringLiteral("对方已拒绝接收");
    rejected.end = TaskEnd::rejectedByPeer;
    rejected.direction = TransferDirection::sending;
    const auto stats = TransferQueueStats::from({canceledSend, fault, failedReceive, rejected});
    EXPECT_EQ(stats.failedCount, 4);
    // The stopped tasks are part of the four failed ones, not a group beside them: the canceled
    // send and the rejected one. Retry takes three, those two and the fault, and leaves out the
    // receive.
    EXPECT_EQ(stats.stoppedCount, 2);
    EXPECT_EQ(stats.retryableCount, 3) << "retry resumes sending tasks only";
}

TEST(TransferRate, FormatsRatesAndTimesLeft)
{
    EXPECT_EQ(TransferRateEstimator::formatRate(512), QStringLiteral("512 B/s"));
    // The units step by 1024 although they are written KB and MB: 1536 / 1024 = 1.5. Plain bytes
    // have no decimals.
    EXPECT_EQ(TransferRateEstimator::formatRate(1536), QStringLiteral("1.5 KB/s"));
    EXPECT_EQ(TransferRateEstimator::formatRate(12.4 * 1024 * 1024), QStringLiteral("12.4 MB/s"));
    EXPECT_EQ(TransferRateEstimator::formatRate(3.0 * 1024 * 1024 * 1024), QStringLiteral("3.0 GB/s"));
    EXPECT_EQ(TransferRateEstimator::formatTimeLeft(42), QStringLiteral("0:42"));
    EXPECT_EQ(TransferRateEstimator::formatTimeLeft(725), QStringLiteral("12:05"));
    EXPECT_EQ(TransferRateEstimator::formatTimeLeft(3723), QStringLiteral("1:02:03"));
    // A billion bytes at 1 B/s would take over 277,000 hours, so the time is left out and the rate
    // stands alone.
    EXPECT_EQ(TransferRateEstimator::rateText(1, 1'000'000'000), QStringLiteral("1 B/s")) << "beyond 100 hours";
}

TEST(ThumbnailProvider, DecodesScaledCachesAndFailsQuietly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The blank, `#` and `?` would end or split a URL path if the name went into the id as it is.
    const QString picture = dir.filePath(QStringLiteral("wide #1 ?.png"));
    QImage source(800, 400, QImage::Format_RGB32);
    source.fill(Qt::red);
    ASSERT_TRUE(source.save(picture, "PNG"));
    const QString notPicture = dir.filePath(QStringLiteral("fake.jpg"));
    QFile fake(notPicture);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a picture");
    fake.close();

    ThumbnailProvider provider;
    // Percent-encoding the path makes one id without reserved characters, and pathFromId has to
    // undo it exactly.
    const QString id = QString::fromUtf8(QUrl::toPercentEncoding(picture));
    EXPECT_EQ(ThumbnailProvider::pathFromId(id), picture);

    const QImage thumb = provider.thumbnail(picture, QSize(96, 96));
    // 800 x 400 scaled to cover 96 x 96 becomes 192 x 96, and the crop takes 96 of the width.
    EXPECT_EQ(thumb.size(), QSize(96, 96)) << "scaled to cover the square, then cropped";
    EXPECT_EQ(thumb.pixelColor(48, 48), QColor(Qt::red));
    // Equal cache keys mean the same image data; a second decode would make an image with a new
    // key.
    EXPECT_EQ(provider.thumbnail(picture, QSize(96, 96)).cacheKey(), thumb.cacheKey()) << "served from the cache";
    // The side is limited by the picture's shorter edge, so 5000 becomes 400 and nothing is
    // enlarged.
    EXPECT_EQ(provider.thumbnail(picture, QSize(5000, 5000)).size(), QSize(400, 400)) << "never above the picture";

    EXPECT_TRUE(provider.thumbnail(notPicture, QSize(96, 96)).isNull());
    EXPECT_TRUE(provider.thumbnail(dir.filePath(QStringLiteral("missing.png")), QSize(96, 96)).isNull());
    ASSERT_TRUE(QFile::remove(picture));
    EXPECT_TRUE(provider.thumbnail(picture, QSize(96, 96)).isNull()) << "a deleted picture is not served from the cache";

    QEventLoop loop;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(64, 64)));
    // The decode may be over before the loop runs, and a quit sent to a loop that is not running
    // is lost. The queued connection posts the quit, so it is handled inside exec; the timer ends
    // the wait if the signal never comes.
    QObject::connect(response.get(), &QQuickImageResponse::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    provider.waitForPendingDecodes();
    loop.exec();
    EXPECT_FALSE(response->errorString().isEmpty()) << "the file is gone by now";
}
