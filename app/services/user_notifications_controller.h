#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/timer_scheduler.h"

class QDBusConnection;

namespace app {

class FreedesktopNotifications;

// User-info key of the in-app notifications: how the user notification ended (an unsigned number).
inline constexpr const char* kCWNotificationActionKey = "CWNotificationActionKey";
// User-info key read from a user notification: seconds (a real number) after which it is withdrawn.
inline constexpr const char* kCWNotificationLifetimeKey = "CWNotificationLifetime";

enum class CWNotificationAction : unsigned {
    none = 0,             // activated in another way
    expired = 1,          // the lifetime ran out while it was still shown
    contentsClicked = 2,  // the user clicked the notification itself
    buttonClicked = 3,    // the user clicked its action button
};

// In-app notification names, posted on the default notification centre with the shared
// controller as object when the user notification of the matching identifier ends.
inline constexpr const char* kCWDataBreachNotificationCompletedNotificationName = "CWDataBreachNotificationCompleted";
inline constexpr const char* kCWVPNDidEstablishConnectionNotificationCompletedNotificationName =
    "CWVPNDidEstablishConnectionNotificationCompleted";
inline constexpr const char* kCWCredentialsSavedNotificationCompletedNotificationName = "CWCredentialsSavedNotificationCompleted";
inline constexpr const char* kCWWeeklyScanReportCompletedNotificationName = "CWWeeklyScanReportCompleted";
inline constexpr const char* kCWNeedsActionStatusNotificationName = "CWNeedsActionStatusNotification";
inline constexpr const char* kCWProtectedStatusNotificationName = "CWProtectedStatusNotification";
inline constexpr const char* kCWShareUserDataNotificationName = "CWShareUserDataNotification";
inline constexpr const char* kCWAddNewEmailNotificationName = "CWAddNewEmailNotification";
inline constexpr const char* kCWNPSSurveyNotificationName = "CWNPSSurveyNotification";

// One user notification as the application hands it over.
struct CWUserNotification {
    QString title;
    QString informativeText;
    std::optional<QString> identifier;  // names the in-app notification it ends in; none: no such
    bool hasActionButton = false;
    QString actionButtonTitle;
    QString otherButtonTitle;  // empty: no such button
    QVariantMap userInfo;      // copied into the in-app notification of an activation
};

// The application's only road to the desktop's notification service. Posts the eight kinds of
// user notification, each only while its setting allows it, withdraws every delivered one after
// its lifetime (7 s, or the "CWNotificationLifetime" of its user info), and turns a click, an
// action or an expiry into an in-app notification on the default notification centre, named
// after the notification's identifier, with this controller as object and the
// "CWNotificationActionKey" saying how it ended:
// - a click on the notification: 2; its action button: 3; any other action: 0; the in-app
//   notification is posted and the user notification withdrawn at once;
// - the lifetime ran out while it was still delivered: withdrawn, then 1 (user info holds only
//   the action key);
// - dismissed by the user (the server's close, or the "other" button): withdrawn, nothing posted.
// A notification without a mapped identifier produces no in-app notification either way.
// Lives on the main thread, where activations and expiries are handled; the post operations may
// be called on any thread (the setting is read there, the delivery happens on the main thread).
class CWUserNotificationsController final : public QObject {
public:
    // Reads of the settings that gate the kinds.
    struct Settings {
        // Whether the standard settings store holds the key, and its Boolean reading.
        std::function<bool(const QString& key)> contains;
        std::function<bool(const QString& key)> boolValue;
        // The signed-in user's Boolean setting (false when absent or nobody is signed in).
        std::function<bool(const QString& key)> perUserBool;
    };
    struct Dependencies {
        std::shared_ptr<platform::TimerScheduler> timers;  // default: timers on the main queue
        Settings settings;                                // default: see defaultSettings()
    };
    static constexpr double kDefaultLifetime = 7.0;

    // The shared controller, over the session bus; made on first use on the main thread, as a
    // child of the application object.
    static CWUserNotificationsController& shared();

    CWUserNotificationsController(const QDBusConnection& connection, Dependencies dependencies, QObject* parent = nullptr);
    ~CWUserNotificationsController() override;

    // Standard settings from platform::UserDefaults::standard(); the per-user read answers false
    // until the per-user settings are wired in.
    static Settings defaultSettings();

    void postDataBreachNotification(long count);
    void postEmailsSafeNotification(long count);
    void postVPNDidEstablishConnectionNotification();
    void postVPNDidDisconnectNotification();
    void postCredentialsSavedNotification();
    void postShareUserDataNotification();
    void postAddNewEmailNotification();
    void postNPSSurveyNotification();
    // Hands a notification to the service, ungated.
    void deliver(const CWUserNotification& notification);

    static std::optional<QString> notificationNameForNotificationIdentifier(const std::optional<QString>& identifier);
    // "default" (the notification itself): contentsClicked; the action button's key:
    // buttonClicked; anything else: none.
    static CWNotificationAction actionForActionKey(const QString& actionKey);
    // text + "?session=" + the device identifier while statistics are allowed and the identifier
    // exists; otherwise text.
    static QString stringWithOptionalSessionParameterForString(const QString& text);

    // The service's ids of the notifications delivered and not yet withdrawn, ascending.
    std::vector<uint> deliveredIds() const;

private:
    struct Delivered {
        std::optional<QString> identifier;
        QVariantMap userInfo;
        std::shared_ptr<platform::ScheduledTimer> expiry;
    };
    bool enabledByDefault(const QString& key) const;
    void deliverOnMainThread(const CWUserNotification& notification);
    void delivered(uint id, const CWUserNotification& notification);
    void activated(uint id, const QString& actionKey);
    void closed(uint id, uint reason);
    void expired(uint id);
    void withdraw(uint id);
    void postInApp(const QString& name, const QVariantMap& userInfo);

    FreedesktopNotifications* service_;  // child
    Dependencies deps_;
    std::map<uint, Delivered> delivered_;
};

}  // namespace app
