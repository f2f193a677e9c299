#pragma once

#include <QString>

#include <optional>

namespace app {

// The domain as a DNS host name fit to name a request and a file: converted to ASCII (IDNA),
// lower-cased, only letters, digits, hyphens and dots, labels of 1 to 63 characters, at most
// 253 in all (so no leading or trailing dot and no ".."). nullopt for anything else, such as a
// text holding "/", "@", ":" or "..".
std::optional<QString> validatedHostName(const QString& domain);

}  // namespace app
