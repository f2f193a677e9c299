/*
 * Exercises observers of settings, Qt properties and observable values: which old and new values a
 * handler gets, on which thread, and when the calls end. A test makes an observer, changes the
 * value through its setter and compares what the handler recorded. The token returned by
 * CWKeyValueObserver::observe carries the observation, so invalidating or destroying it stops the
 * calls. The last two tests cover UserDefaultsObserver, which holds one handler per key path and
 * ends them all when it is destroyed.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <thread>
#include <vector>

#include "app/services/key_value_observer.h"
#include "app/services/settings.h"
#include "app/services/user_defaults_observer.h"
#include "platform/core/observable.h"
#include "tests/app/support/scoped_settings.h"

using app::CWKeyValueObserver;
using app::KeyValueChange;
using app::UserDefaultsObserver;
using app_testing::ScopedSettings;

namespace {

// A QObject with one observable property and one without a change signal.
class Counter : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int fixed READ fixed CONSTANT)
public:
    int value() const { return value_; }
    // The value is stored before the signal goes out, so that a slot reading the property sees the
    // new one. The signal is sent on every call, even when the value is the same.
    void setValue(int value) {
        value_ = value;
        emit valueChanged();
    }
    // CONSTANT means there is no NOTIFY signal to connect to, so observing this property is
    // expected to be refused.
    int fixed() const { return 7; }

signals:
    void valueChanged();

private:
    int value_ = 0;
};

// One handler call as recorded, or as expected by a test.
struct Call {
    QString keyPath;
    QVariant oldValue;
    QVariant newValue;
    std::thread::id thread;
    // The thread is left out, so an expected Call can give it as {}. The test that cares about the
    // thread compares it separately.
    bool operator==(const Call& other) const {
        return keyPath == other.keyPath && oldValue == other.oldValue && newValue == other.newValue;
    }
};

// Lets gtest print both sides of a failed comparison. An invalid QVariant prints as empty text.
std::ostream& operator<<(std::ostream& out, const Call& call) {
    return out << call.keyPath.toStdString() << ": " << call.oldValue.toString().toStdString() << " -> "
               << call.newValue.toString().toStdString();
}

// Records every call.
struct Recorder {
    std::vector<Call> calls;
    // The returned handler keeps a pointer to this Recorder, so the Recorder must not move or end
    // while calls can still come. The tests declare it before the token, which is therefore
    // destroyed first.
    CWKeyValueObserver::Handler handler() {
        return [this](const QString& keyPath, const KeyValueChange& change) {
            calls.push_back({keyPath, change.oldValue, change.newValue, std::this_thread::get_id()});
        };
    }
};

constexpr unsigned kOldAndNew = CWKeyValueObserver::Old | CWKeyValueObserver::New;

}  // namespace

TEST(KeyValueObserver, IsNotMadeWithoutAnObjectAKeyPathOrAHandler) {
    ScopedSettings scoped;
    Counter counter;
    Recorder recorder;
    // The typed null pointer tells which kind of object is meant; a bare nullptr would leave that
    // open.
    app::KeyValueObservable* noObject = nullptr;
    EXPECT_FALSE(CWKeyValueObserver::observe(noObject, "statisticEnabled", kOldAndNew, recorder.handler()));
    EXPECT_FALSE(CWKeyValueObserver::observe(&scoped.settings(), "", kOldAndNew, recorder.handler()));
    EXPECT_FALSE(CWKeyValueObserver::observe(&scoped.settings(), "statisticEnabled", kOldAndNew, nullptr));
    EXPECT_FALSE(CWKeyValueObserver::observe(&counter, "noSuchProperty", kOldAndNew, recorder.handler()));
    EXPECT_FALSE(CWKeyValueObserver::observe(&counter, "fixed", kOldAndNew, recorder.handler())) << "no change signal";
    // These changes come after the refused calls, to show that none of them left a working handler
    // behind.
    scoped.settings().setStatisticEnabled(true);
    counter.setValue(1);
    EXPECT_TRUE(recorder.calls.empty());
}

// A settings property reports its getter's values; a storage key reports what is stored. Both
// run on the writing thread before the setter returns.
TEST(KeyValueObserver, ReportsSettingsChangesOnTheWritingThread) {
    ScopedSettings scoped;
    app::Settings& settings = scoped.settings();
    Recorder property, key, newOnly;
    // The first two observers watch one setting under two names, the property and its storage key,
    // so a single setter call reaches both. With nothing stored before, the property goes from
    // true to false, while the key goes from no value to false.
    auto byProperty = CWKeyValueObserver::observe(&settings, "newCredentialsNotificationEnabled", kOldAndNew, property.handler());
    auto byKey = CWKeyValueObserver::observe(&settings, "newCredentialsNotification", kOldAndNew, key.handler());
    auto withoutOld = CWKeyValueObserver::observe(&settings, "statisticEnabled", CWKeyValueObserver::New, newOnly.handler());
    ASSERT_TRUE(byProperty && byKey && withoutOld);

    std::thread::id writer;
    std::size_t seenWhenSetterReturned = 0;
    // The thread is joined before the main thread looks at the recorders, which have no lock of
    // their own.
    std::thread([&] {
        writer = std::this_thread::get_id();
        settings.setNewCredentialsNotificationEnabled(false);
        // Counted on the writing thread straight after the setter. A call that was queued for
        // later would leave this at 0.
        seenWhenSetterReturned = property.calls.size();
    }).join();
    settings.setStatisticEnabled(true);

    EXPECT_EQ(seenWhenSetterReturned, 1u);
    ASSERT_EQ(property.calls.size(), 1u);
    EXPECT_EQ(property.calls[0], (Call{"newCredentialsNotificationEnabled", true, false, {}})) << "absent reads as true";
    EXPECT_EQ(property.calls[0].thread, writer);
    ASSERT_EQ(key.calls.size(), 1u);
    EXPECT_EQ(key.calls[0], (Call{"newCredentialsNotification", QVariant(), false, {}})) << "the stored values";
    ASSERT_EQ(newOnly.calls.size(), 1u);
    // Without the Old flag the old value stays invalid, even though the setting had a readable
    // value before.
    EXPECT_EQ(newOnly.calls[0], (Call{"statisticEnabled", QVariant(), true, {}}));
}

TEST(KeyValueObserver, InitialCallHappensBeforeTheTokenIsReturned) {
    ScopedSettings scoped;
    scoped.settings().setStatusItemEnabled(false);
    Recorder recorder;
    auto token = CWKeyValueObserver::observe(&scoped.settings(), "statusItemEnabled",
                                             CWKeyValueObserver::New | CWKeyValueObserver::Old | CWKeyValueObserver::Initial,
                                             recorder.handler());
    // Checked before anything changes, so the one call can only have come from observe itself.
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], (Call{"statusItemEnabled", QVariant(), false, {}})) << "no old value in the initial call";
    scoped.settings().setStatusItemEnabled(true);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1], (Call{"statusItemEnabled", false, true, {}}));
}

// Invalidation stops calls, also when it happens inside the handler, and so does destroying the
// token inside its own handler.
TEST(KeyValueObserver, StopsAfterInvalidation) {
    ScopedSettings scoped;
    app::Settings& settings = scoped.settings();

    Recorder outside;
    auto plain = CWKeyValueObserver::observe(&settings, "statisticEnabled", kOldAndNew, outside.handler());
    plain->invalidate();
    EXPECT_FALSE(plain->isValid());
    EXPECT_TRUE(plain->keyPath().isEmpty());
    // Invalidating twice is allowed; the second call has nothing left to end.
    plain->invalidate();

    int invalidatingCalls = 0;
    // Declared first because the handler reaches the token through this variable. That works only
    // without the Initial flag: an initial call would run before observe returns, while the
    // pointer is still null.
    std::unique_ptr<CWKeyValueObserver> selfInvalidating;
    selfInvalidating = CWKeyValueObserver::observe(&settings, "statisticEnabled", kOldAndNew, [&](const QString&, const KeyValueChange&) {
        ++invalidatingCalls;
        selfInvalidating->invalidate();
    });
    int destroyingCalls = 0;
    std::unique_ptr<CWKeyValueObserver> selfDestroying;
    selfDestroying = CWKeyValueObserver::observe(&settings, "statisticEnabled", kOldAndNew, [&](const QString&, const KeyValueChange&) {
        ++destroyingCalls;
        // This destroys the observer while its own handler is still running, so nothing follows it
        // in the handler.
        selfDestroying.reset();
    });

    // Both calls change the value, so an observer that was still active after the first would
    // count 2.
    settings.setStatisticEnabled(true);
    settings.setStatisticEnabled(false);
    EXPECT_TRUE(outside.calls.empty());
    EXPECT_EQ(invalidatingCalls, 1);
    EXPECT_EQ(destroyingCalls, 1);
    EXPECT_FALSE(selfDestroying);
}

TEST(KeyValueObserver, WatchesQtPropertiesAndOutlivesTheObject) {
    // Held by a pointer so that the object can be destroyed while the token still exists.
    auto counter = std::make_unique<Counter>();
    counter->setValue(3);
    Recorder recorder;
    auto token = CWKeyValueObserver::observe(counter.get(), "value", kOldAndNew | CWKeyValueObserver::Initial, recorder.handler());
    ASSERT_TRUE(token);
    // valueChanged carries no value, and the counter has already dropped the old one when it is
    // sent. The old values 3 and 4 must therefore be remembered from the previous report.
    counter->setValue(4);
    counter->setValue(9);
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0], (Call{"value", QVariant(), 3, {}}));
    EXPECT_EQ(recorder.calls[1], (Call{"value", 3, 4, {}}));
    EXPECT_EQ(recorder.calls[2], (Call{"value", 4, 9, {}}));

    int selfEnding = 0;
    std::unique_ptr<CWKeyValueObserver> ending;
    // A second observer on the same property ends itself at its first call. The recorder's token
    // is separate and goes on hearing changes.
    ending = CWKeyValueObserver::observe(counter.get(), "value", CWKeyValueObserver::New, [&](const QString&, const KeyValueChange&) {
        ++selfEnding;
        ending.reset();
    });
    counter->setValue(10);
    counter->setValue(11);
    EXPECT_EQ(selfEnding, 1);

    counter.reset();
    // The watched object is already gone here, so invalidating must cope without it.
    token->invalidate();
    // Three calls from before (the initial one, 4 and 9) plus 10 and 11. Neither the end of the
    // counter nor invalidate adds a call.
    EXPECT_EQ(recorder.calls.size(), 5u);
}

TEST(KeyValueObserver, WatchesObservableValues) {
    platform::Observable<QString> name(QStringLiteral("first"));
    Recorder recorder;
    // A bare value has no key path, so the handler gets an empty one.
    auto token = CWKeyValueObserver::observe(name, kOldAndNew | CWKeyValueObserver::Initial, recorder.handler());
    name.set(QStringLiteral("second"));
    // Dropping the token ends the observation, which is why "third" is missing from the calls.
    token.reset();
    name.set(QStringLiteral("third"));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0], (Call{"", QVariant(), "first", {}}));
    EXPECT_EQ(recorder.calls[1], (Call{"", "first", "second", {}}));
}

TEST(UserDefaultsObserver, HandlersGetTheOldValueFirst) {
    ScopedSettings scoped;
    app::Settings& settings = scoped.settings();
    UserDefaultsObserver observer(settings);
    std::vector<std::pair<QVariant, QVariant>> statistic, credentials, unprefixed;
    observer.setObserver("standardUserDefaults.statisticEnabled", [&](const QVariant& o, const QVariant& n) { statistic.emplace_back(o, n); });
    observer.setObserver("standardUserDefaults.newCredentialsNotificationEnabled",
                         [&](const QVariant& o, const QVariant& n) { credentials.emplace_back(o, n); });
    // Only key paths that begin with "standardUserDefaults." are connected to the settings. This
    // one lacks the prefix, and its handler stays silent although the same setting changes.
    observer.setObserver("statisticEnabled", [&](const QVariant& o, const QVariant& n) { unprefixed.emplace_back(o, n); });

    settings.setStatisticEnabled(true);
    settings.setNewCredentialsNotificationEnabled(false);
    // No handler is set for this one, so its change must not show up in any of the lists.
    settings.setOnboardingFinishDate(QDateTime::currentDateTimeUtc());

    // Nothing was stored before, so the old values are what the getters return by default: false
    // here, true for the credentials setting.
    EXPECT_EQ(statistic, (std::vector<std::pair<QVariant, QVariant>>{{false, true}}));
    EXPECT_EQ(credentials, (std::vector<std::pair<QVariant, QVariant>>{{true, false}}));
    EXPECT_TRUE(unprefixed.empty());
}

// A handler may remove its own key path (as the share-data nudge does) and replace others;
// removed and replaced handlers hear nothing more, and ending the observer ends every key path.
TEST(UserDefaultsObserver, HandlersMayRemoveThemselvesAndTheObserverEndsAll) {
    ScopedSettings scoped;
    app::Settings& settings = scoped.settings();
    auto observer = std::make_unique<UserDefaultsObserver>(settings);
    const QString onboarding = "standardUserDefaults.onboardingFinishDate";
    int onboardingCalls = 0;
    QVariant seenDate;
    // The handler removes its own entry while it runs. The date is set and then cleared below, and
    // only the first of these two changes may be counted.
    observer->setObserver(onboarding, [&](const QVariant&, const QVariant& newValue) {
        ++onboardingCalls;
        seenDate = newValue;
        observer->removeObserver(onboarding);
    });
    int first = 0, second = 0, background = 0;
    observer->setObserver("standardUserDefaults.statusItemEnabled", [&](const QVariant&, const QVariant&) { ++first; });
    // The same key path again: this handler takes the place of the one before it, so one change
    // gives first 0 and second 1.
    observer->setObserver("standardUserDefaults.statusItemEnabled", [&](const QVariant&, const QVariant&) { ++second; });
    observer->setObserver("standardUserDefaults.runningInBackgroundAllowed", [&](const QVariant&, const QVariant&) { ++background; });
    // Removing a key path that was never set has no effect.
    observer->removeObserver("standardUserDefaults.neverSet");

    const QDateTime finished = QDateTime::currentDateTimeUtc();
    settings.setOnboardingFinishDate(finished);
    settings.setOnboardingFinishDate(std::nullopt);
    settings.setStatusItemEnabled(false);
    settings.setRunningInBackgroundAllowed(true);
    EXPECT_EQ(onboardingCalls, 1);
    EXPECT_EQ(seenDate.toDateTime().toMSecsSinceEpoch(), finished.toMSecsSinceEpoch());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(background, 1);

    observer.reset();
    // Both settings really change again here, so counts that stay at 1 show that the handlers
    // ended with the observer.
    settings.setStatusItemEnabled(true);
    settings.setRunningInBackgroundAllowed(false);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(background, 1);
}

#include "test_observation.moc"
