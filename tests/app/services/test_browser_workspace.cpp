/*
 * Checks how the workspace finds browsers, tells whether the extension is in their profiles, and
 * picks a browser for store pages and saved sites. Each test builds a temporary home with
 * BrowserHome, filling it with desktop entries, default lists, profiles and extension files, and
 * the workspace answers from what it finds there. No browser is started: a RecordingLauncher takes
 * the place of the real one, notes each request and answers with a result the test chooses. A home
 * and its launcher are often changed step by step within a test, so the order of the steps
 * matters. The larger tests run tables of cases, each with a fresh home.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "app/services/browser_workspace.h"
#include "tests/app/support/browser_home.h"

using namespace app;

namespace {

using app_testing::BrowserHome;

// One request to the launcher. An empty desktopId means that no particular browser was asked for
// and the default handler takes the address. The comparison lets whole request lists be checked at
// once, order included.
struct Opened {
    QUrl url;
    QString desktopId;
    bool operator==(const Opened&) const = default;
};

// Notes the request before answering, so attempts that fail to start are in the list as well.
// Tests hold it by shared pointer together with the workspace, and can change its answer or clear
// its list between steps.
class RecordingLauncher final : public CWBrowserLauncher {
public:
    bool open(const QUrl& url, const QString& desktopId) override {
        opened.push_back({url, desktopId});
        return starts;
    }
    std::vector<Opened> opened;
    // The answer given by open; false plays a browser that did not start.
    bool starts = true;
};

// Made-up identifiers: the Chrome store id names a folder below Extensions, the Firefox one names
// the .xpi file, and the two pages are what installing opens. Chromium shares the id and the page
// with Chrome. The function returns a fresh copy, so a test can spoil one field for its own
// workspace.
CWBrowserExtensionIdentifiers identifiers() {
    return {QStringLiteral("abcdefghijklmnopabcdefghijklmnop"), QStringLiteral("addon@example.com"),
            QUrl(QStringLiteral("https://store.example/chrome")), QUrl(QStringLiteral("https://store.example/firefox"))};
}

// Paths below the temporary home. Creating the folder is enough for the extension to count as
// installed. Chrome and Chromium have separate trees, so the same id in one must not count for the
// other.
const char* kChromeExtension = "config/google-chrome/Default/Extensions/abcdefghijklmnopabcdefghijklmnop";
const char* kChromiumExtension = "config/chromium/Default/Extensions/abcdefghijklmnopabcdefghijklmnop";

}  // namespace

// The profile is taken from the installation section's Default if there is one, otherwise from the
// profile section with Default=1. In the installation case Profile1 is marked as default with
// old.default, yet x9.default-release wins. Without a marked profile, or with Default=0, there is
// no answer, and neither is there one when IsRelative=0 comes with a path that is not absolute.
TEST(BrowserWorkspace, FirefoxProfileFromProfilesIni) {
    struct Case {
        const char* name;
        const char* ini;  // nullptr: no profiles.ini
        const char* profile;  // expected folder below the home; "/" prefix: absolute; nullptr: none
    } cases[] = {
        {"missing file", nullptr, nullptr},
        {"relative default", "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=ab12.default\nDefault=1\n",
         ".mozilla/firefox/ab12.default"},
        {"second profile is the default",
         "[Profile0]\nName=work\nIsRelative=1\nPath=one.work\n\n[Profile1]\nName=Default User\nIsRelative=1\nPath=two.default\nDefault=1\n",
         ".mozilla/firefox/two.default"},
        {"absolute path", "[Profile0]\nName=default\nIsRelative=0\nPath=@ABS@/elsewhere/p3\nDefault=1\n", "/elsewhere/p3"},
        {"relative path with a sub-folder",
         "[Profile0]\nIsRelative=1\nPath=sub/p4\nDefault=1\n", ".mozilla/firefox/sub/p4"},
        {"not relative and not absolute", "[Profile0]\nIsRelative=0\nPath=p5\nDefault=1\n", nullptr},
        {"no default profile", "[Profile0]\nIsRelative=1\nPath=p6\n\n[Profile1]\nIsRelative=1\nPath=p7\nDefault=0\n", nullptr},
        {"the installation's profile comes first",
         "[Install4F96D1932A9F858E]\nDefault=x9.default-release\nLocked=1\n\n[Profile1]\nIsRelative=1\nPath=old.default\nDefault=1\n"
         "\n[Profile0]\nIsRelative=1\nPath=x9.default-release\n",
         ".mozilla/firefox/x9.default-release"},
        {"a name containing the key does not confuse it",
         "[Profile0]\nName=Default\nPath=p8\nIsRelative=1\nDefault=1\n", ".mozilla/firefox/p8"},
    };
    for (const Case& c : cases) {
        // A fresh home for each case, so that no profiles.ini or extension file is carried over.
        BrowserHome home;
        CWBrowserExtensionWorkspace workspace(std::make_shared<RecordingLauncher>(), &home.store(), identifiers());
        // The absolute path can't be written in the table because the home is temporary. The
        // marker is replaced here, so "@ABS@/elsewhere/p3" becomes elsewhere/p3 inside this home.
        if (c.ini) home.write(".mozilla/firefox/profiles.ini", QByteArray(c.ini).replace("@ABS@", home.path("").toUtf8()));
        const auto path = workspace.firefoxExtensionPath();
        if (!c.profile) {
            EXPECT_FALSE(path.has_value()) << c.name;
            EXPECT_FALSE(workspace.isInstalledExtensionOfType(CWBrowserType::firefox)) << c.name;
            continue;
        }
        const QString profile = QString::fromLatin1(c.profile);
        // Turns the table's shorthand into a real folder. "/elsewhere/p3" loses its slash and is
        // looked up below the home, which matches the replacement made in the ini text; other
        // values are below the home already.
        const QString folder = profile.startsWith(u'/') ? home.path(profile.mid(1)) : home.path(profile);
        ASSERT_TRUE(path.has_value()) << c.name;
        // Both sides are cleaned, since joining the parts may leave doubled slashes that do not
        // change the place meant.
        EXPECT_EQ(QDir::cleanPath(*path), QDir::cleanPath(folder + "/extensions/addon@example.com.xpi")) << c.name;
        // Knowing where the add-on would be is not the same as having it: the path is answered
        // while the file is still missing.
        EXPECT_FALSE(workspace.isInstalledExtensionOfType(CWBrowserType::firefox)) << c.name;
        // The helper takes paths below the home, so the full path is made relative again. Writing
        // to the very path the workspace answered ties the two methods together, and the two bytes
        // suffice, so no whole archive is needed.
        home.write(QDir(home.path("")).relativeFilePath(*path), "PK");
        EXPECT_TRUE(workspace.isInstalledExtensionOfType(CWBrowserType::firefox)) << c.name;
    }
    // Spaces around the key and at both ends of the value are dropped, while the one inside "x y"
    // stays.
    EXPECT_EQ(CWBrowserExtensionWorkspace::scanFirefoxParameter("Path", "Name=a\n Path = x y \n"), QStringLiteral("x y"));
    // NoPath ends with the wanted key but is another word, so it must not match.
    EXPECT_FALSE(CWBrowserExtensionWorkspace::scanFirefoxParameter("Path", "IsRelative=1\nNoPath\n").has_value());
}

TEST(BrowserWorkspace, ExtensionFoldersOfChromeAndChromium) {
    BrowserHome home;
    CWBrowserExtensionWorkspace workspace(std::make_shared<RecordingLauncher>(), &home.store(), identifiers());
    // In an empty home no type counts as installed, not even a value made by a cast.
    for (CWBrowserType type : {CWBrowserType::googleChrome, CWBrowserType::chromium, CWBrowserType::other,
                               CWBrowserType::safari, CWBrowserType(9)})
        EXPECT_FALSE(workspace.isInstalledExtensionOfType(type)) << unsigned(type);
    // Chromium comes first so that the next check can show Chrome still without the extension;
    // creating both folders at once would hide a mix-up of the two trees.
    QDir().mkpath(home.path(kChromiumExtension));
    EXPECT_FALSE(workspace.isInstalledExtensionOfType(CWBrowserType::googleChrome));
    EXPECT_TRUE(workspace.isInstalledExtensionOfType(CWBrowserType::chromium));
    QDir().mkpath(home.path(kChromeExtension));
    EXPECT_TRUE(workspace.isInstalledExtensionOfType(CWBrowserType::googleChrome));
    EXPECT_FALSE(workspace.extensionPath(CWBrowserType::safari).has_value());

    // An identifier that would leave the Extensions folder is not looked for.
    auto bad = identifiers();
    // From config/google-chrome/Default/Extensions this leads two folders up and back into
    // Default. That folder exists by now, since the Chrome extension was created inside it, so a
    // plain test for existence would wrongly answer yes.
    bad.chromeStoreId = QStringLiteral("../../Default");
    CWBrowserExtensionWorkspace badWorkspace(std::make_shared<RecordingLauncher>(), &home.store(), bad);
    EXPECT_FALSE(badWorkspace.isInstalledExtensionOfType(CWBrowserType::googleChrome));
}

TEST(BrowserWorkspace, InstallingOpensTheStorePageInThatBrowser) {
    BrowserHome home;
    home.install("google-chrome.desktop");
    home.install("chromium.desktop");
    home.install("firefox-esr.desktop");
    auto launcher = std::make_shared<RecordingLauncher>();
    CWBrowserExtensionWorkspace workspace(launcher, &home.store(), identifiers());
    // The answer has a fixed order of Chrome, Chromium and Firefox. The ESR entry counts as
    // Firefox.
    EXPECT_EQ(CWBrowserExtensionWorkspace::installedBrowserTypes(),
              (QList<CWBrowserType>{CWBrowserType::googleChrome, CWBrowserType::chromium, CWBrowserType::firefox}));

    // Types without a store page are refused before the launcher is reached, and the flag stays
    // unset.
    EXPECT_FALSE(workspace.installExtensionOfType(CWBrowserType::safari));
    EXPECT_FALSE(workspace.installExtensionOfType(CWBrowserType::other));
    EXPECT_TRUE(launcher->opened.empty());
    EXPECT_FALSE(workspace.extensionWasInstalled());

    // Chrome-like browsers: the flag is set even when the browser did not start.
    launcher->starts = false;
    EXPECT_FALSE(workspace.installExtensionOfType(CWBrowserType::chromium));
    EXPECT_TRUE(workspace.extensionWasInstalled());
    // Cleared by hand so that the Firefox steps start from an unset flag.
    workspace.setExtensionWasInstalled(false);

    // Firefox: the flag only once Firefox started.
    EXPECT_FALSE(workspace.installExtensionOfType(CWBrowserType::firefox));
    EXPECT_FALSE(workspace.extensionWasInstalled());
    launcher->starts = true;
    EXPECT_TRUE(workspace.installExtensionOfType(CWBrowserType::firefox));
    EXPECT_TRUE(workspace.extensionWasInstalled());
    EXPECT_TRUE(workspace.installExtensionOfType(CWBrowserType::googleChrome));

    const QUrl chrome(QStringLiteral("https://store.example/chrome"));
    const QUrl firefox(QStringLiteral("https://store.example/firefox"));
    // Failed attempts are listed too: Chromium and the first Firefox try did not start, the second
    // Firefox try and Chrome did. Each request names the desktop entry that was found, so Firefox
    // is asked for as firefox-esr.desktop.
    EXPECT_EQ(launcher->opened, (std::vector<Opened>{{chrome, "chromium.desktop"},
                                                     {firefox, "firefox-esr.desktop"},
                                                     {firefox, "firefox-esr.desktop"},
                                                     {chrome, "google-chrome.desktop"}}));

    // With the add-on already in the Firefox profile, installing it does nothing at all.
    home.write(".mozilla/firefox/profiles.ini", "[Profile0]\nIsRelative=1\nPath=p\nDefault=1\n");
    home.write(".mozilla/firefox/p/extensions/addon@example.com.xpi", "PK");
    // The flag and the list are reset so that the checks below see the effect of this one call and
    // not of the steps above.
    workspace.setExtensionWasInstalled(false);
    launcher->opened.clear();
    EXPECT_FALSE(workspace.installExtensionOfType(CWBrowserType::firefox));
    EXPECT_TRUE(launcher->opened.empty());
    EXPECT_FALSE(workspace.extensionWasInstalled());

    // A store page that is no web address is never handed to a browser.
    auto local = identifiers();
    // The page is swapped for a local file while Chrome itself is still there, so the address is
    // the only reason left to refuse.
    local.chromeStorePage = QUrl(QStringLiteral("file:///etc/passwd"));
    CWBrowserExtensionWorkspace localWorkspace(launcher, &home.store(), local);
    EXPECT_FALSE(localWorkspace.installExtensionOfType(CWBrowserType::googleChrome));
    EXPECT_TRUE(launcher->opened.empty());
}

TEST(BrowserWorkspace, SavedSitesOpenInABrowserWithTheExtension) {
    BrowserHome home;
    home.install("google-chrome.desktop");
    home.install("chromium.desktop");
    home.install("firefox.desktop");
    auto launcher = std::make_shared<RecordingLauncher>();
    CWBrowserExtensionWorkspace workspace(launcher, &home.store(), identifiers());
    // Answers an empty request when nothing was opened, because back() on an empty vector is
    // undefined. A missing launch then shows up as a failed comparison.
    auto lastOpened = [&] { return launcher->opened.empty() ? Opened{} : launcher->opened.back(); };

    // Nowhere: the default handler.
    EXPECT_TRUE(workspace.openURLInBrowserWithExtension("example.com"));
    EXPECT_EQ(lastOpened(), (Opened{QUrl("https://example.com"), ""}));
    // Only Chromium has it, Firefox is the default: Chromium.
    home.setDefault("firefox.desktop");
    QDir().mkpath(home.path(kChromiumExtension));
    // An address that already has a scheme keeps it: http is not raised to https, and path and
    // query pass through unchanged.
    EXPECT_TRUE(workspace.openURLInBrowserWithExtension("http://example.com/a?b=c"));
    EXPECT_EQ(lastOpened(), (Opened{QUrl("http://example.com/a?b=c"), "chromium.desktop"}));
    // Chrome and Chromium have it: the first of the list.
    QDir().mkpath(home.path(kChromeExtension));
    EXPECT_TRUE(workspace.openURLInBrowserWithExtension("https://example.com"));
    EXPECT_EQ(lastOpened().desktopId, "google-chrome.desktop");
    // The default browser has it too: the default.
    home.write(".mozilla/firefox/profiles.ini", "[Profile0]\nIsRelative=1\nPath=p\nDefault=1\n");
    home.write(".mozilla/firefox/p/extensions/addon@example.com.xpi", "PK");
    EXPECT_TRUE(workspace.openURLInBrowserWithExtension("https://example.com"));
    EXPECT_EQ(lastOpened().desktopId, "firefox.desktop");

    // Only web addresses are opened.
    launcher->opened.clear();
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ssh://host", "", "bad host!", "mailto:a@b.c"})
        EXPECT_FALSE(workspace.openURLInBrowserWithExtension(QString::fromUtf8(refused))) << refused;
    EXPECT_TRUE(launcher->opened.empty());
}

// Each case lays out desktop entries and default lists, then checks three answers: the default
// browser, the installed ones and their desktop ids. Within one folder mimeapps.list is asked
// before defaults.list. A list may name several entries, as in
// "google-chrome.desktop;firefox_firefox.desktop": Chrome is not installed there, so Firefox is
// the default.
TEST(BrowserWorkspace, BrowsersFromPackagesSnapsAndFlatpaksAndTheDefaultFromEveryList) {
    using Type = CWBrowserType;
    // Something to put into the home before the checks, either a file with the given text or a
    // desktop entry made by the helper.
    struct File {
        const char* path;
        const char* contents;  // nullptr: a desktop file
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        // The value other covers two situations: no default is named anywhere, or the default is a
        // browser of another kind, such as Epiphany.
        Type defaultType;
        // Compared in order, and that order does not follow the files: the defaults.list case
        // creates Firefox first but expects Chromium first.
        QList<Type> installed;
        // Checked only for the types listed, so an empty table checks none. An empty id means that
        // the browser is not installed.
        std::vector<std::pair<Type, QString>> desktopIds;
    } cases[] = {
        {"stock Ubuntu: Snap Firefox named by defaults.list",
         {{"snapd-desktop/applications/firefox_firefox.desktop", nullptr},
          {"usr-share/applications/defaults.list", "[Default Applications]\nx-scheme-handler/http=firefox_firefox.desktop\n"}},
         Type::firefox, {Type::firefox}, {{Type::firefox, "firefox_firefox.desktop"}, {Type::googleChrome, ""}}},
        {"Flatpaks, the user's choice in mimeapps.list",
         {{"flatpak-exports/applications/com.google.Chrome.desktop", nullptr},
          {"flatpak-exports/applications/org.chromium.Chromium.desktop", nullptr},
          {"flatpak-exports/applications/org.mozilla.firefox.desktop", nullptr},
          {"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=org.chromium.Chromium.desktop\n"}},
         Type::chromium, {Type::googleChrome, Type::chromium, Type::firefox},
         {{Type::googleChrome, "com.google.Chrome.desktop"}, {Type::chromium, "org.chromium.Chromium.desktop"},
          {Type::firefox, "org.mozilla.firefox.desktop"}}},
        {"defaults.list alone names the default",
         {{"usr-share/applications/firefox.desktop", nullptr},
          {"usr-share/applications/chromium.desktop", nullptr},
          {"usr-share/applications/defaults.list", "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n"}},
         Type::chromium, {Type::chromium, Type::firefox}, {}},
        {"Snap Chromium, no default anywhere",
         {{"snapd-desktop/applications/chromium_chromium.desktop", nullptr}},
         Type::other, {Type::chromium}, {{Type::chromium, "chromium_chromium.desktop"}}},
        {"a folder's mimeapps.list comes before its defaults.list",
         {{"usr-share/applications/google-chrome.desktop", nullptr},
          {"usr-share/applications/firefox.desktop", nullptr},
          {"usr-share/applications/defaults.list", "[Default Applications]\nx-scheme-handler/http=firefox.desktop\n"},
          {"usr-share/applications/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=google-chrome.desktop\n"}},
         Type::googleChrome, {Type::googleChrome, Type::firefox}, {}},
        {"a browser that is not there is passed over",
         {{"snapd-desktop/applications/firefox_firefox.desktop", nullptr},
          {"usr-share/applications/defaults.list",
           "[Default Applications]\nx-scheme-handler/http=google-chrome.desktop;firefox_firefox.desktop\n"}},
         Type::firefox, {Type::firefox}, {}},
        {"another browser as the default",
         {{"usr-share/applications/firefox.desktop", nullptr},
          {"usr-share/applications/org.gnome.Epiphany.desktop", nullptr},
          {"etc-xdg/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=org.gnome.Epiphany.desktop\n"}},
         Type::other, {Type::firefox}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserHome home;
        for (const File& file : c.files) {
            if (file.contents) {
                home.write(file.path, file.contents);
            } else {
                const QString path = QString::fromLatin1(file.path);
                // The first part of the path names the data folder and the last one the entry, so
                // "snapd-desktop/applications/firefox_firefox.desktop" installs
                // firefox_firefox.desktop into snapd-desktop.
                home.install(QFileInfo(path).fileName(), path.section(u'/', 0, 0));
            }
        }
        // These are static and take no home or workspace; they find the folders that the
        // BrowserHome above has set up, so it has to be alive while they run.
        EXPECT_EQ(CWBrowserExtensionWorkspace::defaultBrowserType(), c.defaultType);
        EXPECT_EQ(CWBrowserExtensionWorkspace::installedBrowserTypes(), c.installed);
        for (const auto& [type, id] : c.desktopIds) EXPECT_EQ(CWBrowserExtensionWorkspace::desktopIdOf(type), id) << unsigned(type);
    }
}

// Packaged browsers keep their profiles in folders of their own, below snap/ or .var/app/. Each
// case first shows that the extension is not found, then adds it in the packaged profile and
// expects the same path back, as well as a saved site opening through the packaged desktop entry.
TEST(BrowserWorkspace, TheExtensionInSnapAndFlatpakProfilesAndSitesOpenThere) {
    const QString store = identifiers().chromeStoreId;
    // Used for both the ordinary Firefox folder and the packaged one. The profile is relative and
    // called p in each, so only the folder around it tells them apart.
    const QString ffProfiles = QStringLiteral("[Profile0]\nIsRelative=1\nPath=p\nDefault=1\n");
    struct Case {
        const char* name;
        CWBrowserType type;
        QString desktopId, dataDir;
        // Empty for Chrome and Chromium, which need no such file; the loop then skips writing it.
        QString profilesIni;  // Firefox: the folder holding profiles.ini
        QString extension;    // the extension's folder or file below the home
    } cases[] = {
        {"Snap Chromium", CWBrowserType::chromium, "chromium_chromium.desktop", "snapd-desktop", {},
         "snap/chromium/common/chromium/Default/Extensions/" + store},
        {"Flatpak Chromium", CWBrowserType::chromium, "org.chromium.Chromium.desktop", "flatpak-exports", {},
         ".var/app/org.chromium.Chromium/config/chromium/Default/Extensions/" + store},
        {"Flatpak Chrome", CWBrowserType::googleChrome, "com.google.Chrome.desktop", "flatpak-exports", {},
         ".var/app/com.google.Chrome/config/google-chrome/Default/Extensions/" + store},
        {"Snap Firefox", CWBrowserType::firefox, "firefox_firefox.desktop", "snapd-desktop", "snap/firefox/common/.mozilla/firefox",
         "snap/firefox/common/.mozilla/firefox/p/extensions/addon@example.com.xpi"},
        {"Flatpak Firefox", CWBrowserType::firefox, "org.mozilla.firefox.desktop", "flatpak-exports",
         ".var/app/org.mozilla.firefox/.mozilla/firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox/p/extensions/addon@example.com.xpi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserHome home;
        home.install(c.desktopId, c.dataDir);
        // An older profile of the packaged browser, without the extension, is there too.
        home.write(".mozilla/firefox/profiles.ini", ffProfiles.toUtf8());
        // The ordinary Chromium profile has an Extensions folder, but an empty one. The search
        // must go on to the packaged profile instead of stopping at the first folder that exists.
        QDir().mkpath(home.path("config/chromium/Default/Extensions"));
        if (!c.profilesIni.isEmpty()) home.write(c.profilesIni + "/profiles.ini", ffProfiles.toUtf8());
        auto launcher = std::make_shared<RecordingLauncher>();
        CWBrowserExtensionWorkspace workspace(launcher, &home.store(), identifiers());
        // The leftover profiles alone must not count. Without this check, a later yes could come
        // from them and not from the extension added below.
        EXPECT_FALSE(workspace.isInstalledExtensionOfType(c.type));

        // Firefox keeps the add-on as a single file and the Chrome-like browsers as a folder, so
        // the ending of the path decides which one to create.
        if (c.extension.endsWith(".xpi")) home.write(c.extension, "PK");
        else QDir().mkpath(home.path(c.extension));
        EXPECT_TRUE(workspace.isInstalledExtensionOfType(c.type));
        // Stops the test here if there is no path, because the next line dereferences it.
        ASSERT_TRUE(workspace.extensionPath(c.type).has_value());
        EXPECT_EQ(QDir::cleanPath(*workspace.extensionPath(c.type)), QDir::cleanPath(home.path(c.extension)));
        // No default browser was set, so having the extension is what selects this one.
        EXPECT_TRUE(workspace.openURLInBrowserWithExtension("example.com"));
        // Exactly one launch is required before the first entry is read.
        ASSERT_EQ(launcher->opened.size(), 1u);
        EXPECT_EQ(launcher->opened[0], (Opened{QUrl("https://example.com"), c.desktopId}));
    }
}

TEST(BrowserWorkspace, InstallingForABrowserThatIsNotThereOpensNothing) {
    BrowserHome home;
    home.install("firefox_firefox.desktop", "snapd-desktop");
    auto launcher = std::make_shared<RecordingLauncher>();
    CWBrowserExtensionWorkspace workspace(launcher, &home.store(), identifiers());
    // Installing for Chrome or Chromium sets the flag even if the start fails, but that holds only
    // for a browser that was found. Here neither one is, so nothing is launched and the flag stays
    // unset.
    for (CWBrowserType type : {CWBrowserType::googleChrome, CWBrowserType::chromium}) {
        EXPECT_FALSE(workspace.installExtensionOfType(type)) << unsigned(type);
        EXPECT_TRUE(launcher->opened.empty()) << unsigned(type);
        EXPECT_FALSE(workspace.extensionWasInstalled()) << unsigned(type);
    }
    // The browser that is there installs.
    EXPECT_TRUE(workspace.installExtensionOfType(CWBrowserType::firefox));
    // The store page goes to the Snap's own desktop entry, and the refused attempts above have
    // left nothing in the list.
    EXPECT_EQ(launcher->opened, (std::vector<Opened>{{QUrl("https://store.example/firefox"), "firefox_firefox.desktop"}}));
}
