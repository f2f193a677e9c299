#include "app/shell/software_update.h"

#include <QDesktopServices>
#include <QWidget>

#include "app/services/failure_texts.h"
#include "app/services/product_info.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

using Outcome = platform::Expected<platform::UpdateCheck, platform::UpdateCheckError>;

// Why a check failed, in words for the person who asked: a feed that could not be fetched or
// that the server refused is a failure every screen words the same way; the detail goes to the log.
QString updateFailureText(const platform::UpdateCheckError& error) {
    using failures::Failure;
    switch (error.code) {
    case platform::UpdateCheckError::Code::noFeed:
        return QObject::tr("This installation has no update location configured.");
    case platform::UpdateCheckError::Code::network:
        platform::log("The update feed could not be fetched: " + error.message.toStdString());
        return failures::sentence(failures::networkReachable() ? Failure::serviceUnreachable : Failure::noNetwork);
    case platform::UpdateCheckError::Code::httpStatus:
        platform::log("The update feed was answered with HTTP " + std::to_string(error.httpStatus));
        return failures::sentence(Failure::serviceError);
    case platform::UpdateCheckError::Code::malformed:
        return QObject::tr("The update information could not be read. Try again later.");
    }
    return {};
}

}  // namespace

SoftwareUpdate::SoftwareUpdate(std::unique_ptr<platform::Updater> updater, OpenUrl openUrl, QObject* parent)
    : QObject(parent), updater_(std::move(updater)), openUrl_(std::move(openUrl)) {
    if (!openUrl_) openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void SoftwareUpdate::checkForUpdates(QWidget* window) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (checking_) return;
    checking_ = true;
    window_ = window;
    updater_->checkForUpdates(platform::callbackOn(this, [this](const Outcome& outcome) { present(outcome); }));
}

ui::Alert SoftwareUpdate::resultAlert(const Outcome& outcome) {
    const QString product = CWProductInfo::productName();
    ui::Alert alert;
    alert.alertStyle = ui::Alert::Style::informational;
    if (!outcome) {
        alert.alertStyle = ui::Alert::Style::warning;
        alert.messageText = tr("Could not check for updates");
        alert.informativeText = updateFailureText(outcome.error());
        alert.addButton(tr("OK"));
    } else if (!outcome->updateAvailable) {
        alert.messageText = tr("You're up to date");
        alert.informativeText = tr("%1 %2 is the newest version available.").arg(product, outcome->currentVersion);
        alert.addButton(tr("OK"));
    } else {
        alert.messageText = tr("A new version of %1 is available").arg(product);
        alert.informativeText = tr("%1 %2 is available; you have %3. Its download page opens in your browser.")
                                    .arg(product, outcome->newest.version, outcome->currentVersion);
        alert.addButton(tr("Open Download Page"));
        alert.addButton(tr("Not Now"));
    }
    // A result with only OK is acknowledged by Escape too, as About is.
    if (alert.buttonTitles().size() == 1) alert.escapeButtonIndex = 0;
    return alert;
}

void SoftwareUpdate::present(const Outcome& outcome) {
    ui::Alert alert = resultAlert(outcome);
    const int response = alert.runModal(window_);
    if (outcome && outcome->updateAvailable && response == ui::Alert::firstButtonReturn) {
        // The feed's page was checked to be http or https; nothing else is ever handed to the browser.
        openUrl_(outcome->newest.downloadPage);
    }
    checking_ = false;
    emit checkFinished();
}

}  // namespace app
