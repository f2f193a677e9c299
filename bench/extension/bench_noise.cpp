// The extension channel's transport against the bare cipher it is built on, and the cost of a
// whole handshake.
//   BM_NoiseTransport64k: one 64 KiB message encrypted and one decrypted by the channel (its lock,
//     piece cutting, buffers); the extension's side prepares the incoming ciphertexts in batches
//     outside the timing.
//   BM_ChaChaPolyFloor64k: the same pieces (65500 + 36 bytes) encrypted and decrypted with
//     libsodium's ChaCha20-Poly1305 IETF into buffers made beforehand.
//   BM_NoiseHandshake: the extension's side writes message 1, the channel answers with message
//     2 (the key provider answering at once), the extension reads it and splits.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include <sodium.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/extension/noise/handshake_state.h"
#include "app/extension/safe_communication.h"
#include "bench/support/immediate_keys.h"
#include "common/sodium_init.h"

namespace {

constexpr qsizetype kMessageLength = 64 * 1024;

using bench_support::ImmediateKeys;

using Initiator = std::unique_ptr<app::noise::HandshakeState>;

Initiator startedInitiator() {
    auto initiator = std::move(*app::noise::HandshakeState::create(app::CWSafeCommunication::kProtocolName,
                                                                   app::noise::HandshakeState::Role::initiator));
    (void)initiator->start();
    return initiator;
}

// The channel's handshake with a fresh extension side; the extension's cipher states or none.
std::optional<app::noise::HandshakeState::CipherPair> handshake(app::CWSafeCommunication& channel) {
    auto initiator = startedInitiator();
    std::optional<QByteArray> answer;
    channel.processHandshake(*initiator->writeMessage(), [&](auto result) {
        if (result) answer = *result;
    });
    if (!answer || !initiator->readMessage(*answer)) return std::nullopt;
    auto pair = initiator->split();
    if (!pair) return std::nullopt;
    return std::move(*pair);
}

QByteArray extensionEncrypt(app::noise::CipherState& send, const QByteArray& plaintext) {
    QByteArray out;
    for (qsizetype offset = 0; offset < plaintext.size(); offset += 65500) {
        out += *send.encryptWithAd({}, plaintext.mid(offset, 65500));
    }
    return out;
}

void BM_NoiseTransport64k(benchmark::State& state) {
    shared::ensureSodium();
    auto keys = std::make_shared<ImmediateKeys>();
    auto channel = app::CWSafeCommunication::createServer(keys);
    auto extension = handshake(*channel);
    if (!extension) {
        state.SkipWithError("handshake failed");
        return;
    }
    const QByteArray message(kMessageLength, 'm');
    std::vector<QByteArray> incoming;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == incoming.size()) {
            state.PauseTiming();
            incoming.clear();
            for (int i = 0; i < 64; ++i) incoming.push_back(extensionEncrypt(extension->send, message));
            next = 0;
            state.ResumeTiming();
        }
        auto sent = channel->encryptData(message);
        auto received = channel->decryptData(incoming[next++]);
        if (!sent || !received) {
            state.SkipWithError("transport failed");
            return;
        }
        benchmark::DoNotOptimize(sent->constData());
        benchmark::DoNotOptimize(received->constData());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMessageLength);
}
BENCHMARK(BM_NoiseTransport64k);

void BM_ChaChaPolyFloor64k(benchmark::State& state) {
    shared::ensureSodium();
    unsigned char key[crypto_aead_chacha20poly1305_IETF_KEYBYTES];
    crypto_aead_chacha20poly1305_ietf_keygen(key);
    const std::vector<unsigned char> message(kMessageLength, 'm');
    std::vector<unsigned char> ciphertext(kMessageLength + 2 * crypto_aead_chacha20poly1305_IETF_ABYTES);
    std::vector<unsigned char> plaintext(kMessageLength);
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
    std::uint64_t counter = 0;
    for (auto _ : state) {
        const std::size_t pieces[] = {65500, kMessageLength - 65500};
        std::size_t in = 0, out = 0;
        for (std::size_t piece : pieces) {
            ++counter;
            for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(counter >> (8 * i));
            unsigned long long written = 0;
            crypto_aead_chacha20poly1305_ietf_encrypt(ciphertext.data() + out, &written, message.data() + in, piece,
                                                      nullptr, 0, nullptr, nonce, key);
            unsigned long long read = 0;
            if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data() + in, &read, nullptr,
                                                          ciphertext.data() + out, written, nullptr, 0, nonce,
                                                          key) != 0) {
                state.SkipWithError("decryption failed");
                return;
            }
            in += piece;
            out += written;
        }
        benchmark::DoNotOptimize(plaintext.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMessageLength);
}
BENCHMARK(BM_ChaChaPolyFloor64k);

void BM_NoiseHandshake(benchmark::State& state) {
    shared::ensureSodium();
    auto keys = std::make_shared<ImmediateKeys>();
    auto channel = app::CWSafeCommunication::createServer(keys);
    for (auto _ : state) {
        if (!handshake(*channel)) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}
BENCHMARK(BM_NoiseHandshake);

}  // namespace
