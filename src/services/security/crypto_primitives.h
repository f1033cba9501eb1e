#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>

// Thin wrappers over OpenSSL's published algorithms. Every function throws
// RecoverableError (InvalidArgument for bad lengths) and is safe to call from any thread.
namespace ferlox::crypto {

inline constexpr int kX25519KeyLength = 32;
inline constexpr int kChaChaKeyLength = 32;
inline constexpr int kNonceLength = 12;
inline constexpr int kTagLength = 16;

QByteArray randomBytes(int count);

// RFC 7748: the public key of a 32-byte private scalar (clamped as X25519 prescribes).
QByteArray x25519PublicKey(QByteArrayView privateKey);
// RFC 7748: the shared secret of a private scalar and a peer's public key.
QByteArray x25519SharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey);

// RFC 5869 with HMAC-SHA256.
QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, int length);

// RFC 8439 ChaCha20-Poly1305. seal writes length bytes of ciphertext to ciphertext and the
// 16-byte tag to tag; open verifies the tag and writes the clear bytes to plain, returning
// false (and leaving plain unspecified) when the tag does not match. plain and ciphertext
// may be the same buffer.
void chachaSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, const char *plain,
                std::size_t length, char *ciphertext, char *tag);
bool chachaOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                const char *ciphertext, std::size_t length, const char *tag, char *plain);

// RFC 8439 ChaCha20-Poly1305 opened piece by piece as the ciphertext arrives: the expected
// tag comes first, then the ciphertext in any number of pieces (each may be opened in place),
// and finish() tells whether the tag matched. The clear bytes are unauthenticated until then.
class ChaChaOpener {
public:
    ChaChaOpener(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, const char *tag);
    ~ChaChaOpener();
    ChaChaOpener(const ChaChaOpener &) = delete;
    ChaChaOpener &operator=(const ChaChaOpener &) = delete;

    void update(const char *ciphertext, std::size_t length, char *plain);
    bool finish();

private:
    struct Context;
    Context *_context;
};

QByteArray sha256(QByteArrayView data);

} // namespace ferlox::crypto
