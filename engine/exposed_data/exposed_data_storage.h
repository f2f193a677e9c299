#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/exposed_data/breach.h"
#include "engine/exposed_data/exposed_email.h"

namespace engine {

// The breach-monitoring manager's store: the set of monitored addresses (at most one
// ExposedEmail per address), persisted whole after every change to one cache file sealed to the
// user's public key, and a memory-only cache of catalogue entries by source id.
//
// The cache file is "7C1256CF-018E-436F-BF8F-5622A3CAE616" in the caches folder
// (platform::cachesDirectory(), created 0700): a libsodium sealed box (48 bytes longer than its
// content) of the compact JSON array of every address's stored form, sealed to the client key's
// public key. It is read once, in the constructor. A file that is missing, truncated, sealed to
// another key or not such an array leaves the set empty, with a log line, and is replaced by the
// next write; without a client key the set starts empty and nothing is logged.
//
// Writes: every change schedules a rewrite. The set is encoded on the changing thread, at the
// moment of the change; the sealing and the atomic write (mode 0600) run on one serial writer
// queue, and a write still waiting when a newer one is scheduled is replaced by it, so the file
// always ends with the newest set. A write without a client key, or that cannot seal, is skipped
// silently; one that cannot be written is logged. Neither is reported to the caller.
//
// Every member is thread-safe; the set's lock is never held while the e-mails' observers run.
class ExposedDataStorage {
public:
    static constexpr const char* kFileName = "7C1256CF-018E-436F-BF8F-5622A3CAE616";

    // Reads the file synchronously; cannot fail.
    explicit ExposedDataStorage(std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage);
    ~ExposedDataStorage();
    ExposedDataStorage(const ExposedDataStorage&) = delete;
    ExposedDataStorage& operator=(const ExposedDataStorage&) = delete;

    // The cache file's path.
    const QString& filePath() const { return filePath_; }

    // The cached catalogue entry for a source id. Memory only: never written to the file.
    std::optional<BreachDetails> getBreachDetails(std::int64_t sourceId) const;
    // Stores the entry under the id, replacing an earlier one.
    void addBreachDetails(BreachDetails details, std::int64_t sourceId);

    // Every monitored address (the members themselves, shared), in no particular order.
    std::vector<std::shared_ptr<ExposedEmail>> getAllExposedEmails() const;
    // The member with this address (compared as ExposedEmail identity), or nullptr.
    std::shared_ptr<ExposedEmail> exposedEmail(std::string_view email) const;
    // Puts the object in place of the member with its address. When there was one: schedules a
    // write and returns the object. When there was none, the object is now a member all the same,
    // but nothing is written until the next change and the result is nullptr.
    std::shared_ptr<ExposedEmail> updateExposedEmail(const std::shared_ptr<ExposedEmail>& email);
    // Adds the object, or does what updateExposedEmail does when its address is held; schedules
    // a write either way and returns the object.
    std::shared_ptr<ExposedEmail> addExposedEmail(const std::shared_ptr<ExposedEmail>& email);
    // Whether a member has the object's address.
    bool containsExposedExmail(const ExposedEmail& email) const;
    // Removes the member with the object's address and schedules a write; returns the removed
    // member (not necessarily the object given), or nullptr when there was none (nothing written).
    std::shared_ptr<ExposedEmail> deleteExposedEmail(const ExposedEmail& email);

    // Waits until the writes scheduled before the call have finished (written, skipped or
    // failed); false when the time-out passed first. Not on the writer queue itself.
    bool waitForWrites(std::chrono::milliseconds timeout);

private:
    class Writer;

    void load();
    // Encodes the set and hands it to the writer. Called with mutex_ held, so snapshots reach
    // the writer in the order of the changes.
    void scheduleWriteLocked();

    const std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage_;
    const QString filePath_;
    const std::shared_ptr<Writer> writer_;
    mutable std::mutex mutex_;  // guards the two maps; taken before an e-mail's lock
    std::map<std::string, std::shared_ptr<ExposedEmail>> exposedEmails_;  // by ExposedEmail::addressKey()
    std::map<std::int64_t, BreachDetails> breachDetails_;
};

}  // namespace engine
