/*
 * Sends log lines to standard error under one mutex, and lets debug lines through only after
 * consulting two atomics, the override before the host's switch. Header values are masked by a
 * separate helper that callers apply themselves before logging.
 */
#include "platform/core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

// Created on first use, so logging also works while other static objects are still being
// constructed.
std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<bool> debugSwitch{false};
std::atomic<int> debugOverride{-1};

}  // namespace

void log(std::string_view message) {
    std::lock_guard lock(outputMutex());
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void debugLog(std::string_view message) {
    if (debugLogsEnabled()) log(message);
}

bool debugLogsEnabled() {
    int override = debugOverride.load();
    if (override >= 0) return override != 0;
    return debugSwitch.load();
}

void setDebugLogsEnabled(bool enabled) { debugSwitch.store(enabled); }

void setDebugLogsOverride(int enabled) { debugOverride.store(enabled < 0 ? -1 : (enabled ? 1 : 0)); }

QByteArray redactedHeaderValue(const QByteArray& name, const QByteArray& value) {
    static const char* const kSecretHeaders[] = {"authorization", "x-user-identity", "cookie", "set-cookie"};
    // The name is normalized first, so " Cookie" matches "cookie" and its whole value is hidden.
    const QByteArray lower = name.trimmed().toLower();
    for (const char* secret : kSecretHeaders) {
        if (lower == secret) return QByteArrayLiteral("<redacted>");
    }
    return value;
}

}  // namespace platform
