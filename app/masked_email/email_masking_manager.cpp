/*
 * Obtains a masked address for an account address and remembers it on disk. The cache answers
 * first; on a miss the manager puts one or two operations on a serial queue, the first registering
 * the account address if its id is unknown, the second creating the alias from that id, and blocks
 * the caller until they end or the wait runs out. The operations call the masking service
 * asynchronously and finish from its callbacks, leaving results in members guarded by a mutex. The
 * service is held weakly, so work that finds it gone ends without a result.
 */
#include "app/masked_email/email_masking_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/dispatch/dispatch_queue.h"

namespace app {

namespace {

// The leading dot makes the file hidden on Unix. Under another name, the entries saved so far
// would no longer be found.
constexpr char kMaskedEmailsFileName[] = ".D368863C-74E1-4B4C-A24D-188680511203";

// Maps account address to masked address. A missing file is the normal first start and is not
// logged; an unreadable or damaged one is logged and also gives an empty map, so building the
// cache does not fail on it.
std::map<QString, QString> readMaskedEmailsFile(const QString& path) {
    std::map<QString, QString> entries;
    QFile file(path);
    if (!file.exists()) return entries;
    if (!file.open(QIODevice::ReadOnly)) {
        platform::log("The masked e-mail cache cannot be read; it starts empty.");
        return entries;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        platform::log("The masked e-mail cache is damaged; it starts empty.");
        return entries;
    }
    const QJsonObject object = document.object();
    qsizetype dropped = 0;
    // One bad value does not cost the others: an object with "a": "x" and "b": 5 gives the single
    // entry a and a dropped count of 1.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) entries[it.key()] = it.value().toString();
        else ++dropped;
    }
    if (dropped > 0) {
        platform::log("The masked e-mail cache is damaged: " + std::to_string(dropped) +
                      " of its entries are not addresses and are left out.");
    }
    return entries;
}

}  // namespace

QString CWMaskedEmailsCache::cachesFilePath() {
    return QDir(platform::applicationSupportDirectory()).filePath(QString::fromLatin1(kMaskedEmailsFileName));
}

// The file is read through path_, since the parameter may have been moved from by then; path_
// therefore has to be declared before maskedEmails_ in the class.
CWMaskedEmailsCache::CWMaskedEmailsCache(QString path)
    : path_(path.isEmpty() ? cachesFilePath() : std::move(path)), maskedEmails_(readMaskedEmailsFile(path_)) {}

std::optional<QString> CWMaskedEmailsCache::maskedEmailForUser(const QString& user) const {
    std::lock_guard lock(mutex_);
    auto it = maskedEmails_.find(user);
    // The empty user is ruled out here as well as in addMaskedEmail, because a file read at start
    // could hold an empty key.
    if (user.isEmpty() || it == maskedEmails_.end()) return std::nullopt;
    return it->second;
}

// A user has one masked address: adding a second replaces the first. The file is written under the
// same lock, so writes reach the disk in the order of the changes.
void CWMaskedEmailsCache::addMaskedEmail(const QString& maskedEmail, const QString& user) {
    if (maskedEmail.isEmpty() || user.isEmpty()) return;
    std::lock_guard lock(mutex_);
    maskedEmails_[user] = maskedEmail;
    archive();
}

void CWMaskedEmailsCache::removeMaskedEmail(const QString& maskedEmail) {
    if (maskedEmail.isEmpty()) return;
    std::lock_guard lock(mutex_);
    // The map is keyed by user, so finding a masked address means walking the values. The break
    // also matters because erase invalidates the iterator that the loop would advance.
    for (auto it = maskedEmails_.begin(); it != maskedEmails_.end(); ++it) {
        if (it->second == maskedEmail) {
            maskedEmails_.erase(it);
            break;
        }
    }
    archive();
}

void CWMaskedEmailsCache::invalidate() {
    std::lock_guard lock(mutex_);
    maskedEmails_.clear();
    QFile::remove(path_);
}

std::map<QString, QString> CWMaskedEmailsCache::maskedEmails() const {
    std::lock_guard lock(mutex_);
    return maskedEmails_;
}

// Runs with mutex_ already held by addMaskedEmail or removeMaskedEmail, so it must not lock it
// itself. It writes the whole map each time, not just the change.
void CWMaskedEmailsCache::archive() {
    QJsonObject object;
    for (const auto& [user, masked] : maskedEmails_) object.insert(user, masked);
    QString why;
    // A failed write keeps the new state in memory; the next change tries again.
    if (!platform::ensureDirectory(QFileInfo(path_).absolutePath()) ||
        !platform::writeFileAtomically(path_, QJsonDocument(object).toJson(QJsonDocument::Compact), &why))
        platform::log("The masked e-mail cache could not be written: " + why.toStdString());
}

CWCreateEmailOperation::CWCreateEmailOperation(std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator, QString email,
                                               std::function<void(std::optional<platform::Error>)> completionHandler)
    : emailMaskingOperator_(std::move(emailMaskingOperator)), email_(std::move(email)), completionHandler_(std::move(completionHandler)) {}

std::optional<QString> CWCreateEmailOperation::emailID() const {
    std::lock_guard lock(mutex_);
    return emailID_;
}

std::optional<platform::Error> CWCreateEmailOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Returning from here does not end the operation: it stays executing, and keeps its place in the
// serial queue, until complete() runs from a service callback.
void CWCreateEmailOperation::start() {
    if (isExecuting()) return;
    setExecuting(true);
    auto emailMaskingOperator = emailMaskingOperator_.lock();
    if (!emailMaskingOperator) return complete();
    // The callback's strong reference keeps the operation alive until the service has answered,
    // even if its creator has let go of it.
    auto self = std::static_pointer_cast<CWCreateEmailOperation>(shared_from_this());
    emailMaskingOperator->createEmail(email_, [self](std::optional<CWEmailData> data, std::optional<platform::Error> error) {
        if (data) {
            {
                // The inner block releases the mutex before complete(), which calls error() and
                // would otherwise lock it a second time on the same thread.
                std::lock_guard lock(self->mutex_);
                self->emailID_ = data->emailID();
                self->error_ = std::move(error);
            }
            return self->complete();
        }
        self->takeExistingRegistration(std::move(error));
    });
}

// Second attempt after a refused registration: looks for the address in the service's list. The
// first error is carried along, to be reported if the address is not there either.
void CWCreateEmailOperation::takeExistingRegistration(std::optional<platform::Error> registrationError) {
    // The registration is refused when the address is registered already: the Engine registers
    // the account's address at the first set-up after sign-up, after the manager read an empty
    // list. The registered address's id serves as well as a new one.
    auto emailMaskingOperator = emailMaskingOperator_.lock();
    if (!emailMaskingOperator) {
        {
            std::lock_guard lock(mutex_);
            error_ = std::move(registrationError);
        }
        return complete();
    }
    auto self = std::static_pointer_cast<CWCreateEmailOperation>(shared_from_this());
    emailMaskingOperator->retrieveEmailsList(
        [self, registrationError = std::move(registrationError)](std::optional<std::vector<CWEmailData>> emails, std::optional<platform::Error>) {
            std::optional<QString> registeredID;
            // A failed listing counts as an empty list; its own error is dropped and the
            // registration's is the one reported.
            for (const CWEmailData& entry : emails.value_or(std::vector<CWEmailData>())) {
                if (entry.email() == self->email_) {
                    registeredID = entry.emailID();
                    break;
                }
            }
            {
                std::lock_guard lock(self->mutex_);
                self->emailID_ = registeredID;
                // Finding the id turns the refusal into a success: the error is cleared, so the
                // completion handler sees none.
                self->error_ = registeredID ? std::nullopt : registrationError;
            }
            if (!registeredID) platform::log("The account's address could not be registered for masked e-mail addresses");
            self->complete();
        });
}

void CWCreateEmailOperation::complete() {
    // Holds the object until the handler has returned, as marking it finished can make other
    // owners release it.
    auto keep = shared_from_this();
    // Finished is set before executing is cleared, so at no moment does the operation look neither
    // running nor done. The handler comes last, so a thread waiting on the queue can wake before
    // it has run.
    setFinished(true);
    setExecuting(false);
    if (completionHandler_) completionHandler_(error());
}

CWCreateMaskedEmailOperation::CWCreateMaskedEmailOperation(std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator,
                                                           std::optional<QString> emailID)
    : emailMaskingOperator_(std::move(emailMaskingOperator)), emailID_(std::move(emailID)) {}

std::optional<QString> CWCreateMaskedEmailOperation::maskedEmail() const {
    std::lock_guard lock(mutex_);
    return maskedEmail_;
}

std::optional<QString> CWCreateMaskedEmailOperation::maskedEmailID() const {
    std::lock_guard lock(mutex_);
    return maskedEmailID_;
}

void CWCreateMaskedEmailOperation::start() {
    if (isExecuting()) return;
    setExecuting(true);
    std::optional<QString> emailID;
    {
        std::lock_guard lock(mutex_);
        // The id is taken from the registration at start, not at construction, because it exists
        // only once that operation has finished. An id given to the constructor wins over it.
        if ((!emailID_ || emailID_->isEmpty()) && dependency_) emailID_ = dependency_->emailID();
        emailID = emailID_;
    }
    auto emailMaskingOperator = emailMaskingOperator_.lock();
    // Without an id there is nothing to create an alias for: the operation finishes with no masked
    // address and the service is not asked.
    if (!emailID || emailID->isEmpty() || !emailMaskingOperator) return complete();
    auto self = std::static_pointer_cast<CWCreateMaskedEmailOperation>(shared_from_this());
    emailMaskingOperator->createMaskedEmail(*emailID, [self](std::optional<CWEmailData> data, std::optional<platform::Error>) {
        // The service's error is not kept; a failure shows only as a missing masked address. The
        // lock ends with this block, before complete().
        if (data) {
            std::lock_guard lock(self->mutex_);
            self->maskedEmail_ = data->email();
            self->maskedEmailID_ = data->emailID();
        }
        self->complete();
    });
}

void CWCreateMaskedEmailOperation::complete() {
    auto keep = shared_from_this();
    setFinished(true);
    setExecuting(false);
}

std::shared_ptr<CWEmailMaskingManager> CWEmailMaskingManager::create(const QString& email,
                                                                     std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator,
                                                                     std::shared_ptr<CWMaskedEmailsCache> cache,
                                                                     std::chrono::milliseconds boundedWait) {
    // Only a null address is refused. An empty but non-null one gives a manager whose
    // newMaskedEmail() returns nothing.
    if (email.isNull() || !emailMaskingOperator) return nullptr;
    // The manager uses cache_ without a null check, so a missing one is replaced here.
    if (!cache) cache = std::make_shared<CWMaskedEmailsCache>();
    return std::make_shared<CWEmailMaskingManager>(email, std::move(emailMaskingOperator), std::move(cache), boundedWait);
}

CWEmailMaskingManager::CWEmailMaskingManager(QString email, std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator,
                                             std::shared_ptr<CWMaskedEmailsCache> cache, std::chrono::milliseconds boundedWait)
    : email_(std::move(email)),
      emailMaskingOperator_(std::move(emailMaskingOperator)),
      cache_(std::move(cache)),
      boundedWait_(boundedWait),
      emailMaskingQueue_(platform::OperationQueue::create(1)) {}

// Returns a copy, so callers can walk it without the lock. No value means that no list is known,
// which differs from a known empty list.
std::optional<std::vector<CWEmailData>> CWEmailMaskingManager::emails() const {
    std::lock_guard lock(mutex_);
    return emails_;
}

void CWEmailMaskingManager::updateEmailsList() {
    auto emailMaskingOperator = emailMaskingOperator_.lock();
    if (!emailMaskingOperator) return;
    emailMaskingOperator->retrieveEmailsList(
        [weak = weak_from_this()](std::optional<std::vector<CWEmailData>> emails, std::optional<platform::Error>) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            // The answer replaces the old list even when it carries none. Later calls then go
            // through registration, which can still find an existing id.
            self->emails_ = std::move(emails);
        });
}

// A cached address is returned on any thread, the main one included, since only the overload below
// blocks. A failure is not cached, so the next call asks the service again.
std::optional<QString> CWEmailMaskingManager::newMaskedEmail() {
    if (email_.isEmpty()) return std::nullopt;
    if (auto cached = cache_->maskedEmailForUser(email_)) return cached;
    auto created = newMaskedEmail(email_);
    if (created) cache_->addMaskedEmail(*created, email_);
    return created;
}

// Blocks the calling thread for at most about boundedWait_. If the known list holds the address
// with id "7", only the alias operation is queued, with that id; otherwise a registration goes
// before it.
std::optional<QString> CWEmailMaskingManager::newMaskedEmail(const QString& email) {
    if (platform::isMainThread()) {
        // The service answers on this thread, so waiting here could never end.
        platform::log("A masked e-mail address was asked for on the main thread; refused.");
        return std::nullopt;
    }
    auto emailMaskingOperator = emailMaskingOperator_.lock();
    if (!emailMaskingOperator || email.isEmpty()) return std::nullopt;
    std::optional<QString> registeredID;
    if (auto known = emails()) {
        for (const CWEmailData& entry : *known) {
            if (entry.email() == email) {
                registeredID = entry.emailID();
                break;
            }
        }
    }
    std::shared_ptr<CWCreateEmailOperation> createEmail;
    // An entry with an empty id counts as not registered.
    if (!registeredID || registeredID->isEmpty()) {
        createEmail = std::make_shared<CWCreateEmailOperation>(
            emailMaskingOperator, email, [weak = weak_from_this()](std::optional<platform::Error> error) {
                if (error) return;
                // Refreshes the list after a successful registration, so that later calls find the
                // id and skip this step.
                if (auto self = weak.lock()) self->updateEmailsList();
            });
        registeredID.reset();
    }
    auto createMasked = std::make_shared<CWCreateMaskedEmailOperation>(emailMaskingOperator, registeredID);
    // The queue is serial, so the registration, added first, has finished when the alias starts.
    if (createEmail) {
        // The dependency is more than an order: the alias operation reads the registered id from
        // it when it starts.
        createMasked->addDependency(createEmail);
        emailMaskingQueue_->addOperation(createEmail);
    }
    emailMaskingQueue_->addOperation(createMasked);
    // The wait covers the whole queue, so operations of other callers ahead of these use up part
    // of the same time.
    if (!emailMaskingQueue_->waitUntilAllOperationsAreFinished(boundedWait_)) {
        platform::log("The masking service did not answer in time; no masked e-mail address.");
        // Only this call's operations are given up, and they free the serial queue at once; those
        // of other callers keep their place.
        createMasked->cancel();
        if (createEmail) createEmail->cancel();
        return std::nullopt;
    }
    // Empty when the registration yielded no id or the service gave no alias, not only after a
    // time-out.
    return createMasked->maskedEmail();
}

void CWEmailMaskingManager::invalidateCachedMaskedEmail(const QString& maskedEmail) { cache_->removeMaskedEmail(maskedEmail); }

// Does not touch the cache; dropping the remembered address is the separate
// invalidateCachedMaskedEmail. Without an address or a service, the completion runs at once on the
// calling thread.
void CWEmailMaskingManager::deleteMaskedEmail(const std::optional<QString>& maskedEmail,
                                              std::function<void(std::optional<platform::Error>)> completion) {
    if (!maskedEmail || maskedEmail->isEmpty()) {
        if (completion) completion(platform::Error{"EmailMaskingErrorDomain", 0, "No such email id"});
        return;
    }
    auto emailMaskingOperator = emailMaskingOperator_.lock();
    if (!emailMaskingOperator) {
        if (completion) completion(platform::Error{"EmailMaskingErrorDomain", 0, "No such email id"});
        return;
    }
    const qsizetype at = maskedEmail->indexOf(QLatin1Char('@'));
    // The service is given the part before the first @ as the id: "abc@host" is deleted as "abc",
    // while "abc" without an @ is passed whole.
    emailMaskingOperator->deleteMaskedEmail(at < 0 ? *maskedEmail : maskedEmail->left(at), std::move(completion));
}

}  // namespace app
