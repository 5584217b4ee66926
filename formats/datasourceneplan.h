#pragma once
// NEPLAN tab-separated network export (".npl", ".cde"): every element type of the export becomes one
// read-only layer with the same 16 columns, every element line one element.
//
// The file is read whole (a byte-order mark selects UTF-8 or UTF-16, otherwise Windows-1252); a file
// of fewer than two lines is not read. Each line is trimmed and split at tabs (fields trimmed); field 0,
// upper-cased, is the line's key. Keys starting with "#" are comments; "NET_LAYER" and "GRAPH_LAYER"
// set the net and graphic layer names that the following elements carry in their "layer" column
// ("net/graphic"). The header ends at the first line after "ROOT_NET" whose key holds neither "_LAYER"
// nor "_NET", or at the first "NODE" or "LINE" line; from there on every other key names an element
// type.
//
// Element line fields: 0 the type, 1 to 13 the columns name .. value; on lines of 18 to 24 fields one
// point from fields 16/17; on lines of 25 fields or more the points (23, 24), (26, 27), (29, 30), ...;
// field 18 (lines of 19 fields or more) gives the rotation 270 - value, brought into 0..360. A STATION
// of two corner points becomes a closed rectangle; two points less than 0.001 apart become one.
//
// The post-pass datasourceNeplan_connectLinesToNodes runs after a load in which a NEPLAN file was read
// (the legend module calls it): it extends each element of a ".cde" or NEPLAN 360 XML file to the
// nodes its node columns name.
//
// Failures in the middle of a load are traced (category "datasourceNeplan", level 0); the layers and
// elements read before stay.

#include <QString>
#include <QStringList>

#include "foundation/stringlist.h"

struct TGeoSet;

inline constexpr auto datasourceNeplan_traceModule = "datasourceNeplan";

// The 16 columns of a layer of the tab-separated export, in their order.
const QStringList& datasourceNeplan_columnNames();

// Loads a tab-separated export. With layerIndex -1 every element type becomes a new layer (table and
// layer name = the type, data file = fileName), as many as the layer budget of a load allows
// (geodata/layerbudget.h: the lines of further types are not read, and the user is told how many);
// with an existing layer index that layer is filled from its own dataFilename with the lines whose
// key equals its tableName (fileName is then ignored). A missing file, or one of fewer than two
// lines, loads nothing.
void datasourceNeplan_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Read-only flags, the geometry type of the layer's table name and the 16 columns (replacing the
// layer's columns); the "layer" column is the CAD layer column.
void datasourceNeplan_prepareLayer(TGeoSet& geoSet, int layerIndex);

// When fields fieldIndex and fieldIndex + 1 are both present and not empty, writes their point
// ("," or "." as decimal separator, 0 for a value that is not a number) into the layer's point slot
// nextFree for the element, makes it the element's last point (and its first, when it has none) and
// advances nextFree.
void datasourceNeplan_addPoint(TGeoSet& geoSet, int layerIndex, int elemIndex, int fieldIndex,
                               const TStringList& fields, int& nextFree);

// Settles the geometry type from the loaded geometry: more elements of one point than of several
// points gives a point layer, more of several points a line layer, a tie keeps the type. A column
// "layer" (A-Z folded) becomes the CAD layer column.
void datasourceNeplan_finishLayer(TGeoSet& geoSet, int layerIndex);

// The rotation text of field 18: 270 minus the value (0 for a value that is not a number), moved into
// 0..360, in the shortest form with the process decimal separator.
QString datasourceNeplan_rotationText(const QString& field);

// The post-pass over every layer of the set read from a ".cde" file or a NEPLAN 360 XML file, file by
// file: each point of each element that is not deleted is a node named by the element's "name". Each
// element is then extended to the nodes its node columns name ("ConnectionList.Connection.NodeName"
// or "Connection.NodeName", else "node1", else "nodename1"; "ConnectionList.Connection.NodeName1" or
// "Connection.NodeName2", else "node2", else "nodename2"): an element without points gets the node's
// position; otherwise, unless one of its ends lies within 0.001 of the node's element already, the
// point of the node's element nearest to the nearer end is added at that end (at the last end on a
// tie). Names that nodes of several elements carry, and names that no node carries, are traced. The
// layers are processed again, and the sequential XML reader's lines are freed at the end.
void datasourceNeplan_connectLinesToNodes(TGeoSet& geoSet);
