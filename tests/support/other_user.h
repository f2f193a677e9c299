#pragma once

#include <QByteArray>

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace testing_support {

// nobody's uid (and nogroup's gid): the other account of the tests that need one.
inline constexpr uid_t kNobody = 65534;

// Whether this process may act as another user: it runs as root (as in CI).
bool canActAsAnotherUser();

// What a peer in a child process saw of a loopback server.
struct PeerOutcome {
    bool ran = false;               // the child connected and wrote its request
    bool closedByServer = false;    // the server closed the connection (or reset it)
    QByteArray received;            // every byte the server sent, up to the end of its first HTTP head
};

// Forks a child that takes on `uid` (and the same number as its gid) when it is not this
// process's, connects to 127.0.0.1:port, writes `request`, and reads until the server closes the
// connection, the server's answer has a whole HTTP head, or `timeout` passes. Runs the main event
// loop meanwhile, so a server in this process can answer. Taking on another uid needs root.
PeerOutcome talkToLoopbackAs(uid_t uid, std::uint16_t port, const QByteArray& request,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testing_support
