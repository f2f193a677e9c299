/*
 * Collects the machine facts for statistics from two sources. The base class asks Qt and turns its
 * placeholder answers into nullopt, so that a sender can tell a missing fact from a real one. The
 * derived class asks the system information service and leaves language and screen size to the
 * base class.
 */
#include "app/services/statistics/statistic_system_facts.h"

#include "app/services/system_information.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSysInfo>

namespace app {

std::optional<QString> StatisticSystemFacts::systemVersion() const {
    const QString version = QSysInfo::productVersion();
    // Qt answers "unknown" when it cannot tell the version; that text must not be reported as one.
    if (version.isEmpty() || version == QLatin1String("unknown")) return std::nullopt;
    return version;
}

std::optional<QString> StatisticSystemFacts::languageCode() const {
    const QLocale::Language language = QLocale().language();
    if (language == QLocale::C || language == QLocale::AnyLanguage) return std::nullopt;
    const QString code = QLocale::languageToCode(language);
    if (code.isEmpty()) return std::nullopt;
    return code;
}

std::optional<QSizeF> StatisticSystemFacts::mainScreenSize() const {
    // The primary screen exists only under a QGuiApplication; the cast also gives null when there
    // is no application object.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return QSizeF(screen->geometry().size());
}

std::optional<QString> MachineStatisticFacts::systemVersion() const {
    const QString version = CWSystemInformation::systemVersion();
    // An empty answer from the service falls back to Qt's version, which may still be nullopt.
    if (version.isEmpty()) return StatisticSystemFacts::systemVersion();
    return version;
}

std::optional<QString> MachineStatisticFacts::deviceID() const { return CWSystemInformation::deviceID(); }

std::optional<QString> MachineStatisticFacts::modelIdentifier() const { return CWSystemInformation::modelIdentifier(); }

std::optional<QString> MachineStatisticFacts::defaultBrowser() const { return CWSystemInformation::defaultBrowser(); }

std::optional<QStringList> MachineStatisticFacts::installedBrowsers() const { return CWSystemInformation::installedBrowsers(); }

}  // namespace app
