#pragma once
// A proxy between the client library and the test server (pgtestserver.h) that breaks connections
// at a COMMIT: it listens on a Unix socket in a private folder of its own (give socketDir() as the
// host and the server's port as the port) and passes the bytes of every connection both ways, until
// the n-th COMMIT that passes it (counted over all connections). There it does what it was told,
// and afterwards, when asked, refuses every new connection (it closes them at once), as a server
// that cannot be reached does.

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

namespace pgtest {

class FaultProxy {
public:
    enum class AtCommit {
        LoseAnswer, // passes the COMMIT on, waits for the server's answer, drops it and cuts the connection
        CutBefore,  // cuts the connection without passing the COMMIT on
    };

    FaultProxy(const QString& serverSocketDir, int port, AtCommit what, int nthCommit, bool refuseAfterwards);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // '' when the proxy listens, else why not.
    QString error() const { return m_error; }
    QString socketDir() const { return m_dir; }
    // Whether the fault was done (the n-th COMMIT came).
    bool faulted() const { return m_faulted.load(); }

private:
    void run();

    QString m_dir;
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
