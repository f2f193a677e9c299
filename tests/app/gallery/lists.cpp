// The saved-logins pane, the first screen written on the list-screen template: its introduction,
// its list (a revealed password, logins with breaches, long names) and the removal confirmation.
#include <QAbstractButton>
#include <QListView>
#include <QMenu>
#include <QPointer>

#include <algorithm>

#include "app/passwords/saved_logins_pane.h"
#include "app/ui/controls/button.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/alert.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

struct GalleryAddress final : app::MonitoredAddress {
    QString address;
    int breaches = 0;
    bool completed = false;
    QString email() const override { return address; }
    int breachCount() const override { return breaches; }
    bool isCompleted() const override { return completed; }
};

std::shared_ptr<const app::MonitoredAddress> address(const QString& email, int breaches, bool completed) {
    auto a = std::make_shared<GalleryAddress>();
    a->address = email;
    a->breaches = breaches;
    a->completed = completed;
    return a;
}

std::vector<app::SavedLogin> galleryLogins() {
    auto row = [](const char* id, const char* domain, const char* login, const char* password) {
        app::SavedLogin r;
        r.id = QString::fromLatin1(id);
        r.domain = QString::fromLatin1(domain);
        r.login = QString::fromLatin1(login);
        r.password = QString::fromLatin1(password);
        return r;
    };
    std::vector<app::SavedLogin> rows{
        row("1", "example.com", "ada@example.com", "correct horse battery staple"),
        row("2", "mail.example.org", "a.lovelace", "Tr0ub4dor&3"),
        row("3", "a-very-long-domain-name-that-does-not-fit-the-row.example.net", "someone.with.a.long.address@example.net",
            "a password that is far too long to show in full in its column"),
        row("4", "shop.example", "grace@example.org", "hunter2"),
    };
    rows[0].monitored = address(QStringLiteral("ada@example.com"), 3, false);
    rows[3].monitored = address(QStringLiteral("grace@example.org"), 1, true);
    return rows;
}

// The pane in the main window; the view model is a QObject child of the pane.
std::unique_ptr<app::ui::WindowController> savedLogins(std::vector<app::SavedLogin> rows, bool revealSecond,
                                                       app::SavedLoginsPane** made = nullptr) {
    // The view model without a store: the rows are put straight into its list.
    app::SavedLoginsViewModel::Dependencies quiet;
    quiet.sendEvent = [](const app::StatisticEvent&) {};
    quiet.postCredentialsSaved = [] {};
    quiet.loadIcon = [](const QString&, std::function<void(const QImage&)>) {};
    auto* pane = new app::SavedLoginsPane({[](const app::StatisticEvent&) {}, [](const QUrl&) {}});  // owned by the main screen
    if (made) *made = pane;
    auto* model = new app::SavedLoginsViewModel(nullptr, nullptr, quiet, pane);
    pane->setViewModel(model);
    model->listModel()->apply(rows);
    if (revealSecond && rows.size() > 1) {
        model->setRevealed(rows[1].id, true);
        const auto row = model->listModel()->indexOf(rows[1].id);
        pane->view();  // loads the list
        pane->listView()->setCurrentIndex(model->sortedModel()->mapFromSource(model->listModel()->index(*row)));
    }
    return mainWindowWithPane(app::FeatureTab::accountManager, pane);
}

// The pane over the gallery's logins and one that signs in with a masked address, with the login
// id selected and its Delete pressed: the question the pane asks is drawn over the window.
std::unique_ptr<app::ui::WindowController> removeAsked(const QString& id) {
    std::vector<app::SavedLogin> rows = galleryLogins();
    app::SavedLogin masked;
    masked.id = QStringLiteral("5");
    masked.domain = QStringLiteral("news.example");
    masked.login = QStringLiteral("x7k2@mask.quillon.app");
    masked.password = QStringLiteral("m4sked-and-long");
    rows.push_back(masked);
    app::SavedLoginsPane* pane = nullptr;
    auto window = savedLogins(rows, false, &pane);
    const QPointer<app::SavedLoginsPane> shown(pane);
    QWidget* over = window->window();
    drawOnceTrue([over] {
        const auto panels = over->findChildren<app::ui::AlertPanel*>();
        return std::any_of(panels.begin(), panels.end(), [](const QWidget* panel) { return panel->isVisible(); });
    });
    onceShown(*window, [shown, id, over] {
            if (!shown) return;
            auto* model = shown->viewModel();
            const auto row = model->listModel()->indexOf(id);
            if (!row) return;
            shown->listView()->setCurrentIndex(model->sortedModel()->mapFromSource(model->listModel()->index(*row)));
            // The question shows over the window as runModal() shows it; the pane hears Cancel,
            // so nothing is removed.
            app::ui::Alert::setRunner([over](app::ui::Alert& alert) {
                alert.makePanel(over).release()->show();  // owned by the window
                return int(app::ui::Alert::secondButtonReturn);
            });
            if (auto* remove = shown->view()->findChild<QAbstractButton*>(QStringLiteral("deleteButton"))) remove->click();
            app::ui::Alert::setRunner(nullptr);
        });
    return window;
}

}  // namespace

void addLists() {
    addWindow(QStringLiteral("saved_logins"), QStringLiteral("introduction"), [] { return savedLogins({}, false); });
    addWindow(QStringLiteral("saved_logins"), QStringLiteral("list"), [] { return savedLogins(galleryLogins(), false); });
    addWindow(QStringLiteral("saved_logins"), QStringLiteral("revealed"), [] { return savedLogins(galleryLogins(), true); });
    // The current login's "More…" menu, opened from its button.
    addWindow(QStringLiteral("saved_logins"), QStringLiteral("more_menu"), []() -> std::unique_ptr<app::ui::WindowController> {
        app::SavedLoginsPane* pane = nullptr;
        auto window = savedLogins(galleryLogins(), true, &pane);
        const QPointer<app::SavedLoginsPane> shown(pane);
        openOnceShown(
            *window, [shown] { if (shown) shown->settingsButton()->click(); },
            [shown] { return shown && shown->settingsMenu()->isVisible(); });
        return window;
    });
    // The pane's sorting menu, opened from its Sort By.
    addWindow(QStringLiteral("saved_logins"), QStringLiteral("sort_menu"), []() -> std::unique_ptr<app::ui::WindowController> {
        auto window = savedLogins(galleryLogins(), false);
        openSortMenuOnceShown(*window);
        return window;
    });
    // Delete pressed on a selected login: the question names that login.
    addWindow(QStringLiteral("saved_logins_remove"), QStringLiteral("plain_login"), [] { return removeAsked(QStringLiteral("4")); });
    addWindow(QStringLiteral("saved_logins_remove"), QStringLiteral("masked_login"), [] { return removeAsked(QStringLiteral("5")); });
}

}  // namespace gallery
