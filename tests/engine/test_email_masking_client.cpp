// The e-mail masking REST client over a scripted transport: the requests on the wire (ids as one
// encoded path segment, the optional "email_id" query item, the bodies) and how answers decode
// (the single record before the array, a spoilt array is an empty list, single-record operations
// without a record fail, "status" required but never compared).
#include <gtest/gtest.h>

#include <map>

#include "engine/email_masking/email_masking_manager.h"
#include "engine/email_masking/email_masking_network_manager.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/rest_client_testing.h"

using namespace engine;
using nlohmann::json;
using testing_support::awaitResult;

namespace {

using rest_client_testing::Result;
using NetworkStatus = platform::Status<NetworkError>;

// Each helper turns one asynchronous client call into a plain return value: run passes in a done
// callback and gives back the result that callback received. The tests can then read as straight
// sequences of calls, with one scripted answer queued for each request.
class EmailMaskingClientTest : public rest_client_testing::ScriptedClientTest {
protected:
    Result<std::vector<UserEmail>> userEmails() {
        return run<Result<std::vector<UserEmail>>>([&](auto done) { client.fetchUserEmails(done); });
    }
    Result<UserEmail> createUserEmail(const std::string& email) {
        return run<Result<UserEmail>>([&](auto done) { client.createUserEmail(email, done); });
    }
    Result<std::vector<MaskedEmail>> maskedEmails() {
        return run<Result<std::vector<MaskedEmail>>>([&](auto done) { client.fetchMaskedEmails(done); });
    }
    Result<MaskedEmail> createMaskedEmail(const std::string& id) {
        return run<Result<MaskedEmail>>([&](auto done) { client.createMaskedEmail(id, done); });
    }
    NetworkStatus deleteMaskedEmail(const std::string& id) {
        return run<NetworkStatus>([&](auto done) { client.deleteMaskedEmail(id, done); });
    }

    // Sends through the inherited transport, so it has to exist before this member is initialised.
    // Every request the client makes ends up in transport->requests(), where the tests read it
    // back.
    EmailMaskingNetworkManager client{
        std::make_shared<DefaultNetworkConfigurationProvider>(std::make_shared<rest_client_testing::BothTokens>(), "api.example.com"),
        transport};
};

}  // namespace

TEST_F(EmailMaskingClientTest, RequestsOnTheWire) {
    // One answer for each of the nine calls below. The body carries both an "email" and a
    // "masked_email" record so that the same text suits every kind of call. The results are
    // dropped, since only the requests are examined here.
    for (int i = 0; i < 9; ++i) transport->enqueueResponse(200, R"({"status":"ok","email":{"id":"1","email":"a","user_id":"u"},"masked_email":{"id":"2","masked_email":"m","email_id":"1"}})");
    userEmails();
    // The slash belongs to the id. It has to travel as %2F, because a bare one would address a
    // further path level, emails/a/b.
    run<Result<UserEmail>>([&](auto done) { client.fetchUserEmail("a/b", done); });
    createUserEmail("me@example.com");
    run<NetworkStatus>([&](auto done) { client.updateUserEmail("7", "new@example.com", done); });
    run<NetworkStatus>([&](auto done) { client.deleteUserEmail("7", done); });
    maskedEmails();
    // Every special character here would change the query if sent raw: the ampersand would end
    // email_id and start a second item, x=1. Encoded, the value stays whole as id%20%26x%3D1.
    run<Result<std::vector<MaskedEmail>>>([&](auto done) { client.fetchMaskedEmails("id &x=1", done); });
    createMaskedEmail("7");
    // Two dots followed by more text are acceptable, because the encoded slash keeps "..%2Fx" a
    // single segment that no longer means the parent folder. The bare ".." is refused in the next
    // test.
    deleteMaskedEmail("../x");

    // Listed in the order of the calls above, so a call added there needs its answer and its row
    // here at the same position. std::nullopt stands for a request without a body, as for the GET
    // and DELETE rows.
    const rest_client_testing::WireRequest expected[] = {
        {"GET", "https://api.example.com/api/v1/emails", std::nullopt},
        {"GET", "https://api.example.com/api/v1/emails/a%2Fb", std::nullopt},
        {"POST", "https://api.example.com/api/v1/emails", json{{"email", "me@example.com"}}},
        {"PUT", "https://api.example.com/api/v1/emails/7", json{{"email", "new@example.com"}}},
        {"DELETE", "https://api.example.com/api/v1/emails/7", std::nullopt},
        {"GET", "https://api.example.com/api/v1/email-masking", std::nullopt},
        {"GET", "https://api.example.com/api/v1/email-masking?email_id=id%20%26x%3D1", std::nullopt},
        {"POST", "https://api.example.com/api/v1/email-masking", json{{"email_id", "7"}}},
        {"DELETE", "https://api.example.com/api/v1/email-masking/..%2Fx", std::nullopt},
    };
    rest_client_testing::expectRequests(transport->requests(), expected, [](const platform::HttpRequest& request, const auto&) {
        EXPECT_EQ(request.header("Authorization").value_or("<none>"), "Bearer access-token");
    });
}

TEST_F(EmailMaskingClientTest, IdsThatCannotBeOneSegmentAreRefusedWithoutSending) {
    // An empty id would leave the path of the whole collection, and "." and ".." are removed or
    // resolved as dot segments by URL rules. Percent-encoding does not help, since a dot means the
    // same encoded or not, so refusal is the only way out.
    for (const char* id : {"", ".", ".."}) {
        SCOPED_TRACE(id);
        auto deleted = deleteMaskedEmail(id);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().kind(), NetworkError::Kind::invalidRequest);
    }
    // No answer was queued either: the refusal has to come from the client itself, before the
    // transport is involved.
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(EmailMaskingClientTest, UserEmailAnswers) {
    // Each row feeds one body to both a list call and a create call, because the two judge it
    // differently. An empty array, for example, is a successful list of nothing, but for create it
    // is invalidResponse, as there is no record to return. Likewise a body with only a status is
    // decodingFailed for the list and invalidResponse for create.
    const struct {
        const char* name;
        int status;
        const char* body;
        // Compared only when listError is empty, so the {} in the failing rows says nothing about
        // the list.
        std::vector<std::string> listed;        // ids fetchUserEmails passes on
        std::optional<ResponseError> listError;  // else success
        // Must be set whenever createError is empty, because the success branch dereferences it.
        std::optional<std::string> created;      // id createUserEmail passes on
        std::optional<ResponseError> createError;
    } cases[] = {
        {"single record wins over the array", 200,
         R"({"status":"ok","email":{"id":"1","email":"a@x","user_id":"u"},"emails":[]})", {"1"}, {}, "1", {}},
        {"array in order", 200,
         R"({"status":"ok","emails":[{"id":"1","email":"a@x","user_id":"u"},{"id":"2","email":"b@x","user_id":"u"}]})", {"1", "2"}, {}, "1", {}},
        // A list that lost an entry is no list: nobody may take it for all the addresses there are.
        {"one bad element fails the answer", 200,
         R"({"status":"ok","emails":[{"id":"1","email":"a@x","user_id":"u"},{"id":"2","email":"b@x"}]})", {},
         ResponseError::decodingFailed(), {}, ResponseError::decodingFailed()},
        {"an empty array", 200, R"({"status":"ok","emails":[]})", {}, {}, {}, ResponseError::invalidResponse()},
        {"undecodable single record falls back to the array", 200,
         R"({"status":"ok","email":{"id":1},"emails":[{"id":"3","email":"c@x","user_id":"u"}]})", {"3"}, {}, "3", {}},
        {"only status", 200, R"({"status":"failed","message":7})", {}, ResponseError::decodingFailed(), {}, ResponseError::invalidResponse()},
        {"no status", 200, R"({"email":{"id":"1","email":"a@x","user_id":"u"}})", {}, ResponseError::decodingFailed(), {},
         ResponseError::decodingFailed()},
        {"not an object", 200, R"([1])", {}, ResponseError::decodingFailed(), {}, ResponseError::decodingFailed()},
        {"no body", 204, "", {}, ResponseError::invalidData(), {}, ResponseError::invalidData()},
        {"refused", 409, R"({"status":"error"})", {}, ResponseError::badStatusCode(409), {}, ResponseError::badStatusCode(409)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued twice because the list call and the create call each use up one answer.
        transport->enqueueResponse(c.status, c.body);
        transport->enqueueResponse(c.status, c.body);
        auto listed = userEmails();
        if (c.listError) {
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error(), NetworkError(*c.listError));
        } else {
            ASSERT_TRUE(listed) << listed.error().description();
            std::vector<std::string> ids;
            for (const auto& entry : *listed) ids.push_back(entry.id);
            // Compares the vectors as they are, so the order of the array counts as well as its
            // content.
            EXPECT_EQ(ids, c.listed);
        }
        // Create accepts the array form too and takes its first entry: the row listing "1" and "2"
        // yields "1". The address in the answer is not held against the one sent, as the row that
        // answers c@x for a@x still succeeds with "3".
        auto created = createUserEmail("a@x");
        if (c.createError) {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error(), NetworkError(*c.createError));
        } else {
            ASSERT_TRUE(created) << created.error().description();
            EXPECT_EQ(created->id, *c.created);
        }
    }
}

TEST_F(EmailMaskingClientTest, MaskedEmailAnswers) {
    // Masked records arrive under the same "emails" key as registered addresses, but with
    // masked_email and email_id members. The second entry names another address, "9", and is still
    // passed on: the client does not filter.
    transport->enqueueResponse(200, R"({"status":"ok","emails":[{"id":"m1","masked_email":"x@masked","email_id":"1"},{"id":"m2","masked_email":"y@masked","email_id":"9"}]})");
    auto listed = maskedEmails();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[1].maskedEmail, "y@masked");
    EXPECT_EQ((*listed)[1].emailId, "9");

    // Both forms are present with different ids, so "m3" shows that the single record was taken
    // and not the array's "m1".
    transport->enqueueResponse(200, R"({"status":"ok","masked_email":{"id":"m3","masked_email":"z@masked","email_id":"1"},"emails":[{"id":"m1","masked_email":"x@masked","email_id":"1"}]})");
    auto created = createMaskedEmail("1");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, "m3");

    // A delete succeeds whatever the status text says, but needs a body.
    transport->enqueueResponse(200, R"({"status":"not_found"})");
    EXPECT_TRUE(deleteMaskedEmail("m3"));
    // A 204 counts as success in HTTP, yet the empty body leaves no status to decode, so the
    // delete reports invalidData.
    transport->enqueueResponse(204, "");
    auto deleted = deleteMaskedEmail("m3");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), NetworkError(ResponseError::invalidData()));
    // Here there is a JSON object but no "status" member, which is a decoding failure and not
    // missing data.
    transport->enqueueResponse(200, R"({"message":"gone"})");
    deleted = deleteMaskedEmail("m3");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), NetworkError(ResponseError::decodingFailed()));
}

TEST(UserEmailItem, EqualityIsById) {
    // Address and user id both differ in the first pair and are still equal; in the second pair
    // only the id differs, and that is enough.
    EXPECT_EQ((UserEmailItem{"1", "a@x", "u"}), (UserEmailItem{"1", "b@x", "v"}));
    EXPECT_NE((UserEmailItem{"1", "a@x", "u"}), (UserEmailItem{"2", "a@x", "u"}));
}

// The manager's choice among several registered addresses and its intake of the masked list:
// the exact address wins over one differing in case; every masked entry is kept, whichever
// registered address it names, and of two entries with one id the later one.
TEST_F(EmailMaskingClientTest, ManagerPicksTheAccountsAddressAndTakesInEveryMaskedEntry) {
    // The transport hands out answers in the order queued, so the registered addresses come first
    // and the masked list second, as synchronize asks for them. The entry differing in case stands
    // before the exact one: taking the first case-insensitive match would give u1 instead of u2.
    transport->enqueueResponse(200, R"({"status":"ok","emails":[
        {"id":"u1","email":"OWNER@example.com","user_id":"x"},
        {"id":"u2","email":"owner@example.com","user_id":"x"},
        {"id":"u3","email":"other@example.com","user_id":"x"}]})");
    transport->enqueueResponse(200, R"({"status":"ok","emails":[
        {"id":"m1","masked_email":"first@masked","email_id":"u2"},
        {"id":"m2","masked_email":"foreign@masked","email_id":"u3"},
        {"id":"m1","masked_email":"later@masked","email_id":"u2"}]})");
    // The manager gets the fixture's transport, so its requests are counted together with the
    // client's own.
    auto manager = EmailMaskingManager::create("owner@example.com", client.networkConfigurationProvider(), transport);
    auto synchronized = awaitResult<platform::Status<EmailMaskingError>>([&](auto done) { manager->synchronize(done); });
    // The first operand tells whether an answer arrived at all, the second whether that answer was
    // a success.
    ASSERT_TRUE(synchronized && *synchronized);
    ASSERT_TRUE(manager->userEmailItem());
    EXPECT_EQ(manager->userEmailItem()->id, "u2");
    std::map<std::string, std::string> items;
    for (const auto& item : manager->maskedEmailItems()) items[item.id] = item.email;
    EXPECT_EQ(items, (std::map<std::string, std::string>{{"m1", "later@masked"}, {"m2", "foreign@masked"}}));
    // Synchronised: the next call answers within the call and sends nothing.
    const auto sent = transport->requests().size();
    // Checked straight after the call, so a completion that is postponed or never comes leaves it
    // false and fails the test.
    bool within = false;
    manager->synchronize([&](auto status) { within = status.ok(); });
    EXPECT_TRUE(within);
    EXPECT_EQ(transport->requests().size(), sent);
}
