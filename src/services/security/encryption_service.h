#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace ferlox {

namespace crypto {
class ChaChaOpener;
}

// This device's X25519 key pair (one per run, in memory only) and the sealing of file chunks
// with ChaCha20-Poly1305 under a key derived per chunk from both devices' keys, the
// transfer id and the chunk's offset.
//
// Sealed chunk: nonce (12 bytes) | tag (16 bytes) | ciphertext (as long as the clear bytes).
class EncryptionService {
public:
    static constexpr int kNonceLength = 12;
    static constexpr int kTagLength = 16;
    static constexpr int kOverhead = kNonceLength + kTagLength;
    // Both ends must use the same texts; they name the protocol, purpose and version.
    static constexpr auto kAadPrefix = "ferlox-file-chunk-v1:";
    static constexpr auto kKdfLabel = "ferlox-v1";
    static constexpr auto kAuthenticationMessage = "SecretBox has wrong message authentication code (MAC)";

    // A peer's public key, decoded and checked once.
    struct PeerKey {
        QByteArray raw; // 32 bytes
    };

    static EncryptionService &instance();
    // A service with its own key pair (from the given 32 private bytes, or fresh ones);
    // lets tests and tools act as several devices in one process.
    static std::unique_ptr<EncryptionService> createIndependent(std::optional<QByteArray> privateKey = {});

    QCoro::Task<> ensureInitialized();
    QCoro::Task<QString> publicKeyBase64();
    QCoro::Task<QByteArray> encryptChunk(qint64 offset, QByteArray clear, QString peerPublicKey,
                                         QString transferId);
    QCoro::Task<QByteArray> decryptChunk(QByteArray sealed, qint64 offset, QString peerPublicKey,
                                         QString transferId);
    QCoro::Task<QByteArray> _chunkKey(qint64 offset, QString peerPublicKey, QString transferId);
    static QByteArray _aad(qint64 offset, const QString &transferId);

    // Synchronous forms, safe on any thread, for the transfer paths that run them on
    // worker threads with buffers they reuse.
    // Throws FormatError for invalid Base64, InvalidArgumentError for a length other than 32.
    static PeerKey decodePeerKey(const QString &base64);
    QString publicKeyText();
    QByteArray chunkKey(qint64 offset, const PeerKey &peer, const QString &transferId);
    // Seals length clear bytes into out, which must hold length + kOverhead bytes.
    void sealInto(qint64 offset, const char *clear, qsizetype length, const PeerKey &peer,
                  const QString &transferId, char *out);
    // Opens a sealed chunk into out, which must hold sealedLength - kOverhead bytes; returns
    // the clear length. Throws AuthenticationError.
    qsizetype openInto(const char *sealed, qsizetype sealedLength, qint64 offset,
                       const PeerKey &peer, const QString &transferId, char *out);
    // Opens one sealed chunk in place while its bytes arrive, so that only the tag check is
    // left when the last byte is in. advance() is given the chunk's bytes received so far
    // (a growing prefix, possibly moved between calls) and replaces the ciphertext behind the
    // first kOverhead bytes with clear bytes. These are unauthenticated until finish() has
    // checked the tag; it returns the clear length or throws AuthenticationError.
    class ChunkOpener {
    public:
        ChunkOpener(EncryptionService &service, qint64 offset, PeerKey peer, QString transferId);
        ~ChunkOpener();
        ChunkOpener(const ChunkOpener &) = delete;
        ChunkOpener &operator=(const ChunkOpener &) = delete;

        void advance(char *sealed, qsizetype received);
        // Where the whole cipher blocks of received bytes end: advance() opens up to there.
        static qsizetype wholeBlocksEnd(qsizetype received);
        qsizetype finish(char *sealed, qsizetype sealedLength);

    private:
        // Pieces are opened in whole cipher blocks while the chunk arrives; the cipher takes
        // a piece that ends inside a block at a slower pace.
        static constexpr qsizetype kCipherBlock = 64;
        void openUpTo(char *sealed, qsizetype end);

        EncryptionService &_service;
        qint64 _offset;
        PeerKey _peer;
        QString _transferId;
        std::unique_ptr<crypto::ChaChaOpener> _opener;
        qsizetype _opened = 0;
    };

    // Frees what OpenSSL keeps for the calling thread; pool work that used the cipher calls
    // it when done, so no pool thread alive at exit holds any of it.
    static void releaseThreadState();

    QByteArray seal(qint64 offset, QByteArrayView clear, const PeerKey &peer, const QString &transferId);
    QByteArray open(QByteArrayView sealed, qint64 offset, const PeerKey &peer, const QString &transferId);

private:
    explicit EncryptionService(std::optional<QByteArray> privateKey = {});
    void initializeOnce();
    // The X25519 agreement with a peer's key. It costs several times the rest of a small
    // chunk's key work and depends on nothing but the peer's key, so every chunk of every
    // transfer with that peer uses the one agreement made first (kept in memory only).
    QByteArray sharedSecret(const PeerKey &peer);

    std::once_flag _once;
    std::optional<QByteArray> _seed;
    QByteArray _privateKey;
    QString _publicKeyText;
    std::mutex _secretsMutex;
    QHash<QByteArray, QByteArray> _sharedSecrets; // peer's raw key -> agreement
};

} // namespace ferlox
