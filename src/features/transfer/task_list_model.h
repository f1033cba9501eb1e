#pragma once

#include "features/shared/keyed_list_model.h"
#include "features/transfer/peer_names.h"
#include "features/transfer/task_groups.h"
#include "features/transfer/transfer_rate.h"
#include "models/transfer_task.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace ferlox {

// The transfer tasks as the queue view shows them, keyed by task id; every logic value a
// card needs (status text, which buttons apply, byte texts) is a role.
//
// Time-driven looks: a transferring task's rate and time left, and whether a receiving task
// has had no data for TransferRateEstimator::kStallAfter (its sender paused, quit or
// vanished, which nothing on the wire tells): it then reads "等待发送方…" without rate or time
// left. A timer looks at the waiting again while tasks transfer, so it shows without a
// snapshot; a send handed over to a pull offer reads as not answered once nobody has taken it
// for presentation::kOfferAnswerBound (the timer also runs while such an offer waits below
// the bound); rates are sampled from the snapshots only (a sample of an unchanged count between
// two chunks would read a chunk that took half a minute as a burst).
//
// Folder sends: the files of one folder in one send (same direction, batch and top folder,
// see TaskGrouping) show as one group row (isGroup) in the place of its newest file, with the
// folder's name, files and bytes done, rate and time left and a status summed up from its
// files; its files follow it as rows of depth 1 only while it is expanded, so a folder of
// thousands of files is one row. A group row's taskId is its group key; its groupStats role
// holds the counters of its files. Loose files are rows of their own as before.
class TaskListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's controller")
    // While true (the pointer rests on the list) rows keep their places: new tasks join at the
    // end instead of the top; the list takes its real order once it is released.
    Q_PROPERTY(bool holdOrder READ holdOrder WRITE setHoldOrder NOTIFY holdOrderChanged)

public:
    using Clock = TransferRateEstimator::Clock;
    // How often the waiting is looked at again while a task transfers.
    static constexpr std::chrono::milliseconds kRefreshInterval{1000};

    explicit TaskListModel(QObject *parent = nullptr);

    void setTasks(const QList<TransferTask> &tasks);
    // The tasks as last given (newest first), whatever order the rows hold.
    const QList<TransferTask> &tasks() const { return _snapshot; }
    // Shows pushed files as coming from the device's name where its address is known.
    void setPeerNames(const PeerNames &names);
    // A receiving task that has had no data for a while.
    bool isWaiting(const QString &taskId) const { return _waiting.contains(taskId); }

    bool holdOrder() const { return _holdOrder; }
    void setHoldOrder(bool hold);

    // Shows or hides the files of a group under its row.
    Q_INVOKABLE void setExpanded(const QString &groupKey, bool expanded);
    bool isExpanded(const QString &groupKey) const { return _expanded.contains(groupKey); }
    // The ids of the group's files that "pause", "resume" (also retry) or "cancel" applies
    // to, for the per-task actions (see TaskGrouping::actionTargets); [] for anything else.
    Q_INVOKABLE QStringList groupActionTargets(const QString &groupKey, const QString &action) const;
    // The batch of a sending group (see TaskGrouping::sendingBatch); "" for any other key.
    Q_INVOKABLE QString groupSendingBatch(const QString &groupKey) const
    {
        return _grouping.sendingBatch(_snapshot, groupKey);
    }
    const TaskGrouping &grouping() const { return _grouping; }

    // Tests drive time: the clock replaces the steady clock, and refresh() is what the timer
    // calls (the waiting is looked at again; no new rate sample).
    void setClock(std::function<Clock::time_point()> clock) { _clock = std::move(clock); }
    // The wall clock the offers' age is read from (they carry their creation time).
    void setWallClock(std::function<Timestamp()> clock) { _wallClock = std::move(clock); }
    void refresh();

Q_SIGNALS:
    void holdOrderChanged();
    // A receiving task began or stopped waiting for its sender.
    void waitingChanged();
    // A waiting pull offer passed presentation::kOfferAnswerBound untaken.
    void offerWentUnanswered();

private:
    // One shown row: a task (loose, or a file of an expanded group) or a group, with the
    // time-driven looks it was built with.
    struct RowRecord {
        QString key;
        std::optional<TransferTask> task;
        std::optional<TaskGroup> group;
        QString groupKey; // a file's group, or the group's own key
        bool expanded = false;
        QString rateText;
        bool waiting = false;
        bool unanswered = false;
        bool operator==(const RowRecord &) const = default;
    };

    // Every transferring task at `now`: whether it waits, and with takeCounts its rate
    // sampled from the snapshot's byte counts.
    void _sample(Clock::time_point now, bool takeCounts);
    // Every transferring group's rate (keyed by its group key) and whether it waits.
    void _sampleGroups(Clock::time_point now, bool takeCounts, QList<QString> &running,
                       QHash<QString, QString> &texts);
    void _resample(bool takeCounts);
    // The snapshot's tasks (as indices) in the order they are shown: the snapshot's, or
    // while held the tasks shown before in their places with new tasks after them.
    QList<qsizetype> _displayOrder() const;
    QList<RowRecord> _rowsFor(const QList<qsizetype> &order) const;
    RowRecord _taskRow(qsizetype index, const QString &groupKey) const;
    Values _valuesOf(const RowRecord &row) const;
    void _apply(bool rebuildAll);

    QList<TransferTask> _snapshot; // as given
    TaskGrouping _grouping;        // of _snapshot
    QList<RowRecord> _rows;        // as shown
    // The tasks last shown and their order (indices into _shownTasks; empty: as they come),
    // what rows keep their places by while the order is held.
    QList<TransferTask> _shownTasks;
    QList<qsizetype> _shownOrder;
    QSet<QString> _expanded;       // group keys
    TransferRateEstimator _rates;
    QHash<QString, QString> _nextRateTexts;  // sampled, by task id or group key
    QSet<QString> _waiting;
    QSet<QString> _waitingGroups;
    QSet<QString> _unanswered;      // waiting offers past the bound
    PeerNames _peerNames;
    bool _holdOrder = false;
    std::function<Clock::time_point()> _clock = [] { return Clock::now(); };
    std::function<Timestamp()> _wallClock = [] { return Timestamp::now(); };
    QTimer _refreshTimer;
};

} // namespace ferlox
