#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/sodium_init.h"

// Application tests run with a QApplication, so widgets can be made (QT_QPA_PLATFORM=offscreen
// in CTest), and the main queue and the network thread work as in the program.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest does it to find them) needs no application, and so no display
    // platform: it works from any shell.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    shared::ensureSodium();
    // The application becomes active with the first window it shows. Each test runs in a process
    // of its own, so without this its first window would also be the application's first
    // activation, which screens that act on activation would take for the person coming back.
    // One window shown and closed here gives every test the state of a program already in use.
    {
        QWidget first;
        first.show();
        // Asked for: on an X server without a window manager (the x11 tests' Xvfb) a window
        // becomes active only when it asks to.
        first.activateWindow();
        if (!QTest::qWaitForWindowActive(&first, 30000)) qWarning("the first window did not become active");
    }
    QCoreApplication::processEvents();
    return RUN_ALL_TESTS();
}
