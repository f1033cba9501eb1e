/*
 * Names the states of a transfer, derives changed copies of a task and computes its progress. A
 * change of state goes through copyWith, which leaves the original untouched and keeps end and
 * failure in step with the new status.
 */
#include "models/transfer_task.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ferlox {

QString transferDirectionName(TransferDirection direction)
{
    return direction == TransferDirection::sending ? QStringLiteral("sending")
                                                   : QStringLiteral("receiving");
}

QString transferStatusName(TransferStatus status)
{
    // Indexed by the status ordinal, so the order must match TransferStatus.
    static constexpr std::array<const char *, 7> kNames = {
        "queued", "connecting", "transferring", "paused", "completed", "failed", "canceled"};
    return QString::fromLatin1(kNames.at(static_cast<std::size_t>(status)));
}

QString topFolderOf(const QString &folder)
{
    const qsizetype slash = folder.indexOf(QLatin1Char('/'));
    return slash < 0 ? folder : folder.left(slash);
}

namespace {

// The end a status implies by itself. TaskEnd::rejectedByPeer is never derived here; it has to be
// given in TaskChanges::end.
TaskEnd endOfStatus(TransferStatus status)
{
    switch (status) {
    case TransferStatus::completed: return TaskEnd::done;
    case TransferStatus::paused: return TaskEnd::paused;
    case TransferStatus::canceled: return TaskEnd::canceledByUser;
    case TransferStatus::failed: return TaskEnd::failed;
    case TransferStatus::queued:
    case TransferStatus::connecting:
    case TransferStatus::transferring: break;
    }
    return TaskEnd::none;
}

} // namespace

TransferTask TransferTask::copyWith(TransferStatus newStatus, const TaskChanges &changes) const
{
    TransferTask copy = *this;
    copy.status = newStatus;
    // A given end wins. Otherwise a repeated status keeps the more exact end: a failed task with
    // canceledByUser, copied as failed again, stays canceledByUser.
    if (changes.end)
        copy.end = *changes.end;
    else if (newStatus != status || end == TaskEnd::none)
        copy.end = endOfStatus(newStatus);
    // Entering failed without a given kind also resets to unknown, so a kind from an earlier
    // attempt does not carry over.
    if (changes.failure)
        copy.failure = *changes.failure;
    else if (newStatus != TransferStatus::failed || status != TransferStatus::failed)
        copy.failure = FailureKind::unknown;
    if (changes.totalBytes)
        copy.totalBytes = *changes.totalBytes;
    if (changes.transferredBytes)
        copy.transferredBytes = *changes.transferredBytes;
    // An empty text still counts as given and replaces the old one.
    if (changes.errorMessage)
        copy.errorMessage = changes.errorMessage;
    if (changes.savedPath)
        copy.savedPath = changes.savedPath;
    if (changes.note)
        copy.note = changes.note;
    return copy;
}

double TransferTask::progress() const
{
    // Also keeps an unknown or empty size from dividing by zero.
    if (totalBytes <= 0)
        return 0.0;
    // A count beyond the total, such as 1200 of 1000, gives 1.0 rather than 1.2.
    const qint64 done = std::clamp<qint64>(transferredBytes, 0, totalBytes);
    return static_cast<double>(done) / static_cast<double>(totalBytes);
}

int TransferTask::percent() const
{
    // Rounding can show 100 before the last byte: 999 of 1000 is 99.9, which becomes 100.
    // Completion is told by the status.
    return static_cast<int>(std::lround(progress() * 100.0));
}

} // namespace ferlox
