#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QAbstractSocket;

namespace platform {

// Where the owner is looked up: either source (the kernel's socket diagnostics, else the /proc
// tables), or one of them alone (for tests).
enum class SocketOwnerSource { any, socketDiagnostics, procTables };

// One end of a TCP connection: an address and a port.
struct TcpEndpoint {
    QHostAddress address;
    std::uint16_t port = 0;
};

// A TCP connection as one of its ends sees it.
struct TcpConnectionEnds {
    TcpEndpoint local;
    TcpEndpoint peer;
};

// What the look-up reads; empty members stand for the kernel's own. Tests give their own to
// play a kernel that answers otherwise.
struct SocketOwnerReaders {
    // Sends one sock_diag request (netlink messages) and gives the kernel's reply; none when
    // there is none.
    std::function<std::optional<QByteArray>(const QByteArray& request)> socketDiagnostics;
    // The folder that holds the tcp and tcp6 tables ("/proc/net").
    QString procNet;
};

// The Unix user that owns the socket at the other end of a TCP connection on this machine (a
// loopback connection), given the connection as this end sees it: the socket whose own end is
// `peer` and whose remote end is `local`. IPv4-mapped IPv6 addresses are looked up as IPv4.
//
// Asks the kernel's socket diagnostics (sock_diag over netlink, one exact look-up by the four
// values), or reads /proc/net/tcp and /proc/net/tcp6 when netlink does not answer or answers
// that it knows no such socket: a kernel without the TCP diagnostics module says the same for
// every socket. None when no such socket is open: the peer closed it already (a closed or
// TIME_WAIT socket has no owner), it is on another machine, neither source answers, or a line of
// the /proc tables cannot be read. Any thread; blocks only for the look-up.
std::optional<uid_t> tcpPeerOwner(const TcpEndpoint& local, const TcpEndpoint& peer,
                                  SocketOwnerSource source = SocketOwnerSource::any);
std::optional<uid_t> tcpPeerOwner(const TcpEndpoint& local, const TcpEndpoint& peer, SocketOwnerSource source,
                                  const SocketOwnerReaders& readers);
// The same for a connected socket.
std::optional<uid_t> tcpPeerOwner(const QAbstractSocket& socket, SocketOwnerSource source = SocketOwnerSource::any);
// The owners of many connections at once, in their order: one diagnostics look-up each, and one
// read of each /proc table for all those left to the tables, whose cost grows with the number of
// sockets on the machine rather than with the number asked about.
std::vector<std::optional<uid_t>> tcpPeerOwners(const std::vector<TcpConnectionEnds>& connections,
                                                SocketOwnerSource source = SocketOwnerSource::any,
                                                const SocketOwnerReaders& readers = {});

}  // namespace platform
