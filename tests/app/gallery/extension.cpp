/*
 * Registers the extension origin alert with the gallery in two states, one per extension URL
 * scheme; each factory runs once per appearance drawn.
 */
#include <memory>

#include "app/extension/extension_origin_prompt.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

void addExtensionScreens() {
    add(QStringLiteral("extension_origin_prompt"), QStringLiteral("chrome"), [] {
        return std::unique_ptr<QWidget>(app::extensionOriginAlert(QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop")).makePanel());
    });
    // Must not look like the chrome state: two identical pictures in one appearance count as a
    // failure.
    add(QStringLiteral("extension_origin_prompt"), QStringLiteral("firefox"), [] {
        return std::unique_ptr<QWidget>(app::extensionOriginAlert(QStringLiteral("moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab")).makePanel());
    });
}

}  // namespace gallery
