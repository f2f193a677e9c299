#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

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

    // Installs the handlers; reports go to folder (created with mode 0700). Removes the partial
    // reports that a crash while writing one left there. Once per process: later calls change
    // nothing and answer false, as does a folder that cannot be made.
    // Main thread, before other threads depend on the signal dispositions.
    static bool start(const QString& folder, const QString& version);
    static bool isStarted();

    // The complete reports in folder, oldest first (by name: each starts with the crash time).
    // Regular files only: a symbolic link or anything else under a report's name is left out.
    static QStringList pendingReports(const QString& folder);
    // The first maxBytes of a report; none when it cannot be opened or is not a regular file
    // (opened without following a symbolic link, checked on the open file).
    static std::optional<QByteArray> readReport(const QString& path, qint64 maxBytes);
};

}  // namespace platform
