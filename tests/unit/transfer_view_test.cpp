// The logic behind the transfer queue view: its counters, the rate and time-left estimate
// and the thumbnails.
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
    EXPECT_EQ(TransferQueueStats::from({task(TransferStatus::connecting, 1, 0)}).activeCount, 1);
}

TEST(TransferQueueStats, ClampsEachTasksBytesIntoItsTotal)
{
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
    EXPECT_EQ(TransferQueueStats::from({}).progress(), 0.0);
}

TEST(TransferQueueCounter, FollowsTheRowsOfATaskModel)
{
    QStandardItemModel model;
    model.setItemRoleNames({{Qt::UserRole + 1, "taskId"},
                            {Qt::UserRole + 2, "status"},
                            {Qt::UserRole + 3, "totalBytes"},
                            {Qt::UserRole + 4, "transferredBytes"}});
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
    QObject::connect(&counter, &TransferQueueCounter::statsChanged, [&] { ++changed; });
    append(QStringLiteral("a"), QStringLiteral("failed"), 10, 20);
    QStandardItem *running = append(QStringLiteral("b"), QStringLiteral("transferring"), 100, 50);
    EXPECT_EQ(counter.stats().totalCount, 2);
    EXPECT_EQ(counter.stats().failedCount, 1);
    EXPECT_EQ(counter.stats().activeCount, 1);
    EXPECT_EQ(counter.stats().transferredBytes, 60);

    running->setData(QStringLiteral("completed"), Qt::UserRole + 2);
    EXPECT_EQ(counter.stats().completedCount, 1);
    EXPECT_EQ(counter.stats().activeCount, 0);
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(counter.rateText(), QString());
}

TEST(TransferRate, EstimatesSteadyStalledAndJustStartedTransfers)
{
    const auto start = TransferRateEstimator::Clock::time_point{} + 1h;
    constexpr qint64 kTotal = 100LL * 1024 * 1024;

    TransferRateEstimator justStarted;
    EXPECT_EQ(justStarted.update(QStringLiteral("a"), 0, kTotal, start), QString());
    EXPECT_EQ(justStarted.update(QStringLiteral("a"), 4 << 20, kTotal, start + 500ms), QString())
        << "half a second says too little";

    // 2 MiB every second: after 10 s, 20 MiB are done and 80 MiB take 40 s more.
    TransferRateEstimator steady;
    QString text;
    for (int second = 0; second <= 10; ++second)
        text = steady.update(QStringLiteral("s"), second * (2LL << 20), kTotal, start + second * 1s);
    EXPECT_EQ(text, QStringLiteral("2.0 MB/s · 剩余 0:40"));
    EXPECT_EQ(steady.overallText(start + 10s, kTotal - (20LL << 20)), QStringLiteral("2.0 MB/s · 剩余 0:40"));

    // The same link stalls: within the window the rate falls to nothing and no time is left
    // to promise.
    text = steady.update(QStringLiteral("s"), 20LL << 20, kTotal, start + 11s);
    EXPECT_EQ(text, QStringLiteral("1.3 MB/s · 剩余 1:00"));
    for (int second = 12; second <= 14; ++second)
        text = steady.update(QStringLiteral("s"), 20LL << 20, kTotal, start + second * 1s);
    EXPECT_EQ(text, QStringLiteral("0 B/s"));

    // A restarted send (fewer bytes than before) starts the estimate again.
    EXPECT_EQ(steady.update(QStringLiteral("s"), 1 << 20, kTotal, start + 15s), QString());

    // A task not sampled within the window no longer counts in the overall rate.
    EXPECT_EQ(justStarted.overallText(start + 10s, kTotal), QString());
}

TEST(TransferRate, FormatsRatesAndTimesLeft)
{
    EXPECT_EQ(TransferRateEstimator::formatRate(512), QStringLiteral("512 B/s"));
    EXPECT_EQ(TransferRateEstimator::formatRate(1536), QStringLiteral("1.5 KB/s"));
    EXPECT_EQ(TransferRateEstimator::formatRate(12.4 * 1024 * 1024), QStringLiteral("12.4 MB/s"));
    EXPECT_EQ(TransferRateEstimator::formatRate(3.0 * 1024 * 1024 * 1024), QStringLiteral("3.0 GB/s"));
    EXPECT_EQ(TransferRateEstimator::formatTimeLeft(42), QStringLiteral("0:42"));
    EXPECT_EQ(TransferRateEstimator::formatTimeLeft(725), QStringLiteral("12:05"));
    EXPECT_EQ(TransferRateEstimator::formatTimeLeft(3723), QStringLiteral("1:02:03"));
    EXPECT_EQ(TransferRateEstimator::rateText(1, 1'000'000'000), QStringLiteral("1 B/s")) << "beyond 100 hours";
}

TEST(ThumbnailProvider, DecodesScaledCachesAndFailsQuietly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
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
    const QString id = QString::fromUtf8(QUrl::toPercentEncoding(picture));
    EXPECT_EQ(ThumbnailProvider::pathFromId(id), picture);

    const QImage thumb = provider.thumbnail(picture, QSize(96, 96));
    EXPECT_EQ(thumb.size(), QSize(96, 96)) << "scaled to cover the square, then cropped";
    EXPECT_EQ(thumb.pixelColor(48, 48), QColor(Qt::red));
    EXPECT_EQ(provider.thumbnail(picture, QSize(96, 96)).cacheKey(), thumb.cacheKey()) << "served from the cache";
    EXPECT_EQ(provider.thumbnail(picture, QSize(5000, 5000)).size(), QSize(400, 400)) << "never above the picture";

    EXPECT_TRUE(provider.thumbnail(notPicture, QSize(96, 96)).isNull());
    EXPECT_TRUE(provider.thumbnail(dir.filePath(QStringLiteral("missing.png")), QSize(96, 96)).isNull());
    ASSERT_TRUE(QFile::remove(picture));
    EXPECT_TRUE(provider.thumbnail(picture, QSize(96, 96)).isNull()) << "a deleted picture is not served from the cache";

    QEventLoop loop;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(64, 64)));
    QObject::connect(response.get(), &QQuickImageResponse::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    provider.waitForPendingDecodes();
    loop.exec();
    EXPECT_FALSE(response->errorString().isEmpty()) << "the file is gone by now";
}
