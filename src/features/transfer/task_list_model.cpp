#include "features/transfer/task_list_model.h"

#include "features/transfer/task_presentation.h"
#include "support/display_text.h"

namespace ferlox {

TaskListModel::TaskListModel(QObject *parent)
    : KeyedListModel({"taskId", "fileName", "peerName", "direction", "status", "statusText", "statusIcon",
                      "progress", "totalBytes", "transferredBytes", "bytesText", "errorMessage", "savedPath",
                      "sourcePath", "imagePath", "isImage", "thumbnailIcon", "canToggle", "toggleLabel",
                      "toggleIcon", "toggleResumes", "canCancel", "canReveal", "canShare", "isActive",
                      "rateText", "statusTone", "messageIsError", "isFinished", "stoppedOnPurpose", "retryable",
                      "isWaiting"},
                     parent)
{
    _refreshTimer.setInterval(kRefreshInterval);
    connect(&_refreshTimer, &QTimer::timeout, this, &TaskListModel::refresh);
}

void TaskListModel::_sample(Clock::time_point now, bool takeCounts)
{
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
        if (task.status != TransferStatus::transferring)
            continue;
        running.append(task.id);
        QString text = takeCounts ? _rates.update(task.id, task.transferredBytes, task.totalBytes, now)
                                  : _nextRateTexts.value(task.id);
        if (task.direction == TransferDirection::receiving && _rates.isStalled(task.id, now)) {
            waiting.insert(task.id);
            text.clear(); // no rate and no time left while nothing moves
        }
        texts.insert(task.id, text);
    }
    if (takeCounts)
        _rates.retain(running);
    _nextRateTexts = std::move(texts);
    _waiting = std::move(waiting);
    _unanswered = std::move(unanswered);
    if (running.isEmpty() && !offerWaitsForItsBound)
        _refreshTimer.stop();
    else if (!_refreshTimer.isActive())
        _refreshTimer.start();
}

QList<TransferTask> TaskListModel::_displayOrder() const
{
    if (!_holdOrder)
        return _snapshot;
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < _snapshot.size(); ++i)
        indexById.insert(_snapshot.at(i).id, i);
    QList<TransferTask> shown;
    shown.reserve(_snapshot.size());
    for (const TransferTask &task : _shown) {
        const auto it = indexById.constFind(task.id);
        if (it == indexById.cend())
            continue;
        shown.append(_snapshot.at(*it));
        indexById.erase(it);
    }
    for (const TransferTask &task : _snapshot) {
        if (indexById.contains(task.id))
            shown.append(task);
    }
    return shown;
}

void TaskListModel::_apply(bool rebuildAll)
{
    const QList<TransferTask> shown = _displayOrder();
    applySnapshot(
        shown.size(), [&](qsizetype i) { return shown.at(i).id; },
        [&](qsizetype i, qsizetype previous) {
            const QString &id = shown.at(i).id;
            return !rebuildAll && previous < _shown.size() && shown.at(i) == _shown.at(previous)
                   && _nextRateTexts.value(id) == _rateTexts.value(id)
                   && _waiting.contains(id) == _shownWaiting.contains(id)
                   && _unanswered.contains(id) == _shownUnanswered.contains(id);
        },
        [&](qsizetype i) {
            const TransferTask &task = shown.at(i);
            const bool waiting = _waiting.contains(task.id);
            const presentation::TaskPresentation look = presentation::presentTask(task, waiting, _unanswered.contains(task.id));
            return Values{task.id, task.fileName, _peerNames.displayName(task.peerName), task.directionName(),
                          task.statusName(), look.statusText, look.statusIcon, task.progress(), task.totalBytes,
                          task.transferredBytes, look.bytesText,
                          // An error text may quote a peer's answer.
                          display_text::withoutInvisibles(look.message), task.savedPathText(),
                          task.sourcePathText(), look.imagePath, presentation::isImage(task.fileName),
                          look.thumbnailIcon, look.canToggle, look.toggleLabel, look.toggleIcon,
                          look.toggleResumes, look.canCancel, look.canReveal, look.canShare, look.isActive,
                          _nextRateTexts.value(task.id), look.statusTone, look.messageIsError, look.isFinished,
                          look.stoppedOnPurpose, look.retryable, waiting};
        });
    _shown = shown;
    _rateTexts = _nextRateTexts;
    _shownWaiting = _waiting;
    _shownUnanswered = _unanswered;
}

void TaskListModel::setTasks(const QList<TransferTask> &tasks)
{
    _snapshot = tasks;
    _resample(true);
}

void TaskListModel::refresh()
{
    _resample(false);
}

void TaskListModel::_resample(bool takeCounts)
{
    const QSet<QString> waitingBefore = _waiting;
    const QSet<QString> unansweredBefore = _unanswered;
    _sample(_clock(), takeCounts);
    _apply(false);
    if (_waiting != waitingBefore)
        Q_EMIT waitingChanged();
    if (!(_unanswered - unansweredBefore).isEmpty())
        Q_EMIT offerWentUnanswered();
}

void TaskListModel::setPeerNames(const PeerNames &names)
{
    if (names == _peerNames)
        return;
    _peerNames = names;
    _apply(true);
}

void TaskListModel::setHoldOrder(bool hold)
{
    if (hold == _holdOrder)
        return;
    _holdOrder = hold;
    Q_EMIT holdOrderChanged();
    if (!hold)
        _apply(false);
}

} // namespace ferlox
