#include "app/services/browser_workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <optional>

namespace app {
namespace {

const QString kHttpScheme = QStringLiteral("x-scheme-handler/http");
const QString kChromeDesktopId = QStringLiteral("google-chrome.desktop");

// Whether <applications folder>/<id> exists in one of the XDG applications folders (desktop
// files kept in sub-folders of those are not looked for).
bool isInstalled(const QString& desktopId) {
    if (desktopId.isEmpty() || desktopId.contains(u'/')) return false;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        if (QFileInfo(QDir(folder).filePath(desktopId)).isFile()) return true;
    }
    return false;
}

// The applications listed for key in the [Default Applications] group of one mimeapps.list.
QStringList defaultApplications(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            inGroup = line == QLatin1String("[Default Applications]");
            continue;
        }
        if (!inGroup) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || line.left(equals).trimmed() != key) continue;
        QStringList ids;
        for (const QString& id : line.mid(equals + 1).split(u';', Qt::SkipEmptyParts)) ids << id.trimmed();
        return ids;
    }
    return {};
}

// The mimeapps.list files in the freedesktop lookup order for MIME type associations.
QStringList mimeappsLists() {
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
        lists << filesIn(folder);
    return lists;
}

std::optional<QString> defaultHttpHandler() {
    for (const QString& list : mimeappsLists()) {
        for (const QString& id : defaultApplications(list, kHttpScheme)) {
            if (isInstalled(id)) return id;
        }
    }
    return std::nullopt;
}

}  // namespace

CWBrowserType CWBrowserExtensionWorkspace::defaultBrowserType() {
    const auto handler = defaultHttpHandler();
    return handler == kChromeDesktopId ? CWBrowserType::googleChrome : CWBrowserType::other;
}

bool CWBrowserExtensionWorkspace::isGoogleChromeBrowserInstalled() {
    if (isInstalled(kChromeDesktopId)) return true;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return !config.isEmpty() && QFileInfo(QDir(config).filePath(QStringLiteral("google-chrome"))).isDir();
}

bool CWBrowserExtensionWorkspace::isFirefoxBrowserInstalled() { return false; }

QString CWBrowserExtensionWorkspace::browserTypeToName(CWBrowserType type) {
    switch (type) {
        case CWBrowserType::googleChrome: return QStringLiteral("Google Chrome");
        case CWBrowserType::firefox: return QStringLiteral("Firefox");
        case CWBrowserType::other:
        case CWBrowserType::safari: break;
    }
    return QStringLiteral("Safari");
}

}  // namespace app
