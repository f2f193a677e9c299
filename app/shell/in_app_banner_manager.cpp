/*
 * Keeps the shown banner in step with two observed flags. Both setters swap a source together with
 * its observation, then call changed(), as the flags' observers do. That leads to
 * verifyBannerStatus(), which reads both sources afresh, so it does not matter which one changed.
 */
#include "app/shell/in_app_banner_manager.h"

#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

CWInAppBannerManager::CWInAppBannerManager(CWBannerPresenter* presenter, QObject* presenterObject, QObject* parent)
    : QObject(parent), presenter_(presenter), presenterObject_(presenterObject) {}

CWInAppBannerManager::~CWInAppBannerManager() = default;

void CWInAppBannerManager::setNpsManager(std::shared_ptr<NPSSurveyAdvertising> manager) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Ends the old survey's callbacks before the new one is taken. The pointer is cleared because
    // a null manager creates no replacement, and the next call would otherwise delete the same
    // object again.
    delete npsObservation_;
    npsObservation_ = nullptr;
    nps_ = manager;
    if (manager) {
        npsObservation_ = platform::observe(this, manager->surveyAdvertisingActive(), [this](const bool&, const bool&) { changed(); });
    }
    changed();
}

void CWInAppBannerManager::setBrowserExtensionCommunication(std::shared_ptr<session::BrowserExtensionController> controller) {
    QUILLON_ASSERT_MAIN_THREAD();
    delete extensionObservation_;
    extensionObservation_ = nullptr;
    extension_ = controller;
    if (controller) {
        if (platform::Observable<bool>* connected = controller->connectionEstablished()) {
            extensionObservation_ = platform::observe(this, *connected, [this](const bool&, const bool&) { changed(); });
        }
    }
    changed();
}

void CWInAppBannerManager::changed() {
    platform::runOn(this, [this] { verifyBannerStatus(); });
}

void CWInAppBannerManager::verifyBannerStatus() {
    QUILLON_ASSERT_MAIN_THREAD();
    // presenter_ is a bare pointer, usable only while this object lives.
    if (!presenterObject_) return;
    const auto nps = nps_.lock();
    if (nps && nps->surveyAdvertisingActive().get()) {
        presenter_->showNPSBanner();
        return;
    }
    const auto extension = extension_.lock();
    platform::Observable<bool>* connected = extension ? extension->connectionEstablished() : nullptr;
    // A controller that offers no connection flag counts as unconnected, so the install banner
    // shows; with no controller at all, it does not.
    if (extension && !(connected && connected->get())) {
        presenter_->showInstallBrowserExtensionBanner();
        return;
    }
    presenter_->hideBanner();
}

}  // namespace app
