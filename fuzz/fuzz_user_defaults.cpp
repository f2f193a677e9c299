// The user-defaults reader: the input is the JSON file of a suite, opened and read through the
// public interface with every typed reading of every key; nothing may crash, whatever the file
// holds.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/core/paths.h"
#include "platform/defaults/user_defaults.h"

namespace {

const QString kSuite = QStringLiteral("fuzz");
std::unique_ptr<QTemporaryDir> home;
QString suiteFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    home = std::make_unique<QTemporaryDir>();
    if (!home->isValid()) std::abort();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
    suiteFolder = platform::configDirectory();
    if (!platform::ensureDirectory(suiteFolder)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A file that is not a JSON object is moved aside: start every input from an empty folder.
    QDir folder(suiteFolder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) folder.remove(name);

    const QString path = folder.filePath(kSuite + QStringLiteral(".json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) std::abort();
    }
    // QSettings keeps parsed files keyed by path and trusts a file whose size and modification
    // time did not change: give every input its own time so each one is read.
    static std::int64_t round = 0;
    ++round;
    const timespec times[2] = {{round, 0}, {round, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) std::abort();

    platform::UserDefaults defaults(kSuite);
    const QVariantMap all = defaults.dictionaryRepresentation();
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QString& key = it.key();
        (void)defaults.value(key);
        (void)defaults.contains(key);
        (void)defaults.boolForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.doubleForKey(key);
        (void)defaults.stringForKey(key);
        (void)defaults.dataForKey(key);
        (void)defaults.dateForKey(key);
    }
    return 0;
}
