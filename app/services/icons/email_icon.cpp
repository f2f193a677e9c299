/*
 * Maps the first label of a mail domain to a provider's logo through a fixed table, and loads the
 * picture by asset name.
 */
#include "app/services/icons/email_icon.h"

#include "app/services/icons/asset_images.h"

namespace app {
namespace {

struct ProviderRow {
    const char* label;
    const char* image;
};
// Labels must be written in lower case, since only the looked-up text is lowered; whole labels are
// compared, so "gmail" matches and "gmailx" does not.
constexpr ProviderRow kProviders[] = {
    {"googlemail", "Gmail"}, {"gmail", "Gmail"},     {"yahoo", "Yahoo"},         {"rocketmail", "Yahoo"},
    {"ymail", "Yahoo"},      {"aol", "AOL"},         {"games", "AOL"},           {"wow", "AOL"},
    {"love", "AOL"},         {"ygm", "AOL"},         {"comcast", "Comcast"},     {"hotmail", "LiveHotmail"},
    {"icloud", "Icloud"},    {"me", "Icloud"},       {"mac", "Icloud"},          {"outlook", "Outlook"},
    {"live", "Outlook"},     {"msn", "Outlook"},
};

}  // namespace

std::optional<QString> emailIconName(const QString& label) {
    const QString lower = label.toLower();
    for (const auto& row : kProviders) {
        if (lower == QLatin1String(row.label)) return QString::fromLatin1(row.image);
    }
    return std::nullopt;
}

QImage emailIconForDomain(const QString& label) {
    const auto name = emailIconName(label);
    return name ? assetImage(*name) : QImage();
}

QImage iconForEmail(const QString& email) {
    const QString domain = email.section(u'@', -1);
    // "yahoo.co.uk" gives "yahoo" and its logo, whereas "mail.yahoo.com" gives "mail", which has
    // no row.
    return emailIconForDomain(domain.section(u'.', 0, 0));
}

}  // namespace app
