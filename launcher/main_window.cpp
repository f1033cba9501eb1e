/*
 * Creates the main window by starting App in the engine, then applies the description's title and
 * frame and adds the close question and the native plug-ins. open must succeed before window and
 * quitConfirmation return anything but null.
 */
#include "main_window.h"

#include "app/running_transfers.h"
#include "main.h"
#include "plugins/generated_plugin_registrant.h"
#include "quit_confirmation.h"

#include <QGuiApplication>
#include <QScreen>

namespace ferlox {

QRect frameFor(const WindowDescription &description, const QRect &available)
{
    // The minimum is applied last and wins over a small screen: 1200x800 becomes 1024x600 on an
    // area of that size, but 400x560 on one of 360x500.
    const QSize size = description.size.boundedTo(available.size()).expandedTo(description.minimumSize);
    const QPoint position = description.position.value_or(
        available.topLeft() + QPoint((available.width() - size.width()) / 2, (available.height() - size.height()) / 2));
    return QRect(position, size);
}

MainWindow::MainWindow(QQmlApplicationEngine &engine, const WindowDescription &description)
    : _engine(engine), _description(description)
{
}

bool MainWindow::open(bool shown)
{
    // Must precede startApp, since initial properties only affect a root object loaded afterwards.
    _engine.setInitialProperties({{QStringLiteral("visible"), shown}});
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect frame = frameFor(_description, screen ? screen->availableGeometry() : QRect(QPoint(0, 0), _description.size));
    if (!startApp(_engine))
        return false;
    _window = _engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(_engine.rootObjects().first());
    if (!_window)
        return false;
    _window->setTitle(QString::fromUtf8(_description.title));
    _window->setMinimumSize(_description.minimumSize);
    _window->setGeometry(frame);
    // Owned by the window.
    _quitConfirmation = new QuitConfirmation(_window, _engine, [window = _window] {
        return windowHasRunningTransfer(window);
    });
    // Runs after startApp so that the picker App registered is there to become the portal picker's
    // fallback.
    RegisterGeneratedPlugins(platform::PluginRegistry::instance(), _engine);
    return true;
}

} // namespace ferlox
