#pragma once
// What the parts of the legend module share beyond their public headers.
#include "formats/geolegendreaders.h"

#include <QString>
#include <functional>
#include <vector>

struct TGeoSet;

const std::vector<std::function<void()>>& geoLegend_readerCacheFrees();
const std::function<void(TGeoSet&)>& geoLegend_neplanPostPass();
void geoLegend_runGeoSetClearHooks(TGeoSet& geoSet);
// The saver for a data file extension (A-Z folded); null when none.
const TLegendLayerFileSaver* geoLegend_layerFileSaver(const QString& extension);

// The extension of a file name from its last "." on (within the last path segment); '' when none.
QString geoLegend_extension(const QString& fileName);
// True when ext (with its dot) is one of the row's extensions, or the row has none.
bool geoLegend_rowTakesExtension(const TLegendReaderRow& row, const QString& ext);
