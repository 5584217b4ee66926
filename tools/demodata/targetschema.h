#pragma once
// The target geodatabase of the inspection import, for the demo, the tests and the benchmarks: the
// tables the import writes, the definitions and lookups it reads (KVDRN_DEFINITION, kv_version,
// kv_lookup and the code tables) and the manholes and pipes that the demo transfer's inspections
// name, as a schema text for gdb::fixture_build, in four variants:
//   A  current data model (kv_version rows 5.3 and 5.4.2; references are GlobalIDs)
//   B  older data model (kv_version 5.3; references are object ids, dates as yyyymmdd texts)
//   C  like A without the table AWZR_INSPEKTION_HALTUNG
//   D  like A without the table KVDRN_DEFINITION

#include "platform/gdb/gdbtypes.h"
#include "platform/gdb/gdbworkspace.h"

#include <QString>

enum class DemoTargetVariant { A, B, C, D };

QString demodata_targetSchemaText();
// The variant's tag in the schema text ("A" to "D").
QString demodata_targetVariantName(DemoTargetVariant variant);
// Creates the target geodatabase at gdbPath, which must not exist yet.
gdb::Status demodata_createTarget(const QString& gdbPath, DemoTargetVariant variant);
// Creates the same target (the same tables, columns, domains and rows, from the same schema text) in
// the PostgreSQL database of the connection as an enterprise geodatabase: its tables in a new schema
// named owner, their definitions in sde.gdb_items (see gdb::fixture_buildPostgres).
gdb::Status demodata_createTargetPostgres(const gdb::PostgresConnection& connection, const QString& owner,
                                          DemoTargetVariant variant);

// Known GlobalIDs of the target's GIS rows, for tests that follow references.
QString demodata_structureB1GlobalId();
