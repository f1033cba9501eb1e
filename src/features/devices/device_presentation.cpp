/*
 * Words and icon names for device cards, offers and byte counts, worked out from the arguments
 * alone with no state kept. The controller and the list models call these, so a changed text here
 * shows in both.
 */
#include "features/devices/device_presentation.h"

#include "services/transfer/transfer_names.h"

namespace ferlox::presentation {

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    // Each step divides by 1024 and stops at the first value below 1024: 1572864 bytes give
    // 1536.0, then 1.5, read as "1.5 MB".
    const double kilo = static_cast<double>(bytes) / 1024.0;
    if (kilo < 1024.0)
        return QString::number(kilo, 'f', 1) + QStringLiteral(" KB");
    const double mega = kilo / 1024.0;
    if (mega < 1024.0)
        return QString::number(mega, 'f', 1) + QStringLiteral(" MB");
    return QString::number(mega / 1024.0, 'f', 1) + QStringLiteral(" GB");
}

QString lastSeenText(Timestamp lastSeen, Timestamp now)
{
    constexpr std::int64_t kMicrosPerSecond = 1000000;
    // Integer division drops the rest: 1.9 seconds count as 1 and read "刚刚在线", 119 seconds read "1
    // 分钟前在线". A lastSeen ahead of now gives zero or less and lands in the first case.
    const std::int64_t seconds = (now.microsSinceEpoch() - lastSeen.microsSinceEpoch()) / kMicrosPerSecond;
    if (seconds <= 1)
        return QStringLiteral("刚刚在线");
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" 秒前在线");
    return QString::number(seconds / 60) + QStringLiteral(" 分钟前在线");
}

QString platformLabel(DevicePlatform platform)
{
    switch (platform) {
    case DevicePlatform::android: return QStringLiteral("Android");
    case DevicePlatform::ios: return QStringLiteral("iPhone");
    case DevicePlatform::macos: return QStringLiteral("Mac");
    case DevicePlatform::windows: return QStringLiteral("Windows");
    case DevicePlatform::linux: return QStringLiteral("Linux");
    // Leaves the switch for the fallback below, which also catches a value outside the
    // enumerators.
    case DevicePlatform::unknown: break;
    }
    return QStringLiteral("未知设备");
}

QString platformIcon(DevicePlatform platform)
{
    switch (platform) {
    case DevicePlatform::android:
    case DevicePlatform::ios:
        return QStringLiteral("smartphone");
    case DevicePlatform::macos:
    case DevicePlatform::windows:
    case DevicePlatform::linux:
        return QStringLiteral("laptop");
    case DevicePlatform::unknown: break;
    }
    return QStringLiteral("devices_other");
}

bool isManualDevice(const QString &deviceId)
{
    return deviceId.startsWith(QLatin1String("manual-"));
}

QString presenceText(const NearbyDevice &device, Timestamp now)
{
    if (isManualDevice(device.deviceId))
        return QStringLiteral("未响应");
    return lastSeenText(device.lastSeen, now);
}

QString offerShownName(const PullOffer &offer)
{
    const std::optional<QStringList> folder = transfer_names::safeFolderSegments(offer.folder);
    // No usable folder and an empty one both leave the bare name, so no name starts with a stray
    // slash.
    if (!folder || folder->isEmpty())
        return offer.name;
    return folder->join(QLatin1Char('/')) + QLatin1Char('/') + offer.name;
}

} // namespace ferlox::presentation
