#pragma once

namespace app {

// Registers the interface's resources (colour catalogue, images) with Qt's resource system.
// They are linked into a static library, whose registration does not run by itself. Safe to call
// any number of times from any thread.
void ensureUiResources();

}  // namespace app
