// Starts the stand-in services as a test does, prints "standin PID" and dies at once by SIGKILL,
// without stopping them: a test program that crashed or that CTest killed after its time-out.
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include "tests/support/standin_process.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing_support::StandinProcess standin;
    if (!standin.isRunning()) return 1;
    std::printf("standin %lld\n", static_cast<long long>(standin.processId()));
    std::fflush(stdout);
    ::raise(SIGKILL);
    return 2;
}
