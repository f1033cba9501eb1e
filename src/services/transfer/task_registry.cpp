/*
 * Keeps tasks in a hash by id beside a list of places sorted by creation time, from which the
 * snapshot is built when asked for after a change. Each finish gets a rising number, held per task
 * and queued, so the oldest finish can be dropped first. Queue entries are not removed when a task
 * resumes or is cleared; they are recognised as stale by their number. The hash, the order list
 * and the finish numbers must change together.
 */
#include "services/transfer/task_registry.h"

#include <algorithm>

namespace ferlox {

bool TaskRegistry::isFinished(TransferStatus status)
{
    return status == TransferStatus::completed || status == TransferStatus::failed
           || status == TransferStatus::canceled;
}

qint64 TaskRegistry::transferredBytes(const QString &id) const
{
    const auto it = _tasks.constFind(id);
    return it == _tasks.cend() ? 0 : it->transferredBytes;
}

void TaskRegistry::insertPlace(const TransferTask &task)
{
    // After every task with the same or a later createdAt.
    const auto at = std::partition_point(_order.begin(), _order.end(),
                                         [&](const Place &place) { return place.createdAt >= task.createdAt; });
    // With times 9, 7, 7, 5, a new task of time 7 goes in at index 3, behind its equals.
    _order.insert(at, Place{task.createdAt, task.id});
}

// Needs the createdAt the place was inserted with: the binary search jumps to that time, and only
// places of equal time are compared by id.
void TaskRegistry::removePlace(const QString &id, const Timestamp &createdAt)
{
    auto it = std::partition_point(_order.begin(), _order.end(),
                                   [&](const Place &place) { return place.createdAt > createdAt; });
    for (; it != _order.end() && it->createdAt == createdAt; ++it) {
        if (it->id == id) {
            _order.erase(it);
            return;
        }
    }
}

QStringList TaskRegistry::store(const TransferTask &task)
{
    _snapshotValid = false;
    const auto existing = _tasks.constFind(task.id);
    // Read before the insert below, which overwrites the old task.
    const bool wasFinished = existing != _tasks.cend() && isFinished(existing->status);
    if (existing == _tasks.cend()) {
        insertPlace(task);
    } else if (existing->createdAt != task.createdAt) {
        removePlace(task.id, existing->createdAt);
        insertPlace(task);
    }
    _tasks.insert(task.id, task);

    const bool nowFinished = isFinished(task.status);
    // A change from one finished status to another keeps the first number, so it does not renew
    // the task's stay.
    if (nowFinished && !wasFinished) {
        // Numbers start at 1, so the 0 that value() returns for an absent id never matches a
        // queued pair.
        _finishedAt.insert(task.id, ++_finishCount);
        _finishQueue.emplace_back(_finishCount, task.id);
    } else if (!nowFinished && wasFinished) {
        _finishedAt.remove(task.id);
    }
    return dropFinishedOverBound();
}

QStringList TaskRegistry::dropFinishedOverBound()
{
    QStringList dropped;
    while (_finishedAt.size() > kMaxFinishedTasks && !_finishQueue.empty()) {
        const auto [number, id] = _finishQueue.front();
        _finishQueue.pop_front();
        // A task finished as 5, resumed and finished again as 9 is passed over at pair 5 and stays
        // until pair 9 comes up.
        if (_finishedAt.value(id) != number)
            continue; // resumed or finished again since
        _finishedAt.remove(id);
        // Comes before the removal from _tasks, which still supplies the createdAt.
        removePlace(id, _tasks.value(id).createdAt);
        _tasks.remove(id);
        dropped.append(id);
    }
    // Stale pairs are cleared out now and then, so the queue stays near the bound.
    if (_finishQueue.size() > 2 * static_cast<size_t>(kMaxFinishedTasks) + 64) {
        // Runs above 2064 pairs and keeps just those whose number is still current.
        std::erase_if(_finishQueue, [this](const auto &entry) { return _finishedAt.value(entry.second) != entry.first; });
    }
    return dropped;
}

QStringList TaskRegistry::removeCompleted()
{
    QStringList removed;
    for (auto it = _tasks.begin(); it != _tasks.end();) {
        if (it->status != TransferStatus::completed) {
            ++it;
            continue;
        }
        removed.append(it.key());
        removePlace(it.key(), it->createdAt);
        // Its pair in the finish queue turns stale and is skipped there.
        _finishedAt.remove(it.key());
        it = _tasks.erase(it);
    }
    if (!removed.isEmpty())
        _snapshotValid = false;
    return removed;
}

QList<TransferTask> TaskRegistry::snapshot() const
{
    // Rebuilt only after a change; repeated calls in between return the kept list.
    if (!_snapshotValid) {
        QList<TransferTask> tasks;
        tasks.reserve(_order.size());
        for (const Place &place : _order)
            tasks.append(_tasks.value(place.id));
        _snapshot = std::move(tasks);
        _snapshotValid = true;
    }
    return _snapshot;
}

} // namespace ferlox
