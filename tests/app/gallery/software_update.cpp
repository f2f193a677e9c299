/*
 * Registers three pictures of the alert that ends an update check, each built from a hand-made
 * outcome, so no update check runs here.
 */
#include <memory>

#include "app/shell/software_update.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

using Outcome = platform::Expected<platform::UpdateCheck, platform::UpdateCheckError>;

std::unique_ptr<QWidget> updateAlert(const Outcome& outcome) {
    return std::unique_ptr<QWidget>(app::SoftwareUpdate::resultAlert(outcome).makePanel());
}

}  // namespace

void addSoftwareUpdateAlerts() {
    const QUrl page(QStringLiteral("https://quillon.app/download/linux"));
    add(QStringLiteral("alert_software_update"), QStringLiteral("up_to_date"), [page] {
        // The flag is written by hand and has to agree with the versions beside it: 0.1.0 against
        // 0.1.0 gives false, 0.1.0 against 0.2.0 below gives true.
        return updateAlert(platform::UpdateCheck{QStringLiteral("0.1.0"), {QStringLiteral("0.1.0"), page}, false});
    });
    add(QStringLiteral("alert_software_update"), QStringLiteral("available"), [page] {
        return updateAlert(platform::UpdateCheck{QStringLiteral("0.1.0"), {QStringLiteral("0.2.0"), page}, true});
    });
    add(QStringLiteral("alert_software_update"), QStringLiteral("failed"), [] {
        return updateAlert(Outcome::failure({platform::UpdateCheckError::Code::network, 0, {}}));
    });
}

}  // namespace gallery
