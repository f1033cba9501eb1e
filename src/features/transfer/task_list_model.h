#pragma once

#include "features/shared/keyed_list_model.h"
#include "models/transfer_task.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

namespace ferlox {

// The transfer tasks as the queue view shows them, keyed by task id; every logic value a
// card needs (status text, which buttons apply, byte texts) is a role.
class TaskListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's controller")

public:
    explicit TaskListModel(QObject *parent = nullptr);

    void setTasks(const QList<TransferTask> &tasks);
    const QList<TransferTask> &tasks() const { return m_tasks; }

private:
    QList<TransferTask> m_tasks;
};

} // namespace ferlox
