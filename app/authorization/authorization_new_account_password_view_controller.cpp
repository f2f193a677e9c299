/*
 * Runs the screen where a new account's master password is typed twice, and draws the four rule
 * indicators under the first field. Typing copies the fields into password_ and repeatedPassword_,
 * and preValidatePassword turns the first of them into images. Submitting passes both to the
 * delegate, which decides whether they are accepted. The texts live for one visit: viewWillAppear
 * loads the password from the form model and viewDidDisappear empties fields and members again.
 */
#include "app/authorization/authorization_new_account_password_view_controller.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/authorization/authorization_rules.h"
#include "app/services/statistics/events.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/text_fields.h"

// Kept outside namespace app: Q_INIT_RESOURCE declares a function of the global namespace, and
// used inside another namespace it would refer to one that does not exist.
static void registerAuthorizationImages() { Q_INIT_RESOURCE(authorization_images); }

namespace app {

namespace {

// The default duration of an animation group.
constexpr int kPasswordErrorAnimationMs = 250;

// Picks the colour by image name. The constant blueCheckImageName holds the name of the green
// check and gets the success colour; a name that is neither this nor the cross, such as the gray
// check, gets the secondary one.
QColor tintFor(const QString& name, const QWidget* widget) {
    std::optional<DynamicColor> color;
    if (name == QLatin1String(AuthorizationNewAccountPasswordViewController::blueCheckImageName)) {
        color = Color::Text::success();
    } else if (name == QLatin1String(AuthorizationNewAccountPasswordViewController::redCrossImageName)) {
        color = Color::Text::alert();
    } else {
        color = Color::Text::secondary();
    }
    return color ? color->resolved(widget) : QColor(Qt::gray);
}

}  // namespace

// Uses the QLabel base as a container: the icon and the caption are two child labels in a row, and
// the caption takes the spare width.
AuthorizationRuleIndicator::AuthorizationRuleIndicator(const QString& text, QWidget* parent) : QLabel(parent) {
    auto* layout = new QHBoxLayout(this);  // owned by this
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    image_ = new QLabel(this);  // owned by this
    image_->setFixedSize(16, 16);
    auto* label = new QLabel(text, this);  // owned by this
    label->setFont(corvaneFontOfSize(12));
    layout->addWidget(image_);
    layout->addWidget(label, 1);
}

void AuthorizationRuleIndicator::setImageName(const QString& name) {
    // The static initializer runs on the first call alone, before an image is looked up below. The
    // comma expression supplies a value because the registering function returns none.
    static const bool registered = (registerAuthorizationImages(), true);
    (void)registered;
    imageName_ = name;
    // The size repeats the fixed size of image_, so the two have to change together. Tint and
    // pixel ratio are read at each call.
    image_->setPixmap(namedImage(name, QSize(16, 16), tintFor(name, this), devicePixelRatioF()));
}

AuthorizationNewAccountPasswordViewController::AuthorizationNewAccountPasswordViewController(
    AuthorizationEnvironment environment, QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("CreateMasterPassword"));
    addTitle(tr("Create your\nmaster password"));
    addBody(tr("You will use it to log in and to unlock your data. We cannot recover it for you."));
    createPasswordTextField_ = addField<CWSecureTextField>(tr("Master password"));

    auto* rules = new QWidget(rootView());  // owned by the root view
    auto* grid = new QGridLayout(rules);  // owned by rules
    grid->setContentsMargins(0, 2, 0, 2);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    // These captions restate in words what authorization::passwordIndicators checks; a changed
    // rule needs its caption changed here too.
    symbolsCountCheck_ = new AuthorizationRuleIndicator(tr("8 characters or more"), rules);  // owned by rules
    upperCaseCheck_ = new AuthorizationRuleIndicator(tr("An uppercase letter"), rules);      // owned by rules
    lowerCaseCheck_ = new AuthorizationRuleIndicator(tr("A lowercase letter"), rules);       // owned by rules
    digitSymbolsCheck_ = new AuthorizationRuleIndicator(tr("A number"), rules);              // owned by rules
    grid->addWidget(symbolsCountCheck_, 0, 0);
    grid->addWidget(upperCaseCheck_, 0, 1);
    grid->addWidget(lowerCaseCheck_, 1, 0);
    grid->addWidget(digitSymbolsCheck_, 1, 1);
    column()->addWidget(rules);

    repeatPasswordTextField_ = addField<CWSecureTextField>(tr("Repeat master password"));
    formError_ = addErrorLine();
    createPasswordButton_ = makeButton(tr("Create Account"), ButtonLook::primary);
    column()->addWidget(createPasswordButton_);
    backButton_ = makeButton(tr("Back"), ButtonLook::link);
    column()->addWidget(backButton_, 0, Qt::AlignHCenter);

    // The member is set first because preValidatePassword reads password_, not the field.
    // textChanged also fires for setText, so a text filled in by code takes the same path, and
    // typing after a submit turns red crosses back to grey.
    connect(createPasswordTextField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        password_ = text;
        preValidatePassword(true);
    });
    // No indicators are refreshed here, as they judge the first password alone.
    connect(repeatPasswordTextField_, &QLineEdit::textChanged, this, [this](const QString& text) { repeatedPassword_ = text; });
    clearErrorWhenEdited(createPasswordTextField_);
    clearErrorWhenEdited(repeatPasswordTextField_);
    // Return in either field shows the unmet rules in red; passwordEntered does not itself submit
    // anything.
    connect(createPasswordTextField_, &QLineEdit::returnPressed, this, &AuthorizationNewAccountPasswordViewController::passwordEntered);
    connect(repeatPasswordTextField_, &QLineEdit::returnPressed, this, &AuthorizationNewAccountPasswordViewController::passwordEntered);
    connect(createPasswordButton_, &CWButton::clicked, this, &AuthorizationNewAccountPasswordViewController::createAccount);
    connect(backButton_, &CWButton::clicked, this, &AuthorizationNewAccountPasswordViewController::back);
    setPrimaryButton(createPasswordButton_);
    setBackButton(backButton_);
    // Gives the indicators their first images, since they are created without one.
    preValidatePassword(true);
}

// The members are emptied before the delegate is told, so password() and repeatedPassword()
// already return empty texts during its call. The fields follow in viewDidDisappear.
void AuthorizationNewAccountPasswordViewController::back() {
    password_.clear();
    repeatedPassword_.clear();
    if (delegate_) delegate_->newAccountPasswordViewControllerBackClicked(*this);
}

void AuthorizationNewAccountPasswordViewController::passwordEntered() { preValidatePassword(false); }

void AuthorizationNewAccountPasswordViewController::createAccount() {
    preValidatePassword(false);
    if (!delegate_) return;
    const QString email = account() ? account()->email().toLower() : QString();
    // The two passwords are not compared here; a mismatch reaches the delegate as typed.
    delegate_->newAccountPasswordViewControllerContinueSignUp(*this, email, password_, repeatedPassword_);
}

// The mode changes just the image for an unmet rule. For "abcdefgh", length and lowercase show the
// green check, while uppercase and number show the grey one during typing and the red cross after
// a submit.
void AuthorizationNewAccountPasswordViewController::preValidatePassword(bool liveMode) {
    const QString unmet = QLatin1String(liveMode ? grayCheckImageName : redCrossImageName);
    const QString met = QLatin1String(blueCheckImageName);
    const auto indicators = authorization::passwordIndicators(password_);
    symbolsCountCheck_->setImageName(indicators.length ? met : unmet);
    upperCaseCheck_->setImageName(indicators.uppercase ? met : unmet);
    lowerCaseCheck_->setImageName(indicators.lowercase ? met : unmet);
    digitSymbolsCheck_->setImageName(indicators.digit ? met : unmet);
}

void AuthorizationNewAccountPasswordViewController::viewWillAppear() {
    AuthorizationTabItemViewController::viewWillAppear();
    // A password still held by the model is offered again, but the repetition starts empty and has
    // to be typed anew.
    password_ = account() ? account()->password() : QString();
    createPasswordTextField_->setText(password_);
    repeatPasswordTextField_->clear();
    // Needed although setText can trigger the same call: textChanged does not fire when the text
    // stays equal, for instance empty both times, and red crosses from an earlier submit would
    // remain.
    preValidatePassword(true);
}

void AuthorizationNewAccountPasswordViewController::viewDidAppear() { sendEvent(Events::PasswordCreate::screenShow()); }

void AuthorizationNewAccountPasswordViewController::viewDidDisappear() {
    AuthorizationTabItemViewController::viewDidDisappear();
    // The password leaves the screen once it is off it (a sign-up that went on keeps it in the
    // form model for the log-in); setText, unlike clear(), also empties the undo history.
    createPasswordTextField_->setText(QString());
    repeatPasswordTextField_->setText(QString());
    // Emptied directly as well, so that this does not depend on textChanged having fired.
    password_.clear();
    repeatedPassword_.clear();
}

void AuthorizationNewAccountPasswordViewController::processingDidChange() {
    // Runs after the action rule, so clearing processing leaves the create button enabled even
    // while offline, until isActionsEnabled is next assigned.
    createPasswordButton_->setBusy(processing());
    // back() empties both passwords, so it is kept out of reach while the sign-up runs.
    backButton_->setEnabled(!processing());
    createPasswordButton_->setEnabled(!processing());
    createPasswordTextField_->setReadOnly(processing());
}

// This and processingDidChange both set the button's enabled state, and the later call wins.
void AuthorizationNewAccountPasswordViewController::actionsEnabledDidChange() {
    createPasswordButton_->setEnabled(isActionsEnabled());
}

void AuthorizationNewAccountPasswordViewController::accountErrorDidChange(AuthorizationAccount& account) {
    const bool hasError = !account.error().isEmpty();
    // The form model is shared: an error said on another screen (the address on the log-in
    // screen this one led to) is not about these passwords.
    const bool marks = hasError && networkIsReachable() && !account.isFailure() && isAppeared();
    // Both fields are marked alike, because the test asks whether there is an error and not which
    // field it concerns.
    createPasswordTextField_->setAccentuated(marks);
    repeatPasswordTextField_->setAccentuated(marks);
    // Opens for any error text, under looser conditions than the accents: an error present while
    // the network is unreachable opens the line and leaves both fields plain.
    formError_->setOpen(hasError, kPasswordErrorAnimationMs);
}

// The password fields are deliberately absent here: unlike on the log-in screen, typed text stays
// in the members until createAccount hands it over.
void AuthorizationNewAccountPasswordViewController::accountDidChange() { bindError(formError_); }

}  // namespace app
