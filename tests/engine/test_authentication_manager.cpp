// The authentication manager against a scripted pool and account API: the sign-in state machine
// (new account, stored, stale, missing and typed master secrets, refusals, malformed answers, a
// manager released midway), session restore and its preconditions, sign-up statuses, tokens and
// sign-out. In-memory keychain; Argon2 with its smallest limits.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "engine/auth/authentication_manager.h"
#include "engine/crypto/encryption_key_generator.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/core/base64.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/auth_test_support.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"

using namespace engine;
using namespace auth_test;
using nlohmann::json;

namespace {

constexpr char kEmail[] = "alice@example.com";
constexpr char kAccountPassword[] = "correct horse battery";
const std::vector<Callback> kSignedIn{Callback::signedIn};

std::string base64(const shared::Bytes& bytes) {
    return platform::base64Encode(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))
        .toStdString();
}

// The pool and the account API as one scripted server. The pool accepts any SRP claim unless
// told to refuse the password; the API keeps one profile and stores an uploaded key in it.
class FakeBackend {
public:
    // respond holds this for a whole request, and count and setWrappedKey take it too. It is not
    // recursive, so code that already holds it must touch the fields directly and not call those
    // two.
    std::mutex mutex;
    // Starts without an encryption_key, which is what makes the account a new one. The Argon2
    // limits are libsodium's minimums, so that deriving a key stays quick.
    json profile = {{"status", "ok"},
                    {"profile",
                     {{"id", "profile-1"},
                      {"trevix_login", "tl"},
                      {"trevix_password", "tp"},
                      {"vpn_login", "vl"},
                      {"vpn_password", "vp"},
                      {"default_kdf_mem_limit", crypto_pwhash_MEMLIMIT_MIN},
                      {"default_kdf_ops_limit", crypto_pwhash_OPSLIMIT_MIN}}}};
    // Can hold text that is not JSON, such as "<html>", and goes out with profileStatus like the
    // normal answer.
    std::optional<QByteArray> rawProfile;  // answered instead of `profile` when set
    int profileStatus = 200;
    // Takes effect at the second step of the sign-in: the first InitiateAuth still gets its
    // challenge, and the answer to the challenge is then refused. A refresh without refreshAnswer
    // is refused by it too.
    bool refusePassword = false;
    std::optional<json> signUpAnswer;
    // Answers a token refresh instead of new tokens when set: the status and body, or (status 0)
    // no answer at all.
    std::optional<std::pair<int, json>> refreshAnswer;
    // Pool calls are kept by operation alone, so the start of a sign-in and a token refresh both
    // count as InitiateAuth.
    std::vector<std::string> calls;  // "InitiateAuth", "GET /api/v1/auth/profile", ...

    int count(const std::string& call) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    void setWrappedKey(const json& key) {
        std::lock_guard lock(mutex);
        profile["profile"]["encryption_key"] = key;
    }

    // A request with an X-Amz-Target header is for the pool and is told apart by operation and
    // AuthFlow; the rest are for the account API and are matched on method and path. What isn't
    // scripted gets a 400 from the pool or a 404 from the API, so an unexpected call is refused
    // and doesn't look like a success.
    platform::HttpResult respond(const platform::HttpRequest& request) {
        std::lock_guard lock(mutex);
        const auto target = request.header("X-Amz-Target");
        if (target) {
            // The operation is what follows the first dot, so "Service.SignUp" gives "SignUp".
            // Without a dot indexOf returns -1, and mid(0) keeps the whole text.
            const std::string operation = target->mid(target->indexOf('.') + 1).toStdString();
            const json body = json::parse(request.body.toStdString());
            calls.push_back(operation);
            // First step of a sign-in with a password: SRP lets the client prove that it knows the
            // password without sending it. The challenge is fixed and the proof that comes back
            // isn't checked, so the result depends on refusePassword alone.
            if (operation == "InitiateAuth" && body["AuthFlow"] == "USER_SRP_AUTH") {
                return answer(200, {{"ChallengeName", "PASSWORD_VERIFIER"},
                                    {"Session", "session-1"},
                                    {"ChallengeParameters",
                                     {{"SALT", "9c2f5e81d4a7b03e6f1182c5a9e0d374"},
                                      {"SRP_B", "abcdef0123456789abcdef"},
                                      {"SECRET_BLOCK", "AAECAwQF"},
                                      {"USER_ID_FOR_SRP", "sub-1"},
                                      {"USERNAME", "sub-1"}}}});
            }
            // Tested before the general branch below, which would hand out new tokens for a
            // refresh as well.
            if (operation == "InitiateAuth" && body["AuthFlow"] == "REFRESH_TOKEN_AUTH" && refreshAnswer) {
                if (refreshAnswer->first == 0) return platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, "refused");
                return answer(refreshAnswer->first, refreshAnswer->second);
            }
            // Reached by the answer to the challenge and by a refresh with no refreshAnswer. The
            // tokens last 3600 seconds, so a test that moves the clock two hours ahead makes them
            // expire.
            if (operation == "RespondToAuthChallenge" || operation == "InitiateAuth") {
                if (refusePassword)
                    return answer(400, {{"__type", "NotAuthorizedException"}, {"message", "Incorrect username or password."}});
                return answer(
                    200,
                    {{"AuthenticationResult",
                      {{"AccessToken", "access-1"}, {"IdToken", "id-1"}, {"RefreshToken", "refresh-1"}, {"ExpiresIn", 3600}}}});
            }
            if (operation == "SignUp" && signUpAnswer) return answer(200, *signUpAnswer);
            return answer(400, {{"__type", "InvalidParameterException"}, {"message", "not scripted"}});
        }
        const std::string call = request.method.toStdString() + " " + request.url.path().toStdString();
        calls.push_back(call);
        if (call == "GET /api/v1/auth/profile") {
            platform::HttpResponse response;
            response.statusCode = profileStatus;
            response.body = rawProfile ? *rawProfile : QByteArray::fromStdString(profile.dump());
            return platform::HttpResult::fromResponse(response);
        }
        if (call == "POST /api/v1/auth/profile/encryption-keys") {
            json key = json::parse(request.body.toStdString());
            // The key is stored with the id the answer names, so the next profile request returns
            // it as the server's own and the account is no longer new.
            key["id"] = "key-1";
            profile["profile"]["encryption_key"] = key;
            return answer(201, {{"status", "ok"}, {"id", "key-1"}});
        }
        return answer(404, {{"status", "error"}});
    }

private:
    static platform::HttpResult answer(int status, const json& body) {
        platform::HttpResponse response;
        response.statusCode = status;
        response.body = QByteArray::fromStdString(body.dump());
        return platform::HttpResult::fromResponse(response);
    }
};

// A wrapped key for the password and master secret, as another device would have uploaded it.
json wrappedKey(const std::string& password, const shared::Bytes& masterSecret) {
    shared::Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
    crypto_box_keypair(pub.data(), priv.data());
    randombytes_buf(mac.data(), mac.size());
    EncryptionKeyGenerator generator(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    auto promise = std::make_shared<std::promise<std::optional<EncryptionServerKey>>>();
    auto future = promise->get_future();
    // Both the password and the master secret go into the wrapping, so a sign-in with the right
    // password still can't open the key without the right secret.
    generator.encryptClientKey(
        EncryptionClientKey(pub, priv, mac), passwordBytes(QString::fromStdString(password)), masterSecret,
        [promise](EncryptionServerKey key) { promise->set_value(key); }, [promise] { promise->set_value(std::nullopt); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto key = future.get();
    EXPECT_TRUE(key);
    // Base64 and member names as in an API answer. The limits come from the key itself, because
    // opening it needs the same ones it was wrapped with.
    return {{"id", "key-0"},
            {"encrypted_master_private_key", base64(key->encryptedMasterPrivateKey())},
            {"master_public_key", base64(key->masterPublicKey())},
            {"master_nonce", base64(key->masterNonce())},
            {"encrypted_mac_secret", base64(key->encryptedMacSecret())},
            {"mac_nonce", base64(key->macNonce())},
            {"kdf_ops_limit", key->operationsLimit()},
            {"kdf_mem_limit", key->memoryLimit()}};
}

// The form in which the manager stores a master secret: the JSON text of its bytes. Tests use it
// to plant a secret as well as to compare one.
QByteArray secretItem(const shared::Bytes& secret) { return QByteArray::fromStdString(json(secret).dump()); }

using testing_support::awaitResult;

using LoadResult = std::variant<UserAccount, AuthenticationManagerError>;

class AuthenticationManagerTest : public ::testing::Test {
protected:
    AuthenticationManagerTest() {
        transport->setResponder([this](const platform::HttpRequest& request) { return backend.respond(request); });
    }

    // Each call stands for a new start of the app: the keychain, transport and delegate are
    // shared, while what a manager holds in memory is new. The clock reads clockAhead whenever it
    // is asked, so a test can move time after the manager was made.
    std::shared_ptr<AuthenticationManager> makeManager() {
        auto made = AuthenticationManager::create(
            CognitoConfiguration{"eu-west-1_Test", "client-1", "secret-1", "api.example.test"},
            AuthenticationManager::Dependencies{transport, keychain, [this] { return std::chrono::system_clock::now() + clockAhead.load(); }});
        made->setDelegate(delegate);
        return made;
    }
    std::optional<QByteArray> item(const char* account) { return keychainItem(*keychain, account); }
    std::optional<QByteArray> poolSession() { return keychainItem(*keychain, "userPool.client-1.session"); }

    // Signs in as a new account (callback 1 continued at once) and makes its key, so that a
    // later start can restore the session.
    UserAccount signedInWithKey() {
        {
            // An earlier call of this helper has left its key in the profile. Without erasing it
            // the next sign-in would meet a server key instead of a new account, and the expected
            // callbacks would differ.
            std::lock_guard lock(backend.mutex);
            backend.profile["profile"].erase("encryption_key");
        }
        manager->signIn(kEmail, kAccountPassword);
        // This helper returns a value, so ASSERT, which returns nothing, can't be used. EXPECT
        // records a failure, and the empty account built below keeps the code from reading an
        // event that isn't there.
        EXPECT_TRUE(delegate->waitForEvents(2));
        auto events = delegate->events();
        EXPECT_EQ(delegate->callbacks(), (std::vector<Callback>{Callback::generated, Callback::signedIn}));
        const UserAccount account =
            events.size() > 1 && events[1].account ? *events[1].account : UserAccount("", TrevixAccount{}, nullptr, nullptr);
        // Asking for the storage is what makes the key: until then nothing is uploaded. A true
        // result means that the key was also written and can be read back.
        auto provided = awaitResult<bool>([&](auto done) {
            account.encryptionKeyStorageProvider()->provideEncryptionKeyStorage(
                // A load through the storage handed out waits for its pending write.
                [done](std::shared_ptr<EncryptionClientKeyStorage> storage) { done(storage->load().has_value()); },
                [done](auto) { done(false); });
        });
        EXPECT_TRUE(provided && *provided) << "the key is made, uploaded and stored";
        delegate->clear();
        return account;
    }
    // Turns the two handlers into one result, so a test can see which of them ran. If neither does
    // in time, the result is failed, an error no caller expects.
    LoadResult load(AuthenticationManager& target) {
        auto result = awaitResult<LoadResult>([&](auto done) {
            target.loadUserAccount([done](UserAccount account) { done(std::move(account)); },
                                   [done](AuthenticationManagerError error) { done(std::move(error)); });
        });
        return result ? *result : LoadResult(AuthenticationError::failed);
    }

    FakeBackend backend;
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(keychain);
    std::atomic<std::chrono::seconds> clockAhead{std::chrono::seconds::zero()};  // the pool's clock, ahead of the system's
    // Comes last because makeManager uses the transport, keychain, delegate and clock above.
    // Members are destroyed in reverse order, so the fixture's reference to the manager goes first
    // and the backend, which the responder calls, goes last.
    std::shared_ptr<AuthenticationManager> manager = makeManager();
};

}  // namespace

TEST_F(AuthenticationManagerTest, ANewAccountGetsAStoredMasterSecretBeforeItIsShown) {
    std::function<void()> proceed;
    // Keeps the continuation instead of calling it, which halts the sign-in between callback 1 and
    // callback 3, so that the state in between can be examined.
    delegate->onGenerated = [&proceed](std::function<void()> go) { proceed = std::move(go); };
    manager->signIn(kEmail, kAccountPassword);
    ASSERT_TRUE(delegate->waitForEvents(1));
    auto events = delegate->events();
    ASSERT_EQ(delegate->callbacks(), std::vector<Callback>{Callback::generated});
    EXPECT_EQ(events[0].masterSecret.size(), 16u);
    EXPECT_EQ(events[0].masterSecretItem, secretItem(events[0].masterSecret)) << "stored before callback 1";
    // The address is written only at the end, so a sign-in that stops here leaves no stored user
    // for a later start to restore.
    EXPECT_FALSE(events[0].userEmailItem);
    EXPECT_EQ(manager->masterSecret(), events[0].masterSecret);

    proceed();
    proceed();  // only the first call counts
    ASSERT_TRUE(delegate->waitForEvents(2));
    events = delegate->events();
    ASSERT_EQ(delegate->callbacks(), (std::vector<Callback>{Callback::generated, Callback::signedIn}));
    EXPECT_EQ(events[1].userEmailItem, QByteArray(kEmail)) << "written before callback 3";
    const UserAccount& account = *events[1].account;
    EXPECT_EQ(account.email(), kEmail);
    EXPECT_EQ(account.trevixAccount(), (TrevixAccount{"tl", "tp", "vl", "vp"}));
    EXPECT_EQ(backend.count("POST /api/v1/auth/profile/encryption-keys"), 0) << "the key is made on first use";
}

TEST_F(AuthenticationManagerTest, AServerKeyIsOpenedWithTheStoredOrTypedSecret) {
    const shared::Bytes secret = EncryptionKeyGenerator::randomBytes();
    // One bit of one byte differs: the length is still right, so the secret can be found wrong
    // only by trying to open the key with it.
    shared::Bytes stale = secret;
    stale[3] ^= 0x40;
    backend.setWrappedKey(wrappedKey(kAccountPassword, secret));

    struct Case {
        const char* name;
        std::optional<shared::Bytes> stored;
        std::vector<shared::Bytes> typed;
        std::vector<Callback> callbacks;
        std::optional<shared::Bytes> storedAfter;
    };
    // A stale stored secret is removed before the user is asked, so the third row, where the typed
    // one is wrong too, ends with nothing stored. In the last row the wrong secret brings the
    // failed callback and the right one then finishes the same sign-in, without a second request
    // for it. A typed secret is stored once it has opened the key.
    const std::vector<Case> cases = {
        {"correct stored secret", secret, {}, kSignedIn, secret},
        {"stale stored secret, correct typed", stale, {secret}, {Callback::required, Callback::signedIn}, secret},
        {"stale stored secret, wrong typed", stale, {stale}, {Callback::required, Callback::failed}, std::nullopt},
        {"no stored secret, correct typed", std::nullopt, {secret}, {Callback::required, Callback::signedIn}, secret},
        {"no stored secret, wrong then correct",
         std::nullopt,
         {stale, secret},
         {Callback::required, Callback::failed, Callback::signedIn},
         secret},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the items the row before has stored; the wrapped key stays on the server.
        manager->signOut();
        delegate->clear();
        if (c.stored) {
            keychain->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, "masterSecretKey",
                            secretItem(*c.stored));
        }
        manager = makeManager();  // reads the stored secret
        manager->signIn(kEmail, kAccountPassword);
        if (c.typed.empty()) {
            ASSERT_TRUE(delegate->waitForEvents(c.callbacks.size()));
        } else {
            ASSERT_TRUE(delegate->waitForEvents(1));
            for (std::size_t i = 0; i < c.typed.size(); ++i) {
                delegate->provide(c.typed[i]);
                // One event asked for the secret and each typed secret adds one: i = 0 waits for
                // two events and i = 1 for three. Waiting between them keeps a second secret from
                // arriving while the first is still being tried.
                ASSERT_TRUE(delegate->waitForEvents(i + 2));
            }
        }
        const auto events = delegate->events();
        EXPECT_EQ(delegate->callbacks(), c.callbacks);
        if (events.front().callback == Callback::required) {
            EXPECT_FALSE(events.front().masterSecretItem) << "no usable secret stored when the user is asked";
        }
        for (const auto& event : events) {
            if (event.callback == Callback::failed) {
                ASSERT_TRUE(event.error);
                EXPECT_TRUE(event.error->is(AuthenticationError::masterSecretInvalid)) << event.error->description();
                EXPECT_FALSE(event.userEmailItem);
            }
            if (event.callback == Callback::signedIn) {
                EXPECT_EQ(event.userEmailItem, QByteArray(kEmail));
            }
        }
        EXPECT_EQ(item("masterSecretKey"), c.storedAfter ? std::optional(secretItem(*c.storedAfter)) : std::nullopt);
        EXPECT_EQ(manager->masterSecret(), c.storedAfter);
    }
    // Counted over all the rows: a server key that can't be opened must not be replaced by a new
    // one.
    EXPECT_EQ(backend.count("POST /api/v1/auth/profile/encryption-keys"), 0);
}

TEST_F(AuthenticationManagerTest, RefusalsAndMalformedAnswersEndInCallbackFiveWithNothingStored) {
    struct Case {
        const char* name;
        std::function<void(FakeBackend&)> setUp;
        std::function<void(const AuthenticationManagerError&)> check;
        bool profileRequested;
    };
    // The errors keep their source. A refusal by the pool comes as a user pool error with the
    // pool's own type, and the account API isn't asked. A refused or unreadable profile comes as a
    // network error: 401 as badStatusCode, and both an id that is a number and text that isn't
    // JSON as decodingFailed.
    const std::vector<Case> cases = {
        {"wrong password", [](FakeBackend& b) { b.refusePassword = true; },
         [](const AuthenticationManagerError& e) {
             ASSERT_TRUE(e.userPoolError()) << e.description();
             EXPECT_EQ(e.userPoolError()->kind, UserPoolError::Kind::notAuthorized);
             EXPECT_EQ(e.userPoolError()->type, "NotAuthorizedException");
         },
         false},
        {"profile refused", [](FakeBackend& b) { b.profileStatus = 401; },
         [](const AuthenticationManagerError& e) {
             ASSERT_TRUE(e.networkError() && e.networkError()->responseError()) << e.description();
             EXPECT_EQ(*e.networkError()->responseError(), ResponseError::badStatusCode(401));
         },
         true},
        {"profile of the wrong shape", [](FakeBackend& b) { b.rawProfile = R"({"status":"ok","profile":{"id":5}})"; },
         [](const AuthenticationManagerError& e) {
             ASSERT_TRUE(e.networkError() && e.networkError()->responseError()) << e.description();
             EXPECT_EQ(*e.networkError()->responseError(), ResponseError::decodingFailed());
         },
         true},
        {"profile not JSON", [](FakeBackend& b) { b.rawProfile = "<html>"; },
         [](const AuthenticationManagerError& e) {
             ASSERT_TRUE(e.networkError() && e.networkError()->responseError()) << e.description();
             EXPECT_EQ(*e.networkError()->responseError(), ResponseError::decodingFailed());
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend& b = backend;
        {
            std::lock_guard lock(b.mutex);
            b.calls.clear();
            b.refusePassword = false;
            b.profileStatus = 200;
            b.rawProfile.reset();
        }
        {
            std::lock_guard lock(b.mutex);
            // Run with the lock held, so a setUp may assign fields but must not call
            // setWrappedKey, which takes the same mutex.
            c.setUp(b);
        }
        delegate->clear();
        manager->signIn(kEmail, kAccountPassword);
        ASSERT_TRUE(delegate->waitForEvents(1));
        const auto events = delegate->events();
        ASSERT_EQ(delegate->callbacks(), std::vector<Callback>{Callback::failed});
        c.check(*events[0].error);
        EXPECT_EQ(backend.count("GET /api/v1/auth/profile"), c.profileRequested ? 1 : 0);
        EXPECT_FALSE(item("userEmail"));
        EXPECT_FALSE(item("masterSecretKey"));
    }

    // A pool that answers nonsense is a clear error too.
    transport->setResponder([](const platform::HttpRequest&) {
        // "[]" is valid JSON and comes with status 200, but it isn't the object an answer has to
        // be, so it ends as malformedAnswer and not as a refusal.
        platform::HttpResponse response;
        response.statusCode = 200;
        response.body = "[]";
        return platform::HttpResult::fromResponse(response);
    });
    delegate->clear();
    manager->signIn(kEmail, kAccountPassword);
    ASSERT_TRUE(delegate->waitForEvents(1));
    const auto events = delegate->events();
    ASSERT_EQ(delegate->callbacks(), std::vector<Callback>{Callback::failed});
    ASSERT_TRUE(events[0].error->userPoolError());
    EXPECT_EQ(events[0].error->userPoolError()->kind, UserPoolError::Kind::malformedAnswer);
}

TEST_F(AuthenticationManagerTest, AManagerReleasedBeforeTheLastStepSignsNobodyIn) {
    std::function<void()> proceed;
    delegate->onGenerated = [&proceed](std::function<void()> go) { proceed = std::move(go); };
    manager->signIn(kEmail, kAccountPassword);
    ASSERT_TRUE(delegate->waitForEvents(1));
    // Released while the sign-in waits in callback 1. The continuation kept in proceed must not
    // hold the manager, or the next call would sign in.
    manager.reset();
    proceed();  // would sign in within this call (no key to check) if the manager still existed
    EXPECT_EQ(delegate->callbacks(), std::vector<Callback>{Callback::generated});
    EXPECT_FALSE(item("userEmail"));

    // Without a delegate the flow ends where it would need one; the new secret stays stored.
    manager = makeManager();
    // Removes the secret the first half has stored; otherwise the wait below would be satisfied
    // before the new sign-in had done anything.
    manager->signOut();
    manager->setDelegate(nullptr);
    manager->signIn(kEmail, kAccountPassword);
    ASSERT_TRUE(testing_support::waitFor([&] { return item("masterSecretKey").has_value(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(item("userEmail"));
}

TEST_F(AuthenticationManagerTest, ARestoreNeedsTheStoredUserTheirSessionAndTheirKey) {
    // Nothing stored: refused without a request (the keychain is read on a worker, so the answer
    // comes after the call returned).
    auto nothing = load(*manager);
    ASSERT_TRUE(std::holds_alternative<AuthenticationManagerError>(nothing));
    EXPECT_TRUE(std::get<AuthenticationManagerError>(nothing).is(AuthenticationError::userNotFound));
    EXPECT_TRUE(transport->requests().empty());

    // Leaves in place what a restore needs: user, master secret, pool session and client key. The
    // parts below take away one condition at a time.
    const UserAccount signedIn = signedInWithKey();
    const auto storedSecret = item("masterSecretKey");
    ASSERT_TRUE(storedSecret);

    // A later start restores the account, whose key storage comes at once.
    auto restarted = makeManager();
    auto restored = load(*restarted);
    ASSERT_TRUE(std::holds_alternative<UserAccount>(restored)) << std::get<AuthenticationManagerError>(restored).description();
    const UserAccount& account = std::get<UserAccount>(restored);
    EXPECT_EQ(account.email(), kEmail);
    EXPECT_EQ(account.trevixAccount(), (TrevixAccount{"tl", "tp", "vl", "vp"}));
    // inCall turns false once the call has returned. A handler that ran later would see that and
    // leave immediate false, so true proves the storage was handed over within the call.
    bool inCall = true, immediate = false;
    account.encryptionKeyStorageProvider()->provideEncryptionKeyStorage(
        [&](std::shared_ptr<EncryptionClientKeyStorage> storage) { immediate = inCall && storage->load().has_value(); }, [](auto) {});
    inCall = false;
    EXPECT_TRUE(immediate);

    // A failing profile request keeps every item and the pool session.
    backend.profileStatus = 503;
    // A 503 may pass, so it isn't a reason to sign the user out: with the items kept, the same
    // manager can try again.
    auto unavailable = load(*restarted);
    ASSERT_TRUE(std::holds_alternative<AuthenticationManagerError>(unavailable));
    const auto& error = std::get<AuthenticationManagerError>(unavailable);
    ASSERT_TRUE(error.networkError() && error.networkError()->responseError()) << error.description();
    EXPECT_EQ(*error.networkError()->responseError(), ResponseError::badStatusCode(503));
    EXPECT_TRUE(item("userEmail"));
    EXPECT_EQ(item("masterSecretKey"), storedSecret);
    EXPECT_TRUE(poolSession());
    backend.profileStatus = 200;

    // Without the client key the user is signed out.
    KeychainEncryptionClientKeyStorage(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, keychain).removeAndWait();
    auto keyless = load(*restarted);
    ASSERT_TRUE(std::holds_alternative<AuthenticationManagerError>(keyless));
    EXPECT_TRUE(std::get<AuthenticationManagerError>(keyless).is(AuthenticationError::userNotFound));
    EXPECT_FALSE(item("userEmail"));
    EXPECT_FALSE(item("masterSecretKey"));
    EXPECT_FALSE(poolSession());
    EXPECT_FALSE(restarted->masterSecret());
}

TEST_F(AuthenticationManagerTest, ARestoredSessionMustBelongToTheStoredUser) {
    signedInWithKey();
    keychain->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, "userEmail", "mallory@example.com");
    // Drops the requests of the sign-in, so the empty list checked below speaks for the restore
    // alone.
    transport->clearRequests();
    auto restarted = makeManager();
    auto restored = load(*restarted);
    ASSERT_TRUE(std::holds_alternative<AuthenticationManagerError>(restored));
    EXPECT_TRUE(std::get<AuthenticationManagerError>(restored).is(AuthenticationError::userNotFound));
    EXPECT_TRUE(transport->requests().empty()) << "no profile is fetched for a foreign session";
    EXPECT_FALSE(poolSession());
    EXPECT_FALSE(item("userEmail"));
    EXPECT_FALSE(item("masterSecretKey"));

    // The same address in another letter case is the same user.
    signedInWithKey();
    keychain->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, "userEmail", "Alice@Example.COM");
    EXPECT_TRUE(std::holds_alternative<UserAccount>(load(*makeManager())));
}

TEST_F(AuthenticationManagerTest, TokensAreAbsentWithoutASignedInUserOrManager) {
    const UserAccount account = signedInWithKey();
    using Tokens = std::pair<std::optional<std::string>, std::optional<std::string>>;
    // Asks through the provider of an account handed out earlier, which outlives the sign-in. The
    // provider has to notice a sign-out or a released manager, and not go on giving out the tokens
    // it once had.
    auto tokens = [&] {
        auto result = awaitResult<Tokens>([&](auto done) {
            account.tokensProvider()->tokens([done](auto access, auto identity) { done(Tokens(access, identity)); });
        });
        return result ? *result : Tokens();
    };
    EXPECT_EQ(tokens(), Tokens("access-1", "id-1"));
    manager->signOut();
    manager->signOut();  // harmless: nobody is signed in any more
    EXPECT_EQ(tokens(), Tokens());
    EXPECT_FALSE(item("userEmail"));
    EXPECT_FALSE(item("masterSecretKey"));
    EXPECT_FALSE(poolSession());
    EXPECT_TRUE(
        KeychainEncryptionClientKeyStorage(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, keychain).load())
        << "the client key is the Engine's to remove";

    const UserAccount again = signedInWithKey();
    // Work of the sign-in still in flight may hold the manager a moment longer; ask once it is
    // really gone.
    std::weak_ptr<AuthenticationManager> gone = manager;
    manager.reset();
    ASSERT_TRUE(testing_support::waitFor([&] { return gone.expired(); }));
    auto result = awaitResult<Tokens>([&](auto done) {
        again.tokensProvider()->tokens([done](auto access, auto identity) { done(Tokens(access, identity)); });
    });
    // The handler has to run even with no manager behind it; a caller that waits for tokens would
    // otherwise hang.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Tokens()) << "the manager is gone";
}

// When the tokens must be refreshed and the pool gives none, the absent tokens come with why, for
// the request that needed them: the pool ended the session, or (the session standing) its answer
// could not be read, it could not be reached, or it refused for another reason. Only the end of the
// session is told to the manager's handler.
TEST_F(AuthenticationManagerTest, ATokenRefreshThePoolCannotGiveSaysWhyAndOnlyItsRefusalEndsTheSession) {
    const UserAccount account = signedInWithKey();
    // Shared with the handler, because the manager keeps the handler and outlives this function's
    // locals. It is atomic since the handler may run on another thread.
    auto endings = std::make_shared<std::atomic<int>>(0);
    manager->setSignInEndedHandler([endings] { ++*endings; });
    struct Tokens {
        std::optional<std::string> access;
        std::optional<NetworkError> failure;
    };
    auto tokens = [&] {
        auto result = awaitResult<Tokens>([&](auto done) {
            account.tokensProvider()->tokensOrFailure(
                [done](auto access, auto, std::optional<NetworkError> failure) { done(Tokens{access, failure}); });
        });
        return result ? *result : Tokens{};
    };
    // The tokens were given for 3600 seconds, so two hours on each request needs a refresh, and
    // refreshAnswer decides what that brings.
    clockAhead = std::chrono::hours(2);  // the tokens of the sign-in have expired
    // A 5xx, with or without an error type, is noAnswer, and a failed connection is unreachable.
    // Among the 400s the type decides: NotAuthorizedException ends the session, while
    // TooManyRequestsException is merely refused. The row that ends the session has to be last,
    // since after it there is no session left to refresh.
    const struct {
        const char* name;
        std::pair<int, json> answer;
        SignInFailure why;
    } cases[] = {
        {"a server error", {500, {{"__type", "InternalErrorException"}, {"message", "try again"}}}, SignInFailure::noAnswer},
        {"a server error without a type", {503, json::object()}, SignInFailure::noAnswer},
        {"the pool not reached", {0, json()}, SignInFailure::unreachable},
        {"too many requests", {400, {{"__type", "TooManyRequestsException"}, {"message", "slow down"}}}, SignInFailure::refused},
        {"the refresh token refused", {400, {{"__type", "NotAuthorizedException"}, {"message", "Refresh Token has been revoked"}}},
         SignInFailure::ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(backend.mutex);
            backend.refreshAnswer = c.answer;
        }
        const int endingsBefore = *endings;
        const Tokens answer = tokens();
        EXPECT_FALSE(answer.access);
        ASSERT_TRUE(answer.failure);
        EXPECT_EQ(answer.failure->signInFailure(), c.why) << answer.failure->description();
        EXPECT_EQ(*endings - endingsBefore, c.why == SignInFailure::ended ? 1 : 0);
    }
    // The session ended: from now on no tokens, as nobody is signed in, without asking the pool.
    const int refreshes = backend.count("InitiateAuth");
    const Tokens after = tokens();
    EXPECT_FALSE(after.access);
    ASSERT_TRUE(after.failure);
    EXPECT_EQ(after.failure->signInFailure(), SignInFailure::ended);
    EXPECT_EQ(backend.count("InitiateAuth"), refreshes);
    // The five rows add 0, 0, 0, 0 and 1. The request after them adds the second: asking for
    // tokens with nobody signed in is reported to the handler as well, so the handler has to bear
    // being called more than once.
    EXPECT_EQ(*endings, 2);
}

TEST_F(AuthenticationManagerTest, SignUpReportsWhetherTheUserMustConfirm) {
    const auto isMalformedAnswer = [](const std::optional<AuthenticationManagerError>& e) {
        ASSERT_TRUE(e && e->userPoolError());
        EXPECT_EQ(e->userPoolError()->kind, UserPoolError::Kind::malformedAnswer);
    };
    struct Case {
        const char* name;
        std::optional<json> answer;
        std::function<void(const std::optional<AuthenticationManagerError>&)> check;
    };
    // An empty optional means success, and notConfirmed means that the account was made but awaits
    // its code. A missing UserConfirmed isn't taken for either: it is malformedAnswer. With no
    // answer scripted the backend refuses with InvalidParameterException.
    const std::vector<Case> cases = {
        {"confirmed at once", json{{"UserConfirmed", true}, {"UserSub", "sub-1"}},
         [](const auto& e) { EXPECT_FALSE(e) << e->description(); }},
        {"waiting for the code", json{{"UserConfirmed", false}, {"UserSub", "sub-1"}},
         [](const auto& e) { EXPECT_TRUE(e && e->is(AuthenticationError::notConfirmed)); }},
        {"refused", std::nullopt,
         [](const auto& e) {
             ASSERT_TRUE(e && e->userPoolError());
             EXPECT_EQ(e->userPoolError()->type, "InvalidParameterException");
         }},
        // An answer that cannot be read is the pool's own error, for the one mapping to weigh: the
        // account may have been made.
        {"no result", json{{"UserSub", "sub-1"}}, isMalformedAnswer},
        {"an empty answer", json::object(), isMalformedAnswer},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(backend.mutex);
            backend.signUpAnswer = c.answer;
        }
        // Two optionals are nested here. The outer one is empty if no handler ran in time; the
        // inner one is empty if the sign-up succeeded, so the outer has to be checked before the
        // inner is read.
        auto result =
            awaitResult<std::optional<AuthenticationManagerError>>([&](auto done) { manager->signUp(kEmail, kAccountPassword, done); });
        ASSERT_TRUE(result) << c.name;
        SCOPED_TRACE(c.name);
        c.check(*result);
    }
    // The last recorded request is the sign-up of the last row. The address has to go out twice,
    // as the user name and as the email attribute.
    const json request = json::parse(transport->requests().back().body.toStdString());
    EXPECT_EQ(request["Username"], kEmail);
    EXPECT_EQ(request["UserAttributes"], json::parse(R"([{"Name":"email","Value":"alice@example.com"}])"));
    EXPECT_TRUE(delegate->events().empty());
}
