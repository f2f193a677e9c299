/*
 * Builds the widget trees of three preference tabs and connects them to the settings and to the
 * answers given about browser extensions. Each constructor completes its environment first, so
 * loadView can dereference env_.settings without a test. Check boxes go through bindSetting, which
 * carries a setting to its box and a click back through the setter. In the Extension tab origins_
 * supplies the list's rows, and a change of the rows or of the current one leads to
 * updateRemoveButton. The QPointer members are filled in loadView, so the methods that use them
 * later test them first.
 */
#include "app/preferences/preference_tabs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/preferences/preferences_controls.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/ui/bindings.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/list_pane.h"

namespace app {

namespace {

using preferences::makeCheckBox;
using preferences::makeNote;

// The tabs' common frame: a column with the tab's margins.
QVBoxLayout* tabColumn(QWidget* view) {
    // Giving view to the constructor also installs the column as its layout. A widget takes one
    // layout, so call this once for each view.
    auto* column = new QVBoxLayout(view);  // owned by the view
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(6);
    return column;
}

// A check box bound to the setting at keyPath (a Settings property): it shows the setting's
// value at once and every later change; a click sends event (when given) and then stores the
// box's state through set.
void bindSetting(QCheckBox* box, Settings& settings, const char* keyPath, void (Settings::*set)(bool),
                 const PreferencesEnvironment& env, const StatisticEvent* event) {
    // The lambda outlives this call: settings and event must live as long as the binding, while
    // sendEvent is copied so that env need not. The key path is matched as text at run time, so
    // the compiler cannot tell whether it and the setter belong to the same setting.
    ui::bind(box, "checked", settings, QString::fromLatin1(keyPath),
             [&settings, set, event, send = env.sendEvent](const QVariant& checked) {
                 // Both are tested because a tab without usage events passes a null event, and
                 // calling an empty std::function would throw.
                 if (event && send) send(*event);
                 (settings.*set)(checked.toBool());
             });
}

// A note under its check box, indented to the box's text.
void addNote(QVBoxLayout* column, const QString& text, QWidget* view) {
    QLabel* note = makeNote(text, view);
    // With the column's spacing of 6, the bottom margin of 8 leaves 14 pixels before the next
    // check box but only 6 between a note and its own box, so each note reads as part of the box
    // above it.
    note->setContentsMargins(24, 0, 0, 8);
    column->addWidget(note);
}

}  // namespace

GeneralPreferencesViewController::GeneralPreferencesViewController(PreferencesEnvironment environment, QObject* parent)
    : ui::ViewController(parent), env_(PreferencesEnvironment::standard(std::move(environment))) {}

QWidget* GeneralPreferencesViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("GeneralPreferences"));
    view->setFixedSize(520, 300);
    QVBoxLayout* column = tabColumn(view);
    Settings& settings = *env_.settings;
    namespace Events = Events::GeneralPreferences;

    // The blocks below repeat three steps: make the box, add its note, bind it. The order in which
    // the boxes are made is also their Tab order, so a block moved on screen should be moved
    // whole.
    launchAtStartupButton_ = makeCheckBox(tr("Launch Quillon at startup"), view);
    column->addWidget(launchAtStartupButton_);
    addNote(column, tr("Quillon starts in the background when you log in, with its icon in the panel."), view);
    bindSetting(launchAtStartupButton_, settings, SettingsKeys::launchAtStartupEnabled, &Settings::setLaunchAtStartupEnabled, env_,
                &Events::launchOnStartupClick());

    showIconInMenuButton_ = makeCheckBox(tr("Show Quillon icon in the panel"), view);
    column->addWidget(showIconInMenuButton_);
    addNote(column, tr("The icon opens Quillon and its menu from the system tray."), view);
    bindSetting(showIconInMenuButton_, settings, SettingsKeys::statusItemEnabled, &Settings::setStatusItemEnabled, env_,
                &Events::showIconInMenuBarClick());

    sendStatisticButton_ = makeCheckBox(tr("Share anonymous usage data"), view);
    column->addWidget(sendStatisticButton_);
    addNote(column, tr("Helps us improve Quillon. Nothing you store in Quillon is ever sent."), view);
    bindSetting(sendStatisticButton_, settings, SettingsKeys::statisticEnabled, &Settings::setStatisticEnabled, env_,
                &Events::sendStatisticClick());

    runInBackgroundButton_ = makeCheckBox(tr("Keep running in the background after quitting"), view);
    column->addWidget(runInBackgroundButton_);
    addNote(column, tr("Browser extensions work only while Quillon runs."), view);
    // This setting is named by a literal instead of a SettingsKeys constant, so renaming the
    // property means changing the text here too.
    bindSetting(runInBackgroundButton_, settings, "runningInBackgroundAllowed", &Settings::setRunningInBackgroundAllowed, env_,
                &Events::runInBackgroundClick());

    // Takes up the height left over in the fixed-size view; without it the column would spread the
    // rows apart.
    column->addStretch(1);
    setInitialFocusWidget(launchAtStartupButton_);
    return view;
}

ExtensionPreferencesViewController::ExtensionPreferencesViewController(PreferencesEnvironment environment, QObject* parent)
    : ui::ViewController(parent), env_(PreferencesEnvironment::standard(std::move(environment))) {
    // Made here and not in loadView, because originsModel() and isLoadingOrigins() dereference it
    // and may be called before there is a view.
    origins_ = new ExtensionOriginsModel(env_.extensionOrigins, this);  // owned by this controller
}

QWidget* ExtensionPreferencesViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("ExtensionPreferences"));
    view->setFixedSize(520, 500);
    QVBoxLayout* column = tabColumn(view);
    // Replaces the spacing of 6 set by tabColumn: this tab stacks separate blocks, not check boxes
    // with their notes.
    column->setSpacing(12);
    column->addWidget(preferences::makeTitle(tr("Browser extension"), view));
    column->addWidget(makeNote(tr("The Quillon extension fills in your saved logins, masked e-mail addresses and safe cards "
                                  "in your browser. Install it for the browsers you use."),
                               view));
    // A button for each browser the extension exists for; only those found on the machine show
    // (see showInstallButtons()).
    auto* row = new QHBoxLayout;  // owned by the column
    row->setSpacing(12);
    // Pairs each browser with the member that receives its button, so one loop can make them all.
    // The order here is the order from left to right and for Tab; which button gets the first
    // focus is decided separately in showInstallButtons.
    const struct {
        CWBrowserType type;
        preferences::ButtonLook look;
        QPointer<QAbstractButton>* button;
    } browsers[] = {
        {CWBrowserType::firefox, preferences::ButtonLook::secondary, &firefoxButton_},
        {CWBrowserType::chromium, preferences::ButtonLook::secondary, &chromiumButton_},
        {CWBrowserType::googleChrome, preferences::ButtonLook::primary, &chromeButton_},
    };
    for (const auto& browser : browsers) {
        const QString name = CWBrowserExtensionWorkspace::browserTypeToName(browser.type);
        CWButton* button = preferences::makeButton(tr("Install for %1").arg(name), browser.look, view);
        button->setFocusPolicy(Qt::StrongFocus);
        // The type is copied into the lambda, since the browsers array is gone once loadView
        // returns.
        connect(button, &QAbstractButton::clicked, this, [this, type = browser.type] { install(type); });
        row->addWidget(button);
        *browser.button = button;
    }
    // Keeps the buttons at the left. Hidden buttons take no room in the layout, so if Chromium
    // alone is found its button moves to the left edge.
    row->addStretch(1);
    column->addLayout(row);
    noBrowserNote_ = makeNote(tr("No supported browser (Google Chrome, Chromium or Firefox) was found on this computer. "
                                 "Install one of them to add the extension."),
                              view);
    noBrowserNote_->setObjectName(QStringLiteral("noBrowserNote"));
    column->addWidget(noBrowserNote_);

    // The answered extensions, under their own heading.
    column->addSpacing(12);
    auto* heading = new QLabel(tr("Extensions that asked to use your saved logins"), view);  // owned by the view
    heading->setFont(boldCorvaneFontOfSize(13));
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(makeNote(tr("Remove an answer to be asked again the next time that extension connects."), view));
    auto* frame = new QFrame(view);  // owned by the view
    frame->setObjectName(QStringLiteral("extensionOriginsFrame"));
    // Outlined as the text fields are, so the list's edge shows in the dark look too (the style's
    // own panel frame nearly vanishes there).
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    // A plain frame is drawn in the palette's WindowText colour, so that is the role to change.
    // Without a border colour the frame keeps the palette it has.
    if (const auto& border = Color::TextField::Default::border()) {
        QPalette palette = frame->palette();
        palette.setColor(QPalette::WindowText, border->resolved(view));
        frame->setPalette(palette);
    }
    auto* frameLayout = new QVBoxLayout(frame);  // owned by the frame
    frameLayout->setContentsMargins(1, 1, 1, 1);
    auto* list = new ui::ListPane(frame);  // owned by the frame
    list->setObjectName(QStringLiteral("extensionOrigins"));
    list->setEmptyText(tr("No extension has been allowed or denied yet."));
    list->setModel(&origins_->rows());
    list->listView()->setAccessibleName(tr("Extensions you answered"));
    list->listView()->setFocusPolicy(Qt::StrongFocus);
    // Rows elide a long origin (the tool tip shows it whole): no sideways scrolling.
    list->listView()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frameLayout->addWidget(list);
    column->addWidget(frame, 1);
    originsList_ = list;
    // With Qt::WidgetShortcut the keys act only while the list view itself has the focus, so
    // Delete or Backspace pressed elsewhere in the window removes nothing.
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
        auto* shortcut = new QShortcut(keys, list->listView(), nullptr, nullptr, Qt::WidgetShortcut);  // owned by the list
        connect(shortcut, &QShortcut::activated, this, &ExtensionPreferencesViewController::removeCurrentOrigin);
    }

    auto* actions = new QHBoxLayout;  // owned by the column
    actions->addStretch(1);
    CWButton* remove = preferences::makeButton(tr("Remove"), preferences::ButtonLook::secondary, view);
    remove->setAccessibleName(tr("Remove answer"));
    remove->setFocusPolicy(Qt::StrongFocus);
    connect(remove, &QAbstractButton::clicked, this, &ExtensionPreferencesViewController::removeCurrentOrigin);
    actions->addWidget(remove);
    column->addLayout(actions);
    removeOriginButton_ = remove;

    QAbstractItemModel* model = &origins_->rows();
    // A QListView gets a new selection model whenever its model is set, so this connection has to
    // come after setModel above; made earlier, it would watch a selection model no longer in use.
    connect(list->listView()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ExtensionPreferencesViewController::updateRemoveButton);
    // Rows can come and go without the user moving in the list, and the current index may then be
    // another one or none. The two signals share one signature, which lets a single list hold
    // both.
    for (auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(model, change, this, &ExtensionPreferencesViewController::updateRemoveButton);
    }
    // Sets the button's state for the rows present now; the connections above take care of later
    // changes.
    updateRemoveButton();
    // Has to follow the assignment of originsList_, which is the focus fallback when no browser is
    // found.
    showInstallButtons();
    // Comes after the connections, so that the rows it brings in also update the Remove button.
    origins_->reload();
    return view;
}

void ExtensionPreferencesViewController::viewWillAppear() {
    // Another user may have signed in since the tab was last shown, and a browser may have been
    // installed or removed.
    showInstallButtons();
    origins_->reload();
}

void ExtensionPreferencesViewController::showInstallButtons() {
    // The browsers found as the onboarding finds them: by their desktop files, read now.
    const QList<CWBrowserType> found = CWBrowserExtensionWorkspace::installedBrowserTypes();
    QAbstractButton* first = nullptr;
    // The order is the preference for the first focus: with Chromium and Firefox found, both
    // buttons show and Chromium's gets it.
    for (const auto& [type, button] : {std::pair{CWBrowserType::googleChrome, chromeButton_.data()},
                                       std::pair{CWBrowserType::chromium, chromiumButton_.data()},
                                       std::pair{CWBrowserType::firefox, firefoxButton_.data()}}) {
        if (!button) continue;
        button->setVisible(found.contains(type));
        // Asks found again instead of button->isVisible(), which stays false while the window
        // around the button is not yet shown, as during loadView.
        if (!first && found.contains(type)) first = button;
    }
    if (noBrowserNote_) noBrowserNote_->setVisible(found.isEmpty());
    // With no browser found the focus goes to the list of answers, or to nothing while there is no
    // list. The cast gives both branches a common pointer type.
    setInitialFocusWidget(first ? first : static_cast<QWidget*>(originsList_ ? originsList_->listView() : nullptr));
}

void ExtensionPreferencesViewController::install(CWBrowserType type) {
    // PreferencesEnvironment::standard leaves this function empty if the caller did, and a click
    // then does nothing.
    if (env_.installExtension) env_.installExtension(type);
}

// Shared by the Remove button and the two list shortcuts. The row's id role holds the origin;
// without a current row the invalid index yields an empty string, which is what origins_ is then
// given.
void ExtensionPreferencesViewController::removeCurrentOrigin() {
    if (!originsList_) return;
    const QString origin = originsList_->listView()->currentIndex().data(ui::ListRole::id).toString();
    origins_->remove(origin);
}

void ExtensionPreferencesViewController::updateRemoveButton() {
    if (!removeOriginButton_ || !originsList_) return;
    // Needs both a current row and the model's consent. Signals with different arguments can lead
    // here because the state is read afresh and nothing is taken from them.
    removeOriginButton_->setEnabled(originsList_->listView()->currentIndex().isValid() && origins_->canRemove());
}

NotificationsPreferencesViewController::NotificationsPreferencesViewController(PreferencesEnvironment environment, QObject* parent)
    : ui::ViewController(parent), env_(PreferencesEnvironment::standard(std::move(environment))) {}

QWidget* NotificationsPreferencesViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("NotificationsPreferences"));
    // The height is fixed and does not follow the content: three pairs of box and note share 250
    // pixels here, four share 300 in the General tab. Another pair has only the room the stretch
    // below still holds.
    view->setFixedSize(520, 250);
    QVBoxLayout* column = tabColumn(view);
    Settings& settings = *env_.settings;

    secureConnectionButton_ = makeCheckBox(tr("Secure Connection status"), view);
    column->addWidget(secureConnectionButton_);
    addNote(column, tr("When the secure connection starts, stops or is lost."), view);
    // The null event makes a click store the state without reporting it; the other two boxes do
    // the same.
    bindSetting(secureConnectionButton_, settings, "secureConnectionStatusNotificationEnabled",
                &Settings::setSecureConnectionStatusNotificationEnabled, env_, nullptr);

    newCredentialsButton_ = makeCheckBox(tr("New saved logins"), view);
    column->addWidget(newCredentialsButton_);
    addNote(column, tr("When a login you used in your browser was saved."), view);
    bindSetting(newCredentialsButton_, settings, "newCredentialsNotificationEnabled", &Settings::setNewCredentialsNotificationEnabled,
                env_, nullptr);

    newBreachButton_ = makeCheckBox(tr("New data breaches"), view);
    column->addWidget(newBreachButton_);
    addNote(column, tr("When one of your e-mail addresses appears in a new data breach."), view);
    bindSetting(newBreachButton_, settings, "newBreachNotificationEnabled", &Settings::setNewBreachNotificationEnabled, env_, nullptr);

    column->addStretch(1);
    setInitialFocusWidget(secureConnectionButton_);
    return view;
}

}  // namespace app
