#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace app {

// Mail providers' logos for e-mail addresses, by the first label of the mail domain.
// The asset name for a label (any case), such as "Gmail" for "gmail" or "Icloud" for "ME".
std::optional<QString> emailIconName(const QString& label);
// The logo for an address: the label is the first of the domain after the last "@" (the whole
// text when there is no "@"). A null image when the provider is not in the table.
QImage iconForEmail(const QString& email);
QImage emailIconForDomain(const QString& label);

}  // namespace app
