/*
 * Manages the desktop entry that starts a program at login, and recognises a run which the login
 * agent started. Writing an entry passes the program's path through two layers of escaping before
 * the file is replaced as a whole. The launch marker is used once: it is read, judged by its age
 * and then removed.
 */
#include "app/shell/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "common/constants.h"
#include "platform/defaults/user_defaults.h"

namespace app {

namespace {

// One argument in double quotes, with the characters that stay special inside them escaped.
QString quotedArgument(const QString& argument) {
    // The quotes are added even around an empty argument, which would otherwise vanish from the
    // command.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

}  // namespace

QString desktopEntryExecValue(const QStringList& arguments) {
    QStringList quoted;
    for (const QString& argument : arguments) quoted << quotedArgument(argument);
    const QString command = quoted.join(QLatin1Char(' '));
    // The key's value is a string: its own escapes come on top of the quoting above.
    QString value;
    // Readers undo this layer first, so it must come last: /opt/100%/a$b is quoted as
    // "/opt/100%/a\$b" and ends up as "/opt/100%%/a\\$b".
    for (const QChar c : command) {
        if (c == QLatin1Char('\\')) value += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n')) value += QLatin1String("\\n");
        else if (c == QLatin1Char('\t')) value += QLatin1String("\\t");
        else if (c == QLatin1Char('\r')) value += QLatin1String("\\r");
        else if (c == QLatin1Char('%')) value += QLatin1String("%%");
        else value += c;
    }
    return value;
}

QString autostartEntryPathIn(const QString& folder, const QString& identifier) {
    const QString where = folder.isEmpty()
                              ? QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("autostart"))
                              : folder;
    return QDir(where).filePath(identifier + QStringLiteral(".desktop"));
}

void writeAutostartEntry(const QString& path, bool enabled, const QString& name, const QString& program) {
    if (!enabled) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry on commit(), so a failed write
    // leaves the earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Both values go into one arg() call; with chained calls, a %2 inside the name would be
    // replaced too.
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n"
                              "NoDisplay=true\n")
                              .arg(name, desktopEntryExecValue({program}));
    file.write(entry.toUtf8());
    file.commit();
}

bool takeAgentLaunchMarker(platform::UserDefaults& group, const QDateTime& now, std::chrono::seconds lifetime) {
    const QVariant marker = group.value(QString::fromLatin1(shared::kCorvaneLauncherKey));
    const std::optional<QDateTime> stored = group.dateForKey(QString::fromLatin1(shared::kCorvaneLauncherDateKey));
    // With a lifetime of 60 seconds, a marker 60 seconds old passes and one 61 seconds old fails.
    // A date in the future gives a negative age, which passes the first test, so the second one
    // limits it. A missing date is never fresh.
    const bool fresh = stored && stored->isValid() && stored->secsTo(now) <= lifetime.count() &&
                       now.secsTo(*stored) <= 5;  // a little clock skew between the two programs
    const bool fromAgent = marker.typeId() == QMetaType::QString &&
                           marker.toString() == QLatin1String(shared::kCWLaunchedFromAgentArgument) && fresh;
    // Both values have been read by now; removing them earlier would make every launch look like
    // the user's.
    group.remove(QString::fromLatin1(shared::kCorvaneLauncherKey));
    group.remove(QString::fromLatin1(shared::kCorvaneLauncherDateKey));
    group.synchronize();
    return fromAgent;
}

}  // namespace app
