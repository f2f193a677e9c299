/*
 * Finds the user's browsers on a Linux desktop, tells whether the browser extension is on disk in
 * them, and opens store pages and web addresses in the fitting one. A static table drives most of
 * it: a browser type leads to its desktop ids, the first id that has a desktop file decides what
 * is started, and the type's profile folders are searched for the extension. These answers come
 * from the file system on each call; the one remembered fact is a flag in the user defaults.
 * Starting goes through a CWBrowserLauncher, to which an empty desktop id means the system's
 * default handler.
 */
#include "app/services/browser_workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include "app/services/icons/host_name.h"
#include "platform/core/deployment.h"
#include "platform/core/log.h"
#include "platform/defaults/user_defaults.h"

namespace app {
namespace {

const QString kHttpScheme = QStringLiteral("x-scheme-handler/http");
const QString kWasInstalledKey = QStringLiteral("CWBrowserExtensionWasInstalled");

struct LinuxBrowser {
    CWBrowserType type;
    const char* name;
    // Desktop files that start it: the distributions' packages first, then Snap's
    // ("<snap>_<app>.desktop") and Flatpak's (the application id).
    QStringList desktopIds;
    // Its profile folders below the home folder ("$CONFIG" stands for $XDG_CONFIG_HOME), in the
    // same order: a Snap keeps its profiles in ~/snap/<name>/common, a Flatpak in
    // ~/.var/app/<id>. For Firefox the folder holding profiles.ini.
    QStringList profileFolders;
};

// The order of the rows matters as well as their content: it is the order of
// installedBrowserTypes() and the order in which openURLInBrowserWithExtension() looks for a
// browser that has the extension. The list is a function-local static, so pointers into it stay
// valid.
const QList<LinuxBrowser>& linuxBrowsers() {
    static const QList<LinuxBrowser> browsers = {
        {CWBrowserType::googleChrome, "Google Chrome",
         {QStringLiteral("google-chrome.desktop"), QStringLiteral("com.google.Chrome.desktop")},
         {QStringLiteral("$CONFIG/google-chrome"), QStringLiteral(".var/app/com.google.Chrome/config/google-chrome")}},
        {CWBrowserType::chromium, "Chromium",
         {QStringLiteral("chromium.desktop"), QStringLiteral("chromium-browser.desktop"), QStringLiteral("chromium_chromium.desktop"),
          QStringLiteral("org.chromium.Chromium.desktop")},
         {QStringLiteral("$CONFIG/chromium"), QStringLiteral("snap/chromium/common/chromium"),
          QStringLiteral(".var/app/org.chromium.Chromium/config/chromium")}},
        {CWBrowserType::firefox, "Firefox",
         {QStringLiteral("firefox.desktop"), QStringLiteral("firefox-esr.desktop"), QStringLiteral("org.mozilla.firefox.desktop"),
          QStringLiteral("firefox_firefox.desktop")},
         {QStringLiteral(".mozilla/firefox"), QStringLiteral("snap/firefox/common/.mozilla/firefox"),
          QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox")}},
    };
    return browsers;
}

// Null for the types without a row, such as other and safari. Code that dereferences the result
// directly passes a type known to be in the table; a row removed there would break extensionPath()
// and firefoxExtensionPath().
const LinuxBrowser* browserOf(CWBrowserType type) {
    for (const LinuxBrowser& browser : linuxBrowsers()) {
        if (browser.type == type) return &browser;
    }
    return nullptr;
}

// The desktop file of that id in the XDG applications folders (desktop files kept in sub-folders
// of those are not looked for); empty when there is none.
QString desktopFilePath(const QString& desktopId) {
    // The id is joined to a folder below, so one with a slash could name a file outside that
    // folder. Ids may come from mimeapps.list files, not just from the table.
    if (desktopId.isEmpty() || desktopId.contains(u'/')) return {};
    // The user's own applications folder comes before the system ones, so a personal copy of a
    // desktop file takes precedence, as it does on the desktop.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QString path = QDir(folder).filePath(desktopId);
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

bool isInstalled(const QString& desktopId) { return !desktopFilePath(desktopId).isEmpty(); }

// The applications listed for key in the [Default Applications] group of one mimeapps.list.
QStringList defaultApplications(const QString& path, const QString& key) {
    QFile file(path);
    // A missing file is the normal case, since mimeappsLists() names candidates without testing
    // them. It counts as a file that sets no defaults.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            // Files of this kind can hold the same keys in other groups, such as added or removed
            // associations, so a key counts only while this group is open.
            inGroup = line == QLatin1String("[Default Applications]");
            continue;
        }
        if (!inGroup) continue;
        const qsizetype equals = line.indexOf(u'=');
        // The first line with the key decides, and later duplicates are not read.
        // "x-scheme-handler/http=firefox.desktop;chromium.desktop;" yields the two ids in that
        // order; the empty piece after the last semicolon is dropped.
        if (equals < 0 || line.left(equals).trimmed() != key) continue;
        QStringList ids;
        for (const QString& id : line.mid(equals + 1).split(u';', Qt::SkipEmptyParts)) ids << id.trimmed();
        return ids;
    }
    return {};
}

// The files that name default applications, in the freedesktop lookup order: in each
// configuration folder the desktop-specific mimeapps.list files and mimeapps.list; then in each
// applications folder those and, after them, the older defaults.list that distributions still ship.
QStringList mimeappsLists() {
    // The variable is a colon-separated list, and the file names use lower case: "ubuntu:GNOME"
    // makes each folder contribute ubuntu-mimeapps.list, gnome-mimeapps.list and mimeapps.list, in
    // that order.
    QStringList desktops;
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops << desktop.toLower();
    auto filesIn = [&](const QString& folder) {
        QStringList files;
        for (const QString& desktop : desktops) files << QDir(folder).filePath(desktop + QStringLiteral("-mimeapps.list"));
        files << QDir(folder).filePath(QStringLiteral("mimeapps.list"));
        return files;
    };
    QStringList lists;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        lists << filesIn(folder);
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        lists << filesIn(folder) << QDir(folder).filePath(QStringLiteral("defaults.list"));
    return lists;
}

// Walks the lists from highest to lowest precedence and takes the first id that still has a
// desktop file. An entry left behind by a removed browser is therefore passed over and the next id
// or list gets its turn. No value means that no list names an installed handler.
std::optional<QString> defaultHttpHandler() {
    for (const QString& list : mimeappsLists()) {
        for (const QString& id : defaultApplications(list, kHttpScheme)) {
            if (isInstalled(id)) return id;
        }
    }
    return std::nullopt;
}

// The browser's profile folders, as absolute paths, in its list's order.
QStringList profileFoldersOf(const LinuxBrowser& browser) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QStringList folders;
    for (const QString& folder : browser.profileFolders) {
        if (folder.startsWith(QLatin1String("$CONFIG/"))) {
            // The 8 is the length of "$CONFIG/", so the rest stays relative and is joined to the
            // configuration folder. Without such a folder the entry is left out, because joining
            // would give a path relative to the working directory.
            if (!config.isEmpty()) folders << QDir(config).filePath(folder.mid(8));
        } else {
            folders << QDir::home().filePath(folder);
        }
    }
    return folders;
}

// Of the places an extension may be at, the first where it is; else the first whose profile folder
// exists (where it would appear once installed); else the first.
std::optional<QString> pickExtensionPath(const QList<std::pair<QString, QString>>& candidates) {
    // Each pair is a profile folder and the extension's path for it. All the paths are tried
    // before any folder, so an extension found in a later place beats an earlier place that merely
    // has a profile. A returned path may not exist; isInstalledExtensionOfType() checks that
    // separately.
    for (const auto& [folder, path] : candidates) {
        if (QFileInfo::exists(path)) return path;
    }
    for (const auto& [folder, path] : candidates) {
        if (QFileInfo(folder).isDir()) return path;
    }
    // No candidates means there was no profile to look in, which callers see as no value and not
    // as an empty path.
    if (candidates.isEmpty()) return std::nullopt;
    return candidates.first().second;
}

// The sections of an INI text whose header starts with prefix ("[Profile", "[Install"), each as
// its key=value lines, in file order.
QList<QString> iniSections(const QString& text, const QString& prefix) {
    QList<QString> sections;
    QString* current = nullptr;
    const QStringList lines = text.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            if (line.startsWith(prefix)) {
                sections.append(QString());
                // The pointer stays good until the next append to the list, which may move the
                // elements; that append is followed at once by a new assignment here.
                current = &sections.last();
            } else {
                // Lines of a section with another header must not run on into the previous match,
                // so collecting stops until the next wanted header.
                current = nullptr;
            }
            continue;
        }
        if (current) current->append(line + u'\n');
    }
    return sections;
}

// Turns a path from profiles.ini into a clean absolute one. A relative path is resolved against
// the folder that holds the file, so "Profiles/abc" becomes <firefoxFolder>/Profiles/abc. An empty
// path, or one declared absolute that is not, gives no value.
std::optional<QString> profileFolder(const QString& firefoxFolder, const QString& path, bool relative) {
    if (path.isEmpty()) return std::nullopt;
    if (relative) return QDir::cleanPath(QDir(firefoxFolder).filePath(path));
    if (!QDir::isAbsolutePath(path)) return std::nullopt;
    return QDir::cleanPath(path);
}

// The detached program of a desktop file's Exec line with its field codes filled in: %u, %U, %f
// and %F become the one argument, "%%" a "%", and the other codes are dropped.
bool startDesktopFile(const QString& desktopFile, const QString& argument) {
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&file);
    bool inEntry = false;
    QString exec;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Desktop files may have further groups for actions such as opening a new window, each
        // with its own Exec line. Only the first one in the main group is the program's normal
        // start.
        if (inEntry && line.startsWith(QLatin1String("Exec="))) {
            exec = line.mid(5);
            break;
        }
    }
    // Splitting honours double quotes, so a quoted program path with spaces stays one word. No
    // Exec line leaves the text empty, which gives no words and makes the start fail.
    QStringList words = QProcess::splitCommand(exec);
    if (words.isEmpty()) return false;
    QStringList arguments;
    bool placed = false;
    // The first word is the program itself, so the arguments start at index 1. For "firefox
    // --new-window %u" the result is the program firefox with "--new-window" and the address.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == QLatin1String("%u") || word == QLatin1String("%U") || word == QLatin1String("%f") ||
            word == QLatin1String("%F")) {
            arguments << argument;
            placed = true;
        } else if (word.size() == 2 && word.startsWith(u'%') && word != QLatin1String("%%")) {
            // Two-character codes such as %i, %c and %k ask for an icon, a name or a file location
            // that is not supplied here; passed on literally, the browser would take them for
            // something to open.
            continue;
        } else {
            arguments << QString(word).replace(QLatin1String("%%"), QLatin1String("%"));
        }
    }
    // A line without a field code for the address still has to receive it, so it goes last.
    if (!placed) arguments << argument;
    return QProcess::startDetached(words.first(), arguments);
}

class SystemLauncher final : public CWBrowserLauncher {
public:
    // The address is passed as a separate argument and not through a shell, in fully encoded form,
    // so spaces and quotes in it need no escaping. True means that the process started, not that
    // the page opened.
    bool open(const QUrl& url, const QString& desktopId) override {
        if (desktopId.isEmpty()) return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
        const QString path = desktopFilePath(desktopId);
        return !path.isEmpty() && startDesktopFile(path, url.toString(QUrl::FullyEncoded));
    }
};

// An address fit to be opened: http and https URLs with a host, or a bare host name as https.
std::optional<QUrl> webAddress(const QString& address) {
    const QString text = address.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Text with a colon has to be a complete URL. A host with a port but no scheme, such as
    // "example.com:8080", is refused because the part before the colon is read as the scheme.
    if (text.contains(QLatin1String("://")) || text.contains(u':')) {
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
            return std::nullopt;
        return url;
    }
    // Without a colon the text can only be a host name, so something like "example.com/path"
    // depends on what validatedHostName() accepts, and the result carries just the host it
    // returns.
    const auto host = validatedHostName(text);
    if (!host) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(*host);
    return url;
}

}  // namespace

std::shared_ptr<CWBrowserLauncher> CWBrowserLauncher::system() {
    // One launcher is created on first use and shared by all callers; it holds no state of its
    // own.
    static const auto launcher = std::make_shared<SystemLauncher>();
    return launcher;
}

CWBrowserExtensionIdentifiers CWBrowserExtensionIdentifiers::fromDeployment() {
    const auto& settings = platform::DeploymentSettings::shared();
    return {settings.value(QStringLiteral("extensionChromeStoreId")), settings.value(QStringLiteral("extensionFirefoxAddonId")),
            QUrl(settings.value(QStringLiteral("extensionChromeStorePage")), QUrl::StrictMode),
            QUrl(settings.value(QStringLiteral("extensionFirefoxStorePage")), QUrl::StrictMode)};
}

// Each dependency has a default: a null launcher means the system one, null defaults the standard
// ones, and absent identifiers those of the deployment settings. Identifiers are fixed at
// construction, so a later change of those settings does not reach an existing object.
CWBrowserExtensionWorkspace::CWBrowserExtensionWorkspace(std::shared_ptr<CWBrowserLauncher> launcher,
                                                         platform::UserDefaults* defaults,
                                                         std::optional<CWBrowserExtensionIdentifiers> identifiers)
    : launcher_(launcher ? std::move(launcher) : CWBrowserLauncher::system()),
      defaults_(defaults ? *defaults : platform::UserDefaults::standard()),
      identifiers_(identifiers ? std::move(*identifiers) : CWBrowserExtensionIdentifiers::fromDeployment()) {}

// Maps the default http handler back to a table row by its desktop id. Both no handler and an
// installed browser outside the table give other, for which no extension is looked up.
CWBrowserType CWBrowserExtensionWorkspace::defaultBrowserType() {
    const auto handler = defaultHttpHandler();
    if (!handler) return CWBrowserType::other;
    for (const LinuxBrowser& browser : linuxBrowsers()) {
        if (browser.desktopIds.contains(*handler)) return browser.type;
    }
    return CWBrowserType::other;
}

// With several installations of one browser, the order of the row's ids decides: a distribution
// package comes before a Snap or a Flatpak. An empty result is what "not installed" means
// throughout this class.
QString CWBrowserExtensionWorkspace::desktopIdOf(CWBrowserType type) {
    const LinuxBrowser* browser = browserOf(type);
    if (!browser) return {};
    for (const QString& id : browser->desktopIds) {
        if (isInstalled(id)) return id;
    }
    return {};
}

bool CWBrowserExtensionWorkspace::isGoogleChromeBrowserInstalled() { return !desktopIdOf(CWBrowserType::googleChrome).isEmpty(); }
bool CWBrowserExtensionWorkspace::isChromiumBrowserInstalled() { return !desktopIdOf(CWBrowserType::chromium).isEmpty(); }
bool CWBrowserExtensionWorkspace::isFirefoxBrowserInstalled() { return !desktopIdOf(CWBrowserType::firefox).isEmpty(); }

QList<CWBrowserType> CWBrowserExtensionWorkspace::installedBrowserTypes() {
    QList<CWBrowserType> types;
    for (const LinuxBrowser& browser : linuxBrowsers()) {
        if (!desktopIdOf(browser.type).isEmpty()) types << browser.type;
    }
    return types;
}

QString CWBrowserExtensionWorkspace::browserTypeToName(CWBrowserType type) {
    if (type == CWBrowserType::safari) return QStringLiteral("Safari");
    if (const LinuxBrowser* browser = browserOf(type)) return QString::fromLatin1(browser->name);
    return QStringLiteral("Other");
}

bool CWBrowserExtensionWorkspace::extensionWasInstalled() const { return defaults_.boolForKey(kWasInstalledKey); }

// The flag is a memory kept in the defaults, separate from isInstalledExtensionOfType(), which
// looks at the disk. A failed write is logged and not reported to the caller.
void CWBrowserExtensionWorkspace::setExtensionWasInstalled(bool installed) {
    if (const auto written = defaults_.setValue(kWasInstalledKey, installed); !written)
        platform::log("The browser extension's installation could not be recorded");
    defaults_.synchronize();
}

std::optional<QString> CWBrowserExtensionWorkspace::extensionPath(CWBrowserType type) const {
    switch (type) {
        case CWBrowserType::googleChrome:
        case CWBrowserType::chromium: {
            const QString id = identifiers_.chromeStoreId;
            // An empty id would make the path end at the Extensions folder, whose mere existence
            // would then count as the extension being installed. A slash or a leading dot could
            // lead to some other folder.
            if (id.isEmpty() || id.contains(u'/') || id.startsWith(u'.')) return std::nullopt;
            QList<std::pair<QString, QString>> candidates;
            for (const QString& folder : profileFoldersOf(*browserOf(type)))
                candidates.append({folder, QDir(folder).filePath(QStringLiteral("Default/Extensions/") + id)});
            return pickExtensionPath(candidates);
        }
        case CWBrowserType::firefox: return firefoxExtensionPath();
        case CWBrowserType::other:
        case CWBrowserType::safari: break;
    }
    return std::nullopt;
}

// extensionPath() also returns the place where the extension would appear, so a value alone proves
// nothing and the path is checked again here. Types without a table row are answered first.
bool CWBrowserExtensionWorkspace::isInstalledExtensionOfType(CWBrowserType type) const {
    if (!browserOf(type)) return false;
    const auto path = extensionPath(type);
    return path && QFileInfo::exists(*path);
}

// Returns the value of the first line whose key equals name, with the case respected. Only the
// first "=" separates, so "Path=a=b" gives "a=b". A key with nothing after it gives an empty
// string, while a missing key gives no value; the callers treat the two differently.
std::optional<QString> CWBrowserExtensionWorkspace::scanFirefoxParameter(const QString& name, const QString& text) {
    if (name.isEmpty()) return std::nullopt;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || line.left(equals).trimmed() != name) continue;
        return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

// Collects at most one profile for each Firefox folder (package, Snap, Flatpak) and lets
// pickExtensionPath() choose among their .xpi paths. Folders without a readable profiles.ini are
// skipped, so one unused kind of installation does not hide another.
std::optional<QString> CWBrowserExtensionWorkspace::firefoxExtensionPath() const {
    const QString addon = identifiers_.firefoxAddonId;
    bool anyIni = false;
    QList<std::pair<QString, QString>> candidates;
    for (const QString& folder : profileFoldersOf(*browserOf(CWBrowserType::firefox))) {
        QFile file(QDir(folder).filePath(QStringLiteral("profiles.ini")));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        anyIni = true;
        // As for the Chrome id, the add-on id becomes part of a file name and has to be a plain
        // one. Without a usable id no folder can give an answer, so the whole search ends.
        if (addon.isEmpty() || addon.contains(u'/') || addon.startsWith(u'.')) return std::nullopt;
        const QString text = QString::fromUtf8(file.readAll());

        // Firefox since version 67 keeps the profile each installation uses in an [Install…]
        // section; the [Profile…] section marked "Default=1" is the older way and the fallback.
        std::optional<QString> profile;
        for (const QString& section : iniSections(text, QStringLiteral("[Install"))) {
            const auto path = scanFirefoxParameter(QStringLiteral("Default"), section);
            if (!path || path->isEmpty()) continue;
            // A path here is relative to the Firefox folder unless it is absolute.
            profile = profileFolder(folder, *path, !QDir::isAbsolutePath(*path));
            if (profile) break;
        }
        if (!profile) {
            for (const QString& section : iniSections(text, QStringLiteral("[Profile"))) {
                // "Default" means different things in the two kinds of section: a profile path
                // under [Install…], but the mark "1" under [Profile…]. A section without the key
                // compares unequal to "1" and is skipped too.
                if (scanFirefoxParameter(QStringLiteral("Default"), section) != QStringLiteral("1")) continue;
                const QString path = scanFirefoxParameter(QStringLiteral("Path"), section).value_or(QString());
                const bool relative = scanFirefoxParameter(QStringLiteral("IsRelative"), section) == QStringLiteral("1");
                profile = profileFolder(folder, path, relative);
                if (!profile)
                    platform::log("Firefox profile path (relative: " + std::string(relative ? "1" : "0") + "): " + path.toStdString());
                // The first marked section settles the matter even if its path was unusable; that
                // is logged and this folder adds no candidate.
                break;
            }
        }
        if (profile) candidates.append({*profile, QDir(*profile).filePath(QStringLiteral("extensions/") + addon + QStringLiteral(".xpi"))});
    }
    // Usual where Firefox was never started (or is not installed): there is no profile yet.
    if (!anyIni) platform::debugLog("Firefox has no profiles.ini here: no Firefox profile to look in");
    return pickExtensionPath(candidates);
}

// Installing here means showing the store page; the user completes it in the browser. The result
// tells whether that page was started, and types without a store page give false.
bool CWBrowserExtensionWorkspace::installExtensionOfType(CWBrowserType type) {
    switch (type) {
        case CWBrowserType::googleChrome:
        case CWBrowserType::chromium: {
            // Only in that browser: the store page in another one could not install it.
            const QUrl page = identifiers_.chromeStorePage;
            const QString desktopId = desktopIdOf(type);
            if (desktopId.isEmpty()) return false;
            // The page comes from the settings and may be empty or malformed, so the launcher is
            // reached only if webAddress() accepts it.
            const bool started = webAddress(page.toString()) && launcher_->open(page, desktopId);
            setExtensionWasInstalled(true);
            return started;
        }
        case CWBrowserType::firefox: {
            // False here means there was nothing to do, the same value as for a failed start. A
            // caller that needs the difference has to ask isInstalledExtensionOfType() first.
            if (isInstalledExtensionOfType(CWBrowserType::firefox)) return false;
            const QUrl page = identifiers_.firefoxStorePage;
            const QString desktopId = desktopIdOf(CWBrowserType::firefox);
            // The tests run from left to right, so the browser is started last and the flag below
            // is set only after a successful start.
            if (desktopId.isEmpty() || !webAddress(page.toString()) || !launcher_->open(page, desktopId)) return false;
            setExtensionWasInstalled(true);
            return true;
        }
        case CWBrowserType::other:
        case CWBrowserType::safari: break;
    }
    return false;
}

bool CWBrowserExtensionWorkspace::installExtensionForDefaultBrowser() { return installExtensionOfType(defaultBrowserType()); }

// Chooses the default browser if it has the extension, else the first table browser that does,
// else whatever handles web addresses on the system. The address is checked before any of this, so
// other schemes such as file: never reach a launcher.
bool CWBrowserExtensionWorkspace::openURLInBrowserWithExtension(const QString& address) {
    const auto url = webAddress(address);
    if (!url) {
        platform::log("Refused to open an address that is not an http or https URL");
        return false;
    }
    CWBrowserType chosen = CWBrowserType::other;
    const CWBrowserType preferred = defaultBrowserType();
    if (isInstalledExtensionOfType(preferred)) {
        chosen = preferred;
    } else {
        for (const LinuxBrowser& browser : linuxBrowsers()) {
            if (isInstalledExtensionOfType(browser.type)) {
                chosen = browser.type;
                break;
            }
        }
    }
    // If no browser has the extension, chosen is still other and the id is empty, which
    // SystemLauncher hands to xdg-open. The same happens when an extension's files remain from a
    // browser whose desktop file is gone.
    const QString desktopId = desktopIdOf(chosen);
    return launcher_->open(*url, desktopId);
}

}  // namespace app
