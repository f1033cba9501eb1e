#include "main.h"
#include "platform/app_folders.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

// The Ferlox program: brings up the application and the main window's QML engine, then
// starts App, which registers its plug-ins and shows its home screen. Closing the main
// window ends the program.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QQmlApplicationEngine engine;
    if (!ferlox::startApp(engine))
        return 1;
    return app.exec();
}
