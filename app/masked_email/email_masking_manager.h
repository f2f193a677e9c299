#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/services/cw_operation.h"
#include "app/services/masked_email_provider.h"
#include "app/services/rest/email_masking_operator.h"
#include "platform/core/error.h"

namespace app {

// The masked address kept for each user address, in a file shared by every account that signs
// in on this computer account: a JSON object of texts. The folder is created with mode 0700, the
// file written atomically with mode 0600 after every change. A file that cannot be read or holds
// something else starts the cache empty. Safe from any thread.
class CWMaskedEmailsCache {
public:
    // ".D368863C-74E1-4B4C-A24D-188680511203" in the application's data folder.
    static QString cachesFilePath();
    // Reads the file at path (the default file when empty).
    explicit CWMaskedEmailsCache(QString path = {});

    std::optional<QString> maskedEmailForUser(const QString& user) const;
    // Stores the pair and writes the file; nothing unless both are given.
    void addMaskedEmail(const QString& maskedEmail, const QString& user);
    // Drops the first entry holding that masked address and writes the file (also when none did).
    void removeMaskedEmail(const QString& maskedEmail);
    // Empties the cache and deletes the file.
    void invalidate();
    std::map<QString, QString> maskedEmails() const;

private:
    void archive();  // with mutex_ held

    const QString path_;
    mutable std::mutex mutex_;
    std::map<QString, QString> maskedEmails_;
};

// Registers an address with the masking service and learns its id; when the service refuses the
// registration, the id of the address as already registered, if the service lists it. Asynchronous;
// finished once the service answered.
class CWCreateEmailOperation final : public CWOperation {
public:
    CWCreateEmailOperation(std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator, QString email,
                           std::function<void(std::optional<platform::Error>)> completionHandler);
    std::optional<QString> emailID() const;
    std::optional<platform::Error> error() const;

protected:
    void start() override;

private:
    void takeExistingRegistration(std::optional<platform::Error> registrationError);
    void complete();

    const std::weak_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator_;
    const QString email_;
    const std::function<void(std::optional<platform::Error>)> completionHandler_;
    mutable std::mutex mutex_;
    std::optional<QString> emailID_;  // guarded by mutex_
    std::optional<platform::Error> error_;
};

// Creates a masked address for a registered address: the id it was given, else the id its
// create-e-mail dependency learned. Without an id it finishes at once with no address.
class CWCreateMaskedEmailOperation final : public CWOperation {
public:
    CWCreateMaskedEmailOperation(std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator, std::optional<QString> emailID);
    // Must finish before this one starts; the queue runs it first.
    void addDependency(std::shared_ptr<CWCreateEmailOperation> dependency) { dependency_ = std::move(dependency); }
    std::optional<QString> maskedEmail() const;
    std::optional<QString> maskedEmailID() const;

protected:
    void start() override;

private:
    void complete();

    const std::weak_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator_;
    std::shared_ptr<CWCreateEmailOperation> dependency_;
    mutable std::mutex mutex_;
    std::optional<QString> emailID_, maskedEmail_, maskedEmailID_;  // guarded by mutex_
};

// The signed-in user's masked e-mail address for the browser extension's sign-up forms: the one
// cached for the user's address, else a new one made by the masking service (registering the
// address first when the service does not know it yet) and cached until invalidated.
//
// newMaskedEmail() blocks its caller until the service answered or kBoundedWait passed, so it is
// never called on the main thread (where the service's answers arrive); it refuses to run there
// and answers none. The other members may be called on any thread.
class CWEmailMaskingManager final : public MaskedEmailProvider, public std::enable_shared_from_this<CWEmailMaskingManager> {
public:
    static constexpr std::chrono::milliseconds kBoundedWait{30'000};

    // Nothing without an e-mail or an operator. The operator is held weakly: its owner keeps it.
    static std::shared_ptr<CWEmailMaskingManager> create(const QString& email, std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator,
                                                         std::shared_ptr<CWMaskedEmailsCache> cache = nullptr,
                                                         std::chrono::milliseconds boundedWait = kBoundedWait);
    CWEmailMaskingManager(QString email, std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator,
                          std::shared_ptr<CWMaskedEmailsCache> cache, std::chrono::milliseconds boundedWait);

    const QString& email() const { return email_; }
    // The addresses registered with the service as last fetched; none before the first fetch and
    // after one that failed or listed nothing.
    std::optional<std::vector<CWEmailData>> emails() const;
    const std::shared_ptr<CWMaskedEmailsCache>& maskedEmailsCache() const { return cache_; }

    // Fetches emails() again.
    void updateEmailsList();
    std::optional<QString> newMaskedEmail() override;
    // A new masked address for the user address, without the cache.
    std::optional<QString> newMaskedEmail(const QString& email);
    void invalidateCachedMaskedEmail(const QString& maskedEmail) override;
    // Deletes the alias (the part of the address before its first "@") at the service; with no
    // address the completion gets "EmailMaskingErrorDomain" code 0 and nothing is sent.
    void deleteMaskedEmail(const std::optional<QString>& maskedEmail, std::function<void(std::optional<platform::Error>)> completion);

private:
    const QString email_;
    const std::weak_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator_;
    const std::shared_ptr<CWMaskedEmailsCache> cache_;
    const std::chrono::milliseconds boundedWait_;
    const std::shared_ptr<platform::OperationQueue> emailMaskingQueue_;
    mutable std::mutex mutex_;
    std::optional<std::vector<CWEmailData>> emails_;  // guarded by mutex_
};

}  // namespace app
