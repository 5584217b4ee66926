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

#include "platform/gdb/gdbtypes.h"

#include <QString>

namespace gdb {

// Creates a new file geodatabase at gdbPath (which must not exist yet) from the schema text, with
// the lines of the given variant ('' takes only the untagged lines).
Status fixture_build(const QString& gdbPath, const QString& schemaText, const QString& variant = QString());

} // namespace gdb
