/*
 * Builds the translated strings that show the anti-tracking state, its counters and its sort
 * choice. The functions keep no state: the caller passes in the switch, the count or the date, and
 * each call looks the wording up again. Wording goes through one translation helper and counts
 * through one number helper, so both are handled the same way throughout. Where a value selects
 * the wording, a value outside the known ones gives an empty string.
 */
#include "app/anti_tracking/anti_tracking_texts.h"

#include <QCoreApplication>
#include <QLocale>

namespace app::anti_tracking::texts {

namespace {
// The context "AntiTracking" is part of the key under which Qt finds a translation, so changing it
// would detach the existing translations.
QString tr(const char* text) { return QCoreApplication::translate("AntiTracking", text); }
// QString::number writes plain digits without group separators, so 12345 becomes "12345" in every
// locale.
QString number(std::uint64_t count) { return QString::number(qulonglong(count)); }
}  // namespace

QString mainTitlePrefix() { return tr("Anti-Tracker: "); }
QString mainTitleState(bool enabled) { return enabled ? tr("Enabled") : tr("Disabled"); }
QString actionButtonTitle(bool enabled) { return enabled ? tr("Disable Anti-Tracker") : tr("Enable Anti-Tracker"); }

// Only a count of exactly 1 takes the singular sentence; 0 falls into the plural one, as in "0
// trackers have been blocked from gathering info about you".
QString additionalInfo(bool enabled, std::uint64_t count) {
    if (enabled) {
        return count == 1 ? tr("1 tracker has been blocked from gathering info about you")
                          : tr("%1 trackers have been blocked from gathering info about you").arg(number(count));
    }
    return count == 1 ? tr("1 tracker has been gathering info about you")
                      : tr("%1 trackers have been gathering info about you").arg(number(count));
}

// Converted to local time before it is split, so that date and time belong to the same zone: 23:30
// UTC at UTC+2 must read as 01:30 on the following day.
QString lastDateInfo(const QDateTime& startDate) {
    if (!startDate.isValid()) return tr("Since: Never");
    const QDateTime local = startDate.toLocalTime();
    const QLocale locale;
    return tr("Since: %1").arg(locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(" ") +
                               locale.toString(local.time(), QLocale::ShortFormat));
}

QString trackersNumber(std::uint64_t count) { return count == 1 ? tr("1 tracker") : tr("%1 trackers").arg(number(count)); }

// The numbers are the values that the controller attaches to the entries of its sort menu; both
// places must change together.
QString sortButtonTitle(std::uint64_t sortType) {
    switch (sortType) {
    case 0: return tr("Sort By: Domain");
    case 1: return tr("Sort By: Trackers Count");
    default: return {};
    }
}
QString sortTypeDomain() { return tr("Domain"); }
QString sortTypeTrackersCount() { return tr("Trackers Count"); }
QString whiteListTitle() { return tr("Sites where trackers are allowed"); }
QString whiteListEmpty() {
    return tr("No sites yet.\nSites on which you allow trackers in the browser extension appear here.");
}

QString privacyStatusTitle(int status) {
    switch (status) {
    case 0: return tr("NEEDS ACTION");
    case 1: return tr("POTENTIALLY EXPOSED");
    case 2: return tr("PROTECTED");
    default: return {};
    }
}

QString informationText(bool enabled, std::uint64_t count) {
    return enabled ? tr("%1 Trackers Blocked").arg(number(count)) : tr("%1 Trackers Active").arg(number(count));
}

// The global switch is checked first: while it is off, the whitelist state and the domain are
// ignored. With it on, a whitelisted example.com gives "Enable Anti-Tracker on example.com".
QString popoverButtonTitle(bool antiTrackingEnabled, bool domainWhitelisted, const QString& domain) {
    if (!antiTrackingEnabled) return tr("Enable Anti-Tracker");
    return domainWhitelisted ? tr("Enable Anti-Tracker on %1").arg(domain) : tr("Disable Anti-Tracker on %1").arg(domain);
}

QString domainDescription(const QString& domain) { return tr("On %1").arg(domain); }

QString activitiesButtonTitle(bool enabled, std::uint64_t count) {
    return enabled ? tr("%1 blocked").arg(number(count)) : tr("%1 active").arg(number(count));
}

}  // namespace app::anti_tracking::texts
