/*
 * Carries out extension requests that bring the application or a pane forward, report a device
 * identifier or survey state, or pass on tracker reports. The execute() methods read string fields
 * from the request payload, do their work and answer through the base class, apart from the
 * tracker report, which sends no reply. Work for the main thread goes through interfaceThread_ as
 * a closure that holds its own data, so it can run after the command is gone. Such work is not
 * waited for, so a success reply says only that it was handed over.
 */
#include "app/extension/application_commands.h"

#include <map>
#include <string>

#include "app/extension/extension_message_log.h"
#include "app/services/app_notifications.h"
#include "app/services/settings.h"
#include "platform/core/log.h"
#include "platform/notifications/notification_center.h"

namespace app {

namespace {

using Selection = void (CWApplicationComponentsSelection::*)(CWApplicationComponentsSelection::SelectionCompletion);

// Maps the exact, case-sensitive "panelToOpen" text to the member function that opens the pane.
// The key need not resemble the method: "SafeCardsWallet" leads to selectCreditCardMasking. The
// table is a function-local static, so its first use builds it once even when several command
// workers arrive together, and it is only read afterwards.
const std::map<std::string, Selection>& panels() {
    static const std::map<std::string, Selection> table = {
        {"AccountManager", &CWApplicationComponentsSelection::selectAccountManager},
        {"ExposedDataScanner", &CWApplicationComponentsSelection::selectExposedDataScanner},
        {"Anti-Tracking", &CWApplicationComponentsSelection::selectAntiTracking},
        {"SafeCardsWallet", &CWApplicationComponentsSelection::selectCreditCardMasking},
        {"SecureConnection", &CWApplicationComponentsSelection::selectSecureConnection},
        {"SocialMediaAnalyzer", &CWApplicationComponentsSelection::selectSocialMediaAnalyzer},
    };
    return table;
}

}  // namespace

std::shared_ptr<CWActivateApplicationCommand> CWActivateApplicationCommand::create(
    CWBrowserExtensionMessage message, std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager,
    InterfaceThread interfaceThread) {
    // execute() hands this pointer to a closure that dereferences it unchecked, so a missing
    // manager has to be stopped here; the constructor does not test for it.
    if (!applicationComponentsManager) return nullptr;
    return std::make_shared<CWActivateApplicationCommand>(std::move(message), std::move(applicationComponentsManager),
                                                          std::move(interfaceThread));
}

CWActivateApplicationCommand::CWActivateApplicationCommand(
    CWBrowserExtensionMessage message, std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager,
    InterfaceThread interfaceThread)
    : CWBrowserExtensionCommand(std::move(message)),
      applicationComponentsManager_(std::move(applicationComponentsManager)),
      interfaceThread_(std::move(interfaceThread)) {}

void CWActivateApplicationCommand::execute() {
    // Stays empty when the field is missing or names no known pane. "Anti-Tracking" selects
    // selectAntiTracking, while "anti-tracking" finds nothing and the application is only
    // activated.
    std::optional<Selection> selection;
    if (auto panel = message().payloadString("panelToOpen")) {
        auto found = panels().find(*panel);
        if (found != panels().end()) selection = found->second;
    }
    // The closure copies the shared pointer and the selection instead of capturing this, which
    // keeps the manager alive until the work runs. Activation comes first, so the pane is
    // requested after the application was told to come forward. The selection's result is ignored
    // because the reply does not depend on it.
    interfaceThread_([manager = applicationComponentsManager_, selection] {
        manager->activateApplication();
        if (selection) ((*manager).*(*selection))([](bool) {});
    });
    performResponseHandler(message().responseMessage(nlohmann::json::object(), kCWBrowserExtensionStatusSuccess));
}

std::shared_ptr<CWShowExtensionWindowCommand> CWShowExtensionWindowCommand::create(CWBrowserExtensionMessage message,
                                                                                   Handler handler) {
    // execute() calls the handler without testing it, and calling an empty std::function throws.
    if (!handler) return nullptr;
    return std::make_shared<CWShowExtensionWindowCommand>(std::move(message), std::move(handler));
}

CWShowExtensionWindowCommand::CWShowExtensionWindowCommand(CWBrowserExtensionMessage message, Handler handler)
    : CWBrowserExtensionCommand(std::move(message)), showExtensionWindowHandler_(std::move(handler)) {}

void CWShowExtensionWindowCommand::execute() {
    auto domain = message().payloadString("domain");
    // Only a missing value is refused here; an empty string still counts as a domain and goes to
    // the handler.
    if (!domain) {
        handleError();
        return;
    }
    showExtensionWindowHandler_(QString::fromStdString(*domain));
    performResponseHandler(message().responseMessage(nlohmann::json::object(), kCWBrowserExtensionStatusSuccess));
}

CWGetDeviceIDCommand::CWGetDeviceIDCommand(CWBrowserExtensionMessage message, DeviceIDSource source)
    : CWBrowserExtensionCommand(std::move(message)), source_(std::move(source)) {}

void CWGetDeviceIDCommand::execute() {
    // An empty source is treated like a source that has no identifier, so both end in the generic
    // error reply.
    auto deviceID = source_ ? source_() : std::nullopt;
    if (!deviceID) {
        handleError();
        return;
    }
    performResponseHandler(message().responseMessage(nlohmann::json{{"deviceID", deviceID->toStdString()}},
                                                     kCWBrowserExtensionStatusSuccess));
}

GetNPSSurveyCompletionCommand::GetNPSSurveyCompletionCommand(CWBrowserExtensionMessage message, Settings& settings)
    : CWBrowserExtensionCommand(std::move(message)), settings_(settings) {}

void GetNPSSurveyCompletionCommand::execute() {
    // Kept as an int so that the JSON carries the number 1 or 0 and not true or false. Only the
    // presence of the date counts, not its value.
    const int completed = settings_.NPSSurveyCompletedDate() ? 1 : 0;
    performResponseHandler(
        message().responseMessage(nlohmann::json{{"completed", completed}}, kCWBrowserExtensionStatusSuccess));
}

void CWAntiTrackingDidFilterRequestCommand::execute() {
    const auto domain = message().payloadString("domain");
    const auto requestURL = message().payloadString("requestURL");
    const auto status = message().payloadString("status");
    // Tested before the text is built, so the escaping costs nothing when debug logs are off.
    // Logging comes ahead of the completeness check below, so a dropped report still leaves a
    // line, with "(null)" for each field it lacks.
    if (platform::debugLogsEnabled()) {
        // The extension's text, escaped so that it stays on one line of the log.
        const auto shown = [](const std::optional<std::string>& text) { return text ? escapedForLog(*text) : std::string("(null)"); };
        platform::debugLog("Tracker " + shown(requestURL) + " was " + shown(status) + " at " + shown(domain));
    }
    if (!domain || !requestURL || !status) return;
    const QVariantMap userInfo = {
        {QString::fromLatin1(AppNotifications::antiTrackingFilteredRequestURLKey), QString::fromStdString(*requestURL)},
        {QString::fromLatin1(AppNotifications::antiTrackingFilteredRequestStatusKey), QString::fromStdString(*status)},
        {QString::fromLatin1(AppNotifications::antiTrackingDomainKey), QString::fromStdString(*domain)},
    };
    // Captures the map by value and nothing of the command, which may be destroyed before the main
    // thread posts the notification.
    interfaceThread_([userInfo] {
        platform::NotificationCenter::defaultCenter().post(AppNotifications::antiTrackingDidFilterRequest, nullptr, userInfo);
    });
}

void CWGetAntiTrackingWhitelistCommand::execute() {
    performResponseHandler(message().responseMessage(nlohmann::json{{"whitelist", nlohmann::json::array()}},
                                                     kCWBrowserExtensionStatusSuccess));
}

}  // namespace app
