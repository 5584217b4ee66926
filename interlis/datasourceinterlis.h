#pragma once
// The INTERLIS 1 transfer readers (.itf). A transfer carries only values; its data model (.ili, read
// with interlisdefreader.h) tells the tables and columns. Every model table becomes a layer named
// "Topic/Table", every OBJE line an element whose attribute string holds the record's values, and
// the STPT/LIPT/ARCP lines after an object its points.
//
// datasourceInterlis_loadLayer holds the file's lines in memory, so that loading its layers one by
// one reads it once; datasourceInterlisBigData_loadLayer streams the file (once to count the objects
// and points of each table, once to load) for files too large to hold.
//
// Layer index -1 creates one layer per model table; a layer index of 0 or more reloads that layer
// from its dataFilename. iliFileName may name the model file; otherwise it is looked for with
// iliDef_findModelFile, then asked for with the open-file dialog. Missing model: message 4101;
// differing model names: message 4102 (the load goes on). A transfer without an ENDE line was cut
// off: message 4106, and a last line that the end of the file cuts (no line end, or a continuation
// missing) is not read. NUL bytes are dropped from the lines.

#include <QString>
#include <vector>

#include "foundation/stringlist.h"
#include "geodata/geodata.h"
#include "interlis/interlisdefreader.h"

void datasourceInterlis_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                  const QString& iliFileName = QString());
// A copy of the model read by the last load.
void datasourceInterlis_getModelDescr(TIliDefModelDescr& model);
const TIliDefModelDescr& datasourceInterlis_model();
// The file whose lines are held ('' when none) and its logical lines (CONT lines joined).
const QString& datasourceInterlis_heldFileName();
const TStringList& datasourceInterlis_heldLines();
// Per model table the index of its TABL line in the held lines (0 when absent).
const std::vector<int>& datasourceInterlis_tableStartLines();
// Forgets the held file, lines and model.
void datasourceInterlis_clear();
// True for a file whose first line, after blanks, starts with SCNT or MODL (A-Z folded).
bool datasourceInterlis_isInterlis1File(const QString& fileName);

// ---- large files ----------------------------------------------------------------------------------

struct TItfTableDescr {
    QString topicName;
    QString tableName;
    int elemCount = 0;
    int pointCount = 0;
    qint64 filepos = -1;  // read position after the table's TABL line
};

void datasourceInterlisBigData_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                         const QString& iliFileName = QString());
// The counts of a table (A-Z folded names); 0 and filepos unchanged when it was not counted.
void datasourceInterlisBigData_getTableCounts(const QString& topic, const QString& table, int& elemCount,
                                              qint64& filepos, int& pointCount);
const TIliDefModelDescr& datasourceInterlisBigData_model();
const std::vector<TItfTableDescr>& datasourceInterlisBigData_tables();
void datasourceInterlisBigData_clear();

// Module state at start: nothing held (called from interlis_initialize).
void datasourceInterlis_initialize();
