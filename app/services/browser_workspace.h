#pragma once

#include <QString>

namespace app {

// The browsers the extension link knows, by number (the numbers travel in statistics and in the
// extension protocol).
enum class CWBrowserType : unsigned { other = 0, safari = 1, googleChrome = 2, firefox = 3 };

// The desktop's answers about web browsers, as the system information needs them, read from the
// XDG folders of the user's session (the folders are read at each call; safe on any thread).
class CWBrowserExtensionWorkspace {
public:
    // The desktop's default handler of "http" URLs: googleChrome when it is
    // "google-chrome.desktop", other for any other application or none. The handler is looked up
    // in the mimeapps.list files of the XDG configuration and data folders, in the freedesktop
    // lookup order (desktop-specific lists first), taking the first listed
    // application that is installed.
    static CWBrowserType defaultBrowserType();
    // "google-chrome.desktop" is installed in an XDG applications folder, or Chrome's profile
    // folder ($XDG_CONFIG_HOME/google-chrome) exists.
    static bool isGoogleChromeBrowserInstalled();
    // Not detected yet: always false.
    static bool isFirefoxBrowserInstalled();
    // googleChrome: "Google Chrome"; firefox: "Firefox"; every other value: "Safari".
    static QString browserTypeToName(CWBrowserType type);
};

}  // namespace app
