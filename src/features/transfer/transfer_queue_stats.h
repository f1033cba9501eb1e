#pragma once

#include "features/transfer/transfer_rate.h"
#include "models/transfer_task.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace ferlox {

// The transfer queue's counters: how many tasks are in each group and how many of their
// bytes have moved. A canceled task counts as failed here; `stoppedCount` tells how many of
// the failed ones were stopped on purpose (canceled by the user, rejected by the peer), so the
// screen names only faults as failures.
struct TransferQueueStats {
    Q_GADGET
    QML_VALUE_TYPE(transferQueueStats)
    Q_PROPERTY(int totalCount MEMBER totalCount CONSTANT)
    Q_PROPERTY(int completedCount MEMBER completedCount CONSTANT)
    Q_PROPERTY(int failedCount MEMBER failedCount CONSTANT)
    Q_PROPERTY(int queuedCount MEMBER queuedCount CONSTANT)
    Q_PROPERTY(int activeCount MEMBER activeCount CONSTANT)
    Q_PROPERTY(qint64 totalBytes MEMBER totalBytes CONSTANT)
    Q_PROPERTY(qint64 transferredBytes MEMBER transferredBytes CONSTANT)
    Q_PROPERTY(int stoppedCount MEMBER stoppedCount CONSTANT)
    Q_PROPERTY(int retryableCount MEMBER retryableCount CONSTANT)
    Q_PROPERTY(double progress READ progress CONSTANT)
    Q_PROPERTY(int percent READ percent CONSTANT)

public:
    int totalCount = 0;
    int completedCount = 0;
    int failedCount = 0;
    int queuedCount = 0;
    int activeCount = 0;
    int stoppedCount = 0;   // of failedCount: canceled by the user or rejected by the peer
    int retryableCount = 0; // what "retry failed" resumes
    qint64 totalBytes = 0;
    // Each task's transferred bytes clamped into [0, its totalBytes].
    qint64 transferredBytes = 0;

    static TransferQueueStats from(const QList<TransferTask> &tasks);

    // Counts one task (or `files` files of one status, with their summed bytes) into exactly
    // one group.
    void add(TransferStatus status, qint64 taskTotalBytes, qint64 taskTransferredBytes, bool stoppedOnPurpose = false,
             bool retryable = false, int files = 1);
    // Counts the tasks another one counted.
    void merge(const TransferQueueStats &other);
    // transferredBytes clamped into [0, totalBytes] over totalBytes; 0 when totalBytes is 0.
    double progress() const;
    // progress as a whole percentage, rounded down, and below 100 while a task is not
    // finished: the summary never reads 100 % while files are pending.
    int percent() const;

    bool operator==(const TransferQueueStats &) const = default;
};

// Keeps TransferQueueStats and the overall rate text up to date for a task model with the
// roles status (status name), totalBytes, transferredBytes, taskId, stoppedOnPurpose and
// retryable, recounting on every change of the model. A row with a groupStats role (a folder's
// group row) counts as the files it holds, its groupPendingBytes as their bytes still to come;
// rows of depth 1 (the files of an expanded group) are counted by their group's row.
class TransferQueueCounter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *tasks READ tasks WRITE setTasks NOTIFY tasksChanged)
    Q_PROPERTY(ferlox::TransferQueueStats stats READ stats NOTIFY statsChanged)
    // Overall rate and time left of the running tasks ("" while unknown).
    Q_PROPERTY(QString rateText READ rateText NOTIFY statsChanged)

public:
    explicit TransferQueueCounter(QObject *parent = nullptr);

    QAbstractItemModel *tasks() const { return _tasks; }
    void setTasks(QAbstractItemModel *tasks);
    TransferQueueStats stats() const { return _stats; }
    QString rateText() const { return _rateText; }

Q_SIGNALS:
    void tasksChanged();
    void statsChanged();

private:
    void recount();

    QPointer<QAbstractItemModel> _tasks;
    QList<QMetaObject::Connection> _connections;
    TransferQueueStats _stats;
    TransferRateEstimator _rates;
    QHash<QString, qint64> _fedCounts; // the count each running task last gave the estimator
    QString _rateText;
};

} // namespace ferlox

Q_DECLARE_METATYPE(ferlox::TransferQueueStats)
