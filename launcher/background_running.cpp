#include "background_running.h"

#include "app/background_settings.h"
#include "app/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QShortcut>
#include <QTimer>

namespace ferlox {

namespace {

Q_LOGGING_CATEGORY(lcBackground, "ferlox.background")

const QString kNoticeSummary = QStringLiteral("Ferlox 仍在后台运行");
const QString kNoticeWithTray =
    QStringLiteral("关闭窗口后仍会继续接收文件。要退出，请在托盘图标的菜单中选择“退出”，或在窗口中按 Ctrl+Q。");
const QString kNoticeWithoutTray = QStringLiteral(
    "关闭窗口后仍会继续接收文件。再次启动 Ferlox 即可打开窗口；要退出，请在窗口中按 Ctrl+Q，或运行 ferlox --quit。");

} // namespace

BackgroundRunning::BackgroundRunning(QQuickWindow *window, QuitConfirmation &confirmation, Busy busy,
                                     TrayShown trayShown, QDBusConnection bus)
    : QObject(window), _window(window), _busy(std::move(busy)), _trayShown(std::move(trayShown)), _bus(std::move(bus))
{
    // Installed after the question's filter, so this one sees a close first.
    _window->installEventFilter(this);
    connect(&confirmation, &QuitConfirmation::declined, this, [this] { _quitting = false; });
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), _window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &BackgroundRunning::quit);
}

void BackgroundRunning::quit()
{
    if (!_window || !(_busy && _busy())) {
        QCoreApplication::quit();
        return;
    }
    // A transfer runs: the question is asked over the shown window.
    _quitting = true;
    _window->show();
    _window->raise();
    _window->requestActivate();
    _window->close();
}

bool BackgroundRunning::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (!_quitting && BackgroundSettings::load().runInBackground) {
        event->ignore();
        // Hidden after the close event has been handled: the platform window is in the
        // middle of its close now.
        QTimer::singleShot(0, this, &BackgroundRunning::_hide);
        return true;
    }
    // The window may still refuse (the question); the program ends only once it is gone.
    QTimer::singleShot(0, this, [this] {
        if (!_window || !_window->isVisible())
            QCoreApplication::quit();
    });
    return QObject::eventFilter(watched, event);
}

void BackgroundRunning::_hide()
{
    if (!_window)
        return;
    _window->hide();
    qCInfo(lcBackground) << "The window is hidden; Ferlox keeps receiving";
    _tellOnce(_trayShown && _trayShown());
}

void BackgroundRunning::_tellOnce(bool trayShown)
{
    BackgroundSettings settings = BackgroundSettings::load();
    if (settings.backgroundNoticeShown)
        return;
    settings.backgroundNoticeShown = true;
    settings.save();
    _bus.asyncCall(notifications::notifyCall(0, kNoticeSummary, trayShown ? kNoticeWithTray : kNoticeWithoutTray, {},
                                             QStringLiteral("presence")));
}

} // namespace ferlox
