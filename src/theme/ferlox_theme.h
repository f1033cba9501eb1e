#pragma once

#include "theme/desktop_appearance.h"
#include "theme/tonal_spot_scheme.h"

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QQmlEngine>
#include <QVariantAnimation>
#include <array>

namespace ferlox {

// The colour roles of the active scheme and the application's text scale, for every screen.
// No colour of the screens is written by hand: each comes from one of these roles.
//
// Both schemes are the tonal-spot schemes generated from the seed colours (#176B87 light,
// #64CCC5 dark). The active one follows the desktop's light or dark preference (the settings
// portal; the application palette's lightness when no portal answers); a change blends every
// role over kTransitionMs and then settles on the exact scheme colour.
class FerloxTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

#define FERLOX_THEME_ROLE(name) \
    Q_PROPERTY(QColor name READ name NOTIFY colorsChanged) \
public: \
    QColor name() const { return _colors[std::size_t(color::ColorRole::name)]; } \
private:

    FERLOX_THEME_ROLE(primary)
    FERLOX_THEME_ROLE(onPrimary)
    FERLOX_THEME_ROLE(primaryContainer)
    FERLOX_THEME_ROLE(onPrimaryContainer)
    FERLOX_THEME_ROLE(inversePrimary)
    FERLOX_THEME_ROLE(secondary)
    FERLOX_THEME_ROLE(onSecondary)
    FERLOX_THEME_ROLE(secondaryContainer)
    FERLOX_THEME_ROLE(onSecondaryContainer)
    FERLOX_THEME_ROLE(tertiary)
    FERLOX_THEME_ROLE(onTertiary)
    FERLOX_THEME_ROLE(tertiaryContainer)
    FERLOX_THEME_ROLE(onTertiaryContainer)
    FERLOX_THEME_ROLE(error)
    FERLOX_THEME_ROLE(onError)
    FERLOX_THEME_ROLE(errorContainer)
    FERLOX_THEME_ROLE(onErrorContainer)
    FERLOX_THEME_ROLE(background)
    FERLOX_THEME_ROLE(onBackground)
    FERLOX_THEME_ROLE(surface)
    FERLOX_THEME_ROLE(onSurface)
    FERLOX_THEME_ROLE(surfaceVariant)
    FERLOX_THEME_ROLE(onSurfaceVariant)
    FERLOX_THEME_ROLE(surfaceDim)
    FERLOX_THEME_ROLE(surfaceBright)
    FERLOX_THEME_ROLE(surfaceContainerLowest)
    FERLOX_THEME_ROLE(surfaceContainerLow)
    FERLOX_THEME_ROLE(surfaceContainer)
    FERLOX_THEME_ROLE(surfaceContainerHigh)
    FERLOX_THEME_ROLE(surfaceContainerHighest)
    FERLOX_THEME_ROLE(inverseSurface)
    FERLOX_THEME_ROLE(inverseOnSurface)
    FERLOX_THEME_ROLE(outline)
    FERLOX_THEME_ROLE(outlineVariant)
    FERLOX_THEME_ROLE(shadow)
    FERLOX_THEME_ROLE(scrim)
#undef FERLOX_THEME_ROLE

    // True while the dark scheme is active.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // The desktop's text-scaling factor, clamped to [kMinTextScale, kMaxTextScale]. The
    // application font and the window's control font already carry it; a font size written
    // in QML is multiplied by it (font.pixelSize: 20 * FerloxTheme.textScale).
    Q_PROPERTY(qreal textScale READ textScale NOTIFY textScaleChanged)
    // The family of the Material Design icon font: glyphs by ligature name,
    // e.g. Text { font.family: FerloxTheme.iconFont; text: "history" }.
    Q_PROPERTY(QString iconFont READ iconFont CONSTANT)

public:
    static constexpr qreal kMinTextScale = 0.9;
    static constexpr qreal kMaxTextScale = 1.08;
    static constexpr int kTransitionMs = 200;
    static constexpr color::Argb kLightSeed = 0xFF176B87;
    static constexpr color::Argb kDarkSeed = 0xFF64CCC5;

    // Follows the desktop through the session bus.
    explicit FerloxTheme(QObject *parent = nullptr);
    // Follows the desktop through the given bus (a bus that is not connected: the palette).
    explicit FerloxTheme(const QDBusConnection &bus, QObject *parent = nullptr);

    bool dark() const { return _dark; }
    void setDark(bool dark);
    qreal textScale() const { return _textScale; }
    void setTextScale(qreal systemFactor);
    static qreal clampTextScale(qreal systemFactor);

    QString iconFont() const;

    // The role of that name in the colours shown now; an invalid colour for an unknown name.
    QColor role(const QString &name) const;
    // The settled colour of a role in the light or dark scheme.
    static QColor schemeColor(color::ColorRole role, bool dark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void colorsChanged();
    void darkChanged();
    void textScaleChanged();

private:
    using Colors = std::array<QColor, color::kRoleCount>;
    static const Colors &schemeColors(bool dark);
    bool desktopPrefersDark() const;
    void followDesktopScheme();
    void blendColors(qreal progress);

    DesktopAppearance *_appearance = nullptr;
    bool _dark = false;
    qreal _textScale = 1.0;
    Colors _colors;
    Colors _transitionStart;
    QVariantAnimation _transition;
};

} // namespace ferlox
