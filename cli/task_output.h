#pragma once

#include "models/transfer_task.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

namespace ferlox::cli {

// One line of JSON for a task snapshot:
// {"tasks":[{"id":…,"fileName":…,"status":…,"direction":…,"peerName":…,
//   "transferredBytes":…,"totalBytes":…,"savedPath":…,"errorMessage":…}]}
// (savedPath and errorMessage are null when absent; errorMessage is the task's error, else
// its progress note).
QString taskSnapshotJson(const QList<TransferTask> &tasks);

// The lines of a command that prints task snapshots as they come: each line (the format of
// taskSnapshotJson) holds only the tasks that changed since the line before, every task on
// the first, in the snapshot's order; so the output grows with the work done, not with the
// tasks held times the changes (a folder of thousands of files).
class TaskChangeLines {
public:
    // The line for the snapshot; "" when no task changed.
    QString next(const QList<TransferTask> &tasks);

private:
    QHash<QString, TransferTask> _last; // the tasks of the last snapshot, by id
};

// Byte counts as the screens show them: B, KB, MB, GB with one decimal.
QString formatBytes(qint64 bytes);

// Human output of task snapshots: a progress line per task with bar, bytes and speed (at
// most a few per second per task), and one line when a task ends.
class TaskProgressPrinter {
public:
    void update(const QList<TransferTask> &tasks);

private:
    struct Seen {
        TransferStatus status = TransferStatus::queued;
        qint64 transferred = 0;
        qint64 startBytes = 0;
        QElapsedTimer started;
        QElapsedTimer lastPrint;
        bool ended = false;
    };
    QHash<QString, Seen> _seen;
};

} // namespace ferlox::cli
