#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Lookup of parameters in a URL's query or fragment ("a=1&b=2"). Stateless, safe on any thread.
namespace app {

// Splits query at "&", each part at "="; parts that do not split into exactly two pieces are
// skipped; both pieces are percent-decoded (a "+" stays a "+"). The value of the last part whose
// decoded name equals name exactly; nullopt when none matches or query is absent.
std::optional<QString> parameterForKey(const QString& name, const std::optional<QString>& query);
// The same over the URL's query and fragment, read in their percent-encoded form.
std::optional<QString> queryValue(const QUrl& url, const QString& name);
std::optional<QString> fragmentValue(const QUrl& url, const QString& name);

}  // namespace app
