#include "features/transfer/task_list_model.h"

#include "features/transfer/task_presentation.h"
#include "support/display_text.h"

namespace ferlox {

TaskListModel::TaskListModel(QObject *parent)
    : KeyedListModel({"taskId", "fileName", "peerName", "direction", "status", "statusText", "statusIcon",
                      "progress", "totalBytes", "transferredBytes", "bytesText", "errorMessage", "savedPath",
                      "sourcePath", "imagePath", "isImage", "thumbnailIcon", "canToggle", "toggleLabel",
                      "toggleIcon", "toggleResumes", "canCancel", "canReveal", "canShare", "isActive",
                      "rateText"},
                     parent)
{
}

QHash<QString, QString> TaskListModel::_rateTexts(const QList<TransferTask> &tasks)
{
    const auto now = TransferRateEstimator::Clock::now();
    QHash<QString, QString> texts;
    for (const TransferTask &task : tasks) {
        if (task.status == TransferStatus::transferring)
            texts.insert(task.id, m_rates.update(task.id, task.transferredBytes, task.totalBytes, now));
    }
    for (const TransferTask &task : std::as_const(m_tasks)) {
        if (!texts.contains(task.id))
            m_rates.forget(task.id);
    }
    return texts;
}

void TaskListModel::setTasks(const QList<TransferTask> &tasks)
{
    const QHash<QString, QString> rateTexts = _rateTexts(tasks);
    applySnapshot(
        tasks.size(), [&](qsizetype i) { return tasks.at(i).id; },
        [&](qsizetype i, qsizetype previous) {
            const QString &id = tasks.at(i).id;
            return previous < m_tasks.size() && tasks.at(i) == m_tasks.at(previous)
                   && rateTexts.value(id) == m_rateTexts.value(id);
        },
        [&](qsizetype i) {
            const TransferTask &task = tasks.at(i);
            const presentation::TaskPresentation look = presentation::presentTask(task);
            return Values{task.id, task.fileName, task.peerName, task.directionName(), task.statusName(),
                          look.statusText, look.statusIcon, task.progress(), task.totalBytes,
                          task.transferredBytes, look.bytesText,
                          // An error text may quote a peer's answer.
                          display_text::withoutInvisibles(task.errorMessageText()), task.savedPathText(),
                          task.sourcePathText(), look.imagePath, presentation::isImage(task.fileName),
                          look.thumbnailIcon, look.canToggle, look.toggleLabel, look.toggleIcon,
                          look.toggleResumes, look.canCancel, look.canReveal, look.canShare, look.isActive,
                          rateTexts.value(task.id)};
        });
    m_tasks = tasks;
    m_rateTexts = rateTexts;
}

} // namespace ferlox
