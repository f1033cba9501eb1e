#include "app/receive_notifier.h"
#include "app/running_transfers.h"
#include "background_running.h"
#include "features/devices/devices_page.h"
#include "main_window.h"
#include "platform/app_folders.h"
#include "scene_probe.h"
#include "single_instance.h"
#include "tray_icon.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <cstring>
#include <memory>

namespace {

bool hasArgument(int argc, char *argv[], const char *argument)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], argument) == 0)
            return true;
    }
    return false;
}

} // namespace

// The Ferlox program: one running copy per session and its main window, which starts App
// and registers the native plug-ins. Closing the window hides it while the program keeps
// receiving (the setting), a tray icon where the desktop has one; `--background` starts
// with the window hidden, `--quit` ends the running copy.
// QApplication rather than QGuiApplication: the tray icon and its menu are Qt Widgets.
int main(int argc, char *argv[])
{
    if (hasArgument(argc, argv, "--quit")) {
        QCoreApplication core(argc, argv);
        return ferlox::SingleInstance::askRunningCopyToQuit();
    }
    const bool background = hasArgument(argc, argv, "--background");

    QApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    // The program ends when asked to or when the window closes for good (BackgroundRunning),
    // not when its last window is hidden or a dialog of its own closes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ferlox::SingleInstance::kServiceName));

    ferlox::SingleInstance instance;
    if (!instance.claim())
        return 0;

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    ferlox::MainWindow window(engine, ferlox::kMainWindowDescription);
    if (!window.open(!background))
        return 1;
    QQuickWindow *root = window.window();
    instance.setWindow(root);

    std::unique_ptr<ferlox::TrayIcon> tray;
    auto *running = new ferlox::BackgroundRunning(
        root, *window.quitConfirmation(), [root] { return ferlox::windowHasRunningTransfer(root); },
        [&tray] { return tray != nullptr; });
    QObject::connect(&instance, &ferlox::SingleInstance::quitRequested, running, &ferlox::BackgroundRunning::quit);
    auto *page = root->findChild<ferlox::DevicesPageState *>();
    if (page && ferlox::TrayIcon::available())
        tray = std::make_unique<ferlox::TrayIcon>(*page, [&instance] { instance.Activate(); },
                                                  [running] { running->quit(); });
    // Clicking a receipt notification shows the window at the history, also a hidden one.
    // The server's activation token matters to a Wayland compositor only; elsewhere it would
    // linger in the environment of the programs started later.
    if (auto *notifier = page ? page->findChild<ferlox::ReceiveNotifier *>() : nullptr)
        notifier->setShowHistory([&instance, page](const QString &token) {
            if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
                instance.ActivateWithToken(token);
            else
                instance.Activate();
            page->history()->openHistory();
        });
    ferlox::startSceneProbeFromEnvironment(root);
    if (tray)
        ferlox::startTrayProbeFromEnvironment(*tray);
    return app.exec();
}
