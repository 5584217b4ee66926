#pragma once
// NEPLAN 360 XML export (".neplst360", and ".xml" files recognised by their content): every element
// type becomes one read-only layer, every record one element whose columns are made from the record's
// fields as they are met.
//
// Records are the elements three levels below the XML declaration (declaration > container > list >
// record). A record's element type is the text of its first child "ElementType" (A-Z folded); records
// without one are passed over. Its fields are its children, their children and their children's
// children; a field of the second level is named "parent.tag", one of the third level "parent.tag"
// after its direct parent. A name the element already used gets "2", "3", ... appended. Fields with
// an empty text add nothing.
//
// Coordinates: the children of a "CoordinatesLink1", "CoordinateList" or "BusbarCoordinateList" field
// are taken in pairs; two "double" children that are numbers make one point (an odd last number has
// no partner). These children are coordinates, not fields. A record with number fields "X" and "Y"
// and no other point gets the point (x, y). The first geometry decides the type of a new layer (one
// point: point layer, more: line layer); the layers are then settled like those of the tab-separated
// export (datasourceNeplan_finishLayer).
//
// Before parsing, every four lines "<TechDataValue>", "<VariableName>N</VariableName>",
// "<Value>V</Value>", "</TechDataValue>" of the file become one element "<N>V</N>" (and three empty
// lines), so that technical data become fields named after their variable.
//
// The file is parsed once into the sequential XML reader (xml/xmlreader.h) and kept there, so that
// reloading several layers of the same file does not parse it again. The lines are trusted only while
// the reader still holds exactly them and the file is unchanged (size and modification time); the
// NEPLAN post-pass frees them. A file that cannot be read shows "Can not read xml: " and the reason,
// and nothing is loaded from it.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "foundation/stringlist.h"

struct FileProbe;
struct TGeoSet;
class GeoLayerBudget;
class TColumnLimit;

// True when the extension is ".xml" or ".neplst360" (any case) and one of the file's first 20 lines
// holds "<ListXMLContainer" or "<ImportProjectContainer" (A-Z folded). False on any error. Lines are
// scanned as bytes, so a line of any length is looked at without being held whole.
bool datasourceNeplanXml_isNeplanXmlFile(const QString& fileName);
// The same on the probe of the file's first bytes; the file is read further only when the probe ends
// within those lines.
bool datasourceNeplanXml_isNeplanXmlProbe(const FileProbe& probe);

// Loads a NEPLAN 360 XML export. With layerIndex -1 every element type becomes a new layer (table and
// layer name = the type, data file = fileName); with an existing layer index that layer is filled
// from its own dataFilename with the records whose type equals its tableName exactly (fileName is
// then ignored). A whole-file load makes as many layers as the layer budget of a load allows
// (geodata/layerbudget.h: records of further types are not read, and the user is told how many). A
// missing file loads nothing. Numbers are read with "." or "," as separator.
void datasourceNeplanXml_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// What one load keeps while it reads its records: the layers it made by type, the column indexes of
// the layers it fills, and the scratch state of the record being read. Lookups are hashed, so that a
// file of many types, columns or repeated names is read in time linear in its size.
struct TNeplanXmlReadState {
    int firstNewLayer = 0;
    QHash<QString, int> layerOfType;             // type upper-cased (A-Z) -> layer made by this load,
                                                 // kNoLayer for a type the budget left out
    GeoLayerBudget* budget = nullptr;            // the layers new types may get; none: no limit
    QHash<int, QHash<QString, int>> columns;     // layer -> column name upper-cased (A-Z) -> index
    QHash<int, int> lastDefaultColumn;           // layer -> last column with a default value, or -1
    TColumnLimit* columnLimit = nullptr;         // the columns a layer may get; none: no limit
    // Of the record being read:
    QSet<QString> usedNames;                     // its column names, upper-cased (A-Z)
    QHash<QString, int> lastSuffix;              // a repeated name -> the last number it was given
    std::vector<QString> values;                 // its values by column index

    static constexpr int kNoLayer = -2;
};

// Reads the record at that line of the sequential reader into the geo set: into layer layerIndex
// (0 or more), or into the layer of its type (A-Z folded) that this load made from
// state.firstNewLayer on, appended when there is none (with the file last parsed as its data file)
// and the budget, when there is one, grants it; a record of a type without a layer is counted as
// left out. Records whose type is empty, or differs from a non-empty tableFilter (exactly), are
// passed over.
void datasourceNeplanXml_readRecord(TGeoSet& geoSet, int recordLine, int layerIndex, TNeplanXmlReadState& state,
                                    const QString& tableFilter);

// The TechDataValue rewrite of the file's lines (see above); other lines stay as they are.
QStringList datasourceNeplanXml_rewriteTechData(QStringList lines);

// Forgets the file whose lines the sequential reader was given (its lines are not freed).
void datasourceNeplanXml_forgetFile();

// Test seam: called with the file name before the file is read for parsing; it may throw to stand
// for a failure while reading. Empty: no call.
void datasourceNeplanXml_setReadHook(std::function<void(const QString& fileName)> hook);
