// The account records and REST client over a scripted transport: how profiles and wrapped keys
// decode and encode, the requests on the wire, how each answer ends, and that exactly one
// handler runs, on the network thread, also when the client is released early.
#include <gtest/gtest.h>

#include "engine/networking/account/authentication_network_manager.h"
#include "platform/http/http_transport.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/rest_client_testing.h"

using namespace engine;
using nlohmann::json;

namespace {

using rest_client_testing::Outcome;
using rest_client_testing::HeldTokens;

struct Nothing {};

// The wrapped key as the API writes it: five byte strings in Base64 and two numeric limits. It
// holds the same key as uploadKey, so "AAEC" here is the bytes 0, 1, 2 there, and the two must be
// changed together. It has no "id", since the id is given by the server.
json keyObject() {
    return {
        {"encrypted_master_private_key", "AAEC"},
        {"master_public_key", "AwQF"},
        {"master_nonce", "BgcI"},
        {"encrypted_mac_secret", "CQoL"},
        {"mac_nonce", "DA0O"},
        {"kdf_ops_limit", 2},
        {"kdf_mem_limit", 67108864},
    };
}

// A complete profile with its wrapped key nested inside. Tests take a fresh copy and change the
// part they are about, so a difference in the outcome comes from that change.
json profileObject() {
    return {
        {"id", "profile-1"},          {"trevix_login", "tl"},          {"trevix_password", "tp"},
        {"vpn_login", "vl"},          {"vpn_password", "vp"},          {"default_kdf_mem_limit", 67108864},
        {"default_kdf_ops_limit", 2}, {"encryption_key", keyObject()},
    };
}

shared::Bytes bytes(std::initializer_list<std::uint8_t> list) { return shared::Bytes(list); }

// The same key as keyObject, built from raw bytes. The constructor takes five byte strings in a
// row, then the operations limit before the memory limit, so a swapped pair would still compile;
// the comparison of the two forms below catches it.
AuthenticationEncryptionKey uploadKey() {
    return AuthenticationEncryptionKey(bytes({0, 1, 2}), bytes({3, 4, 5}), bytes({6, 7, 8}), bytes({9, 10, 11}),
                                       bytes({12, 13, 14}), 2, 67108864);
}

class AccountRestClientTest : public ::testing::Test {
protected:
    std::shared_ptr<HeldTokens> tokens = std::make_shared<HeldTokens>("identity-token");
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    // Held by shared_ptr because one test drops it while requests are pending. It is declared
    // after tokens and transport because its initializer uses both, and members are initialized in
    // the order of declaration. The host given here is the one expected in the request URLs.
    std::shared_ptr<AuthenticationNetworkManager> client = AuthenticationNetworkManager::create(
        std::make_shared<DefaultNetworkConfigurationProvider>(tokens, "api.example.test"), transport);

    void answer(int status, const QByteArray& body) { transport->enqueueResponse(status, body); }
    void answer(int status, const json& body) { answer(status, QByteArray::fromStdString(body.dump())); }

    // Returns a default request when none was recorded: EXPECT_EQ notes the failure but goes on,
    // and front() on an empty vector is undefined. With several requests the count fails and the
    // first is returned.
    platform::HttpRequest onlyRequest() {
        auto requests = transport->requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? platform::HttpRequest{} : requests.front();
    }
};

}  // namespace

TEST(AccountRecordsTest, ProfilesDecodeByTheirRules) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool decodes;
    };
    // An absent or null encryption_key means no key, but a key that is there and malformed fails
    // the whole profile. The limits are read as unsigned 64-bit numbers: 18446744073709551615,
    // which is 2^64 - 1, decodes, while -1, 2.5, true and "1024" don't. The VPN login may be null
    // but not a number, and the profile's id has to be a string. Base64 must be padded: "AAE" is
    // refused.
    const std::vector<Case> cases = {
        {"complete", [](json&) {}, true},
        {"no encryption_key", [](json& p) { p.erase("encryption_key"); }, true},
        {"encryption_key null", [](json& p) { p["encryption_key"] = nullptr; }, true},
        {"key without mac_nonce", [](json& p) { p["encryption_key"].erase("mac_nonce"); }, false},
        {"key id a number", [](json& p) { p["encryption_key"]["id"] = 7; }, true},
        {"key nonce not Base64", [](json& p) { p["encryption_key"]["master_nonce"] = "AAEC!"; }, false},
        {"key nonce unpadded", [](json& p) { p["encryption_key"]["master_nonce"] = "AAE"; }, false},
        {"key limit negative", [](json& p) { p["encryption_key"]["kdf_mem_limit"] = -1; }, false},
        {"key limit a boolean", [](json& p) { p["encryption_key"]["kdf_ops_limit"] = true; }, false},
        {"encryption_key a string", [](json& p) { p["encryption_key"] = "AAEC"; }, false},
        {"vpn_login null", [](json& p) { p["vpn_login"] = nullptr; }, true},
        {"vpn_login a number", [](json& p) { p["vpn_login"] = 5; }, false},
        {"trevix fields missing", [](json& p) { p.erase("trevix_login"), p.erase("trevix_password"); }, true},
        {"no id", [](json& p) { p.erase("id"); }, false},
        {"id a number", [](json& p) { p["id"] = 1; }, false},
        {"default ops limit -1", [](json& p) { p["default_kdf_ops_limit"] = -1; }, false},
        {"default ops limit 2.5", [](json& p) { p["default_kdf_ops_limit"] = 2.5; }, false},
        {"default mem limit as text", [](json& p) { p["default_kdf_mem_limit"] = "1024"; }, false},
        {"no default mem limit", [](json& p) { p.erase("default_kdf_mem_limit"); }, false},
        {"largest 64-bit limit", [](json& p) { p["default_kdf_mem_limit"] = std::uint64_t(18446744073709551615u); }, true},
        {"unknown members",
         [](json& p) {
             p["plan"] = {{"name", "family"}};
         },
         true},
    };
    for (const auto& c : cases) {
        // Built anew for each row; a shared object would carry one row's change into the next.
        json object = profileObject();
        c.change(object);
        auto profile = Profile::fromJSON(object);
        EXPECT_EQ(profile.has_value(), c.decodes) << c.name;
    }

    auto full = Profile::fromJSON(profileObject());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id(), "profile-1");
    EXPECT_EQ(full->trevixLogin(), "tl");
    EXPECT_EQ(full->trevixPassword(), "tp");
    EXPECT_EQ(full->vpnLogin(), "vl");
    EXPECT_EQ(full->vpnPassword(), "vp");
    EXPECT_EQ(full->defaultKdfMemLimit(), 67108864u);
    EXPECT_EQ(full->defaultKdfOpsLimit(), 2u);
    ASSERT_TRUE(full->encryptionKey());
    EXPECT_EQ(full->encryptionKey()->encryptedMasterPrivateKey(), bytes({0, 1, 2}));
    EXPECT_EQ(full->encryptionKey()->macNonce(), bytes({12, 13, 14}));
    EXPECT_EQ(full->encryptionKey()->kdfMemLimit(), 67108864u);
    // keyObject has no id, and a missing key id comes out empty instead of failing the decoding.
    EXPECT_FALSE(full->encryptionKey()->id());

    json withoutKey = profileObject();
    withoutKey["vpn_login"] = nullptr;
    withoutKey.erase("encryption_key");
    auto bare = Profile::fromJSON(withoutKey);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->encryptionKey());
    EXPECT_FALSE(bare->vpnLogin());
}

TEST(AccountRecordsTest, AKeyForUploadHasSevenMembersAndAServerKeyKeepsItsId) {
    const json uploaded = uploadKey().jsonDictionary();
    EXPECT_EQ(uploaded, keyObject()) << uploaded.dump();
    EXPECT_FALSE(uploaded.contains("id"));

    json fromServer = keyObject();
    // The id exists only once the server has stored the key. Decoding keeps it and encoding writes
    // it back, so this object has eight members where an upload has seven.
    fromServer["id"] = "key-9";
    auto decoded = AuthenticationEncryptionKey::fromJSON(fromServer);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id(), "key-9");
    EXPECT_EQ(decoded->jsonDictionary(), fromServer);
    // Read back, the bytes are the ones that were sent.
    auto roundTrip = AuthenticationEncryptionKey::fromJSON(uploaded);
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(*roundTrip, uploadKey());
}

TEST_F(AccountRestClientTest, RequestsGoOutAsTheAccountResourceExpects) {
    using Done = std::function<void()>;
    struct Case {
        const char* name;
        // Starts one client call and gives the same Done to its success and failure handlers, so
        // the test can wait for the end of the request without caring how it ended.
        std::function<void(Done)> send;
        const char* method;
        const char* path;
        std::optional<json> body;
    };
    auto ignore = [](Done done) { return [done](NetworkError) { done(); }; };
    // The push token goes out unchanged, spaces, slash and question mark included, since it
    // travels in the JSON body and not in the URL. An empty token is sent too, not left out.
    const std::vector<Case> cases = {
        {"profile", [&](Done done) { client->fetchProfile([done](Profile) { done(); }, ignore(done)); }, "GET",
         "/api/v1/auth/profile", std::nullopt},
        {"deletion", [&](Done done) { client->deleteProfile(done, ignore(done)); }, "DELETE", "/api/v1/auth/user", std::nullopt},
        {"key upload",
         [&](Done done) {
             client->updateEncryptionKey(
                 uploadKey(), [done](std::string) { done(); }, ignore(done));
         },
         "POST", "/api/v1/auth/profile/encryption-keys", keyObject()},
        {"push token", [&](Done done) { client->updateDeviceParameters(" token/with?odd chars ", done, ignore(done)); }, "PATCH",
         "/api/v1/auth/device", json{{"push_token", " token/with?odd chars "}}},
        {"empty push token", [&](Done done) { client->updateDeviceParameters("", done, ignore(done)); }, "PATCH",
         "/api/v1/auth/device", json{{"push_token", ""}}},
    };
    for (const auto& c : cases) {
        // The transport keeps what it recorded, so without this the second row would find two
        // requests and onlyRequest would fail.
        transport->clearRequests();
        answer(500, json{{"status", "error"}});
        Outcome<Nothing> outcome;
        c.send([&outcome] { outcome.success()({}); });
        ASSERT_TRUE(outcome.wait()) << c.name;
        const platform::HttpRequest request = onlyRequest();
        EXPECT_EQ(request.method, c.method) << c.name;
        EXPECT_EQ(request.url.toString().toStdString(), std::string("https://api.example.test") + c.path) << c.name;
        // The access token is sent as the bearer, while the identity token the holder was built
        // with must not appear in a header of its own.
        EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer access-token") << c.name;
        EXPECT_TRUE(request.header("X-Client-Version")) << c.name;
        EXPECT_FALSE(request.header("X-User-Identity")) << c.name;
        if (c.body) {
            EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json") << c.name;
            EXPECT_EQ(json::parse(request.body.toStdString()), *c.body) << c.name;
        } else {
            EXPECT_TRUE(request.body.isEmpty()) << c.name;
        }
    }
}

TEST_F(AccountRestClientTest, ProfileAnswersEndAsTheResponseCheckSays) {
    json complete = {{"status", "ok"}, {"profile", profileObject()}};
    json noMemLimit = complete;
    noMemLimit["profile"].erase("default_kdf_mem_limit");
    json noStatus = complete;
    noStatus.erase("status");
    json errorStatus = complete;
    // An envelope that calls itself an error, with a null message, still succeeds on a 200: the
    // status text has to be there but isn't weighed, and null counts as no message.
    errorStatus["status"] = "error";
    errorStatus["message"] = nullptr;
    json messageNumber = complete;
    messageNumber["message"] = 3;
    json badKey = complete;
    badKey["profile"]["encryption_key"].erase("mac_nonce");

    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<ResponseError> error;  // none: success
    };
    auto text = [](const json& j) { return QByteArray::fromStdString(j.dump()); };
    // The rows show the order of the checks. The status code comes first: 401 with a complete body
    // is badStatusCode(401). Then an empty body is invalidData, also for 204, which therefore
    // passes the status check. Last comes decoding, where broken JSON, an array at the top, a
    // missing required member and a member of the wrong type end alike in decodingFailed.
    const std::vector<Case> cases = {
        {"complete", 200, text(complete), std::nullopt},
        {"any status text", 200, text(errorStatus), std::nullopt},
        {"unauthorized", 401, text(complete), ResponseError::badStatusCode(401)},
        {"no content", 204, "", ResponseError::invalidData()},
        {"empty body", 200, "", ResponseError::invalidData()},
        {"not JSON", 200, "<html>", ResponseError::decodingFailed()},
        {"a JSON array", 200, "[]", ResponseError::decodingFailed()},
        {"no default_kdf_mem_limit", 200, text(noMemLimit), ResponseError::decodingFailed()},
        {"no status", 200, text(noStatus), ResponseError::decodingFailed()},
        {"message a number", 200, text(messageNumber), ResponseError::decodingFailed()},
        {"malformed wrapped key", 200, text(badKey), ResponseError::decodingFailed()},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        Outcome<Profile> outcome;
        client->fetchProfile(outcome.success(), outcome.failure());
        ASSERT_TRUE(outcome.wait()) << c.name;
        EXPECT_EQ(outcome.calls(), 1) << c.name;
        EXPECT_TRUE(outcome.onNetworkThread()) << c.name;
        if (c.error) {
            ASSERT_TRUE(outcome.error()) << c.name;
            // An error of another kind, such as a transport failure, has no response error to
            // read. invalidResponse takes its place, which no row expects, so the comparison fails
            // and prints the description.
            EXPECT_EQ(outcome.error()->responseError() ? *outcome.error()->responseError() : ResponseError::invalidResponse(),
                      *c.error)
                << c.name << ": " << outcome.error()->description();
        } else {
            ASSERT_TRUE(outcome.value()) << c.name;
            EXPECT_EQ(outcome.value()->id(), "profile-1") << c.name;
        }
    }

    transport->enqueue(platform::HttpResult::fromError(platform::HttpError::Code::timedOut, "no answer"));
    Outcome<Profile> offline;
    client->fetchProfile(offline.success(), offline.failure());
    ASSERT_TRUE(offline.wait());
    ASSERT_TRUE(offline.error() && offline.error()->transportError());
    EXPECT_EQ(offline.error()->transportError()->code, platform::HttpError::Code::timedOut);
}

TEST_F(AccountRestClientTest, WritesSucceedOnAnyDecodableEnvelope) {
    struct Case {
        const char* name;
        bool upload;  // else a deletion
        int status;
        QByteArray body;
        std::optional<ResponseError> error;
        std::string id;  // of a successful upload
    };
    // An upload needs an id from the server: left out it is invalidResponse, as the envelope
    // itself was readable, while a number in its place is decodingFailed. A deletion needs only a
    // readable envelope with a status, so even "error" with a 200 counts as done. A 409 fails
    // although its body has an id.
    const std::vector<Case> cases = {
        {"upload 200", true, 200, R"({"status":"ok","id":"key-1"})", std::nullopt, "key-1"},
        {"upload 201", true, 201, R"({"status":"created","id":"key-2","message":null})", std::nullopt, "key-2"},
        {"upload without id", true, 200, R"({"status":"ok"})", ResponseError::invalidResponse(), ""},
        {"upload with a numeric id", true, 200, R"({"status":"ok","id":7})", ResponseError::decodingFailed(), ""},
        {"upload refused", true, 409, R"({"status":"error","id":"key-3"})", ResponseError::badStatusCode(409), ""},
        {"deletion with an error status", false, 200, R"({"status":"error","message":"later"})", std::nullopt, ""},
        {"deletion with an empty body", false, 200, "", ResponseError::invalidData(), ""},
        {"deletion 204", false, 204, "", ResponseError::invalidData(), ""},
        {"deletion without status", false, 200, R"({"message":"ok"})", ResponseError::decodingFailed(), ""},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        // One Outcome type serves both kinds of call. A deletion has no value, so its handler
        // records the word "deleted", which the last check compares instead of an id.
        Outcome<std::string> outcome;
        if (c.upload) {
            client->updateEncryptionKey(uploadKey(), outcome.success(), outcome.failure());
        } else {
            client->deleteProfile([&outcome] { outcome.success()("deleted"); }, outcome.failure());
        }
        ASSERT_TRUE(outcome.wait()) << c.name;
        EXPECT_EQ(outcome.calls(), 1) << c.name;
        EXPECT_TRUE(outcome.onNetworkThread()) << c.name;
        if (c.error) {
            ASSERT_TRUE(outcome.error()) << c.name;
            ASSERT_TRUE(outcome.error()->responseError()) << c.name << ": " << outcome.error()->description();
            EXPECT_EQ(*outcome.error()->responseError(), *c.error) << c.name << ": " << outcome.error()->description();
        } else {
            ASSERT_TRUE(outcome.value()) << c.name;
            EXPECT_EQ(*outcome.value(), c.upload ? c.id : "deleted") << c.name;
        }
    }

    // QByteArray is spelled out because a bare string literal converts to either overload of
    // answer, and the call would be ambiguous. The device update reads its envelope like the other
    // writes, so text that isn't JSON is a decoding error.
    answer(200, QByteArray("not JSON"));
    Outcome<Nothing> device;
    client->updateDeviceParameters(
        "token", [&device] { device.success()({}); }, device.failure());
    ASSERT_TRUE(device.wait());
    ASSERT_TRUE(device.error() && device.error()->responseError());
    EXPECT_EQ(*device.error()->responseError(), ResponseError::decodingFailed());
}

TEST_F(AccountRestClientTest, AReleasedClientCancelsItsProfileButNotItsWrites) {
    // Keeps the tokens back, so both calls are still waiting for them when the client is released.
    tokens->hold = true;
    Outcome<Profile> profile;
    Outcome<Nothing> deletion;
    client->fetchProfile(profile.success(), profile.failure());
    client->deleteProfile([&deletion] { deletion.success()({}); }, deletion.failure());
    client.reset();
    // Answers by method, since the test doesn't rely on the order of the two requests. A profile
    // request that did go out would get a good answer, so the cancellation checked below can come
    // only from the release. The responder has to be in place before the tokens are let go.
    transport->setResponder([&](const platform::HttpRequest& request) {
        platform::HttpResponse response;
        response.statusCode = 200;
        response.body = request.method == "GET"
                            ? QByteArray::fromStdString(json{{"status", "ok"}, {"profile", profileObject()}}.dump())
                            : QByteArray(R"({"status":"ok"})");
        return platform::HttpResult::fromResponse(response);
    });
    tokens->release();

    ASSERT_TRUE(profile.wait());
    ASSERT_TRUE(deletion.wait());
    EXPECT_EQ(profile.calls(), 1);
    ASSERT_TRUE(profile.error());
    // The read ends as cancelled, yet its handler is still told. The deletion runs on to its real
    // answer, because dropping a write would lose something the user asked for.
    EXPECT_EQ(profile.error()->kind(), NetworkError::Kind::cancelled);
    EXPECT_EQ(deletion.calls(), 1);
    EXPECT_TRUE(deletion.value());
    EXPECT_TRUE(deletion.onNetworkThread());
}
