#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/server_environment.h"
#include "app/services/statistics/statistic.h"
#include "common/version.h"
#include "ovrel/sqlite_storage.h"
#include "platform/core/deployment.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/http/http_transport.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace std::chrono_literals;
using namespace app;
using testing_support::waitFor;
using app_testing::dateOf;

namespace {

// Each getter returns the current field value, so a test can change a fact between two starts and
// see it in the next report. An empty optional stands for a fact the system could not give. With
// the defaults, browser and language are empty, which exercises the null default_browser and the
// "en" fallback.
class FakeFacts final : public StatisticSystemFacts {
public:
    std::optional<QString> version = QStringLiteral("12");
    // One value feeds two upload parameters: both device_id and uuid are expected to equal it.
    std::optional<QString> device = QStringLiteral("4E0F6A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7");
    std::optional<QString> model = QStringLiteral("Model 7");
    std::optional<QString> browser;
    std::optional<QStringList> browsers = QStringList{QStringLiteral("Firefox")};
    std::optional<QString> language;
    // Reported as text with whole numbers, so this size becomes "1440x900".
    std::optional<QSizeF> screen = QSizeF(1440, 900);

    std::optional<QString> systemVersion() const override { return version; }
    std::optional<QString> deviceID() const override { return device; }
    std::optional<QString> modelIdentifier() const override { return model; }
    std::optional<QString> defaultBrowser() const override { return browser; }
    std::optional<QStringList> installedBrowsers() const override { return browsers; }
    std::optional<QString> languageCode() const override { return language; }
    std::optional<QSizeF> mainScreenSize() const override { return screen; }
};

// The events in a store file, oldest first.
std::vector<ovrel::OVStatisticEvent> storedEvents(const QString& path) {
    // A file that cannot be opened or read counts as holding no events. That lets waitForStored
    // start polling before the sender has created its store.
    auto storage = ovrel::OVSQLiteStorage::open(path);
    if (!storage) return {};
    auto events = storage->fetchEvents(0);
    return events ? *events : std::vector<ovrel::OVStatisticEvent>();
}

std::vector<std::string> namesOf(const std::vector<ovrel::OVStatisticEvent>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.name);
    return names;
}

// A sender whose uploads never reach a server (nothing listens on the discard port), so every
// event it stores stays in its store file.
class StatisticTest : public ::testing::Test {
protected:
    // The facts and timers are shared pointers, so the test keeps a hold on the same objects the
    // sender uses and can change or inspect them while it runs.
    StatisticEnvironment environment() {
        return {&scoped_.settings(), facts_, clock_.clock(), timers_};
    }
    std::unique_ptr<Statistic> makeStatistic(const QUrl& endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/event"))) {
        return std::make_unique<Statistic>(endpoint, storePath(), environment());
    }
    QString storePath() const { return scoped_.home() + QStringLiteral("/cache/statistics/") + kStatisticStoreFileName; }
    Settings& settings() { return scoped_.settings(); }
    // Waits until the store holds count events and answers them.
    std::vector<ovrel::OVStatisticEvent> waitForStored(std::size_t count) {
        // Declared outside the polling lambda so that the last read is still there for the failure
        // message and the return value. The wait ends at count or more, and the equality check
        // afterwards fails if the sender stored more than expected.
        std::vector<ovrel::OVStatisticEvent> events;
        EXPECT_TRUE(waitFor([&] {
            events = storedEvents(storePath());
            return events.size() >= count;
        })) << "stored: " << events.size();
        EXPECT_EQ(events.size(), count);
        return events;
    }

    app_testing::ScopedSettings scoped_;
    std::shared_ptr<FakeFacts> facts_ = std::make_shared<FakeFacts>();
    app_testing::ManualClock clock_;
    std::shared_ptr<app_testing::ManualTimers> timers_ = std::make_shared<app_testing::ManualTimers>();
};

}  // namespace

TEST_F(StatisticTest, DoesNothingWhileStatisticsAreNotAllowed) {
    auto statistic = makeStatistic();
    // The statistics setting is deliberately left untouched here, while the other tests that
    // expect stored events from makeStatistic turn it on first.
    statistic->startNotifying();
    statistic->sendEvent(Events::Basic::launch());
    statistic->sendEvent(Events::General::appStatusChanged(), {{"status", "Protected"}});
    // Runs the event loop for a moment, so that work queued by the calls above would have had a
    // chance to create the store before its absence is checked.
    testing_support::spinFor(50ms);
    EXPECT_FALSE(QFileInfo::exists(storePath())) << "no library instance, no store";
    EXPECT_FALSE(settings().firstStatisticEventReported());
    EXPECT_EQ(settings().lastHartbeatDate(), std::nullopt);
    EXPECT_TRUE(timers_->pending().empty());
}

// The first start reports the machine once, with the first-launch age, and beats at once; a
// later start reports nothing again.
TEST_F(StatisticTest, ReportsTrackingStartOnceAndBeats) {
    settings().setStatisticEnabled(true);
    // 72 hours before the manual clock's now. The report gives the age as a negative number of
    // seconds: 72 * 3600 = 259200, hence -259200 below.
    settings().setFirstLaunchDate(dateOf(clock_.now() - 72h));
    auto statistic = makeStatistic();
    statistic->startNotifying();

    auto events = waitForStored(2);
    EXPECT_EQ(namesOf(events), (std::vector<std::string>{"tracking_start", "heartbeat"}));
    const nlohmann::json payload = events[0].payload.value_or(nlohmann::json());
    EXPECT_EQ(payload["device_type"], "Model 7");
    // An unknown browser is sent as an explicit null, unlike an unknown screen size, whose key is
    // left out. The key is tested first because reading a missing key from a const json object is
    // not allowed.
    EXPECT_TRUE(payload.contains("default_browser") && payload["default_browser"].is_null()) << payload.dump();
    EXPECT_EQ(payload["browsers"], nlohmann::json::array({"Firefox"}));
    EXPECT_EQ(payload["system_locale"], "en") << "no language: English";
    EXPECT_EQ(payload["screen_resolutions"], "1440x900");
    EXPECT_DOUBLE_EQ(payload["fl_date"].get<double>(), -259200.0);
    EXPECT_EQ((*events[0].parameters)["event_source"], "app");
    EXPECT_TRUE(settings().firstStatisticEventReported());
    EXPECT_EQ(settings().lastHartbeatDate(), dateOf(clock_.now()));
    // The next heartbeat is due in one day, 24 * 3600 = 86400 seconds, and it is the sole timer
    // left waiting.
    EXPECT_EQ(timers_->pending(), std::vector<double>{86400});

    statistic->stopNotifying();
    EXPECT_TRUE(timers_->pending().empty()) << "stopping stops the heartbeat";
    // Prepares a second report with other facts: a known language, no screen size and no
    // first-launch date. The flag is cleared so that the report is due again.
    facts_->language = QStringLiteral("de");
    facts_->screen.reset();
    settings().setFirstStatisticEventReported(false);
    settings().setFirstLaunchDate(std::nullopt);
    statistic->reportTrackingStart();
    EXPECT_TRUE(settings().firstStatisticEventReported()) << "marked even without a library instance";

    // The direct call above set the flag without storing anything, so it has to be cleared again
    // before a start will report. The clock has not moved since the first heartbeat, so this start
    // adds just one event, the third.
    settings().setFirstStatisticEventReported(false);
    statistic->startNotifying();
    events = waitForStored(3);
    const nlohmann::json second = events[2].payload.value_or(nlohmann::json());
    EXPECT_EQ(second["system_locale"], "de");
    EXPECT_FALSE(second.contains("screen_resolutions"));
    EXPECT_FALSE(second.contains("fl_date"));

    // Both marks are now set, so a restart should store nothing by itself. The launch event gives
    // the wait something to end on: had the restart reported anything, that event would be at
    // index 3 instead.
    statistic->stopNotifying();
    statistic->startNotifying();
    statistic->sendEvent(Events::Basic::launch());
    events = waitForStored(4);
    EXPECT_EQ(events[3].name, "launch") << "no second tracking start, no heartbeat within the day";
    statistic->stopNotifying();
}

// Events sent while stopped are dropped, not kept; the next start makes a new library instance
// on the same store. With debug logs on, each sent event is written to the log.
TEST_F(StatisticTest, DropsEventsWhileStopped) {
    settings().setStatisticEnabled(true);
    // With the tracking start marked as reported and a heartbeat dated now, starting adds no
    // events of its own. What the store holds then comes from the sendEvent calls alone.
    settings().setFirstStatisticEventReported(true);
    settings().setLastHartbeatDate(dateOf(clock_.now()));
    settings().setDebugLogsEnabled(true);
    auto statistic = makeStatistic();
    // Capturing has to begin before the first send, since the log lines checked below are looked
    // for in the standard error output.
    testing::internal::CaptureStderr();
    statistic->sendEvent(Events::Basic::focus());
    statistic->startNotifying();
    statistic->sendEvent(Events::AccountConfirm::alreadyConfirmedButtonClick());
    statistic->stopNotifying();
    statistic->sendEvent(Events::Basic::unfocus());
    statistic->startNotifying();
    statistic->sendEvent(Events::AccountConfirm::automaticallyConfirmed(), {{"n", 1}});
    const std::string logged = testing::internal::GetCapturedStderr();

    const auto events = waitForStored(2);
    // The two event constants share one stored name, so names alone cannot tell the entries apart.
    // Their sources can: the first is "user", the second "app". Both being present also shows that
    // the second library instance kept what the first one stored.
    EXPECT_EQ(namesOf(events), (std::vector<std::string>{"account_confirm_already_confirmed_button_click",
                                                         "account_confirm_already_confirmed_button_click"}));
    EXPECT_EQ((*events[0].parameters)["event_source"], "user");
    EXPECT_EQ((*events[1].parameters)["event_source"], "app");
    // This event was sent while stopped and is not in the store, yet it is logged. A log line
    // therefore means that sendEvent was called, not that the event was kept.
    EXPECT_NE(logged.find("Sending event: unfocus; source: user; payload: {}"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Sending event: account_confirm_already_confirmed_button_click; source: app; payload: {\"n\":1}"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Start sending statistic from"), std::string::npos) << logged;
    statistic->stopNotifying();
}

TEST_F(StatisticTest, NoInstanceWithoutAUsableEndpoint) {
    settings().setStatisticEnabled(true);
    // No address, a scheme other than http, and an address without a scheme, which QUrl reads as a
    // relative path. Since the tracking start is still unreported, a working instance would have
    // had something to store.
    for (const char* endpoint : {"", "ftp://127.0.0.1/event", "stats.example/event"}) {
        auto statistic = makeStatistic(QUrl(QString::fromLatin1(endpoint)));
        statistic->startNotifying();
        statistic->sendEvent(Events::Basic::launch());
        statistic->stopNotifying();
        EXPECT_FALSE(QFileInfo::exists(storePath())) << endpoint;
    }
}

// The survey's sender keeps its own store beside the application's, in the caches folder.
TEST_F(StatisticTest, SurveySenderUsesItsOwnStore) {
    // The variable takes effect through the reload, so both must come before the sender is made.
    // Unsetting it and reloading again keeps the endpoint from leaking into later tests, and the
    // sender still holds the address it was built with.
    qputenv("QUILLON_STATISTICS_ENDPOINT", "http://127.0.0.1:9/event");
    platform::DeploymentSettings::reload();
    auto survey = OvrelSupport::makeSurveySender(environment());
    qunsetenv("QUILLON_STATISTICS_ENDPOINT");
    platform::DeploymentSettings::reload();

    const QString caches = platform::cachesDirectory();
    EXPECT_EQ(survey->storagePath(), caches + QStringLiteral("/1AC8A69D-238F-48AE-949E-4A2686B208B6"));
    EXPECT_EQ(statisticStorePath(kStatisticStoreFileName), caches + QStringLiteral("/9A6BA5CC-DB0F-4DFC-9490-08BB6A1093FA"));
    EXPECT_TRUE(caches.startsWith(scoped_.home() + QStringLiteral("/cache/"))) << caches.toStdString();
    EXPECT_EQ(survey->endpoint(), QUrl(QStringLiteral("http://127.0.0.1:9/event")));

    survey->startNotifying();  // the survey sender is not gated by the setting
    survey->sendEvent(StatisticEvent(QStringLiteral("nps_survey_answer_step1"), EventSource::user),
                      {{EventKeys::npsAnswer, "9"}, {EventKeys::deviceID, "D"}});
    std::vector<ovrel::OVStatisticEvent> events;
    // An assertion that ends the test on failure, because events[0] is read right after it.
    ASSERT_TRUE(waitFor([&] {
        events = storedEvents(survey->storagePath());
        return !events.empty();
    }));
    EXPECT_EQ(events[0].name, "nps_survey_answer_step1");
    EXPECT_TRUE(survey->flush(60s));
    survey->stopNotifying();
    // Sending through the survey's sender must not create the application's store.
    EXPECT_FALSE(QFileInfo::exists(statisticStorePath(kStatisticStoreFileName)));
}

// Against the stand-in collector: uploaded events carry every base parameter.
TEST_F(StatisticTest, UploadedEventsCarryTheBaseParameters) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    settings().setStatisticEnabled(true);
    // Tracking start and heartbeat plus the 23 events of the loop make 25. Even i sends launch, a
    // user event, and odd i sends scanFinish, an app event, each with i as its breachesCount.
    auto statistic = makeStatistic(standin.url(QStringLiteral("/event")));
    statistic->startNotifying();  // tracking_start and heartbeat
    // 25 stored events make the library upload at once, as many as fit in one batch.
    for (int i = 0; i < 23; ++i)
        statistic->sendEvent(i % 2 ? Events::DarkWebScanner::scanFinish() : Events::Basic::launch(), {{EventKeys::breachesCount, i}});

    QJsonArray uploaded;
    ASSERT_TRUE(waitFor(
        [&] {
            // Asks the collector what it has received so far. A failed request, another status
            // than 200 or an empty list just means trying again until the 30 seconds are up.
            platform::HttpRequest request;
            request.url = standin.url(QStringLiteral("/standin/statistics/events"));
            const auto result = platform::HttpTransport::shared()->sendAndWait(request);
            if (!result.response || result.response->statusCode != 200) return false;
            uploaded = QJsonDocument::fromJson(result.response->body).array();
            return !uploaded.isEmpty();
        },
        30s));
    // Index 3 is read below, so four events are needed. The first batch may hold fewer than all
    // 25.
    ASSERT_GE(uploaded.size(), 4);
    for (const auto& value : uploaded) {
        const QJsonObject event = value.toObject();
        const QString name = event["event_name"].toString();
        SCOPED_TRACE(name.toStdString());
        // Launch is the one user event sent here; tracking_start, heartbeat and the scan events
        // come from the app.
        EXPECT_EQ(event["event_source"].toString(), name == "launch" ? "user" : "app");
        EXPECT_EQ(event["os_version"].toString(), "12");
        EXPECT_EQ(event["device_id"].toString(), *facts_->device);
        EXPECT_EQ(event["uuid"].toString(), *facts_->device);
        EXPECT_EQ(event["event_context"].toString(), "OafvrbwWzl");
        EXPECT_EQ(event["platform"].toString(), "Linux");
        EXPECT_EQ(event["product_version"].toString(), QString::fromStdString(shared::shortVersionString()));
        EXPECT_EQ(event["event_id"].toString().size(), 26);
    }
    EXPECT_EQ(uploaded[0].toObject()["event_name"].toString(), "tracking_start");
    // Order is kept on upload: index 0 is tracking_start, 1 the heartbeat, 2 the launch with i = 0
    // and 3 the scan event with i = 1, hence 1. The payload travels as a string of JSON inside the
    // event, so it is parsed a second time.
    EXPECT_EQ(QJsonDocument::fromJson(uploaded[3].toObject()["payload"].toString().toUtf8()).object()["breachesCount"].toInt(), 1);
    statistic->stopNotifying();
}
