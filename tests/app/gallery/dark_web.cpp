// The dark-web list and its rows, over a view model whose breach-monitoring manager reads a
// made-up monitored set from a cache file in a temporary folder (its requests reach nothing).
#include <sodium.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPainter>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "app/dark_web/dark_web_account_row.h"
#include "app/dark_web/dark_web_accounts_view_controller.h"
#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/dark_web_texts.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/dark_web/breach_details_view_controller.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/services/failure_texts.h"
#include "app/ui/controls/popover.h"
#include "app/ui/list_pane.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/text_fields.h"
#include "app/dark_web/dark_web_view_model.h"
#include "common/constants.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/exposed_data/exposed_data_manager.h"
#include "engine/exposed_data/exposed_data_storage.h"
#include "platform/core/paths.h"
#include "platform/keychain/keychain.h"
#include "app/shell/screen_main.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

using engine::ExposedEmail;

constexpr char kOwner[] = "ada@gmail.com";
// An account whose one address was scanned and found in no breach.
constexpr char kCleanOwner[] = "mary.somerville@example.com";
// An account whose own address is in breaches.
constexpr char kBreachedOwner[] = "charles.babbage@example.com";

// Made-up breached services, as the data scanner's catalogue describes them.
struct GalleryService {
    std::int64_t id;
    const char* title;
    const char* site;
    double breachDate;  // seconds since 1970
    std::int64_t records;
    bool withPassword;
};
constexpr GalleryService kServices[] = {
    {1001, "Pixelforge", "pixelforge.example", 1546300800, 2400000, true},
    {1002, "Harbor Notes", "harbornotes.example", 1577836800, 860000, false},
    {1003, "Quill & Kettle Forum", "quillkettle.example", 1609459200, 51000, false},
};

// A confirmed address shows what leaked: its leaked login is username (the address's local part
// when none is given) and its leaked password is password.
struct Leak {
    bool confirmed = false;
    const char* username = nullptr;
    const char* password = "sunflower22";
};

std::shared_ptr<ExposedEmail> galleryEmail(const char* address, const char* owner, bool main, int breaches, bool handled, Leak leak = {}) {
    auto email = ExposedEmail::make(address, main, owner, leak.confirmed);
    std::vector<engine::Breach> list;
    for (int i = 0; i < breaches; ++i) {
        const GalleryService& service = kServices[i % std::size(kServices)];
        engine::Breach breach;
        breach.documentId = std::string(address) + "-" + std::to_string(i);
        breach.sourceId = service.id;
        breach.username = leak.username ? std::string(leak.username) : std::string(address).substr(0, std::string(address).find('@'));
        breach.hasPassword = service.withPassword;
        if (service.withPassword) breach.password = leak.password;
        breach.publishDate = engine::timestampSince1970(service.breachDate + 30 * 86400.0);
        list.push_back(breach);
    }
    email->setEmailBreaches(list);
    for (const engine::Breach& breach : list) {
        const GalleryService& service = *std::find_if(std::begin(kServices), std::end(kServices),
                                                      [&](const GalleryService& s) { return s.id == *breach.sourceId; });
        engine::BreachDetails details;
        details.sourceId = service.id;
        details.title = service.title;
        details.domain = service.site;
        details.breachDate = engine::timestampSince1970(service.breachDate);
        details.publishDate = breach.publishDate;
        details.recordsCount = service.records;
        email->update(breach, {details});
    }
    for (const auto& breach : email->allBreaches()) breach->setComplete(handled);
    email->setScanDate(engine::timestampSince1970(1765000000.0 + breaches * 86400.0));
    return email;
}

// The temporary caches folder of the data below. The data is never destroyed; the folder is
// removed when the process ends.
QTemporaryDir& galleryCaches() {
    static QTemporaryDir folder;
    return folder;
}

// The made-up tokens of a signed-in user: the program's requests go with a sign-in, as they do
// while the screens that send them show.
class GalleryTokens final : public engine::TokensProvider {
public:
    void tokens(Completion completion) override { completion(std::string("gallery"), std::string("gallery")); }
};

// The manager and the model, made once: a client key in a keychain in memory and a cache file
// sealed with it in a temporary caches folder.
struct DarkWebGalleryData {
    std::shared_ptr<engine::ExposedDataManager> manager;
    std::shared_ptr<app::dark_web::DarkWebViewModel> model;

    DarkWebGalleryData() {
        shared::Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
        crypto_box_keypair(pub.data(), priv.data());
        randombytes_buf(mac.data(), mac.size());
        auto storage = std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
            shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, std::make_shared<platform::InMemoryKeychain>());
        storage->save(engine::EncryptionClientKey(pub, priv, mac));

        nlohmann::json set = nlohmann::json::array();
        for (const auto& email : {galleryEmail(kOwner, kOwner, true, 0, false),
                                  galleryEmail("ada.lovelace@outlook.com", kOwner, false, 3, false),
                                  galleryEmail("analytical.engine@yahoo.com", kOwner, false, 1, true),
                                  galleryEmail("a.very.long.address.for.the.row@example-company.org", kOwner, false, 0, false),
                                  galleryEmail("scanning@example.com", "gallery", false, 2, false),
                                  galleryEmail("finished@icloud.com", "gallery", false, 0, false),
                                  galleryEmail(kCleanOwner, kCleanOwner, true, 0, false),
                                  galleryEmail(kBreachedOwner, kBreachedOwner, true, 2, false),
                                  galleryEmail("grace.hopper@example-university.edu", "gallery", false, 2, false,
                                               {true, "grace.brewster.murray.hopper@example-university.edu",
                                                "correct-horse-battery-staple-1906"})}) {
            set.push_back(email->toJSON());
        }
        const std::string text = set.dump();
        QByteArray sealed(static_cast<qsizetype>(text.size() + crypto_box_SEALBYTES), '\0');
        crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                        pub.data());

        const QByteArray previous = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", galleryCaches().path().toLocal8Bit());
        QDir().mkpath(platform::cachesDirectory());
        QFile file(QDir(platform::cachesDirectory()).filePath(QLatin1String(engine::ExposedDataStorage::kFileName)));
        if (file.open(QIODevice::WriteOnly)) file.write(sealed);
        file.close();
        // Requests go to a closed port of this machine and fail at once, as with the service down.
        manager = engine::ExposedDataManager::create(
            std::make_shared<engine::DefaultNetworkConfigurationProvider>(std::make_shared<GalleryTokens>(), "127.0.0.1:1"), storage);
        if (previous.isEmpty()) qunsetenv("XDG_CACHE_HOME");
        else qputenv("XDG_CACHE_HOME", previous);

        // The probe of the service fails (nothing is rescanned by itself) over a working network:
        // a scan that fails could not reach the service.
        app::dark_web::DarkWebEnvironment environment;
        environment.isReachable = [] { return false; };
        environment.hasNetwork = [] { return true; };
        model = std::make_shared<app::dark_web::DarkWebViewModel>(manager, QString::fromLatin1(kOwner), environment);
        model->setup();
    }
};

DarkWebGalleryData& darkWebData() {
    static auto* data = new DarkWebGalleryData;  // lives until the process ends
    return *data;
}

// The model of the account owner over the gallery's manager, made once per owner and kept until
// the process ends.
const std::shared_ptr<app::dark_web::DarkWebViewModel>& modelOf(const QString& owner) {
    static auto* models = new std::map<QString, std::shared_ptr<app::dark_web::DarkWebViewModel>>;
    auto& model = (*models)[owner];
    if (!model) {
        app::dark_web::DarkWebEnvironment environment;
        environment.isReachable = [] { return false; };
        model = std::make_shared<app::dark_web::DarkWebViewModel>(darkWebData().manager, owner, environment);
        model->setup();
    }
    return model;
}

// The model of the account whose one address is in no breach.
const std::shared_ptr<app::dark_web::DarkWebViewModel>& cleanModel() { return modelOf(QString::fromLatin1(kCleanOwner)); }

// A widget that owns a controller and shows its view.
class ControllerHolder : public QWidget {
public:
    ControllerHolder(app::ui::ViewController* controller, QSize size) {
        setFixedSize(size);
        controller->setParent(this);
        auto* layout = new QVBoxLayout(this);  // owned by the holder
        layout->setContentsMargins(12, 12, 12, 12);
        layout->addWidget(controller->view());
        controller->beginAppearance(true);
        controller->endAppearance();
    }
};

std::unique_ptr<QWidget> accountsList(bool onlyCompromised, bool withModel) {
    auto* list = new app::dark_web::DarkWebAccountsViewController;  // owned by the holder
    list->setOnlyCompromised(onlyCompromised);
    if (withModel) list->setViewModel(darkWebData().model);
    return std::make_unique<ControllerHolder>(list, QSize(700, 420));
}

// One painted row of the accounts list, for the address with its scan area on page.
std::unique_ptr<QWidget> row(const char* address, app::dark_web::DarkWebAccountRow::Page page = app::dark_web::DarkWebAccountRow::Page::idle) {
    using app::dark_web::DarkWebAccountRow;
    const app::dark_web::DarkWebAccount account(darkWebData().manager->getExposedEmail(address));
    const DarkWebAccountRow shown{account.email(),       account.accountInfoIcon(),
                                  account.scanDate(),    page,
                                  account.breachCount(), account.hasBreaches() && account.isCompleted(),
                                  page == DarkWebAccountRow::Page::scanning, !account.isMainAccount(),
                                  account.hasBreaches()};
    auto holder = std::make_unique<QWidget>();
    holder->setFixedSize(700, shown.height() + 24);
    auto* model = new app::ui::ListModel<DarkWebAccountRow>([](const DarkWebAccountRow& r, int role) {
        return role == Qt::DisplayRole ? QVariant(r.id) : QVariant();
    }, holder.get());  // owned by the holder
    model->apply({shown});
    auto* spinner = new app::CWUndeterminedSpinner(holder.get());  // owned by the holder; drawn into the row
    spinner->setUpExposedDataScannerStyle();
    spinner->setFixedSize(26, 26);
    spinner->hide();
    spinner->animate();
    auto* list = new QListView(holder.get());  // owned by the holder
    list->setFrameShape(QFrame::NoFrame);
    list->setItemDelegate(new app::dark_web::DarkWebAccountRowDelegate(
        [model](const QModelIndex& index) { return model->rowAt(index.row()); }, [] { return std::optional<DarkWebAccountRow::Action>(); },
        [spinner](QPainter* painter, const QRect& rect) { app::dark_web::paintSpinner(spinner, painter, rect); },
        list));  // owned by the list
    list->setModel(model);
    list->viewport()->setAutoFillBackground(false);  // the row alone, as on the screen's background
    list->setGeometry(12, 12, 676, shown.height() + app::dark_web::DarkWebAccountRowDelegate::rowGap);
    return holder;
}

// The breach-monitoring pane over the gallery's model (or over one that lists nothing) in the main
// window, in one of its states.
enum class MainState {
    list,
    compromised,
    compromisedNone,
    addPanel,
    addPanelError,
    scanFailed,
    removeAddress,
    rowMenu,
    ownRowMenu,
    sortMenu,
    keyboardOnLongAddress,
};
constexpr char kLongAddress[] = "a.very.long.address.for.the.row@example-company.org";
std::unique_ptr<app::ui::WindowController> mainScreen(MainState state) {
    auto* screen = new app::dark_web::DarkWebMainViewController;  // owned by the main screen
    // The Compromised tab of an account none of whose addresses is compromised.
    const bool clean = state == MainState::compromisedNone;
    screen->setRepresentedObject(clean ? cleanModel() : darkWebData().model);
    auto window = mainWindowWithPane(app::FeatureTab::darkWeb, screen, clean ? Sidebar{} : exposedDataSidebar());
    if (state == MainState::rowMenu || state == MainState::ownRowMenu) {
        // The row's More menu, opened as its button opens it: on an address that can be removed,
        // and on the account's own address, whose Delete is off.
        const QString address = state == MainState::rowMenu ? QStringLiteral("analytical.engine@yahoo.com") : QString::fromLatin1(kOwner);
        const QPointer<app::dark_web::DarkWebMainViewController> shown(screen);
        openOnceShown(
            *window,
            [shown, address] {
                if (shown && shown->accountsViewController()) shown->accountsViewController()->trigger(address, app::dark_web::DarkWebAccountRow::Action::more);
            },
            [shown] { return shown && shown->accountsViewController() && shown->accountsViewController()->rowMenu() && shown->accountsViewController()->rowMenu()->isVisible(); });
        return window;
    }
    if (state == MainState::sortMenu) {
        openSortMenuOnceShown(*window);
        return window;
    }
    if (state == MainState::keyboardOnLongAddress) {
        // The keyboard on the row of the longest address, as Tab and Down take it there: the
        // box over the row shows the address the row cuts.
        const QPointer<app::dark_web::DarkWebMainViewController> shown(screen);
        openOnceShown(
            *window,
            [shown] {
                app::dark_web::DarkWebAccountsViewController* accounts = shown ? shown->accountsViewController() : nullptr;
                if (!accounts) return;
                QListView* list = accounts->pane()->listView();
                QApplication::setActiveWindow(list->window());
                list->setFocus(Qt::TabFocusReason);
                for (int step = 0; step < accounts->numberOfRows(); ++step) {
                    const std::optional<int> row = accounts->keyboardRow();
                    if (row && accounts->rows()[std::size_t(*row)].id == QLatin1String(kLongAddress)) break;
                    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                    QApplication::sendEvent(list, &down);
                }
            },
            [shown] {
                if (!shown) return false;
                const QList<QLabel*> boxes = shown->view()->findChildren<QLabel*>(QStringLiteral("wholeAddress"));
                return std::any_of(boxes.begin(), boxes.end(), [](const QLabel* box) { return box->isVisible(); });
            });
        return window;
    }
    if (state == MainState::scanFailed) {
        // The scan's request reaches a closed port: the service could not be reached.
        drawOnceTrue([shown = QPointer<QWidget>(window->window())] {
            return showsText(shown, app::failures::sentence(app::failures::Failure::serviceUnreachable));
        });
    }
    onceShown(*window, [screen, state] {
        if (state == MainState::compromised || state == MainState::compromisedNone) screen->selectCompromisedAccounts();
        // The question of the row's "More…" menu (Delete), about the longest address.
        if (state == MainState::removeAddress && screen->accountsViewController()) {
            screen->accountsViewController()->askToRemove(QString::fromLatin1(kLongAddress));
        }
        if (state == MainState::addPanel || state == MainState::addPanelError || state == MainState::scanFailed) {
            screen->showAddEmailView();
            screen->addEmailTextField()->setText(state == MainState::addPanelError ? QStringLiteral("grace")
                                                                                   : QStringLiteral("grace.hopper@example.com"));
            // A mistyped address is refused where it is typed; a well-formed one is scanned, which
            // fails here, where the service cannot be reached.
            if (state != MainState::addPanel) screen->scan();
        }
    });
    return window;
}

// Lets the main screen show its first-use hint.
class HintsAllowed final : public app::dark_web::DarkWebPresenter {
public:
    bool allowsHints() const override { return true; }
    void presentDarkWebMainView() override {}
    void presentDarkWebCompromisedView() override {}
    void presentDarkWebDetailsView(const app::dark_web::DarkWebAccount&) override {}
};

// The main screen in the main window with its first-use hint, which the window shows once the
// screen appeared in it: beside Add E-mail for an account whose own address is in no breach,
// beside the list for one whose own address is.
std::unique_ptr<app::ui::WindowController> mainScreenWithHint(bool ownAddressBreached) {
    static HintsAllowed presenter;
    auto* screen = new app::dark_web::DarkWebMainViewController;  // owned by the main screen
    screen->setPresenter(&presenter);
    screen->setRepresentedObject(ownAddressBreached ? modelOf(QString::fromLatin1(kBreachedOwner)) : darkWebData().model);
    Sidebar sidebar = exposedDataSidebar();
    if (ownAddressBreached) sidebar.breaches = static_cast<unsigned>(modelOf(QString::fromLatin1(kBreachedOwner))->uncompletedAccountsCount());
    auto window = mainWindowWithPane(app::FeatureTab::darkWeb, screen, sidebar);
    const QPointer<app::dark_web::DarkWebMainViewController> shown(screen);
    // The screen tries its hint as it appears; the window is shown by then in the program.
    openOnceShown(
        *window, [shown] { if (shown) shown->presenterAllowsHintsChanged(); },
        [shown] { return shown && shown->hintsController().hintVisible(); });
    return window;
}

// The details of address in the main window; revealed shows the leaked passwords; keyboardSteps,
// when given, puts the keyboard on the table once it shows and moves it that many times to the
// right, over the first row's buttons.
std::unique_ptr<app::ui::WindowController> detailsScreen(const char* address = "ada.lovelace@outlook.com", bool revealed = false,
                                                         std::optional<int> keyboardSteps = std::nullopt,
                                                         app::dark_web::BreachInformationDetailsViewController** made = nullptr,
                                                         bool withHint = false) {
    auto& data = darkWebData();
    auto email = data.manager->getExposedEmail(address);
    if (revealed) email->setConfirmed(true);
    auto* details = new app::dark_web::BreachInformationDetailsViewController;  // owned by the main screen
    details->setRepresentedObject(data.model);
    details->setAccount(app::dark_web::DarkWebAccount(email));
    if (made) *made = details;
    auto window = mainWindowWithPane(app::FeatureTab::darkWeb, details, exposedDataSidebar());
    if (withHint) {
        // The first-use hint beside the first row's first button, tried as the screen appears
        // (once it has slid in, in the program: here, once its window shows).
        static HintsAllowed presenter;
        details->setPresenter(&presenter);
        const QPointer<app::dark_web::BreachInformationDetailsViewController> shown(details);
        openOnceShown(
            *window,
            [shown] {
                if (!shown || shown->hintsController().hintVisible()) return;
                shown->beginAppearance(false);
                shown->endAppearance();
                shown->beginAppearance(true);
                shown->endAppearance();
            },
            [shown] { return shown && shown->hintsController().hintVisible(); });
        return window;
    }
    if (keyboardSteps) {
        // Drawn once the keyboard is where the steps took it.
        drawOnceTrue([details = QPointer(details), steps = *keyboardSteps] {
            return details && details->rowsView() && details->rowsView()->hasFocus() && details->focusedAction().has_value() == (steps > 0);
        });
    }
    onceShown(*window, [details, revealed, keyboardSteps] {
        for (int row = 0; revealed && row < details->rowCount(); ++row) details->setPasswordShown(row, true);
        if (!keyboardSteps) return;
        QListView* rows = details->rowsView();
        QTimer::singleShot(0, rows, [rows, steps = *keyboardSteps] {
            QApplication::setActiveWindow(rows->window());
            rows->setFocus(Qt::TabFocusReason);
            for (int step = 0; step < steps; ++step) {
                QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
                QApplication::sendEvent(rows, &right);
            }
        });
    });
    return window;
}

// A confirmation sheet over the details of its address, as the details present it.
std::unique_ptr<app::ui::WindowController> confirmationSheet(int which) {
    app::ui::ViewController* sheet = nullptr;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    auto noEvents = [](const app::StatisticEvent&) {};
    switch (which) {
    case 0:
    case 6: {
        auto* request = new app::dark_web::EmailConfirmationCodeRequestViewController(QStringLiteral("ada.lovelace@outlook.com"), noEvents);
        // Send Code pressed: the code is being sent.
        request->setSending(which == 6);
        sheet = request;
        break;
    }
    case 1:
    case 2:
    case 5:
    case 7:
    case 8:
    case 10:
    case 11: {
        const QString address = which == 5 ? QStringLiteral("grace.brewster.murray.hopper.and.the.first.compiler@example-university.edu")
                                           : QStringLiteral("ada.lovelace@outlook.com");
        auto* entry = new app::dark_web::EmailConfirmationSendCodeViewController(address, noEvents, [now] { return now; });
        // After a send that got no answer there is no expiry to count down.
        if (which != 10) entry->setVerificationCodeExpirationDate(now.addSecs(which == 2 ? -1 : 245));
        entry->setDeliveryUnknown(which == 10);
        if (which == 2 || which == 7 || which == 8 || which == 11) {
            entry->view();
            entry->codeField()->setText(QStringLiteral("123456"));
        }
        if (which == 2) entry->setVerificationError(QStringLiteral("Confirmation code invalid"));
        // Continue pressed: the code is being checked.
        if (which == 7) entry->setChecking(true);
        if (which == 8) entry->setVerificationError(app::failures::sentence(app::failures::Failure::noAnswer), false);
        // A check without an answer, after which the address was still not confirmed.
        if (which == 11) entry->setVerificationError(app::dark_web::texts::codeNotChecked(), false);
        sheet = entry;
        break;
    }
    case 3: sheet = new app::dark_web::EmailConfirmationFinishedViewController(noEvents); break;
    case 9:
        sheet = new app::dark_web::EmailConfirmationFailedViewController(app::failures::sentence(app::failures::Failure::noAnswer),
                                                                         nullptr, true);
        break;
    default: sheet = new app::dark_web::EmailConfirmationFailedViewController(QStringLiteral("Confirmation code was not sent")); break;
    }
    app::dark_web::BreachInformationDetailsViewController* details = nullptr;
    auto window = detailsScreen("ada.lovelace@outlook.com", false, std::nullopt, &details);
    sheetOnceShown(*window, details, sheet);
    return window;
}

}  // namespace

app::ui::ViewController* exposedDataPane(bool withBreaches) {
    auto* screen = new app::dark_web::DarkWebMainViewController;
    screen->setRepresentedObject(withBreaches ? darkWebData().model : cleanModel());
    return screen;
}

Sidebar exposedDataSidebar() {
    Sidebar sidebar;
    sidebar.breaches = static_cast<unsigned>(darkWebData().model->uncompletedAccountsCount());
    return sidebar;
}

void addDarkWebScreens() {
    addWindow(QStringLiteral("dark_web_details"), QStringLiteral("unconfirmed"), [] { return detailsScreen(); });
    addWindow(QStringLiteral("dark_web_details"), QStringLiteral("first_use_hint"),
              [] { return detailsScreen("ada.lovelace@outlook.com", false, std::nullopt, nullptr, true); });
    addWindow(QStringLiteral("dark_web_details"), QStringLiteral("long_login_and_password"),
              [] { return detailsScreen("grace.hopper@example-university.edu", true); });
    addWindow(QStringLiteral("dark_web_details"), QStringLiteral("no_breaches"), [] { return detailsScreen(kOwner); });
    addWindow(QStringLiteral("dark_web_details"), QStringLiteral("long_address"),
              [] { return detailsScreen("a.very.long.address.for.the.row@example-company.org"); });
    addWindow(QStringLiteral("dark_web_details"), QStringLiteral("keyboard_on_the_row"),
              [] { return detailsScreen("grace.hopper@example-university.edu", true, 0); });
    addWindow(QStringLiteral("dark_web_details"), QStringLiteral("keyboard_on_change_password"),
              [] { return detailsScreen("grace.hopper@example-university.edu", true, 2); });
    const std::pair<const char*, int> sheets[] = {{"request", 0},
                                                  {"request_sending", 6},
                                                  {"code_entry", 1},
                                                  {"code_expired_wrong_code", 2},
                                                  {"code_entry_long_address", 5},
                                                  {"code_entry_checking", 7},
                                                  {"code_entry_check_no_answer", 8},
                                                  {"code_entry_check_not_made", 11},
                                                  {"code_entry_after_no_answer", 10},
                                                  {"finished", 3},
                                                  {"failed", 4},
                                                  {"failed_no_answer", 9}};
    for (const auto& [state, which] : sheets) {
        addWindow(QStringLiteral("dark_web_confirmation"), QString::fromLatin1(state), [which = which] { return confirmationSheet(which); });
    }
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("all"), [] { return mainScreen(MainState::list); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("compromised"), [] { return mainScreen(MainState::compromised); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("compromised_none"), [] { return mainScreen(MainState::compromisedNone); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("remove_address"), [] { return mainScreen(MainState::removeAddress); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("row_menu"), [] { return mainScreen(MainState::rowMenu); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("row_menu_own_address"), [] { return mainScreen(MainState::ownRowMenu); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("sort_menu"), [] { return mainScreen(MainState::sortMenu); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("keyboard_on_a_cut_address"),
              [] { return mainScreen(MainState::keyboardOnLongAddress); });
    // The add panel opens over 0.1 s.
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("add_panel"), [] { return mainScreen(MainState::addPanel); },
              std::chrono::milliseconds(400));
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("add_panel_error"), [] { return mainScreen(MainState::addPanelError); },
              std::chrono::milliseconds(400));
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("scan_failed"), [] { return mainScreen(MainState::scanFailed); },
              std::chrono::milliseconds(1500));
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("first_use_hint"), [] { return mainScreenWithHint(false); });
    addWindow(QStringLiteral("dark_web_main"), QStringLiteral("first_use_hint_own_address_breached"), [] { return mainScreenWithHint(true); });
    add(QStringLiteral("dark_web_accounts"), QStringLiteral("all"), [] { return accountsList(false, true); });
    add(QStringLiteral("dark_web_accounts"), QStringLiteral("compromised"), [] { return accountsList(true, true); });
    add(QStringLiteral("dark_web_accounts"), QStringLiteral("empty"), [] { return accountsList(false, false); });
    add(QStringLiteral("dark_web_row"), QStringLiteral("breaches"), [] { return row("ada.lovelace@outlook.com"); });
    add(QStringLiteral("dark_web_row"), QStringLiteral("handled"), [] { return row("analytical.engine@yahoo.com"); });
    add(QStringLiteral("dark_web_row"), QStringLiteral("clean"), [] { return row(kOwner); });
    add(QStringLiteral("dark_web_row"), QStringLiteral("scanning"), [] { return row("scanning@example.com", app::dark_web::DarkWebAccountRow::Page::scanning); },
        std::chrono::milliseconds(300));
    add(QStringLiteral("dark_web_row"), QStringLiteral("finished"),
        [] { return row("finished@icloud.com", app::dark_web::DarkWebAccountRow::Page::finished); }, std::chrono::milliseconds(300));
}

}  // namespace gallery
