/*
 * Runs breach scans for the monitored addresses and keeps their results. A scan started by
 * addAndScan goes through scanExposedEmail, which writes the answer into the shared e-mail object,
 * then through updateBreachDetails and getBreachDetails for the catalogue entries, and ends in
 * addExposedEmail, which stores it. The manager observes the stored e-mails, so the changes they
 * announce along that path come back through exposedEmail and reach the cache file. Scan callbacks
 * hold the manager weakly and check it before using it, so a pending scan does not keep it alive.
 */
#include "engine/exposed_data/exposed_data_manager.h"

#include "platform/core/log.h"
#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

using ScanResult = platform::Expected<std::shared_ptr<ExposedEmail>, NetworkError>;

std::shared_ptr<ExposedDataManager> ExposedDataManager::create(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                               std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                                                               std::shared_ptr<platform::HttpTransport> transport) {
    auto manager = std::make_shared<ExposedDataManager>(Token{}, std::move(networkConfigurationProvider),
                                                        std::move(encryptionKeyStorage), std::move(transport));
    // Done here and not in the constructor because addObserver needs a shared_ptr to the manager,
    // which exists only once make_shared has returned.
    for (const auto& email : manager->exposedDataStorage_->getAllExposedEmails()) email->addObserver(manager);
    return manager;
}

ExposedDataManager::ExposedDataManager(Token, std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                       std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                                       std::shared_ptr<platform::HttpTransport> transport)
    : networkConfigurationProvider_(std::move(networkConfigurationProvider)),
      transport_(std::move(transport)),
      exposedDataStorage_(std::make_shared<ExposedDataStorage>(std::move(encryptionKeyStorage))) {}

std::shared_ptr<ExposedDataNetworkManager> ExposedDataManager::exposedDataScanner() {
    // The lock spans both the check and the creation, so two threads making the first request
    // still get the same client.
    std::lock_guard lock(scannerMutex_);
    if (!exposedDataScanner_) {
        auto dispatcher = std::make_shared<NetworkDispatcher<ExposedDataEndPoint>>(networkConfigurationProvider_, transport_);
        exposedDataScanner_ = std::make_shared<ExposedDataNetworkManager>(std::move(dispatcher));
    }
    return exposedDataScanner_;
}

std::vector<std::shared_ptr<ExposedEmail>> ExposedDataManager::getAllExposedEmails() const {
    return exposedDataStorage_->getAllExposedEmails();
}

std::shared_ptr<ExposedEmail> ExposedDataManager::getExposedEmail(std::string_view email) const {
    return exposedDataStorage_->exposedEmail(email);
}

std::shared_ptr<ExposedEmail> ExposedDataManager::deleteExposedEmail(std::string_view email) {
    auto found = exposedDataStorage_->exposedEmail(email);
    if (!found) return nullptr;
    auto removed = exposedDataStorage_->deleteExposedEmail(*found);
    if (!removed) return nullptr;
    removed->removeObserver(this);
    auto self = shared_from_this();
    // The lambda owns the manager and the e-mail, so both stay alive for an observer whose queue
    // runs it after this call has returned.
    observationHandler_.notify(
        [self, removed](ExposedDataManagerObserver& observer) { observer.exposedDataMangerDidRemoveExposedEmail(self, removed); });
    return removed;
}

void ExposedDataManager::addAndScan(std::string email, bool mainEmail, std::string ownerUsername, bool visibleIfLeaked,
                                    ScanCompletion completion) {
    auto target = exposedDataStorage_->exposedEmail(email);
    // Noted before the scan, because afterwards an address missing from the store could be either
    // new or removed meanwhile, and only a new one may be added.
    const bool monitored = target != nullptr;
    if (!target) target = ExposedEmail::make(std::move(email), mainEmail, std::move(ownerUsername), visibleIfLeaked);
    std::weak_ptr<ExposedDataManager> weak = weak_from_this();
    scanExposedEmail(std::move(target), [weak, monitored, visibleIfLeaked, completion = std::move(completion)](ScanResult result) {
        if (!result) {
            completion(std::move(result));
            return;
        }
        auto self = weak.lock();
        if (!self) {
            completion(ScanResult::failure(NetworkError::cancelled()));
            return;
        }
        const auto& scanned = *result;
        // A monitored address removed while it was scanned stays removed: the scan does not
        // bring it back.
        if (monitored && !self->exposedDataStorage_->containsExposedExmail(*scanned)) {
            completion(std::move(result));
            return;
        }
        // A stored true with an argument of false gives false, and a later call with true keeps it
        // false. A new e-mail was made with this same argument, so its value does not change here.
        scanned->setVisibleIfLeaked(scanned->isVisibleIfLeaked() && visibleIfLeaked);
        completion(ScanResult(self->addExposedEmail(scanned)));
    });
}

void ExposedDataManager::scanExposedEmail(std::shared_ptr<ExposedEmail> email, ScanCompletion completion) {
    // Kept so that a failure can put it back: an e-mail at scanFinished goes to scanning and
    // returns to scanFinished.
    const ExposedEmail::ScanState before = email->scanState();
    email->setScanState(ExposedEmail::ScanState::scanning);
    std::weak_ptr<ExposedDataManager> weak = weak_from_this();
    // Copied out first, because the lambda below moves the e-mail pointer and C++ does not fix
    // whether that happens before the other argument is evaluated.
    const std::string address = email->email();
    exposedDataScanner()->scanEmailBreaches(
        address, [weak, email = std::move(email), before,
                  completion = std::move(completion)](platform::Expected<ExposedDataNetworkManager::EmailScan, NetworkError> result) {
            auto self = weak.lock();
            if (!result || !self) {
                // A failed scan leaves the e-mail as it was, the row no longer "scanning".
                email->setScanState(before);
                completion(ScanResult::failure(result ? NetworkError::cancelled() : result.error()));
                return;
            }
            // A missing "is_confirmed" counts as not confirmed, so it also clears an earlier
            // confirmation. The breach list has to be set before the catalogue look-ups, which
            // read it back from the e-mail.
            email->setConfirmed(result->emailConfirmed.value_or(false));
            email->setEmailBreaches(std::move(result->breaches));
            email->setScanDate(timestampNow());
            auto breaches = email->emailBreaches();
            if (!breaches || breaches->empty()) {
                email->setScanState(ExposedEmail::ScanState::scanFinished);
                completion(ScanResult(email));
                return;
            }
            self->updateBreachDetails(email, [email, completion] {
                email->setScanState(ExposedEmail::ScanState::scanFinished);
                completion(ScanResult(email));
            });
        });
}

void ExposedDataManager::updateBreachDetails(const std::shared_ptr<ExposedEmail>& email, std::function<void()> completion) {
    auto group = platform::DispatchGroup::create();
    // A copy, because a cached entry is attached to the e-mail while this loop is still running.
    const auto breaches = email->emailBreaches().value_or(std::vector<Breach>{});
    for (const Breach& breach : breaches) {
        // A record without a document id gets no catalogue entry; the log line below relies on
        // this when it dereferences the id.
        if (!breach.documentId) continue;
        // Entered before the look-up, which may answer within the call. Each enter is matched by
        // one leave whether the look-up succeeds or fails: three breaches, one of them without a
        // document id, give two of each, and the completion waits for both.
        group->enter();
        getBreachDetails(breach, [email, breach, group](platform::Expected<std::optional<BreachDetails>, platform::Error> result) {
            if (!result) {
                // Names the record by its document id: the source id may be what is missing.
                platform::log("Error while getting breach details for sourceId: " + *breach.documentId);
            } else if (*result) {
                email->update(breach, {**result});
            }
            group->leave();
        });
    }
    group->notify(platform::DispatchQueue::main(), std::move(completion));
}

void ExposedDataManager::getBreachDetails(const Breach& breach, BreachDetailsCompletion completion) {
    using Result = platform::Expected<std::optional<BreachDetails>, platform::Error>;
    if (!breach.sourceId) {
        completion(Result::failure(exposedDataError::make(exposedDataError::getBreachDetailsFailed)));
        return;
    }
    const std::int64_t sourceId = *breach.sourceId;
    if (auto cached = exposedDataStorage_->getBreachDetails(sourceId)) {
        completion(Result(std::move(cached)));
        return;
    }
    // The store is thread-safe and outlives the request through this reference.
    std::shared_ptr<ExposedDataStorage> storage = exposedDataStorage_;
    exposedDataScanner()->breachInfo(
        sourceId, [storage, sourceId, completion = std::move(completion)](platform::Expected<std::optional<BreachDetails>, NetworkError> result) {
            if (!result) {
                completion(Result::failure(result.error().toError()));
                return;
            }
            // Only an entry that came is cached. An empty answer is passed on as a success, and
            // the next look-up of that source asks the service again.
            if (*result) storage->addBreachDetails(**result, sourceId);
            completion(Result(std::move(*result)));
        });
}

void ExposedDataManager::sendConfirmationCode(const std::string& email, SendCodeCompletion completion) {
    exposedDataScanner()->sendConfirmationCode(email, std::move(completion));
}

void ExposedDataManager::verifyConfirmationCode(const std::string& code, const std::string& email,
                                                std::function<void(bool)> completion) {
    verifyConfirmationCodeOrFailure(code, email, [completion = std::move(completion)](platform::Expected<bool, NetworkError> result) {
        completion(result && *result);
    });
}

void ExposedDataManager::verifyConfirmationCodeOrFailure(const std::string& code, const std::string& email,
                                                         VerifyCodeCompletion completion) {
    exposedDataScanner()->verifyConfirmationCode(code, email, std::move(completion));
}

void ExposedDataManager::addObserver(const std::shared_ptr<ExposedDataManagerObserver>& observer,
                                     std::shared_ptr<shared::Executor> queue) {
    observationHandler_.addObserver(observer, std::move(queue));
}

void ExposedDataManager::removeObserver(const ExposedDataManagerObserver* observer) { observationHandler_.removeObserver(observer); }

bool ExposedDataManager::waitForCacheWrites(std::chrono::milliseconds timeout) { return exposedDataStorage_->waitForWrites(timeout); }

void ExposedDataManager::exposedEmail(const std::shared_ptr<ExposedEmail>& email, ExposedEmail::AttributeType attribute) {
    // Dropping these keeps the start and the end of a scan from each causing a cache write.
    if (attribute.kind() == ExposedEmail::AttributeType::Kind::scanState) return;
    exposedDataStorage_->updateExposedEmail(email);
}

std::shared_ptr<ExposedEmail> ExposedDataManager::addExposedEmail(const std::shared_ptr<ExposedEmail>& email) {
    // Read before storing, since afterwards a new address and a held one look the same. A held
    // address already has this manager as observer, from create or from its first addition, so it
    // is neither observed nor announced again.
    const bool held = exposedDataStorage_->containsExposedExmail(*email);
    auto stored = exposedDataStorage_->addExposedEmail(email);
    if (stored && !held) {
        auto self = shared_from_this();
        stored->addObserver(self);
        // Announced after observing, so a change that an observer makes to the e-mail in this
        // callback already reaches the store.
        observationHandler_.notify(
            [self, stored](ExposedDataManagerObserver& observer) { observer.exposedDataMangerDidAddExposedEmail(self, stored); });
    }
    return stored;
}

}  // namespace engine
