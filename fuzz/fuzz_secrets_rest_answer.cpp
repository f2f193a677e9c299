// Fuzzes the decoding of the secrets resource's answers: the body of an answer (a 200 mostly,
// or the status the first byte picks) as a fetch, a create and an update or delete read it.
// Whatever the bytes, each decoding gives a value or an error, never crashes, and the three
// agree with each other: they read the same list of items.
#include <cstddef>
#include <cstdint>

#include "engine/networking/secrets/secrets_network_manager.h"

using engine::HttpOutcome;
using engine::SecretsNetworkManager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr int kStatuses[] = {200, 201, 204, 299, 400, 409, 500, 199};
    platform::HttpResponse response;
    response.statusCode = data[0] < 224 ? 200 : kStatuses[data[0] % 8];
    response.body = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const HttpOutcome outcome(response);

    const auto fetched = SecretsNetworkManager::fetchedSecrets(outcome);
    const auto created = SecretsNetworkManager::createdSecret(outcome);
    const auto revised = SecretsNetworkManager::newRevision(outcome);

    // A status outside 2xx is never decoded.
    const bool success = response.statusCode >= 200 && response.statusCode <= 299;
    if (!success && (fetched || created || revised)) __builtin_trap();
    // A fetch with entries had an item with an identifier first: a create and an update read
    // the same first item.
    if (fetched && !fetched->empty()) {
        if (!created || created->secretId != fetched->front().id || created->revisionId != fetched->front().revisionId)
            __builtin_trap();
        if (!revised || *revised != fetched->front().revisionId) __builtin_trap();
    }
    // A create that succeeds saw an item, which an update reads too.
    if (created && (!revised || *revised != created->revisionId)) __builtin_trap();
    return 0;
}
