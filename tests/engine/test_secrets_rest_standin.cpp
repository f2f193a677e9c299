// The secrets REST client against the stand-in service over real HTTP: the revision counter,
// changes since a revision, conflicts on a stale revision, users kept apart, tokens checked.
#include <gtest/gtest.h>

#include <future>

#include "engine/networking/secrets/secrets_network_manager.h"
#include "platform/core/deployment.h"
#include "tests/support/api_base_url.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using FetchedSecret = SecretsNetworkManager::FetchedSecret;

namespace {

// Answers at once, on the caller's thread, with the one token it was built with. An empty optional
// is passed on as it is, which is how a test plays a signed-out user.
class StaticTokens final : public TokensProvider {
public:
    explicit StaticTokens(std::optional<std::string> access) : access_(std::move(access)) {}
    void tokens(Completion completion) override { completion(access_, std::nullopt); }

private:
    std::optional<std::string> access_;
};

template <typename T>
using CallResult = std::variant<T, NetworkError>;

// Turns the client's result into the variant that the promises carry. The result is taken by
// value, so that its payload can be moved out instead of copied.
template <typename T>
CallResult<T> settle(platform::Expected<T, NetworkError> result) {
    if (!result) return result.error();
    return std::move(*result);
}

// Waits for the one completion of an operation (bounded; a hang fails the test).
template <typename T>
CallResult<T> await(std::future<CallResult<T>> future) {
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within 120 s";
        // The caller still needs a result, and get() on a future that is not ready would block
        // without a bound.
        return NetworkError::cancelled();
    }
    return future.get();
}

// A client for one access token, with blocking calls for the test's sake.
class Client {
public:
    // The token reaches the manager through StaticTokens. The top-level domain .invalid is
    // reserved and does not resolve, so the base URL set by the fixture is what leads requests to
    // a server.
    explicit Client(std::optional<std::string> token)
        : manager_(SecretsNetworkManager::create(
              std::make_shared<DefaultNetworkConfigurationProvider>(std::make_shared<StaticTokens>(std::move(token)),
                                                                    "api.invalid"))) {}

    CallResult<std::vector<FetchedSecret>> fetch(std::int64_t since) {
        // The callback shares ownership of the promise, so an answer that comes after await() has
        // given up still finds a promise to set.
        auto promise = std::make_shared<std::promise<CallResult<std::vector<FetchedSecret>>>>();
        auto future = promise->get_future();
        manager_->fetchSecrets(since, [promise](auto result) { promise->set_value(settle(std::move(result))); });
        return await(std::move(future));
    }
    CallResult<std::pair<std::string, std::int64_t>> create(std::int64_t revision, shared::Bytes data) {
        auto promise = std::make_shared<std::promise<CallResult<std::pair<std::string, std::int64_t>>>>();
        auto future = promise->get_future();
        manager_->createSecret(revision, std::move(data), [promise](auto result) {
            // Returning here keeps set_value to one call per answer; a second call on the same
            // promise would throw std::future_error.
            if (!result) return promise->set_value(result.error());
            promise->set_value(std::make_pair(result->secretId, result->revisionId));
        });
        return await(std::move(future));
    }
    CallResult<std::int64_t> update(std::int64_t revision, std::string id, shared::Bytes data) {
        auto promise = std::make_shared<std::promise<CallResult<std::int64_t>>>();
        auto future = promise->get_future();
        manager_->updateSecret(revision, std::move(id), std::move(data),
                               [promise](auto result) { promise->set_value(settle(std::move(result))); });
        return await(std::move(future));
    }
    CallResult<std::int64_t> remove(std::int64_t revision, std::string id) {
        auto promise = std::make_shared<std::promise<CallResult<std::int64_t>>>();
        auto future = promise->get_future();
        manager_->deleteSecret(revision, std::move(id), [promise](auto result) { promise->set_value(settle(std::move(result))); });
        return await(std::move(future));
    }

private:
    std::shared_ptr<SecretsNetworkManager> manager_;
};

template <typename T>
std::string describe(const CallResult<T>& result) {
    if (auto* e = std::get_if<NetworkError>(&result)) return e->description();
    return "success";
}

// Gives the success value, or records a failure and gives a static empty value so that the test
// can go on. The reference points into the result: use it within the same expression or copy it
// with auto, because a reference kept from value(alice.fetch(0)) would dangle.
template <typename T>
const T& value(const CallResult<T>& result) {
    static const T empty{};
    if (auto* v = std::get_if<T>(&result)) return *v;
    ADD_FAILURE() << "expected success, got " << describe(result);
    return empty;
}

// ASSERT_TRUE leaves this helper but not the calling test, and it guards the use of the null
// pointer that get_if gives for a success.
template <typename T>
void expectStatus(const CallResult<T>& result, int status) {
    auto* e = std::get_if<NetworkError>(&result);
    ASSERT_TRUE(e) << "expected HTTP " << status << ", got success";
    EXPECT_TRUE(e->isBadStatusCode(status)) << "expected HTTP " << status << ", got " << e->description();
}

class SecretsRestStandinTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString(); }

    testing_support::ScopedXdgHome home;
    // Two tokens belong to one account and the third to another, which lets the tests tell "same
    // user, other device" from "other user". The process is declared before the base URL because
    // members are built in order and the URL is read from it.
    testing_support::StandinProcess standin{
        {"--test-token", "alice-laptop:alice@example.com,alice-desktop:alice@example.com,bob-1:bob@example.com"}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
};

}  // namespace

TEST_F(SecretsRestStandinTest, RevisionsAdvanceAndFetchReturnsChangesSince) {
    Client alice("alice-laptop");
    EXPECT_TRUE(value(alice.fetch(0)).empty());

    // The changed data holds the bytes 0 and 255, so data that is cut at a zero byte or treated as
    // text would not compare equal later.
    const shared::Bytes first{1, 2, 3}, second{4, 5}, firstChanged{6, 0, 255};
    auto created = value(alice.create(0, first));
    EXPECT_FALSE(created.first.empty());
    EXPECT_EQ(created.second, 1);
    // A write from revision 0 is now stale; from the current revision it goes through.
    expectStatus(alice.create(0, second), 409);
    auto createdSecond = value(alice.create(1, second));
    EXPECT_EQ(createdSecond.second, 2);
    EXPECT_NE(createdSecond.first, created.first);

    EXPECT_EQ(value(alice.update(2, created.first, firstChanged)), 3);
    expectStatus(alice.update(2, created.first, first), 409);

    // Everything, in the order of the changes; then only what changed after revision 2.
    EXPECT_EQ(value(alice.fetch(0)), (std::vector<FetchedSecret>{{createdSecond.first, second, 2}, {created.first, firstChanged, 3}}));
    // The lower bound is exclusive: the second item, last changed at revision 2, is left out.
    EXPECT_EQ(value(alice.fetch(2)), (std::vector<FetchedSecret>{{created.first, firstChanged, 3}}));

    // A deletion is listed without data; the deleted item cannot be changed or deleted again.
    expectStatus(alice.remove(2, createdSecond.first), 409);
    // A deletion takes a revision of its own, here from 3 to 4.
    EXPECT_EQ(value(alice.remove(3, createdSecond.first)), 4);
    EXPECT_EQ(value(alice.fetch(3)), (std::vector<FetchedSecret>{{createdSecond.first, std::nullopt, 4}}));
    // The writes below name the current revision 4, so the 404 is about the item and not about a
    // stale revision. None of them moves the counter, as the empty fetch from 4 shows.
    expectStatus(alice.update(4, createdSecond.first, second), 404);
    expectStatus(alice.remove(4, "no-such-item"), 404);
    expectStatus(alice.remove(4, "a b/c"), 404);
    EXPECT_TRUE(value(alice.fetch(4)).empty());

    // A second token of the same account sees the same items and the same counter.
    Client aliceElsewhere("alice-desktop");
    EXPECT_EQ(value(aliceElsewhere.fetch(3)), (std::vector<FetchedSecret>{{createdSecond.first, std::nullopt, 4}}));
    EXPECT_EQ(value(aliceElsewhere.create(4, second)).second, 5);
}

TEST_F(SecretsRestStandinTest, UsersAreKeptApartAndTokensAreChecked) {
    Client alice("alice-laptop");
    auto created = value(alice.create(0, {7, 7}));

    Client bob("bob-1");
    EXPECT_TRUE(value(bob.fetch(0)).empty());
    // Revision 0 is current for Bob, who has written nothing, so Alice's item is refused as
    // unknown and not as a conflict.
    expectStatus(bob.update(0, created.first, {1}), 404);
    expectStatus(bob.remove(0, created.first), 404);
    EXPECT_EQ(value(bob.create(0, {8})).second, 1) << "each user has a counter of its own";

    // Revision 1 and the identifier are the ones that are valid for Alice, which leaves the token
    // as the reason for each 401.
    for (auto token : {std::optional<std::string>("wrong"), std::optional<std::string>("")}) {
        Client stranger(token);
        expectStatus(stranger.fetch(0), 401);
        expectStatus(stranger.create(1, {1}), 401);
        expectStatus(stranger.update(1, created.first, {1}), 401);
        expectStatus(stranger.remove(1, created.first), 401);
    }
    // Without a token nothing is sent at all.
    Client signedOut(std::nullopt);
    const auto notSent = signedOut.remove(1, created.first);
    const auto* error = std::get_if<NetworkError>(&notSent);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->signInFailure(), SignInFailure::ended) << error->description();
    // Alice's item still has its first content and revision, so none of the refused calls touched
    // it.
    EXPECT_EQ(value(alice.fetch(0)), (std::vector<FetchedSecret>{{created.first, shared::Bytes{7, 7}, 1}}));
}
