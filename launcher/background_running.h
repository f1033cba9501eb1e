#pragma once

#include "quit_confirmation.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <functional>

namespace ferlox {

// What closing the main window does. With 关闭窗口后在后台继续接收 on (the stored setting,
// read at each close) the window is hidden and the program keeps receiving and announcing;
// the first time, a desktop notification tells that Ferlox keeps running and how to quit
// (and, without a tray, how to get the window back). With it off the window closes after
// the running-transfer question and the program ends.
// Quitting (Ctrl+Q in the window, the tray's 退出, `ferlox --quit`) ends the program, asking
// first over the shown window while a transfer runs.
class BackgroundRunning : public QObject {
    Q_OBJECT
public:
    using Busy = QuitConfirmation::Busy;
    using TrayShown = std::function<bool()>;

    BackgroundRunning(QQuickWindow *window, QuitConfirmation &confirmation, Busy busy, TrayShown trayShown,
                      QDBusConnection bus = QDBusConnection::sessionBus());

public Q_SLOTS:
    void quit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _hide();
    void _tellOnce(bool trayShown);

    QPointer<QQuickWindow> _window;
    Busy _busy;
    TrayShown _trayShown;
    QDBusConnection _bus;
    bool _quitting = false;
};

} // namespace ferlox
