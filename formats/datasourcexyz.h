#pragma once
// XYZ height point reader: a text file with one point per line ("x y height", the values separated by
// one or more blanks) becomes one point layer with the columns "id" (the point number from 1) and "h"
// (the height with three decimals and the process decimal separator). Files hold millions of points,
// so the reader takes room for the layer's element and point arrays from the file size (one point per
// 20 bytes; room that is never filled is not touched), fills them in order, grows the room by
// datasourceXyz_growBy entries or by half of what it holds when the estimate is short, and ends them at
// the points read.
//
// Numbers are read with "." or "," as the decimal separator whatever the process separator is: the
// values are separated by blanks, so either reading is unambiguous. A line that is not three such
// numbers (tabs as separators, a fourth value, text) is skipped.
//
// When the arrays cannot be allocated at the start, a message box says so and the layer keeps its
// columns without points. A failure in the middle of the file (growing the arrays, reading the file)
// ends the read with a trace line (category "datasourceXyz", level 0); the points read before it stay.

#include <QString>
#include <cstddef>
#include <functional>

struct TGeoSet;

inline constexpr auto datasourceXyz_traceModule = "datasourceXyz";
// File bytes per point of the first allocation.
inline constexpr int datasourceXyz_bytesPerPoint = 20;
// Entries added at least to both arrays' room when it is full.
inline constexpr int datasourceXyz_growBy = 100000;

// Loads an XYZ file into a geo set. With layerIndex -1 a new point layer is appended (layer and table
// name = the file name without folder, data file name = fileName, not read-only); with an existing
// layer index the file is that layer's dataFilename (fileName is then ignored) and the layer's columns,
// elements and points are replaced. A file that does not exist loads nothing.
void datasourceXyz_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// Test seam: called with the new size each time the reader sizes the element and point arrays (the
// estimate, every growth, the final cut). It may throw std::bad_alloc to stand for a failed allocation.
// Empty: no call.
void datasourceXyz_setArraySizeHook(std::function<void(std::size_t newSize)> hook);
