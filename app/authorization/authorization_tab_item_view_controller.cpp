/*
 * Common behaviour of the authorization screens: a centred column of controls, two-way binding of
 * fields to a shared form model, and one enabled flag computed from reachability and the busy
 * state. Errors and notices are written to the model, whose errorChanged signal then updates bound
 * labels and the screen's own hook, so nothing is shown without a model. Changes of network or
 * busy state are stored first and then passed to virtual hooks, which therefore read current
 * values. Connections that depend on the model are kept in one list and dropped when it is
 * replaced.
 */
#include "app/authorization/authorization_tab_item_view_controller.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

#include "app/authorization/authorization_rules.h"
#include "app/authorization/authorization_texts.h"
#include "app/authorization/authorization_reachability.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "platform/dispatch/thread_check.h"

namespace app {

// Starts closed: a maximum height of 0 takes no room in the column until setOpen raises it. Word
// wrap has to be on for heightForWidth to give the wrapped height there.
AuthorizationErrorLine::AuthorizationErrorLine(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setFont(corvaneFontOfSize(12));
    setMaximumHeight(0);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (const auto& alert = Color::Text::alert()) {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, alert->resolved(this));
        setPalette(p);
    }
}

void AuthorizationErrorLine::setOpen(bool open, int durationMs) {
    // A long text wraps: the line opens far enough to show all of it. Before the first layout
    // the line has no width of its own yet; it gets the column's 360.
    const int lineWidth = testAttribute(Qt::WA_Resized) && width() > 0 ? width() : 360;
    // kOpenHeight is a floor: a text needing 15 at this width opens to 25, one that wraps to 48
    // opens to 48.
    target_ = open ? std::max(kOpenHeight, heightForWidth(lineWidth)) : 0;
    // Stopped before either path below, or the old animation would go on overwriting the maximum
    // height. Stopping also schedules its deletion, after which the QPointer reads null.
    if (animation_) animation_->stop();
    if (durationMs <= 0) {
        setMaximumHeight(target_);
        return;
    }
    auto* animation = new QVariantAnimation(this);  // deleted when stopped (DeleteWhenStopped)
    // Starts from the height reached so far, so a change of direction midway does not jump:
    // closing a line that has opened to 10 of 25 runs from 10 to 0.
    animation->setStartValue(maximumHeight());
    animation->setEndValue(target_);
    animation->setDuration(durationMs);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setMaximumHeight(value.toInt()); });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// root_ is initialised from pendingRoot_, so pendingRoot_ must stay declared before it in the
// class.
AuthorizationTabItemViewController::AuthorizationTabItemViewController(AuthorizationEnvironment environment, QObject* parent)
    : ui::ViewController(parent), environment_(std::move(environment)), pendingRoot_(std::make_unique<QWidget>()),
      root_(pendingRoot_.get()) {
    auto* outer = new QHBoxLayout(root_);  // owned by the root view
    outer->setContentsMargins(24, 24, 24, 24);
    auto* holder = new QWidget(root_);  // owned by the root view
    holder->setFixedWidth(360);
    column_ = new QVBoxLayout(holder);  // owned by holder
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    outer->addStretch(1);
    outer->addWidget(holder, 0, Qt::AlignVCenter);
    outer->addStretch(1);
}

// The field bindings join a field and the model directly, with this object at neither end, so
// QObject's own destructor would not end them.
AuthorizationTabItemViewController::~AuthorizationTabItemViewController() {
    for (const auto& connection : accountConnections_) disconnect(connection);
}

void AuthorizationTabItemViewController::setAccount(AuthorizationAccount* account) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The old bindings must go before accountDidChange runs, because that hook appends the new
    // model's bindings to the same list. The hook runs for a null model too; the bind methods then
    // do nothing.
    for (const auto& connection : accountConnections_) disconnect(connection);
    accountConnections_.clear();
    account_ = account;
    // Bindings first, so a screen's error display finds its labels showing the new text.
    accountDidChange();
    if (account) {
        // Qt calls slots in the order they were connected, so a label bound in accountDidChange
        // has its new text by the time this handler runs.
        accountConnections_.append(connect(account, &AuthorizationAccount::errorChanged, this, [this] {
            if (account_) accountErrorDidChange(*account_);
        }));
    }
}

void AuthorizationTabItemViewController::setProcessing(bool processing) {
    // A new attempt takes the last answer away: it spoke of the attempt before. The offline
    // message stays while the network is unreachable.
    if (processing && !processing_ && networkIsReachable_ && account_ && !account_->error().isEmpty()) account_->setError(QString());
    // The order matters: the flag is stored before the hooks read it, and the line above Back
    // comes last because it depends on whether those hooks left Back enabled.
    processing_ = processing;
    applyActionRule();
    processingDidChange();
    showWhyBackWaits();
}

// Does nothing on a screen without a Back button. The line is made at the first request and
// afterwards only shown or hidden, so whyBackWaits() is asked once.
void AuthorizationTabItemViewController::showWhyBackWaits() {
    QAbstractButton* back = backButton();
    if (!back || !column_) return;
    if (!waitLine_ && processing_) {
        waitLine_ = addBody(whyBackWaits());
        waitLine_->setFont(corvaneFontOfSize(12));
        waitLine_->setAlignment(Qt::AlignHCenter);
        // Just above Back, which it speaks of.
        column_->removeWidget(waitLine_);
        // addBody put the line at the end, so it is taken out before the index is read. With Back
        // at 5 the line goes in at 5 and Back moves to 6; a Back that is not directly in the
        // column gives -1, and the line goes last.
        const int at = column_->indexOf(back);
        column_->insertWidget(at < 0 ? column_->count() : at, waitLine_);
    }
    if (waitLine_) waitLine_->setVisible(processing_ && !back->isEnabled());
}

QString AuthorizationTabItemViewController::whyBackWaits() const {
    // The way back is named by its own label, as the user sees it on the screen.
    const QAbstractButton* back = backButton();
    return tr("A request that was sent cannot be withdrawn: \u201C%1\u201D is available again once the service answers.")
        .arg(back ? back->text() : QString());
}

// The hook runs even when the value is unchanged, so overrides must bear repeated calls. A value
// set directly lasts until the next change of processing or reachability recomputes it.
void AuthorizationTabItemViewController::setActionsEnabled(bool enabled) {
    actionsEnabled_ = enabled;
    actionsEnabledDidChange();
}

void AuthorizationTabItemViewController::setNetworkIsReachable(bool reachable) {
    networkIsReachable_ = reachable;
    applyActionRule();
}

void AuthorizationTabItemViewController::applyActionRule() { setActionsEnabled(networkIsReachable_ && !processing_); }

// Until this runs, pendingRoot_ deletes the root view if the screen is destroyed unshown.
// Afterwards root_ is a plain pointer to a view owned elsewhere. A second call would return null,
// and the object name has to be set before the first.
QWidget* AuthorizationTabItemViewController::loadView() {
    root_->setObjectName(objectName());
    return pendingRoot_.release();  // owned by ui::ViewController from here on
}

void AuthorizationTabItemViewController::viewDidLoad() {
    // Without an isReachable function the service counts as reachable. These two calls also run
    // the hooks, giving controls made in the constructor their first enabled state.
    setNetworkIsReachable(environment_.isReachable ? environment_.isReachable() : true);
    setProcessing(false);
    auto* reachability = new AuthorizationReachability(environment_.isReachable, environment_.reachabilitySender, this);  // owned by this
    connect(reachability, &AuthorizationReachability::changed, this, &AuthorizationTabItemViewController::networkReachabilityDidChange);
}

// The model is shared between screens, so this also removes an error that another screen left on
// it.
void AuthorizationTabItemViewController::viewWillAppear() { setupError(networkIsReachable_); }

void AuthorizationTabItemViewController::networkReachabilityDidChange() {
    const bool reachable = environment_.isReachable ? environment_.isReachable() : true;
    // Stored before setupError, because hasNetwork() falls back to this flag when choosing the
    // offline sentence.
    setNetworkIsReachable(reachable);
    setupError(reachable);
}

// While the service is unreachable the offline sentence is shown instead; the notice is kept and
// said once the network returns, if the screen has not been left or shown another error by then.
void AuthorizationTabItemViewController::showNotice(const QString& notice) {
    pendingNotice_ = notice;
    if (isViewLoaded() && view()->isVisible()) setupError(networkIsReachable_);
}

void AuthorizationTabItemViewController::setupError(bool networkReachable) {
    if (!account_) return;
    if (networkReachable) {
        // A notice is about no field. It stays for this visit of the screen: shown at once while
        // the screen shows, said again as it appears (a change of the network's state clears the
        // line otherwise), gone once the screen is left or the screen says something else.
        if (!pendingNotice_.isEmpty()) account_->setFailure(pendingNotice_);
        else account_->setError(QString());
    } else {
        account_->setFailure(failures::unreachableSentence(hasNetwork()));
    }
}

bool AuthorizationTabItemViewController::hasNetwork() const {
    if (environment_.hasNetwork) return environment_.hasNetwork();
    return networkIsReachable_;
}

QString AuthorizationTabItemViewController::validateEmail(const QString& email) const {
    return authorization::validateEmail(email);
}

QString AuthorizationTabItemViewController::validatePassword(const QString& password) const {
    return authorization::validatePassword(password);
}

QString AuthorizationTabItemViewController::validate(const QString& email, const QString& password) const {
    if (!email.isEmpty() && !password.isEmpty()) {
        const QString emailMessage = validateEmail(email);
        return emailMessage.isEmpty() ? validatePassword(password) : emailMessage;
    }
    if (email.isEmpty() && password.isEmpty()) return AuthorizationText::allFieldsRequired();
    // Exactly one of the two is empty here, so a missing password leaves only the missing e-mail
    // for the last line.
    if (password.isEmpty()) return AuthorizationText::passwordRequired();
    return AuthorizationText::emailRequired();
}

QString AuthorizationTabItemViewController::messageFromError(const authorization::ScreenError* error) const {
    return error ? authorization::messageFromError(*error, hasNetwork()) : QString();
}

void AuthorizationTabItemViewController::viewDidDisappear() {
    pendingNotice_.clear();
    ui::ViewController::viewDidDisappear();
}

void AuthorizationTabItemViewController::showError(const authorization::ScreenError& error) {
    // Dropped first, or the next change of reachability would put the old notice back in place of
    // this error.
    pendingNotice_.clear();
    if (!account_) return;
    const QString text = messageFromError(&error);
    if (authorization::isAboutInput(error)) {
        account_->setError(text);
    } else {
        account_->setFailure(text);
    }
}

// Needs a model, so accountDidChange is the place to call it. textEdited fires for the user's
// typing but not for setText, so text coming from the model is not sent back to it.
void AuthorizationTabItemViewController::bindEmail(QLineEdit* field) {
    if (!account_ || !field) return;
    field->setText(account_->email());
    accountConnections_.append(connect(field, &QLineEdit::textEdited, account_, &AuthorizationAccount::setEmail));
    accountConnections_.append(connect(account_, &AuthorizationAccount::emailChanged, field, [field](const QString& text) {
        // Typing comes back here through the model. Setting the same text again would move the
        // cursor to the end and clear the undo history, which disturbs an edit in the middle of
        // the address.
        if (field->text() != text) field->setText(text);
    }));
}

void AuthorizationTabItemViewController::bindPassword(QLineEdit* field) {
    if (!account_ || !field) return;
    field->setText(account_->password());
    accountConnections_.append(connect(field, &QLineEdit::textEdited, account_, &AuthorizationAccount::setPassword));
    accountConnections_.append(connect(account_, &AuthorizationAccount::passwordChanged, field, [field](const QString& text) {
        // The same guard as in bindEmail keeps the cursor in place while the user types.
        if (field->text() != text) field->setText(text);
    }));
}

void AuthorizationTabItemViewController::bindError(QLabel* label) {
    if (!account_ || !label) return;
    label->setText(account_->error());
    accountConnections_.append(connect(account_, &AuthorizationAccount::errorChanged, label, &QLabel::setText));
}

// The model is looked up at each edit and the connection is not in accountConnections_, so one
// call per field outlasts a change of model. Calling it from accountDidChange would add another
// connection each time.
void AuthorizationTabItemViewController::clearErrorWhenEdited(QLineEdit* field) {
    connect(field, &QLineEdit::textEdited, this, [this] {
        if (account_ && networkIsReachable_ && !account_->error().isEmpty()) account_->setError(QString());
    });
}

void AuthorizationTabItemViewController::sendEvent(const StatisticEvent& event) const {
    if (environment_.sendEvent) environment_.sendEvent(event);
}

QLabel* AuthorizationTabItemViewController::addTitle(const QString& text) {
    auto* label = new QLabel(text, root_);  // owned by the root view; placed in the column
    label->setFont(boldCorvaneFontOfSize(24));
    label->setWordWrap(true);
    label->setContentsMargins(0, 0, 0, 6);
    column_->addWidget(label);
    return label;
}

QLabel* AuthorizationTabItemViewController::addBody(const QString& text) {
    auto* label = new QLabel(text, root_);  // owned by the root view; placed in the column
    label->setFont(corvaneFontOfSize(14));
    label->setWordWrap(true);
    if (const auto& secondary = Color::Text::secondary()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, secondary->resolved(nullptr));
        label->setPalette(p);
    }
    column_->addWidget(label);
    return label;
}

// The caller sets the text and shows the line; the font set here replaces the larger one from
// addBody.
QLabel* AuthorizationTabItemViewController::addWaitingNotice() {
    QLabel* line = addBody(QString());
    line->setObjectName(QStringLiteral("waitingNotice"));
    line->setFont(corvaneFontOfSize(12));
    line->setAlignment(Qt::AlignHCenter);
    line->hide();
    return line;
}

// Unlike the add methods, this does not place the button in the column; the caller does. The
// numeric value of look is passed on as the cell's style, so the ButtonLook values must match the
// styles the cell knows.
CWButton* AuthorizationTabItemViewController::makeButton(const QString& title, ButtonLook look) {
    auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), root_);  // owned by the root view
    auto* cell = button->cellAs<CWBevelButtonCell>();
    cell->setStyle(std::uint64_t(look));
    button->setFont(look == ButtonLook::link ? corvaneFontOfSize(13) : mediumCorvaneFontOfSize(14));
    button->setTitle(title);
    button->setFixedHeight(look == ButtonLook::link ? 28 : 40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace app
