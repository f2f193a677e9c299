#include "app/preferences/account_preferences_sheets.h"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "app/preferences/preferences_controls.h"
#include "app/preferences/preferences_texts.h"
#include "app/services/master_secret_formatter.h"
#include "app/services/security_key_file.h"
#include "app/services/statistics/events.h"
#include "app/ui/clipboard.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/text_fields.h"
#include "platform/core/wipe.h"
#include "platform/dispatch/thread_check.h"

namespace app {

namespace {

namespace AccountEvents = Events::AccountPreferences;

// The bottom row: buttons right-aligned in the given order (the primary one last).
QHBoxLayout* buttonRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;  // owned by the column
    row->setSpacing(10);
    row->addStretch(1);
    column->addSpacing(6);
    column->addLayout(row);
    return row;
}

}  // namespace

AccountPreferencesSheet::AccountPreferencesSheet(PreferencesEnvironment environment, QObject* parent)
    : ui::ViewController(parent), env_(PreferencesEnvironment::standard(std::move(environment))) {}

void AccountPreferencesSheet::setEnvironment(PreferencesEnvironment environment) {
    env_ = PreferencesEnvironment::standard(std::move(environment));
}

void AccountPreferencesSheet::send(const StatisticEvent& event) const {
    if (env_.sendEvent) env_.sendEvent(event);
}

// Delete-account sheet.

AccountPreferencesDeleteAccountViewController::AccountPreferencesDeleteAccountViewController(PreferencesEnvironment environment,
                                                                                             QObject* parent)
    : AccountPreferencesSheet(std::move(environment), parent) {}

QWidget* AccountPreferencesDeleteAccountViewController::loadView() {
    QWidget* view = preferences::makeSheetView(480);
    view->setObjectName(QStringLiteral("AccountPreferencesDeleteAccount"));
    QVBoxLayout* column = ui::makeSheetColumn(view);
    column->addWidget(preferences::makeTitle(tr("Delete your Quillon account?"), view));
    column->addWidget(preferences::makeNote(tr("Your account and everything stored with it are deleted from our servers. "
                                               "This cannot be undone."),
                                            view));
    userDataLost_ = preferences::makeCheckBox(tr("I understand that all my data in Quillon will be lost"), view);
    appDataLost_ = preferences::makeCheckBox(tr("I understand that I can no longer use this account"), view);
    for (QCheckBox* box : {userDataLost_.data(), appDataLost_.data()}) {
        box->setStyleSheet(QStringLiteral("QCheckBox { spacing: 8px; }"));
        column->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] { updateDeleteButton(); });
    }
    status_ = preferences::makeNote(QString(), view);
    status_->setObjectName(QStringLiteral("deletionStatus"));
    status_->setWordWrap(true);
    status_->hide();
    column->addWidget(status_);
    QHBoxLayout* row = buttonRow(column);
    CWButton* cancel = preferences::makeButton(tr("Cancel"), preferences::ButtonLook::secondary, view);
    CWButton* remove = preferences::makeButton(tr("Delete Account"), preferences::ButtonLook::destructive, view);
    // While the account is deleted a spinner turns left of the title: the button keeps room for
    // it beside either of its titles (a spinner of at most 16 px, 6 px from the title, and 10 px
    // to the edge), on both sides so the title stays centred, and the spinner stays clear of the
    // button's rounded edge as on the other busy buttons.
    constexpr int kBusyRoom = 16 + 6 + 10;
    int widestTitle = 0;
    for (const QString& title : {tr("Delete Account"), tr("Check Again")}) {
        widestTitle = std::max(widestTitle, remove->fontMetrics().horizontalAdvance(title));
    }
    remove->setMinimumWidth(std::max(remove->minimumWidth(), widestTitle + 2 * kBusyRoom));
    row->addWidget(cancel);
    row->addWidget(remove);
    for (CWButton* button : {cancel, remove}) button->setFocusPolicy(Qt::StrongFocus);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        send(AccountEvents::deleteAccountPopupCancelButtonClick());
        dismiss();
    });
    connect(remove, &QAbstractButton::clicked, this, [this] { deleteAccount(); });
    cancelButton_ = cancel;
    deleteButton_ = remove;
    setBackButton(cancel);
    // Return never deletes by itself: the user moves to the button (or clicks it) on purpose.
    setInitialFocusWidget(userDataLost_);
    updateDeleteButton();
    return view;
}

void AccountPreferencesDeleteAccountViewController::updateDeleteButton() {
    if (!deleteButton_ || processing_) return;
    deleteButton_->setEnabled(checkAgain_ || (userDataLost_ && appDataLost_ && userDataLost_->isChecked() && appDataLost_->isChecked()));
}

void AccountPreferencesDeleteAccountViewController::setDeletionStatus(const QString& text, bool checkAgain) {
    view();
    checkAgain_ = checkAgain;
    status_->setText(text);
    status_->setAccessibleName(text);
    status_->setVisible(!text.isEmpty());
    // A wrapped line asks its layout for no more height than one line: it gets the height its
    // words take at the sheet's width, so the window below grows to show them whole.
    const int width = view()->layout() ? view()->layout()->contentsRect().width() : view()->width();
    status_->setMinimumHeight(text.isEmpty() || width <= 0 ? 0 : status_->heightForWidth(width));
    deleteButton_->setTitle(checkAgain ? tr("Check Again") : tr("Delete Account"));
    deleteButton_->setAccessibleName(deleteButton_->title());
    // Check Again only reads the account: it wears the look of a plain main action, not the red
    // of the deletion.
    if (auto* cell = deleteButton_->cellAs<CWBevelButtonCell>()) {
        cell->setStyle(std::uint64_t(checkAgain ? preferences::ButtonLook::primary : preferences::ButtonLook::destructive));
        deleteButton_->update();
    }
    updateDeleteButton();
    if (QWidget* window = sheetWindow()) window->adjustSize();
}

void AccountPreferencesDeleteAccountViewController::viewWillAppear() { updateDeleteButton(); }

void AccountPreferencesDeleteAccountViewController::viewDidAppear() { send(AccountEvents::deleteAccountPopupShow()); }

void AccountPreferencesDeleteAccountViewController::setProcessing(bool processing) {
    processing_ = processing;
    for (QWidget* control : {static_cast<QWidget*>(userDataLost_.data()), static_cast<QWidget*>(appDataLost_.data()),
                             static_cast<QWidget*>(cancelButton_.data()), static_cast<QWidget*>(deleteButton_.data())}) {
        if (control) control->setEnabled(!processing);
    }
    if (deleteButton_) deleteButton_->setBusy(processing);
}

void AccountPreferencesDeleteAccountViewController::deleteAccount() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!checkAgain_) send(AccountEvents::deleteAccountPopupDeleteButtonClick());
    setProcessing(true);
    if (!delegate_) {
        // Nobody to ask: the sheet stays usable.
        setProcessing(false);
        return;
    }
    auto finished = [self = QPointer(this)] {
        if (self) self->setProcessing(false);
    };
    if (checkAgain_) {
        // The last deletion's outcome is unknown: the account is read again, never deleted blindly.
        delegate_->deleteAccountViewControllerWantsCheckDeletion(*this, std::move(finished));
        return;
    }
    // Cancel is greyed for the wait: the line says why.
    setDeletionStatus(tr("Deleting your account\u2026 Cancel is unavailable until the service answers: a deletion that was "
                         "sent cannot be called back."),
                      false);
    delegate_->deleteAccountViewControllerWantsDeleteAccount(*this, std::move(finished));
}

// Enter-master-password sheet.

AccountPreferencesEnterMasterPasswordViewController::AccountPreferencesEnterMasterPasswordViewController(
    PreferencesEnvironment environment, QObject* parent)
    : AccountPreferencesSheet(std::move(environment), parent) {}

QWidget* AccountPreferencesEnterMasterPasswordViewController::loadView() {
    QWidget* view = preferences::makeSheetView(440);
    view->setObjectName(QStringLiteral("AccountPreferencesEnterMasterPassword"));
    QVBoxLayout* column = ui::makeSheetColumn(view);

    auto* box = new QWidget(view);  // owned by the view
    box->setFixedHeight(kBoxHeight);
    auto* form = new QVBoxLayout(box);  // owned by the box
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);
    form->addWidget(preferences::makeTitle(tr("Enter your password"), box));
    form->addWidget(preferences::makeNote(tr("Enter your account password to see your security key."), box));
    field_ = new CWSecureTextField(box);  // owned by the box
    field_->setUpCorvaneDefaultStyle();
    field_->setPlaceholderText(tr("Password"));
    field_->setAccessibleName(tr("Password"));
    field_->setFixedHeight(40);
    form->addWidget(field_);
    errorLabel_ = new QLabel(box);  // owned by the box
    errorLabel_->setFont(corvaneFontOfSize(12));
    // A failure of the service is a sentence, longer than the line "Incorrect password" needs.
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    errorLabel_->setFixedHeight(0);
    if (const auto& alert = Color::Text::alert()) {
        QPalette p = errorLabel_->palette();
        p.setColor(QPalette::WindowText, alert->resolved(nullptr));
        errorLabel_->setPalette(p);
    }
    form->addWidget(errorLabel_);
    form->addStretch(1);
    column->addWidget(box);
    box_ = box;
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { password_ = text; });
    waiting_ = preferences::makeNote(QString(), view);
    waiting_->setObjectName(QStringLiteral("passwordCheckWaiting"));
    waiting_->setWordWrap(true);
    waiting_->hide();
    column->addWidget(waiting_);

    QHBoxLayout* row = buttonRow(column);
    CWButton* cancel = preferences::makeButton(tr("Cancel"), preferences::ButtonLook::secondary, view);
    CWButton* confirm = preferences::makeButton(tr("Confirm"), preferences::ButtonLook::primary, view);
    row->addWidget(cancel);
    row->addWidget(confirm);
    for (CWButton* button : {cancel, confirm}) button->setFocusPolicy(Qt::StrongFocus);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        send(AccountEvents::securityKeyPopupCancelButtonClick());
        dismiss();
    });
    connect(confirm, &QAbstractButton::clicked, this, [this] { checkMasterPassword(); });
    cancelButton_ = cancel;
    confirmButton_ = confirm;
    setPrimaryButton(confirm);
    setBackButton(cancel);
    setInitialFocusWidget(field_);
    return view;
}

void AccountPreferencesEnterMasterPasswordViewController::viewDidAppear() { send(AccountEvents::securityKeyPopupShow()); }

void AccountPreferencesEnterMasterPasswordViewController::viewDidDisappear() {
    // setText, unlike clear(), also empties the undo history.
    if (field_) field_->setText(QString());
    password_.reset();
    // A check still under way answers nobody: the sheet was closed.
    ++check_;
    if (processing_) setProcessing(false);
}

void AccountPreferencesEnterMasterPasswordViewController::setProcessing(bool processing) {
    processing_ = processing;
    // Cancel (and Escape) stay: the user may leave while the check waits for the service.
    for (QWidget* control : {static_cast<QWidget*>(field_.data()), static_cast<QWidget*>(confirmButton_.data())}) {
        if (control) control->setEnabled(!processing);
    }
    if (confirmButton_) confirmButton_->setBusy(processing);
    // Each check waits for the service first.
    showWaiting(processing, false);
    if (!processing && field_ && isAppeared()) field_->setFocus();
}

void AccountPreferencesEnterMasterPasswordViewController::showWaiting(bool processing, bool keyring) {
    if (!waiting_) return;
    const QString text = !processing ? QString()
                         : keyring   ? tr("The service accepted your password. Waiting for your keyring, where Quillon keeps "
                                          "your sign-in on this computer.")
                                     : tr("Waiting for the service to check your password.");
    waiting_->setText(text);
    waiting_->setAccessibleName(text);
    waiting_->setVisible(processing);
    // A wrapped line asks its layout for no more height than one line: it gets the height its
    // words take at the sheet's width, so the window below grows to show them whole.
    const int width = view()->layout() ? view()->layout()->contentsRect().width() : view()->width();
    waiting_->setMinimumHeight(text.isEmpty() || width <= 0 ? 0 : waiting_->heightForWidth(width));
    if (QWidget* window = sheetWindow()) window->adjustSize();
}

void AccountPreferencesEnterMasterPasswordViewController::setPasswordError(const std::optional<PasswordCheckFailure>& failure) {
    const std::optional<QString> error = failure ? std::optional<QString>(failure->text) : std::nullopt;
    passwordError_ = error;
    if (errorLabel_) {
        errorLabel_->setText(error.value_or(QString()));
    }
    // Only a password the service refused is marked; a failure of the service is not the field's.
    if (field_) field_->setAccentuated(failure && failure->aboutPassword);
    if (!box_ || !errorLabel_) return;
    // The error lines open (or close) over 0.1 s; the box grows with them. A sentence that wraps
    // gets the lines it needs at the box's width.
    const int width = errorLabel_->width() > 0 ? errorLabel_->width() : box_->width();
    const int line = error ? std::max(kErrorLineHeight, errorLabel_->heightForWidth(width) + 6) : 0;
    if (errorLabel_->height() == line && !heightAnimation_) return;
    if (heightAnimation_) heightAnimation_->stop();
    auto* animation = new QVariantAnimation(this);  // deleted when it stops
    animation->setDuration(100);
    animation->setStartValue(errorLabel_->maximumHeight());
    animation->setEndValue(line);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int height = value.toInt();
        if (errorLabel_) errorLabel_->setFixedHeight(height);
        if (box_) box_->setFixedHeight(kBoxHeight + height);
        if (QWidget* window = sheetWindow()) window->adjustSize();
    });
    heightAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AccountPreferencesEnterMasterPasswordViewController::checkMasterPassword() {
    QUILLON_ASSERT_MAIN_THREAD();
    send(AccountEvents::securityKeyPopupOkButtonClick());
    setProcessing(true);
    auto finished = [self = QPointer(this), check = ++check_](const std::optional<PasswordCheckFailure>& failure) {
        if (!self || self->check_ != check) return;
        self->setPasswordError(failure);
        self->setProcessing(false);
    };
    if (!password_ || !delegate_) {
        // Nothing to check, or nobody to ask: the sheet says so and stays usable.
        finished(PasswordCheckFailure{PreferencesText::passwordCheckFailed(), !password_});
        return;
    }
    auto waitsForKeyring = [self = QPointer(this), check = check_] {
        if (self && self->check_ == check && self->processing_) self->showWaiting(true, true);
    };
    delegate_->enterMasterPasswordViewControllerWantsConfirmPassword(*this, password_, std::move(finished), std::move(waitsForKeyring));
}

// Security-key sheet.

namespace {

// Replaces the key the field shows, overwriting the characters of the one it showed where they
// are: the field's text and the copy it lays out for display (text() and displayText() share
// their buffers) are released only once they read zeros.
void replaceShownKey(QLineEdit& field, const QString& key) {
    QString text = field.text();
    QString displayed = field.displayText();
    platform::wipe(text);
    platform::wipe(displayed);
    field.setText(key);
}

}  // namespace

AccountPreferencesSecurityKeyViewController::AccountPreferencesSecurityKeyViewController(PreferencesEnvironment environment,
                                                                                         QObject* parent)
    : AccountPreferencesSheet(std::move(environment), parent) {}

QWidget* AccountPreferencesSecurityKeyViewController::loadView() {
    QWidget* view = preferences::makeSheetView(500);
    view->setObjectName(QStringLiteral("AccountPreferencesSecurityKey"));
    QVBoxLayout* column = ui::makeSheetColumn(view);
    column->addWidget(preferences::makeTitle(tr("Your security key"), view));
    column->addWidget(preferences::makeNote(tr("You need it with your password to log in on a new computer. Keep it somewhere "
                                               "safe: a saved file holds the key as plain text."),
                                            view));
    keyField_ = new QLineEdit(view);  // owned by the view
    keyField_->setReadOnly(true);
    keyField_->setFont(fontNamedOrSystem(QStringLiteral("DejaVu Sans Mono"), QString(), 13, QFont::Normal));
    keyField_->setAccessibleName(tr("Security key"));
    keyField_->setFixedHeight(40);
    keyField_->setTextMargins(8, 0, 8, 0);
    // The key leaves the field only as a secret: copied with the clipboard's secret mark, never
    // put on the X11 selection.
    ui::copyOnlyAsSecret(keyField_);
    replaceShownKey(*keyField_, MasterSecretFormatter::displayText(securityKey_.value_or(QString())));
    column->addWidget(keyField_);
    QHBoxLayout* row = buttonRow(column);
    CWButton* cancel = preferences::makeButton(tr("Close"), preferences::ButtonLook::secondary, view);
    CWButton* saveKey = preferences::makeButton(tr("Save…"), preferences::ButtonLook::primary, view);
    row->addWidget(cancel);
    row->addWidget(saveKey);
    for (CWButton* button : {cancel, saveKey}) button->setFocusPolicy(Qt::StrongFocus);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        send(AccountEvents::securityKeySuccessPopupCancelButtonClick());
        dismiss();
    });
    connect(saveKey, &QAbstractButton::clicked, this, [this] { save(); });
    cancelButton_ = cancel;
    saveButton_ = saveKey;
    setPrimaryButton(saveKey);
    setBackButton(cancel);
    setInitialFocusWidget(saveKey);
    return view;
}

void AccountPreferencesSecurityKeyViewController::setSecurityKey(const std::optional<QString>& key) {
    // A copy of the sheet's own, which it wipes when it goes: the caller's string is left whole.
    securityKey_ = key ? std::optional<QString>(platform::ownCopy(*key)) : std::nullopt;
    if (keyField_) replaceShownKey(*keyField_, MasterSecretFormatter::displayText(key.value_or(QString())));
}

void AccountPreferencesSecurityKeyViewController::viewWillAppear() {
    send(AccountEvents::securityKeySuccessPopupShow());
    if (keyField_) replaceShownKey(*keyField_, MasterSecretFormatter::displayText(securityKey_.value_or(QString())));
}

void AccountPreferencesSecurityKeyViewController::viewDidDisappear() {
    // The key stays in memory no longer than the sheet is shown: its characters are overwritten
    // where they are (the field's text shares its buffer with what text() returns), then let go.
    if (keyField_) replaceShownKey(*keyField_, QString());
    if (securityKey_) platform::wipe(*securityKey_);
    securityKey_.reset();
}

void AccountPreferencesSecurityKeyViewController::save() {
    QUILLON_ASSERT_MAIN_THREAD();
    send(AccountEvents::securityKeySuccessPopupSaveButtonClick());
    if (!securityKey_ || !isViewLoaded() || !sheetWindow()) return;
    QString folder = env_.documentsFolder;
    if (folder.isEmpty()) folder = securityKeyFolder();
    const QString proposed = QDir(folder).filePath(proposedFileName() + QStringLiteral(".rtf"));
    env_.chooseSaveLocation(sheetWindow(), proposed, [self = QPointer(this)](std::optional<QString> path) {
        // The key is read from the sheet as the file is written: a sheet closed meanwhile has
        // wiped it.
        if (!self || !path || !self->securityKey_) return;
        // A failed write leaves the sheet open, without a message.
        if (!writeSecurityKeyFile(*path, *self->securityKey_)) return;
        const std::function<void()> saved = self->saved_;
        self->dismiss();
        if (saved) saved();
    });
}

}  // namespace app
