#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace app {

// The browsers the extension link knows, by number (the numbers travel in statistics and in the
// extension protocol). Safari never exists on Linux; Chromium shares Chrome's extension store.
enum class CWBrowserType : unsigned { other = 0, safari = 1, googleChrome = 2, firefox = 3, chromium = 4 };

// Starts programs for the workspace; tests put a recorder in its place.
class CWBrowserLauncher {
public:
    virtual ~CWBrowserLauncher() = default;
    // Starts the application of the XDG desktop file desktopId with url, or the desktop's default
    // handler of url when desktopId is empty. Returns at once, never waiting for the program:
    // false when it could not be started.
    virtual bool open(const QUrl& url, const QString& desktopId) = 0;

    // The desktop's own launcher: the desktop file's Exec line (field codes filled in) started
    // detached, or xdg-open for the default handler.
    static std::shared_ptr<CWBrowserLauncher> system();
};

// Where the companion extension is found and installed from (deployment values).
struct CWBrowserExtensionIdentifiers {
    QString chromeStoreId;   // the folder name under a Chrome profile's "Extensions"
    QString firefoxAddonId;  // the add-on file is "<id>.xpi" in a Firefox profile's "extensions"
    QUrl chromeStorePage;
    QUrl firefoxStorePage;

    static CWBrowserExtensionIdentifiers fromDeployment();
};

// The browsers of this desktop and the companion extension in each. Everything is read from the
// XDG folders and the home folder of the session at each call (no cache), so every answer follows
// the machine as it is now: the default browser from the mimeapps.list and defaults.list files,
// the installed browsers from their desktop files (distribution packages, Snap and Flatpak), the
// extension from each browser's default profile in its profile folders:
//   Google Chrome  $XDG_CONFIG_HOME/google-chrome, ~/.var/app/com.google.Chrome/config/google-chrome
//   Chromium       $XDG_CONFIG_HOME/chromium, ~/snap/chromium/common/chromium,
//                  ~/.var/app/org.chromium.Chromium/config/chromium
//                  (then Default/Extensions/<store id>)
//   Firefox        ~/.mozilla/firefox, ~/snap/firefox/common/.mozilla/firefox,
//                  ~/.var/app/org.mozilla.firefox/.mozilla/firefox
//                  (then <default profile>/extensions/<add-on id>.xpi)
// The extension counts as there when it is in any of them.
// The instance keeps only what it was given; any thread, except that the launcher is called on
// the caller's thread.
class CWBrowserExtensionWorkspace {
public:
    // Defaults: the system launcher, the standard settings and the deployment's identifiers.
    explicit CWBrowserExtensionWorkspace(std::shared_ptr<CWBrowserLauncher> launcher = nullptr,
                                         platform::UserDefaults* defaults = nullptr,
                                         std::optional<CWBrowserExtensionIdentifiers> identifiers = std::nullopt);

    // The desktop's default handler of "http" URLs (the first installed application listed in
    // the mimeapps.list files, in the freedesktop lookup order, each applications folder's
    // defaults.list after its mimeapps.list): googleChrome, chromium or firefox for their desktop
    // files, other for any other application or none.
    static CWBrowserType defaultBrowserType();
    static bool isGoogleChromeBrowserInstalled();
    static bool isChromiumBrowserInstalled();
    static bool isFirefoxBrowserInstalled();
    // The installed browsers in the order Google Chrome, Chromium, Firefox.
    static QList<CWBrowserType> installedBrowserTypes();
    // "Google Chrome", "Chromium", "Firefox", "Safari"; other: "Other".
    static QString browserTypeToName(CWBrowserType type);
    // The desktop file that starts the browser here ("" for other and safari, or when none is
    // installed).
    static QString desktopIdOf(CWBrowserType type);

    // The setting "CWBrowserExtensionWasInstalled": an installation was started once.
    bool extensionWasInstalled() const;
    void setExtensionWasInstalled(bool installed);

    // Whether the extension's folder or file is in the browser's default profile; false for
    // other and safari without looking.
    bool isInstalledExtensionOfType(CWBrowserType type) const;
    // Where the extension is: the first profile folder that has it, else the first existing
    // profile folder's place for it, else the distribution package's; nullopt when it cannot be
    // formed.
    std::optional<QString> extensionPath(CWBrowserType type) const;
    // The add-on file in the default Firefox profile named by each Firefox folder's profiles.ini,
    // chosen as extensionPath() says (the profile of the first [Install…] section's "Default",
    // else of the first [Profile…] section with "Default=1"; "IsRelative=1" paths are under that
    // Firefox folder, others are absolute). nullopt when no profiles.ini can be read or none names
    // a default profile.
    std::optional<QString> firefoxExtensionPath() const;
    // The value of the line "name=value" in text (the first such line; white space around the
    // value trimmed); nullopt when there is none.
    static std::optional<QString> scanFirefoxParameter(const QString& name, const QString& text);

    // Opens the extension's store page in Google Chrome or Chromium when it is installed (the
    // setting is then set whether or not the browser started; without the browser nothing is
    // opened nor set), or in Firefox unless the add-on is already in its profile (the setting is
    // set only when Firefox started). Other types do nothing. False when nothing was started.
    bool installExtensionOfType(CWBrowserType type);
    bool installExtensionForDefaultBrowser();

    // Opens an http or https address (a bare host name becomes "https://" + host) in the default
    // browser when the extension is there, else in the first of Chrome, Chromium, Firefox that has
    // it, else with the desktop's default handler. Anything else is refused: false, nothing opened.
    bool openURLInBrowserWithExtension(const QString& address);

private:
    std::shared_ptr<CWBrowserLauncher> launcher_;
    platform::UserDefaults& defaults_;
    CWBrowserExtensionIdentifiers identifiers_;
};

}  // namespace app
