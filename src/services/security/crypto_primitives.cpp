#include "services/security/crypto_primitives.h"

#include "support/errors.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <limits>
#include <memory>

namespace ferlox::crypto {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

[[noreturn]] void fail(const char *what)
{
    const unsigned long code = ERR_get_error();
    char detail[256] = {0};
    if (code != 0)
        ERR_error_string_n(code, detail, sizeof detail);
    ERR_clear_error();
    throw RecoverableError(RecoverableError::Kind::InvalidArgument,
                           std::string(what) + (code ? std::string(": ") + detail : std::string()));
}

void requireLength(QByteArrayView value, qsizetype length, const char *what)
{
    if (value.size() != length)
        throw InvalidArgumentError(std::string(what) + " must be " + std::to_string(length) + " bytes");
}

const auto *u8(QByteArrayView v) { return reinterpret_cast<const unsigned char *>(v.data()); }

// The cipher is fetched once; a fetch per chunk would cost a lock and a lookup.
const EVP_CIPHER *chachaCipher()
{
    static const EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (!cipher)
        fail("ChaCha20-Poly1305 is not available");
    return cipher;
}

// A cipher context for one seal or open; it costs microseconds beside a chunk's cipher
// work, and unlike a per-thread one it never outlives its use.
CipherCtx newCipherContext()
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("Cannot allocate cipher context");
    return ctx;
}

int checkedLength(std::size_t length)
{
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw InvalidArgumentError("Chunk too large");
    return static_cast<int>(length);
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        fail("Secure random source failed");
    return bytes;
}

QByteArray x25519PublicKey(QByteArrayView privateKey)
{
    requireLength(privateKey, kX25519KeyLength, "X25519 private key");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(privateKey), kX25519KeyLength));
    if (!key)
        fail("Invalid X25519 private key");
    QByteArray out(kX25519KeyLength, Qt::Uninitialized);
    std::size_t length = kX25519KeyLength;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(out.data()), &length) != 1
        || length != kX25519KeyLength)
        fail("Cannot compute X25519 public key");
    return out;
}

QByteArray x25519SharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey)
{
    requireLength(privateKey, kX25519KeyLength, "X25519 private key");
    requireLength(peerPublicKey, kX25519KeyLength, "X25519 public key");
    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(privateKey), kX25519KeyLength));
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(peerPublicKey), kX25519KeyLength));
    if (!own || !peer)
        fail("Invalid X25519 key");
    PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        fail("Cannot set up X25519 agreement");
    QByteArray secret(kX25519KeyLength, Qt::Uninitialized);
    std::size_t length = kX25519KeyLength;
    // OpenSSL refuses peer keys of small order (an all-zero secret).
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(secret.data()), &length) != 1
        || length != kX25519KeyLength)
        fail("X25519 agreement failed");
    return secret;
}

namespace {

struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX *ctx) const { EVP_KDF_CTX_free(ctx); }
};
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter>;

// Fetched once: looking the algorithm up for every chunk key cost more than the derivation.
EVP_KDF *hkdfAlgorithm()
{
    static EVP_KDF *const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

OSSL_PARAM octets(const char *name, QByteArrayView bytes)
{
    return OSSL_PARAM_construct_octet_string(name, const_cast<char *>(bytes.data()), static_cast<size_t>(bytes.size()));
}

} // namespace

QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, int length)
{
    KdfCtx ctx(hkdfAlgorithm() ? EVP_KDF_CTX_new(hkdfAlgorithm()) : nullptr);
    if (!ctx)
        fail("Cannot set up HKDF");
    // An empty salt or info is left out: an octet string without bytes is refused, and
    // HKDF treats an absent salt as the empty one.
    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    int count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = octets(OSSL_KDF_PARAM_KEY, inputKey);
    if (!salt.isEmpty())
        params[count++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.isEmpty())
        params[count++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[count] = OSSL_PARAM_construct_end();
    QByteArray out(length, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), static_cast<size_t>(length), params)
        != 1)
        fail("HKDF failed");
    return out;
}

void chachaSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, const char *plain,
                std::size_t length, char *ciphertext, char *tag)
{
    requireLength(key, kChaChaKeyLength, "ChaCha20-Poly1305 key");
    requireLength(nonce, kNonceLength, "ChaCha20-Poly1305 nonce");
    const CipherCtx context = newCipherContext();
    EVP_CIPHER_CTX *ctx = context.get();
    int outLength = 0;
    if (EVP_EncryptInit_ex2(ctx, chachaCipher(), u8(key), u8(nonce), nullptr) != 1
        || EVP_EncryptUpdate(ctx, nullptr, &outLength, u8(aad), static_cast<int>(aad.size())) != 1)
        fail("Cannot start sealing");
    auto *out = reinterpret_cast<unsigned char *>(ciphertext);
    if (length > 0
        && EVP_EncryptUpdate(ctx, out, &outLength, reinterpret_cast<const unsigned char *>(plain),
                             checkedLength(length))
               != 1)
        fail("Sealing failed");
    int finalLength = 0;
    unsigned char spare[16];
    if (EVP_EncryptFinal_ex(ctx, length > 0 ? out + outLength : spare, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLength, tag) != 1)
        fail("Sealing failed");
}

bool chachaOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                const char *ciphertext, std::size_t length, const char *tag, char *plain)
{
    ChaChaOpener opener(key, nonce, aad, tag);
    opener.update(ciphertext, length, plain);
    return opener.finish();
}

struct ChaChaOpener::Context {
    CipherCtx cipher = newCipherContext();
};

ChaChaOpener::ChaChaOpener(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, const char *tag)
{
    requireLength(key, kChaChaKeyLength, "ChaCha20-Poly1305 key");
    requireLength(nonce, kNonceLength, "ChaCha20-Poly1305 nonce");
    auto context = std::make_unique<Context>();
    EVP_CIPHER_CTX *ctx = context->cipher.get();
    int outLength = 0;
    if (EVP_DecryptInit_ex2(ctx, chachaCipher(), u8(key), u8(nonce), nullptr) != 1
        || EVP_DecryptUpdate(ctx, nullptr, &outLength, u8(aad), static_cast<int>(aad.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLength, const_cast<char *>(tag)) != 1)
        fail("Cannot start opening");
    _context = context.release();
}

ChaChaOpener::~ChaChaOpener()
{
    delete _context;
}

void ChaChaOpener::update(const char *ciphertext, std::size_t length, char *plain)
{
    int outLength = 0;
    if (length > 0
        && EVP_DecryptUpdate(_context->cipher.get(), reinterpret_cast<unsigned char *>(plain), &outLength,
                             reinterpret_cast<const unsigned char *>(ciphertext), checkedLength(length))
               != 1)
        fail("Opening failed");
}

bool ChaChaOpener::finish()
{
    int finalLength = 0;
    unsigned char spare[16];
    const bool ok = EVP_DecryptFinal_ex(_context->cipher.get(), spare, &finalLength) == 1;
    ERR_clear_error();
    return ok;
}

QByteArray sha256(QByteArrayView data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), static_cast<std::size_t>(data.size()),
                   reinterpret_cast<unsigned char *>(digest.data()), &length, EVP_sha256(), nullptr)
            != 1
        || length != 32)
        fail("SHA-256 failed");
    return digest;
}

} // namespace ferlox::crypto
