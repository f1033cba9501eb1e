#include "theme/desktop_appearance.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QLoggingCategory>

namespace ferlox {

namespace {

Q_LOGGING_CATEGORY(lcAppearance, "ferlox.theme.appearance")

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kTextScalingKey = QStringLiteral("text-scaling-factor");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

// The window's first frame waits at most this long for the portal, so a hung portal
// delays the start by no more than this.
constexpr int kPortalReplyTimeoutMs = 1000;

// The portal's color-scheme values.
constexpr uint kPortalPrefersDark = 1;
constexpr uint kPortalPrefersLight = 2;

// Read answers a variant holding a variant; ReadOne the value's variant itself.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), _bus(bus)
{
    if (!_bus.isConnected()) {
        qCInfo(lcAppearance) << "no session bus; the appearance follows the application palette";
        return;
    }
    // Listen first, so a change between the reads and the subscription is not lost. The
    // match names no sender: a sender match waits for the bus to tell the portal's unique
    // name, and signals arriving before that answer would be dropped.
    // The slot's argument types must be known by name before the connection resolves them.
    qRegisterMetaType<QDBusVariant>();
    if (!_bus.connect(QString(), kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        qCWarning(lcAppearance) << "cannot follow the portal's setting changes" << _bus.lastError().message();
    if (const std::optional<QVariant> scheme = read(kAppearanceNamespace, kColorSchemeKey))
        applyColorScheme(*scheme);
    if (const std::optional<QVariant> factor = read(kInterfaceNamespace, kTextScalingKey))
        applyTextScalingFactor(*factor);
}

DesktopAppearance::ColorScheme DesktopAppearance::colorSchemeFromPortalValue(const QVariant &value)
{
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok)
        return ColorScheme::NoPreference;
    if (number == kPortalPrefersDark)
        return ColorScheme::Dark;
    if (number == kPortalPrefersLight)
        return ColorScheme::Light;
    return ColorScheme::NoPreference;
}

std::optional<QVariant> DesktopAppearance::read(const QString &nameSpace, const QString &key) const
{
    // ReadOne is the current method; portals older than it only know Read.
    for (const QString &method : {QStringLiteral("ReadOne"), QStringLiteral("Read")}) {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, method);
        call << nameSpace << key;
        const QDBusMessage reply = _bus.call(call, QDBus::Block, kPortalReplyTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return unwrapped(reply.arguments().constFirst());
        if (reply.errorName() != kUnknownMethod) {
            qCDebug(lcAppearance) << "portal has no" << nameSpace << key << reply.errorName();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void DesktopAppearance::applyColorScheme(const QVariant &value)
{
    const ColorScheme scheme = colorSchemeFromPortalValue(value);
    if (scheme == _colorScheme)
        return;
    _colorScheme = scheme;
    Q_EMIT colorSchemeChanged(scheme);
}

void DesktopAppearance::applyTextScalingFactor(const QVariant &value)
{
    bool ok = false;
    const double factor = value.toDouble(&ok);
    if (!ok || !(factor > 0.0) || (_textScalingFactor && *_textScalingFactor == factor))
        return;
    _textScalingFactor = factor;
    Q_EMIT textScalingFactorChanged(factor);
}

void DesktopAppearance::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    qCDebug(lcAppearance) << "setting changed" << nameSpace << key << value.variant();
    if (nameSpace == kAppearanceNamespace && key == kColorSchemeKey)
        applyColorScheme(unwrapped(value.variant()));
    else if (nameSpace == kInterfaceNamespace && key == kTextScalingKey)
        applyTextScalingFactor(unwrapped(value.variant()));
}

} // namespace ferlox
