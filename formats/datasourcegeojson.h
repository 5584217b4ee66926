#pragma once
// GeoJSON reader (RFC 7946): a FeatureCollection becomes one layer. Every Feature is an element, every
// property name a column (created on first sight, in the order seen), and the feature's geometry the
// element's points, one part per ring, line string or polygon of a multi-geometry.
//
// Property values are stored as text: strings with their escapes decoded, numbers, true, false and
// null as written in the file; an object or array value gives its column an empty value. The words
// NaN, Infinity and -Infinity, which Python's json module writes for numbers that are not finite, are
// taken as numbers. The text is UTF-8; a string whose bytes are not UTF-8 is read as Windows-1252, and
// the load says so in a trace line (level 2) as the other readers do. The layer's graphicType follows
// the geometry types found (1 point, 2 line, 3 polygon; 6 when they are mixed); a geometry of another
// type (GeometryCollection, or none) leaves it as it is.
//
// Members may come in any order, in the collection and in each feature. Positions are read as arrays:
// x and y are their first two members, a third (height) or more are ignored. A position whose x or y
// is no number that can be read (beyond the range of a double, too long, not finite, or null, true,
// false, a string or an object), or that has only one member, makes no point; the load reads on and
// counts them in a trace line (level 1).
//
// A damaged or truncated file ends the read with a trace line (category "datasourceGeojson", level 0)
// that names the file and the place; the features read before the damage stay in the layer.

#include <QString>

struct TGeoSet;

inline constexpr auto datasourceGeojson_traceModule = "datasourceGeojson";
// Objects and arrays nested deeper than this end the read as damaged.
inline constexpr int datasourceGeojson_maxNesting = 256;

// Loads a GeoJSON file into a geo set. With layerIndex -1 a new layer is appended (layer and table
// name = the file name without folder, data file name = fileName); with an existing layer index the
// file is that layer's dataFilename (fileName is then ignored) and the features are added to the
// layer, which the caller has emptied. A file that does not exist or cannot be opened loads nothing.
void datasourceGeojson_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
