#include "main_window.h"
#include "platform/app_folders.h"
#include "scene_probe.h"
#include "single_instance.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

// The Ferlox program: the application (closing the last window ends it), one running copy
// per session, and the main window, which starts App and registers the native plug-ins.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ferlox::SingleInstance::kServiceName));

    ferlox::SingleInstance instance;
    if (!instance.claim())
        return 0;

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    ferlox::MainWindow window(engine, ferlox::kMainWindowDescription);
    if (!window.open())
        return 1;
    instance.setWindow(window.window());
    ferlox::startSceneProbeFromEnvironment(window.window());
    return app.exec();
}
