#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/email_masking/email_masking_network_manager.h"

namespace engine {

// A masked address with the registered address it forwards to. Equal ids make equal items.
struct MaskedEmailItem {
    std::string id;
    std::string email;
    UserEmailItem userEmailItem;

    bool operator==(const MaskedEmailItem& other) const { return id == other.id; }
};

// Why a masking operation failed: the service's or the REST layer's error, or one of the
// manager's own, in the domain "EmailMaskingErrorDomain".
class EmailMaskingError {
public:
    enum class Code {
        // The service lists registered addresses, none of them the account's own.
        accountAddressNotRegistered = 1,
        // A masked address was asked for before a successful synchronisation.
        noRegisteredAddress = 2,
    };
    static constexpr const char* kDomain = "EmailMaskingErrorDomain";

    EmailMaskingError(NetworkError error) : value_(std::move(error)) {}  // NOLINT: implicit by design
    EmailMaskingError(Code code) : value_(code) {}                     // NOLINT: implicit by design

    const NetworkError* networkError() const { return std::get_if<NetworkError>(&value_); }
    std::optional<Code> code() const;
    std::string domain() const;
    std::string description() const;
    // The same error in the shape every layer shares: (domain(), the code, description()); a
    // REST failure as its NetworkError::toError().
    platform::Error toError() const;

private:
    std::variant<NetworkError, Code> value_;
};

// The signed-in account's registered address on the e-mail masking service and the masked
// addresses made for it. Requests carry the headers of the configuration provider given.
//
// Every operation returns at once and calls its completion exactly once: on the REST layer's
// network thread, or within the call where said. A manager released before an answer that
// synchronize waits for completes with NetworkError::cancelled(). State is guarded by a mutex;
// completions run outside it.
class EmailMaskingManager : public std::enable_shared_from_this<EmailMaskingManager> {
    struct Token {};

public:
    using StatusCompletion = std::function<void(platform::Status<EmailMaskingError>)>;
    using ItemCompletion = std::function<void(platform::Expected<MaskedEmailItem, EmailMaskingError>)>;

    static std::shared_ptr<EmailMaskingManager> create(std::string email,
                                                       std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                       std::shared_ptr<platform::HttpTransport> transport = nullptr);
    EmailMaskingManager(Token, std::string email, std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                        std::shared_ptr<platform::HttpTransport> transport);

    const std::string& email() const { return email_; }
    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return networkConfigurationProvider_; }

    // The account's registered address; absent until a synchronisation succeeds.
    std::optional<UserEmailItem> userEmailItem() const;
    void setUserEmailItem(std::optional<UserEmailItem> item);
    // The known masked addresses, in no defined order.
    std::vector<MaskedEmailItem> maskedEmailItems() const;

    // With a registered address known, succeeds within the call and sends nothing. Otherwise
    // reads the registered addresses: the one equal to the account's address, else the one equal
    // ignoring ASCII case, becomes userEmailItem and every masked address of the account is read
    // in (replacing items of the same id); with none registered, the account's address is
    // registered (no masked list is read); with only others registered, fails with
    // accountAddressNotRegistered.
    void synchronize(StatusCompletion completion);
    // Creates a masked address for the registered address and keeps it; fails within the call
    // with noRegisteredAddress before a successful synchronize, sending nothing.
    void generateMaskedEmail(ItemCompletion completion);
    // Deletes the masked address on the service, then forgets it (also when it was not known).
    void deleteMaskedEmail(const MaskedEmailItem& item, StatusCompletion completion);

private:
    std::shared_ptr<EmailMaskingNetworkManager> networkManager();
    void takeIn(const std::vector<MaskedEmail>& list);

    const std::string email_;
    const std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider_;
    const std::shared_ptr<platform::HttpTransport> transport_;
    mutable std::mutex mutex_;  // guards the three fields below
    std::optional<UserEmailItem> userEmailItem_;
    std::map<std::string, MaskedEmailItem> maskedEmailItems_;
    std::shared_ptr<EmailMaskingNetworkManager> networkManager_;
};

}  // namespace engine
