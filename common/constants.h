#pragma once

// Identifiers shared by every Quillon deliverable (application, Engine, Ovrel, agent).
namespace shared {

// Base bundle identifier: names the keychain service, the caches folder and the settings suite.
inline constexpr const char* kCorvaneBaseBundleID = "app.quillon.corvane";
// Application group: the settings suite shared by the application and the login agent.
inline constexpr const char* kCorvaneGroupID = "group.app.quillon.corvane";
// Keychain access group under which the Engine keeps its items.
inline constexpr const char* kCorvaneKeychainGroupID = "app.quillon.corvane.shared";

// The login agent's hand-off in the application-group suite: kCWLaunchedFromAgentArgument under
// kCorvaneLauncherKey, with the time the agent stored it under kCorvaneLauncherDateKey. The agent
// writes them; the application reads and removes them at start-up.
inline constexpr const char* kCorvaneLauncherKey = "CorvaneLauncherKey";
inline constexpr const char* kCWLaunchedFromAgentArgument = "--launched-from-agent";
inline constexpr const char* kCorvaneLauncherDateKey = "CorvaneLauncherDate";

}  // namespace shared
