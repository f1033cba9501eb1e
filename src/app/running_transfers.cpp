#include "app/running_transfers.h"

#include "features/devices/devices_page.h"
#include "features/transfer/task_list_model.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

namespace ferlox {

bool hasRunningTransfer(const QList<TransferTask> &tasks)
{
    return std::any_of(tasks.cbegin(), tasks.cend(), [](const TransferTask &task) {
        return task.status == TransferStatus::connecting || task.status == TransferStatus::transferring;
    });
}

bool windowHasRunningTransfer(const QQuickWindow *window)
{
    if (!window)
        return false;
    // The window's QML declares the home screen, and with it the controller, among the
    // window's own children.
    const QList<DevicesPageState *> pages = window->findChildren<DevicesPageState *>();
    return std::any_of(pages.cbegin(), pages.cend(),
                       [](const DevicesPageState *page) { return hasRunningTransfer(page->devices()->taskModel()->tasks()); });
}

} // namespace ferlox
