#include "features/transfer/task_presentation.h"

#include "features/devices/device_presentation.h"

#include <QStringList>

namespace ferlox::presentation {

namespace {

struct StatusLook {
    const char *icon;
    const char *text; // nullptr: the percentage
};

StatusLook statusLook(TransferStatus status)
{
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

bool isEnded(TransferStatus status)
{
    return status == TransferStatus::completed || status == TransferStatus::failed
           || status == TransferStatus::canceled;
}

} // namespace

QString extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return fileName.mid(dot + 1).toLower();
}

bool isImage(const QString &fileName)
{
    static const QStringList kImages{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                     QStringLiteral("gif"), QStringLiteral("heic"), QStringLiteral("webp")};
    return kImages.contains(extensionOf(fileName));
}

bool isMovie(const QString &fileName)
{
    static const QStringList kMovies{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v")};
    return kMovies.contains(extensionOf(fileName));
}

TaskPresentation presentTask(const TransferTask &task)
{
    TaskPresentation out;
    const StatusLook look = statusLook(task.status);
    out.statusIcon = QString::fromLatin1(look.icon);
    out.statusText = look.text ? QString::fromUtf8(look.text)
                               : QString::number(task.percent()) + QLatin1Char('%');
    out.thumbnailIcon = isMovie(task.fileName) ? QStringLiteral("movie") : out.statusIcon;

    const bool sending = task.direction == TransferDirection::sending;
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
    default:
        out.toggleLabel = QStringLiteral("暂停");
        out.toggleIcon = QStringLiteral("pause");
        break;
    }
    out.canToggle = sending
                    && (task.status == TransferStatus::transferring || task.status == TransferStatus::paused
                        || task.status == TransferStatus::failed || task.status == TransferStatus::canceled);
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
    return task.direction == TransferDirection::sending
           && (task.status == TransferStatus::failed || task.status == TransferStatus::canceled);
}

} // namespace ferlox::presentation
