#pragma once

#include <QLabel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "app/authorization/authorization_account.h"
#include "app/authorization/authorization_environment.h"
#include "app/authorization/authorization_rules.h"
#include "app/ui/view_controller.h"
#include "platform/core/error.h"

class QLineEdit;
class QVBoxLayout;
class QVariantAnimation;

namespace app {

class StatisticEvent;
class CWButton;

// A line that shows the form error under a field or a form. It opens to its open height (more
// when its text wraps) and closes to 0 by animating its maximum height; targetHeight() is where
// the last change goes.
class AuthorizationErrorLine final : public QLabel {
    Q_OBJECT

public:
    static constexpr int kOpenHeight = 25;
    explicit AuthorizationErrorLine(QWidget* parent = nullptr);

    // Animates to at least kOpenHeight (open) or to 0 over duration milliseconds.
    void setOpen(bool open, int durationMs);
    int targetHeight() const { return target_; }

private:
    int target_ = 0;
    QPointer<QVariantAnimation> animation_;
};

// The base of the eight authorization screens: the shared form model, the busy flag, network
// reachability and the action-enabling rule, the offline message, the input rules and the text
// for an error.
//
// Rule: after every change of processing or networkIsReachable,
//   isActionsEnabled = networkIsReachable && !processing,
// assigned through setActionsEnabled, whose hook screens use to enable their buttons.
//
// Life cycle: a ui::ViewController. The controls are made with the screen (its root view exists
// from construction, so they can be reached before the screen is shown); viewDidLoad runs once,
// on the first view() (or loadViewIfNeeded()); the container drives the appearance calls.
// Main thread only.
class AuthorizationTabItemViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit AuthorizationTabItemViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);
    ~AuthorizationTabItemViewController() override;

    // The shared form model, held weakly. Each assignment ends the observation of the previous
    // model and observes this one's error (no initial call).
    AuthorizationAccount* account() const { return account_.data(); }
    void setAccount(AuthorizationAccount* account);

    bool processing() const { return processing_; }
    // Starting to work (true) also clears the form's last error, unless it is the offline message.
    void setProcessing(bool processing);
    // While a request runs on a screen with a Back button, a line above Back says why it is
    // unavailable; nullptr until the first request.
    QLabel* waitLine() const { return waitLine_; }
    bool isActionsEnabled() const { return actionsEnabled_; }
    void setActionsEnabled(bool enabled);
    bool networkIsReachable() const { return networkIsReachable_; }
    // Whether the system has a network at all (the environment's hasNetwork).
    bool hasNetwork() const;
    void setNetworkIsReachable(bool reachable);
    // The sign-in this screen waits for moved on to the keyring (true) or back to the service: a
    // screen that says what it waits for follows.
    virtual void setSignInWaitsForKeyring(bool keyring) { (void)keyring; }

    void loadViewIfNeeded() { view(); }

    // The input rules (authorization_rules.h); screens may replace them, which changes the flow
    // controller's checks for that screen only. The empty text means valid.
    virtual QString validateEmail(const QString& email) const;
    virtual QString validatePassword(const QString& password) const;
    // Both filled: the e-mail rule, then the password rule. Otherwise "All fields are required.",
    // "Password field is required." or "Email field is required.".
    QString validate(const QString& email, const QString& password) const;
    // The empty text without an error, else authorization::messageFromError with this screen's
    // view of the network's reachability. Main thread.
    virtual QString messageFromError(const authorization::ScreenError* error) const;
    // Shows the error on the form: an answer about what was typed as the form's error, any
    // other as a failure that marks no field (AuthorizationAccount::setFailure). Main thread.
    void showError(const authorization::ScreenError& error);
    // Says the sentence on the form's line, marking no field: at once while
    // the screen shows, else when it next appears, instead of clearing the line then. Main thread.
    void showNotice(const QString& notice);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;
    // The line above Back while a request runs: what the screen waits for (the service, unless a
    // screen waits for something else), naming Back by its label.
    virtual QString whyBackWaits() const;
    // Called after the stored value changed.
    virtual void processingDidChange() {}
    virtual void actionsEnabledDidChange() {}
    // The form model's error changed.
    virtual void accountErrorDidChange(AuthorizationAccount& account) { (void)account; }
    // The form model was replaced: bind fields to it (bindEmail, bindPassword).
    virtual void accountDidChange() {}

    // The field edits the form model's e-mail (or password) both ways, until the model changes.
    void bindEmail(QLineEdit* field);
    void bindPassword(QLineEdit* field);
    // Binds a label's text to the form model's error.
    void bindError(QLabel* label);
    // The user's edit of the field takes the form error away: it spoke of the text as it was.
    // The offline message stays while the network is unreachable.
    void clearErrorWhenEdited(QLineEdit* field);
    // Ends the connection when the form model is replaced.
    void keepUntilAccountChanges(QMetaObject::Connection connection) { accountConnections_.append(connection); }

    void sendEvent(const StatisticEvent& event) const;
    const AuthorizationEnvironment& environment() const { return environment_; }

    // The root view, the parent of the screen's controls.
    QWidget* rootView() const { return root_; }
    // The screen's centred column, 360 points wide, in which screens place their controls.
    QVBoxLayout* column() const { return column_; }
    // A title, a body text and a field row in the look all authorization screens share.
    QLabel* addTitle(const QString& text);
    QLabel* addBody(const QString& text);
    // The bevel looks of the shared button cell: primary action, secondary action, link.
    enum class ButtonLook { secondary = 1, primary = 2, link = 8 };
    CWButton* makeButton(const QString& title, ButtonLook look);
    // A text field (CWTextField or CWSecureTextField) in the shared look, owned by this screen.
    template <typename Field>
    Field* makeField(const QString& placeholder) {
        auto* field = new Field(rootView());  // owned by the root view
        field->setUpCorvaneDefaultStyle();
        field->setPlaceholderText(placeholder);
        field->setFixedHeight(40);
        return field;
    }
    // makeField, placed next in the column.
    template <typename Field>
    Field* addField(const QString& placeholder) {
        Field* field = makeField<Field>(placeholder);
        column()->addWidget(field);
        return field;
    }
    // The line that says what the screen waits for, in the small centred text of the screens'
    // notes, placed next in the column; hidden until the screen waits.
    QLabel* addWaitingNotice();
    // An error line, empty until a message is set, placed next in the column.
    AuthorizationErrorLine* addErrorLine() {
        auto* line = new AuthorizationErrorLine(rootView());  // owned by the root view
        column()->addWidget(line);
        return line;
    }

private:
    void networkReachabilityDidChange();
    void setupError(bool networkReachable);
    void applyActionRule();
    void showWhyBackWaits();

    AuthorizationEnvironment environment_;
    QPointer<AuthorizationAccount> account_;
    QList<QMetaObject::Connection> accountConnections_;
    bool actionsEnabled_ = false;
    bool processing_ = false;
    bool networkIsReachable_ = false;
    std::unique_ptr<QWidget> pendingRoot_;  // the root view until loadView() hands it over
    QWidget* root_;
    QVBoxLayout* column_ = nullptr;
    QLabel* waitLine_ = nullptr;
    QString pendingNotice_;  // said while the screen shows, until it is left or says something else
};

}  // namespace app
