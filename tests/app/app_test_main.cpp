#include <QApplication>

#include <gtest/gtest.h>

#include "common/sodium_init.h"

// Application tests run with a QApplication, so widgets can be made (QT_QPA_PLATFORM=offscreen
// in CTest), and the main queue and the network thread work as in the program.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    shared::ensureSodium();
    return RUN_ALL_TESTS();
}
