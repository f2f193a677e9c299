/*
 * Supplies sign-up credentials: passwords come from CWPasswordGenerator, while masked addresses
 * are fetched from and invalidated in the shared provider.
 */
#include "app/services/data_generation_controller.h"

#include <cassert>

#include "app/services/password_generator.h"
#include "platform/dispatch/dispatch_queue.h"

namespace app {

std::unique_ptr<CWDataGenerationController> CWDataGenerationController::create(
    std::shared_ptr<MaskedEmailProvider> emailMaskingManager) {
    // Refusing null here, with the constructor private and manager_ const, lets the other methods
    // dereference manager_ unchecked.
    if (!emailMaskingManager) return nullptr;
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<CWDataGenerationController>(new CWDataGenerationController(std::move(emailMaskingManager)));
}

QString CWDataGenerationController::generatePassword() const {
    return CWPasswordGenerator::generatedPasswordWithLength(kPasswordLength);
}

std::optional<QString> CWDataGenerationController::generateEmail() const {
    assert(!platform::isMainThread() && "generateEmail may wait for the masking service: never on the main thread");
    return manager_->newMaskedEmail();
}

void CWDataGenerationController::invalidateCachedMaskedEmail(const QString& maskedEmail) const {
    manager_->invalidateCachedMaskedEmail(maskedEmail);
}

}  // namespace app
