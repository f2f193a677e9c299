#include <memory>

#include "app/extension/extension_origin_prompt.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

void addExtensionScreens() {
    add(QStringLiteral("extension_origin_prompt"), QStringLiteral("chrome"), [] {
        return std::make_unique<app::ExtensionOriginPrompt>(QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop"));
    });
    add(QStringLiteral("extension_origin_prompt"), QStringLiteral("firefox"), [] {
        return std::make_unique<app::ExtensionOriginPrompt>(QStringLiteral("moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab"));
    });
}

}  // namespace gallery
