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

#include "app/dark_web/dark_web_account.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/ui/view_controller.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace app {
class CWButton;
class CWElidedLabel;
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

// The breached service of one breach: its icon, name (title, else domain, else "No Data") and date.
class DarkWebBreachDetailsTitleView : public QWidget {
public:
    explicit DarkWebBreachDetailsTitleView(QWidget* parent = nullptr);
    void setBreach(std::optional<DarkWebBreach> breach);
    QString titleText() const;
    QString dateText() const;

private:
    QLabel* icon_;
    CWElidedLabel* title_;
    QLabel* date_;
};

// The leaked user name: masked until the address is confirmed, "No Data" when none leaked.
class DarkWebBreachDetailsLeakedInfoView : public QWidget {
public:
    static constexpr const char* mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    explicit DarkWebBreachDetailsLeakedInfoView(QWidget* parent = nullptr);
    void setBreach(std::optional<DarkWebBreach> breach);
    void setConfirmed(bool confirmed);
    QString text() const;
    int textPointSize() const;
    bool isNoticeColour() const { return notice_; }

private:
    void update();
    std::optional<DarkWebBreach> breach_;
    bool confirmed_ = false;
    bool notice_ = false;
    CWElidedLabel* field_;
};

// The leaked password: masked until confirmed and revealed with the eye button.
class DarkWebBreachDetailsLeakedPasswordView : public QWidget {
public:
    explicit DarkWebBreachDetailsLeakedPasswordView(QWidget* parent = nullptr);
    void setBreach(std::optional<DarkWebBreach> breach);
    void setConfirmed(bool confirmed);
    bool passwordRevealed() const { return revealed_; }
    void setPasswordRevealed(bool revealed);
    void onRevealButtonClicked() { setPasswordRevealed(!revealed_); }
    QString text() const;
    int textPointSize() const;
    bool isNoticeColour() const { return notice_; }
    bool isRevealButtonVisible() const { return revealVisible_; }
    // "EyeIcon" while masked, "ClosedEyeIcon" while shown.
    QString revealImageName() const { return revealed_ ? QStringLiteral("ClosedEyeIcon") : QStringLiteral("EyeIcon"); }
    CWButton* revealButton() const { return revealButton_; }

private:
    void update();
    std::optional<DarkWebBreach> breach_;
    bool confirmed_ = false;
    bool revealed_ = false;
    bool notice_ = false;
    bool revealVisible_ = false;
    CWElidedLabel* field_;
    CWButton* revealButton_;
};

// The row's actions: reveal (address not confirmed), change password and mark handled (confirmed,
// open), or the handled text. It reports requests through the callbacks it is given.
class DarkWebBreachDetailsControlView : public QWidget {
public:
    static constexpr const char* revealPage = "DarkWebBreachDetailsControlRevealTabIdentifier";
    static constexpr const char* changePasswordPage = "DarkWebBreachDetailsControlChangePasswordTabIdentifier";
    static constexpr const char* passwordChangedPage = "DarkWebBreachDetailsControlPasswordChangedTabIdentifier";

    struct Delegate {
        std::function<void(DarkWebBreachDetailsControlView*)> wantsToShowPassword;
        std::function<void(DarkWebBreachDetailsControlView*)> wantsToChangePassword;
        std::function<void(DarkWebBreachDetailsControlView*)> wantsToMarkAsChanged;
    };

    explicit DarkWebBreachDetailsControlView(std::function<void(const StatisticEvent&)> sendEvent = {}, QWidget* parent = nullptr);
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
    const std::optional<DarkWebBreach>& breach() const { return breach_; }
    void setBreach(std::optional<DarkWebBreach> breach);
    // Marks the breach handled through this view, which turns it to its handled page.
    void markBreachComplete();
    void setConfirmed(bool confirmed);
    QString selectedPage() const;
    QWidget* relativeViewForHint() const;
    bool isChangePasswordButtonVisible() const;
    QString markButtonTitle() const;
    QString passwordChangedText() const;
    CWButton* revealPasswordButton() const { return revealButton_; }
    CWButton* changePasswordButton() const { return changeButton_; }
    CWButton* markAsChangedButton() const { return markButton_; }

private:
    void update();
    std::function<void(const StatisticEvent&)> sendEvent_;
    Delegate delegate_;
    std::optional<DarkWebBreach> breach_;
    bool confirmed_ = false;
    bool noted_ = true;
    QStackedWidget* pages_;
    CWButton* revealButton_;
    CWButton* changeButton_;
    CWButton* markButton_;
    QLabel* changedLabel_;
};

// The breaches of one monitored address: a headline, a box that counts the breaches that leaked
// sensitive data (hidden once every breach is handled), and one row per breach. Leaked user names
// and passwords stay masked until the user proves the address is theirs with a code sent by
// e-mail; then the view model announces the confirmed address and the tab returns to the main
// screen, which scans the address again.
//
// Keyboard: the keyboard starts on back; Tab runs over back and the row buttons; Escape goes back.
// Main thread only.
class BreachInformationDetailsViewController : public ui::ViewController, public DarkWebPresentationItem, public DarkWebDetailsScreen {
    Q_OBJECT

public:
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
    int rowCount() const { return int(rows_.size()); }
    DarkWebBreachDetailsLeakedInfoView* leakedInfoView(int row) const;
    DarkWebBreachDetailsLeakedPasswordView* passwordView(int row) const;
    DarkWebBreachDetailsControlView* controlView(int row) const;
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
    void refresh();
    void reloadRows();
    void alignControlColumns();
    void updateChangePasswordBox();
    void sendEvent(const StatisticEvent& event);
    void showPasswordWanted();
    void changePasswordWanted(DarkWebBreachDetailsControlView* view);
    void markAsChangedWanted(DarkWebBreachDetailsControlView* view);

    void presentSheet(ui::ViewController* sheet);
    void dismissSheet(ui::ViewController* sheet);
    void codeRequestStarted(EmailConfirmationCodeRequestViewController* sheet);
    void openCodeEntry();
    void openFailure(const QString& description);
    void verifyCode(EmailConfirmationSendCodeViewController* sheet, const QString& code);
    void resendCode(EmailConfirmationSendCodeViewController* sheet, const QString& email);
    void confirmationFinished(EmailConfirmationFinishedViewController* sheet);

    struct Row {
        DarkWebBreachDetailsLeakedInfoView* info;
        DarkWebBreachDetailsLeakedPasswordView* password;
        DarkWebBreachDetailsControlView* control;
    };

    Dependencies deps_;
    DarkWebPresenter* presenter_ = nullptr;
    std::shared_ptr<DarkWebViewModel> viewModel_;
    QMetaObject::Connection observation_;
    std::optional<DarkWebAccount> account_;
    std::optional<QDateTime> expiry_;
    QPointer<EmailConfirmationSendCodeViewController> sendConfirmationCodeController_;
    QPointer<ui::ViewController> sheet_;
    bool boxVisible_ = false;
    std::vector<Row> rows_;
    std::unique_ptr<DarkWebHintsController> hintsController_;
    bool hintRegistered_ = false;  // the view's next frame change at the left edge 0 tries the hint

    QLabel* mainTitleField_ = nullptr;
    QWidget* changePasswordBox_ = nullptr;
    QLabel* detailsIcon_ = nullptr;
    QLabel* changePasswordTextField_ = nullptr;
    QWidget* tableHeader_ = nullptr;  // the column titles over the rows
    QWidget* rowsScroll_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* controlHeader_ = nullptr;  // the header over the rows' buttons
    CWButton* backButton_ = nullptr;
    CWPopoverView* hintView_ = nullptr;
};

}  // namespace app::dark_web
