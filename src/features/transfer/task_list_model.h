#pragma once

#include "features/shared/keyed_list_model.h"
#include "features/transfer/transfer_rate.h"
#include "models/transfer_task.h"

#include <QHash>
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
    // The rate and time left of every transferring task, from its byte counts over the
    // estimator's sliding window; "" while unknown and for tasks not transferring.
    QHash<QString, QString> _rateTexts(const QList<TransferTask> &tasks);

    QList<TransferTask> m_tasks;
    TransferRateEstimator m_rates;
    QHash<QString, QString> m_rateTexts;
};

} // namespace ferlox
