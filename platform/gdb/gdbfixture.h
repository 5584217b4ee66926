#pragma once
// Builder of file geodatabases from a small schema text, for tests, benchmarks and the demo.
//
// Schema text, one statement per line (blank lines and lines starting with '#' are ignored):
//
//   domain <name> <type>: <code>=<description> | <code>=<description> ...
//   table <name> [point|multipoint|polyline|polygon] [epsg=<code>]
//   field <name> <type> [<length>] [domain=<name>]
//   row <column>=<value> | <column>=<value> ...
//
// Field types: short, long, float, double, string, date, guid, globalid, blob. Every table gets an
// OBJECTID column, a feature class also a SHAPE column. A row value is taken as text by the field
// type (dates as dd.mm.yyyy or yyyymmdd); the value of "shape" is WKT (curves allowed); a GlobalID
// column without a value gets a new GlobalID. A "|" inside a value is written "\|".
//
// A line may start with variant tags in brackets, "[A C] field katalog short": it then belongs
// only to those variants. Lines without tags belong to every variant.
//
// The same schema text also builds the tables in a PostgreSQL database (with PostGIS) as an
// enterprise geodatabase keeps them: each table in the schema named like the owner, with an
// "objectid" integer column that has a unique index but is no primary key (ids come from the
// stub function sde.next_rowid(owner, table), which takes them from the column's sequence), the
// fields as columns of the same names (short smallint, long integer, float real, double double
// precision, string varchar(n), date timestamp, guid and globalid varchar(38), blob bytea), a
// PostGIS "shape" column for a feature class, and the definitions of the tables and domains as
// XML in sde.gdb_items (with sde.gdb_itemtypes). The rows are written through the layer.

#include "platform/gdb/gdbtypes.h"
#include "platform/gdb/gdbworkspace.h"

#include <QString>

namespace gdb {

// Creates a new file geodatabase at gdbPath (which must not exist yet) from the schema text, with
// the lines of the given variant ('' takes only the untagged lines).
Status fixture_build(const QString& gdbPath, const QString& schemaText, const QString& variant = QString());

// Creates the tables of the schema text in the PostgreSQL database of the connection (see above),
// in a new schema named owner (which must not exist yet). The connection's user must be allowed to
// create schemas, and the database must have the postgis extension.
Status fixture_buildPostgres(const PostgresConnection& connection, const QString& owner, const QString& schemaText,
                             const QString& variant = QString());

} // namespace gdb
