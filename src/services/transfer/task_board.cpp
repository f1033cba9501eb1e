#include "services/transfer/task_board.h"

#include <algorithm>
#include <cmath>

namespace ferlox {

TaskBoard::TaskBoard(QObject *parent) : QObject(parent)
{
    _snapshotTimer.setSingleShot(true);
    connect(&_snapshotTimer, &QTimer::timeout, this, &TaskBoard::_emit);
}

std::optional<TransferTask> TaskBoard::find(const QString &id) const
{
    const auto found = _tasks.find(id);
    return found != _tasks.end() ? std::optional<TransferTask>(*found) : std::nullopt;
}

void TaskBoard::store(const TransferTask &task)
{
    // A copy with no change (a chunk that finds its task transferring already) is no change.
    const auto current = _tasks.find(task.id);
    if (current != _tasks.end() && *current == task)
        return;
    const QStringList dropped = _tasks.store(task);
    if (!dropped.isEmpty())
        Q_EMIT forgotten(dropped);
    _emit();
}

void TaskBoard::clearCompleted()
{
    const QStringList removed = _tasks.removeCompleted();
    if (removed.isEmpty())
        return;
    Q_EMIT forgotten(removed);
    _emit();
}

void TaskBoard::_emit()
{
    // Transfers still running after the board closed keep their registry up to date, but
    // the stream has ended.
    if (_closed || _snapshotTimer.isActive())
        return; // a snapshot already waiting carries this change too
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - _snapshotRefilled).count();
    _snapshotRefilled = now;
    _snapshotTokens = std::min(kSnapshotBurst, _snapshotTokens + elapsed * kSnapshotsPerSecond);
    if (_snapshotTokens < 1) {
        const double wait = (1 - _snapshotTokens) / kSnapshotsPerSecond;
        _snapshotTimer.start(std::chrono::milliseconds(static_cast<int>(std::ceil(wait * 1000))));
        return;
    }
    _snapshotTokens -= 1;
    Q_EMIT changed(_tasks.snapshot());
}

} // namespace ferlox
