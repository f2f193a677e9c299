#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/dark_web/breach_row.h"
#include "app/dark_web/dark_web_account.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/ui/list_model.h"
#include "app/ui/view_controller.h"

class QLabel;
class QListView;

namespace app {
class CWButton;
class CWPopoverView;
class Settings;
class StatisticEvent;
}  // namespace app

namespace app::dark_web {

class DarkWebHintsController;
class DarkWebViewModel;
class EmailConfirmationCodeRequestViewController;
class EmailConfirmationSendCodeViewController;
class EmailConfirmationFinishedViewController;
class EmailConfirmationFailedViewController;

// The breaches of one monitored address: a headline, a box that counts the breaches that leaked
// sensitive data (hidden once every breach is handled), and a table with one painted row
// (DarkWebBreachRow) per breach. Leaked user names
// and passwords stay masked until the user proves the address is theirs with a code sent by
// e-mail; then the view model announces the confirmed address and the tab returns to the main
// screen, which scans the address again.
//
// Keyboard: the keyboard starts on back; Tab goes on to the table, where Up and Down move between
// the rows, Left and Right over the current row's buttons, and Space or Enter press the focused
// one; Ctrl+C copies the current row's shown password; Escape goes back.
// Main thread only.
class BreachInformationDetailsViewController : public ui::ViewController, public DarkWebPresentationItem, public DarkWebDetailsScreen {
    Q_OBJECT

public:
    using Action = DarkWebBreachRow::Action;

    struct Dependencies {
        std::function<bool(const QUrl&)> openUrl;               // default: the desktop's browser
        std::function<QDateTime()> now;                         // the sheets' countdown clock; default: the system clock
        Settings* settings = nullptr;                           // whether the first-use hint is due; default: the standard settings
    };

    explicit BreachInformationDetailsViewController(QObject* parent = nullptr);
    explicit BreachInformationDetailsViewController(Dependencies dependencies, QObject* parent = nullptr);
    ~BreachInformationDetailsViewController() override;

    DarkWebPresenter* presenter() const override { return presenter_; }
    void setPresenter(DarkWebPresenter* presenter) override { presenter_ = presenter; }
    void setRepresentedObject(std::shared_ptr<DarkWebViewModel> viewModel) override;
    void setAccount(const DarkWebAccount& account) override;

    const std::optional<DarkWebAccount>& account() const { return account_; }
    QString emailText() const;
    QString changePasswordText() const;
    bool isChangePasswordBoxVisible() const { return boxVisible_; }
    // The shown rows (none before the view is loaded), one per breach in the Engine's order.
    int rowCount() const;
    const DarkWebBreachRow* row(int row) const;
    // Shows or masks the password of a confirmed breach's row.
    void setPasswordShown(int row, bool shown);
    // The row's action, as its button and keys run it; one the row does not offer does nothing.
    void trigger(int row, Action action);
    QListView* rowsView() const;
    // Which button of the current row has the keyboard (none: the row itself).
    std::optional<Action> focusedAction() const { return focusedAction_; }
    // The width of the rows' actions' column at the list's width.
    int controlWidth() const { return controlWidth_; }
    // The button of a row in the list's viewport coordinates; empty for a row that is not there.
    QRect actionRect(int row, Action action) const;
    // The shown confirmation sheet, if any.
    ui::ViewController* currentSheet() const;
    const std::optional<QDateTime>& verificationCodeExpirationDate() const { return expiry_; }

    void goBack();
    // The first-use hint beside the first row's button: tried once per appearance, when the view
    // has slid in (its left edge at 0) and the presenter allows hints; closed unrecorded when the
    // screen goes, recorded as shown for good only by its close button (onCloseHint).
    DarkWebHintsController& hintsController();
    CWPopoverView* hintView() const { return hintView_; }
    void onCloseHint();

    // The URL a breach's domain opens: https:// in front unless it is already http or https;
    // none when that is not a web address.
    static std::optional<QUrl> siteURL(const QString& domain);

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showHint();
    // Puts the hint's anchor over the first row's button where the rows lay it out now; false
    // when the first row has no such button.
    bool moveHintAnchor();
    // The rows were laid out again (the list's width, their content): a shown hint follows its
    // button.
    void rowsWereLaidOut();
    void refresh();
    // Shows the view model's breach rows in the list (once both are there).
    void attachRows();
    // Reads the account's breaches again (their passwords masked), then shows them.
    void reloadRows();
    // The rows changed: the buttons' column, the current row and the focused button follow.
    void rowsDidChange();
    // The header shows the actions' column only while the rows have it beside their columns.
    void updateHeaderColumns();
    void updateChangePasswordBox();
    void sendEvent(const StatisticEvent& event);
    void showPasswordWanted();
    void changePasswordWanted(const DarkWebBreach& breach);
    void setFocusedAction(std::optional<Action> action);
    bool rowsEvent(QListView* list, QEvent* event);

    void presentSheet(ui::ViewController* sheet);
    void dismissSheet(ui::ViewController* sheet);
    void codeRequestStarted(EmailConfirmationCodeRequestViewController* sheet);
    // deliveryUnknown: the code's request got no answer, so it may not have come.
    void openCodeEntry(bool deliveryUnknown);
    void openFailure(const QString& description, bool codeMayHaveBeenSent = false);
    void verifyCode(EmailConfirmationSendCodeViewController* sheet, const QString& code);
    // A check of the code that got no answer, or a code refused after such a check: that check
    // may have used the code and confirmed the address, so the address's scan tells which it is.
    enum class OwnershipQuestion { afterLostAnswer, afterRefusal };
    void checkOwnership(EmailConfirmationSendCodeViewController* sheet, OwnershipQuestion question);
    void ownershipConfirmed(EmailConfirmationSendCodeViewController* sheet);
    void resendCode(EmailConfirmationSendCodeViewController* sheet, const QString& email);
    void confirmationFinished(EmailConfirmationFinishedViewController* sheet);

    Dependencies deps_;
    DarkWebPresenter* presenter_ = nullptr;
    std::shared_ptr<DarkWebViewModel> viewModel_;
    QMetaObject::Connection observation_;
    std::optional<DarkWebAccount> account_;
    std::optional<QDateTime> expiry_;
    bool codeSending_ = false;  // a code is being sent (Send Code pressed, no answer yet)
    QPointer<EmailConfirmationSendCodeViewController> sendConfirmationCodeController_;
    // The sentence of a code's check that failed (and so may have reached the service and used the
    // code), until a check settles the code.
    std::optional<QString> unansweredCheck_;
    QPointer<ui::ViewController> sheet_;
    QPointer<EmailConfirmationCodeRequestViewController> requestSheet_;  // the last code request sheet made
    bool boxVisible_ = false;
    std::optional<Action> focusedAction_;
    DarkWebBreachRow::ActionsColumn actionsColumn_;
    int controlWidth_ = 0;                 // the buttons' column of the rows and the header, at the list's width
    std::unique_ptr<DarkWebHintsController> hintsController_;
    bool hintRegistered_ = false;  // the view's next frame change at the left edge 0 tries the hint

    QLabel* mainTitleField_ = nullptr;
    QWidget* changePasswordBox_ = nullptr;
    QLabel* detailsIcon_ = nullptr;
    QLabel* changePasswordTextField_ = nullptr;
    QWidget* tableHeader_ = nullptr;  // the column titles over the rows
    QLabel* controlHeader_ = nullptr;  // the header over the rows' buttons
    // The view model's breach rows, shown by the list (none before the view is loaded).
    ui::ListModel<DarkWebBreachRow>* rows_ = nullptr;
    QMetaObject::Connection rowsObservation_;
    QMetaObject::Connection currentChanged_;
    // The list and its viewport: their events still come to eventFilter() while they are being
    // destroyed, so they are held as QObjects and cast (qobject_cast) before use, which finds no
    // list once the list's own destructor has run.
    QPointer<QObject> rowsList_;
    QPointer<QObject> rowsViewport_;
    // An empty, hidden widget over the first row's button, beside which the hint points; moved
    // with the button whenever the rows are laid out again.
    QWidget* hintAnchor_ = nullptr;
    CWButton* backButton_ = nullptr;
    CWPopoverView* hintView_ = nullptr;
};

}  // namespace app::dark_web
