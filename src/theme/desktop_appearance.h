#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <optional>

namespace ferlox {

// The desktop's appearance settings as the freedesktop settings portal publishes them on the
// session bus: the light or dark preference and the text-scaling factor, read once at start
// and followed live through the portal's SettingChanged signal.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    enum class ColorScheme {
        Unknown,      // no portal answered
        NoPreference, // the portal answered "no preference"
        Dark,
        Light,
    };
    Q_ENUM(ColorScheme)

    // Reads the current settings from the portal on `bus` (waiting a bounded time for its
    // answer) and starts following their changes. A bus that is not connected gives nothing.
    explicit DesktopAppearance(const QDBusConnection &bus, QObject *parent = nullptr);

    ColorScheme colorScheme() const { return _colorScheme; }
    // The desktop's text-scaling factor, unclamped; empty when the portal has none.
    std::optional<double> textScalingFactor() const { return _textScalingFactor; }

    static ColorScheme colorSchemeFromPortalValue(const QVariant &value);

Q_SIGNALS:
    void colorSchemeChanged(ferlox::DesktopAppearance::ColorScheme scheme);
    void textScalingFactorChanged(double factor);

private Q_SLOTS:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    std::optional<QVariant> read(const QString &nameSpace, const QString &key) const;
    void applyColorScheme(const QVariant &value);
    void applyTextScalingFactor(const QVariant &value);

    QDBusConnection _bus;
    ColorScheme _colorScheme = ColorScheme::Unknown;
    std::optional<double> _textScalingFactor;
};

} // namespace ferlox
