/*
 * Models a monitored address and the breaches found for it, each object guarding its changing
 * state with its own mutex. An e-mail observes its current breaches: marking one handled calls
 * back into the e-mail, which recomputes its own completion flag and tells its observers in turn.
 * Locks nest from e-mail to breach, never the reverse, and notifications go out after the lock is
 * released, because observers may read the object again. Objects come from make or fromJSON, which
 * give them the shared ownership that observing and notifying rely on. The JSON methods convert
 * both types to and from their stored form.
 */
#include "engine/exposed_data/exposed_email.h"

#include <QString>

#include "common/json.h"

namespace engine {

namespace {

// Dates are stored as seconds from the start of 2001: ten seconds past that moment is saved as 10,
// an earlier moment as a negative number. The next function is the inverse, and both must use the
// same offset or dates shift between saving and loading.
double secondsSince2001(Timestamp time) { return secondsSince1970(time) - kSecondsFrom1970To2001; }
Timestamp timestampSince2001(double seconds) { return timestampSince1970(seconds + kSecondsFrom1970To2001); }

}  // namespace

// ---- ExposedEmailMetaData ----

ExposedEmailMetaData ExposedEmailMetaData::make(bool mainEmail) {
    ExposedEmailMetaData metaData;
    metaData.isMainEmail = mainEmail;
    // A new address starts with the current time as its scan date, before any scan result has been
    // set.
    metaData.scanDate = timestampNow();
    metaData.addedDate = timestampNow();
    return metaData;
}

// ---- ExposedEmailBreach ----

ExposedEmailBreach::ExposedEmailBreach(Token, Breach generalInfo, BreachMetaData metaData)
    : generalInfo_(std::move(generalInfo)), identifier_(generalInfo_.documentId.value_or(std::string())), metaData_(metaData) {}

std::shared_ptr<ExposedEmailBreach> ExposedEmailBreach::make(Breach generalInfo, BreachMetaData metaData) {
    return std::make_shared<ExposedEmailBreach>(Token{}, std::move(generalInfo), metaData);
}

// Returns nullptr when a required part is missing or malformed. That failure spreads:
// ExposedEmail::fromJSON then rejects the whole address, and the storage's load in turn drops the
// whole set.
std::shared_ptr<ExposedEmailBreach> ExposedEmailBreach::fromJSON(const nlohmann::json& json) {
    const auto* general = shared::jsonObject(json, "generalInfo");
    const auto* meta = shared::jsonObject(json, "metaData");
    if (!general || !meta) return nullptr;
    auto generalInfo = Breach::fromJSON(*general);
    auto metaData = BreachMetaData::fromJSON(*meta);
    if (!generalInfo || !metaData) return nullptr;
    auto breach = make(std::move(*generalInfo), *metaData);
    // Absent or null details are normal and leave the breach without them; details that are
    // present but do not decode reject the breach.
    if (auto it = json.find("details"); it != json.end() && !it->is_null()) {
        auto details = BreachDetails::fromJSON(*it);
        if (!details) return nullptr;
        breach->details_ = std::move(*details);
    }
    return breach;
}

// Empty in two cases a caller cannot tell apart: no details have been set yet, or the details
// carry no date. The three getters below work the same way.
std::optional<Timestamp> ExposedEmailBreach::breachDate() const {
    std::lock_guard lock(mutex_);
    return details_ ? details_->breachDate : std::nullopt;
}

std::optional<std::string> ExposedEmailBreach::breachDescription() const {
    std::lock_guard lock(mutex_);
    return details_ ? details_->description : std::nullopt;
}

std::optional<std::string> ExposedEmailBreach::domain() const {
    std::lock_guard lock(mutex_);
    return details_ ? details_->domain : std::nullopt;
}

std::optional<std::string> ExposedEmailBreach::title() const {
    std::lock_guard lock(mutex_);
    return details_ ? details_->title : std::nullopt;
}

bool ExposedEmailBreach::isComplete() const {
    std::lock_guard lock(mutex_);
    return metaData_.isComplete;
}

void ExposedEmailBreach::setComplete(bool complete) {
    {
        std::lock_guard lock(mutex_);
        // Setting the current value again is silent, so observers hear only of real changes.
        if (metaData_.isComplete == complete) return;
        metaData_.isComplete = complete;
    }
    // Sent with the lock released. The observing e-mail takes its own lock and then reads
    // isComplete() on its breaches; holding this lock here would reverse the e-mail-then-breach
    // order and could deadlock.
    observers_.notify([this](Observer& observer) { observer.exposedEmailBreachDidUpdateCompletion(*this); });
}

std::optional<BreachDetails> ExposedEmailBreach::details() const {
    std::lock_guard lock(mutex_);
    return details_;
}

BreachMetaData ExposedEmailBreach::metaData() const {
    std::lock_guard lock(mutex_);
    return metaData_;
}

// Notifies nobody; ExposedEmail::update announces the change after calling this.
void ExposedEmailBreach::setDetails(BreachDetails details) {
    std::lock_guard lock(mutex_);
    details_ = std::move(details);
}

nlohmann::json ExposedEmailBreach::toJSON() const {
    std::lock_guard lock(mutex_);
    nlohmann::json json{{"generalInfo", generalInfo_.toJSON()}, {"metaData", metaData_.toJSON()}};
    // The member is left out when there are no details, which fromJSON reads back as none.
    if (details_) json["details"] = details_->toJSON();
    return json;
}

// ---- ExposedEmail ----

ExposedEmail::ExposedEmail(Token, std::string email, std::string ownerUsername, ExposedEmailMetaData metaData, bool confirmed)
    : email_(std::move(email)),
      ownerUsername_(std::move(ownerUsername)),
      addressKey_(addressKey(email_)),
      metaData_(metaData),
      isConfirmed_(confirmed) {}

std::string ExposedEmail::addressKey(std::string_view email) {
    // Canonically equivalent texts ("é" precomposed or as "e" and a combining accent) name the
    // same address; case and spaces are significant.
    const QString text = QString::fromUtf8(email.data(), static_cast<qsizetype>(email.size()));
    // Maps compare keys byte by byte, so one composed form is needed. "é" as the bytes C3 A9 and
    // as 65 CC 81 both become C3 A9 and find the same entry.
    return text.normalized(QString::NormalizationForm_C).toStdString();
}

// Makes an unconfirmed address. The overload it calls takes two adjacent bools, confirmed and then
// visibleIfLeaked, which the compiler will not catch if swapped.
std::shared_ptr<ExposedEmail> ExposedEmail::make(std::string email, bool mainEmail, std::string ownerUsername,
                                                 bool visibleIfLeaked) {
    return make(std::move(email), mainEmail, std::move(ownerUsername), false, visibleIfLeaked);
}

std::shared_ptr<ExposedEmail> ExposedEmail::make(std::string email, bool mainEmail, std::string ownerUsername, bool confirmed,
                                                 bool visibleIfLeaked) {
    ExposedEmailMetaData metaData = ExposedEmailMetaData::make(mainEmail);
    metaData.isVisibleIfLeaked = visibleIfLeaked;
    return std::make_shared<ExposedEmail>(Token{}, std::move(email), std::move(ownerUsername), metaData, confirmed);
}

// The scan state and the raw list behind emailBreaches() are not written, so neither comes back
// after a restart; the breaches with their flags and details do.
nlohmann::json ExposedEmail::toJSON() const {
    std::lock_guard lock(mutex_);
    nlohmann::json breaches = nlohmann::json::object();
    for (const auto& [key, breach] : breaches_) breaches[key] = breach->toJSON();
    return nlohmann::json{
        {"email", email_},
        {"ownerUsername", ownerUsername_},
        {"isConfirmed", isConfirmed_},
        {"breaches", std::move(breaches)},
        {"metaData",
         {{"isMainEmail", metaData_.isMainEmail},
          {"addedDate", secondsSince2001(metaData_.addedDate)},
          {"scanDate", secondsSince2001(metaData_.scanDate)},
          {"isCompleted", metaData_.isCompleted},
          {"isVisibleIfLeaked", metaData_.isVisibleIfLeaked}}},
    };
}

// Strict: each member read here is required, and one that is missing or of another type gives
// nullptr. isCompleted is taken as stored, not recomputed from the breaches.
std::shared_ptr<ExposedEmail> ExposedEmail::fromJSON(const nlohmann::json& json) {
    auto email = shared::jsonString(json, "email");
    auto owner = shared::jsonString(json, "ownerUsername");
    auto confirmed = shared::jsonBool(json, "isConfirmed");
    const auto* breaches = shared::jsonObject(json, "breaches");
    const auto* meta = shared::jsonObject(json, "metaData");
    if (!email || !owner || !confirmed || !breaches || !meta) return nullptr;

    auto isMainEmail = shared::jsonBool(*meta, "isMainEmail");
    auto addedDate = shared::jsonDouble(*meta, "addedDate");
    auto scanDate = shared::jsonDouble(*meta, "scanDate");
    auto isCompleted = shared::jsonBool(*meta, "isCompleted");
    auto isVisibleIfLeaked = shared::jsonBool(*meta, "isVisibleIfLeaked");
    if (!isMainEmail || !addedDate || !scanDate || !isCompleted || !isVisibleIfLeaked) return nullptr;
    ExposedEmailMetaData metaData;
    metaData.isMainEmail = *isMainEmail;
    metaData.addedDate = timestampSince2001(*addedDate);
    metaData.scanDate = timestampSince2001(*scanDate);
    metaData.isCompleted = *isCompleted;
    metaData.isVisibleIfLeaked = *isVisibleIfLeaked;

    auto result = std::make_shared<ExposedEmail>(Token{}, std::move(*email), std::move(*owner), metaData, *confirmed);
    // Member names are taken as they stand, without comparing them with the document ids.
    for (const auto& [key, value] : breaches->items()) {
        auto breach = ExposedEmailBreach::fromJSON(value);
        if (!breach) return nullptr;
        result->breaches_[key] = std::move(breach);
    }
    // Registered only after every breach has decoded, so a rejected entry leaves no observers
    // behind.
    for (const auto& [key, breach] : result->breaches_) breach->addObserver(result);
    return result;
}

std::vector<std::shared_ptr<ExposedEmailBreach>> ExposedEmail::allBreaches() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ExposedEmailBreach>> all;
    all.reserve(breaches_.size());
    for (const auto& [key, breach] : breaches_) all.push_back(breach);
    return all;
}

std::optional<std::vector<Breach>> ExposedEmail::emailBreaches() const {
    std::lock_guard lock(mutex_);
    return emailBreaches_;
}

// Replaces the breach list and carries the handled flags over by document id. With A handled and B
// open before, a new list of A and C keeps A handled, drops B and gives C default metadata. Only
// the flag survives: A is a new object without details until update supplies them. Pointers
// obtained earlier from allBreaches() refer to detached objects.
void ExposedEmail::setEmailBreaches(std::optional<std::vector<Breach>> list) {
    bool completionChanged = false;
    std::int64_t oldCount = 0;
    std::int64_t newCount = 0;
    {
        std::lock_guard lock(mutex_);
        // The breaches of the previous list are detached: their flags no longer reach this e-mail.
        for (const auto& [key, breach] : breaches_) breach->removeObserver(this);
        oldCount = static_cast<std::int64_t>(breaches_.size());
        auto old = std::move(breaches_);
        // A moved-from map is valid but its content is unspecified, so it is emptied explicitly
        // before being refilled.
        breaches_.clear();
        // No list and an empty list differ: no list clears the completion flag, while an empty one
        // sets it, since no breach is left open.
        if (!list) {
            if (metaData_.isCompleted) {
                metaData_.isCompleted = false;
                completionChanged = true;
            }
        } else {
            for (const Breach& breach : *list) {
                // An entry without an id cannot be keyed, so it appears in emailBreaches() but not
                // in allBreaches() or the counts: three entries, one without an id, count as 2. Of
                // entries sharing an id, the last one stays.
                if (!breach.documentId) continue;
                BreachMetaData metaData;
                if (auto it = old.find(*breach.documentId); it != old.end()) metaData.isComplete = it->second->isComplete();
                breaches_[*breach.documentId] = ExposedEmailBreach::make(breach, metaData);
            }
            // Must follow the loop, as it judges the refilled map.
            completionChanged = recomputeCompletedLocked();
        }
        emailBreaches_ = std::move(list);
        // Registered before the lock is released, so a breach marked handled the moment it can
        // be read is never missed.
        auto self = shared_from_this();
        for (const auto& [key, breach] : breaches_) breach->addObserver(self);
        newCount = static_cast<std::int64_t>(breaches_.size());
    }
    // Completion is announced before the breaches. The second notification goes out on every call,
    // even when both counts are equal.
    if (completionChanged) notifyAttributeChange(AttributeType::completion());
    notifyAttributeChange(AttributeType::breaches(oldCount, newCount));
}

// Attaches details to the breach with the same document id. Of several entries the last is used.
// With no details, no id or no match nothing is stored, yet observers are still notified.
void ExposedEmail::update(const Breach& breach, const std::vector<BreachDetails>& details) {
    {
        std::lock_guard lock(mutex_);
        if (!details.empty() && breach.documentId) {
            if (auto it = breaches_.find(*breach.documentId); it != breaches_.end()) it->second->setDetails(details.back());
        }
    }
    notifyAttributeChange(AttributeType::breachesDetails());
}

ExposedEmail::ScanState ExposedEmail::scanState() const {
    std::lock_guard lock(mutex_);
    return scanState_;
}

// Notifies on every call, even when the state is unchanged, unlike the setters that compare first.
void ExposedEmail::setScanState(ScanState state) {
    {
        std::lock_guard lock(mutex_);
        scanState_ = state;
    }
    notifyAttributeChange(AttributeType::scanState());
}

bool ExposedEmail::isConfirmed() const {
    std::lock_guard lock(mutex_);
    return isConfirmed_;
}

void ExposedEmail::setConfirmed(bool confirmed) {
    {
        std::lock_guard lock(mutex_);
        // Compared and assigned under one lock, so two threads setting the same new value cause a
        // single notification.
        if (isConfirmed_ == confirmed) return;
        isConfirmed_ = confirmed;
    }
    notifyAttributeChange(AttributeType::confirmed());
}

Timestamp ExposedEmail::scanDate() const {
    std::lock_guard lock(mutex_);
    return metaData_.scanDate;
}

void ExposedEmail::setScanDate(Timestamp date) {
    {
        std::lock_guard lock(mutex_);
        if (metaData_.scanDate == date) return;
        metaData_.scanDate = date;
    }
    notifyAttributeChange(AttributeType::scanDate());
}

Timestamp ExposedEmail::addedDate() const {
    std::lock_guard lock(mutex_);
    return metaData_.addedDate;
}

bool ExposedEmail::isCompleted() const {
    std::lock_guard lock(mutex_);
    return metaData_.isCompleted;
}

bool ExposedEmail::isVisibleIfLeaked() const {
    std::lock_guard lock(mutex_);
    return metaData_.isVisibleIfLeaked;
}

void ExposedEmail::setVisibleIfLeaked(bool visible) {
    {
        std::lock_guard lock(mutex_);
        if (metaData_.isVisibleIfLeaked == visible) return;
        metaData_.isVisibleIfLeaked = visible;
    }
    notifyAttributeChange(AttributeType::isVisibleIfLeaked());
}

bool ExposedEmail::isMainEmail() const {
    std::lock_guard lock(mutex_);
    return metaData_.isMainEmail;
}

// An address flagged isVisibleIfLeaked is hidden while it has no breaches and shown from the first
// one; without the flag it is always shown.
bool ExposedEmail::isVisible() const {
    std::lock_guard lock(mutex_);
    return !metaData_.isVisibleIfLeaked || !breaches_.empty();
}

void ExposedEmail::addObserver(const std::shared_ptr<ExposedEmailObserver>& observer, std::shared_ptr<shared::Executor> queue) {
    observers_.addObserver(observer, std::move(queue));
}

void ExposedEmail::removeObserver(const ExposedEmailObserver* observer) { observers_.removeObserver(observer); }

// The argument is ignored because completion depends on all the breaches together. With two
// breaches and one already handled, handling the other sends breachMetadata and then completion;
// with three, it sends breachMetadata alone.
void ExposedEmail::exposedEmailBreachDidUpdateCompletion(ExposedEmailBreach&) {
    notifyAttributeChange(AttributeType::breachMetadata());
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = recomputeCompletedLocked();
    }
    if (changed) notifyAttributeChange(AttributeType::completion());
}

// Call with mutex_ held. Returns true when the flag flipped, leaving the notification to the
// caller, who must release the lock first. With no breaches the result is completed.
bool ExposedEmail::recomputeCompletedLocked() {
    bool completed = true;
    for (const auto& [key, breach] : breaches_) {
        if (!breach->isComplete()) {
            completed = false;
            break;
        }
    }
    if (completed == metaData_.isCompleted) return false;
    metaData_.isCompleted = completed;
    return true;
}

// Call without mutex_ held, since an observer may use the getters, which lock it. The callback
// captures self, so the e-mail stays alive until a callback that runs later has finished.
void ExposedEmail::notifyAttributeChange(AttributeType attribute) {
    auto self = shared_from_this();
    observers_.notify([self, attribute](ExposedEmailObserver& observer) { observer.exposedEmail(self, attribute); });
}

}  // namespace engine
