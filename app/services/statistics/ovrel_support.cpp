/*
 * Connects the application's events to the statistics library. startNotifying() builds the library
 * object from the endpoint, the SQLite store and the machine facts, and sendEvent() passes events
 * to it until stopNotifying() drops it. Events sent while there is no such object are not queued
 * here. The mutex guards only the pointer: each method takes its own shared copy and calls the
 * library without the lock, so an object in use survives a concurrent stop.
 */
#include "app/services/statistics/ovrel_support.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/services/settings.h"
#include "app/services/statistics/server_environment.h"
#include "common/version.h"
#include "ovrel/sqlite_storage.h"
#include "ovrel/statistic.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"

namespace app {

namespace {

// The payload as compact JSON text; values without a JSON form (an invalid QVariant among them)
// become null.
QByteArray payloadText(const QVariantMap& payload) {
    return QJsonDocument(QJsonObject::fromVariantMap(payload)).toJson(QJsonDocument::Compact);
}

nlohmann::json payloadJSON(const QVariantMap& payload) {
    const QByteArray text = payloadText(payload);
    // The last argument turns exceptions off, so text that fails to parse gives a discarded value
    // instead of a throw.
    return nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
}

bool usableEndpoint(const QUrl& url) {
    // A host is required as well as validity, since QUrl accepts relative addresses such as
    // "path/only" as valid.
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

}  // namespace

QString statisticStorePath(const char* fileName) { return QDir(platform::cachesDirectory()).filePath(QString::fromLatin1(fileName)); }

OvrelSupport::OvrelSupport(QUrl endpoint, QString storagePath, Environment environment)
    : endpoint_(std::move(endpoint)), storagePath_(std::move(storagePath)), environment_(std::move(environment)) {
    // Each member left empty by the caller gets its default here, so the other methods can use
    // settings, facts, clock and timers without checking for null.
    if (!environment_.settings) environment_.settings = &Settings::standard();
    if (!environment_.facts) environment_.facts = std::make_shared<const MachineStatisticFacts>();
    if (!environment_.clock) environment_.clock = ovrel::systemClock();
    if (!environment_.timers) environment_.timers = ovrel::OVTimerScheduler::mainQueue();
}

OvrelSupport::~OvrelSupport() = default;

std::unique_ptr<OvrelSupport> OvrelSupport::makeSurveySender(Environment environment) {
    return std::make_unique<OvrelSupport>(ServerEnvironment::statisticsURL(), statisticStorePath(kSurveyStoreFileName),
                                          std::move(environment));
}

// Returns null when the endpoint is unusable or the store can't be opened; callers then go on
// without statistics. The store is opened only after the endpoint passes, so a bad address never
// touches the disk.
std::shared_ptr<ovrel::OVStatistic> OvrelSupport::newFrameworkInstance() const {
    if (!usableEndpoint(endpoint_)) return nullptr;
    auto storage = ovrel::OVSQLiteStorage::open(storagePath_);
    if (!storage) return nullptr;
    const StatisticSystemFacts& facts = *environment_.facts;
    const std::optional<QString> deviceID = facts.deviceID();
    nlohmann::json parameters = nlohmann::json::object();
    // A fact the machine can't supply leaves its key out altogether, rather than sending an empty
    // value.
    if (auto version = facts.systemVersion()) parameters[EventKeys::osVersion.data()] = version->toStdString();
    if (deviceID) parameters[EventKeys::deviceID.data()] = deviceID->toStdString();
    parameters[EventKeys::context.data()] = kContext;
    auto statistic = std::make_shared<ovrel::OVStatistic>(endpoint_, std::move(storage), std::move(parameters));
    statistic->setProductVersion(shared::shortVersionString());
    // The device identifier travels twice: as "device_id" and as the library's "uuid".
    statistic->setDeviceID(deviceID ? std::optional<std::string>(deviceID->toStdString()) : std::nullopt);
    return statistic;
}

std::shared_ptr<ovrel::OVStatistic> OvrelSupport::instance() const {
    std::lock_guard lock(mutex_);
    return statistic_;
}

void OvrelSupport::sendEvent(const StatisticEvent& event) { send(event, nullptr); }

void OvrelSupport::sendEvent(const StatisticEvent& event, const QVariantMap& payload) { send(event, &payload); }

// The payload pointer is null for the overload without one. The debug line is written before the
// instance check, so a logged event isn't necessarily one that was handed to the library.
void OvrelSupport::send(const StatisticEvent& event, const QVariantMap* payload) {
    if (settings().debugLogsEnabled()) {
        platform::log("Sending event: " + event.name().toStdString() + "; source: " + std::string(rawValue(event.source()).data()) +
                      "; payload: " + (payload ? payloadText(*payload).toStdString() : std::string("{}")));
    }
    auto statistic = instance();
    if (!statistic) return;
    const nlohmann::json parameters = {{EventKeys::source.data(), rawValue(event.source()).data()}};
    // No payload is passed as JSON null, while an empty map becomes an empty object; the log shows
    // {} for both.
    statistic->notifyStatisticEvent(event.name().toStdString(), parameters, payload ? payloadJSON(*payload) : nlohmann::json());
}

void OvrelSupport::startNotifying() {
    std::shared_ptr<ovrel::OVStatistic> statistic = instance();
    if (!statistic) {
        auto made = newFrameworkInstance();
        std::lock_guard lock(mutex_);
        // The object is built without the lock, so two concurrent starts may each make one. The
        // first stored wins, and both callers go on with it. If building failed, the pointer stays
        // null and a later start tries again.
        if (!statistic_) statistic_ = std::move(made);
        statistic = statistic_;
    }
    if (settings().debugLogsEnabled()) {
        const auto deviceID = statistic ? statistic->deviceID() : std::nullopt;
        platform::log("Start sending statistic from " + (deviceID ? "\"" + *deviceID + "\"" : std::string("no device")));
    }
    if (statistic) statistic->startNotifying();
}

void OvrelSupport::stopNotifying() {
    std::shared_ptr<ovrel::OVStatistic> statistic;
    {
        std::lock_guard lock(mutex_);
        // Taking the pointer out under the lock means that of two concurrent stops only one gets
        // the object. A later start builds a new one.
        statistic = std::move(statistic_);
        statistic_.reset();
    }
    if (statistic) statistic->stopNotifying();
}

bool OvrelSupport::flush(std::chrono::milliseconds timeout) {
    auto statistic = instance();
    // Without an instance there is nothing to wait for, which counts as success.
    if (!statistic) return true;
    return statistic->eventsQueue()->flush(timeout);
}

}  // namespace app
