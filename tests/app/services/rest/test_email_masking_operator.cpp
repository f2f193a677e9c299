// The e-mail masking operator: its envelope checks as tables of answers, and, through the real
// client against a loopback server, that errors pass unchanged, deletions hand on the error
// alone and failures write their one log line.
#include <gtest/gtest.h>

#include "app/services/rest/email_masking_operator.h"
#include "platform/core/log.h"
#include "tests/app/services/rest/rest_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/recording_server.h"

using namespace app;
using namespace rest_testing;

namespace {

// A null text stands for a request that brought no body, which differs from a body of the wrong
// shape. Malformed JSON makes parse() throw, so a typing slip in a table row fails the test.
CWJsonDictionary answer(const char* text) {
    if (!text) return std::nullopt;
    return nlohmann::json::parse(text);
}

// Flattens the records into pairs that compare with ==. A missing list and an empty one both give
// an empty vector, so callers check has_value() separately.
std::vector<std::pair<QString, QString>> pairs(const std::optional<std::vector<CWEmailData>>& emails) {
    std::vector<std::pair<QString, QString>> out;
    if (emails) {
        for (const auto& e : *emails) out.emplace_back(e.email(), e.emailID());
    }
    return out;
}

// Two decisions are covered. The status must be the string "ok", otherwise the list is refused and
// logged even if its elements are usable. After that, elements without a text address and a
// non-empty id are dropped silently, and a list with nothing left counts as absent, not as empty.
TEST(EmailEnvelope, AddressListKeepsUsableElementsAndGivesNothingForNone) {
    using Pairs = std::vector<std::pair<QString, QString>>;
    struct Case {
        const char* answer;
        bool present;
        Pairs emails;
        const char* logLine;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {R"({"status":"ok","emails":[]})", false, {}, nullptr},
        {R"({"status":"ok","emails":["x",{"email":"a@x.example","id":""},{"email":"b@x.example","id":"7"}]})", true, {{"b@x.example", "7"}},
         nullptr},
        {R"({"status":"ok","emails":[{"email":"a@x.example","id":"1"},{"email":"b@x.example","id":"2"}]})", true,
         {{"a@x.example", "1"}, {"b@x.example", "2"}}, nullptr},
        {R"({"status":"ok","emails":[{"email":5,"id":"1"},{"id":"2"}]})", false, {}, nullptr},
        {R"({"status":"ok","emails":{"email":"a@x.example","id":"1"}})", false, {}, nullptr},
        {R"({"status":"ok"})", false, {}, nullptr},
        {R"({"status":"error","message":"m","emails":[{"email":"a@x.example","id":"1"}]})", false, {},
         "Retrieving emails list error: the service refused the list (status \"error\", message \"m\")\n"},
        {R"({"status":true,"emails":[{"email":"a@x.example","id":"1"}]})", false, {},
         "Retrieving emails list error: the service refused the list (status true)\n"},
        {R"({"emails":[]})", false, {}, "Retrieving emails list error: the service refused the list (no status)\n"},
        {R"(["ok"])", false, {}, "Retrieving emails list error: the service refused the list (an answer that is not a JSON object)\n"},
        {nullptr, false, {}, "Retrieving emails list error: the service refused the list (no answer body)\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.answer ? row.answer : "no answer");
        // GoogleTest allows one stderr capture at a time, and text() ends it. Each row must
        // therefore read its log exactly once before the next row starts another.
        CapturedLog log;
        const auto emails = CWEmailMaskingOperator::emailsFromListAnswer(answer(row.answer));
        // The null pointer is swapped for an empty string because a std::string must not be
        // compared with a null char pointer.
        EXPECT_EQ(log.text(), row.logLine ? row.logLine : "");
        EXPECT_EQ(emails.has_value(), row.present);
        EXPECT_EQ(pairs(emails), row.emails);
    }
}

// Both readers share a signature, so one table drives them through a function pointer. They differ
// in the keys they read, email against masked_email at both levels, and in whether a refusal is
// logged.
TEST(EmailEnvelope, RegisteredAndMaskedAddressAnswers) {
    using Reader = std::optional<CWEmailData> (*)(const CWJsonDictionary&);
    struct Case {
        const char* name;
        Reader read;
        const char* answer;
        std::optional<std::pair<QString, QString>> result;
        const char* logLine;
    };
    const Reader registered = &CWEmailMaskingOperator::emailFromCreateAnswer;
    const Reader masked = &CWEmailMaskingOperator::maskedEmailFromCreateAnswer;
    const Case cases[] = {
        {"registered", registered, R"({"status":"ok","email":{"email":"a@x.example","id":"1"}})", std::pair{QStringLiteral("a@x.example"), QStringLiteral("1")}, nullptr},
        {"registered without id", registered, R"({"status":"ok","email":{"email":"a@x.example"}})", std::nullopt, nullptr},
        {"registered as text", registered, R"({"status":"ok","email":"a@x.example"})", std::nullopt, nullptr},
        // An address registered already is refused on every set-up after the first: no error in
        // the log for it (the caller reads the registration instead).
        {"registered refused", registered, R"({"status":"error","message":"taken","email":{"email":"a@x.example","id":"1"}})", std::nullopt,
         nullptr},
        {"masked", masked, R"({"status":"ok","masked_email":{"masked_email":"q@m.example","id":"9"}})", std::pair{QStringLiteral("q@m.example"), QStringLiteral("9")},
         nullptr},
        {"masked read from the wrong key", masked, R"({"status":"ok","masked_email":{"email":"q@m.example","id":"9"}})", std::nullopt, nullptr},
        {"masked with an empty address", masked, R"({"status":"ok","masked_email":{"masked_email":"","id":"9"}})", std::nullopt, nullptr},
        {"masked refused", masked, R"({"status":"error","message":"m"})", std::nullopt,
         "Create masked email error: the service refused it (status \"error\", message \"m\")\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        CapturedLog log;
        const auto result = row.read(answer(row.answer));
        EXPECT_EQ(log.text(), row.logLine ? row.logLine : "");
        // Stops here on a mismatch, so that the block below never dereferences an empty
        // row.result.
        ASSERT_EQ(result.has_value(), row.result.has_value());
        if (result) {
            EXPECT_EQ(result->email(), row.result->first);
            EXPECT_EQ(result->emailID(), row.result->second);
        }
    }
}

// Runs the operator through the real client, with requests directed to a local server whose
// answers each test sets before it sends anything.
class EmailMaskingOperatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp() keeps the test body from running, so no test goes on
        // without a listening port or an operator.
        ASSERT_NE(server.port(), 0);
        facade = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(), nullptr);
        facade->setAccessTokenProvider(tokens);
        maskingOperator = CWEmailMaskingOperator::create(facade);
        ASSERT_TRUE(maskingOperator);
    }

    // Declaration order matters: the server must exist before the next member asks for its base
    // URL. Destruction runs in reverse, so the operator and the facade are gone before the URL
    // override and the server.
    RecordingServer server;
    testing_support::ScopedApiBaseUrl api{QUrl(QString::fromLatin1(server.baseUrl()))};
    std::shared_ptr<CWAccessTokenProviderProtocol> tokens = std::make_shared<FixedTokens>(QStringLiteral("access"), std::nullopt);
    std::shared_ptr<CWWebServiceCommunication> facade;
    std::unique_ptr<CWEmailMaskingOperator> maskingOperator;
};

// A list the service failed (an outage) is logged with the request's own failure, in one plain
// line, never as an envelope of empty values.
TEST_F(EmailMaskingOperatorTest, AFailedListPassesTheStatusErrorAndLogsIt) {
    // The empty body leaves no envelope to read, so the error can only come from the HTTP status.
    server.answerAll({500, ""});
    auto outcome = std::make_shared<Outcome<std::optional<std::vector<CWEmailData>>, std::optional<platform::Error>>>();
    // Capturing starts before the request and is read after awaitOnce(), since the line is written
    // while the answer is being handled.
    CapturedLog log;
    maskingOperator->retrieveEmailsList(recorder(outcome));
    awaitOnce(outcome);
    const std::string text = log.text();
    EXPECT_FALSE(std::get<0>(outcome->values));
    EXPECT_EQ(std::get<1>(outcome->values), restError::httpStatus(500));
    const std::size_t line = text.find("Retrieving emails list error: ");
    ASSERT_NE(line, std::string::npos) << text;
    // Cuts out the one line including its newline, as stderr may hold other output. With a start
    // at 40 and the newline at 110 the length is 71. If no newline follows, npos + 1 wraps to 0
    // and the comparison fails.
    EXPECT_EQ(text.substr(line, text.find('\n', line) + 1 - line), "Retrieving emails list error: statusCode 500: Server returned error: 500\n");
    // Searching from line + 1 steps past the first match, so any hit would be a second report.
    EXPECT_EQ(text.find("Retrieving emails list error: ", line + 1), std::string::npos) << "one line: " << text;
}

TEST_F(EmailMaskingOperatorTest, DeletionsHandOnTheErrorAloneAndLogOnlyFailures) {
    auto deleted = std::make_shared<Outcome<std::optional<platform::Error>>>();
    {
        CapturedLog log;
        // No answer is set beforehand: the server's default one counts as success here.
        maskingOperator->deleteMaskedEmail(QStringLiteral("m1"), recorder(deleted));
        awaitOnce(deleted);
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_FALSE(std::get<0>(deleted->values));
    // Asserted first because front() on an empty list is undefined. The id ends up as the last
    // segment of the path.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().method, "DELETE");
    EXPECT_EQ(server.requests().front().target, "/api/v1/email-masking/m1");

    server.answerAll({404, R"({"status":"error","message":"no such record"})"});
    auto missing = std::make_shared<Outcome<std::optional<platform::Error>>>();
    CapturedLog log;
    maskingOperator->deleteEmail(QStringLiteral("e1"), recorder(missing));
    awaitOnce(missing);
    const std::string text = log.text();
    // The error is built from the status 404 alone; the message in the JSON body does not change
    // it.
    EXPECT_EQ(std::get<0>(missing->values), restError::httpStatus(404));
    EXPECT_NE(text.find("deleteEmailWithID responseDictionary "), std::string::npos) << text;
    EXPECT_NE(text.find("statusCode 404"), std::string::npos) << text;
}

// Unlike the deletions, an update hands on both halves: a 409 yields its parsed body together with
// the status error.
TEST_F(EmailMaskingOperatorTest, PassThroughsKeepTheAnswerAndTheError) {
    server.answerAll({409, R"({"status":"error","message":"exists"})"});
    auto outcome = restOutcome();
    maskingOperator->updateEmail(QStringLiteral("e1"), QStringLiteral("n@x.example"), recorder(outcome));
    awaitOnce(outcome);
    // nlohmann::json reads a braced list of pairs that each begin with a string as an object, so
    // this equals the body sent above.
    EXPECT_EQ(std::get<0>(outcome->values), nlohmann::json({{"status", "error"}, {"message", "exists"}}));
    EXPECT_EQ(std::get<1>(outcome->values), restError::httpStatus(409));
}

// With HTTP 200 there is no request error to pass on, and the refusal inside the envelope reaches
// only the log. A caller therefore has to treat a missing value as a failure even when the error
// is empty too.
TEST_F(EmailMaskingOperatorTest, ARefusedEnvelopeWithAGoodStatusGivesNothingAndNoError) {
    server.answerAll({200, R"({"status":"error","message":"m"})"});
    auto outcome = std::make_shared<Outcome<std::optional<CWEmailData>, std::optional<platform::Error>>>();
    CapturedLog log;
    maskingOperator->createMaskedEmail(QStringLiteral("e1"), recorder(outcome));
    awaitOnce(outcome);
    EXPECT_EQ(log.text(), "Create masked email error: the service refused it (status \"error\", message \"m\")\n");
    EXPECT_FALSE(std::get<0>(outcome->values));
    EXPECT_FALSE(std::get<1>(outcome->values));
    ASSERT_EQ(server.requests().size(), 1u);
    // Compared as raw text, so the key name, the spacing and the absence of further fields all
    // count.
    EXPECT_EQ(server.requests().front().body, R"({"email_id":"e1"})");
}

// Without a facade create() returns an empty pointer, the same result that the fixture's SetUp()
// asserts against. No server is needed, hence the plain TEST.
TEST(EmailMaskingOperatorCreation, NeedsAFacade) { EXPECT_FALSE(CWEmailMaskingOperator::create(nullptr)); }

}  // namespace
