#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// The layers inside the platform library, lowest first: core (logging, paths, results, observable
// values) <- dispatch (queues) <- the folders built on queues (defaults, notifications, http,
// objectdb, ...) <- qt (the bridge to Qt's object model). Nothing in platform reaches up into the
// libraries built on it.
namespace {

// The source tree this test program was built from, as recorded in the build folder's cache.
QString sourceDirectory() {
    QDir dir(QCoreApplication::applicationDirPath());
    do {
        QFile cache(dir.filePath(QStringLiteral("CMakeCache.txt")));
        if (cache.open(QIODevice::ReadOnly)) {
            const auto match = QRegularExpression(QStringLiteral("^Quillon_SOURCE_DIR:STATIC=(.*)$"),
                                                  QRegularExpression::MultilineOption)
                                   .match(QString::fromUtf8(cache.readAll()));
            if (match.hasMatch()) return match.captured(1).trimmed();
        }
    } while (dir.cdUp());
    return QString();
}

struct Include {
    QString file;  // relative to the source tree
    QString target;
};

std::vector<Include> quotedIncludesUnder(const QString& root, const QString& folder) {
    static const QRegularExpression kInclude(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""), QRegularExpression::MultilineOption);
    std::vector<Include> out;
    QDirIterator it(QDir(root).filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        auto matches = kInclude.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) out.push_back({QDir(root).relativeFilePath(path), matches.next().captured(1)});
    }
    return out;
}

}  // namespace

TEST(Layering, PlatformFoldersIncludeOnlyTheLayersBelowThem) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty()) << "no CMakeCache.txt above " << QCoreApplication::applicationDirPath().toStdString();
    struct Rule {
        const char* folder;
        std::function<bool(const QString&)> allowed;
    };
    auto onlyUnder = [](QStringList prefixes) {
        return [prefixes](const QString& target) {
            if (!target.startsWith(QLatin1String("platform/"))) return !target.contains(u'/') || target.startsWith("common/");
            for (const QString& prefix : prefixes) {
                if (target.startsWith(prefix)) return true;
            }
            return false;
        };
    };
    const Rule rules[] = {
        {"platform/core", onlyUnder({"platform/core/"})},
        {"platform/dispatch", onlyUnder({"platform/core/", "platform/dispatch/"})},
        {"platform", [](const QString& target) {
             // Only the bridge includes the bridge; nothing includes what is built on platform.
             for (const char* above : {"engine/", "ovrel/", "app/", "agent/", "standins/"}) {
                 if (target.startsWith(QLatin1String(above))) return false;
             }
             return true;
         }},
    };
    int files = 0;
    for (const Rule& rule : rules) {
        for (const Include& include : quotedIncludesUnder(root, rule.folder)) {
            ++files;
            bool ok = rule.allowed(include.target);
            if (include.target.startsWith("platform/qt/") && !include.file.startsWith("platform/qt/")) ok = false;
            EXPECT_TRUE(ok) << include.file.toStdString() << " includes " << include.target.toStdString();
        }
    }
    EXPECT_GT(files, 0);
}

namespace {

// The Qt Widgets headers installed with Qt (<QWidget>, <QLabel>, ...), by name.
QStringList widgetHeaders() {
    QStringList names;
    QDirIterator it(QLibraryInfo::path(QLibraryInfo::HeadersPath) + QStringLiteral("/QtWidgets"), QDir::Files);
    while (it.hasNext()) names << QFileInfo(it.next()).fileName();
    return names;
}

QStringList angledIncludesOf(const QString& path) {
    static const QRegularExpression kInclude(QStringLiteral("^\\s*#\\s*include\\s*<([^>]+)>"), QRegularExpression::MultilineOption);
    QFile file(path);
    QStringList out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    auto matches = kInclude.globalMatch(QString::fromUtf8(file.readAll()));
    while (matches.hasNext()) out << matches.next().captured(1);
    return out;
}

}  // namespace

// The libraries above platform: the Engine and Ovrel know nothing of each other, of the
// application or of widgets; inside the application the arrows point down, from the shell (the
// composition root) to the features, from the features to the interface layer and the services,
// and from the interface layer to the services, which include nothing else of the application.
TEST(Layering, LibrariesAndApplicationFoldersIncludeOnlyWhatIsBelowThem) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty()) << "no CMakeCache.txt above " << QCoreApplication::applicationDirPath().toStdString();

    const auto folderOf = [](const QString& file) {
        // "app/<folder>/..." -> "<folder>"; a file directly in app/ belongs to the program itself.
        const QStringList parts = file.split(u'/');
        return parts.size() > 2 ? parts[1] : QString();
    };
    const auto allowed = [&](const Include& include) -> bool {
        const QString& target = include.target;
        const QString& file = include.file;
        for (const char* never : {"tests/", "standins/", "agent/"}) {
            if (target.startsWith(QLatin1String(never))) return false;
        }
        if (file.startsWith("engine/")) return !target.startsWith("app/") && !target.startsWith("ovrel/");
        if (file.startsWith("ovrel/")) return !target.startsWith("app/") && !target.startsWith("engine/");
        if (!target.startsWith("app/")) return true;
        const QString from = folderOf(file);
        const QString to = folderOf(target);
        if (from.isEmpty() || from == "shell") return true;
        if (from == "services") return to == "services";
        if (from == "ui") return to == "ui" || to == "services";
        // The per-user databases sit beside the services, below the features that share them.
        if (from == "database") return to == "database" || to == "services";
        // A feature: itself, the interface layer, the services and the per-user databases.
        return to == from || to == "ui" || to == "services" || to == "database";
    };

    int files = 0;
    for (const char* folder : {"engine", "ovrel", "app"}) {
        for (const Include& include : quotedIncludesUnder(root, QString::fromLatin1(folder))) {
            ++files;
            EXPECT_TRUE(allowed(include)) << include.file.toStdString() << " includes " << include.target.toStdString();
        }
    }
    EXPECT_GT(files, 0);

    const QStringList widgets = widgetHeaders();
    ASSERT_FALSE(widgets.isEmpty()) << "no Qt Widgets headers found";
    for (const char* folder : {"engine", "ovrel"}) {
        QDirIterator it(QDir(root).filePath(QString::fromLatin1(folder)), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            for (const QString& header : angledIncludesOf(path)) {
                const QString name = header.section(u'/', -1);
                EXPECT_FALSE(header.startsWith("QtWidgets") || widgets.contains(name))
                    << QDir(root).relativeFilePath(path).toStdString() << " includes <" << header.toStdString() << ">";
            }
        }
    }
}

// Screens reach the interface thread through the Qt bridge (callbackOn, runOn, observe), which
// drops the work once the screen is gone; no feature folder posts to the main queue by hand.
// The one file allowed to is not on its way to a QObject: the saved-logins index of the extension
// orders a store's answer after the Engine's report of that store, which arrives on the main
// queue itself.
TEST(Layering, FeatureFoldersReachTheInterfaceThreadThroughTheBridge) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    static const QRegularExpression kHandPosted(QStringLiteral("DispatchQueue::main\\(\\)\\s*->\\s*(async|asyncAfter|sync)\\b"));
    const QStringList notFeatures = {"shell", "services", "ui"};
    const QStringList orderedAfterEngineReports = {"app/extension/account_manager_extension_bridge.cpp"};
    int folders = 0;
    for (const QFileInfo& folder : QDir(QDir(root).filePath("app")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (notFeatures.contains(folder.fileName())) continue;
        ++folders;
        QDirIterator it(folder.filePath(), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (orderedAfterEngineReports.contains(QDir(root).relativeFilePath(path))) continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_FALSE(kHandPosted.match(QString::fromUtf8(file.readAll())).hasMatch())
                << QDir(root).relativeFilePath(path).toStdString() << " posts to the main queue by hand";
        }
    }
    EXPECT_GT(folders, 0);
}

namespace {

// The text of a source file without its comments, so a comment that names a call is not taken
// for the call.
QString codeOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression kBlock(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression kLine(QStringLiteral("//[^\\n]*"));
    text.remove(kBlock);
    text.remove(kLine);
    return text;
}

// Whether a file itself includes the interface layer or a Qt Widgets header.
bool includesWidgets(const QString& path, const QStringList& widgets) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    static const QRegularExpression kUi(QStringLiteral("^\\s*#\\s*include\\s*\"app/ui/"), QRegularExpression::MultilineOption);
    if (kUi.match(QString::fromUtf8(file.readAll())).hasMatch()) return true;
    for (const QString& header : angledIncludesOf(path)) {
        if (header.startsWith(QLatin1String("QtWidgets")) || widgets.contains(header.section(u'/', -1))) return true;
    }
    return false;
}

// The screen files under app/: outside the services, the interface layer and the per-user
// databases, a file that includes the interface layer or a Qt Widgets header, or whose same-named
// header or source does. Relative to the source tree.
QStringList screenFiles(const QString& root, const QStringList& widgets) {
    const QStringList notScreens = {"app/services/", "app/ui/", "app/database/"};
    QStringList screens;
    QDirIterator it(QDir(root).filePath(QStringLiteral("app")), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (std::any_of(notScreens.begin(), notScreens.end(), [&](const QString& folder) { return relative.startsWith(folder); })) continue;
        const QFileInfo info(path);
        const QString partner = info.dir().filePath(info.completeBaseName() + (info.suffix() == "h" ? ".cpp" : ".h"));
        if (includesWidgets(path, widgets) || (QFileInfo::exists(partner) && includesWidgets(partner, widgets))) screens << relative;
    }
    return screens;
}

}  // namespace

// Screens see their feature model and the interface layer only: no notification centre, no
// key-path or notification observers, no dispatch queues (held or posted to), no cross-thread
// invokeMethod and no downcasts. They reach the interface thread through the Qt bridge
// (callbackOn, runOn, observe), which their feature models use on their behalf.
TEST(Layering, ScreenFilesUseOnlyTheirFeatureModelsAndTheBridge) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const QStringList widgets = widgetHeaders();
    ASSERT_FALSE(widgets.isEmpty()) << "no Qt Widgets headers found";
    struct Rule {
        const char* name;
        QRegularExpression pattern;
    };
    const Rule rules[] = {
        {"includes the notification centre", QRegularExpression(QStringLiteral("#\\s*include\\s*\"platform/notifications/"))},
        {"adds an observer", QRegularExpression(QStringLiteral("\\baddObserver\\s*\\("))},
        {"observes a key path", QRegularExpression(QStringLiteral("\\bobserveKeyPath\\s*\\("))},
        {"uses a dispatch queue", QRegularExpression(QStringLiteral("\\bDispatchQueue\\b"))},
        {"calls invokeMethod", QRegularExpression(QStringLiteral("\\binvokeMethod\\s*\\("))},
        {"downcasts", QRegularExpression(QStringLiteral("\\bdynamic_(pointer_)?cast\\b"))},
        {"holds the main queue", QRegularExpression(QStringLiteral("\\w\\s*(=|\\{)\\s*(platform::)?(DispatchQueue::)?main\\(\\)"))},
        {"notifies on the main queue", QRegularExpression(QStringLiteral("\\bnotify\\s*\\(\\s*[\\w:]*main\\(\\)"))},
    };
    const QStringList screens = screenFiles(root, widgets);
    ASSERT_FALSE(screens.isEmpty());
    QStringList offences;
    for (const QString& screen : screens) {
        const QString code = codeOf(QDir(root).filePath(screen));
        for (const Rule& rule : rules) {
            if (rule.pattern.match(code).hasMatch()) offences << screen + QStringLiteral(": ") + QString::fromLatin1(rule.name);
        }
    }
    for (const QString& offence : offences) ADD_FAILURE() << offence.toStdString();
}
