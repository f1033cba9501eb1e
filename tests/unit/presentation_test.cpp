// The texts and rules the screens show, worked out in C++: byte sizes, relative times, the
// platform table, the transfer card's status and buttons, and the choice of the local address.
#include "features/devices/device_presentation.h"
#include "features/devices/devices_page.h"
#include "features/history/history_list_model.h"
#include "features/transfer/task_presentation.h"

#include <gtest/gtest.h>

using namespace ferlox;
using namespace ferlox::presentation;

TEST(FormatBytes, UnitIsChosenOnTheUnroundedValue)
{
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {-5, "-5 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5497558138880, "5120.0 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(LastSeenText, SecondsAreTruncatedAndMinutesHaveNoLargerUnit)
{
    const Timestamp now = Timestamp::fromLocal(2025, 3, 8, 14, 0, 0);
    const struct {
        std::int64_t agoMicros;
        const char *text;
    } cases[] = {
        {1900000, "刚刚在线"},
        {0, "刚刚在线"},
        {-30000000, "刚刚在线"}, // seen "in the future"
        {2000000, "2 秒前在线"},
        {59900000, "59 秒前在线"},
        {60000000, "1 分钟前在线"},
        {3LL * 3600 * 1000000, "180 分钟前在线"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lastSeenText(now.addMicros(-c.agoMicros), now), QString::fromUtf8(c.text)) << c.agoMicros;
}

TEST(PlatformTable, EveryPlatformHasItsLabelAndIcon)
{
    const struct {
        DevicePlatform platform;
        const char *label;
        const char *icon;
    } cases[] = {
        {DevicePlatform::android, "Android", "smartphone"}, {DevicePlatform::ios, "iPhone", "smartphone"},
        {DevicePlatform::macos, "Mac", "laptop"},           {DevicePlatform::windows, "Windows", "laptop"},
        {DevicePlatform::linux, "Linux", "laptop"},         {DevicePlatform::unknown, "未知设备", "devices_other"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platformLabel(c.platform), QString::fromUtf8(c.label));
        EXPECT_EQ(platformIcon(c.platform), QString::fromUtf8(c.icon));
    }
    EXPECT_TRUE(isManualDevice(QStringLiteral("manual-192.168.1.30")));
    EXPECT_FALSE(isManualDevice(QStringLiteral("6f1c-manual-")));
}

namespace {
TransferTask task(TransferDirection direction, TransferStatus status, qint64 transferred = 0, qint64 total = 1000)
{
    TransferTask t;
    t.id = QStringLiteral("t");
    t.fileName = QStringLiteral("clip.MOV");
    t.direction = direction;
    t.status = status;
    t.transferredBytes = transferred;
    t.totalBytes = total;
    return t;
}
} // namespace

TEST(TaskPresentation, StatusTextIconAndButtonsFollowTheStatusAndDirection)
{
    using D = TransferDirection;
    using S = TransferStatus;
    const struct {
        D direction;
        S status;
        qint64 transferred;
        const char *text;
        const char *icon;
        bool canToggle;
        const char *toggle;
        bool canCancel;
        bool active;
        bool retryable;
    } cases[] = {
        {D::sending, S::queued, 0, "排队中", "schedule", false, "暂停", true, false, false},
        {D::sending, S::connecting, 0, "连接中", "wifi_tethering", false, "暂停", true, true, false},
        {D::sending, S::transferring, 424, "42%", "sync", true, "暂停", true, true, false},
        {D::sending, S::transferring, 426, "43%", "sync", true, "暂停", true, true, false},
        {D::sending, S::paused, 500, "已暂停", "pause_circle", true, "继续", true, true, false},
        {D::sending, S::completed, 1000, "已完成", "check_circle", false, "暂停", false, false, false},
        {D::sending, S::failed, 10, "失败", "error", true, "重试", false, false, true},
        {D::sending, S::canceled, 10, "已取消", "cancel", true, "重试", false, false, true},
        {D::receiving, S::transferring, 500, "50%", "sync", false, "暂停", true, true, false},
        {D::receiving, S::failed, 500, "失败", "error", false, "重试", false, false, false},
        {D::receiving, S::canceled, 500, "已取消", "cancel", false, "重试", false, false, false},
    };
    for (const auto &c : cases) {
        const TransferTask t = task(c.direction, c.status, c.transferred);
        const TaskPresentation look = presentTask(t);
        const QString where = t.directionName() + QLatin1Char('/') + t.statusName();
        EXPECT_EQ(look.statusText, QString::fromUtf8(c.text)) << where.toStdString();
        EXPECT_EQ(look.statusIcon, QString::fromUtf8(c.icon)) << where.toStdString();
        EXPECT_EQ(look.thumbnailIcon, QStringLiteral("movie")) << where.toStdString();
        EXPECT_EQ(look.canToggle, c.canToggle) << where.toStdString();
        EXPECT_EQ(look.toggleLabel, QString::fromUtf8(c.toggle)) << where.toStdString();
        EXPECT_EQ(look.canCancel, c.canCancel) << where.toStdString();
        EXPECT_EQ(look.isActive, c.active) << where.toStdString();
        EXPECT_EQ(isRetryable(t), c.retryable) << where.toStdString();
    }
}

TEST(TaskPresentation, PathsBytesAndPictures)
{
    TransferTask t = task(TransferDirection::receiving, TransferStatus::completed, 1536, 1048576);
    t.fileName = QStringLiteral("photo.HEIC");
    EXPECT_EQ(presentTask(t).bytesText, QStringLiteral("1.5 KB / 1.0 MB"));
    EXPECT_FALSE(presentTask(t).canReveal);
    EXPECT_EQ(presentTask(t).imagePath, QString());
    EXPECT_EQ(presentTask(t).thumbnailIcon, QStringLiteral("check_circle"));
    t.sourcePath = QStringLiteral("/src/photo.HEIC");
    EXPECT_EQ(presentTask(t).imagePath, QStringLiteral("/src/photo.HEIC"));
    t.savedPath = QStringLiteral("/saved/photo.HEIC");
    EXPECT_EQ(presentTask(t).imagePath, QStringLiteral("/saved/photo.HEIC"));
    EXPECT_TRUE(presentTask(t).canReveal);
    EXPECT_TRUE(presentTask(t).canShare);

    EXPECT_TRUE(isImage(QStringLiteral("a.JPEG")));
    EXPECT_FALSE(isImage(QStringLiteral("notes.txt")));
    EXPECT_FALSE(isImage(QStringLiteral("jpg.")));
    EXPECT_EQ(HistoryListModel::iconFor(QStringLiteral("a.m4v")), QStringLiteral("movie"));
    EXPECT_EQ(HistoryListModel::iconFor(QStringLiteral("a.webp")), QStringLiteral("image"));
    EXPECT_EQ(HistoryListModel::iconFor(QStringLiteral("README")), QStringLiteral("description"));
}

TEST(LocalAddress, PrivateRangesWinInTheirOrderAndHiddenOnesNeverShow)
{
    const struct {
        QStringList reported;
        const char *best; // nullptr: none
    } cases[] = {
        {{"10.0.0.5", "172.20.1.9", "192.168.1.20"}, "192.168.1.20"},
        {{"172.15.0.3", "10.1.1.1"}, "10.1.1.1"},
        {{"192.168.1.5", "192.168.0.9"}, "192.168.1.5"},
        {{"8.8.4.4", "172.31.0.1"}, "172.31.0.1"},
        {{"8.8.4.4"}, "8.8.4.4"},
        {{}, nullptr},
    };
    for (const auto &c : cases) {
        const auto best = DevicesPageState::_bestLocalAddress(c.reported);
        if (c.best)
            EXPECT_EQ(best, QString::fromLatin1(c.best)) << c.reported.join(u',').toStdString();
        else
            EXPECT_FALSE(best.has_value());
    }
    for (const char *hidden : {"169.254.3.4", "198.18.0.1", "198.19.200.1", "0.0.0.0"})
        EXPECT_TRUE(DevicesPageState::_isHiddenLocalAddress(QString::fromLatin1(hidden))) << hidden;
    EXPECT_FALSE(DevicesPageState::_isHiddenLocalAddress(QStringLiteral("198.20.0.1")));
    EXPECT_EQ(DevicesPageState::_addressPriority(QStringLiteral("1.2.3")), 99);
    EXPECT_EQ(DevicesPageState::_addressPriority(QStringLiteral("1.2.3.x")), 99);
    EXPECT_EQ(DevicesPageState::_addressPriority(QStringLiteral("172.32.0.1")), 50);
}
