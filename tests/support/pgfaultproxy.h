#pragma once
// A proxy between the client library and the test server (pgtestserver.h) that breaks connections
// at a COMMIT: it listens on a Unix socket in a private folder of its own, or on a TCP port of the
// loopback address (give host() as the host and port() as the port), and passes the bytes of every
// connection both ways, until the n-th COMMIT that passes it (counted over all connections). There it
// does what it was told, and afterwards, when asked, refuses every new connection (it closes them at
// once), as a server that cannot be reached does.
//
// A stall (at a COMMIT, or from stallNow on) is a server or a network that stops answering: the
// proxy passes nothing more on the connections it has, in either direction, and holds them open; a
// new connection is held unanswered (or refused, when asked). After a minute it gives up and closes
// them all, so that a client without a limit of its own ends at last. Told to pass again, it passes
// new connections on as before the fault (those it stalled stay as they are).

#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace pgtest {

class FaultProxy {
public:
    enum class AtCommit {
        LoseAnswer, // passes the COMMIT on, waits for the server's answer, drops it and cuts the connection
        CutBefore,  // cuts the connection without passing the COMMIT on
        StallBefore, // stalls without passing the COMMIT on
        StallAfter,  // passes the COMMIT on and stalls (the server's answer is not passed back)
        Never,       // passes every COMMIT
    };
    enum class Listen { UnixSocket, Tcp };

    FaultProxy(const QString& serverSocketDir, int port, AtCommit what, int nthCommit, bool refuseAfterwards,
               Listen listen = Listen::UnixSocket);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // '' when the proxy listens, else why not.
    QString error() const { return m_error; }
    QString socketDir() const { return m_dir; }
    // Where the client library finds the proxy.
    QString host() const;
    int port() const;
    // Whether the fault was done (the n-th COMMIT came, or stallNow was called).
    bool faulted() const { return m_faulted.load(); }
    // Stalls from now on: no byte sent after the call is passed on.
    void stallNow();
    // Passes new connections on again (also those held since the fault, see holdAfterFault).
    void passAgain();
    // From the fault on, holds new connections unanswered until passAgain, which passes them on (the
    // server is restarted meanwhile, say). Call before the fault.
    void holdAfterFault() { m_holdAfterFault.store(true); }
    // Passes the connections made from now on to another server (an address that leads elsewhere).
    void redirect(const QString& serverSocketDir, int port);
    // Over TCP: the ports of the clients that connected, in order.
    QList<int> clientPorts() const;

private:
    void run();

    QString m_dir;
    int m_serverPort = 0;
    int m_tcpPort = 0;
    Listen m_listenOn;
    mutable std::mutex m_clientsMutex;
    QList<int> m_clientPorts;
    std::atomic<bool> m_stallAsked{false};
    std::atomic<bool> m_passAgain{false};
    std::atomic<bool> m_holdAfterFault{false};
    mutable std::mutex m_serverMutex;
    QString m_serverSocket;
    QString m_error;
    AtCommit m_what;
    int m_nth;
    bool m_refuse;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_faulted{false};
    std::thread m_thread;
};

} // namespace pgtest
