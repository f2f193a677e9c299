#pragma once

#include <QLatin1String>
#include <QString>

#include <optional>

namespace app {

// What caused a usage event; its raw value goes out as the parameter "event_source".
enum class EventSource { user, app };

// "user" or "app".
QLatin1String rawValue(EventSource source);
// Only the exact texts "user" and "app" give a source (no other case, no blanks).
std::optional<EventSource> eventSourceFromRawValue(const QString& rawValue);

// One usage event: its wire name, which the statistics library uploads unchanged as the event's
// name, and its source. The catalogue (events.h) holds the application's events; an event made
// at run time with the constructor is sent exactly like a catalogue entry.
class StatisticEvent {
public:
    StatisticEvent(QString name, EventSource source) : name_(std::move(name)), source_(source) {}

    const QString& name() const { return name_; }
    EventSource source() const { return source_; }

private:
    QString name_;
    EventSource source_;
};

// Texts of the parameter and payload keys that go onto the wire.
namespace EventKeys {
inline constexpr QLatin1String osVersion("os_version");              // base parameter of every event
inline constexpr QLatin1String deviceID("device_id");                // base parameter; survey answers' payload
inline constexpr QLatin1String context("event_context");             // base parameter of every event
inline constexpr QLatin1String source("event_source");               // parameter: the event's source
inline constexpr QLatin1String deviceType("device_type");            // "tracking_start" payload
inline constexpr QLatin1String defaultBrowser("default_browser");    // "tracking_start" payload
inline constexpr QLatin1String screenResolution("screen_resolutions");  // "tracking_start" payload
inline constexpr QLatin1String locale("system_locale");              // "tracking_start" payload
inline constexpr QLatin1String browsers("browsers");                 // "tracking_start" payload
inline constexpr QLatin1String browser("browser");                   // "browser_connect_install_extension_button_click"
inline constexpr QLatin1String error("error");                       // "vpn_failed_connect"
inline constexpr QLatin1String breachesCount("breachesCount");       // "eds_scan_finish"
inline constexpr QLatin1String firstLaunchDate("fl_date");           // "tracking_start" payload
inline constexpr QLatin1String dontShowAgain("do_not_show_again");   // run-in-background consent answers
inline constexpr QLatin1String npsAnswer("nps_answer");              // survey answers' payload
inline constexpr QLatin1String runInBackgroundStatus("run_in_background_status");  // "app_menu_quit_selected"
inline constexpr QLatin1String autolaunchStatus("autolaunch_status");  // "autolaunch_consent_continue_click"
}  // namespace EventKeys

}  // namespace app
