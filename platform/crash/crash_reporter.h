#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Writes a small report when the process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS): the signal, the version and the backtrace, one file per
// crash in the reports folder. The handler uses async-signal-safe calls only (open, write,
// rename, close, getpid, clock_gettime, glibc's backtrace and backtrace_symbols_fd, whose
// library is loaded at start()), runs on an alternate stack on the thread that called start()
// (so a stack overflow there is reported too), and then lets the signal end the process as it would have.
// A report is written under a hidden temporary name and renamed when complete, so
// pendingReports() never sees a half-written one.
class CrashReporter {
public:
    // The report files' name ends with this.
    static constexpr const char* kReportSuffix = ".crash";

    // Installs the handlers; reports go to folder (created with mode 0700). Once per process:
    // later calls change nothing and answer false, as does a folder that cannot be made.
    // Main thread, before other threads depend on the signal dispositions.
    static bool start(const QString& folder, const QString& version);
    static bool isStarted();

    // The complete reports in folder, oldest first (by name: each starts with the crash time).
    static QStringList pendingReports(const QString& folder);
};

}  // namespace platform
