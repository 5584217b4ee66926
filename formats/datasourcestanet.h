#pragma once
// STANET network export reader: a semicolon-separated text file that describes its own tables.
//
//   FEL;<table>;<anything>;<column>     one definition line per column, in column order (first 1000
//                                       lines of the file only)
//   <table>;<value 0>;<value 1>;...     one data line per object
//
// Every table becomes one layer (table and layer name upper-cased, one column per definition line),
// every data line one element. Node tables (columns KNAM and/or STANETID with XRECHTS and YHOCH) are
// placed at their coordinates; line tables (ANFNAM and ENDNAM) are drawn from the node named by ANFNAM
// to the node named by ENDNAM; the bend points of the tables "KNI" and "HKX" (CLIENTID names the line by
// its STANETID, KNICKNO numbers the bend point) are inserted into those lines in bend-number order.
//
// The node and bend-point tables of the file read last are kept for later loads of the same file
// (single-layer reloads); they are built again when another file, or a changed file, is loaded.
// Trace lines go to category "datasourceStanet".

#include <QString>

#include "foundation/stringlist.h"

struct FileProbe;
struct TGeoSet;

inline constexpr auto datasourceStanet_traceModule = "datasourceStanet";
// Not-found warnings traced per load at most.
inline constexpr int datasourceStanet_maxNotFoundWarnings = 500;

// True when more than 7 of the file's first 100 lines begin with "FEL" (A-Z folded). False for a file
// that cannot be read.
bool datasourceStanet_isStanetFile(const QString& fileName);
// The same on the probe of the file's first bytes; the file is read further only when the probe ends
// within those lines.
bool datasourceStanet_isStanetProbe(const FileProbe& probe);

// layerIndex -1: every table of fileName becomes a new layer, in the order of its first definition
// line, as many as the layer budget of a load allows (geodata/layerbudget.h: the data lines of further
// tables are not read, and the user is told how many). layerIndex 0 or more: that layer's table is
// read from the layer's own dataFilename.
void datasourceStanet_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Adds the columns of the layer's table (definition lines whose table name, upper-cased, equals the
// layer's tableName) and sets its graphicType from them.
void datasourceStanet_buildColumns(TGeoSet& geoSet, int layerIndex, const TStringList& lines);

// Builds the column index map, the node table and the bend-point table from the lines of one file,
// and traces node names that occur more than once.
void datasourceStanet_buildNodeTables(const TStringList& lines);

// The position of the node of that name (exact comparison). False (x, y NaN) for an empty name, an
// empty node table or a name that is not there; the last case counts and traces a warning.
bool datasourceStanet_findNode(const QString& name, double& x, double& y);

// Inserts the bend points whose CLIENTID equals an element's STANETID value (exactly) before the
// element's last point, in bend-number order. Layers without a STANETID column are left alone.
void datasourceStanet_insertBendPoints(TGeoSet& geoSet, int layerIndex);

// Frees the node and bend-point tables and forgets the file they came from.
void datasourceStanet_freeNodeTables();
