#pragma once

#include "models/transfer_task.h"

#include <QList>

class QQuickWindow;

namespace ferlox {

// Whether any task is connecting or transferring: what closing the window would cut off.
bool hasRunningTransfer(const QList<TransferTask> &tasks);

// Whether a task of the home screen's controller shown in window is connecting or
// transferring.
bool windowHasRunningTransfer(const QQuickWindow *window);

} // namespace ferlox
