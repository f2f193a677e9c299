#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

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
