#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "app/services/masked_email_provider.h"

namespace app {

// Fresh credentials for a sign-up form: a password and the user's masked e-mail address.
// Callable from any thread but the main one (generateEmail may wait for the masking service).
class CWDataGenerationController {
public:
    static constexpr std::size_t kPasswordLength = 12;

    // nullptr without a manager.
    static std::unique_ptr<CWDataGenerationController> create(std::shared_ptr<MaskedEmailProvider> emailMaskingManager);

    const std::shared_ptr<MaskedEmailProvider>& emailMaskingManager() const { return manager_; }
    QString generatePassword() const;
    std::optional<QString> generateEmail() const;
    void invalidateCachedMaskedEmail(const QString& maskedEmail) const;

private:
    explicit CWDataGenerationController(std::shared_ptr<MaskedEmailProvider> manager) : manager_(std::move(manager)) {}
    const std::shared_ptr<MaskedEmailProvider> manager_;
};

}  // namespace app
