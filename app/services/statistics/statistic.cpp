/*
 * Runs the usage statistics on top of OvrelSupport. Starting checks the setting, lets the base
 * class make the library instance, sends the one-time tracking event and then starts the
 * heartbeat, whose callback goes through the same sendEvent(). Stopping halts the heartbeat before
 * the instance is released.
 */
#include "app/services/statistics/statistic.h"

#include <QDateTime>

#include "app/services/settings.h"
#include "app/services/statistics/server_environment.h"

namespace app {

Statistic& Statistic::shared() {
    static auto* instance =  // never destroyed: senders on other threads may use it until exit
        new Statistic(ServerEnvironment::statisticsURL(), statisticStorePath(kStatisticStoreFileName));
    return *instance;
}

// The parameter has been moved from by the time heartbeat_ is built, so its clock and timers come
// from this->environment().
Statistic::Statistic(QUrl endpoint, QString storagePath, Environment environment)
    : OvrelSupport(std::move(endpoint), std::move(storagePath), std::move(environment)),
      heartbeat_([this] { sendEvent(Events::Basic::heartbeat()); }, settings(), this->environment().clock,
                 this->environment().timers) {}

Statistic::~Statistic() = default;

void Statistic::startNotifying() {
    if (!settings().statisticEnabled()) return;
    OvrelSupport::startNotifying();
    // Must follow the base call: without an instance the event would be dropped.
    reportTrackingStart();
    heartbeat_.startBeating();
}

void Statistic::stopNotifying() {
    heartbeat_.stopBeating();
    OvrelSupport::stopNotifying();
}

void Statistic::reportTrackingStart() {
    if (settings().firstStatisticEventReported()) return;
    const StatisticSystemFacts& facts = *environment().facts;
    // A fact the system does not give stays in the payload as a null value; the screen size and
    // first launch are left out instead.
    auto orNull = [](const auto& value) { return value ? QVariant(*value) : QVariant(); };
    QVariantMap payload;
    payload.insert(EventKeys::deviceType, orNull(facts.modelIdentifier()));
    payload.insert(EventKeys::defaultBrowser, orNull(facts.defaultBrowser()));
    payload.insert(EventKeys::browsers, orNull(facts.installedBrowsers()));
    payload.insert(EventKeys::locale, facts.languageCode().value_or(QStringLiteral("en")));
    if (const auto screen = facts.mainScreenSize())
        payload.insert(EventKeys::screenResolution, QString::asprintf("%.fx%.f", screen->width(), screen->height()));
    if (const auto firstLaunch = settings().firstLaunchDate()) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(environment().clock().time_since_epoch());
        // Seconds relative to now: a first launch 90000 ms ago gives -90.0.
        payload.insert(EventKeys::firstLaunchDate, static_cast<double>(firstLaunch->toMSecsSinceEpoch() - now.count()) / 1000.0);
    }
    sendEvent(Events::Basic::trackingStart(), payload);
    settings().setFirstStatisticEventReported(true);
}

}  // namespace app
