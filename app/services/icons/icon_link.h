#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace app {

// The "href" of the first element at "html/head/link" whose "rel" is exactly "icon" or
// "shortcut icon" (case-sensitive), in document order; nullopt when there is none (or it has no
// "href") or the data cannot be parsed. The page is read with libxml2's HTML parser, which
// repairs broken markup, never loads anything from the network and never expands external
// entities. Safe on any thread.
std::optional<QString> iconPathFromHtml(const QByteArray& page);

}  // namespace app
