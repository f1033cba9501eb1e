/*
 * Hashes a device's id and name into a short grouped code, the same for the same pair.
 */
#include "services/security/fingerprint_service.h"

#include "services/security/crypto_primitives.h"

namespace ferlox {

const FingerprintService &FingerprintService::instance()
{
    static const FingerprintService service;
    return service;
}

QString FingerprintService::createDeviceFingerprint(const QString &deviceId, const QString &name) const
{
    const QByteArray digest = crypto::sha256((deviceId + QLatin1Char(':') + name).toUtf8());
    // 32 digits are the digest's first 16 bytes, which the four slices below use up exactly.
    const QString hex = QString::fromLatin1(digest.toHex().left(32)).toUpper();
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 8) + QLatin1Char('-') + hex.mid(16, 8)
           + QLatin1Char('-') + hex.mid(24, 8);
}

} // namespace ferlox
