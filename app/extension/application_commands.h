#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/extension/browser_extension_collaborators.h"
#include "app/extension/browser_extension_command.h"

namespace app {

class Settings;

// "ActivateApplication": brings the application forward and, when "panelToOpen" names one of the
// six feature panes exactly, opens it (scheduled on the main queue, not awaited); always status 0.
class CWActivateApplicationCommand final : public CWBrowserExtensionCommand {
public:
    // nullptr without a components manager.
    static std::shared_ptr<CWActivateApplicationCommand> create(
        CWBrowserExtensionMessage message, std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager,
        InterfaceThread interfaceThread);
    CWActivateApplicationCommand(CWBrowserExtensionMessage message,
                                 std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager,
                                 InterfaceThread interfaceThread);
    void execute() override;

private:
    const std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager_;
    const InterfaceThread interfaceThread_;
};

// "ShowExtensionWindow": hands "domain", as received, to the handler (which moves to the main
// queue itself) and replies status 0; the generic error reply without a string "domain".
class CWShowExtensionWindowCommand final : public CWBrowserExtensionCommand {
public:
    using Handler = std::function<void(const QString& domain)>;
    // nullptr without a handler.
    static std::shared_ptr<CWShowExtensionWindowCommand> create(CWBrowserExtensionMessage message, Handler handler);
    CWShowExtensionWindowCommand(CWBrowserExtensionMessage message, Handler handler);
    void execute() override;

private:
    const Handler showExtensionWindowHandler_;
};

// "GetDeviceID": {"deviceID": the identifier}; the generic error reply without one.
class CWGetDeviceIDCommand final : public CWBrowserExtensionCommand {
public:
    using DeviceIDSource = std::function<std::optional<QString>()>;
    // source: the process's device identifier (CWSystemInformation::deviceID in the application).
    CWGetDeviceIDCommand(CWBrowserExtensionMessage message, DeviceIDSource source);
    void execute() override;

private:
    const DeviceIDSource source_;
};

// "GetNPSSurveyCompletion": {"completed": 1} when the application-wide setting
// "NPSSurveyCompleted" holds a date, else {"completed": 0}.
class GetNPSSurveyCompletionCommand final : public CWBrowserExtensionCommand {
public:
    GetNPSSurveyCompletionCommand(CWBrowserExtensionMessage message, Settings& settings);
    void execute() override;

private:
    Settings& settings_;
};

// "AntiTrackingDidFilterRequest": one tracker decision of the extension ("domain", "requestURL",
// "status"). When all three are strings, posts AppNotifications::antiTrackingDidFilterRequest on
// the main queue for the anti-tracking manager; otherwise drops the report. Never replies.
class CWAntiTrackingDidFilterRequestCommand final : public CWBrowserExtensionCommand {
public:
    // The report is posted on the interface thread, where the anti-tracking manager listens.
    CWAntiTrackingDidFilterRequestCommand(const CWBrowserExtensionMessage& message, InterfaceThread interfaceThread)
        : CWBrowserExtensionCommand(message), interfaceThread_(std::move(interfaceThread)) {}
    void execute() override;

private:
    const InterfaceThread interfaceThread_;
};

// "GetAntiTrackingWhitelist": {"whitelist": []}, always; the extension keeps its own list.
class CWGetAntiTrackingWhitelistCommand final : public CWBrowserExtensionCommand {
public:
    using CWBrowserExtensionCommand::CWBrowserExtensionCommand;
    void execute() override;
};

}  // namespace app
