#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

namespace ferlox {

// The colour roles of the active scheme and the application's text scale, for every screen.
// No colour of the screens is written by hand: each comes from one of these roles.
class FerloxTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

#define FERLOX_THEME_ROLE(name) \
    Q_PROPERTY(QColor name READ name NOTIFY colorsChanged) \
public: \
    QColor name() const { return role(QStringLiteral(#name)); } \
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
    // The desktop's text-scaling factor, clamped to [kMinTextScale, kMaxTextScale].
    Q_PROPERTY(qreal textScale READ textScale NOTIFY textScaleChanged)

public:
    static constexpr qreal kMinTextScale = 0.9;
    static constexpr qreal kMaxTextScale = 1.08;

    explicit FerloxTheme(QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    qreal textScale() const { return m_textScale; }
    void setTextScale(qreal systemFactor);
    static qreal clampTextScale(qreal systemFactor);

    QColor role(const QString &name) const;

Q_SIGNALS:
    void colorsChanged();
    void darkChanged();
    void textScaleChanged();

private:
    bool m_dark = false;
    qreal m_textScale = 1.0;
};

} // namespace ferlox
