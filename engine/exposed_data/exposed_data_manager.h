#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/executor.h"
#include "common/observer.h"
#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/exposed_data/exposed_data_error.h"
#include "engine/exposed_data/exposed_data_network_manager.h"
#include "engine/exposed_data/exposed_data_storage.h"
#include "engine/exposed_data/exposed_email.h"
#include "engine/networking/core/network_configuration.h"
#include "platform/core/expected.h"
#include "platform/http/http_transport.h"

namespace engine {

class ExposedDataManager;

// Told when an address joins or leaves the monitored set.
class ExposedDataManagerObserver : public shared::Observer {
public:
    virtual void exposedDataMangerDidAddExposedEmail(const std::shared_ptr<ExposedDataManager>& manager,
                                                     const std::shared_ptr<ExposedEmail>& email) = 0;
    virtual void exposedDataMangerDidRemoveExposedEmail(const std::shared_ptr<ExposedDataManager>& manager,
                                                        const std::shared_ptr<ExposedEmail>& email) = 0;
};

// The Engine's breach-monitoring service for the signed-in user: owns the monitored addresses
// (held and persisted by ExposedDataStorage), scans them with the breach-scanner client, attaches
// the catalogue entry of every breach found (entries cached in memory by source id for the
// manager's lifetime), runs the ownership-code flow, and tells its observers when an address is
// added or removed. It observes every stored e-mail and has the cache file rewritten after every
// change an e-mail announces, except a scan-state change.
//
// Threads: construction, look-ups, add, delete and observer registration run on the caller's
// thread; every member may be called from any thread. A scan's answer is applied on the REST
// layer's network thread; a scan that found breaches completes on the main queue, once every
// catalogue look-up has answered; a scan without breaches, and a failed scan, complete on the
// network thread. Catalogue look-ups and the code operations complete on the network thread,
// or within the call where said. Observers of the manager are called on the queue they
// registered with, or synchronously on the changing thread.
//
// Every asynchronous operation completes exactly once; an answer that arrives after the
// manager was released completes with NetworkError::cancelled().
class ExposedDataManager final : public ExposedEmailObserver, public std::enable_shared_from_this<ExposedDataManager> {
    struct Token {};

public:
    // A scanned e-mail, or why the scan failed.
    using ScanCompletion = std::function<void(platform::Expected<std::shared_ptr<ExposedEmail>, NetworkError>)>;
    // A catalogue entry (absent when the service has none), or why there is none.
    using BreachDetailsCompletion = std::function<void(platform::Expected<std::optional<BreachDetails>, platform::Error>)>;
    using SendCodeCompletion = ExposedDataNetworkManager::SendCodeCompletion;
    using VerifyCodeCompletion = ExposedDataNetworkManager::VerifyCompletion;

    // Opens the store over the key storage (which reads the cache file) and observes every
    // stored e-mail; tells the manager's observers nothing. The transport is the process-wide
    // shared one unless another is given (tests).
    static std::shared_ptr<ExposedDataManager> create(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                      std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                                                      std::shared_ptr<platform::HttpTransport> transport = nullptr);

    ExposedDataManager(Token, std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                       std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                       std::shared_ptr<platform::HttpTransport> transport);
    ExposedDataManager(const ExposedDataManager&) = delete;
    ExposedDataManager& operator=(const ExposedDataManager&) = delete;

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return networkConfigurationProvider_; }

    // The monitored set, possibly empty.
    std::vector<std::shared_ptr<ExposedEmail>> getAllExposedEmails() const;
    // The monitored e-mail with this address, or nullptr.
    std::shared_ptr<ExposedEmail> getExposedEmail(std::string_view email) const;
    // Removes the address, stops observing it and tells the observers; returns the removed
    // e-mail, or nullptr (and tells nobody) when the address is not monitored.
    std::shared_ptr<ExposedEmail> deleteExposedEmail(std::string_view email);

    // Scans the monitored e-mail with this address, or a new one made from the arguments
    // (mainEmail and ownerUsername are ignored for a monitored address). When the scan succeeds
    // the e-mail's isVisibleIfLeaked becomes (its value AND visibleIfLeaked), so an address can
    // turn from shown-once-leaked into always shown but never back, and the e-mail is added to
    // the monitored set (a new address is announced to the observers); a monitored address that
    // was removed while it was scanned is not added again. A failed scan stores nothing and
    // changes no visibility. Completes where the scan completed.
    void addAndScan(std::string email, bool mainEmail, std::string ownerUsername, bool visibleIfLeaked, ScanCompletion completion);

    // One scan of the e-mail; does not add it to the monitored set. The scan state becomes
    // scanning at once. On success, in this order: isConfirmed (true only when the service says
    // so), the new breach list, the scan date (now); then the catalogue entry of every breach
    // with a document id is attached, and the scan state becomes scanFinished. On failure the
    // e-mail is left as it was, its scan state back to what it was before the scan.
    void scanExposedEmail(std::shared_ptr<ExposedEmail> email, ScanCompletion completion);

    // The catalogue entry of the breach's source: exposedDataError::getBreachDetailsFailed
    // within the call for a breach without source id; a cached entry within the call; else
    // fetched, cached when one came, and passed on from the network thread (a failed request
    // as its NetworkError::toError()).
    void getBreachDetails(const Breach& breach, BreachDetailsCompletion completion);

    // Asks the service to mail an ownership code to the address: the expiry date when the
    // service gave one, or the error. Changes no e-mail.
    void sendConfirmationCode(const std::string& email, SendCodeCompletion completion);
    // Whether the service accepts the code for the address; false for any other answer and for
    // every error. Changes no e-mail: a confirmed address shows as confirmed after its next scan.
    void verifyConfirmationCode(const std::string& code, const std::string& email, std::function<void(bool)> completion);
    // As verifyConfirmationCode, telling a refused code from a service that could not be asked:
    // true when the service accepts the code, false when it answered otherwise, the error when no
    // usable answer came (no network, a server failure, an answer that does not decode).
    void verifyConfirmationCodeOrFailure(const std::string& code, const std::string& email, VerifyCodeCompletion completion);

    // Registers an observer (held weakly) with an optional queue; see the class comment.
    void addObserver(const std::shared_ptr<ExposedDataManagerObserver>& observer, std::shared_ptr<shared::Executor> queue = nullptr);
    void removeObserver(const ExposedDataManagerObserver* observer);

    // Waits until the cache writes scheduled so far have finished (at sign-out, before the client
    // key goes); false when the time-out passed first.
    bool waitForCacheWrites(std::chrono::milliseconds timeout);

    // Persists every change of an observed e-mail except its scan state.
    void exposedEmail(const std::shared_ptr<ExposedEmail>& email, ExposedEmail::AttributeType attribute) override;

private:
    // The client, made at the first operation that talks to the service and kept.
    std::shared_ptr<ExposedDataNetworkManager> exposedDataScanner();
    // Stores the e-mail; a new address is observed and announced. Returns the stored e-mail.
    std::shared_ptr<ExposedEmail> addExposedEmail(const std::shared_ptr<ExposedEmail>& email);
    // Attaches the catalogue entries of every breach of the e-mail; the completion runs on the
    // main queue once every look-up has answered.
    void updateBreachDetails(const std::shared_ptr<ExposedEmail>& email, std::function<void()> completion);

    const std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider_;
    const std::shared_ptr<platform::HttpTransport> transport_;
    const std::shared_ptr<ExposedDataStorage> exposedDataStorage_;
    std::mutex scannerMutex_;  // guards exposedDataScanner_, made on first use from any thread
    std::shared_ptr<ExposedDataNetworkManager> exposedDataScanner_;
    shared::ObservationHandler<ExposedDataManagerObserver> observationHandler_;
};

}  // namespace engine
