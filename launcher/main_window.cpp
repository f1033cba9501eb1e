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
    const QSize size = description.size.boundedTo(available.size()).expandedTo(description.minimumSize);
    const QPoint position = description.position.value_or(
        available.topLeft() + QPoint((available.width() - size.width()) / 2, (available.height() - size.height()) / 2));
    return QRect(position, size);
}

MainWindow::MainWindow(QQmlApplicationEngine &engine, const WindowDescription &description)
    : m_engine(engine), m_description(description)
{
}

bool MainWindow::open()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect frame = frameFor(m_description, screen ? screen->availableGeometry() : QRect(QPoint(0, 0), m_description.size));
    if (!startApp(m_engine))
        return false;
    m_window = m_engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    if (!m_window)
        return false;
    m_window->setTitle(QString::fromUtf8(m_description.title));
    m_window->setMinimumSize(m_description.minimumSize);
    m_window->setGeometry(frame);
    // Owned by the window.
    new QuitConfirmation(m_window, m_engine, [window = m_window] {
        return windowHasRunningTransfer(window);
    });
    RegisterGeneratedPlugins(platform::PluginRegistry::instance(), m_engine);
    return true;
}

} // namespace ferlox
