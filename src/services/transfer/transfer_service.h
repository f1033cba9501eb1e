#pragma once

#include "models/transfer_task.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

namespace ferlox {

// The transfer service as the rest of the system sees it: a receiver that starts and
// stops, and the stream of task snapshots (every task of the run, newest first).
class TransferService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Completes when the receiver listens; throws SocketError when it cannot.
    virtual QCoro::Task<> start() = 0;
    // Closes the receiver and the task stream.
    virtual QCoro::Task<> stop() = 0;

Q_SIGNALS:
    // The task stream: a new list after every change of a task.
    void tasksChanged(const QList<ferlox::TransferTask> &tasks);
    // The task stream has ended; nothing is published after it.
    void closed();
};

} // namespace ferlox
