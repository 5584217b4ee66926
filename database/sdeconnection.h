#pragma once
// Connection files of enterprise geodatabases (".sde").
//
// An .sde file here is a small text file of key=value lines naming a PostgreSQL database:
//
//   host=gis.example.org
//   port=5432
//   dbname=kanal
//   user=editor
//   schema=kanal
//   statement_timeout=300
//
// statement_timeout: the time limit of every statement in seconds (0: none; default 300); a
// statement that runs longer is cancelled and the write it belongs to fails. Keys compare with A-Z
// folded; blank lines and lines starting with '#' or ';' are skipped; unknown
// keys are ignored. A password is never taken from the file (it comes from the user's .pgpass or the
// environment when the database is reached); a password line is ignored and its value never traced.

#include "platform/gdb/gdb.h"

#include <QString>

struct TSdeConnection {
    QString host;
    QString port;
    QString dbname;
    QString user;
    QString schema;
    QString statementTimeout;   // seconds, '' for the default

    // The time limit of a statement in seconds: statementTimeout, or the default when it is empty
    // or no number.
    int statementTimeoutSeconds() const;

    // The connection properties of the workspace: "INSTANCE" (host[:port]), "SERVER" (host),
    // "DATABASE", "USER", "SCHEMA"; '' for any other name.
    QString property(const QString& name) const;
    // Table-name qualifier: only for a connection naming a server instance, the schema when given,
    // else the user; '' otherwise.
    QString qualifier() const;
    // The PostgreSQL connection this file names; pathName is the connection file's name as the user
    // chose it.
    gdb::PostgresConnection postgres(const QString& pathName) const;
};

// Reads a connection file. False with a message (that never holds a password) when the file cannot
// be read or names no database.
bool sdeConnection_read(const QString& fileName, TSdeConnection& connection, QString* error = nullptr);
// Parses the text of a connection file (see above).
bool sdeConnection_parse(const QString& text, TSdeConnection& connection, QString* error = nullptr);
