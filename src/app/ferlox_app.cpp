#include "app/ferlox_app.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QUrl>

namespace ferlox {

bool FerloxApp::show(QQmlApplicationEngine &engine)
{
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kTitle));
    if (QQuickStyle::name().isEmpty())
        QQuickStyle::setStyle(QStringLiteral("Material"));
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Ferlox/app/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

} // namespace ferlox
