// Which failures leave a request's outcome unknown, and the one check that settles it: a table
// of errors from every source by the kind of request, and the check's reads against a state that
// changes under it.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <deque>
#include <functional>
#include <vector>

#include "app/services/failure_texts.h"
#include "app/services/outcome_check.h"
#include "app/services/rest/rest_error.h"
#include "engine/auth/authentication_error.h"
#include "engine/networking/core/response_error.h"
#include "tests/support/qt_wait.h"

using app::OutcomeCheck;
using app::failures::Failure;
using app::failures::Request;
using Code = platform::HttpError::Code;
using engine::UserPoolError;

namespace {

engine::NetworkError transport(Code code) { return platform::HttpError{code, "detail"}; }
// The error as the request met it: a REST error says itself whether its request was a change.
engine::AuthenticationManagerError metBy(const engine::AuthenticationManagerError& error, Request request) {
    if (const auto* network = error.networkError()) return engine::NetworkError(*network).markChange(request == Request::change);
    return error;
}
platform::Error restChange(platform::Error error) {
    error.change = true;
    return error;
}
UserPoolError poolNetwork(Code code) {
    return UserPoolError::make(UserPoolError::Kind::network, "SignUp: failed", platform::httpErrorCodeName(code));
}

// Only a readable answer settles a change; only a connection that could not be made is "could
// not reach". A read says plainly what failed.
TEST(UnknownOutcomes, OnlyAReadableAnswerSettlesAChange) {
    struct Case {
        const char* what;
        engine::AuthenticationManagerError error;
        Failure read;
        Failure change;
    };
    const Case cases[] = {
        {"refused connection", transport(Code::connectionRefused), Failure::serviceUnreachable, Failure::serviceUnreachable},
        {"unknown host", transport(Code::hostNotFound), Failure::serviceUnreachable, Failure::serviceUnreachable},
        {"TLS failure", transport(Code::sslFailed), Failure::serviceUnreachable, Failure::serviceUnreachable},
        {"time-out", transport(Code::timedOut), Failure::noAnswer, Failure::noAnswer},
        {"connection lost after the request", transport(Code::connectionLost), Failure::noAnswer, Failure::noAnswer},
        {"other transport failure", transport(Code::other), Failure::serviceUnreachable, Failure::noAnswer},
        {"bad gateway", engine::NetworkError(engine::ResponseError::badStatusCode(502)), Failure::noAnswer, Failure::noAnswer},
        {"gateway time-out", engine::NetworkError(engine::ResponseError::badStatusCode(504)), Failure::noAnswer, Failure::noAnswer},
        {"server failure", engine::NetworkError(engine::ResponseError::badStatusCode(500)), Failure::serviceError,
         Failure::serviceError},
        {"refusal", engine::NetworkError(engine::ResponseError::badStatusCode(409)), Failure::serviceError, Failure::serviceError},
        {"unreadable success", engine::NetworkError(engine::ResponseError::decodingFailed()), Failure::serviceError,
         Failure::noAnswer},
        {"pool: connection lost", poolNetwork(Code::connectionLost), Failure::noAnswer, Failure::noAnswer},
        {"pool: refused connection", poolNetwork(Code::connectionRefused), Failure::serviceUnreachable,
         Failure::serviceUnreachable},
        {"pool: unreadable answer or a gateway's status",
         UserPoolError::make(UserPoolError::Kind::malformedAnswer, "SignUp: HTTP status 502 without an error type"),
         Failure::serviceError, Failure::noAnswer},
        {"pool: its own failure", UserPoolError::make(UserPoolError::Kind::serverError, "boom", "InternalErrorException"),
         Failure::serviceError, Failure::serviceError},
        {"pool: wrong code", UserPoolError::fromService("CodeMismatchException", "Invalid code"), Failure::refusedInput,
         Failure::refusedInput},
        {"pool: rate limit", UserPoolError::fromService("LimitExceededException", "Attempt limit exceeded"), Failure::serviceError,
         Failure::serviceError},
        {"keyring", platform::KeychainError{platform::KeychainError::Code::locked, "locked"}, Failure::keyring, Failure::keyring},
        {"wrong security key", engine::AuthenticationError::masterSecretInvalid, Failure::refusedInput, Failure::refusedInput},
        // Not sent for want of the sign-in: nothing can have gone through.
        {"not sent: the sign-in's renewal got no answer", engine::NetworkError::signIn(engine::SignInFailure::noAnswer, "503"),
         Failure::signInNoAnswer, Failure::signInNoAnswer},
        {"not sent: the pool not reached", engine::NetworkError::signIn(engine::SignInFailure::unreachable, "refused"),
         Failure::serviceUnreachable, Failure::serviceUnreachable},
        {"not sent: the pool ended the session", engine::NetworkError::signIn(engine::SignInFailure::ended, "revoked"),
         Failure::signInEnded, Failure::signInEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app::failures::failureOf(metBy(c.error, Request::read), true, Request::read), c.read);
        EXPECT_EQ(app::failures::failureOf(metBy(c.error, Request::change), true, Request::change), c.change);
        if (c.error.networkError()) {
            // What the request was is the error's own word, whatever the caller says.
            EXPECT_EQ(app::failures::failureOf(metBy(c.error, Request::read), true, Request::change), c.read);
            EXPECT_EQ(app::failures::failureOf(metBy(c.error, Request::change), true, Request::read), c.change);
            // The same error handed on as the shared value (REST clients, managers) where it keeps
            // what tells it apart.
            if (!c.error.networkError()->isBadStatusCode(502) && !c.error.networkError()->isBadStatusCode(504)) {
                EXPECT_EQ(app::failures::failureOf(metBy(c.error, Request::change).toError(), true), c.change);
                EXPECT_EQ(app::failures::failureOf(metBy(c.error, Request::read).toError(), true), c.read);
            }
        }
    }
    // The REST client's statuses; a change's redirect is neither its success nor a refusal.
    EXPECT_EQ(app::failures::failureOf(restChange(app::restError::httpStatus(503)), true), Failure::noAnswer);
    EXPECT_EQ(app::failures::failureOf(restChange(app::restError::httpStatus(500)), true), Failure::serviceError);
    EXPECT_EQ(app::failures::failureOf(restChange(app::restError::httpStatus(404)), true), Failure::serviceError);
    EXPECT_EQ(app::failures::failureOf(restChange(app::restError::httpStatus(302)), true), Failure::noAnswer);
    EXPECT_EQ(app::failures::failureOf(app::restError::httpStatus(302), true), Failure::serviceError);
    // A connection that could not be made while the network is down is said as that.
    EXPECT_EQ(app::failures::failureOf(restChange(transport(Code::connectionRefused).toError()), false), Failure::noNetwork);
    EXPECT_EQ(app::failures::failureOf(restChange(transport(Code::connectionLost).toError()), false), Failure::noAnswer);
}

TEST(UnknownOutcomes, EachRequestKindSaysWhatItsMissingAnswerMeans) {
    EXPECT_EQ(app::failures::sentence(Failure::noAnswer, Request::change),
              "No answer came from the service. The request may still have gone through.");
    EXPECT_EQ(app::failures::sentence(Failure::noAnswer, Request::read), "No answer came from the service. Try again later.");
    EXPECT_EQ(app::failures::sentence(Failure::serviceError, Request::read), app::failures::sentence(Failure::serviceError, Request::change));
    // A change not sent as the sign-in's renewal got no answer is simply to be tried again.
    EXPECT_EQ(app::failures::sentence(Failure::signInNoAnswer, Request::change), "No answer came from the service. Try again later.");
    EXPECT_FALSE(OutcomeCheck::isNeeded(Failure::signInNoAnswer));
}

// A state the check reads: each read is answered when the test says so, with what the state is
// at that moment.
struct ScriptedState {
    std::deque<std::function<void(OutcomeCheck::Finding)>> pending;
    int reads = 0;
    OutcomeCheck::Read read() {
        return [this](std::function<void(OutcomeCheck::Finding)> found) {
            ++reads;
            pending.push_back(std::move(found));
        };
    }
    void answer(OutcomeCheck::Finding finding) {
        ASSERT_FALSE(pending.empty());
        auto found = std::move(pending.front());
        pending.pop_front();
        found(finding);
    }
};

OutcomeCheck::Outcome lastOutcome(const QSignalSpy& spy) { return spy.last().at(0).value<OutcomeCheck::Outcome>(); }

TEST(UnknownOutcomes, TheCheckConfirmsNotMadeWithAReadSentAfterTheServiceAnswered) {
    using Finding = OutcomeCheck::Finding;
    using Outcome = OutcomeCheck::Outcome;
    // What each read finds, in order, and the outcome they settle.
    const struct {
        const char* what;
        std::vector<Finding> reads;
        Outcome outcome;
    } cases[] = {
        {"found made at once", {Finding::made}, Outcome::made},
        {"the first read overtook the request, the second finds it", {Finding::notMade, Finding::made}, Outcome::made},
        {"two reads without it", {Finding::notMade, Finding::notMade}, Outcome::notMade},
        {"the state cannot be read", {Finding::unreadable}, Outcome::unknown},
        {"the state cannot tell", {Finding::undecided}, Outcome::unknown},
        {"a not-made that cannot be confirmed", {Finding::notMade, Finding::unreadable}, Outcome::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedState state;
        OutcomeCheck check(state.read());
        QSignalSpy settled(&check, &OutcomeCheck::settled);
        check.check();
        check.check();  // ignored while a check runs
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            ASSERT_TRUE(testing_support::waitFor([&] { return state.reads == int(i) + 1; }, std::chrono::seconds(30)));
            EXPECT_EQ(settled.count(), 0) << "settled before its reads";
            state.answer(c.reads[i]);
            // A "not made" proves nothing until confirmed: the second read waits for the pause.
            if (c.reads[i] == Finding::notMade && i == 0) {
                EXPECT_EQ(state.reads, 1);
            }
        }
        ASSERT_EQ(settled.count(), 1);
        EXPECT_EQ(lastOutcome(settled), c.outcome);
        EXPECT_EQ(state.reads, int(c.reads.size()));
        if (c.outcome != Outcome::unknown) continue;
        // Check Again reads anew.
        check.check();
        EXPECT_EQ(state.reads, int(c.reads.size()) + 1);
        state.answer(Finding::made);
        EXPECT_EQ(lastOutcome(settled), Outcome::made);
    }
}

}  // namespace
