/*
 * Checks the encryption stack from the bottom up: first the key agreement, key derivation and
 * cipher functions against published vectors, then the service that seals file chunks with them,
 * and last the device fingerprint. In the service tests a sender combines its own private key with
 * the peer's public key, derives a chunk key for an offset and transfer, and seals; the receiver
 * repeats this from its side to open. The failure tests pin which error comes out, because callers
 * can tell a malformed key from a chunk that does not authenticate.
 */
#include "services/security/crypto_primitives.h"
#include "services/security/encryption_service.h"
#include "services/security/fingerprint_service.h"
#include "support/errors.h"
#include "test_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ferlox;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

const QString kTransfer = QStringLiteral("2f1c7a52-5f0e-4f7e-9a55-0c3f0f6a8b11");
// One text is expected for a short chunk, altered bytes, a wrong offset, transfer or sender key,
// and a small-order key, so the message does not reveal which of them happened.
const std::string kMac = "SecretBox has wrong message authentication code (MAC)";

// Members are initialized in declaration order, so the three services must stay above the key
// texts that are read from them.
struct Devices {
    std::unique_ptr<EncryptionService> a = EncryptionService::createIndependent();
    std::unique_ptr<EncryptionService> b = EncryptionService::createIndependent();
    std::unique_ptr<EncryptionService> c = EncryptionService::createIndependent();
    QString aKey = a->publicKeyText(), bKey = b->publicKeyText(), cKey = c->publicKeyText();
};

} // namespace

TEST(CryptoPrimitives, X25519KnownAnswer)
{
    // RFC 7748, section 6.1.
    const auto alicePrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto alicePublic = crypto::x25519PublicKey(alicePrivate);
    const auto bobPublic = crypto::x25519PublicKey(bobPrivate);
    EXPECT_EQ(alicePublic.toHex(), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(bobPublic.toHex(), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const QByteArray shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side uses its own private key and the other's public key; both must reach the same
    // secret, which is what lets two devices derive equal chunk keys without sending one.
    EXPECT_EQ(crypto::x25519SharedSecret(alicePrivate, bobPublic).toHex(), shared);
    EXPECT_EQ(crypto::x25519SharedSecret(bobPrivate, alicePublic).toHex(), shared);
    // The service makes the same public key from the same private bytes.
    EXPECT_EQ(EncryptionService::createIndependent(alicePrivate)->publicKeyText(),
              QString::fromLatin1(alicePublic.toBase64()));
}

TEST(CryptoPrimitives, HkdfSha256KnownAnswer)
{
    // RFC 5869, test case 1.
    const auto okm = crypto::hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                        hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(okm.toHex(), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // RFC 5869, test case 2: a salt longer than a SHA-256 block, and three blocks of output.
    const auto sequence = [](int from, int to) {
        QByteArray bytes;
        // The upper bound is excluded: 0x00 to 0x50 gives 80 bytes, and 0xb0 to 0x100 gives 80
        // bytes ending in 0xff. The int counter can reach 0x100, which a byte counter could not.
        for (int b = from; b < to; ++b)
            bytes.append(static_cast<char>(b));
        return bytes;
    };
    // The 82 bytes requested need two full 32-byte hash outputs and 18 bytes of a third, so both
    // the chaining between blocks and the final cut are covered.
    const auto longer = crypto::hkdfSha256(sequence(0x00, 0x50), sequence(0x60, 0xb0), sequence(0xb0, 0x100), 82);
    EXPECT_EQ(longer.toHex(), "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271"
                              "cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
    // RFC 5869, test case 3: no salt and no info.
    const auto bare = crypto::hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, {}, 42);
    EXPECT_EQ(bare.toHex(), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(CryptoPrimitives, ChaCha20Poly1305KnownAnswer)
{
    // RFC 8439, section 2.8.2.
    const QByteArray plain = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                             "the future, sunscreen would be it.";
    const auto key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = hex("070000004041424344454647");
    const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
    // The seal function writes through raw pointers, so both buffers must have their full size
    // beforehand: as many bytes as the plaintext for the ciphertext, and 16 for the tag.
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(16, '\0');
    crypto::chachaSeal(key, nonce, aad, plain.constData(), static_cast<std::size_t>(plain.size()), cipher.data(), tag.data());
    EXPECT_EQ(cipher.toHex(),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
              "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
              "3ff4def08e4b7a9de576d26586cec64b6116");
    EXPECT_EQ(tag.toHex(), "1ae10b594f09e26a7e902ecbd0600691");

    QByteArray opened(plain.size(), '\0');
    EXPECT_TRUE(crypto::chachaOpen(key, nonce, aad, cipher.constData(), static_cast<std::size_t>(cipher.size()),
                                   tag.constData(), opened.data()));
    EXPECT_EQ(opened, plain);
    // Changing one bit of the tag while key, nonce, associated data and ciphertext stay the same
    // shows that the tag itself is compared. Failure is reported here as false, not as an
    // exception.
    tag[0] = static_cast<char>(tag[0] ^ 1);
    EXPECT_FALSE(crypto::chachaOpen(key, nonce, aad, cipher.constData(), static_cast<std::size_t>(cipher.size()),
                                    tag.constData(), opened.data()));
}

TEST(EncryptionService, AadAndLayout)
{
    EXPECT_EQ(EncryptionService::_aad(0, QStringLiteral("abc")), QByteArray("ferlox-file-chunk-v1:abc:0"));
    // A non-ASCII transfer id must enter the associated data as UTF-8. Both devices have to build
    // identical bytes, or the tag check fails.
    EXPECT_EQ(EncryptionService::_aad(4194304, QStringLiteral("é")), QByteArray("ferlox-file-chunk-v1:é:4194304"));
    // The 21 bytes include the colon before the transfer id.
    EXPECT_EQ(QByteArray(EncryptionService::kAadPrefix).size(), 21);
    EXPECT_EQ(QByteArray(EncryptionService::kKdfLabel).size(), 9);

    // The sealed bytes are nonce | tag | ciphertext under the derived chunk key.
    Devices d;
    const QByteArray clear = "hello chunk";
    const QByteArray sealed = QCoro::waitFor(d.a->encryptChunk(8, clear, d.bKey, kTransfer));
    // The overhead is a 12-byte nonce plus a 16-byte tag, so these 11 clear bytes become 39 sealed
    // ones.
    ASSERT_EQ(sealed.size(), clear.size() + 28);
    const QByteArray key = QCoro::waitFor(d.a->_chunkKey(8, d.bKey, kTransfer));
    EXPECT_EQ(key, QCoro::waitFor(d.b->_chunkKey(8, d.aKey, kTransfer)));
    QByteArray opened(clear.size(), '\0');
    // Opens the chunk with the bare cipher function instead of the service, so a matching mistake
    // in sealing and opening cannot hide a changed layout. The nonce is bytes 0 to 11, the tag
    // starts at 12 and the ciphertext at 28.
    EXPECT_TRUE(crypto::chachaOpen(key, sealed.left(12), EncryptionService::_aad(8, kTransfer),
                                   sealed.constData() + 28, static_cast<std::size_t>(clear.size()),
                                   sealed.constData() + 12, opened.data()));
    EXPECT_EQ(opened, clear);
}

TEST(EncryptionService, SealAndOpenBetweenTwoDevices)
{
    Devices d;
    // Covers an empty chunk, a single byte, and up to 4 MiB, which is 4194304 bytes.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(4096), qsizetype(4 * 1024 * 1024)}) {
        const QByteArray clear = crypto::randomBytes(static_cast<int>(size));
        const QByteArray first = QCoro::waitFor(d.a->encryptChunk(4194304, clear, d.bKey, kTransfer));
        const QByteArray second = QCoro::waitFor(d.a->encryptChunk(4194304, clear, d.bKey, kTransfer));
        EXPECT_EQ(first.size(), size + 28);
        EXPECT_NE(first, second) << "two seals must use different nonces";
        // Both seals open although their nonces differ, because the receiver takes the nonce from
        // the front of the sealed bytes.
        EXPECT_EQ(QCoro::waitFor(d.b->decryptChunk(first, 4194304, d.aKey, kTransfer)), clear);
        EXPECT_EQ(QCoro::waitFor(d.b->decryptChunk(second, 4194304, d.aKey, kTransfer)), clear);
    }
}

TEST(EncryptionService, EachPeerKeepsItsOwnAgreement)
{
    // The agreement with a peer is made once and then kept: chunk keys for peers met in
    // turn, and again after more peers than are kept have come and gone, stay each pair's own.
    Devices d;
    // For two offsets, derives the keys a shares with b and with c, and compares each with what
    // the other side derives. The last check would catch an agreement kept for one peer being used
    // for the other. The round number labels a failure with the stage it came from.
    const auto keysAgree = [&](int round) {
        for (const qint64 offset : {qint64(0), qint64(4194304)}) {
            const QByteArray ab = QCoro::waitFor(d.a->_chunkKey(offset, d.bKey, kTransfer));
            const QByteArray ac = QCoro::waitFor(d.a->_chunkKey(offset, d.cKey, kTransfer));
            EXPECT_EQ(ab, QCoro::waitFor(d.b->_chunkKey(offset, d.aKey, kTransfer))) << round;
            EXPECT_EQ(ac, QCoro::waitFor(d.c->_chunkKey(offset, d.aKey, kTransfer))) << round;
            EXPECT_NE(ab, ac) << round;
        }
    };
    keysAgree(0);
    // The second round asks for the same peers again, so kept agreements must give the same
    // results as fresh ones.
    keysAgree(1);
    // Comparing with the other side on each pass also checks the agreements made while older ones
    // are being pushed out, not just the state afterwards.
    for (int n = 0; n < 70; ++n) {
        const auto other = EncryptionService::createIndependent();
        const QString otherKey = other->publicKeyText();
        EXPECT_EQ(QCoro::waitFor(d.a->_chunkKey(0, otherKey, kTransfer)),
                  QCoro::waitFor(other->_chunkKey(0, d.aKey, kTransfer)));
    }
    keysAgree(2);
    const QByteArray clear = "after many peers";
    const QByteArray sealed = QCoro::waitFor(d.a->encryptChunk(0, clear, d.cKey, kTransfer));
    EXPECT_EQ(QCoro::waitFor(d.c->decryptChunk(sealed, 0, d.aKey, kTransfer)), clear);
    // The chunk was sealed for c, so b derives a different key from the same sender and must fail.
    EXPECT_TRUE(test::errorOf(d.b->decryptChunk(sealed, 0, d.aKey, kTransfer)));
}

TEST(EncryptionService, OpeningFailsWithTheAuthenticationError)
{
    Devices d;
    const QByteArray clear = "some clear bytes of a chunk";
    const QByteArray sealed = QCoro::waitFor(d.a->encryptChunk(0, clear, d.bKey, kTransfer));

    struct Case {
        const char *what;
        QByteArray bytes;
        qint64 offset;
        QString senderKey;
        QString transfer;
    };
    // The first case is one byte short of the 28-byte overhead. The others leave the sealed bytes
    // intact and change one input at a time, showing that offset, transfer and sender key are each
    // bound to the chunk.
    const QList<Case> cases = {
        {"27 bytes", sealed.left(27), 0, d.aKey, kTransfer},
        {"other offset", sealed, 4194304, d.aKey, kTransfer},
        {"other transfer", sealed, 0, d.aKey, QStringLiteral("other")},
        {"third device's key", sealed, 0, d.cKey, kTransfer},
    };
    for (const auto &c : cases) {
        const auto error = test::errorOf(d.b->decryptChunk(c.bytes, c.offset, c.senderKey, c.transfer));
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(*error, kMac) << c.what;
    }
    // Every single flipped bit, in nonce, tag and ciphertext alike.
    const auto peer = EncryptionService::decodePeerKey(d.aKey);
    for (qsizetype i = 0; i < sealed.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            // Starts from a fresh copy so that exactly one bit differs. With 27 clear bytes the
            // chunk is 55 bytes long, which makes 440 separate attempts.
            QByteArray altered = sealed;
            altered[i] = static_cast<char>(altered[i] ^ (1 << bit));
            EXPECT_THROW(d.b->open(altered, 0, peer, kTransfer), AuthenticationError) << i << ":" << bit;
        }
    }
}

TEST(EncryptionService, ChunkOpenedWhileItArrives)
{
    Devices d;
    const auto peer = EncryptionService::decodePeerKey(d.aKey);
    const QByteArray clear = crypto::randomBytes(100'000);
    const QByteArray sealed = d.a->seal(8388608, clear, EncryptionService::decodePeerKey(d.bKey), kTransfer);

    // Bytes arriving in pieces of these sizes (the last one repeats): pieces that end inside
    // the nonce and the tag, single bytes, and the whole chunk at once.
    const QList<QList<qsizetype>> arrivals = {{sealed.size()}, {1}, {12, 15, 1, 1, 4096}, {27, 2, 65536}, {30, 7}};
    for (const auto &pieces : arrivals) {
        QByteArray buffer;
        EncryptionService::ChunkOpener opener(*d.b, 8388608, peer, kTransfer);
        for (qsizetype i = 0; buffer.size() < sealed.size(); ++i) {
            // Past the end of the list the index stays on the last piece size, and the size is
            // capped at what remains. For 12, 15, 1, 1, 4096 the buffer grows to 12, 27, 28, 29
            // and then by 4096 at a time, stopping right at the nonce's end and on both sides of
            // the tag's end.
            const qsizetype n = std::min(pieces[std::min(i, pieces.size() - 1)], sealed.size() - buffer.size());
            buffer.append(sealed.mid(buffer.size(), n));
            // The opener receives the start of the buffer and the total length so far, not just
            // the new piece. It works in place, so the same bytes must be passed on with their
            // contents kept between calls.
            opener.advance(buffer.data(), buffer.size());
            // An opener that remembered an address from an earlier call would fail here. With 27,
            // 2, 65536 the fourth piece completes the chunk, so the move falls between the last
            // advance and finish.
            if (i == 3)
                buffer = QByteArray(buffer.constData(), buffer.size()); // storage moved, as a growing body's does
        }
        EXPECT_EQ(opener.finish(buffer.data(), buffer.size()), clear.size()) << pieces.first();
        // The clear bytes replace the ciphertext where it stood, so they start after the 28 bytes
        // of overhead, not at the front of the buffer.
        EXPECT_EQ(buffer.mid(EncryptionService::kOverhead), clear) << pieces.first();
    }

    // A changed byte anywhere, a short chunk and another offset fail at the end, never before.
    struct Case {
        const char *what;
        qsizetype flipped; // -1: none
        qsizetype length;
        qint64 offset;
    };
    // Byte 3 lies in the nonce and byte 20 in the tag. The cases without a flip alter just the
    // length or the offset.
    const QList<Case> cases = {
        {"nonce", 3, sealed.size(), 8388608},       {"tag", 20, sealed.size(), 8388608},
        {"last byte", sealed.size() - 1, sealed.size(), 8388608},
        {"27 bytes", -1, 27, 8388608},              {"cut short", -1, sealed.size() - 1, 8388608},
        {"other offset", -1, sealed.size(), 0},
    };
    for (const auto &c : cases) {
        QByteArray buffer = sealed.left(c.length);
        if (c.flipped >= 0)
            buffer[c.flipped] = static_cast<char>(buffer[c.flipped] ^ 0x40);
        EncryptionService::ChunkOpener opener(*d.b, c.offset, peer, kTransfer);
        // Feeds half and then all of the chunk. Neither call may report a problem, as the tag can
        // be judged only once the whole chunk is known; data already decrypted in the buffer must
        // not be used until finish returns.
        EXPECT_NO_THROW(opener.advance(buffer.data(), buffer.size() / 2)) << c.what;
        EXPECT_NO_THROW(opener.advance(buffer.data(), buffer.size())) << c.what;
        try {
            opener.finish(buffer.data(), buffer.size());
            // Reached only when finish returns normally. Without it, a bad chunk that opened would
            // let the case pass unnoticed.
            ADD_FAILURE() << c.what << " was opened";
        } catch (const AuthenticationError &e) {
            EXPECT_EQ(e.message().toStdString(), kMac) << c.what;
        }
    }

    // An empty chunk is its 28 bytes of nonce and tag.
    const QByteArray empty = d.a->seal(0, {}, EncryptionService::decodePeerKey(d.bKey), kTransfer);
    QByteArray buffer = empty;
    EncryptionService::ChunkOpener opener(*d.b, 0, peer, kTransfer);
    // No advance comes first, so finish must also cope with a chunk it has seen nothing of, and
    // returns a clear length of 0.
    EXPECT_EQ(opener.finish(buffer.data(), buffer.size()), 0);
}

TEST(EncryptionService, ShortInputFailsBeforeAnyKeyWork)
{
    Devices d;
    // A malformed key would fail key work with another error: the length check comes first.
    const auto error = test::errorOf(d.b->decryptChunk(QByteArray(27, 'x'), 0, QStringLiteral("%%%"), kTransfer));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, kMac);
}

TEST(EncryptionService, PeerKeysAreChecked)
{
    Devices d;
    // 31 bytes encode to 44 characters, just like a valid 32-byte key, so this mistake shows only
    // after decoding.
    const QString tooShort = QString::fromLatin1(QByteArray(31, 'k').toBase64());
    struct Case {
        QString key;
        RecoverableError::Kind kind;
    };
    // Text that is not strict base64 gives Format: here stray characters, a missing padding sign,
    // and a hyphen, which belongs to the URL-safe alphabet. Text that decodes to a length other
    // than 32 bytes gives InvalidArgument, and an empty key falls in that group with zero bytes.
    const QList<Case> cases = {
        {QStringLiteral("not base64!"), RecoverableError::Kind::Format},
        {d.bKey.left(43), RecoverableError::Kind::Format},
        {QString(d.bKey).replace(0, 1, QLatin1Char('-')), RecoverableError::Kind::Format},
        {tooShort, RecoverableError::Kind::InvalidArgument},
        {QString(), RecoverableError::Kind::InvalidArgument},
    };
    for (const auto &c : cases) {
        try {
            test::wait(d.a->encryptChunk(0, "x", c.key, kTransfer));
            ADD_FAILURE() << "accepted " << c.key.toStdString();
        } catch (const RecoverableError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.key.toStdString();
        }
        try {
            // 40 bytes pass the minimum length of 28, so the key is what gets rejected. With fewer
            // than 28 the authentication error would come first.
            test::wait(d.a->decryptChunk(QByteArray(40, 'x'), 0, c.key, kTransfer));
            ADD_FAILURE() << "accepted " << c.key.toStdString();
        } catch (const RecoverableError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.key.toStdString();
        }
    }
}

TEST(EncryptionService, SmallOrderPeerKeysFailAsAuthenticationErrors)
{
    Devices d;
    // u-coordinates of the points of small order (RFC 7748 section 7), and the same points
    // in the encodings that the function reduces to them: each would agree on a zero secret.
    const char *points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    const QByteArray sealed = test::wait(d.a->encryptChunk(0, "chunk", d.bKey, kTransfer));
    for (const char *point : points) {
        // Each point is a well-formed 32-byte key in valid base64, so the checks on text and
        // length do not stop it.
        const QString key = QString::fromLatin1(hex(point).toBase64());
        // Sealing must fail as well as opening. Sealing has no tag to verify, so there the error
        // can come only from the key agreement, before any data is encrypted for such a peer.
        for (const auto &error : {test::errorOf(d.a->encryptChunk(0, "x", key, kTransfer)),
                                  test::errorOf(d.b->decryptChunk(sealed, 0, key, kTransfer))}) {
            ASSERT_TRUE(error) << point;
            EXPECT_EQ(*error, kMac) << point;
        }
        EXPECT_THROW(d.a->seal(0, "x", EncryptionService::decodePeerKey(key), kTransfer), AuthenticationError) << point;
    }
}

TEST(EncryptionService, OneKeyPairPerProcess)
{
    auto &service = EncryptionService::instance();
    // Two callers before either finishes see the same key.
    auto first = service.publicKeyBase64();
    // Both requests are started before either is awaited, so a key pair created separately for
    // each request would show up as two different texts.
    auto second = service.publicKeyBase64();
    const QString a = QCoro::waitFor(std::move(first));
    const QString b = QCoro::waitFor(std::move(second));
    EXPECT_EQ(a, b);
    // 32 bytes are ten groups of three plus two left over: 40 characters, then three more and one
    // padding sign, 44 in all.
    EXPECT_EQ(a.size(), 44);
    EXPECT_TRUE(a.endsWith(QLatin1Char('=')));
    EXPECT_NE(EncryptionService::createIndependent()->publicKeyText(), a);
}

TEST(FingerprintService, FourGroupsOfUpperCaseHex)
{
    const auto &service = FingerprintService::instance();
    const QString fingerprint = service.createDeviceFingerprint(QStringLiteral("id"), QStringLiteral("name"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{8}){3}$")).match(fingerprint).hasMatch());
    // SHA-256("id:name") begins with these 32 digits.
    const QString digest = QString::fromLatin1(crypto::sha256("id:name").toHex().left(32)).toUpper();
    // Four groups of eight hex digits are the first 16 bytes of the 32-byte digest. Removing the
    // hyphens leaves those 32 digits in their original order.
    EXPECT_EQ(QString(fingerprint).remove(QLatin1Char('-')), digest);
    // Changing either the id or the name alone must change the result, so both go into the hash.
    EXPECT_NE(service.createDeviceFingerprint(QStringLiteral("id2"), QStringLiteral("name")), fingerprint);
    EXPECT_NE(service.createDeviceFingerprint(QStringLiteral("id"), QStringLiteral("name2")), fingerprint);
}
