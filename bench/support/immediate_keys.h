#pragma once

// A key provider for the extension benchmarks: one fresh key pair, handed over at once.
#include <sodium.h>

#include <QByteArray>

#include "app/services/encryption_client_keys_provider.h"

namespace bench_support {

class ImmediateKeys final : public app::CWEncryptionClientKeysProvider {
public:
    ImmediateKeys() : publicKey_(32, '\0'), privateKey_(32, '\0') {
        crypto_box_keypair(reinterpret_cast<unsigned char*>(publicKey_.data()),
                           reinterpret_cast<unsigned char*>(privateKey_.data()));
    }
    void provideKeys(Completion completion) override { completion(publicKey_, privateKey_); }

private:
    QByteArray publicKey_, privateKey_;
};

}  // namespace bench_support
