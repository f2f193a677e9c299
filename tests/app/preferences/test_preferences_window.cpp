// The preferences window and its General, Extension and Notifications tabs over a settings store
// of the test's own: the window opens on the requested tab (through the application menu and the
// notification) and follows each tab's size; the check boxes show the stored settings (with
// their defaults), write their own keys and send their events first; and the three general
// settings reach the application at once from any writer: the status item, usage statistics and
// the autostart entry that starts the login agent.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "app/extension/extension_origin_permissions.h"
#include "app/preferences/general_preferences_controller.h"
#include "app/preferences/preference_tabs.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/services/app_notifications.h"
#include "app/services/product_info.h"
#include "app/services/settings.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/user_wrapper.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"
#include "app/ui/list_pane.h"
#include "engine/auth/authentication_manager.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/extension/support/extension_fakes.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::waitFor;

namespace {

// Says what reached it, in order.
class RecordingPreferencesDelegate final : public GeneralPreferencesControllerDelegate {
public:
    void preferencesControllerWantsLaunchAtStartup(GeneralPreferencesController&, bool enabled) override {
        calls << QStringLiteral("launch %1").arg(enabled);
    }
    void preferencesControllerWantsShowStatusItem(GeneralPreferencesController&, bool enabled) override {
        calls << QStringLiteral("statusItem %1").arg(enabled);
    }
    void preferencesControllerWantsEnableStatistic(GeneralPreferencesController&, bool enabled) override {
        calls << QStringLiteral("statistic %1").arg(enabled);
    }
    QStringList calls;
};

// Counts starts and stops instead of sending anything.
class CountingStatistic final : public OvrelSupport {
public:
    using OvrelSupport::OvrelSupport;
    void startNotifying() override { ++starts; }
    void stopNotifying() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

class PreferencesWindowTest : public ::testing::Test {
protected:
    PreferencesWindowTest()
        : group_(app_testing::testSuiteName() + QStringLiteral(".group")),
          statistic_(QUrl(), scoped_.home() + QStringLiteral("/store"), StatisticEnvironment{&scoped_.settings(), nullptr, nullptr, nullptr}) {}

    PreferencesEnvironment environment() {
        PreferencesEnvironment env;
        env.settings = &scoped_.settings();
        // Each event with whether statistics were on as it was sent.
        env.sendEvent = [this](const StatisticEvent& event) {
            events_ << event.name() + (scoped_.settings().statisticEnabled() ? QStringLiteral(" (on)") : QStringLiteral(" (off)"));
        };
        env.installExtension = [this](CWBrowserType type) { installs_ << CWBrowserExtensionWorkspace::browserTypeToName(type); };
        return env;
    }

    // A launched application delegate whose autostart entry goes to the XDG configuration folder
    // and names the agent beside this program (the defaults).
    CWAppDelegate& launch() {
        CWAppDelegate::Environment environment;
        environment.application = &application_;
        environment.settings = &scoped_.settings();
        environment.groupDefaults = &group_;
        environment.events = [this](const StatisticEvent& event, const QVariantMap&) { events_ << event.name(); };
        environment.statistic = &statistic_;
        environment.makeUser = [] {
            return UserWrapper::create(engine::AuthenticationManager::create(
                engine::CognitoConfiguration{"eu-west-1_Test", "client", "secret", "api.invalid"},
                engine::AuthenticationManager::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr}));
        };
        environment.authorizationEnvironment = [this] {
            AuthorizationEnvironment made = authorization_.make();
            made.settings = &scoped_.settings();
            return made;
        };
        delegate_ = std::make_unique<CWAppDelegate>(std::move(environment));
        EXPECT_TRUE(delegate_->applicationWillFinishLaunching());
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }

    authorization_testing::TestEnvironment authorization_;
    app_testing::ScopedSettings scoped_;  // also the private XDG home
    platform::UserDefaults group_;
    CountingStatistic statistic_;
    QStringList events_;
    QStringList installs_;
    ui::Application application_{QStringLiteral("quillon-prefs-%1").arg(QCoreApplication::applicationPid())};
    std::unique_ptr<CWAppDelegate> delegate_;
};

// The browsers "installed" for a test: desktop files in the private XDG home's applications
// folder, and no system data folders, so the browsers of the machine running the test are not
// seen.
class ScopedBrowsers {
public:
    ScopedBrowsers() : saved_(qgetenv("XDG_DATA_DIRS")) {
        const QDir data(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")));
        data.mkpath(QStringLiteral("applications"));
        applications_ = data.filePath(QStringLiteral("applications"));
        data.mkpath(QStringLiteral("no-system-data"));
        qputenv("XDG_DATA_DIRS", data.filePath(QStringLiteral("no-system-data")).toUtf8());
    }
    ~ScopedBrowsers() {
        for (const QString& file : installed_) QFile::remove(file);
        if (saved_.isNull()) qunsetenv("XDG_DATA_DIRS");
        else qputenv("XDG_DATA_DIRS", saved_);
    }
    ScopedBrowsers(const ScopedBrowsers&) = delete;
    ScopedBrowsers& operator=(const ScopedBrowsers&) = delete;

    // A desktop file that starts program (which need not exist) with the address.
    void install(const QString& desktopId, const QString& program = QStringLiteral("browser")) {
        QFile file(QDir(applications_).filePath(desktopId));
        installed_ << file.fileName();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("[Desktop Entry]\nType=Application\nName=" + desktopId + "\nExec=" + program + " %u\n").toUtf8());
    }

private:
    QByteArray saved_;
    QString applications_;
    QStringList installed_;
};

// Shows a tab's view as a window, as the preferences window would.
void show(ui::ViewController& tab) {
    tab.view()->show();
    tab.beginAppearance(true);
    tab.endAppearance();
}

}  // namespace

TEST_F(PreferencesWindowTest, TheWatcherPassesOnLaterBooleanChangesOfItsThreeSettingsOnly) {
    platform::UserDefaults& store = scoped_.store();
    ASSERT_TRUE(store.setValue(QStringLiteral("statusItemEnabled"), false));  // present before: not passed on
    auto recorder = std::make_shared<RecordingPreferencesDelegate>();
    GeneralPreferencesController controller(scoped_.settings(), recorder);
    EXPECT_TRUE(recorder->calls.isEmpty());

    struct Case {
        const char* key;
        QVariant value;  // invalid: removed
        const char* call;  // nullptr: nothing reaches the delegate
    };
    const Case cases[] = {
        {"launchAtStartupEnabled", true, "launch 1"},
        {"statusItemEnabled", true, "statusItem 1"},
        {"statisticEnabled", true, "statistic 1"},
        {"statisticEnabled", false, "statistic 0"},
        {"statisticEnabled", QStringLiteral("yes"), nullptr},
        {"statusItemEnabled", 0, nullptr},
        {"launchAtStartupEnabled", QVariant(), nullptr},
        {"RunningInBackgroundAllowed", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        recorder->calls.clear();
        ASSERT_TRUE(store.setValue(QString::fromLatin1(c.key), c.value));
        EXPECT_EQ(recorder->calls, c.call ? QStringList{QString::fromLatin1(c.call)} : QStringList()) << "at once, while writing";
    }

    // Through the settings' own setter, and from another writer of the same file (such as another
    // process), which is noticed on the main thread.
    recorder->calls.clear();
    scoped_.settings().setStatusItemEnabled(false);
    EXPECT_EQ(recorder->calls, QStringList{"statusItem 0"});
    recorder->calls.clear();
    platform::UserDefaults otherWriter(scoped_.suiteName());
    ASSERT_TRUE(otherWriter.setValue(QStringLiteral("launchAtStartupEnabled"), false));
    ASSERT_TRUE(otherWriter.synchronize());
    EXPECT_TRUE(waitFor([&] { return recorder->calls == QStringList{"launch 0"}; })) << recorder->calls.join(", ").toStdString();
}

TEST_F(PreferencesWindowTest, CheckBoxesShowTheirSettingsWithDefaultsAndWriteTheirOwnKeysAfterTheirEvent) {
    GeneralPreferencesViewController general(environment());
    NotificationsPreferencesViewController notifications(environment());
    show(general);
    show(notifications);

    struct Case {
        const char* name;
        QCheckBox* box;
        bool shownWithNothingStored;
        const char* storedKey;
        const char* event;  // nullptr: none
    };
    const Case cases[] = {
        {"launch at startup", general.launchAtStartupButton(), false, "launchAtStartupEnabled", "general_prefs_launch_on_startup_click"},
        {"status item", general.showIconInMenuButton(), true, "statusItemEnabled", "general_prefs_show_icon_click"},
        {"statistics", general.sendStatisticButton(), false, "statisticEnabled", "general_prefs_send_statistic_click"},
        {"run in background", general.runInBackgroundButton(), false, "RunningInBackgroundAllowed", "general_prefs_run_in_background_click"},
        {"secure connection", notifications.secureConnectionStatusNotificationButton(), true, "secureConnectionStatusNotificationEnabled", nullptr},
        {"new credentials", notifications.newCredentialsNotificationButton(), true, "newCredentialsNotification", nullptr},
        {"new breaches", notifications.newBreachNotificationButton(), true, "newBreachNotificationEnabled", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.box, nullptr);
        EXPECT_EQ(c.box->isChecked(), c.shownWithNothingStored);
        EXPECT_FALSE(scoped_.store().contains(QString::fromLatin1(c.storedKey)));
        // Twice with the keyboard: each press stores the box's new state.
        for (bool expected : {!c.shownWithNothingStored, c.shownWithNothingStored}) {
            events_.clear();
            c.box->setFocus();
            QTest::keyClick(c.box, Qt::Key_Space);
            EXPECT_EQ(scoped_.store().value(QString::fromLatin1(c.storedKey)), QVariant(expected));
            EXPECT_EQ(events_.size(), c.event ? 1 : 0);
        }
    }
    // The statistics event goes before the change: sent while statistics were still off when
    // turning them on, and while still on when turning them off.
    events_.clear();
    QTest::keyClick(general.sendStatisticButton(), Qt::Key_Space);
    QTest::keyClick(general.sendStatisticButton(), Qt::Key_Space);
    EXPECT_EQ(events_, (QStringList{"general_prefs_send_statistic_click (off)", "general_prefs_send_statistic_click (on)"}));

    // Other writers (the onboarding, a nudge, the quit question) show at once.
    scoped_.settings().setStatisticEnabled(true);
    EXPECT_TRUE(general.sendStatisticButton()->isChecked());
    scoped_.settings().setRunningInBackgroundAllowed(true);
    EXPECT_TRUE(general.runInBackgroundButton()->isChecked());
    EXPECT_EQ(events_.size(), 2) << "a change made elsewhere sends no click event";
}

// The Extension tab offers the browsers found on the machine, as the onboarding finds them, and
// says so when there is none; it looks again each time it appears. Each click (or Space) starts
// the installation again.
TEST_F(PreferencesWindowTest, TheExtensionTabOffersOnlyTheBrowsersFoundAndInstallsOnEveryClick) {
    // The install buttons a person sees, left to right.
    const auto offered = [](ExtensionPreferencesViewController& tab) {
        QList<QAbstractButton*> buttons;
        for (QAbstractButton* button : tab.view()->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->text().startsWith(QLatin1String("Install for"))) buttons << button;
        }
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        QStringList titles;
        for (QAbstractButton* button : buttons) titles << button->text();
        return std::pair{buttons, titles};
    };
    const struct {
        const char* name;
        QStringList desktopIds;
        QStringList titles;
    } cases[] = {
        {"none", {}, {}},
        {"Firefox only", {"firefox-esr.desktop"}, {"Install for Firefox"}},
        {"Chromium as a Snap and Google Chrome", {"chromium_chromium.desktop", "google-chrome.desktop"},
         {"Install for Chromium", "Install for Google Chrome"}},
        {"all three", {"firefox.desktop", "chromium.desktop", "com.google.Chrome.desktop"},
         {"Install for Firefox", "Install for Chromium", "Install for Google Chrome"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedBrowsers browsers;
        for (const QString& id : c.desktopIds) browsers.install(id);
        ExtensionPreferencesViewController extension(environment());
        show(extension);
        const auto [buttons, titles] = offered(extension);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(extension.noBrowserNote()->isVisible(), c.titles.isEmpty());
        installs_.clear();
        for (QAbstractButton* button : buttons) QTest::mouseClick(button, Qt::LeftButton);
        QStringList expected;
        for (const QString& title : c.titles) expected << title.mid(QStringLiteral("Install for ").size());
        EXPECT_EQ(installs_, expected);
    }

    // A browser installed while the window is open shows the next time the tab appears.
    ScopedBrowsers browsers;
    ExtensionPreferencesViewController extension(environment());
    show(extension);
    EXPECT_TRUE(offered(extension).second.isEmpty());
    browsers.install(QStringLiteral("google-chrome.desktop"));
    extension.beginAppearance(false);
    extension.endAppearance();
    show(extension);
    EXPECT_EQ(offered(extension).second, QStringList{"Install for Google Chrome"});
    EXPECT_FALSE(extension.noBrowserNote()->isVisible());
    installs_.clear();
    extension.chromeButton()->setFocus();
    QTest::keyClick(extension.chromeButton(), Qt::Key_Space);
    QTest::keyClick(extension.chromeButton(), Qt::Key_Space);
    EXPECT_EQ(installs_, (QStringList{"Google Chrome", "Google Chrome"}));
}

// The Extension tab lists the answers about extension origins from the real store, follows
// answers given while it is open, and removes one with Delete or the Remove button, after which
// that origin has no answer (it is asked again).
TEST_F(PreferencesWindowTest, TheExtensionTabListsTheAnsweredOriginsAndRemovesThemWithTheKeyboard) {
    auto settings = std::make_shared<extension_testing::FakePerUserSettings>();
    settings->setCurrentUser(QStringLiteral("alice@example.com"));
    // Shared with the reads, which run on a worker and may still run as the test ends.
    auto store = std::make_shared<ExtensionOriginPermissions>(settings);
    ExtensionOriginPermissions& permissions = *store;
    PreferencesEnvironment env = environment();
    env.extensionOrigins.read = [store] { return store->answers(); };
    env.extensionOrigins.remove = [store](const QString& origin) { store->remove(origin); };
    env.extensionOrigins.observe = [store](std::function<void()> changed) { return store->observe(std::move(changed)); };
    ScopedBrowsers browsers;
    browsers.install(QStringLiteral("google-chrome.desktop"));
    ExtensionPreferencesViewController extension(env);
    show(extension);
    ASSERT_TRUE(QTest::qWaitForWindowActive(extension.view()));
    ui::ListPane* list = extension.originsList();
    QListView* rows = list->listView();
    const auto& model = extension.originsModel();

    ASSERT_TRUE(waitFor([&] { return !extension.isLoadingOrigins(); }));
    EXPECT_TRUE(list->isShowingPlaceholder()) << "nothing answered yet, and it says so";
    EXPECT_FALSE(extension.removeOriginButton()->isEnabled());

    // Answers given while the tab is open show, by origin, with the answer.
    const QString chrome = QStringLiteral("chrome-extension://abcdefgh");
    const QString firefox = QStringLiteral("moz-extension://0b1c2d3e");
    permissions.record(firefox, false);
    permissions.record(chrome, true);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 2; }));
    EXPECT_FALSE(list->isShowingPlaceholder());
    const struct {
        const char* origin;
        const char* answer;
    } shown[] = {{"chrome-extension://abcdefgh", "Allowed"}, {"moz-extension://0b1c2d3e", "Denied"}};
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = model.index(row);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::fromLatin1(shown[row].origin));
        EXPECT_EQ(index.data(ui::ListRole::subtitle).toString(), QString::fromLatin1(shown[row].answer));
        EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(),
                  QStringLiteral("%1, %2").arg(QString::fromLatin1(shown[row].origin), QString::fromLatin1(shown[row].answer)));
    }
    EXPECT_FALSE(rows->accessibleName().isEmpty());
    EXPECT_FALSE(extension.removeOriginButton()->accessibleName().isEmpty());

    // Tab goes from the install buttons to the list and on to Remove.
    extension.chromeButton()->setFocus();
    QTest::keyClick(extension.chromeButton(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), rows);
    EXPECT_EQ(rows->currentIndex().row(), 0);
    EXPECT_TRUE(extension.removeOriginButton()->isEnabled());

    // Down, then Delete: the denied origin goes and would be asked again.
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 1; }));
    EXPECT_EQ(permissions.decision(firefox), std::nullopt);
    EXPECT_EQ(permissions.decision(chrome), true);

    // The Remove button, reached with Tab.
    rows->setCurrentIndex(model.index(0));
    QTest::keyClick(rows, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), extension.removeOriginButton());
    QTest::keyClick(extension.removeOriginButton(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 0; }));
    EXPECT_TRUE(permissions.answers().isEmpty());
    EXPECT_TRUE(list->isShowingPlaceholder());
    EXPECT_FALSE(extension.removeOriginButton()->isEnabled());
}

TEST_F(PreferencesWindowTest, TheGeneralSettingsReachTheApplicationAtOnceFromAnyWriter) {
    CWAppDelegate& delegate = launch();
    Settings& settings = scoped_.settings();
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/") + CWProductInfo::agentAppBundleID() +
                          QStringLiteral(".desktop");
    ASSERT_TRUE(entry.startsWith(scoped_.home()));
    EXPECT_FALSE(QFile::exists(entry)) << "off by default";
    const int starts = statistic_.starts;

    settings.setLaunchAtStartupEnabled(true);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "written at once";
    const QByteArray contents = file.readAll();
    EXPECT_TRUE(contents.contains("Exec=\"" + QCoreApplication::applicationDirPath().toUtf8() + "/corvane-agent\"")) << contents.toStdString();
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup), 0);
    file.close();
    settings.setLaunchAtStartupEnabled(false);
    EXPECT_FALSE(QFile::exists(entry)) << "removed at once";

    ASSERT_TRUE(delegate.statusItem()->isVisible());
    settings.setStatusItemEnabled(false);
    EXPECT_FALSE(delegate.statusItem()->isVisible());
    settings.setStatusItemEnabled(true);
    EXPECT_TRUE(delegate.statusItem()->isVisible());
    // Written on a worker: the status item changes on the main thread.
    std::thread([&] { settings.setStatusItemEnabled(false); }).join();
    EXPECT_TRUE(waitFor([&] { return !delegate.statusItem()->isVisible(); }));
    settings.setStatusItemEnabled(true);

    settings.setStatisticEnabled(true);
    EXPECT_EQ(statistic_.starts, starts + 1);
    settings.setStatisticEnabled(false);
    EXPECT_EQ(statistic_.stops, 1);

    // The same through the preferences window's General tab, with the keyboard.
    delegate.showPreferencesPanel(QString::fromLatin1(PreferencesPanels::general));
    auto* general = qobject_cast<GeneralPreferencesViewController*>(
        delegate.preferencesWindowController().tabViewController()->childWithIdentifier(QStringLiteral("GeneralTab")));
    ASSERT_NE(general, nullptr);
    QTest::keyClick(general->showIconInMenuButton(), Qt::Key_Space);
    EXPECT_FALSE(delegate.statusItem()->isVisible());
    QTest::keyClick(general->launchAtStartupButton(), Qt::Key_Space);
    EXPECT_TRUE(QFile::exists(entry));
}

// However it opens, the window puts the keyboard on the shown tab's first control, with the
// control's focus frame drawn, so a keyboard user sees where they are.
TEST_F(PreferencesWindowTest, TheWindowOpensWithTheKeyboardOnTheShownTabsFirstControl) {
    ScopedBrowsers browsers;  // the Extension tab's first control is the install button of a browser found
    browsers.install(QStringLiteral("firefox.desktop"));
    CWAppDelegate& delegate = launch();
    PreferencesWindowController& window = delegate.preferencesWindowController();
    PreferencesTabViewController* tabs = window.tabViewController();
    const struct {
        const char* tab;
        std::function<void()> open;
    } cases[] = {
        {PreferencesPanels::general, [&] { delegate.preferencesAction()->trigger(); }},
        {PreferencesPanels::extension,
         [&] { delegate.showPreferencesPanel(QString::fromLatin1(PreferencesPanels::extension)); }},
        {PreferencesPanels::notifications,
         [&] { delegate.showPreferencesPanel(QString::fromLatin1(PreferencesPanels::notifications)); }},
        // Opened again from the menu, on the tab it was left on.
        {PreferencesPanels::notifications, [&] { delegate.preferencesAction()->trigger(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        window.close();
        c.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
        ASSERT_EQ(tabs->selectedIdentifier(), QString::fromLatin1(c.tab));
        QWidget* first = tabs->selectedChild()->initialFocusWidget();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == first; }))
            << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        ASSERT_TRUE(waitFor([&] { return tabs->resizeAnimation() == nullptr; }));
        const QImage focused = first->grab().toImage();
        tabs->tabBar()->setFocus(Qt::OtherFocusReason);
        EXPECT_NE(first->grab().toImage(), focused) << "no focus frame";
        first->setFocus(Qt::OtherFocusReason);
    }
}

// Ctrl+Tab and Ctrl+Page Down go through the tabs forwards, Ctrl+Shift+Tab and Ctrl+Page Up
// backwards, round the ends, from within a tab as from the tab bar. Ctrl+Shift+Tab comes as X
// delivers it (Backtab with Ctrl and Shift, which is what a platform without a key map matches)
// and as X's key map offers it to shortcuts (Tab with Ctrl and Shift).
TEST_F(PreferencesWindowTest, CtrlTabAndCtrlPageKeysSwitchTabsRoundTheEnds) {
    PreferencesWindowController window(environment());
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
    PreferencesTabViewController* tabs = window.tabViewController();
    ASSERT_EQ(tabs->selectedIdentifier(), QStringLiteral("GeneralTab"));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == tabs->selectedChild()->initialFocusWidget(); }));
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* selected;
    };
    const Press presses[] = {
        {Qt::Key_Tab, Qt::ControlModifier, "AccountTab"},
        {Qt::Key_PageDown, Qt::ControlModifier, "ExtensionTab"},
        {Qt::Key_Tab, Qt::ControlModifier, "NotificationsTab"},
        {Qt::Key_PageDown, Qt::ControlModifier, "GeneralTab"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "NotificationsTab"},
        {Qt::Key_PageUp, Qt::ControlModifier, "ExtensionTab"},
        {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, "AccountTab"},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.selected);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, press.key, press.modifiers);
        EXPECT_EQ(tabs->selectedIdentifier(), QString::fromLatin1(press.selected));
        EXPECT_EQ(tabs->tabBar()->currentIndex(), tabs->selectedIndex());
        ASSERT_TRUE(waitFor([&] {
            QWidget* now = QApplication::focusWidget();
            return now && (now == tabs->tabBar() || tabs->selectedChild()->view()->isAncestorOf(now));
        })) << "the keyboard follows into the shown tab";
    }
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tabs->tabBar(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->selectedIdentifier(), QStringLiteral("ExtensionTab"));
    EXPECT_EQ(QApplication::focusWidget(), tabs->tabBar()) << "from the tab bar the keyboard stays there";
}

// An alert raised from a Preferences tab (the Extension tab's install, with a browser whose program
// cannot be started) belongs to the Preferences window: its parent and transient window, window-modal over it, also
// when no window of ours had the keyboard as it came (the browser being started took it). The
// main window is not brought forward.
TEST_F(PreferencesWindowTest, AnAlertFromAPreferencesTabBelongsToThePreferencesWindow) {
    ScopedBrowsers browsers;
    browsers.install(QStringLiteral("google-chrome.desktop"), QStringLiteral("/nonexistent/google-chrome"));
    CWAppDelegate& delegate = launch();
    delegate.showMainWindow();
    QWidget* mainWindow = delegate.mainWindowController().window();
    delegate.showPreferencesPanel(QString::fromLatin1(PreferencesPanels::extension));
    QWidget* preferences = delegate.preferencesWindowController().window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(preferences));
    auto* extension = qobject_cast<ExtensionPreferencesViewController*>(delegate.preferencesWindowController().tabViewController()->selectedChild());
    ASSERT_NE(extension, nullptr);
    QApplication::setActiveWindow(nullptr);

    ASSERT_TRUE(extension->chromeButton()->isVisible());
    extension->chromeButton()->click();
    ui::AlertPanel* alert = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* panel = qobject_cast<ui::AlertPanel*>(window); panel && panel->isVisible()) alert = panel;
        }
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->accessibleName(), QStringLiteral("Google Chrome could not be started"));
    EXPECT_EQ(alert->parentWidget(), preferences);
    ASSERT_NE(alert->windowHandle(), nullptr);
    EXPECT_EQ(alert->windowHandle()->transientParent(), preferences->windowHandle());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_NE(QApplication::activeWindow(), mainWindow);
    alert->buttons().front()->click();
}

TEST_F(PreferencesWindowTest, TheWindowOpensOnTheRequestedTabAndFollowsEachTabsSize) {
    CWAppDelegate& delegate = launch();
    ASSERT_NE(delegate.preferencesAction(), nullptr);
    delegate.preferencesAction()->trigger();
    PreferencesWindowController& window = delegate.preferencesWindowController();
    ASSERT_TRUE(window.isWindowVisible());
    PreferencesTabViewController* tabs = window.tabViewController();
    EXPECT_EQ(tabs->selectedIdentifier(), QStringLiteral("GeneralTab"));

    // A request for a tab ends a sheet left open on the window.
    ASSERT_TRUE(tabs->accountViewController()->performSegue(QStringLiteral("DeleteAccountSegueIdentifier")));
    ASSERT_NE(tabs->accountViewController()->presentedSheet(), nullptr);
    platform::NotificationCenter::defaultCenter().post("OpenPreferencesNotification", nullptr,
                                                       {{QStringLiteral("PreferencesPanelIdentifierKey"), QStringLiteral("AccountTab")}});
    ASSERT_TRUE(waitFor([&] { return tabs->accountViewController()->presentedSheet() == nullptr; }));
    EXPECT_FALSE(window.hasAttachedSheet());

    struct Case {
        const char* name;
        QVariant identifier;  // invalid: no user info
        const char* selected;
    };
    const Case cases[] = {
        {"account", QStringLiteral("AccountTab"), "AccountTab"},
        {"unknown tab", QStringLiteral("NoSuchTab"), "AccountTab"},
        {"notifications", QStringLiteral("NotificationsTab"), "NotificationsTab"},
        {"not a text", 42, "GeneralTab"},
        {"extension", QStringLiteral("ExtensionTab"), "ExtensionTab"},
        {"missing", QVariant(), "GeneralTab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.close();
        QVariantMap userInfo;
        if (c.identifier.isValid()) userInfo.insert(QStringLiteral("PreferencesPanelIdentifierKey"), c.identifier);
        platform::NotificationCenter::defaultCenter().post("OpenPreferencesNotification", nullptr, userInfo);
        ASSERT_TRUE(waitFor([&] { return window.isWindowVisible(); }));
        EXPECT_EQ(tabs->selectedIdentifier(), QString::fromLatin1(c.selected));
        EXPECT_EQ(tabs->tabBar()->currentIndex(), tabs->selectedIndex());
        // The window takes the selected tab's size once the short resize has run.
        ASSERT_TRUE(waitFor([&] { return tabs->resizeAnimation() == nullptr; }));
        const QSize tab = tabs->selectedChild()->view()->size();
        QCoreApplication::processEvents();
        EXPECT_EQ(window.window()->width(), tab.width());
        EXPECT_EQ(window.window()->height(), tab.height() + tabs->tabBar()->sizeHint().height());
    }

    // The tab bar works with the keyboard, and Escape closes the window.
    tabs->tabBar()->setFocus();
    QTest::keyClick(tabs->tabBar(), Qt::Key_Right);
    EXPECT_EQ(tabs->selectedIdentifier(), QStringLiteral("AccountTab"));
    QTest::keyClick(window.window(), Qt::Key_Escape);
    EXPECT_FALSE(window.isWindowVisible());

    // Quitting into the background closes it with the main window.
    delegate.showPreferencesWindow();
    ASSERT_TRUE(window.isWindowVisible());
    scoped_.settings().setRunningInBackgroundAllowed(true);
    delegate.handleApplicationQuit();
    EXPECT_FALSE(window.isWindowVisible());
    EXPECT_FALSE(application_.isTerminating());
}
