#pragma once

#include <QString>

#include <optional>

namespace app {

// What data generation needs of the per-user e-mail masking manager.
class MaskedEmailProvider {
public:
    virtual ~MaskedEmailProvider() = default;
    // The user's masked address: the cached one, else one created through the masking service
    // (the calling thread waits, with a bound, until it exists) and then cached. nullopt when the
    // user's address is empty or no address could be had. Never called on the main thread.
    virtual std::optional<QString> newMaskedEmail() = 0;
    // Drops that address from the cache, so the next newMaskedEmail() creates another.
    virtual void invalidateCachedMaskedEmail(const QString& maskedEmail) = 0;
};

}  // namespace app
