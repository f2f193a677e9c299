#pragma once

#include <QLocale>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/services/outcome_check.h"
#include "app/ui/view_controller.h"

class QLabel;

namespace platform {
struct Error;
}

namespace app {

class CWButton;
class CWCardMaskingAccessObject;
class CWSafeCardValueFormatter;
class CWTextField;

// Money as the new-card form reads and shows it: unsigned cents, never binary fractions.
namespace safeCardAmount {
// The cents of a typed amount: digits with at most one decimal mark ("." or "," in every locale,
// and the locale's own) and at most two decimals ("12", "12.5", "12,50", "0.53", ".5"), at most
// 12 characters; none for empty or other text ("1.234,5").
std::optional<std::uint64_t> centsFromText(const QString& text, const QLocale& locale = QLocale());
// What the funding card is charged for a card of that amount: a flat $2.00, plus 1 % of the
// amount (to the nearest cent) above $100.00.
std::uint64_t totalWithFee(std::uint64_t cents);
// Every amount the user reads, always with two decimals: "$12.12", "$25.40", "$50.00".
QString dollars(std::uint64_t cents);
// The amount as the number's own short form, as the create button names it: "$50", "$12.5",
// "$12.05".
QString shortDollars(std::uint64_t cents);
}  // namespace safeCardAmount

class CWSafeCardFormViewController;

// Told how a new-card request ended; the delegate closes the form. A failure that is no refused
// payment (no network, the service not reached, an error or an answer without a card) is said on
// the form itself, which stays open for another try; the delegate hears nothing of it. A request
// that got no answer may have made the card: the form reads the cards before it says more, and
// completes when the card is listed.
class CWSafeCardFormViewControllerDelegate {
public:
    virtual ~CWSafeCardFormViewControllerDelegate() = default;
    virtual void safeCardFormViewControllerDidComplete(CWSafeCardFormViewController& form) = 0;
    // The service refused the payment (isPaymentRefusal): no card was made.
    virtual void safeCardFormViewControllerDidFail(CWSafeCardFormViewController& form) = 0;
};

// The new masked card sheet: the merchant's domain and the amount to load, the total the funding
// card will be charged, and the create button. A field that does not validate shows its error
// look and a line under it until the user types there. The total shows only under a typed amount.
// An amount that cannot be read as typed stays in the field, marked at once with a line that says
// how to type it; the button and the total then name no amount. While the request runs the create
// button turns busy and Cancel is unavailable, with a line that says why: a request that was sent
// cannot be withdrawn. A request that got no answer has an unknown outcome: the form says so and
// reads the cards; a new card for the shop there completes the form; a list without one offers
// Create again; a list that could not be read offers only Check Again, never a second creation.
// Keyboard: focus starts in the domain field, Tab goes to the amount, Enter creates (or checks
// again), Escape cancels. Main thread only.
class CWSafeCardFormViewController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWSafeCardFormViewController(QObject* parent = nullptr);
    ~CWSafeCardFormViewController() override;

    void setDelegate(CWSafeCardFormViewControllerDelegate* delegate) { delegate_ = delegate; }
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    // The ids of the cards listed before the form opened, or none when they could not be read:
    // after a request without an answer, an open card for the shop that is not among them is the
    // one it made. Without them, an open card for the shop cannot be told from an older one, and
    // the outcome stays unknown.
    void setListedCards(std::optional<std::vector<QString>> cardIDs);

    // Where the form is: typed into, its request under way, the cards being read after the request
    // got no answer, or that read failed too (only Check Again is offered).
    enum class Stage { editing, creating, checking, unchecked };
    Stage stage() const { return stage_; }

    // The typed domain, without surrounding blanks.
    QString domain() const;
    // The typed amount in cents; none when nothing (or nothing readable) is typed.
    std::optional<std::uint64_t> amount() const;
    // The total with fee in cents (of amount 0 when none is typed).
    std::uint64_t totalFee() const;
    // "Total with fee: $52.00" for a typed amount; empty while none (or nothing readable) is typed.
    QString totalFeeLabelText() const;
    // Text is typed in the amount field that is not an amount.
    bool amountUnreadable() const;
    // Under an amount that cannot be read.
    static QString unreadableAmountText();
    QString createSafeCardText() const;
    bool controlsEnabled() const { return controlsEnabled_; }

    // Both checks run, so both fields show their state; true when both pass.
    bool validateFields();
    // At least one whole dollar.
    bool validateAmount();
    bool validateDomain();
    // Validates, then asks the service for the card; the delegate hears the outcome. In the
    // unchecked stage, reads the cards again instead.
    void onCreateSafeCardButtonClick();
    // Whether the service's answer to a new card refused the payment: 402 (the charge was
    // declined), 400 or 422 (the card was refused as asked). Every other failure is said in the
    // plain words of app::failures.
    static bool isPaymentRefusal(const platform::Error& error);

    CWTextField* domainTextField() const { return domainField_; }
    CWTextField* valueTextField() const { return valueField_; }
    QLabel* domainErrorLabel() const { return domainError_; }
    QLabel* amountErrorLabel() const { return amountError_; }
    QLabel* totalFeeLabel() const { return totalLabel_; }
    // Says why the last request made no card, when that was no refused payment, and where a
    // request without an answer stands.
    QLabel* failureLabel() const { return failure_; }
    // Says, while the request runs, why it cannot be cancelled.
    QLabel* waitLabel() const { return wait_; }
    CWButton* createButton() const { return createButton_; }
    CWButton* cancelButton() const { return cancelButton_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void refreshTexts();
    void setControlsEnabled(bool enabled);
    void setStage(Stage stage);
    // Shows text on the failure line (an empty text hides it), marked as a failure or not.
    void showFailure(const QString& text, bool failure = true);
    // Reads the cards (through the outcome check) to learn whether the request that got no answer
    // made the card.
    void checkForCard();
    void cardCheckSettled(OutcomeCheck::Outcome outcome);
    // Grows the form's window to the height its lines now need at its width (a line under a
    // field, the failure), so no text is squeezed.
    void fitWindowToContent();
    // Marks the amount field with that line under it; an empty text clears both.
    void showAmountError(const QString& text);

    CWSafeCardFormViewControllerDelegate* delegate_ = nullptr;  // the list, which presents the form
    std::shared_ptr<CWCardMaskingAccessObject> accessObject_;
    bool controlsEnabled_ = false;
    Stage stage_ = Stage::editing;
    std::optional<std::unordered_set<QString>> listedCards_;
    OutcomeCheck* cardCheck_ = nullptr;
    OutcomeCheck::Finding lastFinding_ = OutcomeCheck::Finding::unreadable;  // of the check's last read
    QString requestedDomain_;  // the shop of the request under way or in doubt
    CWTextField* domainField_ = nullptr;
    CWTextField* valueField_ = nullptr;
    CWSafeCardValueFormatter* valueFormatter_ = nullptr;
    QLabel* domainError_ = nullptr;
    QLabel* amountError_ = nullptr;
    QLabel* totalLabel_ = nullptr;
    QLabel* failure_ = nullptr;
    QLabel* wait_ = nullptr;
    CWButton* createButton_ = nullptr;
    CWButton* cancelButton_ = nullptr;
};

class CWPaymentWasFailedViewController;

class CWPaymentWasFailedViewControllerDelegate {
public:
    virtual ~CWPaymentWasFailedViewControllerDelegate() = default;
    // The delegate closes the sheet and lets the user enter another funding card.
    virtual void userWantsToChangeFundingSource(CWPaymentWasFailedViewController& sheet) = 0;
};

// The sheet shown when a new card could not be paid: the amount that was to be charged and the
// funding card it was to come from, with buttons to write to support, change the funding card or
// close the sheet (Escape). Main thread only.
class CWPaymentWasFailedViewController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWPaymentWasFailedViewController(QObject* parent = nullptr);
    ~CWPaymentWasFailedViewController() override;

    void setDelegate(CWPaymentWasFailedViewControllerDelegate* delegate) { delegate_ = delegate; }
    // Cents.
    void setTotalFee(std::uint64_t totalFee);
    std::uint64_t totalFee() const { return totalFee_; }
    void setLastFourDigits(const QString& lastFourDigits);
    QString failureDescription() const;
    QString fundingCardText() const;
    // Opens the support mail; the default is the application's support address.
    void setSendSupportEmail(std::function<void(const QString& subject, const QString& body)> send) { sendSupportEmail_ = std::move(send); }

    void onEmailTheSupportButtonClick();
    void onChangeCardButtonClick();

    QLabel* descriptionLabel() const { return description_; }
    QLabel* fundingCardLabel() const { return fundingCard_; }
    CWButton* supportButton() const { return supportButton_; }
    CWButton* changeCardButton() const { return changeCardButton_; }
    CWButton* closeButton() const { return closeButton_; }

protected:
    QWidget* loadView() override;

private:
    void refreshTexts();

    CWPaymentWasFailedViewControllerDelegate* delegate_ = nullptr;  // the list, which presents the sheet
    std::function<void(const QString&, const QString&)> sendSupportEmail_;
    std::uint64_t totalFee_ = 0;
    QString lastFourDigits_;
    QLabel* description_ = nullptr;
    QLabel* fundingCard_ = nullptr;
    CWButton* supportButton_ = nullptr;
    CWButton* changeCardButton_ = nullptr;
    CWButton* closeButton_ = nullptr;
};

}  // namespace app
