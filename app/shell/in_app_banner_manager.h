#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "app/shell/user_session_collaborators.h"
#include "platform/core/observable.h"

namespace app {

// Where banners are shown: the main screen's banner box.
class CWBannerPresenter {
public:
    virtual ~CWBannerPresenter() = default;
    virtual void showInstallBrowserExtensionBanner() = 0;
    virtual void showNPSBanner() = 0;
    virtual void hideBanner() = 0;
};

// The feedback survey as the banner sees it.
class NPSSurveyAdvertising {
public:
    virtual ~NPSSurveyAdvertising() = default;
    virtual platform::Observable<bool>& surveyAdvertisingActive() = 0;
};

// Decides the banner: the survey while it is advertised; otherwise the install-extension banner
// while there is an extension server and no extension is connected; otherwise none. Every
// observed change (also setting another survey or extension server) decides again later on the
// main thread; until the first change the banner box is left as it is. The survey and the
// extension server are held weakly. Main thread only.
class CWInAppBannerManager final : public QObject, public session::BannerManager {
    Q_OBJECT

public:
    explicit CWInAppBannerManager(CWBannerPresenter* presenter, QObject* presenterObject, QObject* parent = nullptr);
    ~CWInAppBannerManager() override;

    void setNpsManager(std::shared_ptr<NPSSurveyAdvertising> manager);
    void setBrowserExtensionCommunication(std::shared_ptr<session::BrowserExtensionController> controller) override;
    // Applies the rule at once.
    void verifyBannerStatus();

private:
    void changed();

    CWBannerPresenter* presenter_;
    QPointer<QObject> presenterObject_;  // the presenter's lifetime
    std::weak_ptr<NPSSurveyAdvertising> nps_;
    std::weak_ptr<session::BrowserExtensionController> extension_;
    QObject* npsObservation_ = nullptr;
    QObject* extensionObservation_ = nullptr;
};

}  // namespace app
