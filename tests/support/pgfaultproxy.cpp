/*
 * Stands between a PostgreSQL client and the server's Unix socket and breaks the connection at a
 * chosen COMMIT. It can stall before or after passing that COMMIT on, cut the connection, or let
 * the server commit and cut once its answer is read. The constructor makes a private temporary
 * folder and binds a listening socket, either loopback TCP or a Unix socket in that folder named
 * like the server's. It then starts run() on its own thread, which polls the listener, a wake pipe
 * and both ends of every link. stallNow(), passAgain() and the destructor reach that thread by
 * setting atomics and writing one byte into the pipe; redirect() and clientPorts() share their
 * state with it under mutexes.
 */
#include "tests/support/pgfaultproxy.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace pgtest {

namespace {

// The first message of a connection asks for encryption with one of these codes instead of
// starting it; the real start follows.
constexpr quint32 kSslRequest = 80877103;
constexpr quint32 kGssRequest = 80877104;
// How long a stall lasts at most.
constexpr auto kStallEnd = std::chrono::minutes(1);

// Fails when the encoded path and its terminating zero cannot fit in sun_path; the memset supplies
// that zero.
bool socketAddress(const QString& path, sockaddr_un* address)
{
    const QByteArray p = QFile::encodeName(path);
    if (p.size() >= qsizetype(sizeof address->sun_path))
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, p.constData(), size_t(p.size()));
    return true;
}

// A connection to the Unix socket at path; -1 when none can be made.
int connectTo(const QString& path)
{
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return -1;
    // A socket that cannot connect is closed and -1 returned; a failed socket() already gives -1.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE; a send cut by a
        // signal is retried, and a zero or failed send ends with false.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// One connection of a client and its connection to the server.
struct Link {
    int client = -1;
    int server = -1;
    QByteArray fromClient; // what came from the client and is not yet passed on (a part of a message)
    bool started = false;  // the start message has passed
    bool frozen = false;   // stalled: nothing more is passed on
};

// The whole message at the front of the client's bytes, or an empty array while it is incomplete.
QByteArray nextMessage(const Link& link)
{
    const QByteArray& b = link.fromClient;
    const int head = link.started ? 1 : 0; // the start message has no type byte
    if (b.size() < head + 4)
        return QByteArray();
    // After the start, each message is a type byte, then a big-endian length that counts itself
    // but not the type byte; the start message has only the length. E.g. 'Q' with length 13 takes
    // 14 bytes.
    const quint32 length = qFromBigEndian<quint32>(b.constData() + head);
    if (b.size() < head + qsizetype(length))
        return QByteArray();
    return b.left(head + qsizetype(length));
}

bool isCommit(const QByteArray& message)
{
    if (message.size() < 5 || message[0] != 'Q')
        return false;
    // Only a simple query counts, with its text after the type and length and ended by a zero;
    // "COMMIT ;" and " commit" match, while a commit sent in any other message type does not.
    QByteArray text = message.mid(5);
    while (text.endsWith('\0'))
        text.chop(1);
    text = text.trimmed().toLower();
    if (text.endsWith(';'))
        text.chop(1);
    return text.trimmed() == "commit";
}

// Reads from the server until its answer to a statement is complete (the message that it is ready
// for the next one), or the connection ends.
void readAnswer(int server)
{
    QByteArray answer;
    for (;;) {
        qsizetype at = 0;
        // Walks the whole messages buffered so far, and 'Z' (ready for the next statement) ends
        // the answer; a message still arriving waits for more bytes.
        while (answer.size() - at >= 5) {
            const quint32 length = qFromBigEndian<quint32>(answer.constData() + at + 1);
            if (answer.size() - at < 1 + qsizetype(length))
                break;
            if (answer[at] == 'Z')
                return;
            at += 1 + qsizetype(length);
        }
        pollfd p{server, POLLIN, 0};
        // Gives up after a minute without data, or when the server closes or fails.
        if (::poll(&p, 1, 60000) <= 0)
            return;
        char buffer[4096];
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        answer.append(buffer, n);
    }
}

} // namespace

FaultProxy::FaultProxy(const QString& serverSocketDir, int port, AtCommit what, int nthCommit, bool refuseAfterwards,
                       Listen listen)
    : m_serverPort(port), m_listenOn(listen), m_what(what), m_nth(nthCommit), m_refuse(refuseAfterwards)
{
    // mkdtemp replaces the X's in place, so the byte array is both template and result.
    QByteArray dir = QFile::encodeName(QDir::tempPath() + QStringLiteral("/inspex-pgproxy-XXXXXX"));
    if (!::mkdtemp(dir.data())) {
        m_error = QStringLiteral("no folder for the proxy");
        return;
    }
    m_dir = QFile::decodeName(dir);
    // The socket is named as the server's is, so with Listen::Unix a client given host() and
    // port() reaches the proxy instead of the server.
    const QString socketName = QStringLiteral("/.s.PGSQL.%1").arg(port);
    m_serverSocket = serverSocketDir + socketName;
    bool bound = false;
    if (listen == Listen::Tcp) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left 0 so the kernel picks one, and getsockname reads back which it chose;
        // port() returns it.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bound = m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
             && ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        m_tcpPort = ntohs(address.sin_port);
    } else {
        sockaddr_un address;
        if (!socketAddress(m_dir + socketName, &address)) {
            m_error = QStringLiteral("the proxy's socket path is too long");
            return;
        }
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bound = m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // On any failure m_error is set and no thread is started; the destructor still closes the
    // descriptors and removes the folder.
    if (!bound || ::listen(m_listen, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("the proxy cannot listen: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Started last, once every descriptor the thread uses exists.
    m_thread = std::thread([this] { run(); });
}

QString FaultProxy::host() const
{
    return m_listenOn == Listen::Tcp ? QStringLiteral("127.0.0.1") : m_dir;
}

int FaultProxy::port() const
{
    return m_listenOn == Listen::Tcp ? m_tcpPort : m_serverPort;
}

void FaultProxy::stallNow()
{
    // m_faulted is set here as well, so refusing or holding new connections takes effect even
    // before the thread reads the wake byte.
    m_faulted.store(true);
    m_stallAsked.store(true);
    // The byte only wakes the poll; the thread takes the stall from m_stallAsked at the top of its
    // loop.
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "s", 1);
}

void FaultProxy::passAgain()
{
    // While m_passAgain is set, new connections are neither refused nor held; the 'p' byte also
    // lets the thread connect those held since the fault.
    m_passAgain.store(true);
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "p", 1);
}

void FaultProxy::redirect(const QString& serverSocketDir, int port)
{
    const std::lock_guard lock(m_serverMutex);
    // Only connections made after this go to the new server; running links keep theirs.
    m_serverSocket = serverSocketDir + QStringLiteral("/.s.PGSQL.%1").arg(port);
}

QList<int> FaultProxy::clientPorts() const
{
    const std::lock_guard lock(m_clientsMutex);
    // Returned as a copy, since the thread appends to the list under the same mutex.
    return m_clientPorts;
}

FaultProxy::~FaultProxy()
{
    if (m_thread.joinable()) {
        // 'x' makes the thread leave its loop and close every link and held connection before it
        // is joined.
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
    if (!m_dir.isEmpty()) {
        std::error_code ignored;
        // Removes the proxy's Unix socket file with the folder; errors are ignored.
        std::filesystem::remove_all(QFile::encodeName(m_dir).toStdString(), ignored);
    }
}

void FaultProxy::run()
{
    std::vector<Link> links;
    std::vector<int> held; // new connections a stall keeps unanswered
    // Counts COMMITs over all links; the fault hits when the count reaches m_nth, and since the
    // count only grows, later commits never match again.
    int commits = 0;
    // A stall: since when, and whether it has lasted long enough (its connections are then closed, and
    // new ones refused until the proxy passes again).
    bool stalling = false;
    bool givenUp = false;
    std::chrono::steady_clock::time_point stalledSince;
    // cut erases the link, so callers walk links backwards to keep the lower indices valid.
    const auto cut = [&](size_t i) {
        ::close(links[i].client);
        ::close(links[i].server);
        links.erase(links.begin() + qsizetype(i));
    };
    // Freezes every current link; the start time is kept from the first stall, so a repeated stall
    // does not extend the deadline.
    const auto stall = [&] {
        for (Link& l : links)
            l.frozen = true;
        if (!stalling)
            stalledSince = std::chrono::steady_clock::now();
        stalling = true;
        m_faulted.store(true);
    };
    for (;;) {
        if (m_stallAsked.exchange(false))
            stall();
        const bool passing = m_passAgain.load();
        // Slots 0 and 1 are the wake pipe and the listener; link i has its client at 2+2i and its
        // server at 3+2i.
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (const Link& l : links) {
            // A stalled connection is not read, so that nothing of it is passed on.
            fds.push_back({l.client, short(l.frozen ? 0 : POLLIN), 0});
            fds.push_back({l.server, short(l.frozen ? 0 : POLLIN), 0});
        }
        int timeout = -1;
        // Only an unfinished stall limits the wait: the time left until kStallEnd after it began,
        // never below zero.
        if (stalling && !givenUp)
            timeout = int(std::max<qint64>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(stalledSince + kStallEnd
                                                                         - std::chrono::steady_clock::now())
                       .count()));
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            // The stall has lasted long enough: its connections end.
            for (size_t i = links.size(); i-- > 0;)
                if (links[i].frozen)
                    cut(i);
            for (int fd : held)
                ::close(fd);
            held.clear();
            // Without this flag the timeout would stay zero and the loop would spin.
            givenUp = true;
            continue;
        }
        const auto serverSocket = [this] {
            const std::lock_guard lock(m_serverMutex);
            return m_serverSocket;
        };
        if (fds[0].revents) {
            char c = 'x';
            // A failed read or 'x' ends the thread; 's' needs no work here, because the stall was
            // taken at the top of the loop.
            if (::read(m_wake[0], &c, 1) != 1 || c == 'x')
                break;
            if (c == 'p' && m_holdAfterFault.load()) {
                // The connections held since the fault are passed on now.
                for (int client : held) {
                    // A held connection whose server cannot be reached is closed.
                    const int server = connectTo(serverSocket());
                    if (server >= 0)
                        links.push_back({client, server, QByteArray(), false, false});
                    else
                        ::close(client);
                }
                held.clear();
            }
            continue; // stalled, or passing again, meanwhile
        }
        if (fds[1].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int client = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            // Client ports are recorded only for TCP, where the peer is a sockaddr_in.
            if (client >= 0 && m_listenOn == Listen::Tcp) {
                const std::lock_guard lock(m_clientsMutex);
                m_clientPorts << ntohs(peer.sin_port);
            }
            // When not passing, connections are refused once a stall was given up, or after any
            // fault when refusal was asked for; e.g. after a cut at the nth commit with
            // refuseAfterwards, the client's reconnect is closed at once.
            const bool refused = !passing && (givenUp || (m_faulted.load() && m_refuse));
            // Held during a stall, or after a fault when holding after faults is on: accepted, but
            // not connected to the server until passAgain().
            const bool holding = stalling || (m_holdAfterFault.load() && m_faulted.load());
            if (client >= 0 && !refused && !passing && holding) {
                held.push_back(client);
                continue;
            }
            const int server = client < 0 || refused ? -1 : connectTo(serverSocket());
            if (server >= 0)
                links.push_back({client, server, QByteArray(), false, false});
            else if (client >= 0)
                ::close(client); // refused, or the server cannot be reached
            continue; // the descriptors of the poll no longer match the links
        }
        if (m_stallAsked.load())
            continue; // stalled since the poll: nothing more is passed on
        bool stalled = false;
        // Walked from the end so cut() leaves the earlier indices aligned with fds; the walk stops
        // once a commit stalls, so no remaining link passes anything.
        for (size_t i = links.size(); i-- > 0 && !stalled;) {
            const pollfd& c = fds[2 + 2 * i];
            const pollfd& s = fds[3 + 2 * i];
            Link& l = links[i];
            if (l.frozen) {
                // A stalled connection whose other end was closed meanwhile ends.
                if ((c.revents | s.revents) & (POLLHUP | POLLERR))
                    cut(i);
                continue;
            }
            char buffer[1 << 16];
            // The server's bytes are forwarded as they arrive, without parsing.
            if (s.revents) {
                const ssize_t n = ::recv(l.server, buffer, sizeof buffer, 0);
                if (n <= 0 || !writeAll(l.client, buffer, n)) {
                    cut(i);
                    continue;
                }
            }
            if (!c.revents)
                continue;
            const ssize_t n = ::recv(l.client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                cut(i);
                continue;
            }
            l.fromClient.append(buffer, n);
            // Client bytes are split into whole messages so that commits can be spotted; a partial
            // message stays in fromClient.
            for (;;) {
                const QByteArray message = nextMessage(l);
                if (message.isEmpty())
                    break;
                l.fromClient.remove(0, message.size());
                if (!l.started) {
                    // The start message and an SSL or GSS request both carry a code after the
                    // length; a request leaves started false, so the real start sent next is also
                    // read without a type byte.
                    const quint32 code = message.size() >= 8 ? qFromBigEndian<quint32>(message.constData() + 4) : 0;
                    l.started = code != kSslRequest && code != kGssRequest;
                } else if (m_what != AtCommit::Never && isCommit(message) && ++commits == m_nth) {
                    // StallAfter sends the COMMIT first, so the server commits while the client
                    // hears nothing; StallBefore holds it back. The rest of fromClient stays
                    // buffered and is never passed on.
                    if (m_what == AtCommit::StallBefore || m_what == AtCommit::StallAfter) {
                        if (m_what == AtCommit::StallAfter)
                            writeAll(l.server, message.constData(), message.size());
                        stall();
                        stalled = true;
                        break;
                    }
                    // LoseAnswer lets the server commit and reads its answer away before the cut,
                    // so the client loses a connection whose commit took place; any other mode
                    // drops the COMMIT unsent.
                    if (m_what == AtCommit::LoseAnswer && writeAll(l.server, message.constData(), message.size()))
                        readAnswer(l.server);
                    cut(i);
                    m_faulted.store(true);
                    break;
                }
                if (!writeAll(l.server, message.constData(), message.size())) {
                    cut(i);
                    break;
                }
            }
        }
    }
    // On exit every link and every held connection is closed.
    for (size_t i = links.size(); i-- > 0;)
        cut(i);
    for (int fd : held)
        ::close(fd);
}

} // namespace pgtest
