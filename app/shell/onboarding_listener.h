#pragma once

#include <memory>

#include "app/extension/browser_extension_connection_listener.h"
#include "app/onboarding/onboarding_environment.h"

namespace app {

// The onboarding's install step's listener: the extension link's bare listener on the first
// extension port, reporting every message it hears to the step. Main thread only.
std::unique_ptr<CWExtensionContactListener> makeOnboardingListener(CWBrowserExtensionConnectionListener::Options options = {});

}  // namespace app
