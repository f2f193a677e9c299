#pragma once

#include <QDate>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "app/cards/card_number_formats.h"
#include "app/ui/tab_view_controller.h"
#include "app/ui/view_controller.h"

class QLabel;
class QVariantAnimation;

namespace app {

class CWButton;
class CWCardMaskingAccessObject;
class CWTextField;
class CWSecureTextField;

// The checks of the card step. Only ASCII digits count as digits.
namespace fundingCardChecks {
// Whether the digits pass the Luhn check that every issued card number carries. Digits only.
bool passesLuhn(const QString& digits);
// Exactly 16 digits that pass the Luhn check.
bool isValidNumber(const QString& number);
// Exactly 3 digits.
bool isValidCVC(const QString& cvc);
// A card is good through the last day of its expiry month: valid when the expiry's (year, month)
// is not before today's. No expiry (an empty, partial or month-0 text) is not valid.
bool isUnexpired(const std::optional<QDate>& expiry, const QDate& today);
}  // namespace fundingCardChecks

// How the two steps drive the flow that holds them.
class CWAddFundingSourceFlow {
public:
    virtual ~CWAddFundingSourceFlow() = default;
    virtual void showFindingSourceBillingAddressForm() = 0;
    virtual void showFindingSourceCredentialsForm() = 0;
    virtual void processAddingFundingSource() = 0;
    virtual void cancel() = 0;
};

// The card step: number (grouped as typed, kept without separators), expiry (MM/YY), CVC and the
// holder's name. Continue checks the three card fields and marks each failing one, with its
// error under it; only when all pass does the flow go on to the address step. A whole number
// that fails the Luhn check is marked as soon as its last digit is typed.
class CWFundingSourceCredentialsController final : public ui::ViewController {
    Q_OBJECT

public:
    // Under a whole number that fails the Luhn check.
    static QString mistypedNumberText();

    explicit CWFundingSourceCredentialsController(QObject* parent = nullptr);

    void setCardMaskingManager(CWAddFundingSourceFlow* flow) { flow_ = flow; }

    // The values as typed.
    QString cardNumber() const { return cardNumber_; }
    // The first day of the expiry month; none until the field holds a whole MM/YY with a month
    // from 1 to 12.
    std::optional<QDate> expirationDate() const { return expirationDate_; }
    QString cvc() const { return cvc_; }
    QString holderName() const { return holderName_; }
    // Empties every field and its error.
    void clear();

    // Actions.
    void onContinue();
    void onCancel();
    // Runs all three checks, each marking its own field; true when all pass.
    bool validateFields();
    bool validateCardNumber();
    bool validateExpirationDate();
    bool validateCVC();

    CWTextField* cardNumberTextField() const { return cardNumberField_; }
    CWTextField* expirationDateTextField() const { return expirationField_; }
    CWSecureTextField* cvcTextField() const { return cvcField_; }
    CWTextField* holderNameTextField() const { return holderNameField_; }
    QLabel* cardNumberError() const { return cardNumberError_; }
    QLabel* expirationDateError() const { return expirationError_; }
    QLabel* cvcError() const { return cvcError_; }
    CWButton* continueButton() const { return continueButton_; }
    CWButton* cancelButton() const { return cancelButton_; }

protected:
    QWidget* loadView() override;

private:
    void showError(CWTextField* field, QLabel* label, const QString& message);

    CWAddFundingSourceFlow* flow_ = nullptr;
    CardNumberFormatter numberFormatter_;
    CWExpirationDateFormatter expirationFormatter_;
    CWCVCFormatter cvcFormatter_;
    QString cardNumber_;
    std::optional<QDate> expirationDate_;
    QString cvc_;
    QString holderName_;
    QString shownNumber_, shownExpiration_, shownCVC_;  // the last accepted text of each field
    CWTextField* cardNumberField_ = nullptr;
    CWTextField* expirationField_ = nullptr;
    CWSecureTextField* cvcField_ = nullptr;
    CWTextField* holderNameField_ = nullptr;
    QLabel* cardNumberError_ = nullptr;
    QLabel* expirationError_ = nullptr;
    QLabel* cvcError_ = nullptr;
    CWButton* continueButton_ = nullptr;
    CWButton* cancelButton_ = nullptr;
};

// The billing-address step: two address lines, city, state, zip and country. Add Card hands the
// whole card to the flow; Back returns to the card step with everything kept.
class CWFundingSourceBillingAddressController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWFundingSourceBillingAddressController(QObject* parent = nullptr);

    void setCardMaskingManager(CWAddFundingSourceFlow* flow) { flow_ = flow; }

    QString billingAddress1() const;
    QString billingAddress2() const;
    QString city() const;
    QString state() const;
    QString zip() const;
    QString country() const;
    // The fields and buttons, off while the card is being stored.
    bool controlsEnabled() const { return controlsEnabled_; }
    void setControlsEnabled(bool enabled);
    void clear();

    // Actions.
    void onAddFundingSource();
    void onBack();
    void onCancel();

    CWTextField* billingAddress1TextField() const { return address1Field_; }
    CWTextField* billingAddress2TextField() const { return address2Field_; }
    CWTextField* cityTextField() const { return cityField_; }
    CWTextField* stateTextField() const { return stateField_; }
    CWTextField* zipTextField() const { return zipField_; }
    CWTextField* countryTextField() const { return countryField_; }
    CWButton* addButton() const { return addButton_; }
    CWButton* backButton() const { return backButton_; }
    CWButton* cancelButton() const { return cancelButton_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    CWAddFundingSourceFlow* flow_ = nullptr;
    bool controlsEnabled_ = true;
    CWTextField* address1Field_ = nullptr;
    CWTextField* address2Field_ = nullptr;
    CWTextField* cityField_ = nullptr;
    CWTextField* stateField_ = nullptr;
    CWTextField* zipField_ = nullptr;
    CWTextField* countryField_ = nullptr;
    CWButton* addButton_ = nullptr;
    CWButton* backButton_ = nullptr;
    CWButton* cancelButton_ = nullptr;
};

class CWAddFundingSourceTabViewController;

// Told how the two-step flow ended.
class CWAddFundingSourceTabViewControllerDelegate {
public:
    virtual ~CWAddFundingSourceTabViewControllerDelegate() = default;
    virtual void addFundingSourceViewControllerDidAddFundingSource(CWAddFundingSourceTabViewController& controller) = 0;
    virtual void addFundingSourceViewControllerDidCancel(CWAddFundingSourceTabViewController& controller) = 0;
};

// The flow: the card step ("FundingSourceCredentialsTab") and the address step
// ("FundingSourceBillingAddressTab"), sliding sideways into each other while the pane takes the
// incoming step's height. Adding stores the card through the card-masking manager, which keeps
// only its summary; a card it cannot make, or no manager, ends in a critical alert and the
// sheet stays open, as does a card the manager could not save (the alert says so). Each showing of the flow reports one outcome at most (added or cancelled);
// when it disappears it starts over empty at the card step. Main thread only.
class CWAddFundingSourceTabViewController final : public ui::TabViewController, public CWAddFundingSourceFlow {
    Q_OBJECT

public:
    static constexpr const char* credentialsTab = "FundingSourceCredentialsTab";
    static constexpr const char* billingAddressTab = "FundingSourceBillingAddressTab";
    // The alert of a card that could not be stored.
    static QString failureMessage();
    static QString missingFieldsText();

    explicit CWAddFundingSourceTabViewController(QObject* parent = nullptr);
    ~CWAddFundingSourceTabViewController() override;

    void setDelegate(CWAddFundingSourceTabViewControllerDelegate* delegate) { delegate_ = delegate; }
    CWAddFundingSourceTabViewControllerDelegate* delegate() const { return delegate_; }
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    const std::shared_ptr<CWCardMaskingAccessObject>& cardMaskingAccessObject() const { return accessObject_; }

    CWFundingSourceCredentialsController* credentialsViewController();
    CWFundingSourceBillingAddressController* billingAddressViewController();

    // CWAddFundingSourceFlow.
    void showFindingSourceBillingAddressForm() override;
    void showFindingSourceCredentialsForm() override;
    void processAddingFundingSource() override;
    void cancel() override;

    // True while the pane changes its height.
    bool isResizing() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;
    void transitionFromViewController(ui::ViewController* from, ui::ViewController* to, unsigned options,
                                      std::function<void()> completion) override;

private:
    void finish(bool added);
    void resizeTo(int height, std::function<void()> done);
    void finishResize();
    void addFailed(const std::optional<QString>& description);

    CWAddFundingSourceTabViewControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<CWCardMaskingAccessObject> accessObject_;
    CWFundingSourceCredentialsController* credentials_ = nullptr;        // child
    CWFundingSourceBillingAddressController* billingAddress_ = nullptr;  // child
    QPointer<QVariantAnimation> resize_;
    bool ended_ = false;  // this showing already reported its outcome
};

}  // namespace app
