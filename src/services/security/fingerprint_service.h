#pragma once

#include <QString>

namespace ferlox {

// The short device fingerprint that discovery announcements carry: the first 32 hex digits
// of SHA-256 of "id:name", upper case, in four groups of 8 joined by "-".
class FingerprintService {
public:
    static const FingerprintService &instance();
    QString createDeviceFingerprint(const QString &deviceId, const QString &name) const;
};

} // namespace ferlox
