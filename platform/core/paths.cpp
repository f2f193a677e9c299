/*
 * Finds and creates the per-user folders, and replaces or sets aside files in ways meant to keep
 * existing data. The three folder getters share one helper, which builds the path through
 * ensureDirectory() and then corrects the mode. Writing goes through a temporary file, a rename
 * and a sync of the folder. Failures are logged or returned to the caller, never thrown.
 */
#include "platform/core/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/constants.h"
#include "platform/core/log.h"

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// <XDG base>/<base bundle id>, created 0700; our own folder is tightened to 0700 if it was looser.
QString bundleFolder(QStandardPaths::StandardLocation location) {
    QString base = QStandardPaths::writableLocation(location);
    // Qt returns an empty string when it cannot determine the location; the bundle folder then
    // goes directly under the home folder.
    if (base.isEmpty()) base = QDir::homePath();
    QString path = QDir(base).filePath(QString::fromLatin1(shared::kCorvaneBaseBundleID));
    // The path is returned even if creation fails, so callers learn of the failure only from the
    // log or from their next file operation.
    if (ensureDirectory(path)) {
        struct stat st {};
        QByteArray native = QFile::encodeName(path);
        // The mask includes the setuid, setgid and sticky bits, so 02700 is reset just as 0755 is.
        if (::stat(native.constData(), &st) == 0 && (st.st_mode & 07777) != kFolderMode) {
            if (::chmod(native.constData(), kFolderMode) != 0)
                log("Could not set mode 0700 on " + path.toStdString() + ": " + errnoText().toStdString());
        }
    }
    return path;
}

// A rename is durable only once the folder holding the name is synced too. This is best effort: a
// failure here is not reported, since the new file is already in place.
void syncDirectory(const QString& directory) {
    int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

QString cachesDirectory() { return bundleFolder(QStandardPaths::GenericCacheLocation); }
QString applicationSupportDirectory() { return bundleFolder(QStandardPaths::GenericDataLocation); }
QString configDirectory() { return bundleFolder(QStandardPaths::GenericConfigLocation); }

bool ensureDirectory(const QString& path) {
    if (path.isEmpty()) return false;
    // Resolves relative paths against the working directory and removes "." and "..", so that each
    // part below is a real level.
    QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Walk down from the root, creating each missing level with mode 0700.
    QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    // For "/a/b" this becomes "/a" and then "/a/b"; for "/" there are no parts and the result is
    // true.
    QString current;
    for (const QString& part : parts) {
        current += u'/' + part;
        QByteArray native = QFile::encodeName(current);
        // Trying mkdir first, rather than checking first, leaves no gap in which another process
        // could create the folder and make this fail. Levels that already exist keep their mode.
        if (::mkdir(native.constData(), kFolderMode) == 0) continue;
        if (errno != EEXIST) {
            log("Could not create folder " + current.toStdString() + ": " + errnoText().toStdString());
            return false;
        }
        // stat() follows symbolic links, so a link to a folder is accepted as a level, while a
        // dangling link is refused.
        struct stat st {};
        if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            log("Could not create folder " + current.toStdString() + ": a file of that name exists");
            return false;
        }
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* errorMessage) {
    auto fail = [&](const QString& why) {
        if (errorMessage) *errorMessage = why;
        return false;
    };
    QSaveFile file(path);
    // No direct-write fallback: without a temporary file beside the target there is no atomicity.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot open %1 for writing: %2").arg(path, file.errorString()));
    // Set before any data is written, so the contents never sit in a file with a looser mode.
    if (!file.setPermissions(kFilePermissions)) {
        file.cancelWriting();
        return fail(QStringLiteral("cannot set the mode of %1: %2").arg(path, file.errorString()));
    }
    if (file.write(data) != data.size()) {
        // Copied before cancelWriting(), which records an error of its own.
        QString why = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("cannot write %1: %2").arg(path, why));
    }
    // commit() flushes, fsyncs the temporary file and renames it over the target.
    if (!file.commit()) return fail(QStringLiteral("cannot save %1: %2").arg(path, file.errorString()));
    syncDirectory(QFileInfo(path).absolutePath());
    if (errorMessage) errorMessage->clear();
    return true;
}

std::optional<QString> moveAside(const QString& path) {
    if (!QFileInfo::exists(path)) return std::nullopt;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    // Tries the plain name, then "-1" up to "-999". The stamp has a resolution of one second, so
    // files moved within the same second need the counter.
    for (int counter = 0; counter < 1000; ++counter) {
        QString candidate = counter == 0 ? base : base + u'-' + QString::number(counter);
        // exists() follows links and reports a dangling one as absent, so the link itself is
        // tested as well.
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) continue;
        // link + unlink never replaces a name that appeared meanwhile (rename would).
        QByteArray from = QFile::encodeName(path);
        QByteArray to = QFile::encodeName(candidate);
        if (::link(from.constData(), to.constData()) == 0) {
            // If the old name cannot be removed, the new one is taken away again, so that the file
            // does not stay under both names.
            if (::unlink(from.constData()) != 0) {
                ::unlink(to.constData());
                break;
            }
        } else if (errno == EEXIST) {
            // The name was taken between the check and link(), so the next counter is tried.
            continue;
        } else if (::rename(from.constData(), to.constData()) != 0) {  // e.g. a folder, or no hard links
            break;
        }
        log("Moved damaged file " + path.toStdString() + " aside to " + candidate.toStdString());
        return candidate;
    }
    log("Could not move damaged file " + path.toStdString() + " aside: " + errnoText().toStdString());
    return std::nullopt;
}

}  // namespace platform
