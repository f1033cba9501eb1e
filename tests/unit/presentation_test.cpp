// The texts and rules the screens show, worked out in C++: byte sizes, relative times, the
// platform table, the last discovery error, the transfer card's status and buttons, error texts, device names for
// addresses, the receiving status line, and the choice of the local address.
#include "features/devices/device_presentation.h"
#include "features/devices/devices_page.h"
#include "features/settings/recent_error.h"
#include "features/history/history_list_model.h"
#include "features/transfer/peer_names.h"
#include "features/transfer/receive_status_line.h"
#include "features/transfer/task_presentation.h"

#include <gtest/gtest.h>

using namespace ferlox;
using namespace ferlox::presentation;

TEST(FormatBytes, UnitIsChosenOnTheUnroundedValue)
{
    // The unit is picked before rounding: 1048575 bytes is one byte short of a megabyte, so it
    // stays in KB and rounds to "1024.0 KB" instead of "1.0 MB". Plain bytes carry no decimal, a
    // negative count stays in bytes, and GB is the largest unit, so 5 * 1024 GB reads "5120.0 GB".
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
    // Ages are cut to whole seconds and anything under two reads as just seen: 1.9 s becomes 1 and
    // falls in that group, as does a negative age. 59.9 s is still 59 seconds, 60 s switches to
    // minutes, and three hours stay 180 minutes.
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

TEST(DeviceCardTexts, AHandAddedEntryHasNotAnsweredWhateverItsTime)
{
    const Timestamp now = Timestamp::fromLocal(2025, 3, 8, 14, 0, 0);
    // The same age of three seconds gives "3 秒前在线" for an ordinary id and "未响应" for one starting
    // with "manual-". The id is decisive because lastSeen of a hand-added entry does not come from
    // an answer of the device.
    const struct {
        const char *deviceId;
        std::int64_t agoMicros;
        const char *text;
    } cases[] = {
        {"6f1c", 3000000, "3 秒前在线"},
        {"manual-192.168.1.30", 3000000, "未响应"}, // added three seconds ago, never heard
        {"manual-192.168.1.30", 0, "未响应"},
        {"manual-192.168.1.30", 3LL * 86400 * 1000000, "未响应"}, // remembered from an earlier run
    };
    for (const auto &c : cases) {
        NearbyDevice device;
        device.deviceId = QString::fromLatin1(c.deviceId);
        device.lastSeen = now.addMicros(-c.agoMicros);
        EXPECT_EQ(presenceText(device, now), QString::fromUtf8(c.text)) << c.deviceId << " " << c.agoMicros;
    }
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
    // The marker counts at the start of the id, not somewhere inside it.
    EXPECT_FALSE(isManualDevice(QStringLiteral("6f1c-manual-")));
}

namespace {
// Builds a task with its end, note and error left at their defaults. With the default total of
// 1000, the transferred count is in tenths of a percent: 424 means 42.4 percent. The upper-case
// extension of "clip.MOV" also exercises case-insensitive matching of file types.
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

// A send handed over to a pull offer reads as not answered once nobody took it for the bound;
// only a waiting offer does (a running, ended or received task, or another note, never).
TEST(TaskPresentation, AnOfferNobodyTookForTheBoundReadsAsNotAnswered)
{
    using D = TransferDirection;
    using S = TransferStatus;
    const Timestamp created = Timestamp::fromLocal(2025, 3, 8, 14, 0, 0);
    // Held in microseconds, the unit of addMicros, so that the cases can stand exactly on the
    // limit and one step before it.
    constexpr qint64 bound = std::chrono::duration_cast<std::chrono::microseconds>(kOfferAnswerBound).count();
    const QString phone = QStringLiteral("已发送接收请求，等待对方确认");
    const QString unreachable = QStringLiteral("无法直连手机，已改为等待对方主动拉取");
    // The limit itself already counts as unanswered: bound - 1 is false and bound is true. Past
    // it, the status must still be queued, the direction sending and the note one of the two offer
    // texts; changing any one of these turns the answer to false, however old the task is.
    const struct {
        D direction;
        S status;
        QString note;
        qint64 ageMicros;
        bool unanswered;
    } cases[] = {
        {D::sending, S::queued, phone, bound - 1, false},
        {D::sending, S::queued, phone, bound, true},
        {D::sending, S::queued, unreachable, bound * 10, true},
        {D::sending, S::transferring, phone, bound * 10, false}, // taken
        {D::sending, S::canceled, phone, bound * 10, false},
        {D::sending, S::queued, QString(), bound * 10, false}, // a plain queued send
        {D::receiving, S::queued, phone, bound * 10, false},
    };
    for (const auto &c : cases) {
        TransferTask t = task(c.direction, c.status);
        t.createdAt = created;
        // A case without a note leaves the field unset, as it is for a plain send.
        if (!c.note.isEmpty())
            t.note = c.note;
        // The moment of asking is computed from the creation time, so the result does not depend
        // on the real clock.
        const bool unanswered = isUnansweredOffer(t, created.addMicros(c.ageMicros));
        EXPECT_EQ(unanswered, c.unanswered) << static_cast<int>(c.status) << " " << c.ageMicros;
        // presentTask does not judge the age itself; the caller works out the answer with
        // isUnansweredOffer and passes it in. The false before it says that the task is not
        // waiting for its sender.
        const TaskPresentation look = presentTask(t, false, unanswered);
        if (c.unanswered) {
            EXPECT_EQ(look.statusText, QStringLiteral("对方未响应"));
            EXPECT_EQ(look.message, QStringLiteral("对方未响应：请确认对方已打开 Ferlox 并在同一网络，或稍后重试"));
            EXPECT_FALSE(look.messageIsError);
            EXPECT_TRUE(look.canCancel) << "the offer stays published and can still be withdrawn";
        } else {
            EXPECT_NE(look.statusText, QStringLiteral("对方未响应"));
        }
    }
}

TEST(TaskPresentation, StatusTextIconAndButtonsFollowTheStatusAndDirection)
{
    using D = TransferDirection;
    using S = TransferStatus;
    // Percentages are rounded: 424 of 1000 gives 42% and 426 gives 43%. A paused task still counts
    // as active, a queued one does not. Sends can be paused, resumed or retried, whereas the
    // receiving rows have no toggle and cannot be retried, though a running receive can be
    // canceled.
    const struct {
        D direction;
        S status;
        qint64 transferred;
        const char *text;
        const char *icon;
        bool canToggle;
        // The label is filled in even where canToggle is false, so a button must take its
        // availability from canToggle and not from the presence of a label.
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
        // The file type decides the thumbnail here, so the movie icon stays the same in each
        // status.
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
    // A completed receive with no recorded path has nothing to open: no reveal button and no
    // picture.
    EXPECT_FALSE(presentTask(t).canReveal);
    EXPECT_EQ(presentTask(t).imagePath, QString());
    // A picture with no path to load shows the icon for completion, while the movie tasks above
    // keep their type icon when completed.
    EXPECT_EQ(presentTask(t).thumbnailIcon, QStringLiteral("check_circle"));
    // Without a saved copy, the source file provides the picture.
    t.sourcePath = QStringLiteral("/src/photo.HEIC");
    EXPECT_EQ(presentTask(t).imagePath, QStringLiteral("/src/photo.HEIC"));
    // The saved path takes precedence over the source path, and with it the task can be revealed
    // and shared.
    t.savedPath = QStringLiteral("/saved/photo.HEIC");
    EXPECT_EQ(presentTask(t).imagePath, QStringLiteral("/saved/photo.HEIC"));
    EXPECT_TRUE(presentTask(t).canReveal);
    EXPECT_TRUE(presentTask(t).canShare);

    EXPECT_TRUE(isImage(QStringLiteral("a.JPEG")));
    EXPECT_FALSE(isImage(QStringLiteral("notes.txt")));
    // What counts is the text after the last dot, which is empty here; "jpg" in front of it is not
    // an extension.
    EXPECT_FALSE(isImage(QStringLiteral("jpg.")));
    EXPECT_EQ(HistoryListModel::iconFor(QStringLiteral("a.m4v")), QStringLiteral("movie"));
    EXPECT_EQ(HistoryListModel::iconFor(QStringLiteral("a.webp")), QStringLiteral("image"));
    // A name without an extension gets the general document icon.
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
        const auto best = DevicesController::_bestLocalAddress(c.reported);
        if (c.best)
            EXPECT_EQ(best, QString::fromLatin1(c.best)) << c.reported.join(u',').toStdString();
        else
            EXPECT_FALSE(best.has_value());
    }
    for (const char *hidden : {"169.254.3.4", "198.18.0.1", "198.19.200.1", "0.0.0.0"})
        EXPECT_TRUE(DevicesController::_isHiddenLocalAddress(QString::fromLatin1(hidden))) << hidden;
    EXPECT_FALSE(DevicesController::_isHiddenLocalAddress(QStringLiteral("198.20.0.1")));
    EXPECT_EQ(DevicesController::_addressPriority(QStringLiteral("1.2.3")), 99);
    EXPECT_EQ(DevicesController::_addressPriority(QStringLiteral("1.2.3.x")), 99);
    EXPECT_EQ(DevicesController::_addressPriority(QStringLiteral("172.32.0.1")), 50);
}

TEST(UserErrorText, EnglishErrorsBecomeTheScreensChineseTextsAndChineseStays)
{
    // The errors carry varying paths, hosts and durations, so they are recognised by a part of
    // their text. When a message wraps another, the specific cause has to win: "HTTP 500: Cannot
    // write ...: No space left on device" reports the full disk, not a bad answer from the
    // receiver. Both timeout wordings share one text. Unknown English text is kept behind a
    // general prefix, while text already in Chinese and the empty string pass through unchanged.
    const struct {
        const char *error;
        const char *text;
    } cases[] = {
        {"Transfer canceled", "已取消"},
        {"Cannot write /home/u/Downloads/FerloxReceived/a.jpg: Is a directory", "无法保存：同名位置是一个文件夹"},
        {"Receiver returned HTTP 500: Cannot write /r/.k.part: No space left on device", "磁盘空间不足，无法保存文件"},
        {"Unable to send a datagram", "无法发送发现广播：请检查网络连接"},
        {"Connection refused (connect 192.168.1.20:40446)",
         "无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化"},
        {"Timed out after 4000 ms opening GET /health",
         "连接超时：对方没有及时响应，请确认对方 Ferlox 仍在运行且网络通畅"},
        {"Operation timed out (read): no progress for 30 s", "连接超时：对方没有及时响应，请确认对方 Ferlox 仍在运行且网络通畅"},
        {"Connection closed (read)", "连接中断：与对方的连接意外断开，请确认对方 Ferlox 仍在运行后重试"},
        {"SecretBox has wrong message authentication code (MAC)",
         "加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试"},
        {"Receiver health check failed: HTTP 404", "对方接收服务没有正常响应，请确认对方 Ferlox 在前台运行"},
        {"Cannot open /src/a.jpg: Permission denied", "没有读写权限：请检查文件和接收目录的权限"},
        {"Something nobody foresaw", "操作失败：Something nobody foresaw"},
        {"接收端偏移不一致，请重试", "接收端偏移不一致，请重试"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(userErrorText(QString::fromUtf8(c.error)), QString::fromUtf8(c.text)) << c.error;
}

// How a task ended is read from its end, never from its texts: any error text may stand
// beside a cancel or a pause.
TEST(TaskPresentation, StopsOnPurposeReadNeutralFaultsReadAsErrorsInChinese)
{
    using S = TransferStatus;
    using E = TaskEnd;
    // The same error text stands in several rows with different ends, which proves that the end
    // decides. "Connection refused" on a failed task is hidden and muted when the end is
    // canceledByUser, but shown as an error when the end is failed. A paused task still shows its
    // message, though not as an error. With a fault, the error text takes the place of an earlier
    // note.
    const struct {
        const char *name;
        S status;
        E end;
        const char *message;
        const char *note;
        const char *text;
        const char *tone;
        const char *shownMessage;
        bool messageIsError;
        // Corresponds to stoppedOnPurpose, which is true for a user's cancel and a peer's refusal
        // but not for a pause, since a paused task has not ended for good.
        bool stopped;
        bool retryable;
    } cases[] = {
        {"user cancel", S::canceled, E::canceledByUser, "", "", "已取消", "muted", "", false, true, true},
        {"cancel met by the running send", S::failed, E::canceledByUser, "Transfer canceled", "", "已取消", "muted", "",
         false, true, true},
        {"cancel met by the running send, any text", S::failed, E::canceledByUser, "Connection refused (connect)", "",
         "已取消", "muted", "", false, true, true},
        {"canceled, whatever its text", S::canceled, E::canceledByUser, "对方已拒绝接收", "", "已取消", "muted", "",
         false, true, true},
        {"rejected offer", S::canceled, E::rejectedByPeer, "对方已拒绝接收", "", "对方已拒绝", "muted", "", false, true,
         true},
        {"rejected offer, any text", S::canceled, E::rejectedByPeer, "Transfer canceled", "", "对方已拒绝", "muted", "",
         false, true, true},
        {"paused, whatever its text", S::paused, E::paused, "Transfer canceled", "", "已暂停", "accent", "已取消",
         false, false, false},
        {"fault", S::failed, E::failed, "Connection refused (connect)", "", "失败", "error",
         "无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化", true, false, true},
        {"fault that said Transfer canceled", S::failed, E::failed, "Transfer canceled", "", "失败", "error", "已取消",
         true, false, true},
        {"fault after a note", S::failed, E::failed, "Connection refused (connect)", "正在下载到 FerloxReceived", "失败",
         "error", "无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化", true, false, true},
        {"note while queued", S::queued, E::none, "", "已发送接收请求，等待对方确认", "排队中", "accent",
         "已发送接收请求，等待对方确认", false, false, false},
        {"note while transferring", S::transferring, E::none, "", "正在下载到 FerloxReceived", "1%", "accent",
         "正在下载到 FerloxReceived", false, false, false},
    };
    for (const auto &c : cases) {
        // 10 of 1000 bytes, which is why the transferring row expects "1%".
        TransferTask t = task(TransferDirection::sending, c.status, 10);
        t.end = c.end;
        // Empty strings in a row mean that the field stays unset, not that an empty message is
        // stored.
        if (*c.message)
            t.errorMessage = QString::fromUtf8(c.message);
        if (*c.note)
            t.note = QString::fromUtf8(c.note);
        const TaskPresentation look = presentTask(t);
        EXPECT_EQ(look.statusText, QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(look.statusTone, QString::fromUtf8(c.tone)) << c.name;
        EXPECT_EQ(look.message, QString::fromUtf8(c.shownMessage)) << c.name;
        EXPECT_EQ(look.messageIsError, c.messageIsError) << c.name;
        EXPECT_EQ(look.stoppedOnPurpose, c.stopped) << c.name;
        // A task canceled while its send was running is stored as failed, and one canceled
        // directly as canceled; both can be retried, although they read the same on the card.
        EXPECT_EQ(look.retryable, c.retryable) << c.name << ": retry selects by the stored status";
        EXPECT_EQ(t.status, c.status) << c.name;
    }
}

TEST(TaskPresentation, AReceiveWaitingForItsSenderShowsSoOnlyWhileItTransfers)
{
    const TransferTask receiving = task(TransferDirection::receiving, TransferStatus::transferring, 400);
    // The second argument marks a task as waiting for its sender. It changes the text and tone of
    // a receive that is transferring; the sending task and the completed receive below ignore it.
    EXPECT_EQ(presentTask(receiving, true).statusText, QStringLiteral("等待发送方…"));
    EXPECT_EQ(presentTask(receiving, true).statusTone, QStringLiteral("muted"));
    EXPECT_EQ(presentTask(receiving, false).statusText, QStringLiteral("40%"));
    EXPECT_EQ(presentTask(task(TransferDirection::sending, TransferStatus::transferring, 400), true).statusText,
              QStringLiteral("40%"));
    EXPECT_EQ(presentTask(task(TransferDirection::receiving, TransferStatus::completed, 1000), true).statusText,
              QStringLiteral("已完成"));
}

TEST(PeerNames, AnAddressHeardByDiscoveryShowsTheDevicesName)
{
    NearbyDevice device;
    device.deviceId = QStringLiteral("d1");
    device.name = QStringLiteral("Lin 的笔记本");
    device.host = QStringLiteral("192.168.1.20");
    PeerNames names;
    // learn reports whether a name was added or changed, so handing over the same device again
    // gives false.
    EXPECT_TRUE(names.learn({device}));
    EXPECT_FALSE(names.learn({device})) << "nothing new";
    const struct {
        const char *peer;
        const char *shown;
    } cases[] = {
        {"192.168.1.20", "Lin 的笔记本"},
        {"::ffff:192.168.1.20", "Lin 的笔记本"},
        {"192.168.1.21", "192.168.1.21"},
        {"Unknown", "Unknown"},
        {"Pixel 8", "Pixel 8"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names.displayName(QString::fromUtf8(c.peer)), QString::fromUtf8(c.shown)) << c.peer;

    // The device renamed: the newer name; gone from the list: still named.
    device.name = QStringLiteral("Lin");
    EXPECT_TRUE(names.learn({device}));
    // An empty list forgets nothing and reports no change, so finished transfers keep a readable
    // peer after the device has left.
    EXPECT_TRUE(!names.learn({}));
    EXPECT_EQ(names.displayName(QStringLiteral("192.168.1.20")), QStringLiteral("Lin"));
}

namespace {

// One step of a receive as the status line sees it: a snapshot, which tasks wait for their
// sender, and what another action may have written into the line meanwhile.
struct LineStep {
    QList<TransferTask> tasks;
    // Ids of the tasks that count as waiting for their sender in this step; the test answers
    // update's question from this list.
    QStringList waiting;
    const char *expected; // nullptr: the line is left as it is
    // Replaces the shown text just before the update, in the place of some other action writing to
    // the same line.
    const char *writtenBefore = nullptr;
};

// Unlike task(), this sets id and file name. The id has to stay the same across the steps of a
// case, since it is what identifies a receive from one snapshot to the next.
TransferTask receive(const char *id, const char *name, TransferStatus status, qint64 done, qint64 total = 1000)
{
    TransferTask t = task(TransferDirection::receiving, status, done, total);
    t.id = QString::fromLatin1(id);
    t.fileName = QString::fromUtf8(name);
    return t;
}

} // namespace

TEST(ReceiveStatusLine, FollowsEachReceiveToItsEnd)
{
    using S = TransferStatus;
    TransferTask saved = receive("a", "photo.jpg", S::completed, 1000);
    // Saved under a different name than it was sent with. The closing line must name the file as
    // it is on disk, "photo-1.jpg"; the other completed receives have no saved path and show their
    // file name.
    saved.savedPath = QStringLiteral("/r/photo-1.jpg");
    const struct {
        const char *name;
        std::vector<LineStep> steps;
    } cases[] = {
        {"receive then complete",
         {{{receive("a", "photo.jpg", S::transferring, 0)}, {}, "正在接收 photo.jpg：0%"},
          {{receive("a", "photo.jpg", S::transferring, 420)}, {}, "正在接收 photo.jpg：42%"},
          {{saved}, {}, "已接收 photo-1.jpg"},
          {{saved}, {}, "已接收 photo-1.jpg"}}},
        {"single-chunk file",
         {{{receive("a", "tiny.txt", S::transferring, 0, 10)}, {}, "正在接收 tiny.txt：0%"},
          {{receive("a", "tiny.txt", S::completed, 10, 10)}, {}, "已接收 tiny.txt"}}},
        {"batch goes on with the next file",
         {{{receive("a", "1.jpg", S::transferring, 900)}, {}, "正在接收 1.jpg：90%"},
          {{receive("b", "2.jpg", S::transferring, 0), receive("a", "1.jpg", S::completed, 1000)},
           {},
           "正在接收 2.jpg：0%"}}},
        {"sender vanished, then came back",
         {{{receive("a", "film.mp4", S::transferring, 210)}, {}, "正在接收 film.mp4：21%"},
          {{receive("a", "film.mp4", S::transferring, 210)}, {"a"}, "等待发送方继续发送 film.mp4（已收到 21%）"},
          {{receive("a", "film.mp4", S::transferring, 250)}, {}, "正在接收 film.mp4：25%"}}},
        {"a moving receive goes before a quiet one",
         {{{receive("new", "quiet.jpg", S::transferring, 100), receive("old", "moving.jpg", S::transferring, 500)},
           {"new"},
           "正在接收 moving.jpg：50%"}}},
        {"canceled and failed receives say so",
         {{{receive("a", "a.jpg", S::transferring, 500)}, {}, "正在接收 a.jpg：50%"},
          {{receive("a", "a.jpg", S::canceled, 500)}, {}, "已取消接收 a.jpg"},
          {{receive("b", "b.jpg", S::transferring, 500)}, {}, "正在接收 b.jpg：50%"},
          {{[] {
               // receive() has no parameter for an error, so a lambda called on the spot completes
               // the task inside the table. The expected line shows the error in its translated
               // form rather than the English text.
               TransferTask t = receive("b", "b.jpg", S::failed, 500);
               t.errorMessage = QStringLiteral("Cannot write /r/.b.part: No space left on device");
               return t;
           }()},
           {},
           "接收失败：b.jpg，磁盘空间不足，无法保存文件"}}},
        {"a line another action wrote stays once the receive ended",
         {{{receive("a", "a.jpg", S::transferring, 500)}, {}, "正在接收 a.jpg：50%"},
          {{receive("a", "a.jpg", S::completed, 1000)}, {}, nullptr, "已加入 2 个文件到传输队列，共 5.0 MB"}}},
        {"finished and sending tasks alone leave the line",
         {{{receive("a", "a.jpg", S::completed, 1000),
            [] {
                // Turns the task into an upload that is half done, so the snapshot holds a running
                // transfer that the receive line has to ignore.
                TransferTask t = receive("s", "out.jpg", S::transferring, 500);
                t.direction = TransferDirection::sending;
                return t;
            }()},
           {},
           nullptr}}},
    };
    for (const auto &c : cases) {
        // One object serves all steps of a case, because its answer depends on what it followed
        // before. A receive seen running and then completed is announced, and stays announced on a
        // repeated snapshot; one that is already completed when first seen leaves the line alone.
        ReceiveStatusLine line;
        std::optional<QString> shown = QStringLiteral("正在搜索附近设备");
        int step = 0;
        for (const LineStep &s : c.steps) {
            if (s.writtenBefore)
                shown = QString::fromUtf8(s.writtenBefore);
            // Taken after another action's text has been put in, so a step that expects no change
            // compares against that text.
            const std::optional<QString> before = shown;
            // The current text is passed in so that update can tell whether the line still holds
            // what it wrote itself. If another action has replaced it by the time a receive ends,
            // no result is returned and the other text stays.
            const auto next = line.update(s.tasks, [&](const TransferTask &t) { return s.waiting.contains(t.id); }, shown);
            if (next)
                shown = next;
            const QString expected = s.expected ? QString::fromUtf8(s.expected) : before.value_or(QString());
            EXPECT_EQ(shown.value_or(QString()), expected) << c.name << ", step " << step;
            // Checked apart from the text, because returning the text that is already shown would
            // otherwise look the same as returning nothing.
            EXPECT_EQ(next.has_value(), s.expected != nullptr) << c.name << ", step " << step;
            ++step;
        }
    }
}

// The settings sheet shows discovery's last error while it is recent, or while nothing has
// been sent since it appeared; a sweep's odd unreachable host is gone once sending works.
TEST(RecentDiscoveryError, ShownWhileRecentOrWhileNothingIsSent)
{
    using namespace std::chrono_literals;
    // A made-up starting point; the times are passed to shown as arguments, so the test covers 203
    // seconds without waiting.
    const auto start = RecentDiscoveryError::Clock::time_point{} + 1h;
    // Builds the counters as discovery would report them at one moment. A null error leaves
    // lastError unset, which stands for no error so far.
    const auto counters = [](qint64 sent, const char *error) {
        DiscoveryDiagnostics diagnostics;
        diagnostics.sentPackets = sent;
        if (error)
            diagnostics.lastError = QString::fromLatin1(error);
        return diagnostics;
    };
    // The first error appears at 1 s with 10 packets sent. At 30 s it is still recent, so it shows
    // although 40 have been sent; at 61 s it is 60 s old and sending has moved on to 70, so it is
    // hidden. The second error appears at 70 s. At 200 s it is 130 s old but the count is still
    // 70, so it stays; a single further packet at 203 s removes it.
    const struct {
        std::chrono::seconds at;
        qint64 sent;
        const char *error;
        const char *shown;
    } steps[] = {
        {0s, 10, nullptr, ""},
        {1s, 10, "Network is unreachable", "Network is unreachable"},
        {30s, 40, "Network is unreachable", "Network is unreachable"},   // recent
        {61s, 70, "Network is unreachable", ""},                         // sends work again
        {70s, 70, "Operation not permitted", "Operation not permitted"}, // a new error
        {200s, 70, "Operation not permitted", "Operation not permitted"}, // nothing sent since
        {203s, 71, "Operation not permitted", ""},
    };
    // The steps must run in order on one object, since it has to remember when the current error
    // first appeared and how many packets had been sent by then.
    RecentDiscoveryError recent;
    for (const auto &step : steps) {
        EXPECT_EQ(recent.shown(counters(step.sent, step.error), start + step.at), QString::fromLatin1(step.shown))
            << "at " << step.at.count() << " s";
    }
}
