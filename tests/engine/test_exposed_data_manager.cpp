// ExposedDataManager over a scripted breach scanner: on which thread each scan completes, the
// catalogue look-ups and their cache, what a failed scan leaves, the visibility rule, adding and
// removing addresses with their announcements, which changes reach the cache file, and the
// ownership-code operations.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "engine/exposed_data/exposed_data_manager.h"
#include "platform/core/deployment.h"
#include "platform/core/paths.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/exposed_data_support.h"
#include "tests/engine/support/rest_client_testing.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using nlohmann::json;
using ScanState = ExposedEmail::ScanState;
using rest_client_testing::BothTokens;
using testing_support::waitFor;

namespace {

// Also bounds the gates that block the network queue in some tests, so a test that stops early
// cannot hold that queue forever.
constexpr std::chrono::seconds kScanWait{30};

// An argument that is null or empty leaves its key out instead of writing a JSON null:
// breachJSON(nullptr, 3) gives {"source_id":3}.
json breachJSON(const char* documentId, std::optional<std::int64_t> sourceId) {
    json breach = json::object();
    if (documentId) breach["document_id"] = documentId;
    if (sourceId) breach["source_id"] = *sourceId;
    return breach;
}

// The breach scanner as a script: scan answers per address, catalogue entries per id, a count
// of the requests per path. Addresses without an answer get a 500.
class FakeScanner {
public:
    // The responder keeps a pointer to this object, so the object has to stay where it is. The
    // mutex member already makes it neither copyable nor movable.
    explicit FakeScanner(platform::ScriptedHttpTransport& transport) {
        transport.setResponder([this](const platform::HttpRequest& request) { return answer(request); });
    }
    // Replaces any earlier answer for the address. Without `confirmed` the key is left out
    // entirely, which is how a test plays an answer that says nothing about confirmation.
    void setLeaks(const std::string& address, std::vector<json> leaks, std::optional<bool> confirmed = std::nullopt) {
        json data{{"results", leaks}, {"hits", leaks.size()}};
        if (confirmed) data["is_confirmed"] = *confirmed;
        std::lock_guard lock(mutex_);
        scans_[address] = json{{"status", "ok"}, {"data", data}}.dump();
    }
    // Forgetting the answer is what makes the scan fail, because answer() gives a 500 for an
    // address it does not find. A later setLeaks() makes the address work again.
    void failScans(const std::string& address) {
        std::lock_guard lock(mutex_);
        scans_.erase(address);
    }
    // An empty title registers the id with an empty result list, so the service answers 200 and
    // has no entry. An id that was never set gets a 404 instead, which is a failed look-up.
    void setCatalogue(std::int64_t id, std::optional<std::string> title) {
        json results = json::array();
        if (title) results.push_back({{"id", id}, {"title", *title}});
        std::lock_guard lock(mutex_);
        catalogue_[id] = json{{"status", "ok"}, {"data", {{"results", results}}}}.dump();
    }
    void setCodeAnswers(std::string send, std::string verify) {
        std::lock_guard lock(mutex_);
        sendAnswer_ = std::move(send);
        verifyAnswer_ = std::move(verify);
    }
    // Paths are counted in decoded form. Asking for a path that was never requested inserts a
    // zero, which adds nothing to the total of catalogueRequests().
    int requestsTo(const std::string& path) {
        std::lock_guard lock(mutex_);
        return counts_[path];
    }
    int catalogueRequests() {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [path, count] : counts_) {
            if (path.starts_with("/api/v1/datascanner/catalogs/")) total += count;
        }
        return total;
    }

private:
    // Called by the transport for each request, possibly while the test thread changes the script,
    // so the lock is held from the counting to the finished answer.
    platform::HttpResult answer(const platform::HttpRequest& request) {
        // Decoding turns the encoded segment back into the plain address, so the maps can be keyed
        // by the same text the tests pass in.
        const std::string path = request.url.path(QUrl::FullyDecoded).toStdString();
        std::lock_guard lock(mutex_);
        // Counted before the answer is chosen, so requests that end in a 404 or 500 count too.
        ++counts_[path];
        auto respond = [&](int status, const std::string& body) {
            platform::HttpResponse response;
            response.statusCode = status;
            response.body = QByteArray::fromStdString(body);
            return platform::HttpResult::fromResponse(response);
        };
        const std::string emails = "/api/v1/datascanner/emails/";
        const std::string catalogs = "/api/v1/datascanner/catalogs/";
        if (path.starts_with(emails)) {
            auto it = scans_.find(path.substr(emails.size()));
            return it == scans_.end() ? respond(500, "") : respond(200, it->second);
        }
        if (path.starts_with(catalogs)) {
            auto it = catalogue_.find(std::stoll(path.substr(catalogs.size())));
            return it == catalogue_.end() ? respond(404, "") : respond(200, it->second);
        }
        // The trailing slash tells the two operations apart: sending a code has the address in the
        // path, while verifying posts to the bare path.
        if (path.starts_with("/api/v1/datascanner/confirmations/")) return respond(200, sendAnswer_);
        if (path == "/api/v1/datascanner/confirmations") return respond(200, verifyAnswer_);
        return respond(404, "");
    }

    std::mutex mutex_;
    std::map<std::string, std::string> scans_;
    std::map<std::int64_t, std::string> catalogue_;
    std::map<std::string, int> counts_;
    std::string sendAnswer_ = R"({"status":"ok"})";
    std::string verifyAnswer_ = R"({"status":"ok"})";
};

// Records the manager's announcements and the thread of each.
class ManagerRecorder final : public ExposedDataManagerObserver {
public:
    void exposedDataMangerDidAddExposedEmail(const std::shared_ptr<ExposedDataManager>&,
                                             const std::shared_ptr<ExposedEmail>& email) override {
        record("added " + email->email());
    }
    void exposedDataMangerDidRemoveExposedEmail(const std::shared_ptr<ExposedDataManager>&,
                                                const std::shared_ptr<ExposedEmail>& email) override {
        record("removed " + email->email());
    }
    // Returns a copy, so a test can compare the list while another announcement is being recorded.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool allOnMain() {
        std::lock_guard lock(mutex_);
        return allOnMain_;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        // Once false it stays false. It is also true when nothing was recorded, so a test has to
        // check the events as well.
        allOnMain_ = allOnMain_ && platform::isMainThread();
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
    bool allOnMain_ = true;
};

// How one scan completed.
struct ScanOutcome {
    int calls = 0;
    bool onMain = false;
    bool onNetwork = false;
    // Empty until the scan completes. Hence the checks in two steps: `result && *result` means
    // that it completed and succeeded, and `**result` is then the e-mail object.
    std::optional<platform::Expected<std::shared_ptr<ExposedEmail>, NetworkError>> result;
    // The breaches' titles at the moment of the completion, by document id.
    std::map<std::string, std::optional<std::string>> titlesAtCompletion;
    // Copied inside the completion, because the e-mail object is shared and may have changed by
    // the time the test looks at it.
    ScanState stateAtCompletion = ScanState::undefined;
};

class ExposedDataManagerTest : public ::testing::Test {
protected:
    // The settings are pointed at a file that does not exist and an empty base URL, then reloaded,
    // so a deployment configured on the machine does not reach the tests. This has to happen
    // before the manager is made.
    void SetUp() override {
        qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
        qputenv("QUILLON_API_BASE_URL", QByteArray());
        platform::DeploymentSettings::reload();
        manager = makeManager();
    }
    void TearDown() override {
        if (manager) {
            // Pending writes must end before the fixture's members, the temporary home among them,
            // are destroyed. A test may have released the manager itself, hence the check for
            // null.
            EXPECT_TRUE(manager->waitForCacheWrites(kScanWait));
        }
        qunsetenv("QUILLON_DEPLOYMENT_FILE");
        qunsetenv("QUILLON_API_BASE_URL");
        // Reloaded after the variables are gone, so the settings made for this test do not stay in
        // the process for the next one.
        platform::DeploymentSettings::reload();
    }

    // Each manager made here shares the user's storage and the transport, so a second one loads
    // what the first one wrote and talks to the same scripted scanner.
    std::shared_ptr<ExposedDataManager> makeManager() {
        return ExposedDataManager::create(std::make_shared<IdentityNetworkConfigurationProvider>(std::make_shared<BothTokens>(), "api.example.com"),
                                          user.storage, transport);
    }

    // Starts a scan and runs the main loop until it completes.
    std::shared_ptr<ScanOutcome> await(const std::function<void(ExposedDataManager::ScanCompletion)>& start) {
        // The outcome and its mutex are shared with the completion, so one that comes after this
        // function gave up still writes to live objects.
        auto outcome = std::make_shared<ScanOutcome>();
        auto mutex = std::make_shared<std::mutex>();
        auto queue = transport->networkQueue();
        start([outcome, mutex, queue](platform::Expected<std::shared_ptr<ExposedEmail>, NetworkError> result) {
            std::lock_guard lock(*mutex);
            // Later completions are only counted. The values of the first one stay as they were,
            // and the count makes the test fail at the end.
            if (++outcome->calls > 1) return;
            outcome->onMain = platform::isMainThread();
            outcome->onNetwork = queue->isCurrent();
            if (result) {
                outcome->stateAtCompletion = (*result)->scanState();
                // Reading the titles here, and not after the wait, is what proves that the
                // catalogue entries were attached before the scan reported itself complete.
                for (const auto& breach : (*result)->allBreaches()) outcome->titlesAtCompletion[breach->identifier()] = breach->title();
            }
            outcome->result = std::move(result);
        });
        // Blocking on a condition instead would hang: scans with breaches complete on the main
        // queue, which only advances while this thread runs its loop. The lock is taken anew for
        // each look, so the completion can get in between.
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard lock(*mutex);
            return outcome->calls > 0;
        }, kScanWait)) << "the scan did not complete";
        // A second completion would be queued behind the first, on the network queue or the main one.
        transport->networkQueue()->drain(kScanWait);
        // The main queue comes second, because work on the network queue may still post to it. In
        // the other order such a late completion would be missed.
        EXPECT_TRUE(testing_support::flushMainQueue());
        std::lock_guard lock(*mutex);
        EXPECT_EQ(outcome->calls, 1);
        return outcome;
    }
    // The order of arguments differs from the manager's method, which takes the main flag, the
    // owner and then the visibility. Here the visibility comes first, so ("x", false, true, "me")
    // is a main e-mail of "me" with the visibility flag off.
    std::shared_ptr<ScanOutcome> addAndScan(const std::string& email, bool visibleIfLeaked = false, bool mainEmail = false,
                                            const std::string& owner = "owner") {
        return await([&](auto done) { manager->addAndScan(email, mainEmail, owner, visibleIfLeaked, done); });
    }
    // Takes any e-mail object, including one that the manager does not hold.
    std::shared_ptr<ScanOutcome> rescan(const std::shared_ptr<ExposedEmail>& email) {
        return await([&](auto done) { manager->scanExposedEmail(email, done); });
    }

    QString cacheFile() const { return QDir(platform::cachesDirectory()).filePath(QLatin1String(ExposedDataStorage::kFileName)); }
    // Waits for pending writes first, so the answer reflects every change made before the call. No
    // value means that there is no file; an empty list means that a file was written and holds no
    // address.
    std::optional<std::vector<std::string>> stored() {
        EXPECT_TRUE(manager->waitForCacheWrites(kScanWait));
        return exposed_test::storedAddresses(cacheFile(), user.key);
    }

    // The order of the members matters. The temporary home is set up before anything that uses
    // paths and is removed last, the transport exists before the scanner that installs itself in
    // it, and the manager is released first.
    testing_support::ScopedXdgHome home;
    exposed_test::UserKey user;
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    FakeScanner scanner{*transport};
    std::shared_ptr<ExposedDataManager> manager;
};

}  // namespace

// With no breach there is nothing to look up in the catalogue, so the scan completes directly
// where its answer arrived. Having no open breach also makes the e-mail count as completed.
TEST_F(ExposedDataManagerTest, AScanWithoutBreachesCompletesOnTheNetworkThread) {
    scanner.setLeaks("clean@example.com", {}, true);
    auto recorder = std::make_shared<ManagerRecorder>();
    manager->addObserver(recorder, platform::DispatchQueue::main());

    auto outcome = addAndScan("clean@example.com", false, true, "me");
    ASSERT_TRUE(outcome->result && *outcome->result);
    EXPECT_TRUE(outcome->onNetwork);
    EXPECT_FALSE(outcome->onMain);
    const auto email = **outcome->result;
    EXPECT_EQ(outcome->stateAtCompletion, ScanState::scanFinished);
    EXPECT_TRUE(email->isConfirmed());
    EXPECT_TRUE(email->isCompleted());
    EXPECT_TRUE(email->isMainEmail());
    EXPECT_EQ(email->ownerUsername(), "me");
    EXPECT_EQ(manager->getExposedEmail("clean@example.com"), email);
    EXPECT_EQ(scanner.catalogueRequests(), 0);

    // The announcement travels through the main queue on its own, apart from the scan's completion
    // on the network thread, so the test waits for it separately.
    ASSERT_TRUE(waitFor([&] { return !recorder->events().empty(); }));
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"added clean@example.com"}));
    EXPECT_TRUE(recorder->allOnMain());
    EXPECT_EQ(stored(), (std::vector<std::string>{"clean@example.com"}));
}

TEST_F(ExposedDataManagerTest, AScanWithBreachesCompletesOnMainOnceEveryEntryIsAttached) {
    scanner.setLeaks("leaked@example.com", {breachJSON("a", 1), breachJSON("b", 2), breachJSON("no-source", std::nullopt),
                                            breachJSON(nullptr, 3), breachJSON("unknown", 4)});
    scanner.setCatalogue(1, "Service 1");
    scanner.setCatalogue(2, "Service 2");
    scanner.setCatalogue(4, std::nullopt);  // the service has no entry

    // The capture has to surround the scan, because the missing source id is reported on the error
    // stream while the scan runs.
    testing::internal::CaptureStderr();
    auto outcome = addAndScan("leaked@example.com");
    const std::string output = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome->result && *outcome->result);
    EXPECT_TRUE(outcome->onMain);
    EXPECT_EQ(outcome->stateAtCompletion, ScanState::scanFinished);
    // Five breaches were sent but four are listed: the one without a document id is missing, while
    // the one without a source id and the one unknown to the service stay, without a title.
    EXPECT_EQ(outcome->titlesAtCompletion,
              (std::map<std::string, std::optional<std::string>>{
                  {"a", "Service 1"}, {"b", "Service 2"}, {"no-source", std::nullopt}, {"unknown", std::nullopt}}));
    // The breach without document id is not looked up; the one without source id is reported.
    EXPECT_EQ(scanner.requestsTo("/api/v1/datascanner/catalogs/3"), 0);
    // These are the look-ups for sources 1, 2 and 4. Source 3 belongs to the breach without a
    // document id, and "no-source" has nothing to ask for.
    EXPECT_EQ(scanner.catalogueRequests(), 3);
    EXPECT_NE(output.find("Error while getting breach details for sourceId: no-source"), std::string::npos) << output;
    EXPECT_FALSE((**outcome->result)->isCompleted());

    // The found entries are cached: a rescan asks only for the one the service did not have.
    EXPECT_EQ(rescan(**outcome->result)->titlesAtCompletion.at("b"), "Service 2");
    // Three from the first scan plus one for source 4. An answer without an entry is not
    // remembered, so that source is asked for again on each scan.
    EXPECT_EQ(scanner.catalogueRequests(), 4);
    EXPECT_EQ(scanner.requestsTo("/api/v1/datascanner/catalogs/4"), 2);
}

TEST_F(ExposedDataManagerTest, OneSourceTwiceInOneScanIsFetchedTwiceThenCached) {
    scanner.setLeaks("twice@example.com", {breachJSON("x", 9), breachJSON("y", 9)});
    scanner.setCatalogue(9, "Nine");
    auto first = addAndScan("twice@example.com");
    ASSERT_TRUE(first->result && *first->result);
    // Both look-ups of one scan go out, since neither finds an entry in the cache yet. The rescan
    // below leaves the count at 2 because by then the entry is there.
    EXPECT_EQ(scanner.requestsTo("/api/v1/datascanner/catalogs/9"), 2);
    EXPECT_EQ(first->titlesAtCompletion, (std::map<std::string, std::optional<std::string>>{{"x", "Nine"}, {"y", "Nine"}}));

    auto second = rescan(**first->result);
    EXPECT_EQ(scanner.requestsTo("/api/v1/datascanner/catalogs/9"), 2);
    EXPECT_EQ(second->titlesAtCompletion, first->titlesAtCompletion);

    // Answered from the cache, within the call.
    bool answered = false;
    // Only the source id is set, which shows that the cache is searched by that id and needs
    // nothing else from the breach.
    Breach breach;
    breach.sourceId = 9;
    manager->getBreachDetails(breach, [&](auto result) {
        answered = true;
        ASSERT_TRUE(result && *result);
        EXPECT_EQ((*result)->title, "Nine");
    });
    // An ASSERT inside the callback only leaves the callback, and a callback that never ran would
    // check nothing. This flag closes that gap.
    EXPECT_TRUE(answered);
    // A breach without source id fails within the call.
    answered = false;
    manager->getBreachDetails(Breach{}, [&](auto result) {
        answered = true;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), exposedDataError::make(exposedDataError::getBreachDetailsFailed));
        // Pins the domain text and the number behind the named constant; the comparison above
        // would still hold if both sides changed together.
        EXPECT_TRUE(result.error().is("Engine.ExposedDataError", 1));
    });
    EXPECT_TRUE(answered);
}

TEST_F(ExposedDataManagerTest, AFailedScanStoresNothingAndRestoresTheScanState) {
    auto recorder = std::make_shared<ManagerRecorder>();
    manager->addObserver(recorder);

    // A new address whose scan fails is not added.
    auto failed = addAndScan("down@example.com", true);
    ASSERT_TRUE(failed->result);
    ASSERT_FALSE(*failed->result);
    EXPECT_EQ(failed->result->error(), NetworkError(ResponseError::badStatusCode(500)));
    EXPECT_TRUE(failed->onNetwork);
    EXPECT_TRUE(manager->getAllExposedEmails().empty());
    EXPECT_TRUE(recorder->events().empty());
    // No file at all, which is stricter than a file with an empty list: the failed scan did not
    // cause a write.
    EXPECT_FALSE(stored());

    // A monitored address keeps its breaches, flags and date; it is no longer "scanning".
    scanner.setLeaks("kept@example.com", {breachJSON("a", std::nullopt)}, true);
    auto added = addAndScan("kept@example.com");
    ASSERT_TRUE(added->result && *added->result);
    auto email = **added->result;
    // Marked by hand so that the checks below can tell a kept breach from one that was built anew,
    // which would not be complete.
    email->allBreaches().front()->setComplete(true);
    const Timestamp scanned = email->scanDate();
    scanner.failScans("kept@example.com");
    auto again = rescan(email);
    ASSERT_FALSE(*again->result);
    // The state goes back to what it was before this scan, here scanFinished from the first one.
    // The address below was never scanned and so returns to undefined.
    EXPECT_EQ(email->scanState(), ScanState::scanFinished);
    EXPECT_TRUE(email->isConfirmed());
    EXPECT_EQ(email->scanDate(), scanned);
    ASSERT_EQ(email->allBreaches().size(), 1u);
    EXPECT_TRUE(email->allBreaches().front()->isComplete());
    EXPECT_TRUE(email->isCompleted());

    // A never-scanned address goes back to undefined.
    auto loose = ExposedEmail::make("loose@example.com", false, "o", false);
    scanner.failScans("loose@example.com");
    rescan(loose);
    EXPECT_EQ(loose->scanState(), ScanState::undefined);
}

// The table is a logical "and" of both calls: the flag is on afterwards only if the first and the
// second call asked for it. Adding with true and then false ends in false, and a later true does
// not turn an address on that was added with false.
TEST_F(ExposedDataManagerTest, VisibilityOnlyEverTurnsOn) {
    const struct {
        bool addedVisibleIfLeaked;
        bool nextVisibleIfLeaked;
        bool after;
    } cases[] = {
        {true, false, false},
        {true, true, true},
        {false, true, false},
        {false, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new address for each row, since a monitored one would bring its flag along from the
        // row before.
        const std::string address = "v" + std::to_string(n++) + "@example.com";
        SCOPED_TRACE(address);
        scanner.setLeaks(address, {});
        auto first = addAndScan(address, c.addedVisibleIfLeaked);
        ASSERT_TRUE(first->result && *first->result);
        EXPECT_EQ((**first->result)->isVisibleIfLeaked(), c.addedVisibleIfLeaked);
        auto second = addAndScan(address, c.nextVisibleIfLeaked);
        ASSERT_TRUE(second->result && *second->result);
        // Both calls return the same object, so the flag from the first call has to be checked
        // before the second call is made.
        EXPECT_EQ(**second->result, **first->result);
        EXPECT_EQ((**second->result)->isVisibleIfLeaked(), c.after);
    }
}

TEST_F(ExposedDataManagerTest, AddingAMonitoredAddressAgain) {
    auto recorder = std::make_shared<ManagerRecorder>();
    manager->addObserver(recorder);
    scanner.setLeaks("a@example.com", {}, true);
    auto first = addAndScan("a@example.com", false, false, "first-owner");
    ASSERT_TRUE(first->result && *first->result);
    EXPECT_TRUE((**first->result)->isConfirmed());

    // The stored object is scanned and returned; main flag and owner of the call are ignored;
    // an answer without the confirmation flag marks the address unconfirmed.
    scanner.setLeaks("a@example.com", {});
    auto second = addAndScan("a@example.com", false, true, "second-owner");
    ASSERT_TRUE(second->result && *second->result);
    EXPECT_EQ(**second->result, **first->result);
    EXPECT_EQ((**second->result)->ownerUsername(), "first-owner");
    EXPECT_FALSE((**second->result)->isMainEmail());
    EXPECT_FALSE((**second->result)->isConfirmed());
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"added a@example.com"}));

    // Removing: once, with one announcement.
    EXPECT_EQ(manager->deleteExposedEmail("a@example.com"), **first->result);
    // Null tells that nothing was removed, whether the address is already gone or was never there,
    // and neither case makes an announcement.
    EXPECT_EQ(manager->deleteExposedEmail("a@example.com"), nullptr);
    EXPECT_EQ(manager->deleteExposedEmail("never@example.com"), nullptr);
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"added a@example.com", "removed a@example.com"}));
    EXPECT_TRUE(manager->getAllExposedEmails().empty());
    // The file is still written after the last address goes, so the removal survives a restart: an
    // empty list, not a missing file.
    EXPECT_EQ(stored(), std::vector<std::string>{});

    // A removed e-mail is no longer observed: its changes do not bring it back to the file.
    (**first->result)->setConfirmed(true);
    EXPECT_EQ(stored(), std::vector<std::string>{});
    manager->removeObserver(recorder.get());
    scanner.setLeaks("b@example.com", {});
    addAndScan("b@example.com");
    EXPECT_EQ(recorder->events().size(), 2u);
}

TEST_F(ExposedDataManagerTest, AnAddressRemovedWhileItIsScannedAgainStaysRemoved) {
    auto recorder = std::make_shared<ManagerRecorder>();
    manager->addObserver(recorder);
    scanner.setLeaks("a@example.com", {});
    ASSERT_TRUE(*addAndScan("a@example.com")->result);

    // The answer of the second scan waits behind this gate until the address was removed.
    auto gate = std::make_shared<std::promise<void>>();
    // Blocks the serial network queue, so the scan's answer has to line up behind it. share()
    // makes the captured future copyable, and with it the lambda.
    transport->networkQueue()->async([opened = gate->get_future().share()] { opened.wait_for(kScanWait); });
    auto outcome = await([&](auto done) {
        // All three steps sit inside the start function, so the address is removed after the scan
        // began and before its answer can be handled. Opening the gate any earlier would make this
        // a race.
        manager->addAndScan("a@example.com", false, "owner", false, done);
        EXPECT_TRUE(manager->deleteExposedEmail("a@example.com"));
        gate->set_value();
    });
    // Removal does not turn the scan into a failure: the caller still gets its e-mail object, but
    // the manager neither stores it again nor announces it a second time.
    ASSERT_TRUE(outcome->result && *outcome->result);
    EXPECT_TRUE(manager->getAllExposedEmails().empty());
    EXPECT_EQ(recorder->events(), (std::vector<std::string>{"added a@example.com", "removed a@example.com"}));
    EXPECT_EQ(stored(), std::vector<std::string>{});
}

TEST_F(ExposedDataManagerTest, EveryChangeButTheScanStateReachesTheFile) {
    scanner.setLeaks("a@example.com", {breachJSON("a", std::nullopt)});
    auto added = addAndScan("a@example.com");
    ASSERT_TRUE(added->result && *added->result);
    auto email = **added->result;
    ASSERT_EQ(stored(), (std::vector<std::string>{"a@example.com"}));

    // The rows build on each other. The flag is still false when it is set to false, so that row
    // changes nothing, and the next one is a real change. The breach list is cleared last because
    // the row for a handled breach needs its first element.
    const struct {
        const char* name;
        std::function<void()> change;
        bool written;
    } cases[] = {
        {"scan state", [&] { email->setScanState(ScanState::scanning); }, false},
        {"the same confirmation flag", [&] { email->setConfirmed(false); }, false},
        {"confirmation flag", [&] { email->setConfirmed(true); }, true},
        {"scan date", [&] { email->setScanDate(email->scanDate() + std::chrono::seconds(5)); }, true},
        {"visibility", [&] { email->setVisibleIfLeaked(true); }, true},
        {"a breach handled", [&] { email->allBreaches().front()->setComplete(true); }, true},
        {"details", [&] { email->update(Breach{}, {}); }, true},
        {"breach list", [&] { email->setEmailBreaches(std::nullopt); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A write still pending from the row before could bring the file back after its removal
        // and pass for a write of this row.
        ASSERT_TRUE(manager->waitForCacheWrites(kScanWait));
        QFile::remove(cacheFile());
        ASSERT_FALSE(QFile::exists(cacheFile()));
        c.change();
        EXPECT_EQ(stored().has_value(), c.written);
    }

    // A manager made later observes the e-mails it loads from the file.
    ASSERT_TRUE(manager->waitForCacheWrites(kScanWait));
    // The first manager is released before the next is made, so the e-mail below can only come
    // from what was stored. It is confirmed because of the row that set the flag, which no later
    // row undid.
    manager.reset();
    manager = makeManager();
    auto loaded = manager->getExposedEmail("a@example.com");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isConfirmed());
    ASSERT_TRUE(manager->waitForCacheWrites(kScanWait));
    ASSERT_TRUE(QFile::remove(cacheFile()));
    // A real change, from true to false, made on an object that was loaded and not added. The file
    // was just removed, so its return shows that the new manager listens to it.
    loaded->setConfirmed(false);
    EXPECT_EQ(stored(), (std::vector<std::string>{"a@example.com"}));
}

TEST_F(ExposedDataManagerTest, OwnershipCodes) {
    const struct {
        const char* sendAnswer;
        int sendStatus;
        std::optional<double> expiry;
        bool sendFails;
        // The manager reduces verification to a bool: the undecodable answer in the last row, with
        // its message of 5, gives false just as a rejected code does, and no error reaches the
        // caller.
        const char* verifyAnswer;
        bool verified;
    } cases[] = {
        {R"({"status":"ok","expires_at":1700000000.25})", 200, 1700000000.25, false, R"({"status":"ok"})", true},
        {R"({"status":"ok"})", 200, std::nullopt, false, R"({"status":"invalid_code"})", false},
        {R"({"nothing":1})", 200, std::nullopt, true, R"({"status":"ok","message":5})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sendAnswer);
        scanner.setCodeAnswers(c.sendAnswer, c.verifyAnswer);
        std::atomic<int> calls{0};
        std::optional<platform::Expected<std::optional<Timestamp>, NetworkError>> sent;
        manager->sendConfirmationCode("a@example.com", [&](auto result) {
            // The value is stored before the counter goes up, here and in the other callback, so
            // once the test sees a count of 2 both values can be read. That wait also keeps the
            // captured locals alive for both callbacks.
            sent = std::move(result);
            ++calls;
        });
        std::optional<bool> verified;
        manager->verifyConfirmationCode("123456", "a@example.com", [&](bool ok) {
            verified = ok;
            ++calls;
        });
        ASSERT_TRUE(waitFor([&] { return calls == 2; }, kScanWait));
        ASSERT_TRUE(sent);
        EXPECT_EQ(!*sent, c.sendFails);
        if (*sent) {
            // The inner optional is the expiry, which may be absent in a good answer. The fraction
            // in 1700000000.25 has to survive the conversion to a timestamp and back.
            EXPECT_EQ(sent->value() ? std::optional(secondsSince1970(*sent->value())) : std::nullopt, c.expiry);
        }
        EXPECT_EQ(verified, c.verified);
    }
    // Codes can be sent and verified for an address that is not monitored, and doing so does not
    // start monitoring it.
    EXPECT_TRUE(manager->getAllExposedEmails().empty());
}

TEST_F(ExposedDataManagerTest, AScanAnsweredAfterTheManagerIsGoneCompletesCancelled) {
    scanner.setLeaks("a@example.com", {});
    auto email = ExposedEmail::make("a@example.com", false, "o", false);
    // The answer waits behind this gate until the manager is gone.
    auto gate = std::make_shared<std::promise<void>>();
    transport->networkQueue()->async([opened = gate->get_future().share()] { opened.wait_for(kScanWait); });
    // Watches the manager without keeping it alive. If the running scan held a strong reference,
    // the check after the reset would fail.
    std::weak_ptr<ExposedDataManager> weak = manager;
    auto outcome = await([&](auto done) {
        manager->scanExposedEmail(email, done);
        EXPECT_EQ(email->scanState(), ScanState::scanning);
        // The scan is already under way and marked as scanning when the manager goes. The
        // completion must still run once, with the cancelled error, and put the state back,
        // although no manager is left to do it.
        manager.reset();
        EXPECT_TRUE(weak.expired());
        gate->set_value();
    });
    ASSERT_FALSE(*outcome->result);
    EXPECT_EQ(outcome->result->error(), NetworkError::cancelled());
    EXPECT_EQ(email->scanState(), ScanState::undefined);
}
