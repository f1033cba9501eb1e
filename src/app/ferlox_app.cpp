/*
 * Prepares the style, the QML types and the font, then loads the main window. The order in show
 * matters: the style has to be chosen before Qt Quick Controls are loaded, and followTextScale
 * finds the theme singleton only after registerTypes.
 */
#include "app/ferlox_app.h"

#include "theme/ferlox_theme.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqml.h>
#include <cmath>

// Generated with the QML module: registers its C++ types.
void qml_register_types_Ferlox();

namespace ferlox {

namespace {

QFont scaledFont(const QFont &base, qreal scale)
{
    QFont font = base;
    // A font is sized either in points or in pixels, and the unused size is -1. Pixel sizes are
    // whole, so 13 at 1.25 gives 16.25 and becomes 16.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * scale);
    else if (base.pixelSize() > 0)
        font.setPixelSize(int(std::lround(base.pixelSize() * scale)));
    return font;
}

} // namespace

bool FerloxApp::show(QQmlApplicationEngine &engine)
{
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kTitle));
    if (QQuickStyle::name().isEmpty())
        QQuickStyle::setStyle(QStringLiteral("Material"));
    engine.addImportPath(QStringLiteral("qrc:/"));
    registerTypes();
    followTextScale(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Ferlox/app/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

void FerloxApp::registerTypes()
{
    if (qmlTypeId("Ferlox", 1, 0, "FerloxTheme") < 0)
        qml_register_types_Ferlox();
}

void FerloxApp::followTextScale(QQmlEngine &engine)
{
    auto *theme = engine.singletonInstance<FerloxTheme *>(qmlTypeId("Ferlox", 1, 0, "FerloxTheme"));
    if (!theme)
        return;
    // The font the desktop gave the application, before any scaling of ours.
    static const QFont desktopFont = QGuiApplication::font();
    // Each change scales the desktop's font afresh, so factors do not multiply: 10 pt at 1.5 gives
    // 15 pt, and a later 2.0 gives 20 pt, not 30.
    const auto apply = [theme] { QGuiApplication::setFont(scaledFont(desktopFont, theme->textScale())); };
    apply();
    QObject::connect(theme, &FerloxTheme::textScaleChanged, theme, apply);
}

} // namespace ferlox
