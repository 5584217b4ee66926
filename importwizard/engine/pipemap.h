#pragma once
// The map of the pipe-assignment dialog: the GIS network of the target database in a geo set (the map
// view's map geo set in the program), which the dialog shows and the analysis page's matching reads.
// Building it needs no window; the dialog fits its view to it afterwards.

#include "geodata/geodata.h"

#include <QString>

// The layers of the map.
enum PipeMapLayer : int { pipeMap_nodes = 0, pipeMap_pipes = 1, pipeMap_structures = 2, pipeMap_otherNodes = 3 };

// Where the map comes from.
struct PipeMapSource {
    QString databasePath;     // the target database: every layer's data file
    QString prefix;           // the qualifier prefix in front of the table names
    QString nodeWhereclause;  // selects the manholes of layer 0; layer 3 holds the others
    QString pipeWhereclause;  // selects the pipes
    QString pipeNameColName = QStringLiteral("bezeichnung");  // the pipes' name column
};

// The styles of the map's layers: the network colour (175, 95, 95), width 200, white fills; labels
// 1.2 high, 0.6 to the right, in the network colour, up to the scale number 1500.
void pipeMap_setLabelStyle(TLayer& layer, const QString& textColumn);
void pipeMap_setPointStyle(TLayer& layer, double size);
void pipeMap_setLineStyle(TLayer& layer, bool filled);

// The name of an element of the map: its value of the pipe-name column, else of "bezeichnung".
QString pipeMap_elementName(const TGeoSet& geoSet, int layer, int element, const QString& pipeNameColName);

// Empties the geo set and fills it with the four layers of the map from the database: the manholes the
// manhole clause selects, the pipes the pipe clause selects (with their label column "displaylabel"),
// the linear structures, and the manholes the manhole clause leaves out (table name
// "awk_abwasserknoten2"). A clause that is not a plain filter expression is reported and not used; a
// pipe-name column the pipes lack is reported. Pipes without any name, manholes that are no plain
// manholes and manholes no pipe reaches are hidden. Selected elements are drawn cyan, 300 wide.
void pipeMap_build(TGeoSet& geoSet, const PipeMapSource& source);
