/*
 * Keeps the colours on screen and the text scale in step with the desktop. A portal signal or a
 * palette change leads to followDesktopScheme, which works out dark or light anew and hands it to
 * setDark. That starts an animation whose ticks refill _colors between _transitionStart and the
 * cached scheme. The role getters and role() read _colors, so they return intermediate colours
 * during a blend, while schemeColor gives the settled ones.
 */
#include "theme/ferlox_theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <algorithm>

namespace ferlox {

namespace {

Q_LOGGING_CATEGORY(lcTheme, "ferlox.theme")

// Debian's fonts-material-design-icons-iconfont.
const QString kIconFontFile =
    QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
const QString kIconFontFamily = QStringLiteral("Material Icons");

// A window colour darker than half lightness means the desktop's palette is dark.
constexpr int kDarkPaletteLightness = 128;

bool hasGuiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

bool paletteIsDark()
{
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light. Without a GUI
    // application the answer is light.
    return hasGuiApplication()
        && QGuiApplication::palette().color(QPalette::Window).lightness() < kDarkPaletteLightness;
}

QColor colorOf(color::Argb argb)
{
    return QColor::fromRgb(QRgb(argb));
}

QColor blended(const QColor &from, const QColor &to, qreal progress)
{
    const auto channel = [progress](float a, float b) { return a + (b - a) * float(progress); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

// Loads the icon font once per process; its family, or the installed family's name when the
// file cannot be loaded (fontconfig still finds the installed font by that name).
QString loadIconFont()
{
    if (!hasGuiApplication())
        return kIconFontFamily;
    const int id = QFontDatabase::addApplicationFont(kIconFontFile);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qCWarning(lcTheme) << "icon font not loaded from" << kIconFontFile;
        return kIconFontFamily;
    }
    return families.constFirst();
}

} // namespace

FerloxTheme::FerloxTheme(QObject *parent) : FerloxTheme(QDBusConnection::sessionBus(), parent) {}

FerloxTheme::FerloxTheme(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), _appearance(new DesktopAppearance(bus, this))
{
    _transition.setStartValue(0.0);
    _transition.setEndValue(1.0);
    _transition.setDuration(kTransitionMs);
    connect(&_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &progress) { blendColors(progress.toReal()); });
    // Blended float channels can differ slightly from the scheme's, so the end copies the exact
    // colours. Stopping a blend midway does not emit finished.
    connect(&_transition, &QVariantAnimation::finished, this, [this] {
        _colors = schemeColors(_dark);
        Q_EMIT colorsChanged();
    });

    // The first colours are shown as they are; only later changes are blended.
    _dark = desktopPrefersDark();
    _colors = schemeColors(_dark);
    _textScale = clampTextScale(_appearance->textScalingFactor().value_or(1.0));

    // DesktopAppearance makes its first reads in its constructor, before these connections exist,
    // so the start values above come from its getters.
    connect(_appearance, &DesktopAppearance::colorSchemeChanged, this, &FerloxTheme::followDesktopScheme);
    connect(_appearance, &DesktopAppearance::textScalingFactorChanged, this, &FerloxTheme::setTextScale);
    if (hasGuiApplication())
        QCoreApplication::instance()->installEventFilter(this);
}

bool FerloxTheme::desktopPrefersDark() const
{
    switch (_appearance->colorScheme()) {
    case DesktopAppearance::ColorScheme::Dark:
        return true;
    case DesktopAppearance::ColorScheme::Light:
        return false;
    case DesktopAppearance::ColorScheme::Unknown:
    case DesktopAppearance::ColorScheme::NoPreference:
        break;
    }
    return paletteIsDark();
}

void FerloxTheme::followDesktopScheme()
{
    setDark(desktopPrefersDark());
}

// A filter on the application object also sees events of other objects in its thread; comparing
// watched limits the reaction to the application's own palette event.
bool FerloxTheme::eventFilter(QObject *watched, QEvent *event)
{
    // Without a preference from the portal the palette decides, also when it changes.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        followDesktopScheme();
    return QObject::eventFilter(watched, event);
}

void FerloxTheme::setDark(bool dark)
{
    if (dark == _dark)
        return;
    // _dark changes first because blendColors picks its target from it. The blend starts from the
    // colours shown now, not from the old scheme, so turning back halfway causes no jump. start()
    // does nothing on a running animation, hence the stop() before it.
    _dark = dark;
    _transitionStart = _colors;
    _transition.stop();
    Q_EMIT darkChanged();
    _transition.start();
}

void FerloxTheme::blendColors(qreal progress)
{
    const Colors &target = schemeColors(_dark);
    for (std::size_t i = 0; i < _colors.size(); ++i)
        _colors[i] = blended(_transitionStart[i], target[i], progress);
    Q_EMIT colorsChanged();
}

qreal FerloxTheme::clampTextScale(qreal systemFactor)
{
    return std::clamp(systemFactor, kMinTextScale, kMaxTextScale);
}

void FerloxTheme::setTextScale(qreal systemFactor)
{
    // Comparing after the clamp keeps changes beyond the range silent: a factor going from 1.25 to
    // 1.5 gives 1.08 both times.
    const qreal scale = clampTextScale(systemFactor);
    if (qFuzzyCompare(scale, _textScale))
        return;
    _textScale = scale;
    Q_EMIT textScaleChanged();
}

QString FerloxTheme::iconFont() const
{
    // The first call fixes the family for the whole process, so it must come after the
    // QGuiApplication exists; earlier, the fallback name would be kept.
    static const QString family = loadIconFont();
    return family;
}

QColor FerloxTheme::role(const QString &name) const
{
    for (std::size_t i = 0; i < color::kRoleCount; ++i) {
        if (QLatin1String(color::kRoleNames[i].data(), qsizetype(color::kRoleNames[i].size())) == name)
            return _colors[i];
    }
    return {};
}

QColor FerloxTheme::schemeColor(color::ColorRole role, bool dark)
{
    return schemeColors(dark)[std::size_t(role)];
}

const FerloxTheme::Colors &FerloxTheme::schemeColors(bool dark)
{
    static const auto colorsOf = [](color::Argb seed, bool isDark) {
        const color::TonalSpotScheme scheme = color::TonalSpotScheme::fromSeed(seed, isDark);
        Colors colors;
        for (std::size_t i = 0; i < colors.size(); ++i)
            colors[i] = colorOf(scheme.roles[i]);
        return colors;
    };
    // Both schemes are computed on the first call, whichever is asked for, and last until the
    // process ends, so the returned reference stays valid between animation ticks.
    static const Colors light = colorsOf(kLightSeed, false);
    static const Colors darkColors = colorsOf(kDarkSeed, true);
    return dark ? darkColors : light;
}

} // namespace ferlox
