#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace app {

// The exception log: one pretty-printed JSON record per exception, each followed by a line feed,
// appended to "exceptionsLog" in the caches folder. Nothing in the application reads it.
//
// What reaches it: exceptions that end the process uncaught (through the terminate handler that
// enableExceptionsLogging() installs, on any thread), exceptions that escape an event handler
// (through notifyRecordingExceptions() in the application's QApplication::notify), and whatever
// code that catches hands to logExceptionToFile(). Records of several threads never interleave:
// each record and its line feed go to the file in one append under one lock. Logging never
// throws; a record that cannot be written is dropped with a log line.
class CWExceptionHandler {
public:
    // What a record says of an exception. userInfo is the text of the exception's extra
    // information; absent, the record says "(null)".
    struct ExceptionDescription {
        QString name;
        std::optional<QString> reason;
        std::optional<QString> userInfo;
    };

    // "exceptionsLog" in the caches folder ($XDG_CACHE_HOME/<bundle id>).
    static QString exceptionsLogFilePath();

    // Installs the terminate handler: an uncaught exception is recorded, then the previous handler
    // runs (which ends the process). Call once at start, before anything that could throw;
    // further calls change nothing.
    static void enableExceptionsLogging();

    // name: the exception's type; reason: what() of a std::exception. Nothing for a null pointer.
    static std::optional<ExceptionDescription> describe(const std::exception_ptr& exception);
    // Appends the record: the description, the call stack of the calling thread at this moment
    // and the date. The file is made when missing (a folder at its path is replaced).
    static void logExceptionToFile(const ExceptionDescription& exception, const QString& path = exceptionsLogFilePath());
    static void logExceptionToFile(const std::exception_ptr& exception, const QString& path = exceptionsLogFilePath());

    // For the application's QApplication::notify override: runs notify (the base class's) and
    // returns its answer; an exception escaping it is recorded and thrown on, so the process
    // ends as it would have, without a second record from the terminate handler.
    static bool notifyRecordingExceptions(const std::function<bool()>& notify);
};

}  // namespace app
