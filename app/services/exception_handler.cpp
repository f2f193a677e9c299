/*
 * Turns exceptions into JSON records with a call stack and appends them to a log file. An
 * exception arrives from the terminate handler, from notifyRecordingExceptions() or from a direct
 * call; describe() reduces it to texts, and the last logExceptionToFile() overload builds and
 * writes the record. The first two routes share the thread's lastRecorded pointer, and writers
 * share one mutex.
 */
#include "app/services/exception_handler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/services/file_extensions.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"

namespace app {

namespace {

// A deeper stack loses its outermost callers, as backtrace() keeps the most recent calls.
constexpr int kMaxFrames = 128;

// Serialises appends within the process.
std::mutex& fileMutex() {
    static auto* mutex = new std::mutex;  // never destroyed: records may come while the process ends
    return *mutex;
}

// The exception last recorded on its way out of notifyRecordingExceptions(), so the terminate
// handler does not record it a second time.
thread_local std::exception_ptr lastRecorded;

std::terminate_handler previousTerminateHandler = nullptr;

std::string demangled(const char* name) {
    if (!name) return "unknown exception";
    int status = 0;
    // __cxa_demangle allocates with malloc, so free must release the text. A name it cannot read
    // leaves status non-zero, and the raw name is used.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

nlohmann::json callStackSymbols() {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    nlohmann::json symbols = nlohmann::json::array();
    // One malloc block holds the pointers and the texts, so a single free releases it all. If it
    // is null, each frame is recorded as "?" and the depth is still visible.
    std::unique_ptr<char*, void (*)(void*)> names(backtrace_symbols(frames, count), std::free);
    for (int i = 0; i < count; ++i) {
        symbols.push_back(names ? std::string(names.get()[i]) : std::string("?"));
    }
    return symbols;
}

// The platform's date description, in UTC: "2024-02-01 08:00:00 +0000".
std::string dateDescription() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")).toStdString();
}

// Writes the whole buffer to the descriptor opened for appending.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A signal came before any byte was written; the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take only a part: if 200 of 500 bytes went out, the next round offers 300
        // from offset 200.
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void onTerminate() {
    const std::exception_ptr exception = std::current_exception();
    // The pointer is null when terminate was called with no exception in flight, and then nothing
    // is recorded. The comparison is by exception object, not by type or text.
    if (exception && exception != lastRecorded) CWExceptionHandler::logExceptionToFile(exception);
    if (previousTerminateHandler) previousTerminateHandler();
    // Reached when there is no previous handler or it returns; a terminate handler must not
    // return.
    std::abort();
}

}  // namespace

QString CWExceptionHandler::exceptionsLogFilePath() { return QDir(platform::cachesDirectory()).filePath(QStringLiteral("exceptionsLog")); }

void CWExceptionHandler::enableExceptionsLogging() {
    static std::once_flag once;
    // A second installation would save onTerminate as its own predecessor, and it would then call
    // itself without end.
    std::call_once(once, [] { previousTerminateHandler = std::set_terminate(onTerminate); });
}

std::optional<CWExceptionHandler::ExceptionDescription> CWExceptionHandler::describe(const std::exception_ptr& exception) {
    if (!exception) return std::nullopt;
    ExceptionDescription description;
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again for the catch
        // clauses to sort.
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        // typeid of the reference gives the dynamic type, so a std::runtime_error is recorded
        // under that name and not as std::exception.
        description.name = QString::fromStdString(demangled(typeid(e).name()));
        description.reason = QString::fromUtf8(e.what());
    } catch (...) {
        // A thrown int, for example, has no what(): its type name comes from the ABI and reason
        // stays absent.
        const std::type_info* type = abi::__cxa_current_exception_type();
        description.name = QString::fromStdString(demangled(type ? type->name() : nullptr));
    }
    return description;
}

void CWExceptionHandler::logExceptionToFile(const std::exception_ptr& exception, const QString& path) {
    if (const auto description = describe(exception)) logExceptionToFile(*description, path);
}

void CWExceptionHandler::logExceptionToFile(const ExceptionDescription& exception, const QString& path) {
    try {
        nlohmann::json record = nlohmann::json::object();
        record["name"] = exception.name.toStdString();
        // An absent reason leaves its key out, unlike userInfo, whose key is in each record.
        if (exception.reason) record["reason"] = exception.reason->toStdString();
        record["callStackSymbols"] = callStackSymbols();
        record["userInfo"] = exception.userInfo ? exception.userInfo->toStdString() : std::string("(null)");
        record["date"] = dateDescription();
        // The text is finished before the lock is taken, so a dump() that throws leaves the file
        // untouched.
        const std::string text = record.dump(2) + "\n";

        std::lock_guard lock(fileMutex());
        if (!createFileAtPath(path)) return;
        // There is no O_CREAT, so the file must exist by now. O_APPEND puts each write at the
        // current end of the file, even if another process has added to it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            platform::log("Error while saving data to exception log file. Error: " + std::string(std::strerror(errno)));
            return;
        }
        if (!writeAll(fd, text)) {
            platform::log("Error while saving data to exception log file. Error: " + std::string(std::strerror(errno)));
        }
        ::close(fd);
    } catch (const std::exception& e) {
        // An exception while logging is never raised again.
        platform::log(std::string("Error while saving data to exception log file. Error: ") + e.what());
    }
}

bool CWExceptionHandler::notifyRecordingExceptions(const std::function<bool()>& notify) {
    try {
        return notify();
    } catch (...) {
        // The bare throw below passes on this same exception object, which is why onTerminate()
        // can recognise it by pointer.
        lastRecorded = std::current_exception();
        logExceptionToFile(lastRecorded);
        throw;
    }
}

}  // namespace app
