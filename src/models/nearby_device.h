#pragma once

#include "support/json.h"
#include "support/timestamp.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>

// Some compilers in GNU mode predefine "linux"; it is a platform name here.
#ifdef linux
#undef linux
#endif

namespace ferlox {

// The peer's operating system. The order (ordinals 0 to 5) is part of the record.
enum class DevicePlatform { android, ios, macos, windows, linux, unknown };

// The value whose name equals the text exactly; unknown for anything else.
DevicePlatform devicePlatformFromName(const QString &name);
QString devicePlatformName(DevicePlatform platform);

// One peer that discovery heard or that the user added by address.
struct NearbyDevice {
    Q_GADGET
    Q_PROPERTY(QString deviceId MEMBER deviceId CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString platform READ platformName CONSTANT)
    Q_PROPERTY(QString host MEMBER host CONSTANT)
    Q_PROPERTY(qint64 port MEMBER port CONSTANT)
    Q_PROPERTY(QDateTime lastSeen READ lastSeenTime CONSTANT)
    Q_PROPERTY(QString fingerprint READ fingerprintText CONSTANT)
    Q_PROPERTY(QString publicKey READ publicKeyText CONSTANT)

public:
    QString deviceId;
    QString name;
    DevicePlatform platform = DevicePlatform::unknown;
    QString host;
    qint64 port = 0;
    Timestamp lastSeen;
    std::optional<QString> fingerprint;
    std::optional<QString> publicKey;

    // Builds a device from a discovery announcement and its sender's address. Throws
    // FormatError when "deviceId" is missing and TypeError for a member of the wrong type.
    static NearbyDevice fromDiscoveryJson(const Json &object, const QString &host);

    // The same device with another public key.
    NearbyDevice copyWith(const QString &newPublicKey) const;

    QString platformName() const { return devicePlatformName(platform); }
    QDateTime lastSeenTime() const { return lastSeen.toDateTime(); }
    QString fingerprintText() const { return fingerprint.value_or(QString()); }
    QString publicKeyText() const { return publicKey.value_or(QString()); }

    bool operator==(const NearbyDevice &) const = default;
};

} // namespace ferlox

Q_DECLARE_METATYPE(ferlox::NearbyDevice)
