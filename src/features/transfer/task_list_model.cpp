#include "features/transfer/task_list_model.h"

#include "features/transfer/task_presentation.h"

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

void TaskListModel::setTasks(const QList<TransferTask> &tasks)
{
    applySnapshot(
        tasks.size(), [&](qsizetype i) { return tasks.at(i).id; },
        [&](qsizetype i, qsizetype previous) { return previous < m_tasks.size() && tasks.at(i) == m_tasks.at(previous); },
        [&](qsizetype i) {
            const TransferTask &task = tasks.at(i);
            const presentation::TaskPresentation look = presentation::presentTask(task);
            return Values{task.id, task.fileName, task.peerName, task.directionName(), task.statusName(),
                          look.statusText, look.statusIcon, task.progress(), task.totalBytes,
                          task.transferredBytes, look.bytesText, task.errorMessageText(), task.savedPathText(),
                          task.sourcePathText(), look.imagePath, presentation::isImage(task.fileName),
                          look.thumbnailIcon, look.canToggle, look.toggleLabel, look.toggleIcon,
                          look.toggleResumes, look.canCancel, look.canReveal, look.canShare, look.isActive,
                          QString()};
        });
    m_tasks = tasks;
}

} // namespace ferlox
