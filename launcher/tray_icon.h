#pragma once

#include "models/transfer_task.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ferlox {

class DevicesPageState;

// The icon in the desktop's tray (StatusNotifierItem where the desktop has a watcher): its
// picture and tooltip tell whether files are moving, and its menu has 打开 Ferlox, 接收目录
// (the receive folder in the file manager), 暂停接收 / 恢复接收 and 退出. Clicking the icon
// shows the window.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // Whether the desktop shows tray icons now.
    static bool available();

    TrayIcon(DevicesPageState &page, Action showWindow, Action quit, QObject *parent = nullptr);
    ~TrayIcon() override;

    // The tooltip for these tasks: idle, receiving or sending, and how many.
    static QString toolTipFor(const QList<TransferTask> &tasks, bool paused);

    // The menu the tray shows and the picture it shows now.
    QMenu *menu() const { return _menu.get(); }
    QIcon icon() const;

private:
    void _onTasks(const QList<TransferTask> &tasks);
    void _update();

    QPointer<DevicesPageState> _page;
    std::unique_ptr<QMenu> _menu;
    QSystemTrayIcon *_icon;
    QAction *_pauseAction;
    QList<TransferTask> _tasks;
    QIcon _idleIcon;
    QIcon _activeIcon;
    QIcon _pausedIcon;
};

} // namespace ferlox
