#pragma once

#include <string>

namespace testing_support {

// The service and access group the keychain tests store their items under, apart from any the
// app itself uses.
inline const std::string kKeychainTestService = "app.quillon.corvane.test";
inline const std::string kKeychainTestGroup = "app.quillon.corvane.shared";

}  // namespace testing_support
