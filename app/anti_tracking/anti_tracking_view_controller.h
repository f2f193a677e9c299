#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/anti_tracking/anti_tracking_access.h"
#include "app/anti_tracking/anti_tracking_model.h"
#include "app/anti_tracking/anti_tracking_website_details.h"
#include "app/ui/controls/button.h"
#include "app/ui/list_pane.h"
#include "app/ui/view_controller.h"

class QAbstractButton;
class QLabel;

namespace app {
class CWSortingMenuManager;
class StatisticEvent;
}  // namespace app

namespace app::anti_tracking {

// The main window's anti-tracking pane: whether anti-tracking is on, how many trackers were
// blocked (or, when off, gathered info) since the counters started and since when, the on/off
// button, and the whitelisted sites with their icons, the trackers each let through, a link to
// the site and a remove action, sorted by domain or trackers count as the sort menu says.
//
// It reads and changes anti-tracking state only through the access object; without one (nobody
// signed in) it shows off, counts of 0, "Since: Never" and an empty list, and its buttons do
// nothing. Keyboard: the on/off button is the primary button; in the list Enter opens the site
// and Delete removes it. Main thread only.
class CWAntiTrackingViewController final : public ui::ViewController {
    Q_OBJECT

public:
    static constexpr const char* kEnabledTabItem = "CWAntiTrackingEnabledTabItem";
    static constexpr const char* kDisabledTabItem = "CWAntiTrackingDisabledTabItem";
    static constexpr const char* kWhiteListEmptyTab = "WhiteListEmptyTab";
    static constexpr const char* kWhiteListNotEmptyTab = "WhiteListNotEmptyTab";
    static constexpr const char* kSortIdentifier = "AntiTrackingSort";

    struct Options {
        std::function<void(const StatisticEvent&)> sendEvent;        // default: Statistic::shared()
        std::function<void(CWAntiTrackingWebsiteDetails&)> loadIcon;  // default: its loadIcon()
        std::function<void(const QUrl&)> openUrl;                    // default: the user's browser
    };

    explicit CWAntiTrackingViewController(std::shared_ptr<CWAntiTrackingAccess> access = nullptr, QObject* parent = nullptr);
    CWAntiTrackingViewController(std::shared_ptr<CWAntiTrackingAccess> access, Options options, QObject* parent = nullptr);
    ~CWAntiTrackingViewController() override;

    // Acts only when the object differs; nullptr at sign-out.
    void setAntitrackingAccessObject(std::shared_ptr<CWAntiTrackingAccess> access);
    const std::shared_ptr<CWAntiTrackingAccess>& antitrackingAccessObject() const { return access_; }

    // What the pane shows.
    bool antiTrackingEnabled() const;
    QString mainTitle() const;  // rich text, the state coloured
    QString actionButtonTitle() const;
    QString additionalInfo() const;
    QString lastDateInfo() const;
    QString currentTabItem() const;  // kEnabledTabItem or kDisabledTabItem
    QString whiteListTabIdentifier() const;
    QString sortButtonTitle() const;

    // The list as its data source sees it.
    std::vector<CWAntiTrackingWebsiteDetails*> websiteDetailsList() const;
    std::uint64_t sortType() const { return sortType_; }
    void setSortType(std::uint64_t sortType);
    bool ascending() const { return ascending_; }
    void setAscending(bool ascending);

    // Actions.
    void actionButtonClicked();
    // A row's remove action: the event first, then the access object is asked; the row goes when
    // the whitelist changes.
    void removeWebsite(const QString& url);
    // Opens https://<site> in the user's browser (nothing for a text that is not a host name).
    void openWebsite(const QString& url);

    // The controls, for tests and the gallery.
    CWButton* actionButton() const { return actionButton_; }
    CWButton* sortButton() const { return sortButton_; }
    QAbstractButton* openButton() const;
    QAbstractButton* removeButton() const;
    ui::ListPane* whiteListPane() const { return listPane_; }
    CWSortingMenuManager* sortingManager() const { return sortingManager_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observeAccess();
    void refreshTexts();
    void updateAntiTrackingView();
    QString currentRowDomain() const;
    void updateRowButtons();
    void updateSortButton();

    std::shared_ptr<CWAntiTrackingAccess> access_;
    Options options_;
    std::uint64_t sortType_ = 0;
    bool ascending_ = false;
    // The feature model: the state the pane shows and the whitelist's rows.
    std::unique_ptr<AntiTrackingModel> accessModel_;
    std::unique_ptr<CWSortingMenuManager> sortingManager_;

    QPointer<QLabel> title_;
    QPointer<QLabel> info_;
    QPointer<QLabel> date_;
    QPointer<CWButton> actionButton_;
    QPointer<CWButton> sortButton_;
    QPointer<CWButton> openButton_;
    QPointer<CWButton> removeButton_;
    QPointer<ui::ListPane> listPane_;
};

}  // namespace app::anti_tracking
