/*
 * Turns snapshots of transfer tasks into the rows of the queue view. A new snapshot is grouped
 * first, then sampled for rates and stalled receives, and then laid out as rows that are compared
 * with the ones shown before. The timer runs the same sampling and layout without taking new byte
 * counts, and it is started and stopped by the sampling itself. The grouping holds indices into
 * the stored snapshot, so both are replaced together. While the order is held, the tasks shown
 * last decide where rows go.
 */
#include "features/transfer/task_list_model.h"

#include "features/transfer/task_presentation.h"
#include "support/display_text.h"

namespace ferlox {

// The values built in _valuesOf() carry no names and follow this order, so a role added or moved
// here needs the same change in both of its lists.
TaskListModel::TaskListModel(QObject *parent)
    : KeyedListModel({"taskId", "fileName", "peerName", "direction", "status", "statusText", "statusIcon",
                      "progress", "totalBytes", "transferredBytes", "bytesText", "errorMessage", "savedPath",
                      "sourcePath", "imagePath", "isImage", "thumbnailIcon", "canToggle", "toggleLabel",
                      "toggleIcon", "toggleResumes", "canCancel", "canReveal", "canShare", "isActive",
                      "rateText", "statusTone", "messageIsError", "isFinished", "stoppedOnPurpose", "retryable",
                      "isWaiting", "isGroup", "groupKey", "depth", "expanded", "filesText", "groupStats",
                      "groupPendingBytes"},
                     parent)
{
    _refreshTimer.setInterval(kRefreshInterval);
    connect(&_refreshTimer, &QTimer::timeout, this, &TaskListModel::refresh);
}

void TaskListModel::_sample(Clock::time_point now, bool takeCounts)
{
    // Collected in locals, because the previous rate texts are still read while the new ones are
    // built.
    QHash<QString, QString> texts;
    QSet<QString> waiting;
    QSet<QString> unanswered;
    QList<QString> running;
    bool offerWaitsForItsBound = false;
    const Timestamp wallNow = _wallClock();
    for (const TransferTask &task : std::as_const(_snapshot)) {
        if (presentation::isUnansweredOffer(task, wallNow))
            unanswered.insert(task.id);
        else if (presentation::isWaitingOffer(task))
            offerWaitsForItsBound = true;
        // A connecting task gets no rate of its own, though it makes its group count as
        // transferring.
        if (task.status != TransferStatus::transferring)
            continue;
        running.append(task.id);
        // Without new counts the last text is carried over. A text cleared by a stall is stored
        // empty, so it stays empty until a later snapshot is sampled.
        QString text = takeCounts ? _rates.update(task.id, task.transferredBytes, task.totalBytes, now)
                                  : _nextRateTexts.value(task.id);
        if (task.direction == TransferDirection::receiving && _rates.isStalled(task.id, now)) {
            waiting.insert(task.id);
            text.clear(); // no rate and no time left while nothing moves
        }
        texts.insert(task.id, text);
    }
    // Has to run before retain(), since it adds the group keys to the running list, and before
    // _nextRateTexts is replaced, since it reads the old group texts.
    _sampleGroups(now, takeCounts, running, texts);
    if (takeCounts)
        _rates.retain(running);
    _nextRateTexts = std::move(texts);
    _waiting = std::move(waiting);
    _unanswered = std::move(unanswered);
    // Once nothing runs and the last offer has passed its bound, time alone changes no row, so the
    // timer can rest.
    if (running.isEmpty() && !offerWaitsForItsBound)
        _refreshTimer.stop();
    else if (!_refreshTimer.isActive())
        _refreshTimer.start();
}

void TaskListModel::_sampleGroups(Clock::time_point now, bool takeCounts, QList<QString> &running,
                                  QHash<QString, QString> &texts)
{
    QSet<QString> waiting;
    for (const TaskGroup &group : _grouping.groups()) {
        if (group.status() != TransferStatus::transferring)
            continue;
        running.append(group.key);
        // The time left counts the bytes of the files still to come, not of failed ones.
        const qint64 transferred = group.stats.transferredBytes;
        // The total is what moved plus what is pending. With 40 MB moved, 50 MB pending and 10 MB
        // in a failed file, the estimator is given 90 MB, not 100.
        QString text = takeCounts ? _rates.update(group.key, transferred, transferred + group.pendingBytes, now)
                                  : _nextRateTexts.value(group.key);
        if (group.direction == TransferDirection::receiving && _rates.isStalled(group.key, now)) {
            waiting.insert(group.key);
            text.clear();
        }
        texts.insert(group.key, text);
    }
    _waitingGroups = std::move(waiting);
}

QList<qsizetype> TaskListModel::_displayOrder() const
{
    QList<qsizetype> order;
    order.reserve(_snapshot.size());
    if (!_holdOrder) {
        // Not held: the order is the snapshot's own, 0, 1, 2 and so on.
        for (qsizetype i = 0; i < _snapshot.size(); ++i)
            order.append(i);
        return order;
    }
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < _snapshot.size(); ++i)
        indexById.insert(_snapshot.at(i).id, i);
    // An empty _shownOrder means that the tasks were shown in their own order, so the position is
    // then the index itself.
    const qsizetype shownCount = _shownOrder.isEmpty() ? _shownTasks.size() : _shownOrder.size();
    for (qsizetype i = 0; i < shownCount; ++i) {
        const auto it = indexById.constFind(_shownTasks.at(_shownOrder.isEmpty() ? i : _shownOrder.at(i)).id);
        if (it == indexById.cend())
            continue;
        order.append(*it);
        // What is left in the map after this loop are the new tasks. If A, B, C were shown and the
        // snapshot is now D, C, A, the result is A, C, D, as the indices 2, 1, 0.
        indexById.erase(it);
    }
    for (qsizetype i = 0; i < _snapshot.size(); ++i) {
        if (indexById.contains(_snapshot.at(i).id))
            order.append(i);
    }
    return order;
}

TaskListModel::RowRecord TaskListModel::_taskRow(qsizetype index, const QString &groupKey) const
{
    const TransferTask &task = _snapshot.at(index);
    return RowRecord{task.id,
                     task,
                     std::nullopt,
                     groupKey,
                     false,
                     _nextRateTexts.value(task.id),
                     _waiting.contains(task.id),
                     _unanswered.contains(task.id)};
}

QList<TaskListModel::RowRecord> TaskListModel::_rowsFor(const QList<qsizetype> &order) const
{
    QList<RowRecord> rows;
    // One flag per group: the first of its files met in the order places the group row, and its
    // later files are passed over. A loose file, two files of a collapsed group and another loose
    // file give three rows.
    QList<bool> placed(_grouping.groups().size(), false);
    for (const qsizetype index : order) {
        const qsizetype g = _grouping.groupOf(index);
        if (g < 0) {
            rows.append(_taskRow(index, {}));
            continue;
        }
        if (placed.at(g))
            continue;
        placed[g] = true;
        const TaskGroup &group = _grouping.groups().at(g);
        const bool expanded = _expanded.contains(group.key);
        rows.push_back(RowRecord{group.key, std::nullopt, group, group.key, expanded, _nextRateTexts.value(group.key),
                              _waitingGroups.contains(group.key), false});
        if (!expanded)
            continue;
        for (const qsizetype member : _grouping.members(g))
            rows.append(_taskRow(member, group.key));
    }
    return rows;
}

KeyedListModel::Values TaskListModel::_valuesOf(const RowRecord &row) const
{
    // A row holds either a group or a task; the code after this block reads the task without a
    // check.
    if (row.group) {
        const TaskGroup &group = *row.group;
        const presentation::TaskPresentation look = presentation::presentGroup(group, row.waiting);
        // Positional, in the order of the constructor's role names. The source path and image path
        // stay empty for a folder.
        return Values{group.key, group.folderName, _peerNames.displayName(group.peerName),
                      transferDirectionName(group.direction), transferStatusName(group.status()), look.statusText,
                      look.statusIcon, group.stats.progress(), group.stats.totalBytes, group.stats.transferredBytes,
                      look.bytesText, look.message, group.folderPath, QString(), QString(), false,
                      look.thumbnailIcon, look.canToggle, look.toggleLabel, look.toggleIcon, look.toggleResumes,
                      look.canCancel, look.canReveal, look.canShare, look.isActive, row.rateText, look.statusTone,
                      look.messageIsError, look.isFinished, look.stoppedOnPurpose, look.retryable, row.waiting,
                      true, group.key, 0, row.expanded, presentation::groupFilesText(group),
                      QVariant::fromValue(group.stats), group.pendingBytes};
    }
    const TransferTask &task = *row.task;
    const presentation::TaskPresentation look = presentation::presentTask(task, row.waiting, row.unanswered);
    return Values{task.id, task.fileName, _peerNames.displayName(task.peerName), task.directionName(),
                  task.statusName(), look.statusText, look.statusIcon, task.progress(), task.totalBytes,
                  task.transferredBytes, look.bytesText,
                  // An error text may quote a peer's answer.
                  display_text::withoutInvisibles(look.message), task.savedPathText(), task.sourcePathText(),
                  look.imagePath, presentation::isImage(task.fileName), look.thumbnailIcon, look.canToggle,
                  look.toggleLabel, look.toggleIcon, look.toggleResumes, look.canCancel, look.canReveal,
                  look.canShare, look.isActive, row.rateText, look.statusTone, look.messageIsError, look.isFinished,
                  look.stoppedOnPurpose, look.retryable, row.waiting, false, row.groupKey,
                  row.groupKey.isEmpty() ? 0 : 1, false, QString(), QVariant(), qint64(0)};
}

void TaskListModel::_apply(bool rebuildAll)
{
    const QList<qsizetype> order = _displayOrder();
    QList<RowRecord> rows = _rowsFor(order);
    // A row counts as unchanged when its whole record equals the one shown before, rate text and
    // waiting included. Peer names are not part of the record, so a change of names has to ask for
    // a full rebuild.
    applySnapshot(
        rows.size(), [&](qsizetype i) { return rows.at(i).key; },
        [&](qsizetype i, qsizetype previous) {
            return !rebuildAll && previous < _rows.size() && rows.at(i) == _rows.at(previous);
        },
        [&](qsizetype i) { return _valuesOf(rows.at(i)); });
    // Replaced only after applySnapshot(), whose comparison reads the old rows.
    _rows = std::move(rows);
    _shownTasks = _snapshot;
    // Kept for the next held layout, which takes the places from here; when not held, the empty
    // list stands for the snapshot's order.
    _shownOrder = _holdOrder ? order : QList<qsizetype>();
}

void TaskListModel::setExpanded(const QString &groupKey, bool expanded)
{
    // A key without a group cannot be expanded. Collapsing asks only whether the key is in the
    // set.
    if (expanded == _expanded.contains(groupKey) || (expanded && _grouping.find(groupKey) < 0))
        return;
    if (expanded)
        _expanded.insert(groupKey);
    else
        _expanded.remove(groupKey);
    // No new sampling is needed: the rate texts cover the files of collapsed groups too.
    _apply(false);
}

QStringList TaskListModel::groupActionTargets(const QString &groupKey, const QString &action) const
{
    static const QHash<QString, GroupAction> kActions{{QStringLiteral("pause"), GroupAction::pause},
                                                      {QStringLiteral("resume"), GroupAction::resume},
                                                      {QStringLiteral("cancel"), GroupAction::cancel}};
    const auto found = kActions.constFind(action);
    if (found == kActions.cend())
        return {};
    // The targets come from the snapshot, so files hidden in a collapsed group are included.
    return _grouping.actionTargets(_snapshot, groupKey, *found);
}

void TaskListModel::setTasks(const QList<TransferTask> &tasks)
{
    _snapshot = tasks;
    // Must follow the new snapshot at once, and comes before the clean-up below, which looks the
    // expanded keys up in the new groups.
    _grouping.build(_snapshot);
    // A group that is gone and comes back later starts collapsed.
    for (auto it = _expanded.begin(); it != _expanded.end();)
        it = _grouping.find(*it) < 0 ? _expanded.erase(it) : std::next(it);
    _resample(true);
}

void TaskListModel::refresh()
{
    _resample(false);
}

void TaskListModel::_resample(bool takeCounts)
{
    // Copied, because _sample() replaces both sets and the signals depend on the difference.
    const QSet<QString> waitingBefore = _waiting;
    const QSet<QString> unansweredBefore = _unanswered;
    _sample(_clock(), takeCounts);
    _apply(false);
    // The signals come after _apply(), so their receivers find the new rows. A task that starts or
    // stops waiting triggers this one.
    if (_waiting != waitingBefore)
        Q_EMIT waitingChanged();
    // Only offers new to the set count; one that leaves it, for example because it was taken,
    // sends nothing.
    if (!(_unanswered - unansweredBefore).isEmpty())
        Q_EMIT offerWentUnanswered();
}

void TaskListModel::setPeerNames(const PeerNames &names)
{
    if (names == _peerNames)
        return;
    _peerNames = names;
    // The names sit outside the row records, so without the full rebuild the rows would compare
    // equal and keep the old names.
    _apply(true);
}

void TaskListModel::setHoldOrder(bool hold)
{
    if (hold == _holdOrder)
        return;
    _holdOrder = hold;
    Q_EMIT holdOrderChanged();
    // Starting to hold needs no new layout, as the shown rows are already in their places.
    // Releasing lays the rows out in the snapshot's order.
    if (!hold)
        _apply(false);
}

} // namespace ferlox
