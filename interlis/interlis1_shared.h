#pragma once
// The steps that the two INTERLIS 1 transfer readers share (interlis1_shared.cpp): the held-lines
// reader and the streaming reader both call them, so that neither calls into the other.

#include <QString>

#include "geodata/geodata.h"
#include "interlis/interlisdefreader.h"

class GeoLayerBudget;

// Columns and presentation of a model table's layer: one column per value of each attribute ("gid"
// as "autoinc"), enumeration domain values, reference relations; graphicType 1 and the point
// coordinate columns for a table with a point.
void datasourceInterlis_createColumns(TGeoSet& geoSet, int layerIndex, const TIliDefModelDescr& model,
                                      int tableIndex);
// Column index of the point of a model table's layer, -1 when the table has none.
int datasourceInterlis_getPointColumnIndex(const TIliDefModelDescr& model, int tableIndex);
// Blank-separated word n of a line ('' when missing); runs of blanks count as one.
QString datasourceInterlis_getBlankWord(QStringView line, int n);

namespace itfread {

// The four-letter keyword of a line, upper-cased A-Z ('' for a shorter line).
QString keyword(QStringView line);
// Model file for a transfer: iliFileName when it exists, else the search, else the open-file dialog;
// '' when none was found or the dialog was cancelled.
QString locateModelFile(const QString& iliFileName, const QString& modelName, const QString& transferFile);
// Appends one layer per model table (names, columns, presentation, read-only flags), as many as the
// budget grants; the tables beyond it get none.
void createLayers(TGeoSet& geoSet, const TIliDefModelDescr& model, const QString& fileName, bool readOnly,
                  GeoLayerBudget& budget);
// Adjusts graphicType and the point columns of a layer by its table's geometry.
void applyGeometryType(TLayer& layer, const TIliDefTableDescr& table);
// Reads an OBJE line into a new element; adds the element's own point when withPoint allows.
// Returns the element index, -1 on failure.
int readObject(TGeoSet& geoSet, int layerIndex, QStringView line, bool pointLayerRule, int& usedPoints);
// Appends a STPT/LIPT/ARCP point to elemIndex.
void readPoint(TGeoSet& geoSet, int layerIndex, int elemIndex, QStringView line, bool isArc, int& usedPoints);
// Cuts arrays to what was used and runs the post-load processing.
void finishLayer(TGeoSet& geoSet, int layerIndex, int usedPoints);
// Sizes a layer for a fresh load of elemCount elements and pointCount points.
void prepareLayer(TLayer& layer, int elemCount, int pointCount);
// Reads the model file into model; tells the user when its name differs from the transfer's modelName.
void readModel(TIliDefModelDescr& model, const QString& iliFile, const QString& modelName, const QString& module);
// Appends the model's layers (layerIndex < 0) as far as the budget grants them, or sets the read-only
// flags of layer layerIndex.
void addLayersOrSetReadOnly(TGeoSet& geoSet, int layerIndex, const TIliDefModelDescr& model, const QString& fileName,
                            bool readOnly, GeoLayerBudget& budget);
// Ends the table being read (current, -1 for none) and resets the reading state for the next one.
void endTable(TGeoSet& geoSet, int& current, int& usedPoints, int& lastElem);
// The layer that takes table modelTable named full ("topic/table"): when all layers are loaded
// (layerIndex < 0) the one of that name from firstNew on, else layerIndex when its name matches (its
// columns are then made anew and it counts as valid). -1 when the table is not in the model or no
// layer takes it (when all layers are loaded: the layer budget left the table out).
int tableLayer(TGeoSet& geoSet, int layerIndex, int firstNew, const TIliDefModelDescr& model, int modelTable,
               const QString& full);
// Sets the geometry type of a freshly sized layer and shows its loading progress text.
void beginTable(TLayer& layer, const TIliDefTableDescr& table);
// Reads an OBJE or STPT/LIPT/ARCP line (keyword kw) into layer current (-1: no layer being read);
// lastElem is the element the points go to. Other keywords are ignored.
void readDataLine(TGeoSet& geoSet, int current, QStringView kw, QStringView line, bool pointLayerRule,
                  int& lastElem, int& usedPoints);

// Tells the user that the transfer file ends before its ENDE line (it was cut off).
void reportMissingEnd(const QString& transferFile);

}  // namespace itfread
