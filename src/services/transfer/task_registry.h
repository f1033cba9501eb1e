#pragma once

#include "models/transfer_task.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>

namespace ferlox {

// Every transfer task of the run by id, in list order (newest createdAt first; tasks of
// equal createdAt in the order they were registered), with the snapshot the tasks stream
// publishes. A change costs the same however many tasks there are; the snapshot is made
// once per change that is published. Finished tasks (completed, failed, canceled) are
// kept up to a bound, the one finished longest ago leaving first; others are never dropped.
class TaskRegistry {
public:
    // Finished tasks kept for the queue view: far more than a user scrolls through, few
    // enough that a snapshot stays cheap when a peer floods the receiver with tiny uploads.
    static constexpr int kMaxFinishedTasks = 1000;

    using const_iterator = QHash<QString, TransferTask>::const_iterator;

    bool contains(const QString &id) const { return _tasks.contains(id); }
    TransferTask value(const QString &id) const { return _tasks.value(id); }
    const_iterator find(const QString &id) const { return _tasks.constFind(id); }
    const_iterator end() const { return _tasks.cend(); }
    qsizetype size() const { return _tasks.size(); }
    // The task's transferred byte count, 0 when there is no such task.
    qint64 transferredBytes(const QString &id) const;

    // Stores the task under its id, replacing the task of that id in its place. Completes
    // with the ids of the finished tasks dropped to stay within the bound.
    QStringList store(const TransferTask &task);
    // Takes every completed task out (the queue's "clear completed"); failed and canceled
    // tasks stay for retry. Completes with the ids taken out.
    QStringList removeCompleted();
    // Every task, newest first.
    QList<TransferTask> snapshot() const;

    static bool isFinished(TransferStatus status);

private:
    struct Place {
        Timestamp createdAt;
        QString id;
    };
    void insertPlace(const TransferTask &task);
    void removePlace(const QString &id, const Timestamp &createdAt);
    QStringList dropFinishedOverBound();

    QHash<QString, TransferTask> _tasks;
    QList<Place> _order; // list order
    // Finished tasks by the order they finished: a number per task, and a queue that may
    // hold stale pairs of tasks that were resumed or finished again since.
    QHash<QString, quint64> _finishedAt;
    std::deque<std::pair<quint64, QString>> _finishQueue;
    quint64 _finishCount = 0;
    mutable QList<TransferTask> _snapshot;
    mutable bool _snapshotValid = true;
};

} // namespace ferlox
