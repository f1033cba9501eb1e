#pragma once

#include "features/transfer/task_presentation.h"
#include "features/transfer/transfer_queue_stats.h"
#include "models/transfer_task.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>

namespace ferlox {

// The top folder on disk of a received file saved at `savedPath` in `folder` (its folder
// relative to the receive folder): the file's folder, up one level per segment below the top.
QString topFolderPathOf(const QString &savedPath, const QString &folder);

// The files of one folder sent or received in one send action, summed up for the queue's
// group row. A file belongs to a group when it has both a folder and a batch; the group is
// named by its direction, batch and top folder.
struct TaskGroup {
    QString key;
    TransferDirection direction = TransferDirection::sending;
    QString folderName;  // the top folder
    QString peerName;    // of its newest file
    QString folderPath;  // a receiving group's top folder on disk, once one of its files is saved
    TransferQueueStats stats;
    // Files per status (ordinals of TransferStatus); failed and canceled files that were
    // stopped on purpose count as canceled.
    std::array<int, 7> statusCounts{};
    // Bytes still to move of the files that are queued or running.
    qint64 pendingBytes = 0;
    // A sending folder's totals in its send action, from its newest started file (the one
    // with the highest place; ended when any file says so), and how many files and bytes of
    // the members have a place.
    BatchTotals batchTotals;
    int placedFiles = 0;
    qint64 placedBytes = 0;
    // Of the canceled files: those the send action ended without starting (no retry reaches them).
    int neverSent = 0;

    int fileCount() const { return stats.totalCount; }
    int count(TransferStatus status) const { return statusCounts[static_cast<size_t>(status)]; }
    // Queued, connecting, transferring or paused.
    int unfinishedCount() const;
    // The group's status from its files: completed when all are; transferring while one
    // connects or transfers; failed when one failed (and none runs); paused when every
    // unfinished one is paused; queued while others wait; canceled when the rest were
    // stopped on purpose.
    TransferStatus status() const;

    void add(const TransferTask &task);
    // Once every member is added: counts the files of a sending folder that are not on the
    // board. Those before the newest started file finished and left it (cleared, or over its
    // bound of finished tasks) and count as completed; those after it were not started yet
    // and count as queued, as paused while every unfinished file is paused, and as canceled
    // once a file says that the send action ended without them (a canceled folder).
    // Without totals (a receiving folder, an older task) nothing changes.
    void countUnlisted();

    bool operator==(const TaskGroup &) const = default;
};

// The group key of a task: "" for a loose file (no folder or no batch).
QString taskGroupKey(const TransferTask &task);

// What a group's buttons do to its files.
enum class GroupAction { pause, resume, cancel };

// The groups of one snapshot, found in one pass with an index from key to group.
class TaskGrouping {
public:
    void build(const QList<TransferTask> &tasks);

    // The group of the snapshot's task at `index`, or -1 for a loose file.
    qsizetype groupOf(qsizetype taskIndex) const { return _groupOfTask.value(taskIndex, -1); }
    const QList<TaskGroup> &groups() const { return _groups; }
    // The snapshot indices of a group's files, in snapshot order.
    const QList<qsizetype> &members(qsizetype group) const { return _members.at(group); }
    qsizetype find(const QString &key) const { return _byKey.value(key, -1); }

    // The ids of the group's files that the action applies to, as the per-task actions take
    // them: pause the running files, resume or retry the paused, failed and canceled ones
    // (sending only; oldest first, the order they were sent in), cancel every unfinished file.
    QStringList actionTargets(const QList<TransferTask> &tasks, const QString &key, GroupAction action) const;
    // The batch of a sending group, whose files not yet started the group's buttons hold or
    // end too; "" for a receiving group (its sender holds those) or an unknown key.
    QString sendingBatch(const QList<TransferTask> &tasks, const QString &key) const;

private:
    QList<TaskGroup> _groups;
    QList<QList<qsizetype>> _members;
    QList<qsizetype> _groupOfTask;
    QHash<QString, qsizetype> _byKey;
};

namespace presentation {
// A group row's look: the status, toggle, cancel and byte texts a card shows, worked out as
// for one task that stands for the whole folder. waitingForSender: a receiving group whose
// data stalled.
TaskPresentation presentGroup(const TaskGroup &group, bool waitingForSender = false);
// "12 / 42 个文件": files completed over files.
QString groupFilesText(const TaskGroup &group);
// "2 个文件失败" when files failed, else "".
QString groupMessage(const TaskGroup &group);
} // namespace presentation

} // namespace ferlox
