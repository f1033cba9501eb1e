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
    m_refreshTimer.setInterval(kRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TaskListModel::refresh);
}

void TaskListModel::_sample(Clock::time_point now, bool takeCounts)
{
    QHash<QString, QString> texts;
    QSet<QString> waiting;
    QSet<QString> unanswered;
    QList<QString> running;
    bool offerWaitsForItsBound = false;
    const Timestamp wallNow = m_wallClock();
    for (const TransferTask &task : std::as_const(m_snapshot)) {
        if (presentation::isUnansweredOffer(task, wallNow))
            unanswered.insert(task.id);
        else if (presentation::isWaitingOffer(task))
            offerWaitsForItsBound = true;
        if (task.status != TransferStatus::transferring)
            continue;
        running.append(task.id);
        QString text = takeCounts ? m_rates.update(task.id, task.transferredBytes, task.totalBytes, now)
                                  : m_nextRateTexts.value(task.id);
        if (task.direction == TransferDirection::receiving && m_rates.isStalled(task.id, now)) {
            waiting.insert(task.id);
            text.clear(); // no rate and no time left while nothing moves
        }
        texts.insert(task.id, text);
    }
    if (takeCounts)
        m_rates.retain(running);
    m_nextRateTexts = std::move(texts);
    m_waiting = std::move(waiting);
    m_unanswered = std::move(unanswered);
    if (running.isEmpty() && !offerWaitsForItsBound)
        m_refreshTimer.stop();
    else if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

QList<TransferTask> TaskListModel::_displayOrder() const
{
    if (!m_holdOrder)
        return m_snapshot;
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < m_snapshot.size(); ++i)
        indexById.insert(m_snapshot.at(i).id, i);
    QList<TransferTask> shown;
    shown.reserve(m_snapshot.size());
    for (const TransferTask &task : m_shown) {
        const auto it = indexById.constFind(task.id);
        if (it == indexById.cend())
            continue;
        shown.append(m_snapshot.at(*it));
        indexById.erase(it);
    }
    for (const TransferTask &task : m_snapshot) {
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
            return !rebuildAll && previous < m_shown.size() && shown.at(i) == m_shown.at(previous)
                   && m_nextRateTexts.value(id) == m_rateTexts.value(id)
                   && m_waiting.contains(id) == m_shownWaiting.contains(id)
                   && m_unanswered.contains(id) == m_shownUnanswered.contains(id);
        },
        [&](qsizetype i) {
            const TransferTask &task = shown.at(i);
            const bool waiting = m_waiting.contains(task.id);
            const presentation::TaskPresentation look = presentation::presentTask(task, waiting, m_unanswered.contains(task.id));
            return Values{task.id, task.fileName, m_peerNames.displayName(task.peerName), task.directionName(),
                          task.statusName(), look.statusText, look.statusIcon, task.progress(), task.totalBytes,
                          task.transferredBytes, look.bytesText,
                          // An error text may quote a peer's answer.
                          display_text::withoutInvisibles(look.message), task.savedPathText(),
                          task.sourcePathText(), look.imagePath, presentation::isImage(task.fileName),
                          look.thumbnailIcon, look.canToggle, look.toggleLabel, look.toggleIcon,
                          look.toggleResumes, look.canCancel, look.canReveal, look.canShare, look.isActive,
                          m_nextRateTexts.value(task.id), look.statusTone, look.messageIsError, look.isFinished,
                          look.stoppedOnPurpose, look.retryable, waiting};
        });
    m_shown = shown;
    m_rateTexts = m_nextRateTexts;
    m_shownWaiting = m_waiting;
    m_shownUnanswered = m_unanswered;
}

void TaskListModel::setTasks(const QList<TransferTask> &tasks)
{
    m_snapshot = tasks;
    _resample(true);
}

void TaskListModel::refresh()
{
    _resample(false);
}

void TaskListModel::_resample(bool takeCounts)
{
    const QSet<QString> waitingBefore = m_waiting;
    const QSet<QString> unansweredBefore = m_unanswered;
    _sample(m_clock(), takeCounts);
    _apply(false);
    if (m_waiting != waitingBefore)
        Q_EMIT waitingChanged();
    if (!(m_unanswered - unansweredBefore).isEmpty())
        Q_EMIT offerWentUnanswered();
}

void TaskListModel::setPeerNames(const PeerNames &names)
{
    if (names == m_peerNames)
        return;
    m_peerNames = names;
    _apply(true);
}

void TaskListModel::setHoldOrder(bool hold)
{
    if (hold == m_holdOrder)
        return;
    m_holdOrder = hold;
    Q_EMIT holdOrderChanged();
    if (!hold)
        _apply(false);
}

} // namespace ferlox
