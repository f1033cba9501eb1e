#pragma once

#include "models/transfer_task.h"
#include "services/transfer/task_registry.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <optional>

namespace ferlox {

// The one board of every transfer task of the run, shared by the receiving, sending and
// offer parts: a change is stored in the registry and published as a snapshot of all
// tasks, at once while changes are few and at a bounded rate in a flood, the newest state
// always last.
class TaskBoard : public QObject {
    Q_OBJECT

public:
    explicit TaskBoard(QObject *parent = nullptr);

    bool contains(const QString &id) const { return _tasks.contains(id); }
    // The task of that id; a default task when there is none.
    TransferTask value(const QString &id) const { return _tasks.value(id); }
    std::optional<TransferTask> find(const QString &id) const;
    // The task's transferred byte count, 0 when there is no such task.
    qint64 transferredBytes(const QString &id) const { return _tasks.transferredBytes(id); }
    // Every task, newest first (what the next snapshot holds).
    QList<TransferTask> snapshot() const { return _tasks.snapshot(); }

    // Stores the task under its id and publishes the change; a copy equal to the stored
    // task is no change.
    void store(const TransferTask &task);
    // Takes the completed tasks out and publishes the list; failed and canceled tasks stay.
    void clearCompleted();
    // Ends publishing: the registry still follows changes, nothing more is published.
    void close() { _closed = true; }

Q_SIGNALS:
    // A snapshot of every task, after a change (rate-limited).
    void changed(const QList<ferlox::TransferTask> &tasks);
    // Tasks taken out of the board (over the bound of finished tasks, or cleared): what
    // belonged to them is let go, so a later request for one of their keys starts anew.
    void forgotten(const QStringList &ids);

private:
    void _emit();

    // Snapshots are published at once while changes are few; a flood of changes (a plain
    // upload publishes per network buffer, a peer may send thousands of tiny files) is
    // published at a bounded rate.
    static constexpr double kSnapshotBurst = 128;
    static constexpr double kSnapshotsPerSecond = 30;

    TaskRegistry _tasks;
    double _snapshotTokens = kSnapshotBurst;
    std::chrono::steady_clock::time_point _snapshotRefilled = std::chrono::steady_clock::now();
    QTimer _snapshotTimer; // a snapshot waiting for its turn
    bool _closed = false;
};

} // namespace ferlox
