#pragma once
// ALKIS reader: cadastral data in the NAS exchange form (a GML 3 application schema whose feature
// type elements begin with "AX_"). Every feature type of the file becomes a layer named after the
// type in lower case, every feature ("gml:featureMember" and its first child) an element:
//  - "id" holds the feature's gml:id; further columns are the paths of the feature's child elements
//    with a text, up to three levels deep, joined by "." with the names as written ("C", "C.G",
//    "C.G.H"), in order of first appearance in the file. An element named "position" gives no path:
//    at the first level nothing below it becomes a column, below a second-level "position" the
//    children give paths "C..H";
//  - the geometry comes from "gml:pos" (one point: its first two numbers, a height is ignored) and
//    "gml:posList" (points of srsDimension numbers each, the posList's own attribute or the nearest
//    ancestor's, 2 without one; x and y are the first two); "gml:Ring" starts a new part once points
//    were read, and the second point after a "gml:Arc" starts is marked as arc middle point. A
//    feature may have any number of points.
// Element names are compared without regard to case. A layer whose elements are mostly single
// points becomes a point layer (1), else mostly open lines a line layer (2), mostly closed ones a
// polygon layer (3).
//
// The file is parsed once into a definition tree (nesting limited by the XML parser, no external
// entities) that stays until the next read, so that reloading one layer of the same file reuses it;
// then the tree is scanned once for the types, columns and sizes, and filled into all layers by one
// walk. A parse error shows "Can not read xml: " with the parser's message and a trace line
// (category "datasourceXmlAlkis"), and what was read before the error is loaded.

#include <QString>
#include <QStringList>
#include <vector>

struct FileProbe;
struct TGeoSet;

inline constexpr auto datasourceXmlAlkis_traceModule = "datasourceXmlAlkis";

// One feature type of the last file scanned.
struct TAlkisLayer {
    QString tablename;      // element name of the type, lower-cased
    QStringList slColumns;  // "id", then the attribute paths in order of first appearance
    int elemCount = 0;      // features of the type, less one
    qint64 coordCount = 0;  // coordinate tuples below its features
};

// True for a ".xml" file (any case) one of whose first 100 lines holds "<ax_" (letter case
// ignored). Any failure gives false.
bool datasourceXmlAlkis_isAlkisFile(const QString& fileName);
// The same on the first bytes the reader table read.
bool datasourceXmlAlkis_isAlkisProbe(const FileProbe& probe);

// The layer source routine. layerIndex -1 reads the file and adds one layer per feature type (layer
// and table name = the type in lower case, data file name = fileName), for as many types as the layer
// budget of a load allows (geodata/layerbudget.h: the user is told how many features of further types
// were not read); an index reloads that layer from its data file name, reusing the tree of the last
// read when the name is the same (letter case ignored) and its scan took the layer's type. A file
// that does not exist adds nothing.
void datasourceXmlAlkis_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// The feature types of the last scan.
const std::vector<TAlkisLayer>& datasourceXmlAlkis_layers();

// Frees the tree, the remembered file name and the scanned types.
void datasourceXmlAlkis_clear();
