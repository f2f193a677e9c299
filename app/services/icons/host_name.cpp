/*
 * Converts a domain to its ASCII form, then accepts it only if its length, labels and characters
 * all fit.
 */
#include "app/services/icons/host_name.h"

#include <QUrl>

namespace app {

std::optional<QString> validatedHostName(const QString& domain) {
    if (domain.isEmpty()) return std::nullopt;
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty() || ace.size() > 253) return std::nullopt;
    const QString host = QString::fromLatin1(ace).toLower();
    // Empty parts are kept by split, so "a..b" or "a." would yield an empty label and be refused.
    for (QStringView label : QStringView(host).split(u'.')) {
        if (label.isEmpty() || label.size() > 63) return std::nullopt;
        for (QChar c : label) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
            if (!allowed) return std::nullopt;
        }
    }
    return host;
}

}  // namespace app
