// The secrets service over a scripted transport: what it sends, what it stores, how conflicts,
// bad answers and a released service end, and what its observers hear.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include <atomic>
#include <future>
#include <latch>

#include "engine/accounts/account_manager.h"
#include "engine/secrets/service/secrets_service.h"
#include "platform/core/deployment.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/late_answer_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using namespace svc_test;
using nlohmann::json;
using Item = SecretsService::Item;
using Type = Item::Type;
using Code = secretsServiceError::Code;

namespace {

// "POST /api/v1/secrets cur=3", "GET /api/v1/secrets?since=3", "DELETE /api/v1/secrets/s1 cur=4".
std::string describeRequest(const platform::HttpRequest& request) {
    // Boils a request down to method, path, query and the revision it was based on, so that a
    // whole exchange can be compared as a list of short strings.
    std::string text = request.method.toStdString() + " " + request.url.path().toStdString();
    if (request.url.hasQuery()) text += "?" + request.url.query().toStdString();
    // With exceptions switched off, a body that is not JSON, such as the empty one of a GET,
    // parses to a discarded value. That value is not an object, so no "cur" is added.
    auto body = json::parse(request.body.toStdString(), nullptr, false);
    if (body.is_object() && body.contains("cur_revision_id")) text += " cur=" + std::to_string(body["cur_revision_id"].get<std::int64_t>());
    return text;
}

std::vector<std::string> describeRequests(const platform::ScriptedHttpTransport& transport) {
    std::vector<std::string> out;
    for (const auto& request : transport.requests()) out.push_back(describeRequest(request));
    return out;
}

Bytes requestData(const platform::HttpRequest& request) {
    auto body = json::parse(request.body.toStdString(), nullptr, false);
    // nlohmann's value() throws when the body is not a JSON object, so this helper is for requests
    // that carry one. An object without "data" gives an empty string and so no bytes.
    auto decoded = platform::base64Decode(body.value("data", std::string()));
    if (!decoded) return {};
    return Bytes(decoded->begin(), decoded->end());
}

// 8-4-4-4-12 lower-case hex digits, version 4, RFC 4122 variant.
bool isLowerCaseUuidV4(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Both directions are checked at once: a dash must stand at positions 8, 13, 18 and 23,
        // and must not stand anywhere else.
        if (dash != (id[i] == '-')) return false;
        // The cast matters because isxdigit has undefined behaviour for a negative char. It
        // accepts upper-case digits too, hence the extra range check below.
        if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
        if (id[i] >= 'A' && id[i] <= 'F') return false;
    }
    // Position 14 opens the third group and holds the version digit; position 19 opens the fourth
    // group, where the variant allows 8, 9, a or b.
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

// A sorted set makes the comparison independent of the order in which the service lists its items.
std::set<std::string> idsOf(const SecretsService::ItemSet& items) {
    std::set<std::string> ids;
    for (const auto& item : items) ids.insert(item.id());
    return ids;
}

// Pairs of server id and revision, in the order the storage gives them. Tests that compare the
// whole list therefore depend on that order too.
std::vector<std::pair<std::string, std::int64_t>> serverRecordsOf(const SecretStorage& storage) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& record : stored(storage.serverRecords())) out.emplace_back(record.id, record.secretRevisionId);
    return out;
}

// Everything one service needs, on its own database file and scripted transport.
struct Harness {
    // Declared first because the cryptor below is built from keys.storage. The cryptor and the
    // services share this key storage, so saving or removing the key in it affects both.
    KeyStore keys;
    DatabaseFile db;
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    SecretRecordsCryptor cryptor{keys.storage};

    // Can be called again on the same harness: the new service opens the same database file and
    // uses the same transport, which is how tests play a restart of the program.
    std::shared_ptr<SecretsService> makeService() {
        return SecretsService::create(configurationFor("token"), keys.storage, db.configuration(), transport);
    }
    // Lets a test read and write the database without going through the service under test.
    SecretStorage storage() const { return db.storage(); }
    // The fill is the byte that the record's 60 bytes of encrypted data repeat, so fill 9 is later
    // recognised as Bytes(60, 9).
    SecretClientRecord record(const std::string& id, std::uint8_t fill = 1) const { return loginRecord(cryptor, id, fill); }
    // The bytes a server entry carries for a record. They open only with this harness's key; a
    // test that prepares them in another harness has to save that key into the one it runs.
    Bytes sealed(const SecretClientRecord& record) const { return cryptor.encrypt(record).value(); }
};

// Answers every request once released is counted down: a write with server id "s1" at revision
// 1, a fetch with that record.
void holdAnswers(Harness& h, std::latch& released) {
    // The responder keeps references to the harness and the latch, so both must outlive the last
    // request. Once the latch has reached zero, further requests pass it without waiting.
    h.transport->setResponder([&h, &released](const platform::HttpRequest& request) {
        released.wait();
        platform::HttpResponse response;
        response.statusCode = 200;
        response.body = request.method == "GET" ? fetchAnswer({fetchedEntry("s1", 1, h.sealed(h.record("c1")))}) : writeAnswer("s1", 1);
        return platform::HttpResult::fromResponse(response);
    });
}

class SecretsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is meant not to exist, so that a deployment file on the machine cannot
        // influence the tests. The reload has to follow the change of the variable, here and in
        // TearDown, where it also keeps the setting from reaching later tests in the same process.
        qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
        platform::DeploymentSettings::reload();
    }
    void TearDown() override {
        qunsetenv("QUILLON_DEPLOYMENT_FILE");
        platform::DeploymentSettings::reload();
    }

    testing_support::ScopedXdgHome home;
};

}  // namespace

TEST_F(SecretsServiceTest, AddSendsTheSealedRecordWithItsMacAndStoresItUnderTheServerIdentifier) {
    Harness h;
    auto service = h.makeService();
    // The answer jumps from revision 0 to 7. The checks at the end can thus tell a service that
    // takes over the server's revision from one that counts up by itself.
    h.transport->enqueueResponse(200, writeAnswer("s1", 7));

    // The third argument, the MAC, is left empty so that the service has to compute it.
    Item item(Bytes{1, 2, 3}, Bytes{4, 5}, {}, Type::loginPassword, Item::ContentType::protobuf, Item::ContentEncoding::plain);
    EXPECT_TRUE(isLowerCaseUuidV4(item.id())) << item.id();
    EXPECT_NE(item.id(), Item().id());

    auto probe = run([&](auto completion) { service->add(item, completion); });
    EXPECT_FALSE(probe.error()) << describe(probe.error());

    // An ASSERT, because the next step indexes the first request.
    ASSERT_EQ(describeRequests(*h.transport), std::vector<std::string>{"POST /api/v1/secrets cur=0"});
    // Opening the sent bytes with the harness's key shows that they were sealed with the client
    // key; the checks that follow look inside.
    auto sent = h.cryptor.decrypt(requestData(h.transport->requests()[0]));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->id, item.id());
    EXPECT_EQ(sent->encryptedData, (Bytes{1, 2, 3}));
    EXPECT_EQ(sent->mac, h.cryptor.mac(*sent).value()) << "an empty MAC is replaced by the computed one";

    auto storage = h.storage();
    EXPECT_EQ(serverRecordsOf(storage), (std::vector<std::pair<std::string, std::int64_t>>{{"s1", 7}}));
    EXPECT_EQ(stored(storage.revisionId()), 7);
    // The storage lists the record under the server's "s1", while the service finds it by the
    // item's own id. The two identifiers are separate throughout these tests.
    auto kept = service->itemBy(item.id());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->mac, sent->mac);
    EXPECT_EQ(idsOf(service->items()), std::set<std::string>{item.id()});
}

// A write refused with 409 catches up and repeats, at most three times; the table lists the
// answers in order and the requests that must result.
TEST_F(SecretsServiceTest, ConflictsSynchroniseAndRepeatTheSameWrite) {
    enum class Op { add, update, remove };
    // At most one of the two failure fields is set: failedStatus for an HTTP status passed on to
    // the caller, failedCode for an error of the service itself. With neither set, the write must
    // succeed.
    struct Case {
        const char* name;
        Op op;
        std::vector<std::pair<int, QByteArray>> answers;
        std::vector<std::string> requests;
        std::optional<int> failedStatus;
        std::optional<Code> failedCode;
    };
    const Harness keysOnly;  // the records in the answers are sealed to this key
    const Bytes fetched = keysOnly.sealed(keysOnly.record("c9"));
    const QByteArray none = fetchAnswer({});
    // The seeded record puts the database at revision 1. In the first case the POST from 1 is
    // refused, the fetch since 1 brings s9 at revision 5, and the POST is repeated from 5. In the
    // case of three rounds there are four POSTs and three fetches; the fourth 409 goes to the
    // caller. A fetch that deletes s1 leaves the update nothing to repeat, so it ends with
    // itemNotFound.
    const std::vector<Case> cases = {
        {"add repeats with the fetched revision", Op::add,
         {{409, {}}, {200, fetchAnswer({fetchedEntry("s9", 5, fetched)})}, {200, writeAnswer("s2", 6)}},
         {"POST /api/v1/secrets cur=1", "GET /api/v1/secrets?since=1", "POST /api/v1/secrets cur=5"}, std::nullopt, std::nullopt},
        {"a failed fetch ends the add", Op::add,
         {{409, {}}, {500, {}}},
         {"POST /api/v1/secrets cur=1", "GET /api/v1/secrets?since=1"}, 500, std::nullopt},
        {"three rounds, then the 409", Op::add,
         {{409, {}}, {200, none}, {409, {}}, {200, none}, {409, {}}, {200, none}, {409, {}}},
         {"POST /api/v1/secrets cur=1", "GET /api/v1/secrets?since=1", "POST /api/v1/secrets cur=1",
          "GET /api/v1/secrets?since=1", "POST /api/v1/secrets cur=1", "GET /api/v1/secrets?since=1",
          "POST /api/v1/secrets cur=1"},
         409, std::nullopt},
        {"update repeats", Op::update,
         {{409, {}}, {200, fetchAnswer({fetchedEntry("s9", 4, fetched)})}, {200, writeAnswer("s1", 5)}},
         {"PATCH /api/v1/secrets/s1 cur=1", "GET /api/v1/secrets?since=1", "PATCH /api/v1/secrets/s1 cur=4"}, std::nullopt,
         std::nullopt},
        {"update whose item the fetch deleted", Op::update,
         {{409, {}}, {200, fetchAnswer({fetchedEntry("s1", 3, std::nullopt)})}},
         {"PATCH /api/v1/secrets/s1 cur=1", "GET /api/v1/secrets?since=1"}, std::nullopt, Code::itemNotFound},
        {"delete repeats", Op::remove,
         {{409, {}}, {200, none}, {200, writeAnswer("s1", 2)}},
         {"DELETE /api/v1/secrets/s1 cur=1", "GET /api/v1/secrets?since=1", "DELETE /api/v1/secrets/s1 cur=1"}, std::nullopt,
         std::nullopt},
        {"other statuses are not conflicts", Op::update, {{404, {}}}, {"PATCH /api/v1/secrets/s1 cur=1"}, 404, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The key has to be in place before the record below is made: its MAC is computed with the
        // key in storage, and the prepared answers open only with this one.
        h.keys.storage->save(keysOnly.keys.key);
        seed(h.storage(), {{"s1", 1, h.record("c1")}});
        auto service = h.makeService();
        for (const auto& [status, body] : c.answers) h.transport->enqueueResponse(status, body);

        auto probe = run([&](auto completion) {
            // Taken for each case, although only the update uses it; the seeded c1 is there at
            // this point in all of them.
            Item changed = *service->itemBy("c1");
            changed.encryptedData = Bytes{7, 7};
            switch (c.op) {
            case Op::add: service->add(Item(Bytes{1}, Bytes{2}, {}, Type::loginPassword, Item::ContentType::protobuf, Item::ContentEncoding::plain), completion); break;
            case Op::update: service->update(changed, completion); break;
            case Op::remove: service->deleteBy("c1", completion); break;
            }
        });
        EXPECT_EQ(describeRequests(*h.transport), c.requests);
        auto error = probe.error();
        if (c.failedStatus) {
            EXPECT_TRUE(error && error->isBadStatusCode(*c.failedStatus)) << describe(error);
        } else if (c.failedCode) {
            EXPECT_TRUE(error && error->is(*c.failedCode)) << describe(error);
        } else {
            EXPECT_FALSE(error) << describe(error);
        }
        auto requests = h.transport->requests();
        // Every repeat carries the very bytes of the first attempt.
        for (const auto& request : requests)
            if (request.method != "GET" && request.method != "DELETE") {
                // The first request is the first attempt of the write, so it serves as the
                // reference. Sealing the record anew for a repeat could give other bytes.
                EXPECT_EQ(requestData(request), requestData(requests.front()));
            }
        // The caller hears one result for the whole sequence, not one per attempt.
        EXPECT_EQ(probe.calls(), 1);
    }
}

TEST_F(SecretsServiceTest, MergeAppliesEachEntryByItsOwnRule) {
    Harness h;
    // The highest seeded revision is 5, and that is where the fetch below must start.
    seed(h.storage(), {{"sA", 2, h.record("cA")}, {"sB", 3, h.record("cB")}, {"sC", 4, h.record("cC")}, {"sD", 5, h.record("cD")}});
    auto service = h.makeService();

    // Flips one bit of the MAC and then seals the record. The result opens correctly but fails the
    // MAC check, which the service treats differently from data that does not open at all.
    auto badMac = [&](const std::string& id) {
        auto record = h.record(id, 5);
        record.mac[0] ^= 1;
        return h.sealed(record);
    };
    h.transport->enqueueResponse(
        200, fetchAnswer({
                 fetchedEntry("sA", 3, h.sealed(h.record("cA", 9))),  // replaces the stored record
                 fetchedEntry("sB", 9, std::nullopt),                   // deleted on the server
                 fetchedEntry("sC", 4, Bytes{1, 2, 3}),                 // does not open: deleted
                 fetchedEntry("sD", 6, badMac("cD")),                   // fails its MAC: the stored one stays
                 fetchedEntry("sE", 1, h.sealed(h.record("cE"))),        // older than the stored revision: still added
                 fetchedEntry("sF", 8, badMac("cF")),                   // new, fails its MAC: not stored
             }));
    auto probe = run([&](auto completion) { service->synchronize(completion); });
    EXPECT_FALSE(probe.error()) << describe(probe.error());

    EXPECT_EQ(describeRequests(*h.transport), std::vector<std::string>{"GET /api/v1/secrets?since=5"});
    auto storage = h.storage();
    // sA moved to revision 3. sD keeps revision 5 along with its old content, although the refused
    // entry named 6. sE is stored at 1, below the revision the database already had.
    EXPECT_EQ(serverRecordsOf(storage), (std::vector<std::pair<std::string, std::int64_t>>{{"sA", 3}, {"sD", 5}, {"sE", 1}}));
    // The 9 comes from sB, a deletion that leaves no record behind. The database revision is
    // therefore kept apart from the records and cannot be worked out from them.
    EXPECT_EQ(stored(storage.revisionId()), 9) << "every entry counts for the revision";
    EXPECT_EQ(idsOf(service->items()), (std::set<std::string>{"cA", "cD", "cE"}));
    EXPECT_EQ(service->itemBy("cA")->encryptedData, Bytes(60, 9));
    EXPECT_EQ(service->itemBy("cD")->encryptedData, Bytes(60, 1));

    // Nothing new: nothing changes, the revision cannot fall.
    h.transport->enqueueResponse(200, fetchAnswer({}));
    // The next fetch starts at 9, so the entries refused above are not asked for again.
    probe = run([&](auto completion) { service->synchronize(completion); });
    EXPECT_FALSE(probe.error()) << describe(probe.error());
    EXPECT_EQ(describeRequests(*h.transport).back(), "GET /api/v1/secrets?since=9");
    EXPECT_EQ(stored(h.storage().revisionId()), 9);
    EXPECT_EQ(idsOf(service->items()), (std::set<std::string>{"cA", "cD", "cE"}));
}

// A large answer is opened on several threads; each entry must still get its own outcome.
TEST_F(SecretsServiceTest, ALargeAnswerKeepsEveryEntryApart) {
    Harness h;
    constexpr int kEntries = 400;
    std::vector<std::tuple<std::string, std::int64_t, SecretClientRecord>> seeded;
    // Seeds 80 records, one for each multiple of 5, which the answer below deletes again.
    for (int i = 0; i < kEntries; i += 5) seeded.emplace_back("s" + std::to_string(i), 1, h.record("c" + std::to_string(i)));
    seed(h.storage(), seeded);
    auto service = h.makeService();

    std::vector<json> entries;
    std::set<std::string> expected;
    for (int i = 0; i < kEntries; ++i) {
        const std::string id = "c" + std::to_string(i);
        auto record = h.record(id, 2);
        // The first matching divisor decides: 15 is a deletion, 21 has a bad MAC, 7 does not open
        // and 8 is stored. The four outcomes are thus interleaved, and one that slipped to a
        // neighbouring entry would change the resulting set.
        if (i % 5 == 0) {
            entries.push_back(fetchedEntry("s" + std::to_string(i), i + 2, std::nullopt));  // deletes a stored one
        } else if (i % 3 == 0) {
            record.mac[1] ^= 1;
            entries.push_back(fetchedEntry("s" + std::to_string(i), i + 2, h.sealed(record)));
        } else if (i % 7 == 0) {
            // Eighty bytes that were not sealed with the key. No record is stored under this
            // server id, so the entry has nothing to delete.
            entries.push_back(fetchedEntry("s" + std::to_string(i), i + 2, Bytes(80, 1)));
        } else {
            entries.push_back(fetchedEntry("s" + std::to_string(i), i + 2, h.sealed(record)));
            expected.insert(id);
        }
    }
    h.transport->enqueueResponse(200, fetchAnswer(entries));
    auto probe = run([&](auto completion) { service->synchronize(completion); });
    EXPECT_FALSE(probe.error()) << describe(probe.error());
    EXPECT_EQ(idsOf(service->items()), expected);
    // Compares the stored records as well as the listing, since a listing leaves out records that
    // fail their MAC and would not show such a leftover.
    EXPECT_EQ(stored(h.storage().serverRecords()).size(), expected.size());
    // Entry i has revision i + 2, so the last one, 399, brings 401.
    EXPECT_EQ(stored(h.storage().revisionId()), kEntries + 1);
}

TEST_F(SecretsServiceTest, SynchronisationWithoutTheClientKeyChangesNothing) {
    Harness h;
    seed(h.storage(), {{"sA", 2, h.record("cA")}, {"sB", 3, h.record("cB")}});
    auto service = h.makeService();
    h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("sA", 4, h.sealed(h.record("cA", 2))), fetchedEntry("sB", 5, std::nullopt)}));
    // Removed only now, because seeding the records and sealing the answer both needed the key.
    ASSERT_TRUE(h.keys.storage->removeAndWait());

    auto probe = run([&](auto completion) { service->synchronize(completion); });
    auto error = probe.error();
    EXPECT_TRUE(error && error->is(Code::clientKeyUnavailable)) << describe(error);

    // Even the deletion of sB, which needs no key to understand, is not applied. The revision
    // stays at 3 as well, so a later synchronisation asks for the same changes again. Had it moved
    // to 5, the new version of sA would be passed over.
    EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"sA", 2}, {"sB", 3}}));
    EXPECT_EQ(stored(h.storage().revisionId()), 3);
    // The key goes back before the items are listed, because a listing checks their MACs.
    h.keys.storage->save(h.keys.key);
    EXPECT_EQ(idsOf(service->items()), (std::set<std::string>{"cA", "cB"}));
}

// Fetch answers that are broken in one way each: the error they give, and what is left.
TEST_F(SecretsServiceTest, BadFetchAnswersLoseNothingTheyDoNotDelete) {
    // A row without an error means success if it has an answer; a row without an answer is checked
    // as a transport failure instead.
    struct Case {
        const char* name;
        std::optional<platform::HttpResult> answer;  // none: a transport failure
        std::optional<ResponseError> error;
        bool sAKept;
        std::int64_t revision;
    };
    // Builds an answer with any status, the 503 included, and wraps it in an optional to fit the
    // table.
    auto ok = [](int status, const QByteArray& body) {
        platform::HttpResponse response;
        response.statusCode = status;
        response.body = body;
        return std::optional<platform::HttpResult>(platform::HttpResult::fromResponse(response));
    };
    // Each case starts with sA stored at revision 2, and an answer that is refused must leave both
    // as they were. The answer without a status lists a deletion of sA, so applying entries before
    // the whole answer is accepted would show. Data that is not Base64 is the exception: the
    // answer is accepted, sA goes and the revision becomes 3.
    const std::vector<Case> cases = {
        {"not JSON", ok(200, "<html>oops</html>"), ResponseError::decodingFailed(), true, 2},
        {"no status", ok(200, jsonBody({{"items", json::array({fetchedEntry("sA", 3, std::nullopt)})}})),
         ResponseError::decodingFailed(), true, 2},
        {"status of the wrong type", ok(200, jsonBody({{"status", 1}, {"items", json::array()}})), ResponseError::decodingFailed(),
         true, 2},
        {"empty body", ok(200, ""), ResponseError::invalidData(), true, 2},
        {"server error", ok(503, jsonBody({{"status", "error"}})), ResponseError::badStatusCode(503), true, 2},
        {"an entry without id", ok(200, jsonBody({{"status", "ok"}, {"items", json::array({{{"revision_id", 3}}})}})),
         ResponseError::invalidResponse(), true, 2},
        {"a revision of the wrong type fails the answer",
         ok(200, jsonBody({{"status", "ok"}, {"items", json::array({{{"id", "sA"}, {"revision_id", "3"}}})}})),
         ResponseError::decodingFailed(), true, 2},
        {"no list", ok(200, jsonBody({{"status", "ok"}})), ResponseError::decodingFailed(), true, 2},
        {"data that is not Base64 reads as a deletion",
         ok(200, jsonBody({{"status", "ok"}, {"items", json::array({{{"id", "sA"}, {"revision_id", 3}, {"data", "%%%"}}})}})),
         std::nullopt, false, 3},
        {"transport failure", std::nullopt, std::nullopt, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        seed(h.storage(), {{"sA", 2, h.record("cA")}});
        auto service = h.makeService();
        h.transport->enqueue(c.answer ? *c.answer : platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, "refused"));

        auto probe = run([&](auto completion) { service->synchronize(completion); });
        auto error = probe.error();
        if (!c.answer) {
            // A failure to connect has a network error of the transport kind. The cases with an
            // answer are checked by the response error inside the network error instead.
            ASSERT_TRUE(error && error->networkError()) << describe(error);
            EXPECT_EQ(error->networkError()->kind(), NetworkError::Kind::transport);
        } else if (c.error) {
            ASSERT_TRUE(error && error->networkError() && error->networkError()->responseError()) << describe(error);
            EXPECT_EQ(*error->networkError()->responseError(), *c.error);
        } else {
            EXPECT_FALSE(error) << describe(error);
        }
        EXPECT_EQ(service->itemBy("cA").has_value(), c.sAKept);
        EXPECT_EQ(stored(h.storage().revisionId()), c.revision);
    }
}

// Operations that cannot start end with an error of their own, later, without sending anything.
TEST_F(SecretsServiceTest, OperationsThatCannotStartReportWhyAndSendNothing) {
    struct Case {
        const char* name;
        bool removeKey;
        std::function<void(SecretsService&, SecretsCompletion)> start;
        Code expected;
    };
    // The updates and deletes of unknown items fail on the lookup, and the cases without a key
    // fail on sealing. The last case can still read c1 after the key is gone, because itemBy does
    // not check the MAC.
    const std::vector<Case> cases = {
        {"update of an item not stored", false,
         [](SecretsService& s, SecretsCompletion c) { s.update(Item(Bytes{1}, Bytes{2}, {}, Type::loginPassword, Item::ContentType::protobuf, Item::ContentEncoding::plain), c); },
         Code::itemNotFound},
        {"delete of an item not stored", false, [](SecretsService& s, SecretsCompletion c) { s.deleteBy("unknown", c); },
         Code::itemNotFound},
        {"add without a client key", true,
         [](SecretsService& s, SecretsCompletion c) { s.add(Item(), c); }, Code::encryptionFailed},
        {"update without a client key", true,
         [](SecretsService& s, SecretsCompletion c) { s.update(*s.itemBy("c1"), c); }, Code::encryptionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        seed(h.storage(), {{"s1", 1, h.record("c1")}});
        auto service = h.makeService();
        // The key is removed after seeding, which needs it to compute the MAC of c1.
        if (c.removeKey) {
            ASSERT_TRUE(h.keys.storage->removeAndWait());
        }

        auto probe = run([&](auto completion) { c.start(*service, completion); });
        auto error = probe.error();
        EXPECT_TRUE(error && error->is(c.expected)) << describe(error);
        // The failure must be found before a request goes out; no answer is scripted for one.
        EXPECT_TRUE(h.transport->requests().empty());
        EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"s1", 1}}));
    }
}

TEST_F(SecretsServiceTest, AReleasedServiceCompletesOnceAndStoresNothing) {
    enum class Op { add, synchronize };
    for (Op op : {Op::add, Op::synchronize}) {
        SCOPED_TRACE(op == Op::add ? "add" : "synchronize");
        Harness h;
        auto service = h.makeService();
        std::latch released(1);
        // Set before the operation starts, so that its request is sure to be held.
        holdAnswers(h, released);

        CompletionProbe probe;
        if (op == Op::add) service->add(Item(Bytes{1}, Bytes{2}, {}, Type::loginPassword, Item::ContentType::protobuf, Item::ContentEncoding::plain), probe.callback());
        else service->synchronize(probe.callback());
        // The order fixes the situation under test: the request has been started, the test gives
        // up its reference, and only then may the answer come.
        service.reset();
        released.count_down();

        ASSERT_TRUE(probe.wait());
        auto error = probe.error();
        EXPECT_TRUE(error && error->is(Code::serviceReleased)) << describe(error);
        // Lets the work already queued for the network run first, so that a second completion
        // would be counted by the check below.
        h.transport->networkQueue()->sync([] {});
        EXPECT_EQ(probe.calls(), 1);
        EXPECT_TRUE(stored(h.storage().serverRecords()).empty());
        // Zero is the revision of a database that has taken in no answer. The held answer would
        // have set it to 1.
        EXPECT_EQ(stored(h.storage().revisionId()), 0);
    }
}

// Sign-out empties the database while a request is out: its answer must not fill the emptied
// database again. A write the server accepted still reports success; the synchronisation did not
// happen for this account.
TEST_F(SecretsServiceTest, AnAnswerThatArrivesAfterInvalidateStoresNothing) {
    struct Case {
        const char* name;
        bool add;
        std::optional<Code> expected;
    };
    // The outcomes differ by what the caller can rely on. The add did happen on the server, so it
    // has no error, while the synchronisation left nothing on this device and must say so.
    for (const Case& c : {Case{"add", true, std::nullopt}, Case{"synchronize", false, Code::serviceReleased}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto service = h.makeService();
        std::latch released(1);
        holdAnswers(h, released);

        CompletionProbe probe;
        if (c.add) service->add(Item(Bytes{1}, Bytes{2}, {}, Type::loginPassword, Item::ContentType::protobuf, Item::ContentEncoding::plain), probe.callback());
        else service->synchronize(probe.callback());
        // Called while the answer is held. Unlike in the test before, the service lives on, so it
        // has to recognise that the answer belongs to the time before the database was emptied.
        service->invalidate();
        released.count_down();

        ASSERT_TRUE(probe.wait());
        auto error = probe.error();
        if (c.expected) {
            EXPECT_TRUE(error && error->is(*c.expected)) << describe(error);
        } else {
            EXPECT_FALSE(error) << describe(error);
        }
        EXPECT_TRUE(stored(h.storage().serverRecords()).empty());
        // A revision of 1 here would make the next synchronisation skip what the server had up to
        // then, although the records are gone.
        EXPECT_EQ(stored(h.storage().revisionId()), 0);
        EXPECT_TRUE(service->items().empty());
    }
}

// The answer of an earlier request that comes back only after this device changed the item
// further (a write repeated after a conflict, or a synchronisation and a write) must not bring
// back the older state: the device would keep showing it, as the server sends the item again
// only when it changes. The item c1 is stored as s1 at revision 5 with content 1.
TEST_F(SecretsServiceTest, ALateAnswerDoesNotUndoLaterChanges) {
    using Operation = std::function<void(SecretsService&, const Harness&, SecretsCompletion)>;
    const Operation synchronize = [](SecretsService& s, const Harness&, SecretsCompletion c) { s.synchronize(c); };
    // Makes an operation that writes c1 with the given content. Different fills let the final
    // check tell which write or fetch had the last word.
    const auto update = [](std::uint8_t fill) -> Operation {
        return [fill](SecretsService& s, const Harness& h, SecretsCompletion c) { s.update(Item::fromClientRecord(h.record("c1", fill)), c); };
    };
    const Operation remove = [](SecretsService& s, const Harness&, SecretsCompletion c) { s.deleteBy("c1", c); };
    // A fetch answer with one entry at revision 6, one above the seeded revision and one below the
    // final write.
    const auto fetched = [](const Harness& h, const std::string& serverId, const std::string& itemId, std::uint8_t fill) {
        return fetchAnswer({fetchedEntry(serverId, 6, h.sealed(h.record(itemId, fill)))});
    };
    // The refusal and the synchronisation of a write repeated after a conflict, with the content
    // another device (or the late write) left at revision 6.
    const auto conflict = [&](const Harness& h, std::uint8_t fill) {
        h.transport->enqueueResponse(409, {});
        h.transport->enqueueResponse(200, fetched(h, "s1", "c1", fill));
    };
    struct Case {
        const char* name;
        // Later requests of the same method are answered in the usual way. That matters for GET,
        // which the repeat after a conflict sends again.
        QByteArray heldMethod;  // the first request of this method is answered late
        Operation first, second;
        // Queues the answers in the order in which the requests come: the first one belongs to the
        // operation whose answer is held, the rest to the second operation.
        std::function<void(const Harness&)> answers;
        std::vector<std::pair<std::string, std::int64_t>> serverRecords;
        std::optional<std::uint8_t> content;  // c1's, when stored
    };
    // In the first case the fetch is answered with content 2 at revision 6, but held. The update
    // from 5 is refused, fetches content 2 itself and is repeated with content 3, which gives
    // revision 7. When the held answer arrives, its content 2 must not replace the 3. In the last
    // case the synchronisation already brought n1 and the delete removed it, so the late answer of
    // the add must not store it again.
    const std::vector<Case> cases{
        {"fetch, then update", "GET", synchronize, update(3),
         [&](const Harness& h) {
             h.transport->enqueueResponse(200, fetched(h, "s1", "c1", 2));
             conflict(h, 2);
         },
         {{"s1", 7}}, 3},
        {"fetch, then delete", "GET", synchronize, remove,
         [&](const Harness& h) {
             h.transport->enqueueResponse(200, fetched(h, "s1", "c1", 2));
             conflict(h, 2);
         },
         {}, std::nullopt},
        {"update, then update", "PATCH", update(4), update(3),
         [&](const Harness& h) {
             h.transport->enqueueResponse(200, writeAnswer("s1", 6));
             conflict(h, 4);
         },
         {{"s1", 7}}, 3},
        {"add, then synchronise and delete", "POST",
         [](SecretsService& s, const Harness& h, SecretsCompletion c) { s.add(Item::fromClientRecord(h.record("n1")), c); },
         [](SecretsService& s, const Harness&, SecretsCompletion c) {
             // The delete starts from the completion of the synchronisation, since n1 is not
             // stored here until that has finished.
             s.synchronize([&s, c](std::optional<SecretsError> error) {
                 if (error) return c(error);
                 s.deleteBy("n1", c);
             });
         },
         [&](const Harness& h) {
             h.transport->enqueueResponse(200, writeAnswer("s2", 6));
             h.transport->enqueueResponse(200, fetched(h, "s2", "n1", 1));
         },
         {{"s1", 5}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        seed(h.storage(), {{"s1", 5, h.record("c1", 1)}});
        // Sits between the service and the scripted transport and keeps back the answer to the
        // first request of the given method.
        auto late = std::make_shared<testing_support::LateAnswerTransport>(h.transport, c.heldMethod);
        auto service = SecretsService::create(configurationFor("token"), h.keys.storage, h.db.configuration(), late);
        c.answers(h);
        // The last answer in each case is the final write at revision 7. For the add case that
        // write is the delete of s2, for the others it is a write to s1.
        h.transport->enqueueResponse(200, writeAnswer(c.heldMethod == "POST" ? "s2" : "s1", 7));

        CompletionProbe first;
        c.first(*service, h, first.callback());
        // Without this wait the second operation could send its request first and take the
        // scripted answer meant for the first.
        late->waitForHeldAnswer();
        auto second = run([&](auto completion) { c.second(*service, h, completion); });
        EXPECT_FALSE(second.error()) << describe(second.error());
        late->deliverHeld();
        ASSERT_TRUE(first.wait());
        // The completion and the delivery are waited for separately, so the database is read only
        // when the late answer has been dealt with.
        late->waitUntilDelivered();
        // The operation whose answer came late still reports success: its request was carried out,
        // even though its result is out of date here.
        EXPECT_FALSE(first.error()) << describe(first.error());

        EXPECT_EQ(serverRecordsOf(h.storage()), c.serverRecords);
        // The late answers name revision 6 and must not pull the counter back from 7.
        EXPECT_EQ(stored(h.storage().revisionId()), 7);
        EXPECT_EQ(idsOf(service->items()), c.content ? std::set<std::string>{"c1"} : std::set<std::string>{});
        if (auto item = service->itemBy("c1"); item && c.content) {
            EXPECT_EQ(item->encryptedData, Bytes(60, *c.content));
        }
    }
}

TEST_F(SecretsServiceTest, ListingsLeaveOutRecordsWhoseMacFails) {
    Harness h;
    auto card = h.record("card");
    card.setType(SecretClientRecord::Type::creditCard);
    // Computed last, on the record as it will be stored, so that the card passes the check and is
    // told apart by its type alone.
    card.mac = h.cryptor.mac(card).value();
    auto forged = h.record("forged");
    // A MAC that does not belong to the record, put in after the record is otherwise complete.
    forged.mac = Bytes(32, 0);
    seed(h.storage(), {{"s1", 1, h.record("login")}, {"s2", 2, card}, {"s3", 3, forged}});
    auto service = h.makeService();

    EXPECT_EQ(idsOf(service->items()), (std::set<std::string>{"login", "card"}));
    // The filtered listings leave out the forged record too, although it has the login type.
    EXPECT_EQ(idsOf(service->itemsBy(Type::loginPassword)), std::set<std::string>{"login"});
    EXPECT_EQ(idsOf(service->itemsBy(Type::creditCard)), std::set<std::string>{"card"});
    EXPECT_TRUE(service->itemsBy(Type::personalInfo).empty());
    EXPECT_TRUE(service->itemBy("forged").has_value()) << "itemBy does not check the MAC";
    EXPECT_FALSE(service->itemBy("nothing").has_value());

    service->invalidate();
    EXPECT_TRUE(service->items().empty());
    // The forged record could be found before, so its absence now shows that the records
    // themselves are gone and not merely hidden from the listing.
    EXPECT_FALSE(service->itemBy("forged").has_value());
    EXPECT_EQ(stored(h.storage().revisionId()), 0);
    // Listing, looking up and emptying are local; even invalidate sends nothing to the server.
    EXPECT_TRUE(h.transport->requests().empty());
}

namespace {

// Records the calls it gets, one entry per non-empty set of a change, with the thread and the
// items' ids and content.
class RecordingObserver final : public SecretsServiceObserver {
public:
    struct Call {
        std::string kind;
        std::set<std::string> ids;
        std::map<std::string, Bytes> data;
        std::thread::id thread;
    };
    // Splits one change into up to three calls. The order "delete", "add", "update" is set here,
    // so tests that compare kinds within one change see this order and not one chosen by the
    // service.
    void secretsServiceDidChange(SecretsService&, const SecretsServiceChange& change) override {
        EXPECT_FALSE(change.empty());
        record("delete", change.deleted);
        record("add", change.added);
        record("update", change.updated);
    }

    // Returns a copy made under the lock, because reports may arrive on another thread while the
    // test reads.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& call : calls()) out.push_back(call.kind);
        return out;
    }

private:
    void record(const char* kind, const SecretsServiceItemSet& items) {
        if (items.empty()) return;
        // The thread is noted inside the callback, so it is the one the service chose for this
        // observer.
        Call call{kind, {}, {}, std::this_thread::get_id()};
        for (const auto& item : items) {
            call.ids.insert(item.id());
            call.data[item.id()] = item.encryptedData;
        }
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace

TEST_F(SecretsServiceTest, ObserversHearDeletionsAdditionsAndUpdatesOfTheirTypeOnly) {
    Harness h;
    auto card = h.record("card");
    card.setType(SecretClientRecord::Type::creditCard);
    card.mac = h.cryptor.mac(card).value();
    auto forged = h.record("forged");
    forged.mac = Bytes(32, 0);
    // The forged record comes first, so positions in the database and in the item list differ.
    seed(h.storage(), {{"sX", 1, forged}, {"sA", 2, h.record("a")}, {"sB", 3, h.record("b", 4)}, {"sK", 4, card}});
    auto service = h.makeService();

    // One observer for each type. The one for personal information must hear nothing to the end,
    // since no record of that type occurs in this test.
    auto logins = std::make_shared<RecordingObserver>();
    auto personal = std::make_shared<RecordingObserver>();
    auto cards = std::make_shared<RecordingObserver>();
    auto cardQueue = platform::DispatchQueue::serial("card-observer");
    service->addObserver(logins, Type::loginPassword);
    service->addObserver(personal, Type::personalInfo);
    // This observer names a queue of its own; the other two leave it out and are called on the
    // main thread.
    service->addObserver(cards, Type::creditCard, cardQueue);
    const auto mainThread = std::this_thread::get_id();

    // One new login, one deleted, one new record failing its MAC.
    auto badMac = h.record("bad");
    badMac.mac[0] ^= 1;
    h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("sN", 5, h.sealed(h.record("n"))), fetchedEntry("sB", 6, std::nullopt),
                                                   fetchedEntry("sZ", 7, h.sealed(badMac))}));
    EXPECT_FALSE(run([&](auto c) { service->synchronize(c); }).error());
    // Reports for the main thread can arrive only while this thread waits, so the test waits for
    // the number of calls and then reads them. The count goes on growing over the whole test, and
    // each later step expects one more.
    ASSERT_TRUE(testing_support::waitFor([&] { return logins->calls().size() >= 2; }));
    auto calls = logins->calls();
    EXPECT_EQ(logins->kinds(), (std::vector<std::string>{"delete", "add"}));
    EXPECT_EQ(calls[0].ids, std::set<std::string>{"b"});
    EXPECT_EQ(calls[0].data["b"], Bytes(60, 4)) << "a deleted item is given as it was";
    // The new record with the bad MAC was not stored, so it does not appear among the additions.
    EXPECT_EQ(calls[1].ids, std::set<std::string>{"n"});
    EXPECT_EQ(calls[0].thread, mainThread);

    // A local update is an update.
    Item changed = *service->itemBy("a");
    changed.encryptedData = Bytes{9, 9};
    // Revision 8 follows the 7 of the fetch before, which came from the refused entry.
    h.transport->enqueueResponse(200, writeAnswer("sA", 8));
    EXPECT_FALSE(run([&](auto c) { service->update(changed, c); }).error());
    ASSERT_TRUE(testing_support::waitFor([&] { return logins->calls().size() >= 3; }));
    EXPECT_EQ(logins->calls()[2].kind, "update");
    EXPECT_EQ(logins->calls()[2].ids, std::set<std::string>{"a"});
    EXPECT_EQ(logins->calls()[2].data["a"], (Bytes{9, 9}));

    // A change of a card reaches only the card observer, on its queue.
    auto newCard = h.record("card", 3);
    newCard.setType(SecretClientRecord::Type::creditCard);
    // Made after the type is set, on the record as it will be sent; with a MAC that fails, the
    // stored card would stay and no update would be heard.
    newCard.mac = h.cryptor.mac(newCard).value();
    h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("sK", 9, h.sealed(newCard))}));
    EXPECT_FALSE(run([&](auto c) { service->synchronize(c); }).error());
    ASSERT_TRUE(testing_support::waitFor([&] { return !cards->calls().empty(); }));
    EXPECT_EQ(cards->kinds(), std::vector<std::string>{"update"});
    EXPECT_NE(cards->calls()[0].thread, mainThread);
    // Still the three calls from before: the change of the card was not passed on to the login
    // observer.
    EXPECT_EQ(logins->calls().size(), 3u);

    // Emptying the database is reported, and later changes still are.
    service->invalidate();
    ASSERT_TRUE(testing_support::waitFor([&] { return logins->calls().size() >= 4; }));
    EXPECT_EQ(logins->calls()[3].kind, "delete");
    // b is missing because it was deleted earlier, and the forged record because it was not
    // reported as an item at all.
    EXPECT_EQ(logins->calls()[3].ids, (std::set<std::string>{"a", "n"}));
    h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("sM", 10, h.sealed(h.record("m")))}));
    EXPECT_FALSE(run([&](auto c) { service->synchronize(c); }).error());
    ASSERT_TRUE(testing_support::waitFor([&] { return logins->calls().size() >= 5; }));
    EXPECT_EQ(logins->calls()[4].kind, "add");
    EXPECT_EQ(logins->calls()[4].ids, std::set<std::string>{"m"});

    // Drains the card observer's queue before the test ends.
    cardQueue->sync([] {});
    EXPECT_TRUE(personal->calls().empty());
}

// The Engine makes the service on a global-queue worker. Its change reports must still come
// one at a time and in commit order: each works on the state the previous one left.
TEST_F(SecretsServiceTest, ChangeReportsOfAServiceMadeOnTheGlobalQueueComeOneAtATimeInCommitOrder) {
    Harness h;
    std::promise<std::shared_ptr<SecretsService>> made;
    // The lambda uses locals by reference, which is sound because get() below waits until it has
    // delivered the service.
    platform::DispatchQueue::global()->async([&] { made.set_value(h.makeService()); });
    auto service = made.get_future().get();

    class Observer final : public SecretsServiceObserver {
    public:
        void secretsServiceDidChange(SecretsService&, const SecretsServiceChange& change) override {
            std::unique_lock lock(mutex);
            // Counts the reports that are inside the callback now and remembers the highest
            // number, which must stay at 1.
            mostInside = std::max(mostInside, ++inside);
            changed.notify_all();
            if (++calls == 1) {
                // Leave room for a second report to start meanwhile, which it must not.
                changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return inside > 1; });
            }
            for (const auto& item : change.added) added.push_back(item.id());
            if (!change.deleted.empty() || !change.updated.empty()) ++others;
            --inside;
        }
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0, mostInside = 0, calls = 0, others = 0;
        std::vector<std::string> added;
    };
    auto observer = std::make_shared<Observer>();
    service->addObserver(observer, Type::loginPassword);

    // Each round commits one new item at the next revision, so the list of ids is also the order
    // of the commits.
    std::vector<std::string> committed;
    for (int i = 0; i < 4; ++i) {
        const std::string id = "n" + std::to_string(i);
        h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s" + std::to_string(i), i + 1, h.sealed(h.record(id)))}));
        EXPECT_FALSE(run([&](auto c) { service->synchronize(c); }).error());
        committed.push_back(id);
    }
    ASSERT_TRUE(testing_support::waitFor([&] {
        std::lock_guard lock(observer->mutex);
        // Also waits until the last report has left the callback, because its item is added to the
        // list after the call is counted.
        return observer->calls >= 4 && observer->inside == 0;
    }));
    std::lock_guard lock(observer->mutex);
    EXPECT_EQ(observer->mostInside, 1) << "change reports overlapped";
    EXPECT_EQ(observer->added, committed);
    // Four commits give four reports: none is merged with another or repeated.
    EXPECT_EQ(observer->calls, 4);
    EXPECT_EQ(observer->others, 0);
}

namespace {

// Keeps every item each report gave, with the kind of report.
class ItemsObserver final : public SecretsServiceObserver {
public:
    void secretsServiceDidChange(SecretsService&, const SecretsServiceChange& change) override {
        // Held for the whole report, so a reader sees either nothing of it or all of it. The tests
        // rely on this when they take one item as the sign that the rest has arrived.
        std::lock_guard lock(mutex_);
        // Pointers to the three sets avoid copying them into the list that the loop runs over.
        for (const auto& [kind, items] : {std::pair{"delete", &change.deleted}, {"add", &change.added}, {"update", &change.updated}})
            for (const auto& item : *items) heard_.emplace_back(kind, item);
    }
    std::vector<std::pair<std::string, Item>> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    bool heardOf(const std::string& kind, const std::string& id) const {
        for (const auto& [k, item] : heard())
            if (k == kind && item.id() == id) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Item>> heard_;
};

}  // namespace

// The items held for change reports since the service started: any one field that changes is a
// change, and an item leaves as it was, every field intact.
TEST_F(SecretsServiceTest, ChangeReportsCompareAndGiveBackEveryFieldOfTheItemsHeld) {
    using Record = SecretClientRecord;
    // The harness is passed along with the record because one case changes the client key rather
    // than a field.
    struct Case {
        const char* change;
        std::function<void(Harness&, Record&)> apply;
        const char* heard;  // by the login observers about the item: "update", "delete" or nothing
    };
    // The case of the moved byte keeps the joined bytes the same, so it fails if the fields are
    // compared without their boundaries. A change of type takes the item out of the login
    // observers' view, which they hear as a deletion. In the last case the record gets a new
    // server revision with the same fields, and that is not a change of the item.
    const std::vector<Case> cases = {
        {"data", [](Harness&, Record& r) { r.encryptedData.back() ^= 1; }, "update"},
        {"metadata", [](Harness&, Record& r) { r.encryptedMetadata.front() ^= 1; }, "update"},
        {"a byte moved from the data to the metadata, all bytes in the same order",
         [](Harness&, Record& r) {
             r.encryptedMetadata.insert(r.encryptedMetadata.begin(), r.encryptedData.back());
             r.encryptedData.pop_back();
         },
         "update"},
        {"the MAC alone, under a new client key", [](Harness& h, Record&) { h.keys.storage->save(newClientKey()); }, "update"},
        {"content encoding", [](Harness&, Record& r) { r.setContentEncoding(Record::ContentEncoding::gzip); }, "update"},
        {"content type", [](Harness&, Record& r) { r.setContentType(Record::ContentType::json); }, "update"},
        {"type", [](Harness&, Record& r) { r.setType(Record::Type::personalInfo); }, "delete"},
        {"nothing", [](Harness&, Record&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Harness h;
        const Record original = h.record("a", 5);
        // Stored before the start, so the service holds it from its first reading.
        seed(h.storage(), {{"sA", 1, original}});
        // Made after the seeding, and before the second one, which goes straight to the database:
        // the service has to notice a commit that it did not make itself.
        auto service = h.makeService();
        auto observer = std::make_shared<ItemsObserver>();
        service->addObserver(observer, Type::loginPassword);

        Record changed = original;
        c.apply(h, changed);
        // The MAC covers neither the data nor the metadata: made again, it changes only with the
        // fields it covers or the key.
        changed.mac = h.cryptor.mac(changed).value();
        // A new item in the same commit marks the report as heard.
        seed(h.storage(), {{"sA", 2, changed}, {"sZ", 3, h.record("z")}});
        // Waiting for z makes the silent case testable: once it has been heard, a report about "a"
        // from the same commit would have been heard too.
        ASSERT_TRUE(testing_support::waitFor([&] { return observer->heardOf("add", "z"); }));
        // Gathers the reports about the item under test and leaves out z, which serves as the
        // marker.
        std::vector<std::pair<std::string, Item>> aboutA;
        for (auto& [kind, item] : observer->heard())
            if (item.id() == "a") aboutA.emplace_back(kind, std::move(item));
        if (std::string(c.heard).empty()) {
            EXPECT_TRUE(aboutA.empty());
            continue;
        }
        // One commit must give one report about the item, not for instance a deletion and an
        // addition.
        ASSERT_EQ(aboutA.size(), 1u);
        EXPECT_EQ(aboutA[0].first, c.heard);
        // A deletion gives back the item as it was before the commit, an update gives the new
        // state. In the case of the type this tells the original login from the changed record.
        const Record& expected = aboutA[0].first == "delete" ? original : changed;
        EXPECT_TRUE(aboutA[0].second.sameFields(Item::fromClientRecord(expected)));
    }

    // Emptying the database gives back each item as the start read it.
    Harness h;
    // Uses a type and an encoding other than those of the login records, so that a field replaced
    // by a default would show.
    const Record card = [&] {
        Record r = h.record("card", 7);
        r.setType(Record::Type::creditCard);
        r.setContentEncoding(Record::ContentEncoding::gzip);
        r.mac = h.cryptor.mac(r).value();
        return r;
    }();
    seed(h.storage(), {{"sC", 1, card}});
    auto service = h.makeService();
    auto observer = std::make_shared<ItemsObserver>();
    service->addObserver(observer, Type::creditCard);
    service->invalidate();
    ASSERT_TRUE(testing_support::waitFor([&] { return observer->heardOf("delete", "card"); }));
    const auto heard = observer->heard();
    // The card is reported once, and its arrival at the start was not reported as an addition.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].second.sameFields(Item::fromClientRecord(card)));
}

// A database that cannot be read must not look like one without items.
TEST_F(SecretsServiceTest, AFailedReadIsAnErrorNotAnEmptyList) {
    Harness h;
    seed(h.storage(), {{"s1", 1, h.record("c1")}});
    auto service = h.makeService();
    auto manager = AccountManager::create(service);
    // The listing works before the table is taken away, so the failures below are due to that and
    // not to the setup.
    ASSERT_EQ(idsOf(service->items()), std::set<std::string>{"c1"});
    {
        // Another program takes the table away under the open database.
        auto raw = std::move(platform::sqlite::Database::open(h.db.configuration().path).value());
        // A renamed table makes the queries fail while the file itself stays open and intact. The
        // separate connection is closed at the end of this block.
        ASSERT_TRUE(raw->exec("ALTER TABLE \"obj_SecretClientRecord\" RENAME TO \"elsewhere\""));
    }
    auto all = service->readItems();
    ASSERT_FALSE(all);
    // The error must be of the storage kind, so that a caller can tell an unreadable database from
    // a missing item or key.
    EXPECT_EQ(all.error().kind(), SecretsError::Kind::storage) << all.error().description();
    EXPECT_FALSE(service->readItemsBy(Type::loginPassword));
    EXPECT_FALSE(service->readItemBy("c1"));
    EXPECT_FALSE(manager->readItems());
    // The plain forms stay as they are, empty.
    EXPECT_TRUE(service->items().empty());
    EXPECT_TRUE(manager->items().empty());
    // A write that needs to read first says why it could not start.
    auto probe = run([&](auto c) { manager->update("login", "password", "c1", c); });
    ASSERT_TRUE(probe.error());
    // The manager has to read the stored item to change it, and it passes on the storage error
    // from that read. An error saying that the item is not stored would be misleading here.
    EXPECT_EQ(probe.error()->kind(), SecretsError::Kind::storage) << describe(probe.error());
    EXPECT_TRUE(h.transport->requests().empty());
}

// Within one fetch answer the entries apply in order: the last word on a server id wins.
TEST_F(SecretsServiceTest, EntriesForOneServerIdApplyInAnswerOrder) {
    const Harness keysOnly;
    const Bytes sealed = keysOnly.sealed(keysOnly.record("c1"));
    struct Case {
        const char* name;
        std::vector<json> entries;
        bool stored;
    };
    // The first entry has revision 1 and the second revision 2, both for s1. Data that does not
    // open counts as a deletion, so in the last case it removes the record that the entry before
    // it brought.
    const std::vector<Case> cases = {
        {"deleted, then brought back", {fetchedEntry("s1", 1, std::nullopt), fetchedEntry("s1", 2, sealed)}, true},
        {"brought, then deleted", {fetchedEntry("s1", 1, sealed), fetchedEntry("s1", 2, std::nullopt)}, false},
        {"brought, then unopenable", {fetchedEntry("s1", 1, sealed), fetchedEntry("s1", 2, Bytes(80, 3))}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The entries were sealed in the other harness and open only with its key.
        h.keys.storage->save(keysOnly.keys.key);
        auto service = h.makeService();
        h.transport->enqueueResponse(200, fetchAnswer(c.entries));
        EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());
        EXPECT_EQ(service->itemBy("c1").has_value(), c.stored);
        EXPECT_EQ(serverRecordsOf(h.storage()).size(), c.stored ? 1u : 0u);
        // The same in all three cases: the revision follows the newest entry, whether or not it
        // left a record.
        EXPECT_EQ(stored(h.storage().revisionId()), 2);
    }
}

TEST_F(SecretsServiceTest, AnItemAlreadyStoredIsNotAddedAgain) {
    Harness h;
    auto service = h.makeService();
    Item item(Bytes{1}, Bytes{2}, {}, Type::loginPassword, Item::ContentType::protobuf, Item::ContentEncoding::plain);
    h.transport->enqueueResponse(200, writeAnswer("s1", 1));
    EXPECT_FALSE(run([&](auto c) { service->add(item, c); }).error());
    // No second answer is scripted. The service has to refuse the repeated add from its own
    // database, as the single POST below confirms.
    auto error = run([&](auto c) { service->add(item, c); }).error();
    EXPECT_TRUE(error && error->is(Code::itemAlreadyStored)) << describe(error);
    EXPECT_EQ(describeRequests(*h.transport), std::vector<std::string>{"POST /api/v1/secrets cur=0"});
    EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"s1", 1}}));
}

// One item with copies under several server ids: every device keeps the copy with the smallest
// server id, deletes the others on the server, and a delete of the item leaves no copy behind.
TEST_F(SecretsServiceTest, CopiesOfOneItemOnTheServerAreDeletedButOne) {
    Harness h;
    // The same sealed record is used for both server ids: copies are recognised by the item's id
    // inside the record, not by the id on the server.
    const Bytes sealed = h.sealed(h.record("c1"));

    // A fetch answer bringing two copies: s1 stays, s2 goes.
    {
        auto service = h.makeService();
        // The larger server id comes first, at the lower revision. Keeping s1 thus follows from
        // the order of the ids and neither from the order of arrival nor from the revisions.
        h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s2", 1, sealed), fetchedEntry("s1", 2, sealed)}));
        h.transport->enqueueResponse(200, writeAnswer("s2", 3));
        EXPECT_FALSE(run([&](auto c) { service->synchronize(c); }).error());
        // The delete of the extra copy is based on revision 2, to which the fetch has just brought
        // the database, and it has been sent by the time the synchronisation completes.
        EXPECT_EQ(describeRequests(*h.transport),
                  (std::vector<std::string>{"GET /api/v1/secrets?since=0", "DELETE /api/v1/secrets/s2 cur=2"}));
        EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"s1", 2}}));
        // The answer to the delete of s2 counts for the revision, although the record that is left
        // is at 2.
        EXPECT_EQ(stored(h.storage().revisionId()), 3);
        EXPECT_EQ(idsOf(service->items()), std::set<std::string>{"c1"});

        h.transport->enqueueResponse(200, writeAnswer("s1", 4));
        EXPECT_FALSE(run([&](auto c) { service->deleteBy("c1", c); }).error());
        EXPECT_EQ(describeRequests(*h.transport).back(), "DELETE /api/v1/secrets/s1 cur=3");
        EXPECT_TRUE(serverRecordsOf(h.storage()).empty());
        EXPECT_TRUE(service->items().empty());
    }
    // The three parts share one transport and database. Clearing the list lets each part compare
    // only its own requests, while the revision runs on from the 4 reached here.
    h.transport->clearRequests();

    // Two adds of one item in flight at once: the second answer finds the first copy stored.
    {
        auto service = h.makeService();
        Item item(Bytes{1}, Bytes{2}, {}, Type::loginPassword, Item::ContentType::protobuf, Item::ContentEncoding::plain);
        std::latch bothSent(1);
        std::atomic<int> posts{0};
        h.transport->setResponder([&](const platform::HttpRequest& request) {
            // Holds the answers until both adds have been started, so that neither can find the
            // item already stored and be refused.
            bothSent.wait();
            platform::HttpResponse response;
            response.statusCode = 200;
            // The first POST gets the larger id s9 and the second the smaller s8, so the copy that
            // arrives later is the one to keep.
            if (request.method == "POST") response.body = ++posts == 1 ? writeAnswer("s9", 5) : writeAnswer("s8", 6);
            else response.body = writeAnswer("s9", 7);
            return platform::HttpResult::fromResponse(response);
        });
        CompletionProbe first, second;
        service->add(item, first.callback());
        service->add(item, second.callback());
        bothSent.count_down();
        // Both callers succeed: each of the two writes was accepted, and removing the extra copy
        // is left to the service.
        ASSERT_TRUE(first.wait() && second.wait());
        EXPECT_FALSE(first.error()) << describe(first.error());
        EXPECT_FALSE(second.error()) << describe(second.error());
        // Both POSTs are based on 4. The delete of s9 is based on 6, the revision from the second
        // answer, and brings the database to the 7 checked below.
        EXPECT_EQ(describeRequests(*h.transport), (std::vector<std::string>{"POST /api/v1/secrets cur=4", "POST /api/v1/secrets cur=4",
                                                                            "DELETE /api/v1/secrets/s9 cur=6"}));
        EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"s8", 6}}));
        EXPECT_EQ(stored(h.storage().revisionId()), 7);
    }
    h.transport->clearRequests();

    // A database from before copies were kept apart, holding both: a delete removes each.
    {
        // Written straight to the database, which goes round the merging that would have kept one
        // copy.
        seed(h.storage(), {{"s10", 8, h.record("c2", 4)}, {"s11", 9, h.record("c2", 4)}});
        auto service = h.makeService();
        auto listed = service->itemsBy(Type::loginPassword);
        auto both = listed.find(*service->itemBy("c2"));
        ASSERT_NE(both, listed.end()) << "an item held twice is listed once";
        EXPECT_EQ(both->encryptedData, Bytes(60, 4));
        int revision = 10;
        h.transport->setResponder([&](const platform::HttpRequest&) {
            platform::HttpResponse response;
            response.statusCode = 200;
            // The answers name a server id that matches neither copy. Both must still go, so what
            // is removed follows from the request and not from the id in the answer.
            response.body = writeAnswer("s", revision++);
            return platform::HttpResult::fromResponse(response);
        });
        EXPECT_FALSE(run([&](auto c) { service->deleteBy("c2", c); }).error());
        // The second delete is based on 10, the revision the first one returned: the deletes run
        // one after the other.
        EXPECT_EQ(describeRequests(*h.transport),
                  (std::vector<std::string>{"DELETE /api/v1/secrets/s10 cur=9", "DELETE /api/v1/secrets/s11 cur=10"}));
        EXPECT_FALSE(service->itemBy("c2"));
        auto left = h.storage().database()->all<SecretServerRecord>().value();
        EXPECT_EQ(left.size(), 1u) << "only s8 of the item before";
    }
}

// Which copy of an item stays is decided from the whole answer: a copy that a later entry
// deletes is never the one kept, so the item is never deleted with its last copy.
TEST_F(SecretsServiceTest, TheCopyKeptIsChosenAfterTheWholeAnswer) {
    const Harness keysOnly;
    const Bytes sealed = keysOnly.sealed(keysOnly.record("c1"));
    struct Case {
        const char* name;
        std::vector<json> entries;
        std::string kept;
        std::vector<std::string> deletes;  // sent after the fetch
    };
    // In the first case, deciding entry by entry would delete s2 as the extra copy when it
    // arrives, and the last entry would then remove s1 and with it the item. Looked at as a whole,
    // the answer leaves s2 alone and nothing is to be deleted. In the last case s1 is deleted
    // first but brought back, so both survive and the smaller id stays.
    const std::vector<Case> cases = {
        {"the smaller id deleted last", {fetchedEntry("s1", 1, sealed), fetchedEntry("s2", 2, sealed), fetchedEntry("s1", 3, std::nullopt)}, "s2", {}},
        {"the smaller id listed second, then deleted",
         {fetchedEntry("s2", 1, sealed), fetchedEntry("s1", 2, sealed), fetchedEntry("s1", 3, std::nullopt)}, "s2", {}},
        {"both surviving", {fetchedEntry("s1", 1, std::nullopt), fetchedEntry("s2", 2, sealed), fetchedEntry("s1", 3, sealed)}, "s1",
         {"DELETE /api/v1/secrets/s2 cur=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.keys.storage->save(keysOnly.keys.key);
        auto service = h.makeService();
        h.transport->enqueueResponse(200, fetchAnswer(c.entries));
        // One answer for each delete that is expected. An unexpected delete would show up in the
        // list of requests.
        for (std::size_t i = 0; i < c.deletes.size(); ++i) h.transport->enqueueResponse(200, writeAnswer("s2", 4));
        EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());
        std::vector<std::string> expected{"GET /api/v1/secrets?since=0"};
        expected.insert(expected.end(), c.deletes.begin(), c.deletes.end());
        EXPECT_EQ(describeRequests(*h.transport), expected);
        // The item is present in all three cases, whichever copy carries it.
        EXPECT_EQ(idsOf(service->items()), std::set<std::string>{"c1"});
        ASSERT_EQ(serverRecordsOf(h.storage()).size(), 1u);
        EXPECT_EQ(serverRecordsOf(h.storage()).front().first, c.kept);
    }
}

// A copy refused with a conflict is deleted again after the synchronisation only while it is
// not the one kept: here the synchronisation brought the deletion of the other copy and a new
// version of this one.
TEST_F(SecretsServiceTest, ACopyThatBecameTheOneKeptIsNotDeletedOnTheRepeat) {
    Harness h;
    auto service = h.makeService();
    // After this answer s1 is the copy to keep, and the delete of s2 goes out based on revision 2.
    h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s2", 1, h.sealed(h.record("c1"))),
                                                   fetchedEntry("s1", 2, h.sealed(h.record("c1")))}));
    h.transport->enqueueResponse(409, jsonBody({{"status", "error"}}));
    // Turns the roles round: s1 is gone and s2 has new content at revision 4. Repeating the
    // refused delete would now remove the last copy of the item.
    h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s1", 3, std::nullopt), fetchedEntry("s2", 4, h.sealed(h.record("c1", 7)))}));
    EXPECT_FALSE(run([&](auto c) { service->synchronize(c); }).error());
    // The list ends with the fetch. No second delete follows, and the synchronisation still
    // completes without an error.
    EXPECT_EQ(describeRequests(*h.transport), (std::vector<std::string>{"GET /api/v1/secrets?since=0", "DELETE /api/v1/secrets/s2 cur=2",
                                                                        "GET /api/v1/secrets?since=2"}));
    EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"s2", 4}}));
    EXPECT_EQ(service->itemBy("c1")->encryptedData, Bytes(60, 7));
}

// Copies of one item whose content or readability differ: a copy whose last entry in the answer
// fails its MAC is never the one kept (the readable copies are never all deleted on the server),
// and the item keeps the content of the copy kept, not of the entry that came last. When no copy
// is readable, one is kept all the same (the item is listed once) and none is deleted.
TEST_F(SecretsServiceTest, TheCopyKeptIsAReadableOneAndTheItemKeepsItsContent) {
    const Harness keysOnly;
    // The fill marks the content of an entry, so the final check can tell which version of which
    // copy the item shows.
    const auto sealed = [&](std::uint8_t fill) { return keysOnly.sealed(keysOnly.record("c1", fill)); };
    const auto badMac = [&](std::uint8_t fill) {
        auto record = keysOnly.record("c1", fill);
        record.mac[0] ^= 1;
        return keysOnly.sealed(record);
    };
    struct Case {
        const char* name;
        std::optional<std::uint8_t> stored;  // s1 stored before the answer, with this content
        std::vector<json> entries;
        // The server ids left on this device. A copy that is missing here is not necessarily
        // deleted on the server; those deletes are listed separately below.
        std::vector<std::string> kept;
        std::vector<std::string> deletes;  // sent after the fetch
        std::uint8_t content;
    };
    // In the first case s1 ends with an entry that fails its MAC, so s2 stays with content 2, and
    // s1 is dropped here without a delete on the server. When both copies end that way, the
    // smaller id stays with the last content that could be read, 1. Where both are readable, s1
    // stays and keeps content 1, even though s2 with content 2 came later in the answer.
    const std::vector<Case> cases = {
        {"the smaller id's last entry fails its MAC",
         std::nullopt,
         {fetchedEntry("s1", 1, sealed(1)), fetchedEntry("s2", 2, sealed(2)), fetchedEntry("s1", 3, badMac(3))},
         {"s2"},
         {},
         2},
        {"every copy ends failing its MAC",
         std::nullopt,
         {fetchedEntry("s1", 1, sealed(1)), fetchedEntry("s2", 2, sealed(2)), fetchedEntry("s1", 3, badMac(3)),
          fetchedEntry("s2", 4, badMac(4))},
         {"s1"},
         {},
         1},
        {"the copy stored before and a new one end failing their MACs",
         1,
         {fetchedEntry("s2", 2, sealed(2)), fetchedEntry("s2", 3, badMac(3)), fetchedEntry("s1", 4, badMac(4))},
         {"s1"},
         {},
         1},
        {"the smaller id first, other content after",
         std::nullopt,
         {fetchedEntry("s1", 1, sealed(1)), fetchedEntry("s2", 2, sealed(2))},
         {"s1"},
         {"DELETE /api/v1/secrets/s2 cur=2"},
         1},
        {"the copy kept was stored before", 1, {fetchedEntry("s2", 2, sealed(2))}, {"s1"}, {"DELETE /api/v1/secrets/s2 cur=2"}, 1},
        {"the copy written last is deleted",
         std::nullopt,
         {fetchedEntry("s2", 1, sealed(2)), fetchedEntry("s1", 2, sealed(1)), fetchedEntry("s1", 3, std::nullopt)},
         {"s2"},
         {},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.keys.storage->save(keysOnly.keys.key);
        // Follows the saving of the key, since the record's MAC must be valid under the key the
        // service will use.
        if (c.stored) seed(h.storage(), {{"s1", 1, h.record("c1", *c.stored)}});
        auto service = h.makeService();
        h.transport->enqueueResponse(200, fetchAnswer(c.entries));
        for (std::size_t i = 0; i < c.deletes.size(); ++i) h.transport->enqueueResponse(200, writeAnswer("s2", 5));
        EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());
        // A case with a stored copy starts at that record's revision 1, the others start from an
        // empty database at 0.
        std::vector<std::string> expected{std::string("GET /api/v1/secrets?since=") + (c.stored ? "1" : "0")};
        expected.insert(expected.end(), c.deletes.begin(), c.deletes.end());
        EXPECT_EQ(describeRequests(*h.transport), expected);
        std::vector<std::string> kept;
        for (const auto& [id, revision] : serverRecordsOf(h.storage())) kept.push_back(id);
        // Sorted because the test is about which copies stay and not about their order in the
        // storage.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        ASSERT_TRUE(service->itemBy("c1"));
        EXPECT_EQ(service->itemBy("c1")->encryptedData, Bytes(60, c.content));
    }
}

// A copy whose newest server version failed its MAC in an earlier answer stays marked, across a
// start too: it is then never kept over a readable copy, nor does this device delete the
// readable copy for it. The mark goes once a readable version of it is stored, from the server
// or from a write of this device.
TEST_F(SecretsServiceTest, ACopyUnreadableOnTheServerIsNeverKeptOverAReadableOne) {
    const Harness keysOnly;
    const auto sealed = [&](std::uint8_t fill) { return keysOnly.sealed(keysOnly.record("c1", fill)); };
    // Opens but fails its MAC. Its content 9 must not show up in any of the results.
    auto unreadable = keysOnly.record("c1", 9);
    unreadable.mac[0] ^= 1;
    enum class Between { nothing, readableFromServer, writtenHere };
    struct Case {
        const char* name;
        Between between;
        std::vector<std::string> requests;  // after the first fetch
        std::string kept;
        std::uint8_t content;
    };
    // In the first case s1 is still marked when s2 arrives, so s2 stays although its id is larger,
    // and no delete is sent for either. In the other two a readable version of s1 at revision 3
    // clears the mark, so the usual rule applies again: s1 stays and s2 is deleted, based on
    // revision 4.
    const std::vector<Case> cases = {
        {"still unreadable", Between::nothing, {"GET /api/v1/secrets?since=2"}, "s2", 2},
        {"a readable version came",
         Between::readableFromServer,
         {"GET /api/v1/secrets?since=2", "GET /api/v1/secrets?since=3", "DELETE /api/v1/secrets/s2 cur=4"},
         "s1",
         3},
        {"this device wrote it again",
         Between::writtenHere,
         {"PATCH /api/v1/secrets/s1 cur=2", "GET /api/v1/secrets?since=3", "DELETE /api/v1/secrets/s2 cur=4"},
         "s1",
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.keys.storage->save(keysOnly.keys.key);
        seed(h.storage(), {{"s1", 1, h.record("c1", 1)}});
        {
            // This service is gone at the end of the block. The mark has to be in the database for
            // the next one to know of it.
            auto service = h.makeService();
            h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s1", 2, h.sealed(unreadable))}));
            EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());
            EXPECT_EQ(service->itemBy("c1")->encryptedData, Bytes(60, 1)) << "the content had here stays";
        }
        // From here on the list holds the requests of the second service, which is what the cases
        // describe.
        h.transport->clearRequests();

        auto service = h.makeService();
        if (c.between == Between::readableFromServer) {
            h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s1", 3, sealed(3))}));
            EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());
        } else if (c.between == Between::writtenHere) {
            Item changed = *service->itemBy("c1");
            // The item shown is still the old readable content 1; writing content 5 gives s1 a
            // readable version on the server again.
            changed.encryptedData = Bytes(60, 5);
            h.transport->enqueueResponse(200, writeAnswer("s1", 3));
            EXPECT_FALSE(run([&](auto completion) { service->update(changed, completion); }).error());
        }
        // Revision 4 lies above both the 2 and the 3 at which the cases stand, so this is a new
        // change in each of them.
        h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s2", 4, sealed(2))}));
        // Queued for all cases; the first one sends no delete and leaves it unused.
        h.transport->enqueueResponse(200, writeAnswer("s2", 5));
        EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());

        EXPECT_EQ(describeRequests(*h.transport), c.requests);
        ASSERT_EQ(serverRecordsOf(h.storage()).size(), 1u);
        EXPECT_EQ(serverRecordsOf(h.storage()).front().first, c.kept);
        ASSERT_TRUE(service->itemBy("c1"));
        EXPECT_EQ(service->itemBy("c1")->encryptedData, Bytes(60, c.content));
    }
}

// A copy whose file has no marks of records unreadable on the server (last written by a build
// from before the marks) reads the server again from revision 0 at its next synchronisation, and
// records the marks then, also when the answer marks none: the next start reads on from there.
TEST_F(SecretsServiceTest, ACopyWithoutMarksReadsTheServerFromRevisionZeroOnce) {
    Harness h;
    seed(h.storage(), {{"s1", 3, h.record("c1", 1)}});
    {
        auto db = platform::sqlite::Database::open(h.db.configuration().path);
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->exec("DELETE FROM \"_objectdb_meta\" WHERE \"key\" = 'user:unreadableOnServer'"));
        // Makes sure that the row existed and was removed. If it were stored under another key,
        // the statement would delete nothing and the test would prove nothing.
        ASSERT_EQ((*db)->changes(), 1);
    }
    // Each round makes a new service on the same file, as a restart would. The first answer
    // repeats the record that is already stored, the second brings nothing new.
    for (int start = 0; start < 2; ++start) {
        auto service = h.makeService();
        h.transport->enqueueResponse(200, fetchAnswer(start == 0 ? std::vector{fetchedEntry("s1", 3, h.sealed(h.record("c1", 1)))}
                                                                 : std::vector<nlohmann::json>{}));
        EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());
        EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"s1", 3}}));
    }
    // The first start asks from 0 although the database stands at revision 3. The second asks from
    // 3, which shows that the full reading is remembered as done even though it found nothing to
    // mark.
    EXPECT_EQ(describeRequests(*h.transport),
              (std::vector<std::string>{"GET /api/v1/secrets?since=0", "GET /api/v1/secrets?since=3"}));
}

// An answer that moves a server id from one item to another while both items have copies: each
// item keeps a copy of its own with its own content, and only copies of the same item are
// deleted on the server.
TEST_F(SecretsServiceTest, AServerIdMovedToAnotherItemKeepsNoContentOfTheFirst) {
    Harness h;
    seed(h.storage(), {{"s2", 1, h.record("c1", 1)}});
    auto service = h.makeService();
    // s0 first brings a copy of c1 and then, in the next entry, belongs to c0. At the end c1 has
    // the copies s2 and s5, and c0 has s0 and s1. Were s0 still counted for c1, it would be the
    // smallest id there, and s2 would be given up for a record that holds another item.
    h.transport->enqueueResponse(200, fetchAnswer({fetchedEntry("s0", 2, h.sealed(h.record("c1", 1))),
                                                   fetchedEntry("s0", 3, h.sealed(h.record("c0", 5))),
                                                   fetchedEntry("s5", 4, h.sealed(h.record("c1", 1))),
                                                   fetchedEntry("s1", 5, h.sealed(h.record("c0", 5)))}));
    h.transport->enqueueResponse(200, writeAnswer("s5", 6));
    h.transport->enqueueResponse(200, writeAnswer("s1", 7));
    EXPECT_FALSE(run([&](auto completion) { service->synchronize(completion); }).error());

    // The deletes stay within each item: s5 goes in favour of s2, and s1 in favour of s0. The
    // second is based on revision 6, the answer to the first.
    EXPECT_EQ(describeRequests(*h.transport), (std::vector<std::string>{"GET /api/v1/secrets?since=1", "DELETE /api/v1/secrets/s5 cur=5",
                                                                        "DELETE /api/v1/secrets/s1 cur=6"}));
    EXPECT_EQ(serverRecordsOf(h.storage()), (std::vector<std::pair<std::string, std::int64_t>>{{"s2", 1}, {"s0", 3}}));
    ASSERT_TRUE(service->itemBy("c0") && service->itemBy("c1"));
    // The contents 5 and 1 tell the items apart, so content carried over with the moved server id
    // would show here.
    EXPECT_EQ(service->itemBy("c0")->encryptedData, Bytes(60, 5));
    EXPECT_EQ(service->itemBy("c1")->encryptedData, Bytes(60, 1));
    EXPECT_EQ(idsOf(service->items()), (std::set<std::string>{"c0", "c1"}));
}
