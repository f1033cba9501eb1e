/*
 * Sums a transfer queue into counts, bytes and a percentage, and keeps those sums and an overall
 * rate text current for an item model. When the model changes, recount walks its rows, adds or
 * merges the ones that count into a fresh TransferQueueStats and feeds the transferring ones to
 * the rate estimator. A result that differs from the stored one is published through statsChanged,
 * which also starts or stops the timer that repeats the recount. The estimator and the last fed
 * counts outlive a pass, because a rate comes from successive passes.
 */
#include "features/transfer/transfer_queue_stats.h"

#include "features/transfer/task_presentation.h"

#include <QTimer>
#include <algorithm>
#include <optional>

namespace ferlox {

namespace {

// While a task runs, the overall rate is looked at again this often, so a stalled task
// leaves it even when no new snapshot arrives.
constexpr std::chrono::milliseconds kRateSampleInterval{1000};

// Tries each enum value against its name, so it relies on the values running without gaps from 0
// to canceled; a status added after canceled would not be found. An unknown or empty name that
// matches no status gives nullopt.
std::optional<TransferStatus> statusFromName(const QString &name)
{
    for (int ordinal = 0; ordinal <= static_cast<int>(TransferStatus::canceled); ++ordinal) {
        const auto status = static_cast<TransferStatus>(ordinal);
        if (transferStatusName(status) == name)
            return status;
    }
    return std::nullopt;
}

// Looks the role up by name, since role numbers belong to the model; -1 means that the model has
// no such role.
int roleOf(const QAbstractItemModel &model, const char *name)
{
    return model.roleNames().key(QByteArray(name), -1);
}

} // namespace

TransferQueueStats TransferQueueStats::from(const QList<TransferTask> &tasks)
{
    TransferQueueStats stats;
    for (const TransferTask &task : tasks)
        stats.add(task.status, task.totalBytes, task.transferredBytes,
                  presentation::stopCauseOf(task) != presentation::StopCause::none, presentation::isRetryable(task));
    return stats;
}

// Adds `files` to the total and to one group, so queued, active, completed and failed together
// make up totalCount. A paused task counts as active.
void TransferQueueStats::add(TransferStatus status, qint64 taskTotalBytes, qint64 taskTransferredBytes,
                             bool stoppedOnPurpose, bool retryable, int files)
{
    totalCount += files;
    switch (status) {
    case TransferStatus::queued:
        queuedCount += files;
        break;
    case TransferStatus::connecting:
    case TransferStatus::transferring:
    case TransferStatus::paused:
        activeCount += files;
        break;
    case TransferStatus::completed:
        completedCount += files;
        break;
    case TransferStatus::failed:
    case TransferStatus::canceled:
        failedCount += files;
        // stoppedCount is a part of failedCount, not a fifth group, so adding it to the others
        // would count these files twice.
        if (stoppedOnPurpose)
            stoppedCount += files;
        break;
    }
    if (retryable)
        retryableCount += files;
    totalBytes += taskTotalBytes;
    // The inner max keeps the upper bound at 0 or more, as std::clamp requires low <= high. With a
    // total of 100, a count of 130 adds 100; with a total of -1 it adds 0.
    transferredBytes += std::clamp<qint64>(taskTransferredBytes, 0, std::max<qint64>(0, taskTotalBytes));
}

// Sums field by field without clamping again: add has already limited each task's bytes, so
// merging two results equals counting both sets of tasks in one.
void TransferQueueStats::merge(const TransferQueueStats &other)
{
    totalCount += other.totalCount;
    completedCount += other.completedCount;
    failedCount += other.failedCount;
    queuedCount += other.queuedCount;
    activeCount += other.activeCount;
    stoppedCount += other.stoppedCount;
    retryableCount += other.retryableCount;
    totalBytes += other.totalBytes;
    transferredBytes += other.transferredBytes;
}

double TransferQueueStats::progress() const
{
    if (totalBytes <= 0)
        return 0.0;
    return static_cast<double>(std::clamp<qint64>(transferredBytes, 0, totalBytes)) / static_cast<double>(totalBytes);
}

int TransferQueueStats::percent() const
{
    if (totalBytes <= 0)
        return 0;
    const qint64 done = std::clamp<qint64>(transferredBytes, 0, totalBytes);
    // In whole numbers: 0.29 * 100 in floating point is 28.999….
    const int whole = static_cast<int>(done * 100 / totalBytes);
    // With 200 of 200 bytes moved and an empty file still queued, whole is 100 and the result is
    // 99. Failed tasks are not pending and do not cap it.
    const bool pending = queuedCount + activeCount > 0;
    return pending ? std::min(whole, 99) : whole;
}

TransferQueueCounter::TransferQueueCounter(QObject *parent) : QObject(parent)
{
    auto *sampler = new QTimer(this);
    sampler->setInterval(kRateSampleInterval);
    connect(sampler, &QTimer::timeout, this, &TransferQueueCounter::recount);
    // The timer follows activeCount, so it also runs for connecting and paused tasks. It is
    // started only when idle, because start() on a running QTimer begins the interval again, and
    // frequent statsChanged signals would keep putting the timeout off.
    connect(this, &TransferQueueCounter::statsChanged, sampler, [this, sampler] {
        const bool running = _stats.activeCount > 0;
        if (running && !sampler->isActive())
            sampler->start();
        else if (!running)
            sampler->stop();
    });
}

void TransferQueueCounter::setTasks(QAbstractItemModel *tasks)
{
    if (tasks == _tasks)
        return;
    // Without this the previous model would go on triggering recounts of the new one.
    for (const auto &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _tasks = tasks;
    if (tasks) {
        const auto changed = [this] { recount(); };
        _connections = {
            connect(tasks, &QAbstractItemModel::dataChanged, this, changed),
            connect(tasks, &QAbstractItemModel::rowsInserted, this, changed),
            connect(tasks, &QAbstractItemModel::rowsRemoved, this, changed),
            connect(tasks, &QAbstractItemModel::modelReset, this, changed),
            connect(tasks, &QAbstractItemModel::layoutChanged, this, changed),
        };
    }
    // Runs for a null model too: the recount then finds no rows and sets the counters to zero and
    // the rate text to empty.
    Q_EMIT tasksChanged();
    recount();
}

void TransferQueueCounter::recount()
{
    TransferQueueStats stats;
    qint64 remainingBytes = 0;
    QList<QString> running;
    QHash<QString, qint64> fed;
    // One time for the whole pass, so samples and stall checks of all rows are measured against
    // the same instant.
    const auto now = TransferRateEstimator::Clock::now();
    if (_tasks) {
        const QAbstractItemModel &model = *_tasks;
        const int idRole = roleOf(model, "taskId");
        const int statusRole = roleOf(model, "status");
        const int totalRole = roleOf(model, "totalBytes");
        const int transferredRole = roleOf(model, "transferredBytes");
        const int stoppedRole = roleOf(model, "stoppedOnPurpose");
        const int retryableRole = roleOf(model, "retryable");
        const int depthRole = roleOf(model, "depth");
        const int groupRole = roleOf(model, "groupStats");
        const int pendingRole = roleOf(model, "groupPendingBytes");
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            const auto status = statusFromName(model.data(index, statusRole).toString());
            // Rows inside an expanded group are skipped because their group's row already holds
            // them. A model without a depth role has all its rows counted.
            if (!status || (depthRole >= 0 && model.data(index, depthRole).toInt() > 0))
                continue;
            const qint64 total = model.data(index, totalRole).toLongLong();
            const qint64 transferred = model.data(index, transferredRole).toLongLong();
            const QVariant group = groupRole >= 0 ? model.data(index, groupRole) : QVariant();
            // A row without group stats yields a variant of another type and is counted as a
            // single task below.
            if (group.metaType() == QMetaType::fromType<TransferQueueStats>()) {
                stats.merge(group.value<TransferQueueStats>());
                remainingBytes += model.data(index, pendingRole).toLongLong();
            } else {
                stats.add(*status, total, transferred, model.data(index, stoppedRole).toBool(),
                          model.data(index, retryableRole).toBool());
                // Paused and finished tasks leave remainingBytes alone, so the time left covers
                // just what is queued, connecting or moving. A task at 30 of 100 bytes adds 70.
                if (*status == TransferStatus::queued || *status == TransferStatus::connecting
                    || *status == TransferStatus::transferring)
                    remainingBytes += std::max<qint64>(0, total - std::clamp<qint64>(transferred, 0, total));
            }
            // Applies to group rows as well, which are then tracked by their own id and byte
            // counts like a single task.
            if (*status == TransferStatus::transferring) {
                const QString id = model.data(index, idRole).toString();
                running.append(id);
                // Only a new count is a sample: an unchanged one between two chunks would
                // read a chunk that took half a minute as a burst.
                if (!_fedCounts.contains(id) || _fedCounts.value(id) != transferred)
                    _rates.update(id, transferred, total, now);
                fed.insert(id, transferred);
            }
        }
    }
    // Must come before overallText, or a task that has just stopped running would still add its
    // last rate to the sum.
    _rates.retain(running);
    // Replacing the whole map drops tasks that no longer run, so one that resumes is fed again
    // even if its count has not moved.
    _fedCounts = std::move(fed);
    const QString rateText = running.isEmpty() ? QString() : _rates.overallText(now, remainingBytes);
    // The timer repeats this pass while tasks are active; an unchanged result ends here and causes
    // no signal.
    if (stats == _stats && rateText == _rateText)
        return;
    _stats = stats;
    _rateText = rateText;
    Q_EMIT statsChanged();
}

} // namespace ferlox
