#pragma once
// Compact VXM (".vxmc"): one table in short tagged lines, read only. Every line is a one-letter tag,
// ":" and a value: T table name, E element count, V point count, S geometry type (S:POINT, S:LINE,
// S:SHAPE, S:LABEL, S:MT, S:ATTR), F column names separated by ",", C one column "name,type",
// D a domain value "value,description" of the last C column, R a new element whose value is its
// attribute string as held in memory, G a new part of the element, P a point "x,y[,z]", A an arc
// point. The header (T, E, V, S) is read up to the first R line; the file is Windows-1252 with "." as
// the decimal separator.
//
// E and V only size the arrays: they are cut to the number of lines of the file (every element and
// every point has its own line), so that a damaged count cannot make the reader allocate more than
// the file can fill. Empty lines are passed over.
#include <QString>

#include "foundation/stringlist.h"

struct TGeoSet;

inline constexpr auto datasourceVxmCompressed_traceModule = "datasourceVxm";

// layerIndex -1: the file's table becomes a new layer. layerIndex 0 or more: the layer's own
// dataFilename is read (fileName is not used) into that layer, whatever its table name; the caller
// has emptied it. A missing file or one without a table name loads nothing; a read error ends the
// load with a trace line and keeps what was read. The text ends at a NUL byte: the user is told where
// the file is damaged, and the layer is read-only.
void datasourceVxmCompressed_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// The file's lines, as Windows-1252 text, up to a NUL byte (cutAt receives its offset, -1 for none).
// Throws EFileError when the file cannot be opened.
void datasourceVxmCompressed_readFileLines(TStringList& lines, const QString& fileName, qint64* cutAt = nullptr);
