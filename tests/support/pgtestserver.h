#pragma once
// A throw-away PostgreSQL server (with PostGIS) for the tests of one process: a cluster in a private
// temporary folder, reached only through a Unix socket in that folder; started at the first call,
// stopped and removed when the process ends (also after a failing test). When the process runs as
// root, the cluster belongs to the unprivileged user "inspexpg" that scripts/setup.sh creates, since
// the server refuses to run as root. Local connections of the superuser are trusted; any other role
// logs in with its password (scram-sha-256).
//
// Clusters are copied from a template made once per machine (initdb takes seconds, a copy does not);
// its template database with PostGIS makes a PostGIS database a quick copy too.

#include "platform/sqldb.h"

#include <QString>
#include <memory>

namespace pgtest {

class Server {
public:
    // The server, started at the first call; nullptr with startError() when it cannot start.
    static Server* instance();
    static QString startError();

    QString socketDir() const { return m_dir; }  // the host to give the client library (a folder)
    int port() const { return m_port; }
    QString superUser() const;
    // A new empty database "<prefix>_<n>" (n counts up per process), with the postgis extension when
    // asked; '' with the reason in *error on failure.
    QString createDatabase(const QString& prefix, bool withPostgis = false, QString* error = nullptr);
    // Connection parameters for a database, as the superuser (no password needed).
    sql::ConnectParams params(const QString& database) const;
    // A login role with a password (for tests of password handling).
    bool createRole(const QString& role, const QString& password, QString* error = nullptr);
    // Runs statements (several separated by ';' allowed) in a database as the superuser.
    bool execute(const QString& database, const QString& statements, QString* error = nullptr);

    // A server of the caller's own, beside the shared one, for tests that stop, crash or copy it: a
    // cluster copied from the template, started with the options of the shared server and the
    // further server options given (each "-c name=value"); stopped and removed with the object.
    // nullptr with *error when it cannot start.
    static std::unique_ptr<Server> startOwn(const QString& options, QString* error);
    // The same, with a cluster that initdb makes for it: its system identifier is its own (the clusters
    // copied from the template share the template's), and it has no PostGIS template database.
    static std::unique_ptr<Server> startOwnWithItsOwnIdentifier(const QString& options, QString* error);
    ~Server();

    // The value of a query (the first field of its first row as text) in a database, as the
    // superuser; '' with *error on failure.
    QString value(const QString& database, const QString& query, QString* error = nullptr) const;
    // Holds the server's WAL writer (stops its process): what is committed from now on without
    // waiting for the disk (synchronous_commit=off) stays in the server's memory until the server
    // stops; what was committed before is on the disk (a checkpoint comes first).
    bool holdWalWriter(QString* error);
    // Stops the server at once, as a crash does (its processes are killed; what they held in memory
    // is lost), and starts it again.
    bool crashAndStart(QString* error);
    // A copy of the cluster as another server that has taken over from this one (a standby after a
    // failover, a restored copy): the copy is started as a standby and promoted, so that it has the
    // same system identifier and a new timeline. This server is stopped for the copy and started again.
    std::unique_ptr<Server> promotedCopy(QString* error);
    // A copy of the cluster started as a server of its own beside this one, not promoted (a copy of the
    // data folder made while the server was stopped, as a backup started for tests): the same system
    // identifier and timeline, and another socket folder. This server is stopped for the copy and
    // started again.
    std::unique_ptr<Server> coldCopy(QString* error);

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

private:
    Server() = default;
    bool start(QString& error, bool ownCluster = false);
    std::unique_ptr<Server> makeCopy(bool promote, QString* error);
    bool startCluster(QString& error);
    bool stopCluster(const char* mode, QString& error);
    void stop();
    static void stopAtExit();

    QString m_bin;   // folder of initdb, pg_ctl
    QString m_dir;   // private folder: socket, data/, log
    QString m_extraOptions;
    int m_port = 5432;
    int m_counter = 0;
    qint64 m_heldWalWriter = 0;
    bool m_running = false;
};

} // namespace pgtest
