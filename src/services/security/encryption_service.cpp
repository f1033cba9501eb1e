/*
 * Derives a key for a file chunk from the device's key pair, the peer's public key, the transfer
 * id and the chunk offset, and seals or opens the chunk with it. Peer text goes through
 * decodePeerKey once; chunkKey then takes the agreement from sharedSecret and expands it with the
 * text from _aad. The key pair is made on first use, so callers need no set-up call. After that,
 * the service's shared changing state is the agreement cache, guarded by _secretsMutex.
 * ChunkOpener handles one chunk as it arrives, and its output counts only after finish() returns.
 */
#include "services/security/encryption_service.h"

#include "services/security/crypto_primitives.h"

#include <openssl/crypto.h>
#include "support/async.h"
#include "support/errors.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cstring>

namespace ferlox {

Q_LOGGING_CATEGORY(lcSecurity, "ferlox.security")

namespace {

// Seals and opens run on pool threads that may still be alive when the program ends; the
// per-thread state OpenSSL keeps for them (error queue, random generator) is released after
// every chunk, so nothing of it is left behind.
struct ReleaseThreadCryptoState {
    ~ReleaseThreadCryptoState() { EncryptionService::releaseThreadState(); }
};

} // namespace

// Only stores the seed; its length is first checked when initializeOnce derives the public key
// from it.
EncryptionService::EncryptionService(std::optional<QByteArray> privateKey) : _seed(std::move(privateKey)) {}

EncryptionService &EncryptionService::instance()
{
    // Allocated once and never deleted, so pool threads still running while the program ends keep
    // a valid object.
    static EncryptionService *service = new EncryptionService();
    return *service;
}

std::unique_ptr<EncryptionService> EncryptionService::createIndependent(std::optional<QByteArray> privateKey)
{
    return std::unique_ptr<EncryptionService>(new EncryptionService(std::move(privateKey)));
}

void EncryptionService::initializeOnce()
{
    // Every caller, on any thread, waits for the one generation and sees its result.
    std::call_once(_once, [this] {
        // If a step here throws, call_once lets the next caller try again. The members are
        // therefore set only after the public key exists, and the seed is dropped last, so a retry
        // still starts from the same seed.
        QByteArray privateKey = _seed ? *_seed : crypto::randomBytes(crypto::kX25519KeyLength);
        const QByteArray publicKey = crypto::x25519PublicKey(privateKey);
        _privateKey = std::move(privateKey);
        _publicKeyText = QString::fromLatin1(publicKey.toBase64());
        _seed.reset();
    });
}

QCoro::Task<> EncryptionService::ensureInitialized()
{
    initializeOnce();
    co_return;
}

QCoro::Task<QString> EncryptionService::publicKeyBase64()
{
    co_return publicKeyText();
}

QString EncryptionService::publicKeyText()
{
    initializeOnce();
    return _publicKeyText;
}

QByteArray EncryptionService::_aad(qint64 offset, const QString &transferId)
{
    // Offset 1048576 of transfer "t1" gives "ferlox-file-chunk-v1:t1:1048576". The offset is all
    // digits and comes last, so a colon inside the id cannot make two different pairs read alike.
    return QByteArray(kAadPrefix) + transferId.toUtf8() + ':' + QByteArray::number(offset);
}

EncryptionService::PeerKey EncryptionService::decodePeerKey(const QString &base64)
{
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The length test also refuses text without its padding: 32 bytes encode to 44 characters, and
    // the 43 left without the final "=" are not a multiple of 4.
    if (!decoded || base64.size() % 4 != 0 || base64.contains(QLatin1Char('-')) || base64.contains(QLatin1Char('_')))
        throw FormatError(QStringLiteral("Invalid Base64 public key"));
    if (decoded.decoded.size() != crypto::kX25519KeyLength)
        throw InvalidArgumentError(QStringLiteral("Public key must be 32 bytes, got %1")
                                       .arg(decoded.decoded.size()));
    return PeerKey{std::move(decoded.decoded)};
}

QByteArray EncryptionService::sharedSecret(const PeerKey &peer)
{
    // Peers choose the keys they send: the agreements kept are bounded, and all are dropped
    // when the bound is reached (a device has one key per run, so a few peers need a few).
    constexpr qsizetype kMaxKeptAgreements = 64;
    initializeOnce();
    {
        // The lock covers the lookup only, so the slow agreement below runs without holding up
        // threads that work with other peers.
        const std::lock_guard lock(_secretsMutex);
        const auto found = _sharedSecrets.constFind(peer.raw);
        if (found != _sharedSecrets.cend())
            return *found;
    }
    // Two threads meeting a new peer at once may both agree; both get the same secret.
    QByteArray shared;
    try {
        shared = crypto::x25519SharedSecret(_privateKey, peer.raw);
    } catch (const RecoverableError &e) {
        // A key of small order (which would give an all-zero secret) or one the algorithm
        // refuses: no chunk can be sealed for or opened from that peer.
        qCInfo(lcSecurity) << "Unusable peer key:" << e.what();
        throw AuthenticationError(kAuthenticationMessage);
    }
    const std::lock_guard lock(_secretsMutex);
    // With 64 agreements kept, a 65th peer empties the table and leaves one entry; dropped peers
    // simply agree again at their next chunk. Failed agreements never get this far and are tried
    // anew each time.
    if (_sharedSecrets.size() >= kMaxKeptAgreements)
        _sharedSecrets.clear();
    _sharedSecrets.insert(peer.raw, shared);
    return shared;
}

QByteArray EncryptionService::chunkKey(qint64 offset, const PeerKey &peer, const QString &transferId)
{
    // The same text serves as HKDF info here and as associated data in the cipher, so a chunk
    // presented under another offset or transfer id fails its tag check.
    return crypto::hkdfSha256(sharedSecret(peer), QByteArrayView(kKdfLabel), _aad(offset, transferId), 32);
}

void EncryptionService::sealInto(qint64 offset, const char *clear, qsizetype length,
                                 const PeerKey &peer, const QString &transferId, char *out)
{
    // Declared first so that it is destroyed last, after the cipher work, and also when a step
    // below throws.
    const ReleaseThreadCryptoState release;
    const QByteArray key = chunkKey(offset, peer, transferId);
    // Sealing the same offset again for the same peer and transfer derives the same key; the fresh
    // nonce is what keeps the keystream from repeating.
    const QByteArray nonce = crypto::randomBytes(kNonceLength);
    std::memcpy(out, nonce.constData(), kNonceLength);
    // For 100 clear bytes the nonce fills out[0..11], the tag out[12..27] and the ciphertext
    // out[28..127]. The nonce is written before clear is read, so clear must not overlap those
    // first bytes.
    crypto::chachaSeal(key, nonce, _aad(offset, transferId), clear, static_cast<std::size_t>(length),
                       out + kOverhead, out + kNonceLength);
}

qsizetype EncryptionService::openInto(const char *sealed, qsizetype sealedLength, qint64 offset,
                                      const PeerKey &peer, const QString &transferId, char *out)
{
    if (sealedLength < kOverhead)
        throw AuthenticationError(kAuthenticationMessage);
    const ReleaseThreadCryptoState release;
    const QByteArray key = chunkKey(offset, peer, transferId);
    const qsizetype length = sealedLength - kOverhead;
    // On a mismatch out may already have been written to, so the caller must discard it when this
    // throws.
    if (!crypto::chachaOpen(key, QByteArrayView(sealed, kNonceLength), _aad(offset, transferId),
                            sealed + kOverhead, static_cast<std::size_t>(length),
                            sealed + kNonceLength, out))
        throw AuthenticationError(kAuthenticationMessage);
    return length;
}

EncryptionService::ChunkOpener::ChunkOpener(EncryptionService &service, qint64 offset, PeerKey peer,
                                            QString transferId)
    : _service(service), _offset(offset), _peer(std::move(peer)), _transferId(std::move(transferId))
{
}

// Defined here because the header only forward-declares ChaChaOpener, and unique_ptr needs the
// complete type to delete it.
EncryptionService::ChunkOpener::~ChunkOpener() = default;

void EncryptionService::ChunkOpener::advance(char *sealed, qsizetype received)
{
    if (received < kOverhead)
        return;
    // The cipher can start only once nonce and tag are in, which is why shorter prefixes return
    // above. The key is derived here, so an unusable peer key throws from advance().
    if (!_opener) {
        const QByteArray key = _service.chunkKey(_offset, _peer, _transferId);
        _opener = std::make_unique<crypto::ChaChaOpener>(key, QByteArrayView(sealed, kNonceLength),
                                                         _aad(_offset, _transferId), sealed + kNonceLength);
        _opened = kOverhead;
    }
    // The maximum keeps the position from moving back when a call reports fewer bytes than an
    // earlier one; bytes already opened must not pass through the cipher twice.
    openUpTo(sealed, std::max(_opened, wholeBlocksEnd(received)));
}

qsizetype EncryptionService::ChunkOpener::wholeBlocksEnd(qsizetype received)
{
    if (received < kOverhead)
        return 0;
    // For 200 received bytes, 172 are ciphertext and 172 % 64 = 44 are left over, so the end is
    // 156, two whole blocks after the 28-byte header.
    return received - (received - kOverhead) % kCipherBlock;
}

void EncryptionService::ChunkOpener::openUpTo(char *sealed, qsizetype end)
{
    if (end > _opened) {
        char *piece = sealed + _opened;
        // Only an offset is remembered, never a pointer, so the buffer may move between calls as
        // long as the bytes already opened move with it.
        _opener->update(piece, static_cast<std::size_t>(end - _opened), piece);
        _opened = end;
    }
}

qsizetype EncryptionService::ChunkOpener::finish(char *sealed, qsizetype sealedLength)
{
    if (sealedLength < kOverhead)
        throw AuthenticationError(kAuthenticationMessage);
    advance(sealed, sealedLength);
    // Passes on the last partial block that advance() holds back: for a 200-byte chunk, bytes 156
    // to 199.
    openUpTo(sealed, sealedLength);
    // The position differs from sealedLength when advance() was already given more than the
    // chunk's length; such a chunk is refused without asking for the tag result.
    if (_opened != sealedLength || !_opener->finish())
        throw AuthenticationError(kAuthenticationMessage);
    return sealedLength - kOverhead;
}

void EncryptionService::releaseThreadState()
{
    // sealInto and openInto get here through ReleaseThreadCryptoState; ChunkOpener does not make
    // this call itself.
    OPENSSL_thread_stop();
}

QByteArray EncryptionService::seal(qint64 offset, QByteArrayView clear, const PeerKey &peer,
                                   const QString &transferId)
{
    QByteArray out(clear.size() + kOverhead, Qt::Uninitialized);
    sealInto(offset, clear.data(), clear.size(), peer, transferId, out.data());
    return out;
}

QByteArray EncryptionService::open(QByteArrayView sealed, qint64 offset, const PeerKey &peer,
                                   const QString &transferId)
{
    // Checked before the subtraction below, which would otherwise give a negative size.
    if (sealed.size() < kOverhead)
        throw AuthenticationError(kAuthenticationMessage);
    QByteArray out(sealed.size() - kOverhead, Qt::Uninitialized);
    openInto(sealed.data(), sealed.size(), offset, peer, transferId, out.data());
    return out;
}

QCoro::Task<QByteArray> EncryptionService::_chunkKey(qint64 offset, QString peerPublicKey, QString transferId)
{
    const PeerKey peer = decodePeerKey(peerPublicKey);
    co_return chunkKey(offset, peer, transferId);
}

QCoro::Task<QByteArray> EncryptionService::encryptChunk(qint64 offset, QByteArray clear,
                                                        QString peerPublicKey, QString transferId)
{
    const PeerKey peer = decodePeerKey(peerPublicKey);
    // The key is decoded before this point, so bad key text fails without using a pool thread. The
    // task holds a plain pointer to the service, which must outlive it.
    co_return co_await runOnPool([this, offset, clear = std::move(clear), peer, transferId] {
        return seal(offset, clear, peer, transferId);
    });
}

QCoro::Task<QByteArray> EncryptionService::decryptChunk(QByteArray sealed, qint64 offset,
                                                        QString peerPublicKey, QString transferId)
{
    // Comes before key decoding, so a chunk that is too short reports an authentication failure
    // even when the key text is invalid too.
    if (sealed.size() < kOverhead)
        throw AuthenticationError(kAuthenticationMessage);
    const PeerKey peer = decodePeerKey(peerPublicKey);
    co_return co_await runOnPool([this, offset, sealed = std::move(sealed), peer, transferId] {
        return open(sealed, offset, peer, transferId);
    });
}

} // namespace ferlox
