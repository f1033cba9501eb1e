/*
 * Sums the files of one folder in one send action up into a group, and works out which files the
 * group's buttons act on and how its row looks. A grouping is built from a whole snapshot: each
 * task with a folder and a batch is added to the group of its key, and after that the files of a
 * batch that the snapshot does not hold are counted in. The lookups use indices into that
 * snapshot, so callers must pass them the same list. The row's look is derived from the finished
 * group and changes nothing in it.
 */
#include "features/transfer/task_groups.h"

#include <QFileInfo>
#include <algorithm>

namespace ferlox {

namespace {

constexpr QChar kKeySeparator = QChar(0x1F); // never part of a batch id or a cleaned folder name

bool isRunning(TransferStatus status)
{
    return status == TransferStatus::connecting || status == TransferStatus::transferring;
}

bool isUnfinished(TransferStatus status)
{
    return status == TransferStatus::queued || isRunning(status) || status == TransferStatus::paused;
}

// The status a file counts under: a failed send that was canceled counts as canceled.
TransferStatus countedStatus(const TransferTask &task)
{
    // The stop cause is asked before the status, so a send stopped on purpose lands under canceled
    // even though its own status says failed.
    if (presentation::stopCauseOf(task) != presentation::StopCause::none)
        return TransferStatus::canceled;
    return task.status;
}

} // namespace

QString topFolderPathOf(const QString &savedPath, const QString &folder)
{
    QString path = QFileInfo(savedPath).path();
    // For "/r/a/b/c.txt" in folder "a/b" the path starts as "/r/a/b"; the one slash takes off one
    // level and leaves "/r/a". A folder without a slash takes off none.
    for (qsizetype levels = folder.count(QLatin1Char('/')); levels > 0; --levels)
        path = QFileInfo(path).path();
    return path;
}

QString taskGroupKey(const TransferTask &task)
{
    if (!task.folder || task.folder->isEmpty() || !task.batch || task.batch->isEmpty())
        return {};
    // Only the top folder enters the key, so files in "a/b" and "a/c" of one batch share the group
    // of "a". The direction keeps sent and received files apart even if their batch and folder
    // match.
    return task.directionName() + kKeySeparator + *task.batch + kKeySeparator + topFolderOf(*task.folder);
}

int TaskGroup::unfinishedCount() const
{
    return count(TransferStatus::queued) + count(TransferStatus::connecting) + count(TransferStatus::transferring)
           + count(TransferStatus::paused);
}

TransferStatus TaskGroup::status() const
{
    // The order of these tests decides mixed groups: 3 completed, 1 failed and 2 queued files read
    // as failed, but once one of the queued files connects the group reads as transferring.
    if (count(TransferStatus::completed) == fileCount())
        return TransferStatus::completed;
    if (count(TransferStatus::connecting) + count(TransferStatus::transferring) > 0)
        return TransferStatus::transferring;
    if (count(TransferStatus::failed) > 0)
        return TransferStatus::failed;
    const int unfinished = unfinishedCount();
    if (unfinished > 0)
        return count(TransferStatus::paused) == unfinished ? TransferStatus::paused : TransferStatus::queued;
    // Not all files completed and none runs, waits or failed, so at least one is canceled;
    // completed files beside it do not change the result.
    return TransferStatus::canceled;
}

void TaskGroup::add(const TransferTask &task)
{
    const TransferStatus counted = countedStatus(task);
    ++statusCounts[static_cast<size_t>(counted)];
    // The stats get the task's own status with the cancel flag beside it, while statusCounts holds
    // the counted status alone.
    stats.add(task.status, task.totalBytes, task.transferredBytes, counted == TransferStatus::canceled,
              presentation::isRetryable(task));
    // Paused files add nothing here. A file of 100 bytes with 30 moved adds 70; the clamp makes
    // one that reports 120 moved add 0 instead of lowering the sum.
    if (task.status == TransferStatus::queued || isRunning(task.status))
        pendingBytes += std::max<qint64>(0, task.totalBytes - std::clamp<qint64>(task.transferredBytes, 0, task.totalBytes));
    if (task.batchTotals.files > 0) {
        ++placedFiles;
        placedBytes += task.totalBytes;
        // Worked out before the assignment below, which would overwrite the flag: when an older
        // file says ended and the one with the highest place does not, the group still stays
        // ended.
        const bool ended = batchTotals.ended || task.batchTotals.ended;
        if (task.batchTotals.index > batchTotals.index)
            batchTotals = task.batchTotals;
        batchTotals.ended = ended;
    }
    if (folderPath.isEmpty() && task.direction == TransferDirection::receiving && task.savedPath
        && !task.savedPath->isEmpty())
        folderPath = topFolderPathOf(*task.savedPath, task.folderText());
}

// Adds to the counters, so it may run only once per built group. With 10 files in the batch, a
// highest place of 6 and 4 placed members, 2 files count as completed and 10 - 6 = 4 as not
// started.
void TaskGroup::countUnlisted()
{
    if (batchTotals.files <= 0)
        return;
    const auto countAs = [this](TransferStatus status, int files, qint64 bytes, qint64 transferred) {
        if (files <= 0)
            return;
        statusCounts[static_cast<size_t>(status)] += files;
        stats.add(status, bytes, transferred, status == TransferStatus::canceled, false, files);
    };
    const int left = std::max(0, batchTotals.index - placedFiles);
    const qint64 leftBytes = std::max<qint64>(0, batchTotals.bytesThrough - placedBytes);
    // With 600 bytes up to the highest place and 450 in the placed members, the 2 files get the
    // other 150, counted as fully moved so that the group's progress does not fall when finished
    // files leave the list.
    countAs(TransferStatus::completed, left, leftBytes, leftBytes);

    const int unstarted = std::max(0, batchTotals.files - std::max(batchTotals.index, placedFiles));
    const qint64 unstartedBytes = std::max<qint64>(0, batchTotals.bytes - batchTotals.bytesThrough);
    // Taken before the files not started are counted, so that their status follows the members
    // alone.
    const int unfinished = unfinishedCount();
    TransferStatus waiting = TransferStatus::queued;
    if (batchTotals.ended)
        waiting = TransferStatus::canceled;
    else if (unfinished > 0 && count(TransferStatus::paused) == unfinished)
        waiting = TransferStatus::paused;
    countAs(waiting, unstarted, unstartedBytes, 0);
    if (waiting == TransferStatus::canceled)
        neverSent = unstarted;
    // Paused and canceled files are left out, as in add(), because the time left is worked out
    // from these bytes.
    if (waiting == TransferStatus::queued && unstarted > 0)
        pendingBytes += unstartedBytes;
}

void TaskGrouping::build(const QList<TransferTask> &tasks)
{
    _groups.clear();
    _members.clear();
    _byKey.clear();
    // Also sizes the list to the snapshot; tasks skipped below for their empty key keep the -1.
    _groupOfTask.fill(-1, tasks.size());
    // The files of a folder come one after another: the key of the file before is reused
    // while batch and folder stay the same, which spares building a key per file.
    const TransferTask *previous = nullptr;
    QString key;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        const TransferTask &task = tasks.at(i);
        if (!previous || task.batch != previous->batch || task.folder != previous->folder
            || task.direction != previous->direction)
            key = taskGroupKey(task);
        previous = &task;
        if (key.isEmpty())
            continue;
        auto found = _byKey.constFind(key);
        if (found == _byKey.cend()) {
            TaskGroup group;
            group.key = key;
            group.direction = task.direction;
            group.folderName = topFolderOf(task.folderText());
            group.peerName = task.peerName; // the snapshot is newest first
            // The size before the append is the index the new group gets, so the insert has to
            // come first. _members grows in step with _groups and shares its indices.
            found = _byKey.insert(key, _groups.size());
            _groups.append(group);
            _members.append(QList<qsizetype>());
        }
        _groups[*found].add(task);
        _members[*found].append(i);
        _groupOfTask[i] = *found;
    }
    // Needs the final placed counts: run earlier, it would count members still to be added as
    // completed files.
    for (TaskGroup &group : _groups)
        group.countUnlisted();
}

QStringList TaskGrouping::actionTargets(const QList<TransferTask> &tasks, const QString &key,
                                        GroupAction action) const
{
    const qsizetype group = find(key);
    if (group < 0)
        return {};
    QStringList ids;
    for (const qsizetype index : _members.at(group)) {
        const TransferTask &task = tasks.at(index);
        const bool sending = task.direction == TransferDirection::sending;
        bool applies = false;
        switch (action) {
        case GroupAction::pause:
            applies = sending && isRunning(task.status);
            break;
        case GroupAction::resume:
            // Tests the task's own status, so a send that failed because it was stopped is reached
            // through failed. Queued files are in neither the pause nor the resume list.
            applies = sending
                      && (task.status == TransferStatus::paused || task.status == TransferStatus::failed
                          || task.status == TransferStatus::canceled);
            break;
        case GroupAction::cancel:
            applies = isUnfinished(task.status);
            break;
        }
        if (applies)
            ids.append(task.id);
    }
    // The snapshot is newest first; files resume in the order they were sent.
    if (action == GroupAction::resume)
        std::reverse(ids.begin(), ids.end());
    return ids;
}

QString TaskGrouping::sendingBatch(const QList<TransferTask> &tasks, const QString &key) const
{
    const qsizetype group = find(key);
    if (group < 0 || _groups.at(group).direction != TransferDirection::sending)
        return {};
    // A group is created together with its first member, so first() is valid; the batch is part of
    // the key, so it is the same for the other members.
    return tasks.at(_members.at(group).first()).batchText();
}

namespace presentation {

TaskPresentation presentGroup(const TaskGroup &group, bool waitingForSender)
{
    // One task that stands for the folder: its summed bytes and its summed-up status.
    TransferTask standIn;
    standIn.fileName = group.folderName;
    standIn.direction = group.direction;
    standIn.status = group.status();
    standIn.totalBytes = group.stats.totalBytes;
    standIn.transferredBytes = group.stats.transferredBytes;
    TaskPresentation look = presentTask(standIn, waitingForSender);
    const bool sending = group.direction == TransferDirection::sending;
    const int running = group.count(TransferStatus::connecting) + group.count(TransferStatus::transferring);
    // Files that never started have no task to resume. If 3 files are canceled and all 3 were
    // never sent, this gives 0 and the row offers no toggle.
    const int resumable = group.count(TransferStatus::paused) + group.count(TransferStatus::failed)
                          + group.count(TransferStatus::canceled) - group.neverSent;
    look.canToggle = sending && (running > 0 || resumable > 0);
    look.toggleResumes = running == 0 && resumable > 0;
    // One paused file is enough for the continue label, even if the toggle also retries failed
    // files. The pause label below also covers a group with only queued files, where canToggle is
    // false.
    if (look.toggleResumes && group.count(TransferStatus::paused) > 0) {
        look.toggleLabel = QStringLiteral("继续");
        look.toggleIcon = QStringLiteral("play_arrow");
    } else if (look.toggleResumes) {
        look.toggleLabel = QStringLiteral("重试");
        look.toggleIcon = QStringLiteral("refresh");
    } else {
        look.toggleLabel = QStringLiteral("暂停");
        look.toggleIcon = QStringLiteral("pause");
    }
    look.canCancel = group.unfinishedCount() > 0;
    look.retryable = group.stats.retryableCount > 0;
    look.stoppedOnPurpose = standIn.status == TransferStatus::canceled;
    if (look.stoppedOnPurpose) {
        look.statusText = QStringLiteral("已取消");
        look.statusIcon = QStringLiteral("cancel");
        look.statusTone = QStringLiteral("muted");
    }
    look.message = groupMessage(group);
    look.messageIsError = !look.message.isEmpty();
    look.thumbnailIcon = QStringLiteral("folder");
    look.canReveal = !group.folderPath.isEmpty();
    look.canShare = false;
    look.imagePath.clear();
    return look;
}

QString groupFilesText(const TaskGroup &group)
{
    return QStringLiteral("%1 / %2 个文件")
        .arg(QString::number(group.count(TransferStatus::completed)), QString::number(group.fileCount()));
}

QString groupMessage(const TaskGroup &group)
{
    const int failed = group.count(TransferStatus::failed);
    // Sends stopped on purpose were counted as canceled, so they do not show up as failures here.
    return failed > 0 ? QStringLiteral("%1 个文件失败").arg(failed) : QString();
}

} // namespace presentation

} // namespace ferlox
