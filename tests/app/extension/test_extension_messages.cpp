// The extension message protocol: frames and the JSON envelope, application-initiated messages
// and the per-user "initialAction" record, the gating of requests, the reply paths of the command
// base, and what the debug log may show.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/extension/browser_extension_command.h"
#include "app/extension/browser_extension_message_builder.h"
#include "app/extension/browser_extension_outgoing_messages_builder.h"
#include "app/extension/browser_extension_state_controller.h"
#include "app/extension/extension_message_log.h"
#include "app/extension/handled_extension_commands.h"
#include "app/services/privacy_user_defaults.h"
#include "platform/core/base64.h"
#include "tests/app/extension/support/extension_fakes.h"

using namespace app;
using nlohmann::json;

namespace {

// Base64 output is plain ASCII, so the Latin-1 conversion loses nothing. This overload takes raw
// bytes so that a test can also frame text that is not JSON or not UTF-8, which the overload for
// JSON values cannot produce.
QString frameOf(const QByteArray& bytes) { return QString::fromLatin1(platform::base64Encode(bytes)); }
QString frameOf(const json& value) { return frameOf(QByteArray::fromStdString(value.dump())); }

// A new builder for each frame means that nothing carries over from one case to the next. The
// false asks for the unencrypted path, which works without a cryptor.
std::optional<CWBrowserExtensionMessage> read(const QString& frame) {
    return CWBrowserExtensionMessageBuilder().messageWithString(frame, false);
}

// A null user leaves the fake's current user as it was constructed. The tests keep the returned
// pointer so that they can switch users while a record or a builder is still using the same
// settings.
std::shared_ptr<extension_testing::FakePerUserSettings> settingsFor(const char* user) {
    auto settings = std::make_shared<extension_testing::FakePerUserSettings>();
    if (user) settings->setCurrentUser(QString::fromLatin1(user));
    return settings;
}

}  // namespace

TEST(ExtensionFrames, FramesThatAreNotMessagesGiveNothing) {
    const json valid = {{"type", "GetDeviceID"}, {"id", 7}};
    QString wrapped = frameOf(valid);
    // Position 8 is a multiple of four, so the line break falls between two complete Base64
    // groups. A decoder that skipped white space would still find the valid message, which is why
    // this frame shows that the decoding is strict.
    wrapped.insert(8, QLatin1Char('\n'));
    QString unpadded = frameOf(QByteArray::fromStdString(valid.dump()) + "x");
    while (unpadded.endsWith(QLatin1Char('='))) unpadded.chop(1);
    struct Case {
        const char* what;
        QString frame;
    };
    // The rows go through the layers in order: the Base64 text, then the decoded bytes, which must
    // be UTF-8 and hold a JSON object, then the members, of which "type" must be a string and "id"
    // a number. The second row is good JSON sent without Base64, so the reader must not fall back
    // to plain text.
    const Case cases[] = {
        {"empty", QString()},
        {"not Base64", QStringLiteral("{\"type\":\"GetDeviceID\",\"id\":7}")},
        {"Base64 with a line break", wrapped},
        {"Base64 without its padding", unpadded},
        {"a character outside ASCII", frameOf(valid) + QChar(0x00e9)},
        {"a JSON array", frameOf(json::array({valid}))},
        {"a JSON string", frameOf(json("GetDeviceID"))},
        {"not JSON", frameOf(QByteArray("type=GetDeviceID"))},
        {"text that is not UTF-8", frameOf(QByteArray("{\"type\":\"Get\xff\",\"id\":7}"))},
        {"no type", frameOf(json{{"id", 7}})},
        {"a type that is not a string", frameOf(json{{"type", 14}, {"id", 7}})},
        {"no id", frameOf(json{{"type", "GetDeviceID"}})},
        {"an id that is a string", frameOf(json{{"type", "GetDeviceID"}, {"id", "7"}})},
        {"an id that is null", frameOf(json{{"type", "GetDeviceID"}, {"id", nullptr}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read(c.frame).has_value());
    }
    // The counter-check: the unchanged message is accepted, so the altered frames above are not
    // refused because of the message they start from.
    EXPECT_TRUE(read(frameOf(valid)).has_value());
}

TEST(ExtensionFrames, MembersOfAnotherTypeReadAsAbsent) {
    struct Case {
        const char* what;
        json input;
        std::uint64_t status;
        bool hasPayload;
    };
    // Unlike "type" and "id", these two members are optional, and a wrong type does not reject the
    // message. A status that is not a number reads as 0, and a real one loses its fraction, so 2.9
    // gives 2. A payload counts as present when it is an object, even an empty one.
    const Case cases[] = {
        {"status as the string \"1\"", {{"type", "T"}, {"id", 1}, {"status", "1"}}, 0, false},
        {"status absent", {{"type", "T"}, {"id", 1}}, 0, false},
        {"status 1", {{"type", "T"}, {"id", 1}, {"status", 1}}, 1, false},
        {"status as a real", {{"type", "T"}, {"id", 1}, {"status", 2.9}}, 2, false},
        {"payload as an array", {{"type", "T"}, {"id", 1}, {"payload", json::array({1})}}, 0, false},
        {"payload as a string", {{"type", "T"}, {"id", 1}, {"payload", "x"}}, 0, false},
        {"payload as an object", {{"type", "T"}, {"id", 1}, {"payload", json::object()}}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = read(frameOf(c.input));
        // Stops here when there is no message, because the lines below dereference it.
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->status(), c.status);
        // An absent payload is a null pointer, so callers have to test it before they look up a
        // member.
        EXPECT_EQ(message->payload() != nullptr, c.hasPayload);
    }
}

TEST(ExtensionFrames, RepliesRepeatTypeAndIdInCompactJSON) {
    // The id is a fraction on purpose: the reply must repeat the number as it came, without
    // rounding it to an integer. The request's own payload must not show up in the reply.
    auto request = read(frameOf(json{{"type", "GetDeviceID"}, {"id", 12.5}, {"payload", {{"a", 1}}}}));
    ASSERT_TRUE(request.has_value());
    const auto reply = request->responseMessage(json{{"deviceID", "X"}}, 0);
    auto frame = CWBrowserExtensionMessageBuilder().outgoingString(reply, false);
    ASSERT_TRUE(frame.has_value());
    const auto text = platform::base64Decode(frame->toStdString());
    ASSERT_TRUE(text.has_value());
    // None of the names and values in this reply contains a space, so a space could come only from
    // JSON written with indentation or separators.
    EXPECT_FALSE(text->contains(' ')) << text->toStdString();
    // Comparing parsed values keeps the order of the members out of the test.
    EXPECT_EQ(json::parse(text->toStdString()),
              (json{{"type", "GetDeviceID"}, {"id", 12.5}, {"status", 0}, {"payload", {{"deviceID", "X"}}}}));

    // No payload, no member; no cryptor, no encrypted frame.
    const auto bare = request->responseMessage(std::nullopt, 1);
    // The whole object is compared, so a "payload" member holding null would fail here too.
    EXPECT_EQ(bare.dictionaryRepresentation(), (json{{"type", "GetDeviceID"}, {"id", 12.5}, {"status", 1}}));
    EXPECT_FALSE(CWBrowserExtensionMessageBuilder().outgoingString(bare, true).has_value());
    // This frame was built on the plain path and has a type and an id, so it is the request for
    // decryption that makes the reader refuse it.
    EXPECT_FALSE(CWBrowserExtensionMessageBuilder().messageWithString(*frame, true).has_value());
}

TEST(ExtensionOutgoingMessages, InitialActionIsOneOnlyForTheFirstMessageOfATypePerUser) {
    auto settings = settingsFor("alice");
    // The builder asks the record whether a type was handled before, and the record keeps its
    // answers in the settings of the current user. Switching the user in the settings is therefore
    // enough to change what the same builder returns.
    CWBrowserExtensionOutgoingMessagesBuilder builder(std::make_shared<HandledExtensionCommands>(settings));
    // The -1 stands for "no message" and cannot be confused with the two real values, 0 and 1.
    // Calling this changes state, since building a message already records its type for the
    // current user.
    const auto initialAction = [&](int type) {
        auto message = builder.outgoingMessage(type);
        return message ? message->payload()->at("initialAction").get<int>() : -1;
    };
    EXPECT_EQ(initialAction(1), 1) << "built, even if it is never sent";
    EXPECT_EQ(initialAction(1), 0);
    EXPECT_EQ(initialAction(2), 1);
    settings->setCurrentUser(QStringLiteral("bob"));
    // Type 1 is already recorded for alice, yet bob gets 1, because his record is separate.
    EXPECT_EQ(initialAction(1), 1);
    settings->setCurrentUser(QStringLiteral("alice"));
    // Alice's record outlived the switch to bob, so her type 1 still gives 0. The number passed in
    // serves as the message's id and also selects its type name.
    EXPECT_EQ(builder.outgoingMessage(1)->dictionaryRepresentation(),
              json::parse(R"({"type":"EnableAntiTracking","id":1,"status":0,"payload":{"initialAction":0}})"));

    // Nobody signed in: the record reads as empty and is not written.
    settings->setCurrentUser(std::nullopt);
    // The count is taken after signing out, so an entry created for a missing user would show up
    // as a difference below.
    const auto users = settings->userCount();
    EXPECT_EQ(initialAction(4), 1);
    // Still 1 on the second call: with no user there is nowhere to remember the first one.
    EXPECT_EQ(initialAction(4), 1);
    EXPECT_EQ(settings->userCount(), users);

    // A number without a message type gives no message at all, and that includes zero and negative
    // numbers.
    for (int type : {0, 6, -1}) EXPECT_EQ(builder.outgoingMessage(type), std::nullopt) << type;
    // The caller's payload members travel in the message beside "initialAction". This works with
    // nobody signed in, which is still the state here.
    auto whitelist = builder.outgoingMessage(3, json{{"whitelist", json::array({"a.com"})}});
    ASSERT_TRUE(whitelist.has_value());
    EXPECT_EQ(whitelist->actionType(), "AntiTrackingWhitelistDidUpdate");
    EXPECT_EQ(whitelist->identifier(), 3);
    EXPECT_EQ(whitelist->payload()->at("whitelist"), json::array({"a.com"}));
}

TEST(ExtensionOutgoingMessages, StoredValuesAreReadAsBooleans) {
    auto settings = settingsFor("alice");
    HandledExtensionCommands record(settings);
    struct Case {
        QVariant stored;
        int initialAction;
    };
    // The result is the inverse of the stored value: true means already handled and gives 0, false
    // or a missing value gives 1. Numbers and strings are accepted as well, so "YES" and "1" count
    // as true while "no" and "0" count as false.
    const Case cases[] = {
        {QVariant(), 1},        {true, 0},  {false, 1}, {1, 0},           {0, 1},
        {QStringLiteral("true"), 0}, {QStringLiteral("YES"), 0}, {QStringLiteral("no"), 1},
        {QStringLiteral("0"), 1},  {QStringLiteral("1"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // Writes the stored map directly instead of going through record(), which is how values
        // other than booleans get in. The whole map is replaced, so no row sees the entry of the
        // row before.
        settings->setValue(PrivacyUserDefaultsKeys::handledExtensionCommands, QVariantMap{{QStringLiteral("GetDeviceID"), c.stored}});
        EXPECT_EQ(record.processingStatus("GetDeviceID"), c.initialAction);
    }
}

TEST(ExtensionOutgoingMessages, RecordsFromManyThreadsAtOnceAreAllKept) {
    auto settings = settingsFor("alice");
    auto record = std::make_shared<HandledExtensionCommands>(settings);
    // Each thread records its own 40 names, numbered t * 40 + i: thread 2 writes Type80 to
    // Type119. That makes 320 different names in total.
    constexpr int kThreads = 8, kTypesEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The names of one user share a single stored map, so recording one means reading the
            // map, adding to it and writing it back. If two threads interleaved there, the later
            // write would drop the name added by the other.
            for (int i = 0; i < kTypesEach; ++i) record->record("Type" + std::to_string(t * kTypesEach + i));
        });
    }
    for (auto& thread : threads) thread.join();
    // A lost name would read as 1, the value for a type not handled yet.
    for (int i = 0; i < kThreads * kTypesEach; ++i) {
        EXPECT_EQ(record->processingStatus("Type" + std::to_string(i)), 0) << i;
    }
}

TEST(ExtensionStateController, RequestsAreGatedByEncryptionAndAuthentication) {
    using Action = CWBrowserExtensionMessageAction;
    struct Case {
        const char* type;
        bool crypted;
        bool authenticated;
        Action action;
    };
    // A handshake has to arrive in plain text, and one that comes during an authenticated session
    // ends that session before it is processed. Other types need both encryption and
    // authentication. The gate does not check whether a type exists, so "NotAType" passes, and it
    // compares case, so "handshake" is treated as an ordinary type and dropped.
    const Case cases[] = {
        {"Handshake", false, false, Action::process},
        {"Handshake", false, true, Action::deauthenticateAndProcess},
        {"Handshake", true, false, Action::drop},
        {"Handshake", true, true, Action::drop},
        {"GetDeviceID", true, true, Action::process},
        {"NotAType", true, true, Action::process},
        {"GetDeviceID", true, false, Action::drop},
        {"GetDeviceID", false, false, Action::drop},
        {"GetDeviceID", false, true, Action::drop},
        {"handshake", false, false, Action::drop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.crypted ? " encrypted" : " plain") +
                     (c.authenticated ? " authenticated" : " unauthenticated"));
        // A new controller for each row, because authentication is state that would leak into the
        // next row. It starts out unauthenticated.
        CWBrowserExtensionStateController controller;
        if (c.authenticated) controller.switchIntoAuthenticatedState();
        auto message = CWBrowserExtensionMessage::make(c.type, std::nullopt, 1, 0);
        EXPECT_EQ(controller.actionForMessage(*message, c.crypted), c.action);
    }
}

TEST(ExtensionStateController, ObserversSeeFalseThenTrueOnEveryAuthentication) {
    auto controller = std::make_shared<CWBrowserExtensionStateController>();
    CWBrowserExtensionAuthenticator authenticator;
    // The authenticator changes the state through its delegate, so the test calls the one object
    // and observes the other.
    authenticator.setDelegate(controller);
    std::vector<bool> seen;
    auto token = controller->authenticated().observe([&](bool, bool now) { seen.push_back(now); });
    authenticator.confirmAuthentication();
    authenticator.confirmAuthentication();
    authenticator.deauthenticate();
    // The second confirmation comes while the state is already true, and observers still see false
    // before true. A renewed authentication is thus visible as a change. The last false comes from
    // deauthenticate().
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_FALSE(authenticator.authenticated());
}

namespace {

// A command whose work the test chooses, with the base's reply paths in reach.
class ProbeCommand final : public CWBrowserExtensionCommand {
public:
    using CWBrowserExtensionCommand::CWBrowserExtensionCommand;
    // Does nothing, since the tests call the reply paths themselves.
    void execute() override {}
    using CWBrowserExtensionCommand::handleError;
    using CWBrowserExtensionCommand::performResponseHandler;
    using CWBrowserExtensionCommand::validatePayload;
};

// Collects replies in the order they are sent. The handler keeps a pointer to this object, so it
// must outlive the commands that use it.
struct Replies {
    std::vector<json> received;
    CWBrowserExtensionCommand::ResponseHandler handler() {
        return [this](const CWBrowserExtensionMessage& reply) { received.push_back(reply.dictionaryRepresentation()); };
    }
};

// Each call makes a new command with the same type and id, while the record is shared between
// them. That is what lets a test follow "initialAction" from one command to the next.
std::unique_ptr<ProbeCommand> probe(const json& payload, Replies& replies, std::shared_ptr<HandledExtensionCommands> record) {
    auto command = std::make_unique<ProbeCommand>(*CWBrowserExtensionMessage::make("GetDeviceID", payload, 5, 0));
    command->setResponseHandler(replies.handler());
    command->setHandledCommands(std::move(record));
    return command;
}

}  // namespace

TEST(ExtensionCommandBase, SuccessRepliesCarryInitialActionAndErrorRepliesDoNotConsumeIt) {
    auto record = std::make_shared<HandledExtensionCommands>(settingsFor("alice"));
    Replies replies;

    // The temporary command is gone at the end of the statement, so its reply has to be delivered
    // before handleError returns.
    probe(json::object(), replies, record)->handleError();
    probe(json::object(), replies, record)->handleError(std::string("No device identifier"));
    auto success = probe(json::object(), replies, record);
    success->performResponseHandler(success->message().responseMessage(json{{"deviceID", "ABC"}}, 0));
    // A second reply from the same command is dropped. Six reply calls on five commands therefore
    // leave five replies, and "again" must not be among them.
    success->performResponseHandler(success->message().responseMessage(json{{"deviceID", "again"}}, 0));
    auto second = probe(json::object(), replies, record);
    second->performResponseHandler(second->message().responseMessage(std::nullopt, 0));
    probe(json::object(), replies, record)->performResponseHandler(std::nullopt);

    ASSERT_EQ(replies.received.size(), 5u) << "one reply per command";
    // An error carries its status twice, in the message and in the payload, and has no
    // "initialAction".
    EXPECT_EQ(replies.received[0], (json{{"type", "GetDeviceID"}, {"id", 5}, {"status", 1}, {"payload", {{"status", 1}}}}));
    EXPECT_EQ(replies.received[1]["payload"], (json{{"status", 1}, {"description", "No device identifier"}}));
    // Two errors came before this reply and it still has 1, so the first success is the one that
    // uses up the initial action.
    EXPECT_EQ(replies.received[2],
              (json{{"type", "GetDeviceID"}, {"id", 5}, {"status", 0}, {"payload", {{"deviceID", "ABC"}, {"initialAction", 1}}}}));
    // This reply was made without a payload, and one was created to hold "initialAction". The
    // value is 0 because the success before it recorded the type.
    EXPECT_EQ(replies.received[3]["payload"], (json{{"initialAction", 0}}));
    EXPECT_EQ(replies.received[4]["payload"], (json{{"status", 1}})) << "no reply takes the error path";
}

TEST(ExtensionCommandBase, PayloadsWithNullTopLevelValuesAreNotValid) {
    struct Case {
        const char* what;
        std::optional<json> payload;
        bool valid;
    };
    // The check looks at the values directly under the payload and does not descend, so a null
    // deeper down passes. A missing payload is not valid, but an empty one is.
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"empty", json::object(), true},
        {"a null member", json{{"domain", nullptr}}, false},
        {"a null inside a member", json{{"domain", {{"name", nullptr}}}}, true},
        {"a null inside an array", json{{"items", json::array({nullptr})}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeCommand command(*CWBrowserExtensionMessage::make("GetDeviceID", c.payload, 1, 0));
        EXPECT_EQ(command.validatePayload(), c.valid);
    }
}

TEST(ExtensionMessageLog, SecretsAreRedactedAndDepthIsBounded) {
    const auto message = CWBrowserExtensionMessage::make(
        "SaveDomainCredentials",
        json{{"domain", "shop.example"},
             {"credentialItems", json::array({{{"email", "a@b.c"}, {"password", "hunter2"}}})},
             {"card", {{"number", "4242424242424242"}, {"cvc", "123"}}},
             {"nested", {{"password", "swordfish"}}}},
        9, 0);
    const std::string text = loggableMessageText(*message);
    // The domain must stay readable, so a log text that hides everything would fail as well.
    EXPECT_NE(text.find("shop.example"), std::string::npos) << text;
    // The secrets sit in an object inside an array, in a nested object and under "nested", so
    // redaction has to reach below the top level. The cvc is searched with its closing quote to
    // match the end of a string value, not the digits 123 elsewhere.
    for (const char* secret : {"hunter2", "a@b.c", "4242424242424242", "123\"", "swordfish"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }

    json deep = json::array();
    // Moving hands the inner array to the new outer one. A copy would walk through the levels
    // built so far on each of the 100000 rounds.
    for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
    const auto deepMessage = CWBrowserExtensionMessage::make("T", json{{"deep", std::move(deep)}}, 1, 0);
    // Walking down 100000 levels by recursion could exhaust the stack. Below its limit the log
    // writes a marker instead.
    EXPECT_NE(loggableMessageText(*deepMessage).find("<nested>"), std::string::npos);
}
