#pragma once
// CAD drawings (".dgn" MicroStation V7, ".dwg" AutoCAD R2000) read through the CAD workspace of the
// geodatabase layer (platform/gdb/gdbcad.h), which sorts the features of a drawing into five classes.
//
// A drawing becomes five layers, whatever it holds: "<file> Point", "<file> Polyline",
// "<file> Polygon", "<file> MultiPatch" and "<file> Annotation" (table names "Point", "Polyline",
// "Polygon", "MultiPatch", "Annotation"), one per class; a layer takes the features of its class.
//
// Columns: the fields of the class ("shape..." and "objectid" left out); then "CadColor" (the Windows
// colour value, red + 256 x green + 65536 x blue, of the feature's drawing colour; 0 without one) and
// for annotation "TxtJustification" ("LB", "CB" or "RB" from "TxtJust").
//
// Geometry: parts are runs of points (rings, lines, the members of multi-geometries); circular arcs
// are kept as three-point arcs (an arc of more than half a circle as two). Each part becomes an
// element of its own, and a part longer than 4000 points is cut into pieces of at most 4000 points,
// consecutive pieces sharing their boundary point; every piece carries the feature's attributes and
// object id (the feature id).
//
// Every loaded layer is a read-only CAD layer. A file that does not exist, or whose type is not
// ".dgn" or ".dwg", leaves the layers empty; an existing drawing that cannot be read (DGN V8, DWG
// of another version) leaves them empty and says so in an error trace (category "datasourceCad").

#include <QString>
#include <QStringList>

struct TGeoSet;

inline constexpr auto datasourceCad_traceModule = "datasourceCad";
// The longest run of points one element takes.
inline constexpr int datasourceCad_maxPiecePoints = 4000;

// Loads a drawing. With layerIndex -1 the five layers are added (dataFilename = fileName) and each is
// loaded at once; with an index >= 0 that layer is loaded from its dataFilename and table name into the
// layer, which the caller has emptied.
void datasourceCad_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// The label justification of an annotation from its "TxtJust" value: "CB" for center and "RB" for
// right (without regard to case), "LB" for anything else.
QString datasourceCad_justification(const QString& txtJust);

// How many features the reader has taken from drawings since the start (for tests: a drawing is read
// once per load).
qint64 datasourceCad_featureReadCount();

// Test seam: opens drawings with these GDAL drivers instead (for example "CSV", to read geometries the
// DGN writer cannot make), whatever the file's extension. Empty: DGN and CAD.
void datasourceCad_setDriversForTests(const QStringList& drivers);
