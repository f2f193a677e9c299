/*
 * Reads and writes the JSON envelope of extension messages and maps "type" names to action
 * numbers. An incoming dictionary enters through fromDictionary, which picks out the members and
 * passes them to make; responseMessage derives a reply from a request, and
 * dictionaryRepresentation turns a message back into JSON. The private constructor checks nothing,
 * so make and responseMessage keep two rules for it: the identifier is a JSON number, and the
 * payload pointer is either null or points to a JSON object.
 */
#include "app/extension/browser_extension_message.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace app {

namespace {

using Type = CWBrowserExtensionActionType;

// The name is a view that owns no text, so it has to refer to storage that lasts, such as the
// literals below.
struct NamedType {
    std::string_view name;
    Type type;
};

// The row count is part of the type: a further row does not compile until the count is raised.
// Each name must match the extension's spelling exactly, as the lookup compares whole strings.
constexpr std::array<NamedType, 15> kActionTypes = {{
    {"Handshake", Type::handshake},
    {"GetLoginCredentials", Type::getLoginCredentials},
    {"GetSignupCredentials", Type::getSignupCredentials},
    {"GetCheckoutCredentials", Type::getCheckoutCredentials},
    {"SaveDomainCredentials", Type::saveDomainCredentials},
    {"CreateSafeCreditCard", Type::createSafeCreditCard},
    {"ShowCreditCardDetails", Type::showCreditCardDetails},
    {"GetSafeCreditCardCredentials", Type::getSafeCreditCardCredentials},
    {"ShowExtensionWindow", Type::showExtensionWindow},
    {"AntiTrackingDidFilterRequest", Type::antiTrackingDidFilterRequest},
    {"GetAntiTrackingWhitelist", Type::getAntiTrackingWhitelist},
    {"ActivateApplication", Type::activateApplication},
    {"PageStartLoading", Type::pageStartLoading},
    {"GetDeviceID", Type::getDeviceID},
    {"GetNPSSurveyCompletion", Type::getNPSSurveyCompletion},
}};

// A JSON number's unsigned integer value as the extension's peers read it: negative integers
// wrap around, reals are truncated toward zero (0 when they do not fit).
std::uint64_t unsignedValue(const nlohmann::json& number) {
    // is_number_integer() is true for unsigned numbers too, so this test comes first and the next
    // one meets only signed values.
    if (number.is_number_unsigned()) return number.get<std::uint64_t>();
    // -1 becomes 18446744073709551615, that is 2^64 - 1.
    if (number.is_number_integer()) return static_cast<std::uint64_t>(number.get<std::int64_t>());
    const double real = number.get<double>();
    // Converting NaN or an infinity to an integer is undefined behaviour.
    if (!std::isfinite(real)) return 0;
    if (real < 0) {
        if (real <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) return 0;
        // The step through the signed type is needed, since converting a double of -1 or below
        // straight to an unsigned type is undefined. -2.7 is cut to -2 and wraps to 2^64 - 2; -0.5
        // gives 0.
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(real));
    }
    // 2^64 as a double; values from there on do not fit.
    if (real >= 18446744073709551616.0) return 0;
    return static_cast<std::uint64_t>(real);
}

}  // namespace

CWBrowserExtensionActionType CWBrowserExtensionActionTypeConverter::actionTypeWithString(std::string_view type) {
    for (const auto& entry : kActionTypes) {
        if (entry.name == type) return entry.type;
    }
    return Type::unsupported;
}

CWBrowserExtensionMessage::CWBrowserExtensionMessage(std::string actionType,
                                                     std::shared_ptr<const nlohmann::json> payload,
                                                     nlohmann::json identifier, std::uint64_t status)
    : actionType_(std::move(actionType)),
      payload_(std::move(payload)),
      identifier_(std::move(identifier)),
      status_(status) {}

std::optional<CWBrowserExtensionMessage> CWBrowserExtensionMessage::make(std::string actionType,
                                                                         std::optional<nlohmann::json> payload,
                                                                         nlohmann::json identifier,
                                                                         std::uint64_t status) {
    // The number is kept as the JSON value it came as, so a reply repeats 7 as 7 and 7.5 as 7.5.
    if (!identifier.is_number()) return std::nullopt;
    std::shared_ptr<const nlohmann::json> shared;
    // An array or a string as payload is dropped without refusing the message. An empty object
    // still counts as a payload, so {} and no payload stay distinct.
    if (payload && payload->is_object()) shared = std::make_shared<const nlohmann::json>(std::move(*payload));
    return CWBrowserExtensionMessage(std::move(actionType), std::move(shared), std::move(identifier), status);
}

std::optional<CWBrowserExtensionMessage> CWBrowserExtensionMessage::fromDictionary(nlohmann::json dictionary) {
    if (!dictionary.is_object()) return std::nullopt;
    auto type = dictionary.find(kCWBrowserTypeKey);
    auto identifier = dictionary.find(kCWBrowserExtensionMessageIdentifierKey);
    if (type == dictionary.end() || !type->is_string()) return std::nullopt;
    if (identifier == dictionary.end() || !identifier->is_number()) return std::nullopt;
    std::uint64_t status = 0;
    // A status of another JSON type, such as the string "1" or true, leaves the 0 set above.
    if (auto found = dictionary.find(kCWBrowserExtensionStatusKey); found != dictionary.end() && found->is_number()) {
        status = unsignedValue(*found);
    }
    std::optional<nlohmann::json> payload;
    // Moved out, not copied: a payload may be deeply nested.
    if (auto found = dictionary.find(kCWBrowserExtensionPayloadKey); found != dictionary.end() && found->is_object()) {
        // The move empties the member but does not erase it from the dictionary, so the type and
        // identifier iterators stay valid for the call below.
        payload = std::move(*found);
    }
    return make(type->get<std::string>(), std::move(payload), *identifier, status);
}

// Needs no optional result, unlike make: the identifier was checked when this message was built. A
// "GetDeviceID" request with id 7 and status 0, answered with {} and 1, gives "GetDeviceID", id 7,
// status 1 and an empty payload object.
CWBrowserExtensionMessage CWBrowserExtensionMessage::responseMessage(std::optional<nlohmann::json> payload,
                                                                     std::uint64_t status) const {
    std::shared_ptr<const nlohmann::json> shared;
    if (payload && payload->is_object()) shared = std::make_shared<const nlohmann::json>(std::move(*payload));
    return CWBrowserExtensionMessage(actionType_, std::move(shared), identifier_, status);
}

nlohmann::json CWBrowserExtensionMessage::dictionaryRepresentation() const {
    nlohmann::json dictionary = {
        {kCWBrowserTypeKey, actionType_},
        {kCWBrowserExtensionMessageIdentifierKey, identifier_},
        {kCWBrowserExtensionStatusKey, status_},
    };
    // Here the payload tree is really copied, so the caller may change the result without touching
    // the message. Without a payload the key is left out, not written as null.
    if (payload_) dictionary[kCWBrowserExtensionPayloadKey] = *payload_;
    return dictionary;
}

std::optional<std::string> CWBrowserExtensionMessage::payloadString(const char* key) const {
    if (!payload_) return std::nullopt;
    auto member = payload_->find(key);
    // Nothing is converted: a member holding the number 12 gives none, not "12".
    if (member == payload_->end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace app
