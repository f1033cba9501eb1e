/*
 * Turns a stored transfer task into the texts, icons, tones and button states that its card shows.
 * Raw error texts are matched against an ordered table, while the status picks a default look that
 * the stop cause or a waiting state may then replace. The card is filled in steps on one shared
 * result: message first, then status, which may overwrite the message, then the toggle button and
 * the plain flags. The functions keep no state between calls and leave the task unchanged, so the
 * caller supplies what depends on time, such as whether an offer went unanswered.
 */
#include "features/transfer/task_presentation.h"

#include "features/devices/device_presentation.h"
#include "services/security/encryption_service.h"

#include <QStringList>
#include <algorithm>

namespace ferlox::presentation {

namespace {

struct StatusLook {
    const char *icon;
    const char *text; // nullptr: the percentage
};

StatusLook statusLook(TransferStatus status)
{
    // The switch has no default, so a compiler can warn when a new status lacks a case; the return
    // after it covers a value outside the enumerators.
    switch (status) {
    case TransferStatus::queued: return {"schedule", "排队中"};
    case TransferStatus::connecting: return {"wifi_tethering", "连接中"};
    case TransferStatus::transferring: return {"sync", nullptr};
    case TransferStatus::paused: return {"pause_circle", "已暂停"};
    case TransferStatus::completed: return {"check_circle", "已完成"};
    case TransferStatus::failed: return {"error", "失败"};
    case TransferStatus::canceled: return {"cancel", "已取消"};
    }
    return {"schedule", "排队中"};
}

// Paused does not count as ended, so a paused task can still be canceled.
bool isEnded(TransferStatus status)
{
    return status == TransferStatus::completed || status == TransferStatus::failed
           || status == TransferStatus::canceled;
}

struct ErrorText {
    // Read as Latin-1 when matching, so keep these to plain ASCII; the user texts below are read
    // as UTF-8.
    const char *contains; // compared without regard to case
    const char *text;
};

const char kBrokenConnection[] = "连接中断：与对方的连接意外断开，请确认对方 Ferlox 仍在运行后重试";

// First match wins: the causes named by the operating system come before the generic
// "Cannot write …" of the step that met them.
const ErrorText kErrorTexts[] = {
    {"Transfer canceled", "已取消"},
    {"Transfer paused", "已暂停"},
    {EncryptionService::kAuthenticationMessage,
     "加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试"},
    {"missing sender key", "缺少发送方密钥：请更新对方 Ferlox 后重试"},
    {"Is a directory", "无法保存：同名位置是一个文件夹"},
    {"No space left on device", "磁盘空间不足，无法保存文件"},
    {"Disk quota exceeded", "磁盘配额已满，无法保存文件"},
    {"Read-only file system", "接收目录只读，无法写入文件"},
    {"Permission denied", "没有读写权限：请检查文件和接收目录的权限"},
    {"No such file or directory", "文件不存在或已被移动"},
    {"Another transfer is writing", "另一个传输正在写入同名文件，请稍后重试"},
    {"Unable to send a datagram", "无法发送发现广播：请检查网络连接"},
    {"Network is unreachable", "网络不可达：请检查网络连接"},
    {"No route to host", "无路由：两台设备可能不在同一可达网络"},
    {"Connection refused", "无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化"},
    {"Host not found", "找不到对方设备：请确认地址正确"},
    {"timed out", "连接超时：对方没有及时响应，请确认对方 Ferlox 仍在运行且网络通畅"},
    {"Connection closed", kBrokenConnection},
    {"Connection reset", kBrokenConnection},
    {"Connection broken", kBrokenConnection},
    {"Request body ended early", kBrokenConnection},
    {"Receiver offset mismatch", "接收端偏移不一致，请重试"},
    {"health check failed", "对方接收服务没有正常响应，请确认对方 Ferlox 在前台运行"},
    {"Receiver returned HTTP", "对方接收服务出错，请稍后重试"},
    {"Receiver confirmed", "对方没有收全文件，请重试"},
    {"no longer available", "文件已不再可用，请让对方重新发送"},
    {"offer not found", "文件已不再可用，请让对方重新发送"},
    {"Offer chunk", "下载失败：对方没有提供完整的文件，请让对方重新发送"},
    {"Cannot create folder", "无法创建接收目录"},
    {"Cannot move the received file", "无法保存收到的文件"},
    {"No receive folder", "没有可用的接收目录"},
    {"Cannot read", "无法读取文件"},
    {"Cannot write", "无法写入文件"},
    {"Cannot open", "无法打开文件"},
};

// A text with Chinese in it was written for the user already.
bool isUserText(const QString &text)
{
    // One character from the CJK ideographs, the CJK punctuation or the full-width forms is enough
    // to count as user text.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
    });
}

} // namespace

QString userErrorText(const QString &error)
{
    // The empty text has to leave here, or it would come out as the bare "操作失败：" prefix.
    if (error.isEmpty() || isUserText(error))
        return error;
    // For "Cannot write a.txt: No space left on device" two entries match; the disk space one
    // stands earlier in the table and gives the more useful text. A new entry with a broad phrase
    // therefore belongs near the end.
    for (const ErrorText &entry : kErrorTexts) {
        if (error.contains(QLatin1String(entry.contains), Qt::CaseInsensitive))
            return QString::fromUtf8(entry.text);
    }
    // An unknown error keeps its own wording behind the prefix. The prefix is Chinese, so passing
    // the result through this function again changes nothing.
    return QStringLiteral("操作失败：") + error;
}

StopCause stopCauseOf(const TransferTask &task)
{
    // The recorded end is asked before the status: a rejected task whose status is canceled still
    // reads as rejected by the peer.
    if (task.end == TaskEnd::rejectedByPeer)
        return StopCause::rejectedByPeer;
    // Either sign suffices, so a send with status failed counts as canceled by the user when its
    // end says so.
    if (task.end == TaskEnd::canceledByUser || task.status == TransferStatus::canceled)
        return StopCause::canceledByUser;
    return StopCause::none;
}

QString extensionOf(const QString &fileName)
{
    // For "photo.JPG" the dot is at 5 and mid(6) gives "jpg" after lower-casing. Without a dot the
    // index is -1, so mid(0) takes the whole name.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return fileName.mid(dot + 1).toLower();
}

bool isImage(const QString &fileName)
{
    // Entries must be lower case, because extensionOf lower-cases the name and this lookup is
    // case-sensitive.
    static const QStringList kImages{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                     QStringLiteral("gif"), QStringLiteral("heic"), QStringLiteral("webp")};
    return kImages.contains(extensionOf(fileName));
}

bool isMovie(const QString &fileName)
{
    static const QStringList kMovies{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v")};
    return kMovies.contains(extensionOf(fileName));
}

bool isWaitingOffer(const TransferTask &task)
{
    // A queued send has a note only once it was handed over to a pull offer.
    return task.direction == TransferDirection::sending && task.status == TransferStatus::queued
           && !task.noteText().isEmpty();
}

bool isUnansweredOffer(const TransferTask &task, Timestamp now)
{
    // Two minutes are 120,000,000 microseconds. The age runs from the task's creation, and an age
    // of exactly the bound already counts; a clock set back before createdAt gives a negative age,
    // which does not.
    constexpr qint64 boundMicros = std::chrono::duration_cast<std::chrono::microseconds>(kOfferAnswerBound).count();
    return isWaitingOffer(task) && now.microsSinceEpoch() - task.createdAt.microsSinceEpoch() >= boundMicros;
}

namespace {

// The message line: the error when there is one, else the progress note.
void presentMessage(TaskPresentation &out, const TransferTask &task)
{
    const QString error = task.errorMessageText();
    out.message = error.isEmpty() ? task.noteText() : userErrorText(error);
    // An error text on a task that has not failed is still shown, but not marked as a fault.
    out.messageIsError = task.status == TransferStatus::failed && !error.isEmpty();
}

// The status text, icon and tone, and what they replace of the message line.
void presentStatus(TaskPresentation &out, const TransferTask &task, bool waitingForSender, bool offerUnanswered)
{
    const StatusLook look = statusLook(task.status);
    const StopCause cause = stopCauseOf(task);
    out.statusIcon = QString::fromLatin1(look.icon);
    out.statusText = look.text ? QString::fromUtf8(look.text)
                               : QString::number(task.percent()) + QLatin1Char('%');
    out.statusTone = QStringLiteral("accent");
    // The caller's flag is checked against the task again, so a flag left over from before the
    // offer was taken has no effect once the task is no longer queued.
    if (offerUnanswered && isWaitingOffer(task)) {
        out.statusText = QStringLiteral("对方未响应");
        out.statusIcon = QStringLiteral("hourglass_empty");
        out.statusTone = QStringLiteral("muted");
        // Replaces the progress note that presentMessage put here.
        out.message = QString::fromUtf8(kOfferUnansweredNote);
    } else if (waitingForSender && task.direction == TransferDirection::receiving
               && task.status == TransferStatus::transferring) {
        out.statusText = QStringLiteral("等待发送方…");
        out.statusIcon = QStringLiteral("hourglass_empty");
        out.statusTone = QStringLiteral("muted");
    } else if (cause != StopCause::none) {
        // The status says it all; the message would only repeat it.
        out.statusText = cause == StopCause::rejectedByPeer ? QStringLiteral("对方已拒绝") : QStringLiteral("已取消");
        out.statusIcon = QStringLiteral("cancel");
        out.statusTone = QStringLiteral("muted");
        out.message.clear();
        // Needed for a send that ended failed because it was canceled: presentMessage has already
        // marked its error as a fault.
        out.messageIsError = false;
    } else if (task.status == TransferStatus::failed) {
        // Reached only without a stop cause, so the error tone is kept for real faults.
        out.statusTone = QStringLiteral("error");
    }
    out.stoppedOnPurpose = cause != StopCause::none;
}

// The pause / resume / retry button.
void presentToggle(TaskPresentation &out, const TransferTask &task)
{
    switch (task.status) {
    case TransferStatus::paused:
        out.toggleLabel = QStringLiteral("继续");
        out.toggleIcon = QStringLiteral("play_arrow");
        out.toggleResumes = true;
        break;
    case TransferStatus::failed:
    case TransferStatus::canceled:
        out.toggleLabel = QStringLiteral("重试");
        out.toggleIcon = QStringLiteral("refresh");
        out.toggleResumes = true;
        break;
    // Queued, connecting and completed tasks also get the pause label; canToggle below decides
    // whether the button can be used.
    default:
        out.toggleLabel = QStringLiteral("暂停");
        out.toggleIcon = QStringLiteral("pause");
        break;
    }
    out.canToggle = task.direction == TransferDirection::sending
                    && (task.status == TransferStatus::transferring || task.status == TransferStatus::paused
                        || task.status == TransferStatus::failed || task.status == TransferStatus::canceled);
}

} // namespace

TaskPresentation presentTask(const TransferTask &task, bool waitingForSender, bool offerUnanswered)
{
    TaskPresentation out;
    presentMessage(out, task);
    // Must follow presentMessage, whose message it replaces or clears for unanswered offers and
    // deliberate stops.
    presentStatus(out, task, waitingForSender, offerUnanswered);
    presentToggle(out, task);
    out.isFinished = isEnded(task.status);
    out.retryable = isRetryable(task);
    // Reads statusIcon, so it has to come after presentStatus to pick up a replaced icon such as
    // "hourglass_empty".
    out.thumbnailIcon = isMovie(task.fileName) ? QStringLiteral("movie") : out.statusIcon;
    out.canCancel = !isEnded(task.status);
    out.canReveal = task.savedPath.has_value();
    out.canShare = task.savedPath.has_value();
    out.isActive = task.status == TransferStatus::connecting || task.status == TransferStatus::transferring
                   || task.status == TransferStatus::paused;
    out.imagePath = task.savedPath.value_or(task.sourcePath.value_or(QString()));
    out.bytesText = formatBytes(task.transferredBytes) + QStringLiteral(" / ") + formatBytes(task.totalBytes);
    return out;
}

bool isRetryable(const TransferTask &task)
{
    // Narrower than canToggle: a paused or transferring send can be toggled but is not retried.
    // The stop cause plays no part, so a failed send that the peer rejected counts as well.
    return task.direction == TransferDirection::sending
           && (task.status == TransferStatus::failed || task.status == TransferStatus::canceled);
}

} // namespace ferlox::presentation
