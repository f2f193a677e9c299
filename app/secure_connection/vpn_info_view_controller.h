#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/secure_connection/connection_types.h"
#include "app/secure_connection/secure_connection_access.h"
#include "app/ui/view_controller.h"

class QLabel;
class QStackedWidget;
class QFrame;
class QVBoxLayout;
class QSpacerItem;
class QVariantAnimation;

namespace app {

class CWButton;
class CWUndeterminedSpinner;
class Settings;
class StatisticEvent;

// Explains a failure of the secure connection, with a retry and a support button; both tell the
// delegate and close the view. Enter retries, Escape closes.
class CWVPNErrorViewController;
class CWVPNErrorViewControllerDelegate {
public:
    virtual ~CWVPNErrorViewControllerDelegate() = default;
    virtual void retryButtonWasPressedOnErrorViewController(CWVPNErrorViewController& controller) = 0;
    virtual void supportButtonWasPressedOnErrorViewController(CWVPNErrorViewController& controller) = 0;
};

class CWVPNErrorViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWVPNErrorViewController(QObject* parent = nullptr);

    void setError(std::optional<ConnectionError> error) { error_ = std::move(error); }
    const std::optional<ConnectionError>& error() const { return error_; }
    void setDelegate(CWVPNErrorViewControllerDelegate* delegate) { delegate_ = delegate; }

    // An error without a description gets the general message and the list of likely reasons.
    bool isDefaultMessageType() const { return !error_ || error_->localizedDescription.isEmpty(); }
    QString errorMessage() const;
    std::optional<QString> detailedErrorMessage() const;

    void onRetryButton();
    void onSupportButton();
    void close();

protected:
    QWidget* loadView() override;

private:
    std::optional<ConnectionError> error_;
    CWVPNErrorViewControllerDelegate* delegate_ = nullptr;
};

// The one-time consent before the first start: Connect confirms, Cancel (or Escape) declines.
class SecureConnectionConsentViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit SecureConnectionConsentViewController(QObject* parent = nullptr);

signals:
    void confirmed();
    void declined();

protected:
    QWidget* loadView() override;
};

// The Secure Connection pane: whether the connection is on, one button that turns it on or off,
// a spinner while the state changes, and an information box while the system re-establishes the
// tunnel. It works only through the access object given with setRepresentedObject(). Main
// thread only.
class CWVPNInfoViewController : public ui::ViewController, public CWVPNErrorViewControllerDelegate {
    Q_OBJECT
    Q_PROPERTY(int connectionStatus READ connectionStatus NOTIFY connectionStatusChanged)

public:
    struct Environment {
        Settings* settings = nullptr;  // default: Settings::standard()
        std::function<void(const StatisticEvent&)> sendEvent;  // default: the shared statistics sender
        std::function<void(const QString& subject, const QString& body)> sendSupportEmail;  // default: CWProductSupport
    };

    static constexpr int kInfoBoxAnimationMs = 200;
    static constexpr int kTabViewTopHidden = 36;
    static constexpr int kTabViewTopShown = 10;

    explicit CWVPNInfoViewController(QObject* parent = nullptr);
    explicit CWVPNInfoViewController(Environment environment, QObject* parent = nullptr);
    ~CWVPNInfoViewController() override;

    // Ends the observations of the previous object and observes this one (held weakly).
    void setRepresentedObject(SecureConnectionAccess* object);
    SecureConnectionAccess* vpnAccessObject() const { return access_; }

    int connectionStatus() const { return connectionStatus_; }
    bool isVisible() const;
    bool isVPNEnabledState() const { return connectionStatus_ == 4 || connectionStatus_ == 2; }
    bool isConnectingState() const { return connectionStatus_ == 3 || connectionStatus_ == 1; }
    QString actionButtonTitle() const;
    // Rich text: the title with "Enabled" or "Disabled" in its colour, "Connecting…" while a start
    // waits for the tunnel, or the plain title while it disconnects.
    QString mainTitle() const;

    void actionButtonClicked();
    void processVPNAction();
    void onShowConsent();

    void retryButtonWasPressedOnErrorViewController(CWVPNErrorViewController& controller) override;
    void supportButtonWasPressedOnErrorViewController(CWVPNErrorViewController& controller) override;

    // For tests and the gallery.
    CWButton* actionButton() const { return actionButton_; }
    CWUndeterminedSpinner* spinner() const { return spinner_; }
    QStackedWidget* tabView() const { return tabView_; }
    QFrame* additionalInfoBox() const { return infoBox_; }
    QLabel* titleLabel() const { return title_; }
    // The box's height constraint (0 when hidden) and the tab view's distance from the top.
    int additionalInfoBoxHeight() const { return infoBoxHeight_; }
    int tabViewTop() const { return tabViewTop_; }

signals:
    void connectionStatusChanged(int status);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    void accessStatusChanged();
    void accessErrorChanged();
    void updateVPNDetailsView();
    void animateAdditionalInfoBoxHidden(bool hidden);
    void applyInfoBoxGeometry(int height, int top);
    void removalConfirmationControllerDidConfirm();
    void showError();
    void sendEvent(const StatisticEvent& event);
    Settings& settings() const;

    Environment environment_;
    QPointer<SecureConnectionAccess> access_;
    QList<QMetaObject::Connection> observations_;
    int connectionStatus_ = 0;

    QPointer<QWidget> root_;
    QLabel* title_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QFrame* infoBox_ = nullptr;
    CWButton* actionButton_ = nullptr;
    CWUndeterminedSpinner* spinner_ = nullptr;
    QSpacerItem* topSpacer_ = nullptr;
    QVBoxLayout* rootLayout_ = nullptr;
    QVariantAnimation* infoBoxAnimation_ = nullptr;
    int infoBoxHeight_ = 0;
    int tabViewTop_ = kTabViewTopHidden;
    int additionalInfoBoxContentHeight_ = 0;
};

}  // namespace app
