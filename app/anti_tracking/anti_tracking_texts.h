#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// The user-facing texts of the anti-tracking pane and the extension pop-over, in one place.
namespace app::anti_tracking::texts {

// "Enabled" or "Disabled", after "Anti-Tracker: ".
QString mainTitlePrefix();
QString mainTitleState(bool enabled);
QString actionButtonTitle(bool enabled);
// How many trackers were blocked (on) or gathered info (off) since the counters started.
QString additionalInfo(bool enabled, std::uint64_t count);
// "Since: <long date, short time>" in the current locale, or "Since: Never" without a date.
QString lastDateInfo(const QDateTime& startDate);
// "1 tracker" or "<n> trackers".
QString trackersNumber(std::uint64_t count);
// "Sort By: Domain" (0), "Sort By: Trackers Count" (1), empty for any other value.
QString sortButtonTitle(std::uint64_t sortType);
QString sortTypeDomain();
QString sortTypeTrackersCount();
QString whiteListTitle();
QString whiteListEmpty();

// The pop-over.
QString privacyStatusTitle(int status);  // empty for an unknown status
QString informationText(bool enabled, std::uint64_t count);
QString popoverButtonTitle(bool antiTrackingEnabled, bool domainWhitelisted, const QString& domain);
QString domainDescription(const QString& domain);
QString activitiesButtonTitle(bool enabled, std::uint64_t count);

}  // namespace app::anti_tracking::texts
