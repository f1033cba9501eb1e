// Prints the rate of EncryptionService::encryptChunk and decryptChunk on 4 MiB chunks beside
// OpenSSL's raw ChaCha20-Poly1305 rate in the same run, so the wrapper's cost shows as a ratio.
#include "services/security/crypto_primitives.h"
#include "services/security/encryption_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <chrono>
#include <cstdio>

using namespace ferlox;

namespace {

constexpr qsizetype kChunk = 4 * 1024 * 1024;

double mbPerSecond(qsizetype bytesPerRound, int rounds, std::chrono::steady_clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Decimal megabytes: 64 rounds of 4 MiB are 268,435,456 bytes, so taking 0.1 s gives about
    // 2684 MB/s.
    return static_cast<double>(bytesPerRound) * rounds / seconds / 1e6;
}

template <typename F>
double measure(int rounds, F &&round)
{
    // Runs outside the clock so that one-time costs, such as the first touch of an uninitialized
    // buffer, stay out of the rate.
    round(); // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        round();
    return mbPerSecond(kChunk, rounds, std::chrono::steady_clock::now() - start);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 64;

    auto alice = EncryptionService::createIndependent();
    auto bob = EncryptionService::createIndependent();
    const QString aliceKey = alice->publicKeyText();
    const QString bobKey = bob->publicKeyText();
    const QString transferId = QStringLiteral("8f14e45f-ceea-467f-a0e6-3a7d1b7e1c2d");
    const QByteArray clear = crypto::randomBytes(kChunk);

    // Raw cipher: one fixed key and nonce, straight into a reused buffer.
    const QByteArray key = crypto::randomBytes(32);
    const QByteArray nonce = crypto::randomBytes(12);
    // Holds the ciphertext alone, which is as long as the clear text because the 16-byte tag goes
    // to its own array.
    QByteArray rawOut(kChunk, Qt::Uninitialized);
    char tag[16];
    const double raw = measure(rounds, [&] {
        crypto::chachaSeal(key, nonce, "aad", clear.constData(), kChunk, rawOut.data(), tag);
    });

    // Keeps the last result of encryptChunk, which the decrypt measurement below takes as its
    // input, so sealing has to be measured first.
    QByteArray sealed;
    const double seal = measure(rounds, [&] {
        // waitFor blocks until the coroutine has finished, so the rate includes the cost of
        // running and awaiting the task as well as the cipher.
        sealed = QCoro::waitFor(alice->encryptChunk(0, clear, bobKey, transferId));
    });
    // Opening mirrors the sealing call: bob passes alice's public key with the same index 0 and
    // transfer id.
    const double open = measure(rounds, [&] {
        (void)QCoro::waitFor(bob->decryptChunk(sealed, 0, aliceKey, transferId));
    });

    // Decoded once, outside the timed rounds, whereas encryptChunk is handed the key as text on
    // every call.
    const auto peer = EncryptionService::decodePeerKey(bobKey);
    // The sealed form is kOverhead bytes longer than the clear chunk, and sealInto writes it
    // straight into this buffer.
    QByteArray reused(kChunk + EncryptionService::kOverhead, Qt::Uninitialized);
    const double sealInto = measure(rounds, [&] {
        alice->sealInto(0, clear.constData(), kChunk, peer, transferId, reused.data());
    });

    std::printf("chunk size                 %lld bytes, %d rounds\n", static_cast<long long>(kChunk), rounds);
    std::printf("OpenSSL ChaCha20-Poly1305  %8.1f MB/s\n", raw);
    // A ratio below 1 is slower than the raw cipher: 1500 MB/s against 2000 MB/s prints 0.75.
    std::printf("encryptChunk (async)       %8.1f MB/s  ratio %.2f\n", seal, seal / raw);
    std::printf("decryptChunk (async)       %8.1f MB/s  ratio %.2f\n", open, open / raw);
    std::printf("sealInto (reused buffer)   %8.1f MB/s  ratio %.2f\n", sealInto, sealInto / raw);
    return 0;
}
