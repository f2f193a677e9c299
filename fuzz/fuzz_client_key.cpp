// The client key's keychain form: any text either decodes to a key that writes back to text
// decoding to the same key, or is refused; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/crypto/encryption_client_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = engine::EncryptionClientKey::fromJSONText(text);
    if (!key) return 0;
    auto again = engine::EncryptionClientKey::fromJSONText(key->jsonString());
    if (!again || !(*again == *key)) __builtin_trap();
    return 0;
}
