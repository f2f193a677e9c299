#include "tests/support/child_process.h"

#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace testing_support {

void endWithThisProgram(QProcess& process) {
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the line above sends no signal any more.
        if (::getppid() != parent) ::_exit(127);
    });
}

}  // namespace testing_support
