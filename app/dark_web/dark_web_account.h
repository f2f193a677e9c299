#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/exposed_data/exposed_email.h"

namespace app::dark_web {

// The scan state of a monitored address as the screens show it.
enum class DarkWebAccountScanState : std::uint8_t { undefined, scanning, scanFinished };
DarkWebAccountScanState scanStateFrom(engine::ExposedEmail::ScanState state);

// A known mail provider: its name, the image of its icon (empty when it has none of its own) and
// the web page where its users change their password.
struct EmailDomain {
    QString serviceName;
    QString iconName;
    QString changePasswordURLString;
};

// The provider word of an address: the part after its last "@", up to its first ".".
QString emailDomainWord(const QString& email);
// The provider whose word is exactly this one (case-sensitive), or none.
std::optional<EmailDomain> emailDomainFor(const QString& word);

// One breach of a monitored address, read-only apart from the handled flag and the site icon.
// A light handle: copies show the same breach.
class DarkWebBreach {
public:
    explicit DarkWebBreach(std::shared_ptr<engine::ExposedEmailBreach> breach);

    std::optional<QDateTime> addedDate() const;
    std::optional<QDateTime> breachDate() const;
    std::optional<QString> breachDescription() const;
    std::optional<QString> domain() const;
    std::optional<QString> title() const;
    std::optional<QString> username() const;
    std::optional<QString> password() const;
    std::optional<bool> hasPassword() const;
    bool isComplete() const;
    // Goes to the Engine, which recomputes the address's completion and stores it.
    void setComplete(bool complete);

    // The site icon in the shared icon store, under the domain ("" without one).
    QImage icon() const;
    // Stores the image under the same domain; a null image changes nothing.
    void setIcon(const QImage& image) const;

    const std::shared_ptr<engine::ExposedEmailBreach>& engineBreach() const { return breach_; }

private:
    std::shared_ptr<engine::ExposedEmailBreach> breach_;
};

// One monitored address as the screens see it. A light handle over the Engine's object: two
// handles are the same account when they hold the very same object (isSame), and name the same
// address when their e-mails are equal.
class DarkWebAccount {
public:
    explicit DarkWebAccount(std::shared_ptr<engine::ExposedEmail> email);

    QString email() const;
    DarkWebAccountScanState state() const;
    QDateTime scanDate() const;
    QDateTime addedDate() const;
    // Image names of the provider icon in lists and in the details header.
    QString accountInfoIcon() const;
    QString accountDetailsIcon() const;
    // The provider's name, else the provider word as written.
    std::optional<QString> emailServiceName() const;
    std::optional<QString> changePasswordURLString() const;
    bool isCompleted() const;
    bool isMainAccount() const;
    bool isConfirmed() const;
    bool hasBreaches() const;
    std::size_t breachCount() const;
    // In the Engine's order.
    std::vector<DarkWebBreach> breaches() const;

    bool isSame(const DarkWebAccount& other) const { return email_ == other.email_; }
    const std::shared_ptr<engine::ExposedEmail>& exposedEmail() const { return email_; }

private:
    std::shared_ptr<engine::ExposedEmail> email_;
};

// The "Last Scan: <date>" label of an account row, as rich text: the prefix in the primary text
// colour at half opacity, the date (long format of the locale, no time) in full colour; 12 pt in
// the application font. Empty for anything that is not a valid date.
QString scanDateLabel(const QVariant& value, const QColor& textPrimary);

}  // namespace app::dark_web
