/*
 * Points tests at a PostgreSQL server named by two environment variables and creates databases,
 * roles and one-off statements on it. instance returns the single Server only while
 * INSPEX_TEST_PGHOST is set, so a test that gets null can skip with startError. Each operation
 * connects as the superuser through params on a new sql::Connection that lasts only for that call.
 */
#pragma once
// Stand-in for tests/support/pgtestserver.h until it is there: a server started by hand, named by
// INSPEX_TEST_PGHOST (socket folder) and INSPEX_TEST_PGPORT, with a trusted superuser "postgres".

#include "platform/sqldb.h"

#include <QString>
#include <QtGlobal>
#include <unistd.h>

namespace pgtest {

class Server {
public:
    static Server* instance()
    {
        static Server s;
        if (qEnvironmentVariableIsEmpty("INSPEX_TEST_PGHOST"))
            return nullptr;
        return &s;
    }
    static QString startError() { return QStringLiteral("INSPEX_TEST_PGHOST is not set"); }
    QString socketDir() const { return qEnvironmentVariable("INSPEX_TEST_PGHOST"); }
    int port() const { return qEnvironmentVariableIntValue("INSPEX_TEST_PGPORT"); }
    QString superUser() const { return QStringLiteral("postgres"); }
    QString createDatabase(const QString& prefix, bool withPostgis = false, QString* error = nullptr)
    {
        // Names combine the prefix, the process id and a per-process counter, e.g. orders_4711_3,
        // so parallel test processes and repeated calls do not collide. The name enters the
        // statement unquoted, so the prefix must be a plain identifier.
        const QString name = QStringLiteral("%1_%2_%3").arg(prefix).arg(qint64(::getpid())).arg(++m_counter);
        sql::Connection c;
        if (!c.open(params(QStringLiteral("postgres"))) || !c.executeUnprepared(QStringLiteral("create database ") + name)) {
            if (error) *error = c.lastError();
            return QString();
        }
        if (withPostgis && !execute(name, QStringLiteral("create extension postgis"), error))
            return QString();
        return name;
    }
    sql::ConnectParams params(const QString& database) const
    {
        sql::ConnectParams p;
        p.kind = sql::Kind::PostgreSql;
        p.host = socketDir();
        p.port = port();
        p.user = superUser();
        p.database = database;
        return p;
    }
    bool createRole(const QString& role, const QString& password, QString* error = nullptr)
    {
        QString pw = password;
        // Doubling single quotes keeps the password inside its SQL string literal; the role name
        // goes through sql::quoteIdentifier.
        pw.replace(u'\'', QStringLiteral("''"));
        return execute(QStringLiteral("postgres"),
                       QStringLiteral("create role %1 login password '%2'").arg(sql::quoteIdentifier(role), pw), error);
    }
    bool execute(const QString& database, const QString& statements, QString* error = nullptr)
    {
        sql::Connection c;
        if (!c.open(params(database)) || !c.executeUnprepared(statements)) {
            if (error) *error = c.lastError();
            return false;
        }
        return true;
    }

private:
    // Incremented before use, so the first database of a process ends in _1.
    int m_counter = 0;
};

} // namespace pgtest
