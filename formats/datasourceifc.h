#pragma once
// IFC reader: a building model in the ISO 10303-21 clear-text exchange structure (one entity instance
// per statement, "#<n>=<ENTITY>(<arguments>);") becomes plan data: one polygon layer per building
// element class (Wall, Door, Space, ...), each element carrying the entity's arguments and the
// single-value properties attached to it as columns, its geometry projected onto the x/y plane and
// moved by its chain of local placements.
//
// Geometry is built bottom-up: cartesian points, then polylines and poly loops, face bounds, faces,
// shells, boundary representations and closed profiles, extruded solids (their placed profile, the
// plan outline), shape representations and product shapes. An element class entity takes the
// geometry of its Representation argument and is moved by its ObjectPlacement.
//
// The parsed file is kept for the process: reloading one class layer after another from the same
// unchanged file (same size and modification time to the nanosecond) parses it once. Loading the
// whole file always reads it again.
//
// Texts are read as Windows-1252; the string escapes of the exchange structure (\X2\...\X0\,
// \X4\...\X0\, \X\hh, \S\c, '' and \\) are decoded in names and values.
//
// A damaged or truncated file loads what can be read from it: statements that cannot be read
// contribute nothing, ids that name nothing are passed over. A cyclic chain of placements stops at
// the first placement met again (trace category "datasourceIfc", level 2).

#include <QString>

struct TGeoSet;

inline constexpr auto datasourceIfc_traceModule = "datasourceIfc";

// Loads an IFC file. With layerIndex -1 the whole file `fileName`: a layer group named after the file
// (without folder) and one layer per element class that has elements; a file that does not exist adds
// nothing. With layerIndex >= 0 that layer is reloaded from its dataFilename (fileName is then
// ignored); the layer stays, empty, when its class has no elements in the file.
void datasourceIfc_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);

// The CAD world file beside a drawing: pivot, offset, scale and angle (radians) of the similarity
// transformation that moves its coordinates, and whether the drawing has one. The class layers of an
// IFC file are moved by it after loading.
struct IfcWorldTransform {
    double pivotX = 0;
    double pivotY = 0;
    double offsetX = 0;
    double offsetY = 0;
    double scale = 1;
    double angle = 0;
};
// Reads the world file of the drawing fileName; false when it has none.
using TIfcWorldFileReader = bool (*)(const QString& drawingFileName, IfcWorldTransform& transform);
// Installs the world file reader (nullptr: none, coordinates stay as read). By default it is the
// reader of the CAD world file (".wld" / ".inf" beside the drawing).
void datasourceIfc_setWorldFileReader(TIfcWorldFileReader reader);

// How many points the geometry of one load may take at most: a generous number per byte of the file
// between a floor and a cap. Composite geometry may name the same items again and again at every
// level, so a small file could otherwise ask for more than any machine holds. A load that would need
// more stops, tells the user and keeps the elements it read.
qint64 datasourceIfc_pointBudget(qint64 fileBytes);

// Forgets the parsed file, so that the next reload reads it again.
void datasourceIfc_clearCache();
// How many times a file was read and parsed since the start (for tests of the cache).
int datasourceIfc_parseCount();
