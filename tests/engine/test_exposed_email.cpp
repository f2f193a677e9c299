// The monitored-address model: what each change announces and in which order, how a new breach
// list merges with the known breaches, visibility, identity by address, and the stored form.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engine/exposed_data/exposed_email.h"

using namespace engine;
using Attribute = ExposedEmail::AttributeType;
using nlohmann::json;

namespace {

// Records the announcements of the e-mails it observes.
class Recorder final : public ExposedEmailObserver {
public:
    // Announcements can come from whichever thread changes the e-mail, and the concurrency test
    // has two such threads, so the list is appended to under the mutex. The e-mail itself is
    // ignored because each recorder here watches a single address.
    void exposedEmail(const std::shared_ptr<ExposedEmail>&, Attribute attribute) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(attribute);
    }
    // Hands over the recorded list and leaves an empty one in a single step under the lock, so
    // each check sees just what was announced since the previous call. Calling it without using
    // the result discards the announcements of the setup steps.
    std::vector<Attribute> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Attribute> seen_;
};

// An absent document id stands for a record that cannot be matched to a breach. The source id
// serves to tell two records with the same document id apart.
Breach leak(std::optional<std::string> documentId, std::optional<std::int64_t> sourceId = 1) {
    Breach breach;
    breach.documentId = std::move(documentId);
    breach.sourceId = sourceId;
    return breach;
}

// Returns null when no breach has this identifier, so a test that is not sure of the breach must
// check the pointer before using it. The object returned is the e-mail's current one, and a later
// list assignment replaces it.
std::shared_ptr<ExposedEmailBreach> breachWithId(const ExposedEmail& email, const std::string& id) {
    for (auto& breach : email.allBreaches()) {
        if (breach->identifier() == id) return breach;
    }
    return nullptr;
}

struct Observed {
    std::shared_ptr<ExposedEmail> email = ExposedEmail::make("a@example.com", false, "owner", false);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // The member initialisers run before this body, so the e-mail already exists when the recorder
    // is attached and the recording starts with the first change a test makes.
    Observed() { email->addObserver(recorder); }
};

TEST(ExposedEmailTest, ANewAddress) {
    // The two clock readings bracket the construction. Together with the checks below they demand
    // the order before, scan date, added date, after, without assuming that the two dates are
    // equal.
    const Timestamp before = timestampNow();
    auto email = ExposedEmail::make("a@example.com", true, "owner", false);
    const Timestamp after = timestampNow();
    EXPECT_EQ(email->email(), "a@example.com");
    EXPECT_EQ(email->ownerUsername(), "owner");
    EXPECT_TRUE(email->isMainEmail());
    EXPECT_TRUE(email->allBreaches().empty());
    // Absent, not empty: an address that has had no list assigned differs from one whose list came
    // back with nothing in it, and an empty list would count as completed.
    EXPECT_FALSE(email->emailBreaches());
    EXPECT_FALSE(email->isCompleted());
    EXPECT_FALSE(email->isConfirmed());
    EXPECT_TRUE(email->isVisible());
    EXPECT_EQ(email->scanState(), ExposedEmail::ScanState::undefined);
    EXPECT_GE(email->scanDate(), before);
    EXPECT_LE(email->addedDate(), after);
    EXPECT_LE(email->scanDate(), email->addedDate());
    // With true and then an explicit false as the last arguments the address starts confirmed,
    // whereas the single false used above left it unconfirmed.
    EXPECT_TRUE(ExposedEmail::make("b@example.com", false, "owner", true, false)->isConfirmed());
}

TEST(ExposedEmailTest, BreachListAssignmentsAnnounceCompletionThenBreaches) {
    Observed o;
    // An empty list completes a new address.
    o.email->setEmailBreaches(std::vector<Breach>{});
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::completion(), Attribute::breaches(0, 0)}));
    EXPECT_TRUE(o.email->isCompleted());

    // Three breaches, none handled.
    o.email->setEmailBreaches(std::vector{leak("a"), leak("b"), leak("c")});
    // The arguments of breaches() are the number of breaches before and after the assignment.
    // Completion is announced as well, because three unhandled breaches turn the completed address
    // back into an uncompleted one.
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::completion(), Attribute::breaches(0, 3)}));
    // Handling all three completes the address again, so the absent list assigned next has a
    // completion to take away.
    for (auto& breach : o.email->allBreaches()) breach->setComplete(true);
    o.recorder->take();
    ASSERT_TRUE(o.email->isCompleted());

    // Absent empties the breaches and un-completes the address; absent again only announces breaches.
    o.email->setEmailBreaches(std::nullopt);
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::completion(), Attribute::breaches(3, 0)}));
    EXPECT_FALSE(o.email->isCompleted());
    o.email->setEmailBreaches(std::nullopt);
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::breaches(0, 0)}));

    // Two records share a document id and one has none: one breach; the list is kept whole.
    o.email->setEmailBreaches(std::vector{leak("x", 1), leak(std::nullopt), leak("x", 2), leak("y")});
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::breaches(0, 2)}));
    EXPECT_EQ(o.email->allBreaches().size(), 2u);
    EXPECT_EQ(o.email->emailBreaches()->size(), 4u);
    EXPECT_EQ(breachWithId(*o.email, "x")->generalInfo().sourceId, 2);  // the later record wins
    // The record without a document id does not become a breach with an empty identifier. It stays
    // in the assigned list, which is why that list has four entries for two breaches.
    EXPECT_FALSE(breachWithId(*o.email, ""));
}

// A list assignment builds new breach objects and carries over the handled flag by document id,
// but not the attached details, which have to be supplied again through update().
TEST(ExposedEmailTest, HandledFlagsSurviveARescanButDetailsDoNot) {
    Observed o;
    o.email->setEmailBreaches(std::vector{leak("a")});
    BreachDetails details;
    details.title = "Service A";
    o.email->update(leak("a"), {details});
    auto oldA = breachWithId(*o.email, "a");
    ASSERT_EQ(oldA->title(), "Service A");
    oldA->setComplete(true);
    o.recorder->take();

    // The address was complete with "a" handled. The new list keeps that flag but adds "b"
    // unhandled, so the address as a whole is no longer complete.
    o.email->setEmailBreaches(std::vector{leak("a"), leak("b")});
    auto newA = breachWithId(*o.email, "a");
    ASSERT_TRUE(newA);
    EXPECT_NE(newA, oldA);
    EXPECT_TRUE(newA->isComplete());
    EXPECT_FALSE(breachWithId(*o.email, "b")->isComplete());
    EXPECT_FALSE(newA->details());
    EXPECT_FALSE(o.email->isCompleted());
    o.recorder->take();

    // The breach object from before the rescan is detached.
    oldA->setComplete(false);
    EXPECT_TRUE(o.recorder->take().empty());
    EXPECT_TRUE(newA->isComplete());
}

// Completion holds when all breaches are handled, so it is announced just when a flag change tips
// that result. Handling "a" leaves "b" open and gives the metadata announcement alone; handling
// "b" gives metadata first and then completion.
TEST(ExposedEmailTest, MarkingBreachesHandled) {
    Observed o;
    o.email->setEmailBreaches(std::vector{leak("a"), leak("b")});
    o.recorder->take();
    breachWithId(*o.email, "a")->setComplete(true);
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::breachMetadata()}));
    breachWithId(*o.email, "b")->setComplete(true);
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::breachMetadata(), Attribute::completion()}));
    EXPECT_TRUE(o.email->isCompleted());
    breachWithId(*o.email, "b")->setComplete(true);  // already handled
    EXPECT_TRUE(o.recorder->take().empty());
    breachWithId(*o.email, "b")->setComplete(false);
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::breachMetadata(), Attribute::completion()}));
    EXPECT_FALSE(o.email->isCompleted());
}

// Scan state is announced on each assignment, even of the same value. The scan date, the confirmed
// flag and the visibility flag stay silent when the value assigned equals the current one.
TEST(ExposedEmailTest, SettersAnnounceOnlyRealChangesExceptScanState) {
    Observed o;
    o.email->setScanState(ExposedEmail::ScanState::scanning);
    o.email->setScanState(ExposedEmail::ScanState::scanning);
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::scanState(), Attribute::scanState()}));

    o.email->setScanDate(o.email->scanDate());
    o.email->setConfirmed(false);
    o.email->setVisibleIfLeaked(false);
    EXPECT_TRUE(o.recorder->take().empty());

    // One second later, true and true all differ from the current values, so each of the three
    // setters announces once, in call order.
    o.email->setScanDate(o.email->scanDate() + std::chrono::seconds(1));
    o.email->setConfirmed(true);
    o.email->setVisibleIfLeaked(true);
    EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::scanDate(), Attribute::confirmed(), Attribute::isVisibleIfLeaked()}));
}

TEST(ExposedEmailTest, AttachingDetails) {
    Observed o;
    o.email->setEmailBreaches(std::vector{leak("a")});
    o.recorder->take();
    BreachDetails first, second;
    first.title = "first";
    second.title = "second";

    const struct {
        const char* name;
        Breach breach;
        std::vector<BreachDetails> details;
        // Absent means that the breach must still have no title after the call.
        std::optional<std::string> titleAfter;
    } cases[] = {
        {"empty list", leak("a"), {}, std::nullopt},
        {"unknown document id", leak("zz"), {first}, std::nullopt},
        {"no document id", leak(std::nullopt), {first}, std::nullopt},
        {"the last entry stays", leak("a"), {first, second}, "second"},
    };
    // The cases run on one shared e-mail, so their order matters: the one that attaches a title
    // has to come last, since the earlier ones expect none. The single announcement comes even
    // when nothing was attached.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        o.email->update(c.breach, c.details);
        EXPECT_EQ(o.recorder->take(), (std::vector{Attribute::breachesDetails()}));
        EXPECT_EQ(breachWithId(*o.email, "a")->title(), c.titleAfter);
    }
}

TEST(ExposedEmailTest, VisibilityAndIdentity) {
    // With true as the last argument the address starts out hidden, and one breach is enough to
    // make it visible.
    auto hidden = ExposedEmail::make("a@example.com", false, "owner", true);
    EXPECT_FALSE(hidden->isVisible());
    hidden->setEmailBreaches(std::vector{leak("a")});
    EXPECT_TRUE(hidden->isVisible());

    // Canonically equivalent spellings are one address; case is significant.
    auto composed = ExposedEmail::make("jos\u00e9@example.com", false, "o", false);
    auto decomposed = ExposedEmail::make("jose\u0301@example.com", false, "o", false);
    auto upper = ExposedEmail::make("Jos\u00e9@example.com", false, "o", false);
    EXPECT_TRUE(*composed == *decomposed);
    // Equality joins different encodings of the same character but does not fold case, so "J" and
    // "j" give two addresses. Each object still returns the spelling it was made with, as the last
    // two checks show.
    EXPECT_FALSE(*composed == *upper);
    EXPECT_EQ(composed->email(), "jos\u00e9@example.com");
    EXPECT_EQ(decomposed->email(), "jose\u0301@example.com");
}

TEST(ExposedEmailTest, StoredFormRoundTrip) {
    auto email = ExposedEmail::make("a@example.com", true, "owner", true, true);
    Breach a = leak("a", 5);
    a.password = "pw";
    // The fractions here and in the breach date below are there to be lost: 1000.9 must come back
    // as 1000, so it is cut and not rounded to 1001, and 500.5 comes back as 500.
    a.publishDate = timestampSince1970(1000.9);
    email->setEmailBreaches(std::vector{a, leak("b")});
    BreachDetails details;
    details.title = "Service";
    details.breachDate = timestampSince1970(500.5);
    email->update(a, {details});
    breachWithId(*email, "a")->setComplete(true);
    email->setScanState(ExposedEmail::ScanState::scanFinished);

    const json stored = email->toJSON();
    // Stored dates count seconds from 2001, not 1970, and keep their fraction. Exact equality
    // holds because the expected value comes from the same subtraction.
    EXPECT_EQ(stored.at("metaData").at("addedDate").get<double>(),
              secondsSince1970(email->addedDate()) - kSecondsFrom1970To2001);
    // A breach without details has no such member at all in the stored form, rather than a null
    // one.
    EXPECT_FALSE(stored.at("breaches").at("b").contains("details"));

    auto back = ExposedEmail::fromJSON(json::parse(stored.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->email(), "a@example.com");
    EXPECT_EQ(back->ownerUsername(), "owner");
    EXPECT_TRUE(back->isConfirmed());
    EXPECT_TRUE(back->isMainEmail());
    EXPECT_TRUE(back->isVisibleIfLeaked());
    // The scan state was set to finished before storing, yet a loaded address starts undefined.
    // The assigned list is not restored either, although the breaches built from it are.
    EXPECT_EQ(back->scanState(), ExposedEmail::ScanState::undefined);
    EXPECT_FALSE(back->emailBreaches());
    // Moving between the two reference years adds and subtracts a large number, which can cost the
    // last digits of a double, hence the tolerance.
    EXPECT_NEAR(secondsSince1970(back->addedDate()), secondsSince1970(email->addedDate()), 1e-6);
    EXPECT_NEAR(secondsSince1970(back->scanDate()), secondsSince1970(email->scanDate()), 1e-6);
    auto backA = breachWithId(*back, "a");
    ASSERT_TRUE(backA);
    EXPECT_TRUE(backA->isComplete());
    EXPECT_EQ(backA->password(), "pw");
    EXPECT_EQ(backA->addedDate(), timestampSince1970(1000));  // breach dates to the whole second
    EXPECT_EQ(backA->title(), "Service");
    EXPECT_EQ(backA->breachDate(), timestampSince1970(500));
    EXPECT_FALSE(breachWithId(*back, "b")->details());

    // A loaded breach still reaches its e-mail.
    auto recorder = std::make_shared<Recorder>();
    back->addObserver(recorder);
    // "a" was loaded as handled, so handling "b" finishes the last open breach and must announce
    // completion too.
    breachWithId(*back, "b")->setComplete(true);
    EXPECT_EQ(recorder->take(), (std::vector{Attribute::breachMetadata(), Attribute::completion()}));
}

TEST(ExposedEmailTest, StoredFormIsStrict) {
    const json valid = ExposedEmail::make("a@example.com", false, "owner", false)->toJSON();
    // Shows that the undamaged form loads, so each refusal below is due to the one change its case
    // makes.
    ASSERT_TRUE(ExposedEmail::fromJSON(valid));
    const struct {
        const char* name;
        std::function<void(json&)> damage;
    } cases[] = {
        {"no email", [](json& j) { j.erase("email"); }},
        {"email not text", [](json& j) { j["email"] = 5; }},
        {"no ownerUsername", [](json& j) { j.erase("ownerUsername"); }},
        {"no isConfirmed", [](json& j) { j.erase("isConfirmed"); }},
        {"isConfirmed a number", [](json& j) { j["isConfirmed"] = 1; }},
        {"no breaches", [](json& j) { j.erase("breaches"); }},
        {"breaches a list", [](json& j) { j["breaches"] = json::array(); }},
        {"no metaData", [](json& j) { j.erase("metaData"); }},
        {"no scanDate", [](json& j) { j["metaData"].erase("scanDate"); }},
        {"addedDate text", [](json& j) { j["metaData"]["addedDate"] = "0"; }},
        {"isVisibleIfLeaked missing", [](json& j) { j["metaData"].erase("isVisibleIfLeaked"); }},
        {"breach without metaData", [](json& j) { j["breaches"]["a"] = {{"generalInfo", json::object()}}; }},
        {"breach handled flag a number",
         [](json& j) { j["breaches"]["a"] = {{"generalInfo", json::object()}, {"metaData", {{"isComplete", 1}}}}; }},
        {"breach without generalInfo", [](json& j) { j["breaches"]["a"] = {{"metaData", {{"isComplete", true}}}}; }},
        {"breach details not an object",
         [](json& j) {
             j["breaches"]["a"] = {{"generalInfo", json::object()}, {"metaData", {{"isComplete", true}}}, {"details", 3}};
         }},
        {"not an object", [](json& j) { j = json::array(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so the damage does not add up from case to case.
        json damaged = valid;
        c.damage(damaged);
        EXPECT_FALSE(ExposedEmail::fromJSON(damaged));
    }
    // Member names are taken as they stand; a null "details" reads as none.
    json renamed = valid;
    renamed["breaches"]["name"] = {{"generalInfo", {{"document_id", "other"}}}, {"metaData", {{"isComplete", false}}}, {"details", nullptr}};
    auto email = ExposedEmail::fromJSON(renamed);
    ASSERT_TRUE(email);
    ASSERT_EQ(email->allBreaches().size(), 1u);
    // The identifier comes from the document id inside the breach, not from the member name "name"
    // it was stored under.
    EXPECT_EQ(email->allBreaches().front()->identifier(), "other");
    EXPECT_FALSE(email->allBreaches().front()->details());
}

// Breaches marked handled on one thread while scans replace the list on another: every
// announcement arrives, nothing is torn, and the completion flag matches the breaches at the end.
TEST(ExposedEmailTest, ConcurrentChangesStayConsistent) {
    Observed o;
    std::atomic<bool> done{false};
    std::thread marker([&] {
        while (!done) {
            for (auto& breach : o.email->allBreaches()) breach->setComplete(!breach->isComplete());
        }
    });
    for (int round = 0; round < 300; ++round) {
        // "a" and "b" are in every list while the third id cycles through "0", "1" and "2", so
        // each assignment both carries flags over and brings in a breach that the list before did
        // not have.
        o.email->setEmailBreaches(std::vector{leak("a"), leak("b"), leak(std::to_string(round % 3))});
        o.email->toJSON();
    }
    done = true;
    // The marker must have stopped before the flags are read, or it could flip one between the
    // loop and the comparison. How the flags end up depends on timing, so the expected value is
    // worked out from the breaches.
    marker.join();
    bool all = true;
    for (auto& breach : o.email->allBreaches()) all = all && breach->isComplete();
    EXPECT_EQ(o.email->isCompleted(), all);
}

}  // namespace
