#include "theme/ferlox_theme.h"

#include <QHash>
#include <algorithm>

namespace ferlox {

namespace {

// Interim colours until the tonal-spot schemes are generated from the seed colours.
const QHash<QString, QColor> &interimScheme(bool dark)
{
    static const QHash<QString, QColor> light{
        {QStringLiteral("primary"), QColor(0x176B87)},
        {QStringLiteral("onPrimary"), QColor(0xFFFFFF)},
        {QStringLiteral("surface"), QColor(0xF6FAFD)},
        {QStringLiteral("onSurface"), QColor(0x171C1F)},
    };
    static const QHash<QString, QColor> darkScheme{
        {QStringLiteral("primary"), QColor(0x64CCC5)},
        {QStringLiteral("onPrimary"), QColor(0x003735)},
        {QStringLiteral("surface"), QColor(0x0E1514)},
        {QStringLiteral("onSurface"), QColor(0xDDE4E2)},
    };
    return dark ? darkScheme : light;
}

} // namespace

FerloxTheme::FerloxTheme(QObject *parent) : QObject(parent) {}

void FerloxTheme::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
    Q_EMIT colorsChanged();
}

qreal FerloxTheme::clampTextScale(qreal systemFactor)
{
    return std::clamp(systemFactor, kMinTextScale, kMaxTextScale);
}

void FerloxTheme::setTextScale(qreal systemFactor)
{
    const qreal scale = clampTextScale(systemFactor);
    if (qFuzzyCompare(scale, m_textScale))
        return;
    m_textScale = scale;
    Q_EMIT textScaleChanged();
}

QColor FerloxTheme::role(const QString &name) const
{
    const auto &scheme = interimScheme(m_dark);
    return scheme.value(name, scheme.value(name.startsWith(QLatin1String("on")) ? QStringLiteral("onSurface")
                                                                                : QStringLiteral("surface")));
}

} // namespace ferlox
