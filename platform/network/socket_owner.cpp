#include "platform/network/socket_owner.h"

#include <QAbstractSocket>
#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The connection in the kernel's terms: both addresses in network byte order, IPv4 (4 bytes) or
// IPv6 (16).
struct Connection {
    int family = AF_INET;
    std::size_t length = 4;
    std::array<unsigned char, 16> local{};
    std::array<unsigned char, 16> peer{};
    std::uint16_t localPort = 0;
    std::uint16_t peerPort = 0;
};

std::optional<Connection> connectionOf(const TcpEndpoint& local, const TcpEndpoint& peer) {
    Connection c;
    c.localPort = local.port;
    c.peerPort = peer.port;
    bool localIsV4 = false;
    bool peerIsV4 = false;
    // IPv4-mapped IPv6 addresses convert too: such a connection is an IPv4 one to the kernel.
    const quint32 local4 = local.address.toIPv4Address(&localIsV4);
    const quint32 peer4 = peer.address.toIPv4Address(&peerIsV4);
    if (localIsV4 && peerIsV4) {
        const quint32 localBig = qToBigEndian(local4);
        const quint32 peerBig = qToBigEndian(peer4);
        std::memcpy(c.local.data(), &localBig, 4);
        std::memcpy(c.peer.data(), &peerBig, 4);
        return c;
    }
    if (local.address.protocol() != QAbstractSocket::IPv6Protocol || peer.address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    c.family = AF_INET6;
    c.length = 16;
    const Q_IPV6ADDR local6 = local.address.toIPv6Address();
    const Q_IPV6ADDR peer6 = peer.address.toIPv6Address();
    std::memcpy(c.local.data(), local6.c, 16);
    std::memcpy(c.peer.data(), peer6.c, 16);
    return c;
}

// What one source said: whether it could answer at all, and the owner when the socket is open.
struct Answer {
    bool answered = false;
    std::optional<uid_t> owner;
};

// A socket that is listening, or gone (TIME_WAIT, or closed and left to the kernel: no inode),
// has no owner.
std::optional<uid_t> ownerOfOpenSocket(unsigned state, std::uint64_t inode, uid_t uid) {
    if (state == TCP_LISTEN || state == TCP_TIME_WAIT || state == TCP_CLOSE || inode == 0) return std::nullopt;
    return uid;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether an address of a diagnostics reply is the connection's local address. An IPv6 socket
// that holds an IPv4 connection answers with the IPv4-mapped form.
bool sameAddress(unsigned family, const __be32* address, const Connection& c) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(address);
    if (family == static_cast<unsigned>(c.family)) return std::memcmp(bytes, c.local.data(), c.length) == 0;
    if (family != AF_INET6 || c.family != AF_INET) return false;
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, mappedPrefix, 12) == 0 && std::memcmp(bytes + 12, c.local.data(), 4) == 0;
}

// Sends the request over a sock_diag netlink socket and gives the kernel's first reply.
std::optional<QByteArray> exchangeWithKernel(const QByteArray& request) {
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::nullopt;
    const timeval wait{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), request.constData(), static_cast<std::size_t>(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    QByteArray reply(8192, Qt::Uninitialized);
    ssize_t length = 0;
    do {
        length = ::recv(fd.get(), reply.data(), static_cast<std::size_t>(reply.size()), 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) return std::nullopt;
    reply.truncate(static_cast<qsizetype>(length));
    return reply;
}

Answer askSocketDiagnostics(const Connection& c, const SocketOwnerReaders& readers) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP: one exact look-up by the four values.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<__u8>(c.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its own end is the peer, its remote end is this one.
    message.request.id.idiag_sport = htons(c.peerPort);
    message.request.id.idiag_dport = htons(c.localPort);
    std::memcpy(message.request.id.idiag_src, c.peer.data(), c.length);
    std::memcpy(message.request.id.idiag_dst, c.local.data(), c.length);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const QByteArray request(reinterpret_cast<const char*>(&message), sizeof message);
    const std::optional<QByteArray> reply =
        readers.socketDiagnostics ? readers.socketDiagnostics(request) : exchangeWithKernel(request);
    if (!reply || reply->isEmpty()) return {};
    // The messages are read in place: copied to storage aligned for their headers.
    alignas(nlmsghdr) char buffer[8192];
    int remaining = static_cast<int>(std::min<qsizetype>(reply->size(), sizeof buffer));
    std::memcpy(buffer, reply->constData(), static_cast<std::size_t>(remaining));
    // NLMSG_OK, with the signed length compared as what it is.
    const auto whole = [&](const nlmsghdr* header) {
        return remaining >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
               header->nlmsg_len <= static_cast<unsigned>(remaining);
    };
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); whole(header); header = NLMSG_NEXT(header, remaining)) {
        // Any error, also "no such socket", leaves the answer to the /proc tables: a kernel
        // without the TCP diagnostics handler answers ENOENT for every socket.
        if (header->nlmsg_type == NLMSG_ERROR) return {};
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The look-up may fall back to a listening socket on the peer's port: only the
        // connection itself counts.
        if (found->id.idiag_sport != htons(c.peerPort) || found->id.idiag_dport != htons(c.localPort) ||
            !sameAddress(found->idiag_family, found->id.idiag_dst, c))
            return {true, std::nullopt};
        return {true, ownerOfOpenSocket(found->idiag_state, found->idiag_inode, found->idiag_uid)};
    }
    return {};
}

// An address and port as /proc/net/tcp* print them: each 32-bit word of the address as the
// kernel holds it, in hexadecimal, then the port.
QByteArray procEndpoint(const unsigned char* address, std::size_t length, std::uint16_t port) {
    QByteArray text;
    for (std::size_t i = 0; i < length; i += 4) {
        quint32 word = 0;
        std::memcpy(&word, address + i, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// One /proc table, read whole: what it says of each socket, by its local and remote endpoints
// as the table prints them ("local remote").
struct ProcTable {
    bool read = false;  // the file could be opened
    // None: a socket that is not open, or whose line cannot be read (such a line says nothing:
    // this look-up keeps other accounts out).
    QHash<QByteArray, std::optional<uid_t>> owners;
};

// The whole content of a file, read until the end of file. A /proc table reports a size of 0
// and is produced as it is read, so neither its size nor a buffered reader's idea of its end
// can be trusted; none when it cannot be opened or read.
std::optional<QByteArray> readToEnd(const QString& path) {
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    QByteArray content;
    constexpr qsizetype kChunk = 64 * 1024;
    for (;;) {
        const qsizetype used = content.size();
        content.resize(used + kChunk);
        const ssize_t length = ::read(fd.get(), content.data() + used, static_cast<std::size_t>(kChunk));
        if (length < 0 && errno == EINTR) {
            content.truncate(used);
            continue;
        }
        content.truncate(used + std::max<qsizetype>(length, 0));
        if (length < 0) return std::nullopt;
        if (length == 0) return content;
    }
}

ProcTable readProcTable(const QString& path) {
    ProcTable table;
    const std::optional<QByteArray> content = readToEnd(path);
    if (!content) return table;
    table.read = true;
    // Sockets whose line in the established state was read: a connection may be listed twice
    // (the kernel walks its hash tables while they change), and the established line is the one
    // that tells who holds it now.
    QSet<QByteArray> established;
    const QByteArrayList lines = content->split('\n');
    // The first line holds the column titles.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const QByteArrayList fields = lines[i].simplified().split(' ');
        if (fields.size() < 10) continue;
        const QByteArray key = fields[1] + ' ' + fields[2];
        if (established.contains(key)) continue;
        bool stateRead = false, uidRead = false, inodeRead = false;
        const unsigned state = fields[3].toUInt(&stateRead, 16);
        const uid_t uid = fields[7].toUInt(&uidRead);
        const std::uint64_t inode = fields[9].toULongLong(&inodeRead);
        const bool whole = stateRead && uidRead && inodeRead;
        if (whole && state == TCP_ESTABLISHED) {
            established.insert(key);
        } else if (table.owners.contains(key)) {
            continue;  // otherwise the first line of a socket counts
        }
        table.owners.insert(key, whole ? ownerOfOpenSocket(state, inode, uid) : std::nullopt);
    }
    return table;
}

// The /proc tables of one look-up, each read once, when first needed.
class ProcTables {
public:
    explicit ProcTables(const SocketOwnerReaders& readers)
        : folder_(readers.procNet.isEmpty() ? QStringLiteral("/proc/net") : readers.procNet) {}

    // The owner of the peer's socket, the connection's peer being that socket's local end.
    std::optional<uid_t> ownerOf(const Connection& c) {
        if (c.family == AF_INET6) {
            return find(tcp6(), procEndpoint(c.peer.data(), 16, c.peerPort), procEndpoint(c.local.data(), 16, c.localPort));
        }
        if (auto owner = find(tcp(), procEndpoint(c.peer.data(), 4, c.peerPort), procEndpoint(c.local.data(), 4, c.localPort)))
            return owner;
        // An IPv6 socket may hold an IPv4 connection under mapped addresses.
        std::array<unsigned char, 16> peer{}, local{};
        peer[10] = peer[11] = local[10] = local[11] = 0xff;
        std::memcpy(peer.data() + 12, c.peer.data(), 4);
        std::memcpy(local.data() + 12, c.local.data(), 4);
        return find(tcp6(), procEndpoint(peer.data(), 16, c.peerPort), procEndpoint(local.data(), 16, c.localPort));
    }

private:
    static std::optional<uid_t> find(const ProcTable& table, const QByteArray& local, const QByteArray& remote) {
        const auto found = table.owners.constFind(local + ' ' + remote);
        return found == table.owners.cend() ? std::nullopt : *found;
    }
    const ProcTable& tcp() {
        if (!tcp_) tcp_ = readProcTable(folder_ + QStringLiteral("/tcp"));
        return *tcp_;
    }
    const ProcTable& tcp6() {
        if (!tcp6_) tcp6_ = readProcTable(folder_ + QStringLiteral("/tcp6"));
        return *tcp6_;
    }

    QString folder_;
    std::optional<ProcTable> tcp_;
    std::optional<ProcTable> tcp6_;
};

}  // namespace

std::optional<uid_t> tcpPeerOwner(const TcpEndpoint& local, const TcpEndpoint& peer, SocketOwnerSource source) {
    return tcpPeerOwner(local, peer, source, SocketOwnerReaders());
}

std::optional<uid_t> tcpPeerOwner(const TcpEndpoint& local, const TcpEndpoint& peer, SocketOwnerSource source,
                                  const SocketOwnerReaders& readers) {
    return tcpPeerOwners({{local, peer}}, source, readers).front();
}

std::vector<std::optional<uid_t>> tcpPeerOwners(const std::vector<TcpConnectionEnds>& connections, SocketOwnerSource source,
                                                const SocketOwnerReaders& readers) {
    std::vector<std::optional<uid_t>> owners(connections.size());
    ProcTables tables(readers);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const auto connection = connectionOf(connections[i].local, connections[i].peer);
        if (!connection || connection->localPort == 0 || connection->peerPort == 0) continue;
        if (source != SocketOwnerSource::procTables) {
            const Answer diagnostics = askSocketDiagnostics(*connection, readers);
            if (diagnostics.answered || source == SocketOwnerSource::socketDiagnostics) {
                owners[i] = diagnostics.owner;
                continue;
            }
        }
        owners[i] = tables.ownerOf(*connection);
    }
    return owners;
}

std::optional<uid_t> tcpPeerOwner(const QAbstractSocket& socket, SocketOwnerSource source) {
    return tcpPeerOwner({socket.localAddress(), socket.localPort()}, {socket.peerAddress(), socket.peerPort()}, source);
}

}  // namespace platform
