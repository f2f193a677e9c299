/*
 * Builds the Account tab and runs its three flows against the model: logging out, deleting the
 * account and showing the security key. A click asks the log-out question or opens a sheet by
 * segue; prepareForSegue() makes this controller the delegate of the delete and password sheets,
 * whose requests then come back as calls that carry a completion. A confirmed log-out, a finished
 * deletion and a refused one all end in logOut(). askAfterKeySaved_ links the log-out question to
 * the key's flow, so that the question can return after the key is saved.
 */
#include "app/preferences/account_preferences_view_controller.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/preferences/account_preferences_management.h"
#include "app/preferences/log_out_question.h"
#include "app/preferences/preferences_controls.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/preferences/preferences_texts.h"
#include "app/services/failure_texts.h"
#include "app/services/outcome_check.h"
#include "app/services/statistics/events.h"
#include "app/ui/alert.h"
#include "app/ui/controls/fonts.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

namespace AccountEvents = Events::AccountPreferences;

}  // namespace

AccountPreferencesViewController::AccountPreferencesViewController(PreferencesEnvironment environment, QObject* parent)
    : ui::ViewController(parent), env_(PreferencesEnvironment::standard(std::move(environment))) {
    setStoryboardName(QString::fromLatin1(PreferencesTabViewController::storyboardName));
}

QWidget* AccountPreferencesViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("AccountPreferences"));
    view->setFixedSize(520, 250);
    auto* column = new QVBoxLayout(view);  // owned by the view
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(8);
    column->addWidget(preferences::makeNote(tr("Logged in as"), view));
    emailLabel_ = new QLabel(view);  // owned by the view
    emailLabel_->setFont(mediumCorvaneFontOfSize(15));
    emailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    emailLabel_->setAccessibleName(tr("Account e-mail address"));
    // The tab has a fixed width: a long address is elided there and reads whole in the tool tip.
    emailLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(emailLabel_);
    column->addSpacing(12);

    auto* row = new QHBoxLayout;  // owned by the column
    row->setSpacing(10);
    CWButton* showKey = preferences::makeButton(tr("Show Security Key"), preferences::ButtonLook::secondary, view);
    CWButton* logOut = preferences::makeButton(tr("Log Out"), preferences::ButtonLook::secondary, view);
    row->addWidget(showKey);
    row->addWidget(logOut);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    column->addWidget(preferences::makeNote(tr("Deleting your account removes it and everything stored with it from our servers."), view));
    CWButton* remove = preferences::makeButton(tr("Delete My Account"), preferences::ButtonLook::destructive, view);
    column->addWidget(remove, 0, Qt::AlignLeft);
    for (CWButton* button : {showKey, logOut, remove}) button->setFocusPolicy(Qt::StrongFocus);
    connect(logOut, &QAbstractButton::clicked, this, &AccountPreferencesViewController::onLogOut);
    connect(remove, &QAbstractButton::clicked, this, &AccountPreferencesViewController::onDeleteMyAccount);
    connect(showKey, &QAbstractButton::clicked, this, &AccountPreferencesViewController::onShowSecurityKey);
    // These members must be set before the refresh() below: it skips null buttons, so they would
    // otherwise stay enabled without a model.
    logOutButton_ = logOut;
    deleteMyAccountButton_ = remove;
    showSecurityKeyButton_ = showKey;
    // The model may have come before the view.
    refresh();
    return view;
}

// Refreshes even before the view is loaded, when refresh() finds only null widgets and changes
// nothing. A log-out already started keeps its own reference to the earlier model.
void AccountPreferencesViewController::setManagementItem(std::shared_ptr<AccountPreferencesManagement> item) {
    QUILLON_ASSERT_MAIN_THREAD();
    managementItem_ = std::move(item);
    refresh();
}

void AccountPreferencesViewController::refresh() {
    std::optional<QString> email = managementItem_ ? managementItem_->email() : std::nullopt;
    if (emailLabel_) {
        const QString address = email.value_or(PreferencesText::noEmail());
        // Computed from the view's fixed width, not the label's own, because loadView() calls this
        // before the layout has sized the label: 520 - 32 - 32 leaves 456 pixels.
        const int room = emailLabel_->parentWidget()->width() - emailLabel_->parentWidget()->layout()->contentsMargins().left() -
                         emailLabel_->parentWidget()->layout()->contentsMargins().right();
        const QString shown = emailLabel_->fontMetrics().elidedText(address, Qt::ElideMiddle, room);
        emailLabel_->setText(shown);
        // An address that fits gets an empty tool tip, which also clears the one left by an
        // earlier, longer address.
        emailLabel_->setToolTip(shown == address ? QString() : address);
    }
    // Depends on the model alone: a model without an e-mail address still leaves the buttons
    // usable.
    const bool enabled = managementItem_ != nullptr;
    for (QAbstractButton* button : {logOutButton_.data(), deleteMyAccountButton_.data(), showSecurityKeyButton_.data()}) {
        if (button) button->setEnabled(enabled);
    }
}

void AccountPreferencesViewController::viewDidAppear() {
    if (env_.sendEvent) env_.sendEvent(AccountEvents::screenShow());
}

void AccountPreferencesViewController::send(const StatisticEvent& event) const {
    if (env_.sendEvent) env_.sendEvent(event);
}

// Kept apart from confirmLogOut() so that a question that returns after the key was saved is not
// counted as another click.
void AccountPreferencesViewController::onLogOut() {
    send(AccountEvents::logOutButtonClick());
    confirmLogOut();
}

void AccountPreferencesViewController::confirmLogOut() {
    QUILLON_ASSERT_MAIN_THREAD();
    // A new question replaces a pending return from the key's flow; only the answer saveKey sets
    // the flag again.
    askAfterKeySaved_ = false;
    // showLogOutUnderway() has a side effect: it brings an existing notice to the front and
    // returns true. The model is tested first, so without one no notice is raised.
    if (!managementItem_ || showLogOutUnderway()) return;
    send(AccountEvents::logOutPopupShow());
    switch (askBeforeLogOut(isViewLoaded() ? view()->window() : nullptr)) {
        case LogOutChoice::cancel:
            send(AccountEvents::logOutPopupCancelButtonClick());
            return;
        case LogOutChoice::logOut:
            send(AccountEvents::logOutPopupLogOutButtonClick());
            // The model may have gone while the question was open.
            logOut();
            return;
        case LogOutChoice::saveKey:
            send(AccountEvents::logOutPopupShowSecurityKeyButtonClick());
            saveKeyBeforeLogOut();
            return;
    }
}

// Takes the model afresh from managementItem_, since callers get here after a modal question or an
// asynchronous answer. If a log-out notice already exists, logOutShowingProgress() only shows it
// again and does not run the step, so the new cause is not used.
void AccountPreferencesViewController::logOut(LogOutCause cause) {
    if (!managementItem_) return;
    // The step holds its own shared pointer, so replacing the model meanwhile does not destroy the
    // one logging out. Each branch has to hand on ended, because calling it is what closes the
    // notice.
    logOutShowingProgress(isViewLoaded() ? view()->window() : nullptr, [item = managementItem_, cause](std::function<void()> ended) {
        switch (cause) {
        case LogOutCause::accountDeleted: return item->performLogOutAfterDeletion(std::move(ended));
        case LogOutCause::deletionRefused: return item->performLogOutAfterRefusedDeletion(std::move(ended));
        case LogOutCause::requested: break;
        }
        item->performLogOut(std::move(ended));
    });
}

void AccountPreferencesViewController::saveKeyBeforeLogOut() {
    QUILLON_ASSERT_MAIN_THREAD();
    showSecurityKeyFlow();
    // Read and cleared by the saved handler that prepareForSegue() gives the key's sheet. If the
    // user abandons the flow it stays set until the next log-out question or a click on Show
    // Security Key clears it.
    askAfterKeySaved_ = true;
}

void AccountPreferencesViewController::onDeleteMyAccount() {
    if (env_.sendEvent) env_.sendEvent(AccountEvents::deleteAccountButtonClick());
    performSegue(QString::fromLatin1(AccountPreferencesStoryboardSegue::deleteAccount), this);
}

void AccountPreferencesViewController::onShowSecurityKey() {
    if (env_.sendEvent) env_.sendEvent(AccountEvents::showSecurityKeyButtonClick());
    // Drops a flag left by an abandoned save from the log-out question; otherwise saving the key
    // here would bring up that question unasked.
    askAfterKeySaved_ = false;
    showSecurityKeyFlow();
}

// Opens only the first step, the password sheet. The key's sheet follows from
// enterMasterPasswordViewControllerWantsConfirmPassword() once the check succeeds.
void AccountPreferencesViewController::showSecurityKeyFlow() {
    performSegue(QString::fromLatin1(AccountPreferencesStoryboardSegue::enterMasterPassword), this);
}

// Wires each sheet before it is shown. The environment goes to whatever derives from
// AccountPreferencesSheet, then the concrete type decides between a delegate and, for the key's
// sheet, the key and a saved handler.
void AccountPreferencesViewController::prepareForSegue(const ui::Segue& segue, QObject*) {
    if (auto* sheet = qobject_cast<AccountPreferencesSheet*>(segue.destination)) sheet->setEnvironment(env_);
    if (auto* remove = qobject_cast<AccountPreferencesDeleteAccountViewController*>(segue.destination)) {
        remove->setDelegate(this);
    } else if (auto* password = qobject_cast<AccountPreferencesEnterMasterPasswordViewController*>(segue.destination)) {
        password->setDelegate(this);
    } else if (auto* key = qobject_cast<AccountPreferencesSecurityKeyViewController*>(segue.destination)) {
        key->setSecurityKey(managementItem_ ? std::optional<QString>(managementItem_->securityKey()) : std::nullopt);
        // The exchange reads and clears the flag in one step, so one request brings the question
        // back once: a second save finds false and returns. The guarded pointer is tested again in
        // the timer because the controller may be destroyed between the two turns.
        key->setSavedHandler([self = QPointer(this)] {
            if (!self || !std::exchange(self->askAfterKeySaved_, false)) return;
            // On a later turn, once the key's sheet has gone.
            QTimer::singleShot(0, self, [self] {
                if (self) self->confirmLogOut();
            });
        });
    }
}

// Every outcome handled here calls completion once, except an uncertain one, which passes it to
// checkDeletion() to be called when the check settles. The sheet is held by a guarded pointer
// because it may be closed before the answer comes; the log-out after a deletion goes ahead
// without it.
void AccountPreferencesViewController::deleteAccountViewControllerWantsDeleteAccount(AccountPreferencesDeleteAccountViewController& sheet,
                                                                                     std::function<void()> completion) {
    if (!managementItem_) {
        // The model went while the sheet was open: nothing to delete, the sheet stays usable.
        sheet.setDeletionStatus(QString(), false);
        completion();
        return;
    }
    managementItem_->deleteAccount(platform::callbackOn(
        this, [this, sheet = QPointer(&sheet), completion](bool deleted, const std::optional<engine::AuthenticationManagerError>& error) {
            if (deleted) {
                completion();
                return endDeletion(sheet, LogOutCause::accountDeleted);
            }
            if (sheet) sheet->setDeletionStatus(QString(), false);
            if (!error) return completion();
            // Tested before the general failure handling, because a refusal ends in a log-out
            // while other failures leave the user signed in with an alert or a check.
            if (deletionRefused(*error)) {
                // Nothing was deleted, and this sign-in cannot delete it: the log-in screen says so,
                // and a new log-in can try again.
                platform::log("The account's deletion was refused with the sign-in: " + error->description());
                completion();
                return endDeletion(sheet, LogOutCause::deletionRefused);
            }
            const failures::Failure failure = failures::logged("The account could not be deleted", *error);
            if (OutcomeCheck::isNeeded(failure)) {
                // The request may have gone through: the account is read again before Delete is
                // offered again.
                if (sheet) sheet->setDeletionStatus(tr("No answer came from the service. The account may have been deleted: Quillon "
                                                       "is checking your account."),
                                                    false);
                // Completion is withheld here: calling it now would report the request as finished
                // while its outcome is still open.
                return checkDeletion(sheet, completion);
            }
            completion();
            ui::Alert alert;
            alert.alertStyle = ui::Alert::Style::critical;
            alert.messageText = PreferencesText::deletionFailed();
            alert.informativeText = failures::sentence(failure);
            alert.addButton(tr("OK"));
            alert.closesAtSignOut = true;
            // Over the sheet if it still has a window, else over the preferences window, else
            // without a parent.
            alert.runModal(sheet && sheet->sheetWindow() ? sheet->sheetWindow() : (isViewLoaded() ? view()->window() : nullptr));
        }));
}

// The sheet is dismissed first, since the log-out notice is then shown over the preferences
// window.
void AccountPreferencesViewController::endDeletion(QPointer<AccountPreferencesDeleteAccountViewController> sheet, LogOutCause cause) {
    if (sheet) sheet->dismiss();
    logOut(cause);
}

// Repeats only the reading of the account after an unsettled outcome; no second deletion request
// is sent.
void AccountPreferencesViewController::deleteAccountViewControllerWantsCheckDeletion(AccountPreferencesDeleteAccountViewController& sheet,
                                                                                     std::function<void()> completion) {
    sheet.setDeletionStatus(tr("No answer came from the service. The account may have been deleted: Quillon is checking your account."),
                            true);
    checkDeletion(QPointer(&sheet), std::move(completion));
}

void AccountPreferencesViewController::checkDeletion(QPointer<AccountPreferencesDeleteAccountViewController> sheet,
                                                     std::function<void()> completion) {
    if (!managementItem_) return completion();
    using Presence = AccountPreferencesManagement::AccountPresence;
    // Keeps one check at a time. Deleting the previous one also drops its settled connection, so a
    // late result cannot act on the sheet; on the first call the pointer is null and delete does
    // nothing.
    delete deletionCheck_;
    // The reader looks up managementItem_ at each call instead of capturing it, so it asks the
    // current model. A model that has gone counts as unreadable, not as deleted, and so cannot by
    // itself cause a log-out.
    deletionCheck_ = new OutcomeCheck(
        [self = QPointer(this)](std::function<void(OutcomeCheck::Finding)> found) {
            if (!self || !self->managementItem_) return found(OutcomeCheck::Finding::unreadable);
            self->managementItem_->readAccountPresence(platform::callbackOn(self.data(), [found](Presence presence) {
                switch (presence) {
                case Presence::deleted: return found(OutcomeCheck::Finding::made);
                case Presence::present: return found(OutcomeCheck::Finding::notMade);
                case Presence::unknown: return found(OutcomeCheck::Finding::unreadable);
                }
            }));
        },
        this);
    // Connected before check() is called, so that a result reported at once is not missed.
    // Completion comes before the outcome is applied, and only made logs the user out; the other
    // two leave the sheet open with a status.
    connect(deletionCheck_, &OutcomeCheck::settled, this, [this, sheet, completion](OutcomeCheck::Outcome outcome) {
        completion();
        switch (outcome) {
        case OutcomeCheck::Outcome::made: return endDeletion(sheet, LogOutCause::accountDeleted);
        case OutcomeCheck::Outcome::notMade:
            if (sheet) {
                sheet->setDeletionStatus(tr("No answer came from the service, and your account is still there: it was not "
                                            "deleted. You can try again."),
                                         false);
            }
            return;
        case OutcomeCheck::Outcome::unknown:
            if (sheet) {
                // Two lines at the sheet's width: the sheet cannot grow past a small window.
                sheet->setDeletionStatus(tr("No answer came, and Quillon could not check yet whether your account was deleted. "
                                            "Check again once your connection works."),
                                         true);
            }
            return;
        }
    });
    deletionCheck_->check();
}

// Without a model the password is not checked and completion gets a failure at once. Otherwise
// completion receives the model's answer unchanged, where an empty optional means the password was
// accepted.
void AccountPreferencesViewController::enterMasterPasswordViewControllerWantsConfirmPassword(
    AccountPreferencesEnterMasterPasswordViewController& sheet, const std::optional<QString>& password,
    std::function<void(const std::optional<PasswordCheckFailure>& failure)> completion, std::function<void()> waitsForKeyring) {
    if (!managementItem_) {
        completion(PasswordCheckFailure{PreferencesText::passwordCheckFailed(), false});
        return;
    }
    managementItem_->checkMasterPassword(
        password,
        platform::callbackOn(this, [this, sheet = QPointer(&sheet), completion](const std::optional<PasswordCheckFailure>& failure) {
            // A sheet closed while the check ran asked for no key any more.
            if (!failure && sheet && sheet->isProcessing()) {
                // The password sheet goes before the key's sheet opens, so the two are not stacked
                // over the preferences window.
                sheet->dismiss();
                performSegue(QString::fromLatin1(AccountPreferencesStoryboardSegue::showSecurityKey), this);
            }
            completion(failure);
        }),
        // Queued on the same thread as the answer, which comes after it.
        platform::callbackOn(this, [waitsForKeyring = std::move(waitsForKeyring)] {
            if (waitsForKeyring) waitsForKeyring();
        }));
}

}  // namespace app
