#pragma once

#include <QString>
#include <QStyledItemDelegate>

#include <memory>
#include <optional>
#include <vector>

#include "app/cards/card_masking_presenter.h"
#include "app/cards/card_masking_records.h"
#include "app/cards/card_masking_view_model.h"
#include "app/ui/view_controller.h"

class QLabel;
class QListView;

namespace app {

class CWButton;
class CWElidedLabel;
class CWSafeCardPicture;
class CWDeleteSafeCardViewController;

// Paints one transaction of a card: the merchant over the date at the left, the amount over the
// status at the right.
class TransactionRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CWDeleteSafeCardViewControllerDelegate {
public:
    virtual ~CWDeleteSafeCardViewControllerDelegate() = default;
    // Only the delete button reports (with true); closing the sheet otherwise reports nothing.
    virtual void deleteSafeCardViewControllerDidFinish(CWDeleteSafeCardViewController& sheet, bool result) = 0;
};

// The confirmation before a card is deleted. Enter deletes, Escape cancels.
class CWDeleteSafeCardViewController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWDeleteSafeCardViewController(QObject* parent = nullptr);
    void setDelegate(CWDeleteSafeCardViewControllerDelegate* delegate) { delegate_ = delegate; }
    // The card shown; none when its details could not be read.
    void setCreditCard(std::optional<CWSafeCard> card);
    const std::optional<CWSafeCard>& creditCard() const { return card_; }

    void onDelete();
    CWButton* deleteButton() const { return deleteButton_; }
    CWButton* cancelButton() const { return cancelButton_; }

protected:
    QWidget* loadView() override;

private:
    void refresh();

    CWDeleteSafeCardViewControllerDelegate* delegate_ = nullptr;  // the details page, which presents the sheet
    std::optional<CWSafeCard> card_;
    CWSafeCardPicture* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* refundInformative_ = nullptr;
    CWButton* deleteButton_ = nullptr;
    CWButton* cancelButton_ = nullptr;
};

// The details page of the masked-cards pane: one card's number, expiry, CVC (hidden until asked
// for), funds, billing address and transactions, with buttons to copy the number, show the CVC,
// go back to the list (also Escape) and delete the card after a confirmation. While the card is
// read its expiry and address say so. A deletion the service refused keeps the page and says so
// beside the delete button, which keeps the keyboard (busy while the deletion runs). While the
// deletion (or the read that follows one without an answer) waits, the way back, Copy Number and
// Show CVC are greyed and the status line says why; the pane and the main window keep the user on
// the card too. A deletion that got no answer says that the card may have been closed while the
// card is read again; while it cannot be read the button offers Check Again instead of a second
// deletion. The card and its transactions come from the feature model, which a pane hands over;
// without one the page makes its own. Main thread only.
class CWCardMaskingDetailsViewController final : public ui::ViewController,
                                                 public CWCardMaskingPresentationItem,
                                                 public CWDeleteSafeCardViewControllerDelegate {
    Q_OBJECT

public:
    explicit CWCardMaskingDetailsViewController(CardMaskingViewModel* viewModel = nullptr, QObject* parent = nullptr);
    ~CWCardMaskingDetailsViewController() override;

    CardMaskingViewModel* viewModel() const { return viewModel_; }

    // A different entry than the one shown reloads the page: the card and its transactions are
    // read again and the CVC hidden. The entry shown reloads it too when a read of it failed.
    void setCardInfo(const CWSafeCardInfo& cardInfo);
    const std::optional<CWSafeCardInfo>& cardInfo() const { return viewModel_->cardInfo(); }
    const std::optional<CWSafeCard>& creditCard() const { return viewModel_->creditCard(); }
    // None until the service answered.
    const std::optional<std::vector<CWTransaction>>& transactions() const { return viewModel_->transactions(); }
    bool showCVCCode() const { return showCVCCode_; }
    void setShowCVCCode(bool show);

    QString availableFundsTitleText() const;
    QString CVCCodeText() const;
    // The eye image of the CVC button: "ClosedEyeButton" while the CVC shows, else "OpenedEyeButton".
    QString showCVVCodeButtonImage() const;
    QString billingAddress() const;

    void goBack();
    // The number without blanks, marked as a secret for clipboard managers.
    void copyCardNumber();
    void showSecurityCode();
    // Asks for confirmation first (the delete sheet).
    void requestDeletion();
    void deleteCardInfo();
    void deleteSafeCardViewControllerDidFinish(CWDeleteSafeCardViewController& sheet, bool result) override;

    // The transactions: rows of the model's transaction list.
    QListView* transactionsView() const { return transactionsView_; }
    QLabel* numberLabel() const { return number_; }
    QLabel* expiryLabel() const { return expiry_; }
    QLabel* cvcTextField() const { return cvc_; }
    QLabel* fundsTitleLabel() const { return fundsTitle_; }
    QLabel* fundsLabel() const { return funds_; }
    QLabel* billingAddressLabel() const { return billing_; }
    QLabel* transactionsStatusLabel() const { return transactionsStatus_; }
    QLabel* statusLabel() const { return status_; }
    CWButton* goBackButton() const { return backButton_; }
    CWButton* copyButton() const { return copyButton_; }
    CWButton* cvcButton() const { return cvcButton_; }
    CWButton* deleteButton() const { return deleteButton_; }
    CWSafeCardPicture* walletBox() const { return walletBox_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void prepareForSegue(const ui::Segue& segue, QObject* sender) override;

private:
    void reset();
    void refreshCard();
    void refreshTransactions();
    void deletionFinished(bool deleted);
    void showStatus(const QString& text, bool error);
    // Why the ways off the page are greyed while a deletion waits, each named by its label.
    QString whyWaysWait() const;

    CardMaskingViewModel* viewModel_;  // the pane's, or a child
    bool showCVCCode_ = false;

    CWSafeCardPicture* walletBox_ = nullptr;
    CWElidedLabel* domain_ = nullptr;
    QLabel* number_ = nullptr;
    QLabel* expiry_ = nullptr;
    QLabel* cvc_ = nullptr;
    QLabel* fundsTitle_ = nullptr;
    QLabel* funds_ = nullptr;
    QLabel* billing_ = nullptr;
    QLabel* transactionsStatus_ = nullptr;
    QListView* transactionsView_ = nullptr;
    QLabel* status_ = nullptr;
    bool statusTellsState_ = false;  // the status line says the card could not be read, or where a deletion is
    CWButton* backButton_ = nullptr;
    CWButton* copyButton_ = nullptr;
    CWButton* cvcButton_ = nullptr;
    CWButton* deleteButton_ = nullptr;
};

}  // namespace app
