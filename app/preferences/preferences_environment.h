#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/services/browser_workspace.h"
#include "platform/core/observable.h"

namespace app {

class Settings;
class StatisticEvent;

// What the preferences window takes from the application; tests hand in their own.
struct PreferencesEnvironment {
    // Asks where to save a file, as a sheet on parent, proposing proposedPath; answers the chosen
    // path, or none when the user cancelled. Called and answered on the main thread.
    using SaveLocationChooser =
        std::function<void(QWidget* parent, const QString& proposedPath, std::function<void(std::optional<QString> path)> done)>;

    Settings* settings = nullptr;                               // Settings::standard()
    std::function<void(const StatisticEvent& event)> sendEvent;  // Statistic::shared()
    // Starts the installation of the companion extension of a browser; empty: nothing happens.
    std::function<void(CWBrowserType type)> installExtension;
    SaveLocationChooser chooseSaveLocation;  // a window-modal file dialog for RTF documents
    // The signed-in user's answers to "may this browser extension use your saved logins?", which
    // the Extension tab lists; without read the tab lists none.
    struct ExtensionOriginAnswers {
        // The answers by origin (true: allowed). Called off the interface thread.
        std::function<QMap<QString, bool>()> read;
        // Forgets the answer for an origin, which is asked about again on its next attempt.
        std::function<void(const QString& origin)> remove;
        // Calls changed, on any thread, after each change of the answers while the token lives.
        std::function<platform::ObservationToken(std::function<void()> changed)> observe;
    };
    ExtensionOriginAnswers extensionOrigins;
    // The folder the security key is proposed in; empty: securityKeyFolder().
    QString documentsFolder;

    // The defaults filled in.
    static PreferencesEnvironment standard(PreferencesEnvironment environment);
};

}  // namespace app
