/*
 * Turns the engine's exposed e-mail and breach objects into values the screens can show: Qt
 * strings, UTC dates, icon names and provider links. The account and breach classes are thin
 * handles that hold a shared pointer and cache nothing, so each getter reads the engine object
 * again and a copy sees the same state. Provider details come from a fixed table, looked up by the
 * word cut out of the address. Site icons live in a shared store keyed by domain, outside the
 * handles.
 */
#include "app/dark_web/dark_web_account.h"

#include <QColor>
#include <QLocale>
#include <QStringList>

#include <array>

#include "app/services/icons/web_server_icons_store.h"

namespace app::dark_web {

namespace {

// The engine's time is in seconds and Qt's is in milliseconds; the cast drops what is left below
// one, so 1.2345 s becomes 1234 ms. The result is in UTC, and code that shows a day must convert
// it to local time first.
QDateTime dateOf(engine::Timestamp time) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(engine::secondsSince1970(time) * 1000.0), Qt::UTC);
}

// Keeps a missing text apart from an empty one: no value stays no value, while "" becomes an empty
// QString.
std::optional<QString> textOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

struct ProviderRow {
    const char* word;
    EmailDomain domain;
};

// Built once, on the first call, and shared by reference afterwards. Several words may lead to one
// provider, as "me" and "mac" do. An empty icon name marks a provider without its own image, which
// the icon getters replace with a generic one. The array size must match the rows: with too few,
// the last entries would hold a null word.
const std::array<ProviderRow, 23>& providerTable() {
    static const QString gmail = QStringLiteral("https://myaccount.google.com/signinoptions/password");
    static const QString yahoo = QStringLiteral("https://login.yahoo.com/account/security");
    static const QString aol = QStringLiteral("https://login.aol.com/account/security");
    static const QString comcast = QStringLiteral("https://customer.xfinity.com/#/settings/security");
    static const QString microsoft = QStringLiteral("https://account.live.com/password/change");
    static const QString icloud = QStringLiteral("https://appleid.apple.com/account/manage");
    static const QString inbox = QStringLiteral("https://www.inbox.com/account/");
    static const QString zoho = QStringLiteral("https://accounts.zoho.com/home#security/password");
    static const QString gmx = QStringLiteral("https://www.gmx.com/mail/settings/password/");
    static const QString fastmail = QStringLiteral("https://app.fastmail.com/settings/security/password");
    static const QString hushmail = QStringLiteral("https://www.hushmail.com/preview/hushmail/settings/");
    static const std::array<ProviderRow, 23> table{{
        {"googlemail", {"Gmail", "Gmail", gmail}},     {"gmail", {"Gmail", "Gmail", gmail}},
        {"yahoo", {"Yahoo", "Yahoo", yahoo}},          {"rocketmail", {"Yahoo", "Yahoo", yahoo}},
        {"ymail", {"Yahoo", "Yahoo", yahoo}},          {"aol", {"AOL", "AOL", aol}},
        {"games", {"AOL", "AOL", aol}},                {"wow", {"AOL", "AOL", aol}},
        {"love", {"AOL", "AOL", aol}},                 {"ygm", {"AOL", "AOL", aol}},
        {"comcast", {"Comcast", "Comcast", comcast}},  {"hotmail", {"LiveHotmail", "LiveHotmail", microsoft}},
        {"icloud", {"Icloud", "Icloud", icloud}},      {"me", {"Icloud", "Icloud", icloud}},
        {"mac", {"Icloud", "Icloud", icloud}},         {"outlook", {"Outlook", "Outlook", microsoft}},
        {"live", {"Outlook", "Outlook", microsoft}},   {"msn", {"Outlook", "Outlook", microsoft}},
        {"inbox", {"Inbox", "", inbox}},               {"zoho", {"Zoho Mail", "", zoho}},
        {"gmx", {"GMX", "", gmx}},                     {"fastmail", {"FastMail", "", fastmail}},
        {"hushmail", {"HushMail", "", hushmail}},
    }};
    return table;
}

}  // namespace

DarkWebAccountScanState scanStateFrom(engine::ExposedEmail::ScanState state) {
    switch (state) {
    case engine::ExposedEmail::ScanState::scanning: return DarkWebAccountScanState::scanning;
    case engine::ExposedEmail::ScanState::scanFinished: return DarkWebAccountScanState::scanFinished;
    case engine::ExposedEmail::ScanState::undefined: break;
    }
    // Reached for the undefined state, and for a value outside the enumeration as well.
    return DarkWebAccountScanState::undefined;
}

QString emailDomainWord(const QString& email) {
    const QString provider = email.split(u'@').last();
    return provider.split(u'.').first();
}

std::optional<EmailDomain> emailDomainFor(const QString& word) {
    for (const ProviderRow& row : providerTable()) {
        if (word == QLatin1String(row.word)) return row.domain;
    }
    return std::nullopt;
}

// ---- DarkWebBreach ----

DarkWebBreach::DarkWebBreach(std::shared_ptr<engine::ExposedEmailBreach> breach) : breach_(std::move(breach)) {}

std::optional<QDateTime> DarkWebBreach::addedDate() const {
    if (auto date = breach_->addedDate()) return dateOf(*date);
    return std::nullopt;
}
std::optional<QDateTime> DarkWebBreach::breachDate() const {
    if (auto date = breach_->breachDate()) return dateOf(*date);
    return std::nullopt;
}
std::optional<QString> DarkWebBreach::breachDescription() const { return textOf(breach_->breachDescription()); }
std::optional<QString> DarkWebBreach::domain() const { return textOf(breach_->domain()); }
std::optional<QString> DarkWebBreach::title() const { return textOf(breach_->title()); }
std::optional<QString> DarkWebBreach::username() const { return textOf(breach_->username()); }
std::optional<QString> DarkWebBreach::password() const { return textOf(breach_->password()); }
std::optional<bool> DarkWebBreach::hasPassword() const { return breach_->hasPassword(); }
bool DarkWebBreach::isComplete() const { return breach_->isComplete(); }
void DarkWebBreach::setComplete(bool complete) { breach_->setComplete(complete); }

QImage DarkWebBreach::icon() const { return CWWebServerIconsStore::sharedStore()->iconForDomain(domain().value_or(QString())); }

// Const because only the shared store changes: every breach with the same domain then gets this
// image from icon().
void DarkWebBreach::setIcon(const QImage& image) const {
    if (image.isNull()) return;
    CWWebServerIconsStore::sharedStore()->storeIcon(image, domain().value_or(QString()));
}

// ---- DarkWebAccount ----

DarkWebAccount::DarkWebAccount(std::shared_ptr<engine::ExposedEmail> email) : email_(std::move(email)) {}

QString DarkWebAccount::email() const { return QString::fromStdString(email_->email()); }
DarkWebAccountScanState DarkWebAccount::state() const { return scanStateFrom(email_->scanState()); }
QDateTime DarkWebAccount::scanDate() const { return dateOf(email_->scanDate()); }
QDateTime DarkWebAccount::addedDate() const { return dateOf(email_->addedDate()); }

QString DarkWebAccount::accountInfoIcon() const {
    auto domain = emailDomainFor(emailDomainWord(email()));
    return domain && !domain->iconName.isEmpty() ? domain->iconName : QStringLiteral("OtherMail");
}
QString DarkWebAccount::accountDetailsIcon() const {
    auto domain = emailDomainFor(emailDomainWord(email()));
    return domain && !domain->iconName.isEmpty() ? domain->iconName : QStringLiteral("OtherMailWhite");
}
std::optional<QString> DarkWebAccount::emailServiceName() const {
    const QString word = emailDomainWord(email());
    if (auto domain = emailDomainFor(word)) return domain->serviceName;
    return word;
}
std::optional<QString> DarkWebAccount::changePasswordURLString() const {
    if (auto domain = emailDomainFor(emailDomainWord(email()))) return domain->changePasswordURLString;
    return std::nullopt;
}
bool DarkWebAccount::isCompleted() const { return email_->isCompleted(); }
bool DarkWebAccount::isMainAccount() const { return email_->isMainEmail(); }
bool DarkWebAccount::isConfirmed() const { return email_->isConfirmed(); }
bool DarkWebAccount::hasBreaches() const { return !email_->allBreaches().empty(); }
std::size_t DarkWebAccount::breachCount() const { return email_->allBreaches().size(); }

// The elements wrap shared pointers, so setComplete() on one of them reaches the engine's breach,
// not a copy of it.
std::vector<DarkWebBreach> DarkWebAccount::breaches() const {
    std::vector<DarkWebBreach> list;
    for (auto& breach : email_->allBreaches()) list.emplace_back(std::move(breach));
    return list;
}

QString scanDateLabel(const QVariant& value, const QColor& textPrimary) {
    // The type is compared exactly, so a QDate or a date written as text gives an empty label
    // although QVariant could convert it.
    if (value.metaType().id() != QMetaType::QDateTime || !value.toDateTime().isValid()) return {};
    // Local time must come before date(): a scan at 23:30 UTC on 1 May falls on 2 May two hours
    // east of it.
    const QString date = QLocale().toString(value.toDateTime().toLocalTime().date(), QLocale::LongFormat);
    QColor faded = textPrimary;
    faded.setAlphaF(0.5);
    const QString format = QStringLiteral("Last Scan: %1");
    // The text before the placeholder, here "Last Scan: ", is cut out so that it can have a colour
    // of its own.
    const QString prefix = format.left(format.indexOf(QLatin1String("%1")));
    const QString fadedCss = QStringLiteral("rgba(%1,%2,%3,%4)").arg(faded.red()).arg(faded.green()).arg(faded.blue()).arg(faded.alphaF());
    // Both texts are escaped because the label is read as rich text. Passing the four strings in
    // one arg() call fills them in a single pass, so a "%1" inside a value would not be replaced.
    return QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
        .arg(fadedCss, prefix.toHtmlEscaped(), textPrimary.name(QColor::HexRgb), date.toHtmlEscaped());
}

}  // namespace app::dark_web
