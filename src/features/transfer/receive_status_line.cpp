#include "features/transfer/receive_status_line.h"

#include "features/transfer/task_presentation.h"

#include <QFileInfo>

namespace ferlox {

namespace {

bool isRunningReceive(const TransferTask &task)
{
    return task.direction == TransferDirection::receiving
           && (task.status == TransferStatus::connecting || task.status == TransferStatus::transferring);
}

// The name the file was saved under (it may differ from the sender's), else the sender's.
QString savedName(const TransferTask &task)
{
    if (task.savedPath && !task.savedPath->isEmpty())
        return QFileInfo(*task.savedPath).fileName();
    return task.fileName;
}

} // namespace

QString ReceiveStatusLine::runningText(const TransferTask &task)
{
    return QStringLiteral("正在接收 %1：%2%").arg(task.fileName, QString::number(task.percent()));
}

QString ReceiveStatusLine::waitingText(const TransferTask &task)
{
    return QStringLiteral("等待发送方继续发送 %1（已收到 %2%）").arg(task.fileName, QString::number(task.percent()));
}

QString ReceiveStatusLine::endedText(const TransferTask &task)
{
    switch (task.status) {
    case TransferStatus::completed:
        return QStringLiteral("已接收 ") + savedName(task);
    case TransferStatus::failed:
        if (presentation::stopCauseOf(task) == presentation::StopCause::canceledByUser)
            return QStringLiteral("已取消接收 ") + task.fileName;
        return QStringLiteral("接收失败：%1，%2")
            .arg(task.fileName, presentation::userErrorText(task.errorMessageText()));
    case TransferStatus::canceled:
        return QStringLiteral("已取消接收 ") + task.fileName;
    case TransferStatus::paused:
        return QStringLiteral("接收已暂停：%1（已收到 %2%）").arg(task.fileName, QString::number(task.percent()));
    case TransferStatus::queued:
    case TransferStatus::connecting:
    case TransferStatus::transferring:
        break;
    }
    return {};
}

StatusKind ReceiveStatusLine::endedKind(const TransferTask &task)
{
    const bool failed = task.status == TransferStatus::failed
                        && presentation::stopCauseOf(task) != presentation::StopCause::canceledByUser;
    return failed ? StatusKind::Error : StatusKind::Info;
}

std::optional<QString> ReceiveStatusLine::update(const QList<TransferTask> &tasks, const IsWaiting &isWaiting,
                                                 const std::optional<QString> &current)
{
    const TransferTask *moving = nullptr;
    const TransferTask *waiting = nullptr;
    const TransferTask *followed = nullptr;
    const bool lineIsOurs = !_taskId.isEmpty() && current == _text;
    for (const TransferTask &task : tasks) {
        if (isRunningReceive(task)) {
            if (!isWaiting(task) && !moving)
                moving = &task;
            else if (isWaiting(task) && !waiting)
                waiting = &task;
        }
        if (lineIsOurs && task.id == _taskId)
            followed = &task;
    }

    QString text;
    StatusKind kind = StatusKind::Progress;
    if (moving) {
        _taskId = moving->id;
        text = runningText(*moving);
    } else if (waiting) {
        _taskId = waiting->id;
        text = waitingText(*waiting);
    } else if (followed) {
        text = endedText(*followed);
        kind = endedKind(*followed);
    }
    if (text.isEmpty())
        return std::nullopt;
    _text = text;
    _kind = kind;
    return text;
}

} // namespace ferlox
