#include "app/ui/controls/resources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initCorvaneUiResources() { Q_INIT_RESOURCE(corvane_ui); }

namespace app {

void ensureUiResources() {
    static std::once_flag once;
    std::call_once(once, initCorvaneUiResources);
}

}  // namespace app
