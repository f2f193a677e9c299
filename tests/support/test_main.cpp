#include <QCoreApplication>

#include <gtest/gtest.h>

#include "common/sodium_init.h"

// Every test program runs with a QCoreApplication so the main queue and the network thread work.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    shared::ensureSodium();
    return RUN_ALL_TESTS();
}
