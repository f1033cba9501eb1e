#pragma once

#include "models/nearby_device.h"
#include "models/pull_offer.h"
#include "support/timestamp.h"

#include <QString>

namespace ferlox::presentation {

// The one byte-count formatter of every screen: "B" below 1024, then "KB", "MB", "GB" with
// one decimal. The unit is chosen on the unrounded value (1048575 bytes read "1024.0 KB").
QString formatBytes(qint64 bytes);

// How long ago a device was last heard, as the device card shows it: "刚刚在线" up to one
// second (and for a time ahead of now), then whole seconds below a minute, then whole
// minutes (there is no larger unit).
QString lastSeenText(Timestamp lastSeen, Timestamp now);

// The platform's label and icon name on a device card.
QString platformLabel(DevicePlatform platform);
QString platformIcon(DevicePlatform platform);

// A device the user added by its address.
bool isManualDevice(const QString &deviceId);

// What a device card says of its presence: the time it was last heard, or "未响应" for a
// hand-added entry. Discovery lists a hand-added entry only while nothing is heard from its
// address (a device heard there takes its place), and its lastSeen is the time it was
// added or remembered, never an answer.
QString presenceText(const NearbyDevice &device, Timestamp now);

// An offered file as the incoming list names it: for a file of a folder, the folder it will
// land in before its name ("旅行 照片/2024/a.jpg"), cleaned as the download will clean it.
QString offerShownName(const PullOffer &offer);

} // namespace ferlox::presentation
