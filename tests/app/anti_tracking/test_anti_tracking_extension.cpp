// The anti-tracking manager behind the real extension server: its switch reaches every
// connected extension, and an extension's tracker reports reach its counters.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/extension/browser_extension_controller.h"
#include "app/extension/extension_origin_permissions.h"
#include "app/extension/handled_extension_commands.h"
#include "app/shell/anti_tracking_session.h"
#include "tests/app/extension/support/extension_server_support.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

using namespace extension_testing;
using nlohmann::json;

namespace {

// A message without a type gives "?" instead of being skipped, so position n of the result is
// still message n of the client. The test relies on that when it indexes by arrival.
std::vector<std::string> types(const std::vector<json>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.value("type", "?"));
    return out;
}

}  // namespace

TEST(AntiTrackingExtensionLink, SwitchIsBroadcastAndReportsRaiseTheCounters) {
    app_testing::ScopedSettings scopedSettings;
    QTemporaryDir dir;
    auto data = app::WebDomainDataSession::create(QStringLiteral("ada@example.com"), dir.path());
    data->loadDatabases();
    auto tracking = app::AntiTrackingSession::create(data);
    ASSERT_TRUE(tracking);
    auto& manager = *tracking->manager();

    auto perUser = std::make_shared<FakePerUserSettings>();
    perUser->setCurrentUser(QStringLiteral("ada"));
    app::CWBrowserExtensionController::Collaborators c;
    c.trackerManager = tracking;
    auto keys = std::make_shared<FakeKeysProvider>();
    c.clientKeysProvider = keys;
    c.handledCommands = std::make_shared<app::HandledExtensionCommands>(perUser);
    c.originPermissions = std::make_shared<app::ExtensionOriginPermissions>(perUser);
    c.settings = &scopedSettings.settings();
    app::CWBrowserExtensionController::Options options;
    options.ports = {freePort()};
    options.allowedOrigins = {QString::fromLatin1(kExtensionOrigin)};
    auto server = app::CWBrowserExtensionController::create(std::move(c), std::move(options));
    ASSERT_TRUE(server);
    server->startServer();

    ExtensionClient first;
    // The port is asked of the running server, and the optional is dereferenced, so startServer()
    // has to come first.
    ASSERT_TRUE(first.open(*server->listeningPort()));
    ASSERT_TRUE(first.handshake());
    // messages() keeps growing, so each wait names the total so far: two after the handshake, then
    // three and four as the switch moves. The broadcasts are therefore found at index 2 and index
    // 3.
    ASSERT_TRUE(first.waitForMessages(2));
    EXPECT_EQ(types(first.messages())[0], "DisableAntiTracking") << "a new user starts with anti-tracking off";
    ExtensionClient second;
    ASSERT_TRUE(second.open(*server->listeningPort()));
    ASSERT_TRUE(second.handshake());
    // The second client must hold its two opening messages before the switch moves. Otherwise its
    // index 2 could be a late opening message and not the broadcast.
    ASSERT_TRUE(second.waitForMessages(2));

    // Every switch change reaches every authenticated extension.
    manager.enableAntiTracking();
    ASSERT_TRUE(first.waitForMessages(3));
    ASSERT_TRUE(second.waitForMessages(3));
    EXPECT_EQ(types(first.messages())[2], "EnableAntiTracking");
    EXPECT_EQ(types(second.messages())[2], "EnableAntiTracking");
    manager.disableAntiTracking();
    ASSERT_TRUE(first.waitForMessages(4));
    EXPECT_EQ(types(first.messages())[3], "DisableAntiTracking");
    // A change of the switch restarts the counters, so the reports below are counted from zero.
    manager.enableAntiTracking();

    // Reports count at once, and are never answered.
    const json reports[] = {
        {{"domain", "news.example"}, {"requestURL", "https://t.example/a.js"}, {"status", "blocked"}},
        {{"domain", "news.example"}, {"requestURL", "https://t.example/a.js"}, {"status", "blocked"}},
        {{"domain", "news.example"}, {"requestURL", "https://t.example/b.js"}, {"status", "permitted"}},
        {{"domain", "news.example"}, {"status", "blocked"}},
    };
    int id = 100;
    for (const json& payload : reports) {
        first.sendEncrypted({{"type", "AntiTrackingDidFilterRequest"}, {"id", ++id}, {"status", 0}, {"payload", payload}});
    }
    // The blocked a.js comes twice for the same site and counts once; the permitted b.js counts
    // once; hence 1 and 1. Since no report is acknowledged, the test has to poll the counters.
    ASSERT_TRUE(testing_support::waitFor([&] { return manager.blockedTrackersNumber() == 1 && manager.permittedTrackersNumber() == 1; }));

    // The whitelist reply stays empty, also with a whitelisted site; a reply proves every report
    // before it was read.
    manager.setDomainWhitelisted(QStringLiteral("news.example"), true);
    // The reports took the ids 101 to 104, so this request goes out as 105 and shares its id with
    // none of them.
    auto reply = first.request("GetAntiTrackingWhitelist", ++id);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["payload"]["whitelist"], json::array());
    // This is looked at only once the reply is in, because an answer to an earlier report would by
    // then be among the messages.
    for (const json& message : first.messages()) EXPECT_NE(message.value("type", ""), "AntiTrackingDidFilterRequest");
    server->stopServer();
}
