#pragma once
// Shared steps of the two INTERLIS 1 transfer readers.

#include <QString>

#include "geodata/geodata.h"
#include "interlis/interlisdefreader.h"

namespace itfread {

// The four-letter keyword of a line, upper-cased A-Z ('' for a shorter line).
QString keyword(QStringView line);
// Model file for a transfer: iliFileName when it exists, else the search, else the open-file dialog;
// '' when none was found or the dialog was cancelled.
QString locateModelFile(const QString& iliFileName, const QString& modelName, const QString& transferFile);
// Appends one layer per model table (names, columns, presentation, read-only flags).
void createLayers(TGeoSet& geoSet, const TIliDefModelDescr& model, const QString& fileName, bool readOnly);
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

}  // namespace itfread
