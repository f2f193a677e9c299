#pragma once

#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/anti_tracking/anti_tracking_access.h"
#include "app/anti_tracking/anti_tracking_model.h"
#include "app/services/key_value_observable.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/tab_view_controller.h"
#include "app/ui/list_model.h"
#include "app/ui/view_controller.h"
#include "app/ui/window_controller.h"

// The small window the browser extension opens for the site of its active tab: the overall
// privacy status and the site's trackers on a first page ("activities"), the site's tracker list
// and the anti-tracking switch for the site on a second page, sliding sideways into each other
// while the window's height follows the incoming page.
//
// The anti-tracking state comes through the pop-over's face of the anti-tracking manager, the
// overall status from the privacy-state provider as the key path "status" (0 unprotected,
// 1 vulnerable, 2 protected). Both are held weakly: after sign-out they are gone, and the pages
// then read off, no trackers and not whitelisted, and the switch does nothing. Main thread only.
namespace app::anti_tracking {

// The first page.
class CWBrowserExtensionActivitiesViewController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWBrowserExtensionActivitiesViewController(QObject* parent = nullptr);
    ~CWBrowserExtensionActivitiesViewController() override;

    void setDomain(const QString& domain);
    const QString& domain() const { return domain_; }
    // A different object ends the previous switch observation and observes the new one.
    void setAntiTrackingAccessObject(std::weak_ptr<CWAntiTrackingBrowserExtention> access);
    std::shared_ptr<CWAntiTrackingBrowserExtention> antiTrackingAccessObject() const { return access_.lock(); }
    void setPrivacyStateProvider(std::weak_ptr<KeyValueObservable> provider);
    std::shared_ptr<KeyValueObservable> privacyStateProvider() const { return provider_.lock(); }
    // What the "Open" button does (show the main window).
    void setUpOpenAppAction(std::function<void()> action) { openAppAction_ = std::move(action); }
    // Asked to show the second page.
    void setPresenter(std::function<void()> wantsPresentAntiTracking) { presenter_ = std::move(wantsPresentAntiTracking); }

    // The switch is on and the site is not whitelisted.
    bool antiTrackingEnabled() const;
    std::optional<int> privacyStatus() const;
    QString privacyStatusTitle() const;
    QString privacyStatusImageName() const;
    std::optional<DynamicColor> privacyStatusColor() const;
    // The site button: style 2 and "<n> blocked" while enabled, else style 4 and "<n> active".
    std::uint64_t antiTrackingButtonStyle() const;
    QString antiTrackingButtonTitle() const;

    void updateDataAndView();
    void presentAntiTracking();

    CWButton* antiTrackingButton() const { return antiTrackingButton_; }
    CWButton* openAppButton() const { return openAppButton_; }

protected:
    QWidget* loadView() override;
    void viewWillAppear() override { updateDataAndView(); }

private:
    void setUpAntiTrackingButtonStyle();
    void refreshStatus();

    QString domain_;
    std::weak_ptr<CWAntiTrackingBrowserExtention> access_;
    std::weak_ptr<KeyValueObservable> provider_;
    std::function<void()> openAppAction_;
    std::function<void()> presenter_;
    CWAntiTrackingDomainStatistic statistic_;
    bool domainWhitelisted_ = false;
    std::unique_ptr<AntiTrackingModel> model_;
    QPointer<QLabel> statusIcon_;
    QPointer<QLabel> statusTitle_;
    QPointer<QLabel> domainLabel_;
    QPointer<CWButton> antiTrackingButton_;
    QPointer<CWButton> openAppButton_;
};

// The second page.
class CWBrowserExtensionAntiTrackingViewController final : public ui::ViewController {
    Q_OBJECT

public:
    static constexpr int kTrackerRowHeight = 28;

    explicit CWBrowserExtensionAntiTrackingViewController(QObject* parent = nullptr);
    ~CWBrowserExtensionAntiTrackingViewController() override;

    void setDomain(const QString& domain);
    const QString& domain() const { return domain_; }
    void setAntiTrackingAccessObject(std::weak_ptr<CWAntiTrackingBrowserExtention> access);
    std::shared_ptr<CWAntiTrackingBrowserExtention> antiTrackingAccessObject() const { return access_.lock(); }
    // The back button (and Escape).
    void setBackAction(std::function<void()> back) { back_ = std::move(back); }

    bool enabled() const;
    QString buttonTitle() const;
    // The blocked trackers while enabled, else the permitted ones.
    std::vector<CWTracker> displayingTrackers() const;
    QString informationText() const;
    std::optional<DynamicColor> informationTextColor() const;
    QString domainDescription() const;
    std::uint64_t actionButtonStyle() const { return enabled() ? 1 : 2; }

    // The list grows with the trackers up to nine and a half rows and scrolls beyond.
    int trackerListHeight() const;
    QSize contentSizeForView();
    int preferredHeight() { return contentSizeForView().height(); }

    void updateDataAndView();
    // The switch: with anti-tracking on, takes the site off the whitelist or puts it on; with it
    // off, turns anti-tracking on for every site.
    void enableAntiTracking();

    CWButton* switchButton() const { return switchButton_; }
    CWButton* backButtonControl() const { return backButton_; }
    QListView* trackerList() const { return trackerList_; }
    ui::ListModel<TrackerRow>* trackerRows() const { return &model_->trackers(); }

signals:
    void preferredContentSizeChanged(QSize size);

protected:
    QWidget* loadView() override;
    void viewWillAppear() override { updateDataAndView(); }

private:
    void updateView();

    QString domain_;
    std::weak_ptr<CWAntiTrackingBrowserExtention> access_;
    std::function<void()> back_;
    CWAntiTrackingDomainStatistic statistic_;
    bool domainWhitelisted_ = false;
    // The feature model: the switch and the site's trackers.
    std::unique_ptr<AntiTrackingModel> model_;
    QPointer<QWidget> container_;
    QPointer<QWidget> footer_;
    QPointer<QLabel> domainLabel_;
    QPointer<QLabel> information_;
    QPointer<QListView> trackerList_;
    QPointer<CWButton> switchButton_;
    QPointer<CWButton> backButton_;
};

// The two pages in a sliding container whose height follows the incoming page: growing before
// the slide, shrinking after it.
class CWBrowserExtensionTabViewController final : public CWTabViewController {
    Q_OBJECT

public:
    static constexpr const char* kActivitiesItem = "ActivitiesViewController";
    static constexpr const char* kAntiTrackingItem = "AntiTrackingViewController";
    static constexpr double kResizeDuration = 0.1;

    explicit CWBrowserExtensionTabViewController(QWidget* parent = nullptr);
    ~CWBrowserExtensionTabViewController() override;

    CWBrowserExtensionActivitiesViewController* activitiesViewController() const { return activities_; }
    CWBrowserExtensionAntiTrackingViewController* antiTrackingViewController() const { return antiTracking_; }

    void setDomain(const QString& domain);
    QString domain() const;
    void setAntiTrackingAccessObject(std::weak_ptr<CWAntiTrackingBrowserExtention> access);
    std::shared_ptr<CWAntiTrackingBrowserExtention> antiTrackingAccessObject() const;
    void setPrivacyStateProvider(std::weak_ptr<KeyValueObservable> provider);
    std::shared_ptr<KeyValueObservable> privacyStateProvider() const;
    void setUpOpenAppAction(std::function<void()> action);

    void activitiesViewControllerWantsPresentAntiTracking();
    void antiTrackingViewControllerBackButtonClicked();
    // Back to the first page at once (the window reopens there).
    void showFirstPage();

    double animationDuration() const override { return 0.2; }
    void transitionFromViewController(QWidget* from, QWidget* to, unsigned options, std::function<void()> completion) override;
    // The running height change; nullptr when none runs.
    QVariantAnimation* runningResize() const { return resize_; }
    // The height of the incoming page the last transition aimed at.
    int targetHeight() const { return targetHeight_; }

signals:
    // A page starts sliding in, at the container's height then.
    void slideStarted(int height);
    // A height change ended at that height.
    void resized(int height);

private:
    void resizeTo(int height, std::function<void()> done);

    QPointer<CWBrowserExtensionActivitiesViewController> activities_;
    QPointer<CWBrowserExtensionAntiTrackingViewController> antiTracking_;
    QPointer<QVariantAnimation> resize_;
    int targetHeight_ = 0;
};

// The window's content.
class CWBrowserExtensionMainViewController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWBrowserExtensionMainViewController(QObject* parent = nullptr);

    CWBrowserExtensionTabViewController* tabViewController();
    void setDomain(const QString& domain) { tabViewController()->setDomain(domain); }
    QString domain() { return tabViewController()->domain(); }
    void setAntiTrackingAccessObject(std::weak_ptr<CWAntiTrackingBrowserExtention> access) {
        tabViewController()->setAntiTrackingAccessObject(std::move(access));
    }
    void setPrivacyStateProvider(std::weak_ptr<KeyValueObservable> provider) {
        tabViewController()->setPrivacyStateProvider(std::move(provider));
    }
    void setUpOpenAppAction(std::function<void()> action) { tabViewController()->setUpOpenAppAction(std::move(action)); }

protected:
    QWidget* loadView() override;
    void viewDidDisappear() override;

private:
    QPointer<CWBrowserExtensionTabViewController> tabs_;
};

// The pop-over's window: frameless, above other windows, shown under the mouse pointer. Escape on
// the first page, or a click elsewhere, closes it; it reopens on the first page.
class CWBrowserExtensionWindowController final : public ui::WindowController {
    Q_OBJECT

public:
    explicit CWBrowserExtensionWindowController(QObject* parent = nullptr);

    CWBrowserExtensionMainViewController* mainViewController() const;
    // Sets the site and shows the window near the pointer.
    void showForDomain(const QString& domain);

protected:
    QWidget* makeWindow() override;
    void windowWillClose() override;
};

}  // namespace app::anti_tracking
