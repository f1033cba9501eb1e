/*
 * Turns a peer's announcement into a device record and maps platforms to names and back. Both
 * mappings share one table, whose positions stand for the enum's ordinals.
 */
#include "models/nearby_device.h"

#include "support/display_text.h"

#include <array>

namespace ferlox {

namespace {
// Must keep the order of DevicePlatform, since an index is cast straight to a value: "macos" at
// index 2 becomes DevicePlatform::macos.
constexpr std::array<const char *, 6> kPlatformNames = {"android", "ios",   "macos",
                                                        "windows", "linux", "unknown"};
}

DevicePlatform devicePlatformFromName(const QString &name)
{
    for (std::size_t i = 0; i < kPlatformNames.size(); ++i) {
        if (name == QLatin1String(kPlatformNames[i]))
            return static_cast<DevicePlatform>(i);
    }
    // The comparison is case-sensitive, so "Windows" ends up here too.
    return DevicePlatform::unknown;
}

QString devicePlatformName(DevicePlatform platform)
{
    // at() throws std::out_of_range for a value outside the table instead of reading past it.
    return QString::fromLatin1(kPlatformNames.at(static_cast<std::size_t>(platform)));
}

NearbyDevice NearbyDevice::fromDiscoveryJson(const Json &object, const QString &host)
{
    NearbyDevice device;
    device.deviceId = json::requireString(object, "deviceId");
    // Shown in the window and remembered: without invisible characters, and bounded.
    device.name = display_text::displayName(
        json::optionalString(object, "name").value_or(QStringLiteral("Unknown Device")));
    device.platform = devicePlatformFromName(json::optionalString(object, "platform").value_or(QString()));
    device.host = host;
    device.port = json::optionalInteger(object, "port").value_or(0);
    // This device's own clock, not a time taken from the announcement.
    device.lastSeen = Timestamp::now();
    device.fingerprint = json::optionalString(object, "fingerprint");
    device.publicKey = json::optionalString(object, "publicKey");
    return device;
}

NearbyDevice NearbyDevice::copyWith(const QString &newPublicKey) const
{
    NearbyDevice copy = *this;
    copy.publicKey = newPublicKey;
    return copy;
}

} // namespace ferlox
