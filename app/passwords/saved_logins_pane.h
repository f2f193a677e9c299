#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/passwords/saved_logins_view_model.h"
#include "app/ui/alert.h"
#include "app/ui/controls/sorting_menus.h"
#include "app/ui/controls/button.h"
#include "app/ui/pane_header.h"
#include "app/ui/view_controller.h"

class QLabel;
class QListView;
class QMenu;
class QStackedWidget;

namespace app {

namespace ui {
class ListPane;
}

// Paints one saved login: the site icon, the domain, the login, the password as bullets (or in
// clear once revealed) and, for a login whose monitored address has breaches, the breach line.
class SavedLoginRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int rowHeight = 66;
    static constexpr int breachRowHeight = 98;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The saved-logins pane: an introduction while there are no saved logins, else the sort button,
// the list and the actions on the current login (show or hide the password, copy it, open the
// site, delete after a confirmation, breach details, and a menu of copy, open and delete); logins
// that could not be read are said to be so over the list, never shown as none, and read again
// each time the pane is shown. A
// revealed password shows until it is hidden again or the list is rebuilt: every change of the
// logins or their order, and leaving the pane, hide them all (new icons do not). Keyboard: arrows
// move in the list, Enter shows or hides the current password, Ctrl+C copies it, Delete asks to
// delete it; Tab reaches the sort button and every action. Main thread only.
class SavedLoginsPane final : public ui::ViewController, public SortingMenuManagerDelegate<SavedLoginsSortType> {
    Q_OBJECT

public:
    struct Dependencies {
        std::function<void(const StatisticEvent&)> sendEvent;  // default: the statistics sender
        // Default: a browser with the companion extension (the workspace's choice), through
        // ui::openInBrowser() so that a browser that cannot be started is reported.
        std::function<void(const QUrl&)> openUrl;
    };
    static constexpr const char* sortIdentifier = "AccountManagerSort";

    explicit SavedLoginsPane(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~SavedLoginsPane() override;

    // Not owned. Applies the stored sort choice to the model.
    void setViewModel(SavedLoginsViewModel* viewModel);
    SavedLoginsViewModel* viewModel() const { return viewModel_; }

    // The pieces, for the main window and tests.
    bool isShowingIntroduction() const;
    ui::SortButton* sortButton() const { return sortButton_; }
    QListView* listView() const;
    // The rows the list shows: the view model's logins in the chosen order (none without one).
    QAbstractItemModel* model() const;
    CWButton* revealButton() const { return revealButton_; }
    CWButton* copyButton() const { return copyButton_; }
    CWButton* openButton() const { return openButton_; }
    CWButton* deleteButton() const { return deleteButton_; }
    CWButton* detailsButton() const { return detailsButton_; }
    // Pops up the menu of the current login's actions (copy, open, delete).
    CWButton* settingsButton() const { return settingsButton_; }
    QMenu* settingsMenu() const { return settingsMenu_; }
    SortingMenuManager<SavedLoginsSortType>& sortingManager();

    // The actions on the login with that id (the buttons act on the current row).
    void toggleReveal(const QString& id);
    void copyPassword(const QString& id);
    void openSite(const QString& id);
    void deleteLogin(const QString& id);
    void showDetails(const QString& id);

    void sortingMenuManagerDidChangeAscending(SortingMenuManager<SavedLoginsSortType>& manager, bool ascending) override;
    void sortingMenuManagerDidChangeSortType(SortingMenuManager<SavedLoginsSortType>& manager,
                                             const SavedLoginsSortType& sortType) override;

signals:
    // The breach details of a login's monitored address (none when the login has none).
    void wantsShowBreachDetails(const std::optional<QString>& email);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    // Shows the view model's rows in the list.
    void showModel();
    // Introduction or list, from what the model holds.
    void showState();
    const SavedLogin* rowFor(const QString& id) const;
    void updateActions();
    void updateSortTitle();
    QString currentId() const;

    Dependencies deps_;
    QPointer<SavedLoginsViewModel> viewModel_;
    std::unique_ptr<SortingMenuManager<SavedLoginsSortType>> sortingManager_;
    QStackedWidget* stack_ = nullptr;
    ui::ListPane* list_ = nullptr;
    QLabel* status_ = nullptr;
    ui::SortButton* sortButton_ = nullptr;
    CWButton* revealButton_ = nullptr;
    CWButton* copyButton_ = nullptr;
    CWButton* openButton_ = nullptr;
    CWButton* deleteButton_ = nullptr;
    CWButton* detailsButton_ = nullptr;
    CWButton* settingsButton_ = nullptr;
    QMenu* settingsMenu_ = nullptr;
};

// The confirmation before a saved login is deleted: the texts and, through the alert runner, the
// answer. True when the user confirmed. The title names the login as well as its site, since
// several logins may share a site.
struct RemoveLoginTexts {
    QString title;
    QString message;
    QString autofillWarning;
    std::optional<QString> receiveEmailsWarning;  // only for a masked address or a missing login
};
RemoveLoginTexts removeLoginTexts(const std::optional<QString>& login, const QString& domain);
// The alert that shows them: "Delete" (the first button) confirms, "Cancel" or Escape does not.
ui::Alert removeLoginAlert(const std::optional<QString>& login, const QString& domain);
bool confirmRemoveLogin(const std::optional<QString>& login, const QString& domain, QWidget* parent);

}  // namespace app
