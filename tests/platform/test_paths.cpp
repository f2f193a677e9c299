/*
 * Checks against the real file system that the application's folders are private to the user, that
 * an atomic write either replaces a file whole or leaves it as it was, and that a file moved aside
 * keeps its content under a free name. ScopedXdgHome gives each test folders of its own, from
 * which its paths are built. Two tests provoke failures with a read-only folder and a file-size
 * limit, and undo these before they read the files back.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/paths.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

using platform::applicationSupportDirectory;
using platform::cachesDirectory;
using platform::configDirectory;
using platform::ensureDirectory;
using platform::moveAside;
using platform::writeFileAtomically;

namespace {

// Returns a marker instead of an empty array on failure, so that a missing file cannot pass for an
// empty one.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll();
}

// Lists hidden entries too, so a leftover temporary file shows up even if its name starts with a
// dot.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(Paths, BundleFoldersLiveUnderTheXdgFoldersWithMode0700) {
    testing_support::ScopedXdgHome home;
    const QString caches = cachesDirectory();
    const QString support = applicationSupportDirectory();
    const QString config = configDirectory();
    EXPECT_EQ(caches, home.path() + "/cache/app.quillon.corvane");
    EXPECT_EQ(support, home.path() + "/data/app.quillon.corvane");
    EXPECT_EQ(config, home.path() + "/config/app.quillon.corvane");
    for (const QString& folder : {caches, support, config}) {
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_EQ(testing_support::modeOf(folder), mode_t(0700)) << folder.toStdString();
    }
}

TEST(Paths, OurFolderIsTightenedTo0700WhenFoundLooser) {
    testing_support::ScopedXdgHome home;
    const QString config = configDirectory();
    ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0755), 0);
    // The folder exists by now, so the mode has to be put right on later calls too, not just when
    // the folder is created.
    EXPECT_EQ(configDirectory(), config);
    EXPECT_EQ(testing_support::modeOf(config), mode_t(0700));
}

TEST(Paths, EnsureDirectoryCreatesEveryMissingLevelWith0700AndLeavesExistingOnesAlone) {
    testing_support::ScopedXdgHome home;
    const QString base = home.path() + "/existing";
    ASSERT_TRUE(QDir().mkpath(base));
    // Set outright, because the mode that mkpath() leaves depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    const QString deep = base + "/a/b/c";
    EXPECT_TRUE(ensureDirectory(deep));
    EXPECT_TRUE(ensureDirectory(deep));  // again: fine
    // Only the levels that ensureDirectory() itself made get 0700; the folder above them keeps its
    // own mode.
    EXPECT_EQ(testing_support::modeOf(base), mode_t(0755));
    EXPECT_EQ(testing_support::modeOf(base + "/a"), mode_t(0700));
    EXPECT_EQ(testing_support::modeOf(base + "/a/b"), mode_t(0700));
    EXPECT_EQ(testing_support::modeOf(deep), mode_t(0700));

    QFile file(base + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Three paths that cannot become folders: one that is a file, one below a file, and an empty
    // one.
    EXPECT_FALSE(ensureDirectory(base + "/file"));
    EXPECT_FALSE(ensureDirectory(base + "/file/below"));
    EXPECT_FALSE(ensureDirectory(QString()));
}

TEST(Paths, AtomicWriteReplacesTheFileWithMode0600) {
    testing_support::ScopedXdgHome home;
    const QString folder = cachesDirectory();
    const QString path = folder + "/item";
    // Starts out filled, so that finding it empty afterwards proves that success clears it.
    QString error = "stale";
    ASSERT_TRUE(writeFileAtomically(path, "first", &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(contentOf(path), "first");
    EXPECT_EQ(testing_support::modeOf(path), mode_t(0600));

    // The loosened mode must not carry over: the replacement gets 0600 whatever the old file had.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // The length is 6 + 1 + 8 = 15 and has to be given, since a plain C string would end at the
    // nul.
    ASSERT_TRUE(writeFileAtomically(path, QByteArray("second\0with nul", 15)));
    EXPECT_EQ(contentOf(path), QByteArray("second\0with nul", 15));
    EXPECT_EQ(testing_support::modeOf(path), mode_t(0600));
    ASSERT_TRUE(writeFileAtomically(path, QByteArray()));
    EXPECT_EQ(contentOf(path), QByteArray());
    EXPECT_EQ(entries(folder), QStringList{"item"});  // no temporary files left behind
}

TEST(Paths, FailedAtomicWriteInAReadOnlyFolderLeavesTheOldContent) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; see the file-size-limit test";
    testing_support::ScopedXdgHome home;
    const QString folder = home.path() + "/readonly";
    ASSERT_TRUE(ensureDirectory(folder));
    const QString path = folder + "/item";
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    // Mode 0500 stops new entries in the folder but leaves the file itself writable, so the write
    // has to fail rather than fall back to overwriting in place.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    QString error;
    EXPECT_FALSE(writeFileAtomically(path, "new", &error));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_EQ(entries(folder), QStringList{"item"});
}

TEST(Paths, FailedAtomicWriteHalfwayLeavesTheOldContent) {
    // A file-size limit makes the write fail after the temporary file exists, even for root.
    testing_support::ScopedXdgHome home;
    const QString folder = cachesDirectory();
    const QString path = folder + "/item";
    ASSERT_TRUE(writeFileAtomically(path, "old content"));

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process; ignored, it lets the write beyond the limit return
    // an error instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
    // privileges.
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    // 65536 bytes against a limit of 4096. The result is kept and checked later because the limit
    // holds for the whole process, including a log the checks might write to.
    const bool written = writeFileAtomically(path, QByteArray(64 * 1024, 'x'), &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contentOf(path), "old content");
    EXPECT_EQ(testing_support::modeOf(path), mode_t(0600));
    EXPECT_EQ(entries(folder), QStringList{"item"});
}

TEST(Paths, AtomicWriteIntoAMissingFolderFailsWithAReason) {
    testing_support::ScopedXdgHome home;
    QString error;
    // The write does not create missing folders; that is left to ensureDirectory().
    EXPECT_FALSE(writeFileAtomically(home.path() + "/missing/item", "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/missing/item"));
}

TEST(Paths, MoveAsideKeepsTheFileUnderATimestampedName) {
    testing_support::ScopedXdgHome home;
    const QString folder = cachesDirectory();
    const QString path = folder + "/db";
    ASSERT_TRUE(writeFileAtomically(path, "damaged"));
    auto moved = moveAside(path);
    ASSERT_TRUE(moved.has_value());
    EXPECT_FALSE(QFileInfo::exists(path));
    // The path is escaped because its dots would otherwise match any character. The rest is a UTC
    // stamp of eight digits, T, six digits and Z, with no counter after it.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(path) + R"(\.damaged-\d{8}T\d{6}Z$)").match(*moved).hasMatch())
        << moved->toStdString();
    EXPECT_EQ(contentOf(*moved), "damaged");
    EXPECT_FALSE(moveAside(path).has_value());  // nothing there any more
}

TEST(Paths, MoveAsideNeverReplacesAnEarlierDamagedFile) {
    testing_support::ScopedXdgHome home;
    const QString folder = cachesDirectory();
    const QString path = folder + "/db";
    // Occupy the names for this second and the next two, so the new name must take a counter.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList taken;
    for (int s = 0; s < 3; ++s) {
        // Has to follow the same pattern as the names moveAside() gives, or nothing would be in
        // its way.
        const QString name = path + ".damaged-" + now.addSecs(s).toString("yyyyMMdd'T'HHmmss'Z'");
        ASSERT_TRUE(writeFileAtomically(name, "earlier"));
        taken << name;
    }
    ASSERT_TRUE(writeFileAtomically(path, "newer"));
    auto moved = moveAside(path);
    ASSERT_TRUE(moved.has_value());
    EXPECT_FALSE(taken.contains(*moved));
    // Cuts off the last dash and what follows. For a stamp with a counter that leaves one of the
    // taken names; for a plain stamp it leaves no stamp at all and matches nothing.
    const bool counted = taken.contains(moved->left(moved->lastIndexOf('-')));
    // On a slow run the clock may have passed the three occupied seconds, and then a name without
    // a counter is right too.
    EXPECT_TRUE(counted || QDateTime::currentDateTimeUtc() > now.addSecs(2)) << moved->toStdString();
    EXPECT_EQ(contentOf(*moved), "newer");
    for (const QString& name : taken) EXPECT_EQ(contentOf(name), "earlier");
}
