#pragma once
// Access to geodatabases through the geodatabase layer (platform/gdb): the one open workspace of the
// process, the test whether a file belongs to this source, the value lists of table columns, and
// the loading of a table or feature class into a layer of a geo set.
//
// Workspaces by the extension of the file name (letter case of the extension ignored):
//   .gdb        the file geodatabase folder itself
//   .gdbtable   the file geodatabase folder holding the file
//   .shp        the folder holding the file, as a shapefile workspace (read only)
//   .mdb        a personal geodatabase (read only, only where an MDB ODBC driver is installed)
//   .sde        a connection file naming an enterprise geodatabase (see sdeconnection.h); such
//               databases cannot be opened in this build, so no workspace comes back
//   other       no workspace
// A name is looked up on disk with the letter-case fallback for each path segment; two names that
// lead to the same file or folder share the open workspace.
//
// Trace lines use the module "datasourceEsri".

#include "geodata/geodata.h"
#include "foundation/stringlist.h"
#include "platform/gdb/gdb.h"

#include <QString>
#include <optional>
#include <vector>

// The name that stands for the workspace that is open now.
inline constexpr char16_t datasourceEsri_activeName[] = u"<active>";

// ---- runtime ------------------------------------------------------------------------------------

// The installed runtime version, remembered once it is above 0 (asked anew while it is 0).
double datasourceEsri_getArcGisVersion();

// ---- the one open workspace ----------------------------------------------------------------------

// The workspace for fileName, opening it when needed; "<active>" means the open workspace. Opening
// another file releases the open workspace, its value-list table and the cached value lists. Null
// when the runtime is not installed or the open fails; a failed open is tried again on the next call.
void datasourceEsri_getWorkspace(const QString& fileName, gdb::Workspace& workspace);
// datasourceEsri_getWorkspace with the result dropped.
void datasourceEsri_openWorkspace(const QString& fileName);
// The open workspace; null when there is none.
void datasourceEsri_getActiveWorkspace(gdb::Workspace& workspace);
// Releases the open workspace, its value-list table and the cached value lists: the next
// datasourceEsri_getWorkspace opens the file anew (a geodatabase that opened for reading only may be
// writable by then).
void datasourceEsri_closeWorkspace();
// The file name the open workspace was asked for (as the caller gave it); '' before the first open.
QString datasourceEsri_getWorkspaceFile();
// Table-name qualifier of the open workspace (owner of an enterprise connection), else ''.
QString datasourceEsri_getQualifier();
// The reason the last open gave no workspace; '' after a successful open.
QString datasourceEsri_getLastOpenError();
// What the last open of a geodatabase did to it before it opened (an edit session that a process
// ended during it left behind was set back or its save completed; the text names what the session
// wrote); '' when nothing was done, and when the workspace was already open.
QString datasourceEsri_getLastOpenNote();

// ---- file test -----------------------------------------------------------------------------------

// True when the file belongs to this source and the runtime is installed: ".sde", ".gdbtable" and
// ".shp" files, ".gdb" names of an existing folder, ".mdb" files that open as a personal
// geodatabase. "<active>": true exactly when a workspace is open. Answers are remembered for the run.
bool datasourceEsri_isEsriFile(const QString& fileName);

// ---- value lists ---------------------------------------------------------------------------------

// The value list of a column of the open workspace: lines of code "=" description, from the
// value-list table kv_lookup in the order it delivers them, for the language in use ("de" when none is
// set); for a column that kv_lookup gives no list (also when the workspace has no kv_lookup), from the
// coded-value domain of the column's field in the domain's order. Entries with an empty code or an
// empty description are left out. An owner before the table name ("owner.awk_haltung") is ignored.
// No value (std::nullopt) when no workspace is open or the column has neither list. Lists are read
// once per workspace; later calls return a copy.
std::optional<TStringList> datasourceEsri_getLookupList(const QString& tableName, const QString& colName);

// Fills the domain values of the layer's columns: first from kv_lookup, then, for columns still
// without values, from the coded-value domains of the table's fields and from its subtypes.
void readLookupsForTable(TGeoSet& geoSet, int layerIndex, const gdb::Table& table);

// ---- layer loading -------------------------------------------------------------------------------

// Loads one existing layer (index 0 or more) from the table named by the layer's tableName in the
// workspace of the layer's dataFilename, filtered by its whereClause: the columns from the fields
// (fields whose name starts with "shape" left out), one element per row with its attribute string and
// object id, and for feature classes the geometry. A .prj file beside the data file makes the shapes
// projected into its reference system and the layer read-only; a read-only .mdb file gives a
// read-only layer. fileName is used only in the trace. Index -1 (or any bad index) loads nothing.
// Elements are appended to what the layer holds.
void datasourceEsri_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// The points of a shape: segment by segment the from point of the first segment, the middle point of
// each true circular arc (flagged isArcPnt) and the to point of every segment, with the part number
// as seqIndex; a point gives one point (none when its coordinates are NaN), a multipoint one point
// per part. A closed arc of three points becomes two half arcs (five points).
void datasourceEsri_geometryToPoints(const gdb::Geometry& geometry, TPntArray& points);
// The middle point of a circular arc; the middle of its from and to points when it has no true arc
// parameters.
gdb::Point datasourceEsri_getArcMiddlePoint(const gdb::Segment& arc);

// The column type text of a field type: "char(<length>)", "integer", "double", "date", "char(40)";
// '' for the other types.
QString datasourceEsri_columnType(const gdb::Field& field);

// ---- pending changes -------------------------------------------------------------------------------

// A change waiting to be written. Nothing adds to the list; loading a layer empties it.
struct TEsriChangeBuffer {
    QString dataFilename;
    QString tableName;
    int objectid = 0;
    int layerIndex = 0;
    int elemIndex = 0;
    int changeMode = 0;
};
extern std::vector<TEsriChangeBuffer> datasourceEsri_changeBuffer;
void datasourceEsri_clearChangeBuffer();

// ---- start-up ---------------------------------------------------------------------------------------

// Module state at start: no workspace, no caches, runtime not requested, version 0.
void datasourceEsri_initialize();
// Releases the workspace, the value-list table and the caches.
void datasourceEsri_finalize();
