/*
 * Shows desktop notifications through the notification service and turns the user's response into
 * in-app notifications. The post methods check their setting where they have one, build a message
 * and pass it to deliver(), which moves it to the controller's thread and sends it. When the
 * service answers with an id, delivered() records the notification under that id and starts its
 * lifetime timer. A click, a dismissal or the timer then looks the id up in delivered_, and the
 * notification's identifier decides through kNames which in-app name is posted. The table has no
 * lock, so it must be used on the controller's thread.
 */
#include "app/services/user_notifications_controller.h"

#include "app/services/privacy_user_defaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>
#include <QThread>

#include <chrono>

#include "app/services/freedesktop_notifications.h"
#include "app/services/product_info.h"
#include "app/services/settings.h"
#include "app/services/system_information.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"
#include "platform/notifications/notification_center.h"

namespace app {
namespace {

// Keys of the settings that gate the kinds.
const QString kNewBreachNotificationEnabled = QString::fromLatin1(SettingsKeys::newBreachNotificationEnabled);
const QString kSecureConnectionStatusNotificationEnabled =
    QString::fromLatin1(SettingsKeys::secureConnectionStatusNotificationEnabled);
const QString kNewCredentialsNotification = QString::fromLatin1(SettingsKeys::newCredentialsNotificationEnabled);
const QString kShareUserDataNotificationCompleted = QString::fromLatin1(SettingsKeys::shareUserDataNotificationCompleted);
const QString kNPSSurveyCompleted = QString::fromLatin1(SettingsKeys::NPSSurveyCompletedDate);
const QString kStatisticEnabled = QString::fromLatin1(SettingsKeys::statisticEnabled);
// Per user.
const QString kAddNewEmailNotificationCompleted = QString::fromLatin1(PrivacyUserDefaultsKeys::addNewEmailNotificationCompleted);

// These keys go out with the request and come back with the user's choice, so sending and handling
// must share the same strings.
const QString kDefaultActionKey = QStringLiteral("default");
const QString kButtonActionKey = QStringLiteral("action");
const QString kOtherButtonActionKey = QStringLiteral("other");

struct NameRow {
    const char* identifier;
    const char* name;
};
// An identifier without a row here has no in-app name: a click on it posts nothing and leaves the
// notification in place. A new kind that should react to clicks needs a row.
constexpr NameRow kNames[] = {
    {"CWDataBreachNotificationIdentifier", kCWDataBreachNotificationCompletedNotificationName},
    {"CWVPNDidEstablishConnectionNotificationIdentifier", kCWVPNDidEstablishConnectionNotificationCompletedNotificationName},
    {"CWCredentialsSavedNotificationIdentifier", kCWCredentialsSavedNotificationCompletedNotificationName},
    {"CWUserNotificationWeeklyScanReportIdentifier", kCWWeeklyScanReportCompletedNotificationName},
    {"CWNeedsActionStatusNotificationIdentifier", kCWNeedsActionStatusNotificationName},
    {"CWProtectedStatusNotificationIdentifier", kCWProtectedStatusNotificationName},
    {"CWShareUserDataNotificationIdentifier", kCWShareUserDataNotificationName},
    {"CWAddNewEmailNotificationIdentifier", kCWAddNewEmailNotificationName},
    {"CWNPSSurveyNotificationIdentifier", kCWNPSSurveyNotificationName},
};

// Sets only the texts and the identifier; withButtons() adds buttons where a kind has them.
CWUserNotification makeNotification(const QString& title, const QString& text, std::optional<QString> identifier) {
    CWUserNotification notification;
    notification.title = title;
    notification.informativeText = text;
    notification.identifier = std::move(identifier);
    return notification;
}

// Takes the notification by value and returns the changed copy, so it can wrap makeNotification().
// An empty other title means no second button, as deliverOnMainThread() leaves it out.
CWUserNotification withButtons(CWUserNotification notification, const QString& action, const QString& other = {}) {
    notification.hasActionButton = true;
    notification.actionButtonTitle = action;
    notification.otherButtonTitle = other;
    return notification;
}

// The lifetime in seconds, truncated to whole nanoseconds.
double lifetimeOf(const QVariantMap& userInfo) {
    const QVariant value = userInfo.value(QString::fromLatin1(kCWNotificationLifetimeKey));
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // A missing value and one that is not a number both fall back to the default lifetime.
    if (!value.isValid() || !ok) return CWUserNotificationsController::kDefaultLifetime;
    // The cast drops the fraction: 2.0000000009 seconds become 2000000000 nanoseconds, and so 2.0
    // seconds.
    const auto nanoseconds = static_cast<std::int64_t>(seconds * 1e9);
    return static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace

CWUserNotificationsController& CWUserNotificationsController::shared() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Owned by the application object, so it goes while the event loop and the bus still exist.
    static QPointer<CWUserNotificationsController> controller;
    // The QPointer turns null when the application object deletes the controller, so a later call
    // builds a new one instead of returning a dangling reference.
    if (!controller) {
        controller = new CWUserNotificationsController(QDBusConnection::sessionBus(), Dependencies{},
                                                       QCoreApplication::instance());
    }
    return *controller;
}

// The functions ask the store each time they are called and keep no values, so a changed setting
// counts from the next post on.
CWUserNotificationsController::Settings CWUserNotificationsController::defaultSettings() {
    Settings settings;
    settings.contains = [](const QString& key) { return platform::UserDefaults::standard().contains(key); };
    settings.boolValue = [](const QString& key) { return platform::UserDefaults::standard().boolForKey(key); };
    settings.perUserBool = [](const QString& key) {
        return CWPrivacyUserDefaults::privacyUserDefaults().objectForKey(key).toBool();
    };
    return settings;
}

CWUserNotificationsController::CWUserNotificationsController(const QDBusConnection& connection, Dependencies dependencies,
                                                             QObject* parent)
    : QObject(parent), service_(new FreedesktopNotifications(connection, this)), deps_(std::move(dependencies)) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!deps_.timers) deps_.timers = platform::TimerScheduler::mainQueue();
    const Settings defaults = defaultSettings();
    // Each function is filled in on its own, so a caller can supply just one and keep the defaults
    // for the others. After this none is empty, and the post methods call them without checking.
    if (!deps_.settings.contains) deps_.settings.contains = defaults.contains;
    if (!deps_.settings.boolValue) deps_.settings.boolValue = defaults.boolValue;
    if (!deps_.settings.perUserBool) deps_.settings.perUserBool = defaults.perUserBool;
    connect(service_, &FreedesktopNotifications::actionInvoked, this, &CWUserNotificationsController::activated);
    connect(service_, &FreedesktopNotifications::notificationClosed, this, &CWUserNotificationsController::closed);
}

CWUserNotificationsController::~CWUserNotificationsController() {
    // The timers' callbacks hold a plain pointer to this controller, so they must be stopped
    // before it goes.
    for (auto& [id, entry] : delivered_) {
        if (entry.expiry) entry.expiry->invalidate();
    }
}

// A key that was never stored counts as enabled; only a stored false turns the kind off.
bool CWUserNotificationsController::enabledByDefault(const QString& key) const {
    return !deps_.settings.contains(key) || deps_.settings.boolValue(key);
}

void CWUserNotificationsController::postDataBreachNotification(long count) {
    // The setting is read at posting time. Turning it off later does not withdraw a notification
    // already on screen.
    if (!enabledByDefault(kNewBreachNotificationEnabled)) return;
    deliver(makeNotification(QStringLiteral("Data breach alert!"),
                             count == 1 ? QStringLiteral("Your email might be compromised! Review now!")
                                        : QStringLiteral("Your emails might be compromised! Review now!"),
                             QStringLiteral("CWDataBreachNotificationIdentifier")));
}

// No setting gates this report, so each call delivers it. Only a count of exactly 1 picks the
// singular text; 0 gets the plural.
void CWUserNotificationsController::postEmailsSafeNotification(long count) {
    deliver(makeNotification(QStringLiteral("Exposed Data Scan weekly report"),
                             count == 1 ? QStringLiteral("Your email was scanned and it appears to be safe and sound")
                                        : QStringLiteral("Your emails were scanned and they appear to be safe and sound"),
                             QStringLiteral("CWUserNotificationWeeklyScanReportIdentifier")));
}

void CWUserNotificationsController::postVPNDidEstablishConnectionNotification() {
    if (!enabledByDefault(kSecureConnectionStatusNotificationEnabled)) return;
    deliver(makeNotification(QStringLiteral("Secure Connection activated!"),
                             QStringLiteral("Your internet connection is encrypted and location is hidden"),
                             QStringLiteral("CWVPNDidEstablishConnectionNotificationIdentifier")));
}

// Shares its setting with the connection notification but carries no identifier. A click therefore
// finds no in-app name and changes nothing, and at the end of its lifetime it is withdrawn without
// a post.
void CWUserNotificationsController::postVPNDidDisconnectNotification() {
    if (!enabledByDefault(kSecureConnectionStatusNotificationEnabled)) return;
    deliver(makeNotification(QStringLiteral("Secure Connection disconnected!"),
                             QStringLiteral("You internet connection is no longer encrypted and location is unsheathed"),
                             std::nullopt));
}

void CWUserNotificationsController::postCredentialsSavedNotification() {
    if (!enabledByDefault(kNewCredentialsNotification)) return;
    deliver(makeNotification(QStringLiteral("Credentials saved"),
                             QStringLiteral("Your login and password were added to Safe Logins"),
                             QStringLiteral("CWCredentialsSavedNotificationIdentifier")));
}

void CWUserNotificationsController::postShareUserDataNotification() {
    // Here a missing key means not completed yet, so the notification goes out; only a stored true
    // stops it. This is the reverse of enabledByDefault(), where true lets a kind through.
    if (deps_.settings.contains(kShareUserDataNotificationCompleted) &&
        deps_.settings.boolValue(kShareUserDataNotificationCompleted))
        return;
    deliver(withButtons(makeNotification(QStringLiteral("Help us improve Quillon"),
                                         QStringLiteral("Share your usage data. It's 100% anonymous"),
                                         QStringLiteral("CWShareUserDataNotificationIdentifier")),
                        QStringLiteral("Allow")));
}

void CWUserNotificationsController::postAddNewEmailNotification() {
    // The flag is kept per user, so it is read through perUserBool and not through the
    // application-wide settings.
    if (deps_.settings.perUserBool(kAddNewEmailNotificationCompleted)) return;
    deliver(withButtons(makeNotification(QStringLiteral("Do you have more than 1 email?"),
                                         QStringLiteral("Scan other emails in our database of breaches"),
                                         QStringLiteral("CWAddNewEmailNotificationIdentifier")),
                        QStringLiteral("Add")));
}

void CWUserNotificationsController::postNPSSurveyNotification() {
    // The presence of the key alone stops the survey; its value is not looked at.
    if (deps_.settings.contains(kNPSSurveyCompleted)) return;
    // "Open" comes back as the action button and is posted in-app. "Close" comes back as the other
    // button, which activated() answers by withdrawing the notification without a post.
    deliver(withButtons(makeNotification(QStringLiteral("Can We Get Your Feedback?"),
                                         QStringLiteral("Your thoughts will help us improve Quillon"),
                                         QStringLiteral("CWNPSSurveyNotificationIdentifier")),
                        QStringLiteral("Open"), QStringLiteral("Close")));
}

void CWUserNotificationsController::deliver(const CWUserNotification& notification) {
    // On the controller's own thread the request goes out at once. From another thread the queued
    // call keeps its own copy, since the caller's notification may be gone when it runs.
    if (QThread::currentThread() == thread()) return deliverOnMainThread(notification);
    // Dropped with the controller when it is gone before the main thread gets to it.
    QMetaObject::invokeMethod(this, [this, notification] { deliverOnMainThread(notification); }, Qt::QueuedConnection);
}

void CWUserNotificationsController::deliverOnMainThread(const CWUserNotification& notification) {
    FreedesktopNotifications::Request request;
    request.appName = CWProductInfo::productName();
    request.summary = notification.title;
    request.body = notification.informativeText;
    // The list is flat, key and label in turn, so both must be added together or the later pairs
    // shift. The survey sends "default", "", "action", "Open", "other", "Close". The default entry
    // stands for a click on the notification itself and needs no label.
    request.actions << kDefaultActionKey << QString();
    if (notification.hasActionButton) request.actions << kButtonActionKey << notification.actionButtonTitle;
    if (!notification.otherButtonTitle.isEmpty()) request.actions << kOtherButtonActionKey << notification.otherButtonTitle;
    // The service is a child: a reply still comes while this object exists.
    service_->notify(request, [this, notification](std::optional<uint> id) {
        // Without an id nothing is recorded: no timer starts, and no in-app notification follows
        // for this message.
        if (id) delivered(*id, notification);
    });
}

void CWUserNotificationsController::delivered(uint id, const CWUserNotification& notification) {
    Delivered entry{notification.identifier, notification.userInfo, nullptr};
    // The timer keeps the id and not a reference to the entry, so expired() looks it up again and
    // does nothing when the entry has gone in the meantime.
    entry.expiry = deps_.timers->schedule(lifetimeOf(notification.userInfo), [this, id] { expired(id); });
    // The service may hand out an id that is still in the table. If 7 comes back while an old 7 is
    // recorded, the old timer would end the new notification too early, so it is stopped before
    // the entry is replaced.
    if (auto old = delivered_.find(id); old != delivered_.end() && old->second.expiry) old->second.expiry->invalidate();
    delivered_[id] = std::move(entry);
}

void CWUserNotificationsController::activated(uint id, const QString& actionKey) {
    auto it = delivered_.find(id);
    if (it == delivered_.end()) return;  // not one of ours, or already withdrawn
    // Checked before the name lookup, so the other button also dismisses a notification that has
    // no in-app name.
    if (actionKey == kOtherButtonActionKey) return withdraw(id);  // the other button dismisses
    const auto name = notificationNameForNotificationIdentifier(it->second.identifier);
    if (!name) return;  // stays until its lifetime ends
    // A copy, so the recorded entry stays as it was and the posted map does not depend on it. The
    // action is added to whatever the notification carried, replacing a value already under that
    // key.
    QVariantMap userInfo = it->second.userInfo;
    userInfo.insert(QString::fromLatin1(kCWNotificationActionKey), static_cast<uint>(actionForActionKey(actionKey)));
    // The post comes first, while the entry is still recorded. Nothing after it uses the iterator:
    // withdraw() looks the id up afresh, so it does no harm if the entry was removed during the
    // post.
    postInApp(*name, userInfo);
    withdraw(id);
}

void CWUserNotificationsController::closed(uint id, uint reason) {
    // The user dismissed it: it is no longer delivered, and nothing follows. Other reasons (the
    // server's own display time, a close we asked for) leave the lifetime in charge.
    if (reason == FreedesktopNotifications::dismissedByUser) {
        auto it = delivered_.find(id);
        if (it == delivered_.end()) return;
        // The timer has to stop here, or it would later run for an id that the service may have
        // given to another notification. The service is not asked to close anything, as the
        // notification is already gone.
        if (it->second.expiry) it->second.expiry->invalidate();
        delivered_.erase(it);
    }
}

void CWUserNotificationsController::expired(uint id) {
    auto it = delivered_.find(id);
    if (it == delivered_.end()) return;
    // Taken before withdraw(), which erases the entry that the iterator points to.
    const auto name = notificationNameForNotificationIdentifier(it->second.identifier);
    withdraw(id);
    if (name) {
        // Only the action is sent here. Unlike activated(), the notification's own userInfo is not
        // passed on, so observers cannot count on its values after an expiry.
        postInApp(*name, {{QString::fromLatin1(kCWNotificationActionKey), static_cast<uint>(CWNotificationAction::expired)}});
    }
}

// The common way out for clicks, the other button and expiry. An unknown id is ignored, so a
// second call for the same id does nothing.
void CWUserNotificationsController::withdraw(uint id) {
    auto it = delivered_.find(id);
    if (it == delivered_.end()) return;
    if (it->second.expiry) it->second.expiry->invalidate();
    // Erased before the service is asked to close, so a signal that comes back for this id finds
    // no entry.
    delivered_.erase(it);
    service_->close(id);
}

void CWUserNotificationsController::postInApp(const QString& name, const QVariantMap& userInfo) {
    // The controller passes itself as the sender.
    platform::NotificationCenter::defaultCenter().post(name.toStdString(), this, userInfo);
}

std::optional<QString> CWUserNotificationsController::notificationNameForNotificationIdentifier(
    const std::optional<QString>& identifier) {
    if (!identifier) return std::nullopt;
    for (const auto& row : kNames) {
        // The comparison is exact and case-sensitive, and the first matching row wins.
        if (*identifier == QLatin1String(row.identifier)) return QString::fromLatin1(row.name);
    }
    return std::nullopt;
}

CWNotificationAction CWUserNotificationsController::actionForActionKey(const QString& actionKey) {
    if (actionKey == kDefaultActionKey) return CWNotificationAction::contentsClicked;
    if (actionKey == kButtonActionKey) return CWNotificationAction::buttonClicked;
    // The other button's key does not get this far, since activated() handles it earlier. An
    // unknown key gives none, and activated() still posts it when the notification has a name.
    return CWNotificationAction::none;
}

QString CWUserNotificationsController::stringWithOptionalSessionParameterForString(const QString& text) {
    // Reads the shared defaults directly and not deps_.settings, so functions supplied at
    // construction have no influence here.
    if (!platform::UserDefaults::standard().boolForKey(kStatisticEnabled)) return text;
    const auto deviceID = CWSystemInformation::deviceID();
    // Without a device identifier the text is returned unchanged, not with an empty parameter.
    return deviceID ? text + QStringLiteral("?session=") + *deviceID : text;
}

// Returns a copy of the ids recorded at this moment. A notification that was sent but whose reply
// has not arrived is not among them.
std::vector<uint> CWUserNotificationsController::deliveredIds() const {
    QUILLON_ASSERT_MAIN_THREAD();
    std::vector<uint> ids;
    for (const auto& [id, entry] : delivered_) ids.push_back(id);
    return ids;
}

}  // namespace app
