#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

#include "app/ui/alert.h"
#include "platform/update/updater.h"

class QWidget;

namespace app {

// "Check for Updates…" of the application and status menus: asks the updater and says what it
// found in an alert: "You're up to date", or the newer release with a button that opens its
// download page in the browser (nothing is downloaded or installed here), or why the check failed.
// Main thread only.
class SoftwareUpdate final : public QObject {
    Q_OBJECT

public:
    // Opens a web page in the user's browser; QDesktopServices::openUrl when not given.
    using OpenUrl = std::function<bool(const QUrl&)>;

    explicit SoftwareUpdate(std::unique_ptr<platform::Updater> updater, OpenUrl openUrl = {}, QObject* parent = nullptr);

    // Starts a check; its alert is shown over window (when given and still there) once the feed
    // answered. A request while a check runs is ignored: one answer, one alert.
    void checkForUpdates(QWidget* window = nullptr);
    bool isChecking() const { return checking_; }
    const platform::Updater& updater() const { return *updater_; }

    // The alert for the outcome of a check: its first button opens the download page when an
    // update is available.
    static ui::Alert resultAlert(const platform::Expected<platform::UpdateCheck, platform::UpdateCheckError>& outcome);

signals:
    // A check ended and its alert was closed.
    void checkFinished();

private:
    void present(const platform::Expected<platform::UpdateCheck, platform::UpdateCheckError>& outcome);

    std::unique_ptr<platform::Updater> updater_;
    OpenUrl openUrl_;
    QPointer<QWidget> window_;
    bool checking_ = false;
};

}  // namespace app
