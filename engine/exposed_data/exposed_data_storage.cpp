/*
 * Keeps the monitored addresses in memory and mirrors them to one encrypted file. The constructor
 * decrypts and parses the file into a map keyed by address; from then on the file is only written.
 * A change that has to be saved turns the whole map into JSON under the storage's mutex and hands
 * the text to the writer, which seals and writes it later on its own serial queue. Locks are taken
 * in one direction, the storage's and then the writer's, and the writer never reaches back into
 * the storage. Catalogue entries sit in a second map that shares the mutex but is not saved.
 */
#include "engine/exposed_data/exposed_data_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/bytes.h"
#include "common/json.h"
#include "engine/secrets/cryptor/sealed_box.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

QString cacheFilePath() { return QDir(platform::cachesDirectory()).filePath(QLatin1String(ExposedDataStorage::kFileName)); }

// Text wiped when the object goes out of scope: the stored form holds leaked passwords.
class WipedText {
public:
    explicit WipedText(std::string text) : text_(std::move(text)) {}
    ~WipedText() { shared::secureZero(text_.data(), text_.size()); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace

// The serial writer: keeps the newest snapshot not yet written and at most one task for it on its
// queue. Shared with that task, so writes already scheduled finish after the storage is gone.
class ExposedDataStorage::Writer : public std::enable_shared_from_this<Writer> {
public:
    Writer(QString path, std::shared_ptr<EncryptionClientKeyStorage> keys)
        : path_(std::move(path)), keys_(std::move(keys)), queue_(platform::DispatchQueue::serial("exposed-data-storage.writer")) {}

    // A snapshot still pending here was never taken by writePending, so it is wiped before its
    // memory is freed.
    ~Writer() {
        if (pending_) shared::secureZero(pending_->data(), pending_->size());
    }

    // Three calls before the task runs leave one task and the third snapshot: the first two are
    // zeroed here and never reach the disk. The writer must be owned by a shared_ptr, because the
    // task captures shared_from_this().
    void submit(std::string json) {
        std::lock_guard lock(mutex_);
        if (pending_) shared::secureZero(pending_->data(), pending_->size());
        pending_ = std::move(json);
        if (scheduled_) return;  // the task already queued writes the newest snapshot
        scheduled_ = true;
        queue_->async([self = shared_from_this()] { self->writePending(); });
    }

    bool drain(std::chrono::milliseconds timeout) { return queue_->drain(timeout); }

private:
    void writePending() {
        std::optional<std::string> taken;
        {
            // Both fields change under one lock. A submit that follows finds scheduled_ false and
            // queues a new task, so a snapshot that arrives during the sealing and writing below
            // is not left behind.
            std::lock_guard lock(mutex_);
            taken.swap(pending_);
            scheduled_ = false;
        }
        if (!taken) return;
        WipedText json(std::move(*taken));
        // The key is asked for at write time instead of being kept from construction.
        auto key = cryptor_detail::loadKey(keys_);
        if (!key) return;  // signed out or no key: the file keeps its previous content
        auto sealed = cryptor_detail::seal(reinterpret_cast<const std::uint8_t*>(json.text().data()), json.text().size(), *key);
        if (!sealed) return;
        // The folder may have been removed since start; created 0700 when missing.
        if (!platform::ensureDirectory(QFileInfo(path_).absolutePath())) return;
        QString error;
        const QByteArray bytes(reinterpret_cast<const char*>(sealed->data()), static_cast<qsizetype>(sealed->size()));
        if (!platform::writeFileAtomically(path_, bytes, &error)) {
            platform::log("Could not write the exposed-data cache file: " + error.toStdString());
        }
    }

    const QString path_;
    const std::shared_ptr<EncryptionClientKeyStorage> keys_;
    const platform::DispatchQueuePtr queue_;
    std::mutex mutex_;
    std::optional<std::string> pending_;
    bool scheduled_ = false;
};

// Members initialise in declaration order, so encryptionKeyStorage_ and filePath_ are ready when
// the writer copies them; declaring writer_ ahead of them would hand it uninitialised values.
ExposedDataStorage::ExposedDataStorage(std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage)
    : encryptionKeyStorage_(std::move(encryptionKeyStorage)),
      filePath_(cacheFilePath()),
      writer_(std::make_shared<Writer>(filePath_, encryptionKeyStorage_)) {
    load();
}

ExposedDataStorage::~ExposedDataStorage() = default;

// Fills the set all or nothing: entries collect in a local map that replaces the member only after
// the last one has decoded. If the entry at index 2 is malformed, the good ones at 0 and 1 are
// dropped too. Loading schedules no write, so an unusable file stays on disk until a later change
// overwrites it.
void ExposedDataStorage::load() {
    QFile file(filePath_);
    if (!file.exists()) return;  // a user's first start: nothing monitored yet, nothing to report
    if (!file.open(QIODevice::ReadOnly)) {
        platform::log("No exposed-data cache file read (" + file.errorString().toStdString() + "); starting with no monitored addresses");
        return;
    }
    const QByteArray content = file.readAll();
    file.close();

    auto key = cryptor_detail::loadKey(encryptionKeyStorage_);
    if (!key) return;  // no client key: nothing can be opened, and nothing is wrong with the file
    auto opened = cryptor_detail::open(shared::Bytes(content.begin(), content.end()), *key);
    if (!opened) {
        platform::log("The exposed-data cache file does not open with the client key (sealed to another key, truncated or "
                      "damaged); starting with no monitored addresses");
        return;
    }
    const cryptor_detail::WipedBytes plain(std::move(*opened));
    auto json = shared::parseJSON(std::string_view(reinterpret_cast<const char*>(plain.bytes().data()), plain.bytes().size()));
    // The decoded text is never logged: it holds addresses and leaked passwords.
    if (!json || !json->is_array()) {
        platform::log("The exposed-data cache file does not hold a JSON array; starting with no monitored addresses");
        return;
    }
    std::map<std::string, std::shared_ptr<ExposedEmail>> decoded;
    for (std::size_t index = 0; index < json->size(); ++index) {
        auto email = ExposedEmail::fromJSON((*json)[index]);
        if (!email) {
            platform::log("Entry " + std::to_string(index) +
                          " of the exposed-data cache file is not a monitored address; starting with no monitored addresses");
            return;
        }
        // Of two entries with one address, the first stays.
        decoded.try_emplace(email->addressKey(), std::move(email));
    }
    std::lock_guard lock(mutex_);
    exposedEmails_ = std::move(decoded);
}

std::optional<BreachDetails> ExposedDataStorage::getBreachDetails(std::int64_t sourceId) const {
    std::lock_guard lock(mutex_);
    auto it = breachDetails_.find(sourceId);
    if (it == breachDetails_.end()) return std::nullopt;
    return it->second;
}

void ExposedDataStorage::addBreachDetails(BreachDetails details, std::int64_t sourceId) {
    std::lock_guard lock(mutex_);
    breachDetails_[sourceId] = std::move(details);
}

// Copies the pointers under the lock, so the caller can walk the result while other threads change
// the set.
std::vector<std::shared_ptr<ExposedEmail>> ExposedDataStorage::getAllExposedEmails() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ExposedEmail>> all;
    all.reserve(exposedEmails_.size());
    for (const auto& [key, email] : exposedEmails_) all.push_back(email);
    return all;
}

std::shared_ptr<ExposedEmail> ExposedDataStorage::exposedEmail(std::string_view email) const {
    const std::string key = ExposedEmail::addressKey(email);
    std::lock_guard lock(mutex_);
    auto it = exposedEmails_.find(key);
    return it == exposedEmails_.end() ? nullptr : it->second;
}

// The storage does not observe its members, so a setter called on one saves nothing by itself;
// passing the same object here is what stores its new state. An object replaced by a different one
// lives on for its other holders, but its later changes no longer reach the file.
std::shared_ptr<ExposedEmail> ExposedDataStorage::updateExposedEmail(const std::shared_ptr<ExposedEmail>& email) {
    if (!email) return nullptr;
    std::lock_guard lock(mutex_);
    auto [it, inserted] = exposedEmails_.insert_or_assign(email->addressKey(), email);
    if (inserted) return nullptr;
    scheduleWriteLocked();
    return email;
}

std::shared_ptr<ExposedEmail> ExposedDataStorage::addExposedEmail(const std::shared_ptr<ExposedEmail>& email) {
    if (!email) return nullptr;
    std::lock_guard lock(mutex_);
    exposedEmails_.insert_or_assign(email->addressKey(), email);
    scheduleWriteLocked();
    return email;
}

bool ExposedDataStorage::containsExposedExmail(const ExposedEmail& email) const {
    std::lock_guard lock(mutex_);
    return exposedEmails_.contains(email.addressKey());
}

std::shared_ptr<ExposedEmail> ExposedDataStorage::deleteExposedEmail(const ExposedEmail& email) {
    std::lock_guard lock(mutex_);
    auto it = exposedEmails_.find(email.addressKey());
    if (it == exposedEmails_.end()) return nullptr;
    // Taken out of the map node before erase destroys it.
    auto removed = std::move(it->second);
    exposedEmails_.erase(it);
    scheduleWriteLocked();
    return removed;
}

// Does not take mutex_, so other threads can go on changing the set during the wait.
bool ExposedDataStorage::waitForWrites(std::chrono::milliseconds timeout) { return writer_->drain(timeout); }

// toJSON takes the e-mail's lock and, inside it, each breach's lock, which fixes the order
// storage, e-mail, breach; code that holds an e-mail's lock must not call into the storage.
// Removing the last address still writes a file, holding the empty array "[]".
void ExposedDataStorage::scheduleWriteLocked() {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& [key, email] : exposedEmails_) array.push_back(email->toJSON());
    writer_->submit(array.dump());
}

}  // namespace engine
