/*
 * Gives tests throw-away PostgreSQL clusters, each in a private temporary folder and reached only
 * through a Unix socket there. instance() tries once per process to start the shared server:
 * start() finds the newest installed binaries, makes or reuses a template cluster with a PostGIS
 * template database, copies its data folder into a new folder and starts it with pg_ctl. The
 * outcome stays in g_server or g_startError, and an atexit hook stops the server and removes its
 * folder. Every external program runs through run() or psql(), and run() wraps the program in
 * runuser when the process is root, so the cluster's owner runs it. Further servers from startOwn
 * or makeCopy follow the same start and stop path.
 */
#include "tests/support/pgtestserver.h"

#include "tests/support/diskfaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Passed to posix_spawnp in stop(), so pg_ctl gets this process's environment without any Qt call.
extern char** environ;

namespace pgtest {

namespace {

const char* const kServerUser = "inspexpg";       // owner of the cluster when the tests run as root
const char* const kSuperRole = "inspex_admin";    // the cluster's superuser role
const char* const kPostgisTemplate = "inspex_postgis";  // template database with the postgis extension

// g_tried makes instance() attempt a start once per process, so a failed start is not retried by
// each test; g_startError keeps its reason for startError().
std::unique_ptr<Server> g_server;
QString g_startError;
bool g_tried = false;

bool isRoot() { return geteuid() == 0; }

// The folder of the newest installed PostgreSQL's programs.
QString findBinaries()
{
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorts the version folders by number, highest first, so "16" comes before "9", which a text
    // sort would reverse; names that are not numbers read as 0 and go last.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    // Falls back to an initdb on PATH; canonicalPath resolves links, giving the folder that also
    // holds pg_ctl.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).canonicalPath();
}

// Runs a program (as the cluster's owner when root), no shell; false with its output in error.
bool run(const QString& program, const QStringList& args, QString& error, int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (isRoot())
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QString::fromLatin1(kServerUser),
                                                       QStringLiteral("--"), program} + args);
    else
        p.start(program, args);
    if (!p.waitForStarted(10000)) {
        error = program + QStringLiteral(" does not start");
        return false;
    }
    p.waitForFinished(timeoutMs);
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Output is merged, so error holds both stdout and stderr; success needs a normal exit with
    // code 0.
    if (!ok)
        error = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

// Runs statements through psql as the superuser; false with psql's output in error.
bool psql(const QString& socketDir, int port, const QString& database, const QString& statements, QString& error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // -X skips the user's psqlrc, and ON_ERROR_STOP=1 makes psql stop at the first failing
    // statement with a non-zero exit code, which is what ok checks.
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
             QStringLiteral("-h"), socketDir, QStringLiteral("-p"), QString::number(port), QStringLiteral("-U"),
             QString::fromLatin1(kSuperRole), QStringLiteral("-d"), database, QStringLiteral("-c"), statements});
    const bool ok = p.waitForStarted(10000) && p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit
                    && p.exitCode() == 0;
    if (!ok)
        error = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

// Makes the cluster's owner own a folder when running as root, since pg_ctl and initdb run as that
// user through runuser; when not root the process already owns it.
bool giveToServerUser(const QString& path, QString& error)
{
    if (!isRoot())
        return true;
    const passwd* pw = getpwnam(kServerUser);
    if (!pw) {
        error = QStringLiteral("user %1 missing (scripts/setup.sh creates it)").arg(QString::fromLatin1(kServerUser));
        return false;
    }
    if (chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0) {
        error = QStringLiteral("chown %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// A new cluster in the folder data: the superuser is trusted on the socket; every other role gives
// its password.
bool initCluster(const QString& bin, const QString& data, QString& error)
{
    // initdb trusts every local login at first; the pg_hba.conf written next replaces that.
    if (!run(bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(kSuperRole), QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
              QStringLiteral("--no-sync")},
             error))
        return false;
    QFile hba(data + QStringLiteral("/pg_hba.conf"));
    // Truncate drops initdb's own rules; PostgreSQL takes the first matching line, so the
    // superuser's trust line must come before the line for all roles.
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || hba.write(QByteArray("local all ") + kSuperRole + " trust\nlocal all all scram-sha-256\n") < 0) {
        error = QStringLiteral("pg_hba.conf not written");
        return false;
    }
    return true;
}

// A fresh cluster made once per machine, user and PostgreSQL version: made in a folder of its own and
// renamed into place, so that tests starting at the same time never see half a template. It lies,
// as the clusters copied from it, in a temporary folder that the cluster's owner may reach.
QString ensureTemplate(const QString& bin, QString& error)
{
    // The name of the folder above bin, e.g. "16" for /usr/lib/postgresql/16/bin, so each version
    // has its own template.
    const QString version = QFileInfo(bin).dir().dirName();
    const QString path = testfaults::unprivilegedTempPath()
                       + QStringLiteral("/inspex-pgtemplate2-%1-%2").arg(geteuid()).arg(version);
    // PG_VERSION exists only in a finished cluster, and only finished templates are renamed to
    // this path, so its presence means the template can be used.
    if (QFileInfo::exists(path + QStringLiteral("/data/PG_VERSION")))
        return path;
    // mkdtemp replaces the XXXXXX in place with a unique folder name.
    QByteArray work = QFile::encodeName(testfaults::unprivilegedTempPath()
                                        + QStringLiteral("/inspex-pgtemplate-XXXXXX"));
    if (!mkdtemp(work.data())) {
        error = QStringLiteral("no temporary folder");
        return QString();
    }
    const QString made = QFile::decodeName(work);
    if (!giveToServerUser(made, error))
        return QString();
    if (!initCluster(bin, made + QStringLiteral("/data"), error)) {
        QDir(made).removeRecursively();
        return QString();
    }
    // A database with PostGIS as the template of the tests' PostGIS databases: copying it is quicker
    // than creating the extension in every one.
    const QString data = made + QStringLiteral("/data");
    const QString pgctl = bin + QStringLiteral("/pg_ctl");
    // listen_addresses='' turns TCP off; the socket lies in the work folder, so the fixed port
    // 5432 clashes with no other server.
    const QString options = QStringLiteral("-k %1 -c listen_addresses='' -p 5432 -c fsync=off").arg(made);
    bool templated = run(pgctl, {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-w"),
                                 QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                         error);
    if (templated) {
        for (const auto& [database, statement] :
             {std::pair{QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(kPostgisTemplate))},
              std::pair{QString::fromLatin1(kPostgisTemplate), QStringLiteral("CREATE EXTENSION postgis")},
              std::pair{QStringLiteral("postgres"),
                        QStringLiteral("ALTER DATABASE %1 IS_TEMPLATE true").arg(QLatin1String(kPostgisTemplate))}}) {
            // Once a statement fails, templated stays false and the later ones are skipped,
            // leaving psql's message in error.
            if (templated)
                templated = psql(made, 5432, database, statement, error);
        }
        // The server is stopped whether or not the statements succeeded, before the folder is
        // renamed or removed.
        run(pgctl, {QStringLiteral("-D"), data, QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                    QStringLiteral("stop")},
            error);
    }
    if (!templated) {
        QDir(made).removeRecursively();
        return QString();
    }
    if (std::rename(work.constData(), QFile::encodeName(path).constData()) != 0)
        QDir(made).removeRecursively();  // another process was first: use its template
    // Checked again because the template in place may be another process's.
    return QFileInfo::exists(path + QStringLiteral("/data/PG_VERSION")) ? path : QString();
}

} // namespace

Server* Server::instance()
{
    if (!g_tried) {
        g_tried = true;
        std::unique_ptr<Server> server(new Server);
        QString error;
        if (server->start(error)) {
            g_server = std::move(server);
            // Registered only after a successful start, so the exit hook has a running server to
            // stop.
            std::atexit(&Server::stopAtExit);
        } else {
            // Removes whatever folder the failed start left behind.
            server->stop();
            g_startError = error;
        }
    }
    return g_server.get();
}

QString Server::startError() { return g_startError; }

QString Server::superUser() const { return QString::fromLatin1(kSuperRole); }

bool Server::start(QString& error, bool ownCluster)
{
    m_bin = findBinaries();
    if (m_bin.isEmpty()) {
        error = QStringLiteral("PostgreSQL is not installed (scripts/setup.sh installs it)");
        return false;
    }
    // An own cluster needs no template; otherwise an empty result means the template failed and
    // error says why.
    const QString templ = ownCluster ? QString() : ensureTemplate(m_bin, error);
    if (templ.isEmpty() && !ownCluster)
        return false;
    // A new private folder for each server, holding the socket, data/ and the log.
    QByteArray dir = QFile::encodeName(testfaults::unprivilegedTempPath() + QStringLiteral("/inspex-pg-XXXXXX"));
    if (!mkdtemp(dir.data())) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    m_dir = QFile::decodeName(dir);
    if (!giveToServerUser(m_dir, error))
        return false;
    const QString data = m_dir + QStringLiteral("/data");
    // cp -a keeps ownership and permissions, and when root it runs as the cluster's owner through
    // run().
    if (ownCluster ? !initCluster(m_bin, data, error)
                   : !run(QStringLiteral("cp"), {QStringLiteral("-a"), templ + QStringLiteral("/data"), data}, error))
        return false;
    return startCluster(error);
}

bool Server::startCluster(QString& error)
{
    // -k puts the socket in the private folder; turning off fsync, full-page writes and
    // synchronous commit speeds the tests up at the cost of durability on a real crash.
    const QString options = QStringLiteral("-k %1 -c listen_addresses='' -p %2 -c fsync=off -c full_page_writes=off "
                                           "-c synchronous_commit=off %3")
                                .arg(m_dir)
                                .arg(m_port)
                                .arg(m_extraOptions);
    if (!run(m_bin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-l"), m_dir + QStringLiteral("/log"),
              QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
              QStringLiteral("start")},
             error))
        return false;
    // Set only after pg_ctl -w reported the server up; stop() runs pg_ctl only when this is true.
    m_running = true;
    return true;
}

bool Server::stopCluster(const char* mode, QString& error)
{
    m_running = false;
    // A held WAL writer ends with the cluster, so its pid is forgotten here.
    m_heldWalWriter = 0;
    return run(m_bin + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-m"), QString::fromLatin1(mode),
                QStringLiteral("-w"), QStringLiteral("stop")},
               error);
}

std::unique_ptr<Server> Server::startOwn(const QString& options, QString* error)
{
    std::unique_ptr<Server> server(new Server);
    server->m_extraOptions = options;
    QString why;
    if (!server->start(why)) {
        server->stop();
        if (error)
            *error = why;
        return nullptr;
    }
    return server;
}

std::unique_ptr<Server> Server::startOwnWithItsOwnIdentifier(const QString& options, QString* error)
{
    std::unique_ptr<Server> server(new Server);
    server->m_extraOptions = options;
    QString why;
    if (!server->start(why, true)) {
        server->stop();
        if (error)
            *error = why;
        return nullptr;
    }
    return server;
}

Server::~Server()
{
    stop();
}

QString Server::value(const QString& database, const QString& query, QString* error) const
{
    sql::Connection c;
    sql::Rows rows;
    // With a query that returns no row, lastError is empty, so the message names the query
    // instead.
    if (!c.open(params(database)) || !c.query(query, rows) || rows.count() < 1) {
        if (error)
            *error = c.lastError().isEmpty() ? QStringLiteral("no row: ") + query : c.lastError();
        return QString();
    }
    return rows.text(0, 0);
}

bool Server::holdWalWriter(QString* error)
{
    QString why;
    // toLongLong gives 0 for an empty or failed result, which the pid > 0 test below rejects.
    const qint64 pid =
        value(QStringLiteral("postgres"), QStringLiteral("select pid from pg_stat_activity where backend_type = 'walwriter'"),
              &why)
            .toLongLong();
    // CHECKPOINT first writes everything committed so far to disk; only then is the WAL writer
    // frozen with SIGSTOP.
    const bool ok = pid > 0 && execute(QStringLiteral("postgres"), QStringLiteral("CHECKPOINT"), &why)
                    && ::kill(pid_t(pid), SIGSTOP) == 0;
    if (ok)
        m_heldWalWriter = pid;
    else if (error)
        *error = why.isEmpty() ? QStringLiteral("the WAL writer cannot be held") : why;
    return ok;
}

bool Server::crashAndStart(QString* error)
{
    QString why;
    // A held WAL writer goes first: it would not end otherwise (and writes nothing more).
    if (m_heldWalWriter > 0)
        ::kill(pid_t(m_heldWalWriter), SIGKILL);
    // Immediate mode ends the server without a shutdown checkpoint, so the restart goes through
    // crash recovery.
    const bool ok = stopCluster("immediate", why) && startCluster(why);
    if (!ok && error)
        *error = why;
    return ok;
}

std::unique_ptr<Server> Server::promotedCopy(QString* error)
{
    return makeCopy(true, error);
}

std::unique_ptr<Server> Server::coldCopy(QString* error)
{
    return makeCopy(false, error);
}

std::unique_ptr<Server> Server::makeCopy(bool promote, QString* error)
{
    QString why;
    std::unique_ptr<Server> copy(new Server);
    copy->m_bin = m_bin;
    copy->m_extraOptions = m_extraOptions;
    QByteArray dir = QFile::encodeName(testfaults::unprivilegedTempPath() + QStringLiteral("/inspex-pg-XXXXXX"));
    bool ok = ::mkdtemp(dir.data()) != nullptr;
    if (ok) {
        copy->m_dir = QFile::decodeName(dir);
        // This server is stopped in fast mode so its data folder is consistent while cp -a copies
        // it.
        ok = giveToServerUser(copy->m_dir, why) && stopCluster("fast", why)
             && run(QStringLiteral("cp"), {QStringLiteral("-a"), m_dir + QStringLiteral("/data"),
                                           copy->m_dir + QStringLiteral("/data")},
                    why);
        // startCluster is called before ok is tested, so this server restarts even when stopping
        // or copying failed.
        ok = startCluster(why) && ok;
        if (promote) {
            // standby.signal makes the copy start as a standby; pg_promote(true) waits for the
            // promotion, and its true result cast to int reads "1".
            ok = ok && run(QStringLiteral("touch"), {copy->m_dir + QStringLiteral("/data/standby.signal")}, why)
                 && copy->startCluster(why)
                 && copy->value(QStringLiteral("postgres"), QStringLiteral("select pg_promote(true)::int"), &why)
                        == QLatin1String("1");
            if (!ok && why.isEmpty())
                why = QStringLiteral("the copy was not promoted");
        } else {
            ok = ok && copy->startCluster(why);
        }
    }
    if (!ok) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("no temporary folder") : why;
        return nullptr;
    }
    return copy;
}

// Stops the server and removes its folder. Runs at exit, when Qt may be gone: plain POSIX calls only.
void Server::stop()
{
    // An empty folder means the server was never made or is already stopped, so a second call (at
    // exit and then in the destructor) does nothing.
    if (m_dir.isEmpty())
        return;
    const std::string dir = QFile::encodeName(m_dir).toStdString();
    if (m_heldWalWriter > 0)
        ::kill(pid_t(m_heldWalWriter), SIGKILL); // (a held process would not end otherwise)
    m_heldWalWriter = 0;
    if (m_running) {
        const std::string pgctl = QFile::encodeName(m_bin + QStringLiteral("/pg_ctl")).toStdString();
        const std::string data = dir + "/data";
        std::vector<std::string> args;
        // Same runuser wrapping as run(), built by hand because QProcess may no longer work at
        // exit.
        if (isRoot())
            args = {"runuser", "-u", kServerUser, "--", pgctl, "-D", data, "-m", "immediate", "-w", "stop"};
        else
            args = {pgctl, "-D", data, "-m", "immediate", "-w", "stop"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // pg_ctl's stdout and stderr go to /dev/null so nothing is printed at exit.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp searches PATH for runuser; waitpid waits until pg_ctl -w has seen the
        // server stop.
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
        m_running = false;
    }
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing, which at exit would end
    // the process.
    std::filesystem::remove_all(dir, ec);
    m_dir.clear();
}

void Server::stopAtExit()
{
    // g_server stays owned; its destructor later calls stop() again, which returns at once because
    // m_dir is cleared.
    if (g_server)
        g_server->stop();
}

sql::ConnectParams Server::params(const QString& database) const
{
    sql::ConnectParams p;
    p.kind = sql::Kind::PostgreSql;
    p.host = m_dir;
    p.port = m_port;
    p.database = database;
    p.user = superUser();
    p.label = QStringLiteral("test server");
    return p;
}

bool Server::execute(const QString& database, const QString& statements, QString* error)
{
    // Through psql: it runs several statements and the CREATE DATABASE that a transaction refuses.
    QString message;
    const bool ok = psql(m_dir, m_port, database, statements, message);
    if (!ok && error)
        *error = message;
    return ok;
}

QString Server::createDatabase(const QString& prefix, bool withPostgis, QString* error)
{
    // The counter is per Server object, e.g. prefix "t" gives "t_1", then "t_2".
    const QString name = QStringLiteral("%1_%2").arg(prefix).arg(++m_counter);
    QString statement = QStringLiteral("CREATE DATABASE %1").arg(sql::quoteIdentifier(name));
    if (withPostgis)
        statement += QStringLiteral(" TEMPLATE ") + QLatin1String(kPostgisTemplate);
    return execute(QStringLiteral("postgres"), statement, error) ? name : QString();
}

bool Server::createRole(const QString& role, const QString& password, QString* error)
{
    QString quoted = password;
    // Doubles single quotes for the SQL string literal, e.g. it's becomes 'it''s'.
    quoted.replace(u'\'', QStringLiteral("''"));
    return execute(QStringLiteral("postgres"),
                   QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(sql::quoteIdentifier(role), quoted), error);
}

} // namespace pgtest
