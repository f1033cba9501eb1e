/*
 * Wraps OpenSSL's EVP interface as X25519 key agreement, HKDF-SHA256, ChaCha20-Poly1305 sealing
 * and opening, SHA-256 and random bytes. Wrong lengths throw InvalidArgumentError and OpenSSL
 * failures go through fail(), while a tag that does not match is an ordinary false result. The
 * cipher and the digest are fetched once and shared; contexts belong to a single operation or
 * opener. HKDF runs on the HMAC built here over sha256Into, with one digest context reused for the
 * whole derivation. Opening can be done in pieces: construct a ChaChaOpener, update in stream
 * order, then finish.
 */
#include "services/security/crypto_primitives.h"

#include "support/errors.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

namespace ferlox::crypto {

namespace {

// The deleters let unique_ptr free OpenSSL objects on each way out, including when fail() throws
// halfway through a function.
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

// Reports the oldest error in this thread's OpenSSL queue, or what alone when the queue is empty.
// The rest of the queue is dropped so that a later failure does not report a stale cause.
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

// Runs before a key or nonce goes to OpenSSL as a bare pointer: the cipher init calls take no
// length and would read past a short buffer.
void requireLength(QByteArrayView value, qsizetype length, const char *what)
{
    if (value.size() != length)
        throw InvalidArgumentError(std::string(what) + " must be " + std::to_string(length) + " bytes");
}

const auto *u8(QByteArrayView v) { return reinterpret_cast<const unsigned char *>(v.data()); }

// The cipher is fetched once; a fetch per chunk would cost a lock and a lookup.
const EVP_CIPHER *chachaCipher()
{
    // Initialised once even when several threads arrive together. A failed fetch leaves the null
    // pointer in place, so later calls throw too instead of fetching again.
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

// EVP update calls take an int length. 2147483647 bytes still pass; one more is refused here
// rather than turned into a negative count.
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
    // Goes in as the room in out and comes back as the bytes written, hence the check afterwards.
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

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

constexpr qsizetype kSha256Length = 32;
constexpr qsizetype kSha256Block = 64;

// Fetched once. A key is derived for every chunk on both ends, and OpenSSL's own HKDF looks
// its digest up by name on every derivation, which cost more than the hashing itself.
const EVP_MD *sha256Digest()
{
    static const EVP_MD *const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!digest)
        fail("SHA-256 is not available");
    return digest;
}

// SHA-256 of first and then the pieces, into out (32 bytes). out may be one of the pieces:
// they are read before it is written.
void sha256Into(EVP_MD_CTX *ctx, QByteArrayView first, std::initializer_list<QByteArrayView> pieces,
                unsigned char *out)
{
    // An empty view may hold a null pointer, so it counts as done without reaching OpenSSL.
    const auto update = [ctx](QByteArrayView piece) {
        return piece.isEmpty() || EVP_DigestUpdate(ctx, piece.data(), static_cast<size_t>(piece.size())) == 1;
    };
    bool ok = EVP_DigestInit_ex(ctx, sha256Digest(), nullptr) == 1 && update(first);
    // After one failed update ok stays false, the remaining pieces are skipped, and the single
    // check below reports it.
    for (QByteArrayView piece : pieces)
        ok = ok && update(piece);
    if (!ok || EVP_DigestFinal_ex(ctx, out, nullptr) != 1)
        fail("SHA-256 failed");
}

// HMAC-SHA256 (RFC 2104) of the pieces one after another, into out (32 bytes). out may be
// one of the pieces.
void hmacSha256(EVP_MD_CTX *ctx, QByteArrayView key, std::initializer_list<QByteArrayView> message,
                unsigned char *out)
{
    // The zero fill is the padding HMAC needs for short keys. A 64-byte key is used as it is,
    // while a 65-byte key is hashed to 32 bytes and followed by 32 zeros.
    unsigned char block[kSha256Block] = {};
    if (key.size() > kSha256Block)
        sha256Into(ctx, key, {}, block);
    else if (!key.isEmpty())
        std::memcpy(block, key.data(), static_cast<size_t>(key.size()));
    unsigned char pad[kSha256Block];
    unsigned char inner[kSha256Length];
    for (qsizetype i = 0; i < kSha256Block; ++i)
        pad[i] = block[i] ^ 0x36;
    // The inner digest gets a buffer of its own and out is written only by the second hash, when
    // the message has been read. That is what lets out be one of the message pieces.
    sha256Into(ctx, QByteArrayView(pad, kSha256Block), message, inner);
    for (qsizetype i = 0; i < kSha256Block; ++i)
        pad[i] = block[i] ^ 0x5c;
    sha256Into(ctx, QByteArrayView(pad, kSha256Block), {QByteArrayView(inner, kSha256Length)}, out);
    // These buffers are not read again, so a compiler could drop a plain memset; OPENSSL_cleanse
    // is not optimised away.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(inner, sizeof inner);
}

} // namespace

QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, int length)
{
    // RFC 5869: at most 255 blocks of output. An empty salt is the key of zeros HMAC pads
    // any key to, as the RFC has it for an absent salt.
    if (length <= 0 || length > 255 * kSha256Length)
        throw InvalidArgumentError("HKDF output length must be 1 to 8160 bytes");
    const MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx)
        fail("Cannot set up HKDF");
    unsigned char prk[kSha256Length];
    // Extract step: the salt is the HMAC key and the input key is the message. Swapping them would
    // give different keys from other HKDF implementations.
    hmacSha256(ctx.get(), salt, {inputKey}, prk);
    QByteArray out(length, Qt::Uninitialized);
    unsigned char block[kSha256Length];
    qsizetype done = 0;
    // The one-byte counter is part of each block's input. The length limit keeps it from
    // repeating: 8160 bytes end with block 255, before a wrapped value could be used.
    for (unsigned char counter = 1; done < length; ++counter) {
        // The first block has no predecessor. After that, block is both input and output of the
        // same HMAC call.
        const QByteArrayView previous = counter == 1 ? QByteArrayView() : QByteArrayView(block, kSha256Length);
        hmacSha256(ctx.get(), QByteArrayView(prk, kSha256Length),
                   {previous, info, QByteArrayView(&counter, 1)}, block);
        // The last block may be used in part: for length 42 the first round copies 32 bytes and
        // the second 10.
        const qsizetype piece = std::min(kSha256Length, length - done);
        std::memcpy(out.data() + done, block, static_cast<size_t>(piece));
        done += piece;
    }
    OPENSSL_cleanse(prk, sizeof prk);
    OPENSSL_cleanse(block, sizeof block);
    return out;
}

// Writes exactly length bytes to ciphertext and kTagLength bytes to tag, so the caller provides
// both buffers. A nonce must not be used twice with the same key: that would reveal the XOR of the
// two plaintexts and break the authentication.
void chachaSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, const char *plain,
                std::size_t length, char *ciphertext, char *tag)
{
    requireLength(key, kChaChaKeyLength, "ChaCha20-Poly1305 key");
    requireLength(nonce, kNonceLength, "ChaCha20-Poly1305 nonce");
    const CipherCtx context = newCipherContext();
    EVP_CIPHER_CTX *ctx = context.get();
    int outLength = 0;
    // An update without an output buffer feeds the associated data, which is authenticated but not
    // encrypted. It has to come before the plaintext.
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
    // A stream cipher has nothing left to write at the end, but the tag can be read only after the
    // final call. With empty input spare serves as the output pointer, and the tag then covers
    // just the associated data.
    unsigned char spare[16];
    if (EVP_EncryptFinal_ex(ctx, length > 0 ? out + outLength : spare, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLength, tag) != 1)
        fail("Sealing failed");
}

// Plaintext is written before the tag is checked, so on false the caller must discard what is in
// plain.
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
    // Owned locally until setup has succeeded, because the destructor does not run for a
    // constructor that throws.
    auto context = std::make_unique<Context>();
    EVP_CIPHER_CTX *ctx = context->cipher.get();
    int outLength = 0;
    // The expected tag is handed over before any data and compared in finish(). OpenSSL copies it,
    // so the const_cast leads to no write and tag need not outlive the constructor.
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

// Continues the keystream where the previous call stopped: pieces of 10 and 20 bytes decrypt like
// one of 30, provided they come in order. The output is unauthenticated until finish() returns
// true.
void ChaChaOpener::update(const char *ciphertext, std::size_t length, char *plain)
{
    int outLength = 0;
    if (length > 0
        && EVP_DecryptUpdate(_context->cipher.get(), reinterpret_cast<unsigned char *>(plain), &outLength,
                             reinterpret_cast<const unsigned char *>(ciphertext), checkedLength(length))
               != 1)
        fail("Opening failed");
}

// Called once, after the last update; true means that the ciphertext and the associated data both
// match the tag.
bool ChaChaOpener::finish()
{
    int finalLength = 0;
    unsigned char spare[16];
    const bool ok = EVP_DecryptFinal_ex(_context->cipher.get(), spare, &finalLength) == 1;
    // A failed check may leave an entry in the error queue, which the next fail() on this thread
    // would otherwise report as its own cause.
    ERR_clear_error();
    return ok;
}

// Hashes in one call without a context of its own; empty input is valid and gives the digest of no
// bytes.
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
