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
// The saver of the file type; writesWholeFile (when given) receives whether it writes the layer as the
// one table of the file.
const TLegendLayerFileSaver* geoLegend_layerFileSaver(const QString& extension, bool* writesWholeFile = nullptr);

// The rows of a layer's table as its reader reads them from the layer's data file (the reload rows of
// the dispatch), without the steps a legend load takes after the reader (picture links, file stamp) and
// without the CAD columns the processing after a load resolves: what a save that changes no row writes
// back. A reader's failure is traced; the layer keeps what it read.
void geoLegend_readLayerRows(TGeoSet& geoSet, int layerIndex);

// The extension of a file name from its last "." on (within the last path segment); '' when none.
QString geoLegend_extension(const QString& fileName);
// True when ext (with its dot) is one of the row's extensions, or the row has none.
bool geoLegend_rowTakesExtension(const TLegendReaderRow& row, const QString& ext);

// Held by the loading entries of the legend module while they run. A call that arrives from the
// window events a running load lets through (a second file opened while the first one loads) is
// refused: the user is told which file was not loaded, and the running load goes on undisturbed.
// Calls a load makes itself (a legend reading its layers' data, a transfer applying its model
// legend) go on as usual.
class GeoLegendLoadGuard {
public:
    explicit GeoLegendLoadGuard(const QString& fileName);
    ~GeoLegendLoadGuard();
    GeoLegendLoadGuard(const GeoLegendLoadGuard&) = delete;
    GeoLegendLoadGuard& operator=(const GeoLegendLoadGuard&) = delete;
    bool isRefused() const { return m_refused; }

private:
    bool m_refused = false;
};

// Held by loadAllLayerData while it reloads the layers of a legend: the reloads keep the VXM line
// cache, so that the layers of one multi-table VXM file are read from the lines the first of them
// read (the reader checks the file's stamp); the cache is dropped once, when the load ends
// (geoLegend_freeReaderCaches). A reload outside such a load drops the cache before it reads.
class GeoLegendVxmCacheKept {
public:
    GeoLegendVxmCacheKept();
    ~GeoLegendVxmCacheKept();
    GeoLegendVxmCacheKept(const GeoLegendVxmCacheKept&) = delete;
    GeoLegendVxmCacheKept& operator=(const GeoLegendVxmCacheKept&) = delete;
};
