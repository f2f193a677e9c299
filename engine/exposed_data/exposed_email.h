#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/executor.h"
#include "common/observer.h"
#include "engine/exposed_data/breach.h"
#include "engine/exposed_data/timestamp.h"

namespace engine {

class ExposedEmail;
class ExposedEmailBreach;
class ExposedEmailObserver;

namespace exposed_email_detail {
// How a breach tells its e-mail that the user changed its "handled" flag.
class ExposedEmailBreachObserver : public shared::Observer {
public:
    virtual void exposedEmailBreachDidUpdateCompletion(ExposedEmailBreach& breach) = 0;
};
}  // namespace exposed_email_detail

// Dates and flags of a monitored address.
struct ExposedEmailMetaData {
    bool isMainEmail = false;        // the signed-in account's own address
    Timestamp addedDate;             // when the address object was made
    Timestamp scanDate;              // when the last successful scan finished; the creation time at first
    bool isCompleted = false;        // every breach of the address is handled
    bool isVisibleIfLeaked = false;  // shown to the user only once it has a breach

    // isMainEmail as given; scanDate and addedDate now (read in that order); both flags false.
    static ExposedEmailMetaData make(bool mainEmail);

    bool operator==(const ExposedEmailMetaData&) const = default;
};

// One breach of one monitored address: the server's record, the catalogue entry once attached,
// and the user's "handled" flag. Made only by its ExposedEmail; every assignment of the e-mail's
// breach list replaces these objects (a breach object held from before is detached: marking it
// handled then reaches nobody). All members are thread-safe.
class ExposedEmailBreach final {
    struct Token {};

public:
    enum class AttributeType { completion };

    ExposedEmailBreach(Token, Breach generalInfo, BreachMetaData metaData);

    // The identity of the breach within its e-mail: the record's document id, "" when absent.
    // Two breaches are equal when these are.
    const std::string& identifier() const { return identifier_; }
    bool operator==(const ExposedEmailBreach& other) const { return identifier_ == other.identifier_; }

    std::optional<Timestamp> addedDate() const { return generalInfo_.publishDate; }
    std::optional<Timestamp> breachDate() const;          // from the catalogue entry
    std::optional<std::string> breachDescription() const;  // from the catalogue entry
    std::optional<std::string> domain() const;            // from the catalogue entry
    std::optional<std::string> title() const;             // from the catalogue entry
    const std::optional<std::string>& username() const { return generalInfo_.username; }
    const std::optional<std::string>& password() const { return generalInfo_.password; }
    const std::optional<bool>& hasPassword() const { return generalInfo_.hasPassword; }

    bool isComplete() const;
    // Stores a new flag and tells the owning e-mail (which announces breachMetadata and may
    // announce completion, on the calling thread); the same flag again does nothing.
    void setComplete(bool complete);

    const Breach& generalInfo() const { return generalInfo_; }
    std::optional<BreachDetails> details() const;
    BreachMetaData metaData() const;

    // {"generalInfo", "details" (only when attached), "metaData"}.
    nlohmann::json toJSON() const;

private:
    friend class ExposedEmail;
    using Observer = exposed_email_detail::ExposedEmailBreachObserver;

    static std::shared_ptr<ExposedEmailBreach> make(Breach generalInfo, BreachMetaData metaData);
    // Strict: "generalInfo" (an object) and "metaData" are required, "details" is read when
    // present and not null. nullptr when the value does not decode.
    static std::shared_ptr<ExposedEmailBreach> fromJSON(const nlohmann::json& json);
    void setDetails(BreachDetails details);
    void addObserver(const std::shared_ptr<Observer>& observer) { observers_.addObserver(observer); }
    void removeObserver(const Observer* observer) { observers_.removeObserver(observer); }

    const Breach generalInfo_;
    const std::string identifier_;
    mutable std::mutex mutex_;  // guards details_ and metaData_; never held while calling out
    std::optional<BreachDetails> details_;
    BreachMetaData metaData_;
    shared::ObservationHandler<Observer> observers_;
};

// One monitored e-mail address: its breaches as the breach service last reported them, whether
// the user handled each, whether the address is confirmed, its scan state, dates and flags.
// Every change of a watched attribute is announced to the observers, each on the executor it
// registered with, or synchronously on the changing thread when it gave none; announcements are
// made outside the object's lock, so an observer may read and change the object.
//
// Shared by reference between the breach-monitoring manager, its store and the screens, and
// changed from several threads (scan results arrive on the REST layer's thread, the screens mark
// breaches handled on the main thread): every member is thread-safe, each change is applied
// whole under the object's lock.
//
// Identity: two objects are equal when their addresses are equal as Unicode text (canonically
// equivalent forms are equal; no case folding, no trimming).
class ExposedEmail final : public exposed_email_detail::ExposedEmailBreachObserver,
                           public std::enable_shared_from_this<ExposedEmail> {
    struct Token {};

public:
    enum class ScanState { undefined, scanning, scanFinished };

    // The attribute named in a change announcement; breaches carries the number of breaches
    // before and after.
    class AttributeType {
    public:
        enum class Kind { breaches, scanDate, scanState, completion, confirmed, breachesDetails, breachMetadata, isVisibleIfLeaked };

        static AttributeType breaches(std::int64_t oldCount, std::int64_t newCount) { return {Kind::breaches, oldCount, newCount}; }
        static AttributeType scanDate() { return {Kind::scanDate}; }
        static AttributeType scanState() { return {Kind::scanState}; }
        static AttributeType completion() { return {Kind::completion}; }
        static AttributeType confirmed() { return {Kind::confirmed}; }
        static AttributeType breachesDetails() { return {Kind::breachesDetails}; }
        static AttributeType breachMetadata() { return {Kind::breachMetadata}; }
        static AttributeType isVisibleIfLeaked() { return {Kind::isVisibleIfLeaked}; }

        Kind kind() const { return kind_; }
        std::int64_t oldCount() const { return oldCount_; }  // breaches only, else 0
        std::int64_t newCount() const { return newCount_; }  // breaches only, else 0
        bool operator==(const AttributeType&) const = default;

    private:
        AttributeType(Kind kind, std::int64_t oldCount = 0, std::int64_t newCount = 0)
            : kind_(kind), oldCount_(oldCount), newCount_(newCount) {}
        Kind kind_;
        std::int64_t oldCount_;
        std::int64_t newCount_;
    };

    // A newly added address: no breaches, no server list, scan state undefined, metadata from
    // ExposedEmailMetaData::make(mainEmail) with isVisibleIfLeaked as given. No announcement.
    static std::shared_ptr<ExposedEmail> make(std::string email, bool mainEmail, std::string ownerUsername,
                                              bool visibleIfLeaked);
    static std::shared_ptr<ExposedEmail> make(std::string email, bool mainEmail, std::string ownerUsername, bool confirmed,
                                              bool visibleIfLeaked);

    // The stored form {"email", "ownerUsername", "isConfirmed", "breaches": {document id: breach},
    // "metaData": {"isMainEmail", "addedDate", "scanDate", "isCompleted", "isVisibleIfLeaked"}},
    // the two metadata dates as seconds (with fraction) since 2001-01-01 00:00:00 UTC. The server
    // list, the scan state and the observers are not stored.
    nlohmann::json toJSON() const;
    // Strict: every key above is required with its type; nullptr when anything does not decode.
    // The object starts with scan state undefined and no server list.
    static std::shared_ptr<ExposedEmail> fromJSON(const nlohmann::json& json);

    ExposedEmail(Token, std::string email, std::string ownerUsername, ExposedEmailMetaData metaData, bool confirmed);
    ExposedEmail(const ExposedEmail&) = delete;
    ExposedEmail& operator=(const ExposedEmail&) = delete;

    const std::string& email() const { return email_; }
    const std::string& ownerUsername() const { return ownerUsername_; }
    // The text under which the address is compared and looked up (its canonical composition).
    const std::string& addressKey() const { return addressKey_; }
    static std::string addressKey(std::string_view email);
    bool operator==(const ExposedEmail& other) const { return addressKey_ == other.addressKey_; }

    // Every current breach, in no particular order.
    std::vector<std::shared_ptr<ExposedEmailBreach>> allBreaches() const;

    // The breach list of the last scan as the server sent it; absent after construction and
    // after loading from the cache.
    std::optional<std::vector<Breach>> emailBreaches() const;
    // Rebuilds the breaches from the list, keyed by document id (breaches without one are kept
    // only in the list; of two with one id the later wins), each new breach taking over the
    // handled flag of the breach it replaces; catalogue entries are not kept. Absent empties the
    // breaches. Announces completion when isCompleted changed, then always breaches(old, new).
    void setEmailBreaches(std::optional<std::vector<Breach>> breaches);
    // Attaches the last entry of the list to the breach with the record's document id, if there
    // is one; always announces breachesDetails, once.
    void update(const Breach& breach, const std::vector<BreachDetails>& details);

    ScanState scanState() const;
    void setScanState(ScanState state);  // announces scanState on every call
    bool isConfirmed() const;
    void setConfirmed(bool confirmed);   // announces confirmed when it changed
    Timestamp scanDate() const;
    void setScanDate(Timestamp date);    // announces scanDate when it changed
    Timestamp addedDate() const;
    bool isCompleted() const;
    bool isVisibleIfLeaked() const;
    void setVisibleIfLeaked(bool visible);  // announces isVisibleIfLeaked when it changed
    bool isMainEmail() const;
    // True unless the address is to be shown only once leaked and has no breach.
    bool isVisible() const;

    // Registers an observer (held weakly), called on the queue, or synchronously on the
    // announcing thread when none is given; registering again replaces the queue.
    void addObserver(const std::shared_ptr<ExposedEmailObserver>& observer, std::shared_ptr<shared::Executor> queue = nullptr);
    void removeObserver(const ExposedEmailObserver* observer);

private:
    void exposedEmailBreachDidUpdateCompletion(ExposedEmailBreach& breach) override;
    // Recomputes isCompleted from the breaches; true when it changed. Called with mutex_ held.
    bool recomputeCompletedLocked();
    void notifyAttributeChange(AttributeType attribute);

    const std::string email_;
    const std::string ownerUsername_;
    const std::string addressKey_;
    // Guards the fields below; never held while observers run. Taken before a breach's own lock.
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ExposedEmailBreach>> breaches_;  // by document id
    std::optional<std::vector<Breach>> emailBreaches_;
    ExposedEmailMetaData metaData_;
    ScanState scanState_ = ScanState::undefined;
    bool isConfirmed_ = false;
    shared::ObservationHandler<ExposedEmailObserver> observers_;
};

// Told of every attribute change of the e-mails it observes.
class ExposedEmailObserver : public shared::Observer {
public:
    virtual void exposedEmail(const std::shared_ptr<ExposedEmail>& email, ExposedEmail::AttributeType attribute) = 0;
};

}  // namespace engine
