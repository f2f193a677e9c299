/*
 * Holds one HTTP exchange with a loopback server from a forked child, which can take on another
 * uid. The child passes the bytes it reads through a pipe and its verdict as an exit code; the
 * parent turns both into a PeerOutcome while its event loop keeps running.
 */
#include "tests/support/other_user.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "tests/support/qt_wait.h"

namespace testing_support {
namespace {

// Exit codes of the child.
constexpr int kClosed = 0;
constexpr int kStillOpen = 2;
constexpr int kAnswered = 3;
// With this code or the next the exchange never began, so ran stays false.
constexpr int kNoIdentity = 90;
constexpr int kNoConnection = 91;

// Runs in the forked child of a threaded program: system calls and plain memory only.
[[noreturn]] void peer(uid_t uid, std::uint16_t port, const char* request, std::size_t length, int timeoutMs, int report) {
    // Groups go first and the uid last: once root is given up, the process may no longer change
    // its groups.
    if (uid != ::geteuid()) {
        const gid_t gid = static_cast<gid_t>(uid);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(kNoIdentity);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) ::_exit(kNoConnection);
    for (std::size_t written = 0; written < length;) {
        const ssize_t n = ::write(fd, request + written, length - written);
        if (n <= 0) ::_exit(kClosed);
        written += static_cast<std::size_t>(n);
    }
    char head[4096];
    std::size_t held = 0;
    // Each pass counts as 50 ms even if data came at once, so the timeout limits the number of
    // passes: 10000 ms allows 200.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) ::_exit(kClosed);
        (void)!::write(report, buffer, static_cast<std::size_t>(n));
        // Only the first 4096 bytes are kept for the search. Searching all of them each time finds
        // an end of head split over two reads.
        const std::size_t copied = std::min(sizeof head - held, static_cast<std::size_t>(n));
        std::memcpy(head + held, buffer, copied);
        held += copied;
        if (::memmem(head, held, "\r\n\r\n", 4)) ::_exit(kAnswered);
    }
    ::_exit(kStillOpen);
}

}  // namespace

bool canActAsAnotherUser() { return ::geteuid() == 0; }

PeerOutcome talkToLoopbackAs(uid_t uid, std::uint16_t port, const QByteArray& request, std::chrono::milliseconds timeout) {
    PeerOutcome outcome;
    int pipe[2];
    // Non-blocking, so that drain() returns on an empty pipe instead of stalling the event loop.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return outcome;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        peer(uid, port, request.constData(), static_cast<std::size_t>(request.size()), static_cast<int>(timeout.count()), pipe[1]);
    }
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        return outcome;
    }
    int status = 0;
    auto drain = [&] {
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) outcome.received.append(buffer, n);
    };
    // The extra 10 seconds let the child report its own timeout before it is killed.
    const bool ended = waitFor(
        [&] {
            drain();
            return ::waitpid(child, &status, WNOHANG) == child;
        },
        timeout + std::chrono::seconds(10));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    // Picks up bytes written between the last drain and the child's exit.
    drain();
    ::close(pipe[0]);
    if (!ended || !WIFEXITED(status)) return outcome;
    const int code = WEXITSTATUS(status);
    outcome.ran = code == kClosed || code == kStillOpen || code == kAnswered;
    outcome.closedByServer = code == kClosed;
    return outcome;
}

}  // namespace testing_support
