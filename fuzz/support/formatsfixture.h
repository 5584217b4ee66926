#pragma once
// What the targets of the vector file formats share: the start-up of the modules the readers use, and
// the load-then-reload round every reader goes through.

#include <QString>
#include <functional>

#include "fuzz/support/fuzzsupport.h"

struct TGeoSet;

namespace fuzzsupport {

// Inputs beyond this size only make the runs slower.
inline constexpr size_t kMaxFormatInput = 64 * 1024;

// Once per process, after initialize(): the database and map view modules, and the legend module
// with its program folder (model legends) pointed at the private input folder.
void initializeFormats();

// Before each input: the private input folder emptied, the readers' caches forgotten (a file written
// anew within the resolution of the file times would otherwise be taken from a cache), the tile sets
// dropped.
void resetFormats();

using LayerReader = std::function<void(TGeoSet& geoSet, int layerIndex, const QString& fileName)>;

// The reader's whole-file load (layer index -1) of fileName, then each layer emptied as the reload of
// the dispatcher empties it and read again with its index (at most maxReloads layers). Checks the
// data model's rules and what a load leaves (checkLoadedGeoSet) after the load and after every
// reload, and that the load made no more layers than the layer budget of a load allows; returns the
// number of layers made.
int loadAndReload(TGeoSet& geoSet, const LayerReader& read, const QString& fileName, int maxReloads = 8);

// Empties a layer as geoLegend_loadLayerData does before its reader runs.
void emptyLayer(TGeoSet& geoSet, int layerIndex);

} // namespace fuzzsupport
