#include "app/shell/autostart_entry.h"

namespace app {

namespace {

// One argument in double quotes, with the characters that stay special inside them escaped.
QString quotedArgument(const QString& argument) {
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

}  // namespace app
