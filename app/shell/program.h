#pragma once

#include <functional>

namespace app {

class CWAppDelegate;

namespace ui {
class Application;
}

// The corvane program from start to exit: makes the Qt application, claims the single instance,
// runs the launch sequence and the event loop, and answers the exit status. Everything made here
// is released before it returns, while Qt is still up. afterLaunch, when given, runs once the
// launch sequence is done and before the event loop starts (test programs drive the menus
// from there).
int runProgram(int argc, char** argv,
               const std::function<void(CWAppDelegate& delegate, ui::Application& application)>& afterLaunch = {});

}  // namespace app
