#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Members of the JSON envelope of an extension message.
inline constexpr const char* kCWBrowserTypeKey = "type";
inline constexpr const char* kCWBrowserExtensionMessageIdentifierKey = "id";
inline constexpr const char* kCWBrowserExtensionStatusKey = "status";
inline constexpr const char* kCWBrowserExtensionPayloadKey = "payload";
inline constexpr const char* kCWBrowserExtensionInitialActionKey = "initialAction";

// Status values: every successful reply and every application-initiated message carries 0;
// the generic error reply and failed requests carry 1.
inline constexpr std::uint64_t kCWBrowserExtensionStatusSuccess = 0;
inline constexpr std::uint64_t kCWBrowserExtensionStatusFailure = 1;

// The actions the extension may ask for, numbered by the "type" name it sends.
enum class CWBrowserExtensionActionType {
    unsupported = 0,  // a name not in the table
    handshake = 1,
    getLoginCredentials = 2,
    getSignupCredentials = 3,
    getCheckoutCredentials = 4,
    saveDomainCredentials = 5,
    createSafeCreditCard = 6,
    showCreditCardDetails = 7,
    getSafeCreditCardCredentials = 8,
    showExtensionWindow = 9,
    antiTrackingDidFilterRequest = 10,
    getAntiTrackingWhitelist = 11,
    activateApplication = 12,
    pageStartLoading = 13,
    getDeviceID = 14,
    getNPSSurveyCompletion = 15,
};

class CWBrowserExtensionActionTypeConverter {
public:
    // The number for a "type" name ("Handshake" -> handshake, ...); unsupported for any other
    // name, exact case only.
    static CWBrowserExtensionActionType actionTypeWithString(std::string_view type);
};

// The messages the application sends on its own; the number is also the message's "id".
enum class CWBrowserExtensionOutgoingMessageType {
    enableAntiTracking = 1,
    disableAntiTracking = 2,
    antiTrackingWhitelistDidUpdate = 3,
    enableStatistic = 4,
    disableStatistic = 5,
};

// One message of the extension protocol: {"type", "id", "status", "payload"}. Immutable value;
// copies share the payload, so copying a message never copies a (possibly deep) JSON tree.
class CWBrowserExtensionMessage {
public:
    // A message, or none when the identifier is not a JSON number. A payload that is not a JSON
    // object counts as absent.
    static std::optional<CWBrowserExtensionMessage> make(std::string actionType, std::optional<nlohmann::json> payload,
                                                         nlohmann::json identifier, std::uint64_t status);
    // From a decoded JSON object: "type" a string and "id" a number (else no message), "payload"
    // an object (else absent), "status" a number's unsigned integer value (else 0).
    static std::optional<CWBrowserExtensionMessage> fromDictionary(nlohmann::json dictionary);

    // A reply: this message's "type" and "id" with the given payload and status.
    CWBrowserExtensionMessage responseMessage(std::optional<nlohmann::json> payload, std::uint64_t status) const;

    // {"type", "id", "status"} plus "payload" when there is one.
    nlohmann::json dictionaryRepresentation() const;

    const std::string& actionType() const { return actionType_; }
    // The payload object, or nullptr when the message has none.
    const nlohmann::json* payload() const { return payload_.get(); }
    // The string value of a payload member; none when absent or of another JSON type.
    std::optional<std::string> payloadString(const char* key) const;
    const nlohmann::json& identifier() const { return identifier_; }
    std::uint64_t status() const { return status_; }

private:
    CWBrowserExtensionMessage(std::string actionType, std::shared_ptr<const nlohmann::json> payload,
                              nlohmann::json identifier, std::uint64_t status);

    std::string actionType_;
    std::shared_ptr<const nlohmann::json> payload_;
    nlohmann::json identifier_;
    std::uint64_t status_;
};

}  // namespace app
