#include "platform/crash/crash_reporter.h"

#include <QDir>
#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/core/paths.h"

namespace platform {
namespace {

constexpr int kCrashFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kCrashMaxFrames = 64;
constexpr std::size_t kCrashPathCapacity = 4096;

// Everything the handler needs, prepared by start(): the handler only reads it.
char gReportFolder[kCrashPathCapacity];
char gVersion[64];
std::atomic<bool> gStarted{false};

const char* crashSignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

// A fixed buffer the handler appends to; overlong text is cut, never overflows.
struct CrashText {
    char data[kCrashPathCapacity + 64];
    std::size_t size = 0;

    void add(const char* text) {
        while (*text && size + 1 < sizeof(data)) data[size++] = *text++;
        data[size] = '\0';
    }
    void add(unsigned long long number) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
        while (count > 0 && size + 1 < sizeof(data)) data[size++] = digits[--count];
        data[size] = '\0';
    }
};

void writeAllOfCrashReport(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeCrashReport(int signal) {
    const int savedErrno = errno;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long pid = static_cast<unsigned long long>(getpid());

    CrashText partial;
    partial.add(gReportFolder);
    partial.add("/.crash-");
    partial.add(pid);
    partial.add(".partial");
    // "<seconds>-<pid>-<signal>.crash": names sort by the crash time.
    CrashText finished;
    finished.add(gReportFolder);
    finished.add("/");
    finished.add(static_cast<unsigned long long>(now.tv_sec));
    finished.add("-");
    finished.add(pid);
    finished.add("-");
    finished.add(crashSignalName(signal));
    finished.add(CrashReporter::kReportSuffix);

    const int fd = ::open(partial.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        CrashText header;
        header.add("version: ");
        header.add(gVersion);
        header.add("\nsignal: ");
        header.add(static_cast<unsigned long long>(signal));
        header.add(" (");
        header.add(crashSignalName(signal));
        header.add(")\ntime: ");
        header.add(static_cast<unsigned long long>(now.tv_sec));
        header.add("\nbacktrace:\n");
        writeAllOfCrashReport(fd, header.data, header.size);
        void* frames[kCrashMaxFrames];
        const int count = backtrace(frames, kCrashMaxFrames);
        backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
        ::rename(partial.data, finished.data);
    }
    errno = savedErrno;
}

void fatalSignalHandler(int signal) {
    writeCrashReport(signal);
    // The handler was reset to the default on entry (SA_RESETHAND) and the signal is blocked
    // while it runs: raised again, it ends the process as soon as the handler returns (a fault
    // that repeats on return does the same).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool copyCrashText(char* target, std::size_t capacity, const QByteArray& text) {
    if (static_cast<std::size_t>(text.size()) + 1 > capacity) return false;
    memcpy(target, text.constData(), static_cast<std::size_t>(text.size()));
    target[text.size()] = '\0';
    return true;
}

// Removes the ".crash-<pid>.partial" files of processes that are gone: a crash while a report
// was being written (the handler itself faulting) leaves one that nothing would ever finish.
void removeAbandonedPartialReports(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral(".crash-*.partial")}, QDir::Files | QDir::Hidden | QDir::System)) {
        bool ok = false;
        const qint64 pid = name.mid(7, name.size() - 7 - 8).toLongLong(&ok);
        if (ok && pid > 0 && pid != getpid() && ::kill(static_cast<pid_t>(pid), 0) == 0) continue;  // still being written
        QFile::remove(dir.filePath(name));
    }
}

}  // namespace

bool CrashReporter::start(const QString& folder, const QString& version) {
    if (gStarted.load()) return false;
    const QString absolute = QDir(folder).absolutePath();
    if (!ensureDirectory(absolute)) return false;
    QFile::setPermissions(absolute, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    removeAbandonedPartialReports(absolute);
    if (!copyCrashText(gReportFolder, sizeof(gReportFolder), QFile::encodeName(absolute))) return false;
    if (!copyCrashText(gVersion, sizeof(gVersion), version.toUtf8().left(sizeof(gVersion) - 1))) return false;

    // backtrace() loads its unwinder library on first use, which is not safe inside a handler.
    void* warmUp[2];
    backtrace(warmUp, 2);

    // The handler's own stack: the thread's may be the one that overflowed.
    static const std::size_t stackSize = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
    static void* alternateStack = std::malloc(stackSize);
    if (alternateStack) {
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = stackSize;
        sigaltstack(&stack, nullptr);
    }

    struct sigaction action {};
    action.sa_handler = fatalSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signal : kCrashFatalSignals) sigaction(signal, &action, nullptr);
    gStarted.store(true);
    return true;
}

bool CrashReporter::isStarted() { return gStarted.load(); }

QStringList CrashReporter::pendingReports(const QString& folder) {
    const QDir dir(folder);
    QStringList reports;
    for (const QString& name :
         dir.entryList({QStringLiteral("*") + QLatin1String(kReportSuffix)}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        reports << dir.filePath(name);
    }
    return reports;
}

std::optional<QByteArray> CrashReporter::readReport(const QString& path, qint64 maxBytes) {
    // O_NONBLOCK: a FIFO under a report's name must not block the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray report;
    char buffer[4096];
    while (report.size() < maxBytes) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(std::min<qint64>(sizeof buffer, maxBytes - report.size())));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        report.append(buffer, static_cast<qsizetype>(got));
    }
    ::close(fd);
    return report;
}

}  // namespace platform
