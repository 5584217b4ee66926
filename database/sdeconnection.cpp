// Connection files of enterprise geodatabases: key=value text naming a PostgreSQL database.

#include "database/sdeconnection.h"

#include "foundation/ansi.h"
#include "foundation/stringlist.h"
#include "foundation/textfold.h"
#include "platform/gdb/gdb.h"

#include <QFile>

// Names compare with A-Z folded. For INSTANCE, host "gis" with port "5432" gives "gis:5432", an
// empty port gives "gis", and an empty host gives '' whatever the port is.
QString TSdeConnection::property(const QString& name) const
{
    if (text_sameText(name, u"INSTANCE")) {
        if (host.isEmpty())
            return QString();
        return port.isEmpty() ? host : host + u':' + port;
    }
    if (text_sameText(name, u"SERVER"))
        return host;
    if (text_sameText(name, u"DATABASE"))
        return dbname;
    if (text_sameText(name, u"USER"))
        return user;
    if (text_sameText(name, u"SCHEMA"))
        return schema;
    return QString();
}

// Depends on INSTANCE, which is non-empty exactly when host is set. Example: host set, schema
// empty and user "editor" give "editor".
QString TSdeConnection::qualifier() const
{
    if (property(QStringLiteral("INSTANCE")).isEmpty())
        return QString();
    return schema.isEmpty() ? user : schema;
}

int TSdeConnection::statementTimeoutSeconds() const
{
    bool ok = false;
    const int seconds = statementTimeout.toInt(&ok);
    // "abc", "" and "-5" all give the default of gdb::PostgresConnection; "0" is kept.
    return ok && seconds >= 0 ? seconds : gdb::PostgresConnection::kDefaultStatementTimeoutSeconds;
}

gdb::PostgresConnection TSdeConnection::postgres(const QString& pathName) const
{
    gdb::PostgresConnection pg;
    pg.host = host;
    // An empty or non-numeric port becomes 0.
    pg.port = port.toInt();
    pg.database = dbname;
    pg.user = user;
    pg.schema = schema;
    pg.pathName = pathName;
    pg.statementTimeoutSeconds = statementTimeoutSeconds();
    return pg;
}

bool sdeConnection_parse(const QString& text, TSdeConnection& connection, QString* error)
{
    // Reset first, so keys the text lacks come out empty instead of holding values from an earlier
    // call.
    connection = TSdeConnection();
    for (const QString& rawLine : text_splitLines(text)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Skips a line without '=' and one that starts with '=', so no empty key is ever matched.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // A key given twice keeps its last value.
        if (text_sameText(key, u"host"))
            connection.host = value;
        else if (text_sameText(key, u"port"))
            connection.port = value;
        else if (text_sameText(key, u"dbname"))
            connection.dbname = value;
        else if (text_sameText(key, u"user"))
            connection.user = value;
        else if (text_sameText(key, u"schema"))
            connection.schema = value;
        else if (text_sameText(key, u"statement_timeout"))
            connection.statementTimeout = value;
        // Anything else (a password among it) is ignored.
    }
    // dbname is the only required key. On false, the other fields still hold what was parsed.
    if (connection.dbname.isEmpty()) {
        if (error)
            *error = QStringLiteral("The connection file names no database (dbname).");
        return false;
    }
    return true;
}

bool sdeConnection_read(const QString& fileName, TSdeConnection& connection, QString* error)
{
    // Reset here as well, so a failed read leaves an empty connection.
    connection = TSdeConnection();
    // Read whole: a connection read in part could name another schema or none (the default then).
    QByteArray bytes;
    try {
        bytes = text_readFileBytes(fileName);
    } catch (const EFileError& e) {
        if (error)
            *error = QStringLiteral("Cannot read the connection file %1: %2").arg(fileName, e.message());
        return false;
    }
    return sdeConnection_parse(text_decodeWithBom(bytes), connection, error);
}
