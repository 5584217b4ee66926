// The reader tables of the legend module and the readers of this library in their order.
#include "formats/geolegend.h"
#include "formats/geolegend_internal.h"

#include "database/datasourcedbquery.h"
#include "database/datasourceesri.h"
#include "database/datasourcemdb.h"
#include "database/datasourceogcbase.h"
#include "formats/datasourcealkis.h"
#include "formats/datasourcebinary.h"
#include "formats/datasourcecad.h"
#include "formats/datasourcedgs.h"
#include "formats/datasourcedxf.h"
#include "formats/datasourcegeojson.h"
#include "formats/datasourceifc.h"
#include "formats/datasourceisybau.h"
#include "formats/datasourceisybauxml.h"
#include "formats/datasourceneplan.h"
#include "formats/datasourceneplanxml.h"
#include "formats/datasourcesqd.h"
#include "formats/datasourcestanet.h"
#include "formats/datasourcetxt.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcevxmcompressed.h"
#include "formats/datasourcevxmtiling.h"
#include "formats/datasourcexyz.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/datasourceinterlis2.h"
#include "interlis/interlis2defreader.h"
#include "interlis/interlisdefreader.h"
#include "mapview/rasterimages.h"

#include <utility>
#include <vector>

namespace {

// Holds every registry of the module: the two reader lists, kept in the order their rows were
// added; the cache-freeing calls; the NEPLAN pass; the hooks run when a geo set is cleared; and
// the savers of the data-structure update.
struct ReaderTables {
    std::vector<TLegendReaderRow> wholeFile;
    std::vector<TLegendReaderRow> layerReload;
    std::vector<std::function<void()>> cacheFrees;
    std::function<void(TGeoSet&)> neplanPostPass;
    std::vector<std::function<void(TGeoSet&)>> clearHooks;
    // A saver is found by its extension, compared without regard to A-Z case. writesWholeFile is
    // handed to callers of geoLegend_layerFileSaver with the saver.
    struct Saver {
        QString extension;
        TLegendLayerFileSaver save;
        bool writesWholeFile = false;
    };
    std::vector<Saver> savers;
};

// Declared ahead because tables() builds its instance with it before the definition below.
void addBuiltInReaders(ReaderTables& t);

// Built on first use, so that loads work before geoLegend_initialize has run.
ReaderTables& tables()
{
    // A function-local static, so it is built once, on the first call of tables(), and C++ makes
    // that first initialisation happen only once even with concurrent callers.
    static ReaderTables t = [] {
        ReaderTables built;
        addBuiltInReaders(built);
        return built;
    }();
    // Every registry function works on this one instance. geoLegend_resetReaderTables assigns a
    // new value to it, so its vectors change in place.
    return t;
}

// INTERLIS 1 transfers from this size on are streamed.
constexpr qint64 kItfBigDataSize = 100000000;

// The model legend of a transfer, when the program's "interlis" folder has one: applied to the
// layers of the same table names, then the new layers are put into the legend's order.
void applyModelLegend(TGeoSet& geoSet, int firstNewLayer, const QString& modelName)
{
    // An empty result means the "interlis" folder has no legend for the model, and the layers stay
    // as the reader made them.
    const QString legend = geoLegend_modelLegendFile(modelName);
    if (legend.isEmpty()) return;
    geoLegend_applyLegendFile(geoSet, legend);
    // The legend is applied first, so the sort puts layers that already carry its settings into
    // the legend file's order.
    geoLegendSortLegByLegFile(geoSet, firstNewLayer, legend);
}

void loadItf(TGeoSet& geoSet, const QString& fileName, bool bigData)
{
    // Taken before the reader runs, so it is the index of the first layer the reader appends. For
    // example, with 3 layers before and 5 appended it is 3, and layers 3 to 7 get sorted.
    const int firstNew = int(geoSet.aLayers.size());
    if (bigData)
        datasourceInterlisBigData_loadLayer(geoSet, -1, fileName);
    else
        datasourceInterlis_loadLayer(geoSet, -1, fileName);
    TIliDefModelDescr model;
    datasourceInterlis_getModelDescr(model);
    applyModelLegend(geoSet, firstNew, model.modelName);
}

void loadXtf(TGeoSet& geoSet, const QString& fileName)
{
    const int firstNew = int(geoSet.aLayers.size());
    datasourceInterlis2_loadLayer(geoSet, -1, fileName);
    // The model beside the transfer gives the column types; without it no legend is applied.
    const QString iliFile = fileFunc_findExistingFile(fileFunc_changeFileExt(fileName, QStringLiteral(".ili")));
    // Without the .ili beside the transfer, the model is neither read nor applied, and no model
    // legend is applied either.
    if (iliFile.isEmpty()) return;
    QString modelName;
    QString modelNames;
    datasourceInterlis2_getModelNames(modelName, modelNames, fileName);
    TIli2DefModelDescr model;
    // The model is read from the .ili file, and its column types are applied to the geo set before
    // the model legend is looked up by the transfer's model name.
    ili2Def_readModel(model, iliFile);
    ili2Def_applyModelToGeoSet(geoSet, model);
    applyModelLegend(geoSet, firstNew, modelName);
}

// A model file alone: its tables become empty layers that name the transfer of the same name. The
// reader leaves the data file of layers made from a model alone empty; those name the transfer too.
void loadIli(TGeoSet& geoSet, const QString& fileName)
{
    const int firstNew = int(geoSet.aLayers.size());
    // Passes an empty data file and the model file, so the reader builds layers from the model
    // alone.
    datasourceInterlis_loadLayer(geoSet, -1, QString(), fileName);
    const QString itf = fileFunc_changeFileExt(fileName, QStringLiteral(".itf"));
    for (int i = 0; i < int(geoSet.aLayers.size()); ++i) {
        TLayer& layer = geoSet.aLayers[i];
        // This covers every layer, old ones too: a layer whose data file is this .ili
        // (case-folded) is switched to the transfer. A new layer with no data file is switched as
        // well.
        if (text_sameText(layer.dataFilename, fileName) || (i >= firstNew && layer.dataFilename.isEmpty()))
            layer.dataFilename = itf;
    }
}

// The unused int keeps the reader-row signature. Rasters are added only while the geo set is not
// transformed; otherwise the user only gets the message.
void loadRaster(TGeoSet& geoSet, int, const QString& fileName)
{
    if (geoSet.isTransformed)
        debugMessage_showUserMessage(QStringLiteral("Raster nur mit Geo-Koordinaten möglich."));
    else
        geoRaster_addRasterFile(geoSet, fileName);
}

// Reload of a layer whose data file is an ST_Geometry workspace definition.
void loadStGeometry(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // The source is chosen by the layer's own data file. When no source is returned, nothing is
    // loaded, and the unique_ptr frees the source when the function ends.
    std::unique_ptr<TDatasourceBase> source = TDatasourceBase::GetDefaultDatasource(layer->dataFilename);
    if (source) source->LoadLayer(geoSet, layerIndex, fileName);
}

// The layer's stored data file, or an empty string for an index with no layer. Reload rows use it
// where the file of the layer matters, not the name passed to them.
QString reloadFileName(const TGeoSet& geoSet, int layerIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    return layer ? layer->dataFilename : QString();
}

void addBuiltInReaders(ReaderTables& t)
{
    using enum TLegendTable;
    // Sends each row to the list of its table. Rows are given positionally: extensions, load,
    // optional probe, flags, and for some readers a call that clears its state.
    auto add = [&t](TLegendTable table, TLegendReaderRow row) {
        (table == wholeFile ? t.wholeFile : t.layerReload).push_back(std::move(row));
    };

    // ---- whole file, in this order ----
    add(wholeFile, {{".bdf"}, datasourceBinary_loadLayer});
    add(wholeFile, {{".vxm", ".ptf", ".dbm"}, datasourceVxm_loadLayer});
    add(wholeFile, {{".vxmc"}, datasourceVxmCompressed_loadLayer});
    add(wholeFile, {{".dbf"}, datasourceDbf_loadLayer});
    add(wholeFile, {{".geojson"}, datasourceGeojson_loadLayer});
    add(wholeFile, {{".ifc"}, datasourceIfc_loadLayer, {}, lrNone, datasourceIfc_clearCache});
    // .csv has two rows. The Stanet one comes first and has a probe; the plain-text row after it
    // has none.
    add(wholeFile, {{".csv"}, datasourceStanet_loadLayer, datasourceStanet_isStanetProbe, lrNone,
                    datasourceStanet_freeNodeTables});
    add(wholeFile, {{".txt", ".csv"}, datasourceTxt_loadLayer});
    add(wholeFile, {{".xyz"}, datasourceXyz_loadLayer});
    add(wholeFile, {{".dxf"}, datasourceDxf_loadLayer, {}, lrNone, datasourceDxf_clearFileCache});
    // The converted copy of a CAD drawing is VXM text, placed by the drawing's world file.
    add(wholeFile, {{".dxfg"}, [](TGeoSet& g, int, const QString& f) {
                        // Here the layers the VXM reader appends run from first to size-1. When it
                        // appends none, that range is empty.
                        const int first = int(g.aLayers.size());
                        datasourceVxm_loadLayer(g, -1, f);
                        geoLegend_applyCadWorldFile(g, first, int(g.aLayers.size()) - 1, f);
                    }});
    // The probe accepts only files smaller than kItfBigDataSize. A file of 150000000 bytes fails
    // it, and the next row loads it streamed.
    add(wholeFile, {{".itf"}, [](TGeoSet& g, int, const QString& f) { loadItf(g, f, false); },
                    [](const QString& f) { return fileFunc_getFileSize(f) < kItfBigDataSize; }});
    add(wholeFile, {{".itf"}, [](TGeoSet& g, int, const QString& f) { loadItf(g, f, true); }});
    add(wholeFile, {{".xtf"}, [](TGeoSet& g, int, const QString& f) { loadXtf(g, f); },
                    datasourceInterlis2_isInterlis2Probe});
    // Every ".xml" reader whose test passes loads (transfers under ".xml" get no model legend).
    add(wholeFile, {{".xml"}, [](TGeoSet& g, int, const QString& f) { datasourceInterlis2_loadLayer(g, -1, f); },
                    datasourceInterlis2_isInterlis2Probe, lrContinue});
    // Each of these .xml rows carries lrContinue, unlike the single rows of most other extensions.
    add(wholeFile, {{".xml"}, datasourceIsybauXml_loadLayer, datasourceIsybauXml_isIsybauXmlProbe, lrContinue,
                    datasourceIsybauXml_clear});
    add(wholeFile, {{".xml"}, datasourceXmlAlkis_loadLayer, datasourceXmlAlkis_isAlkisProbe, lrContinue,
                    datasourceXmlAlkis_clear});
    add(wholeFile, {{".xml"}, datasourceNeplanXml_loadLayer, datasourceNeplanXml_isNeplanXmlProbe,
                    lrContinue | lrNeplanPass, datasourceNeplanXml_forgetFile});
    add(wholeFile, {{".ili"}, [](TGeoSet& g, int, const QString& f) { loadIli(g, f); }});
    add(wholeFile, {{".sqd", ".sqs"}, datasourceSqd_loadLayer});
    add(wholeFile, {{".kds"}, datasourceMdb_loadLayer, datasourceMdb_isMdbFile});
    // .mdb is probed as an Mdb file first, with lrContinue, and then as an ESRI file. .kds gets
    // only the Mdb row.
    add(wholeFile, {{".mdb"}, datasourceMdb_loadLayer, datasourceMdb_isMdbFile, lrContinue});
    add(wholeFile, {{".mdb"}, datasourceEsri_loadLayer, datasourceEsri_isEsriFile});
    add(wholeFile, {{".sde", ".gdbtable", ".shp"}, datasourceEsri_loadLayer, datasourceEsri_isEsriFile});
    add(wholeFile, {{".dgn", ".dwg"}, datasourceCad_loadLayer});
    add(wholeFile, {{".h", ".k", ".lk", ".s"}, datasourceIsybau_loadLayer, {}, lrNone, datasourceIsybau_clear});
    add(wholeFile, {{".npl", ".cde"}, datasourceNeplan_loadLayer, {}, lrNeplanPass});
    add(wholeFile, {{".neplst360"}, datasourceNeplanXml_loadLayer, {}, lrNeplanPass, datasourceNeplanXml_forgetFile});
    add(wholeFile, {{".dgs"}, datasourceDgs_loadLayer});
    add(wholeFile, {{".jpg", ".png", ".bmp"}, loadRaster});

    // ---- layer reload, in this order ----
    add(layerReload, {{".bdf"}, datasourceBinary_loadLayer});
    // Unlike the whole-file row, this one lists no .ptf. It sets lrFreeVxmCache, which works with
    // GeoLegendVxmCacheKept.
    add(layerReload, {{".vxm", ".dbm"}, datasourceVxm_loadLayer, {}, lrFreeVxmCache});
    add(layerReload, {{".vxmc"}, datasourceVxmCompressed_loadLayer});
    add(layerReload, {{".dbf"}, datasourceDbf_loadLayer});
    add(layerReload, {{".tvxm"}, [](TGeoSet& g, int i, const QString&) {
                          // The passed file name is ignored. The tiling reader takes the layer's
                          // own data file and then refills the layer from its tiles.
                          datasourceVxmTiling_loadLayer(g, i, reloadFileName(g, i));
                          datasourceVxmTiling_reloadLayerFromTiles(g, i);
                      }});
    add(layerReload, {{".geojson"}, datasourceGeojson_loadLayer});
    add(layerReload, {{".ifc"}, datasourceIfc_loadLayer, {}, lrNone, datasourceIfc_clearCache});
    add(layerReload, {{".txt"}, datasourceTxt_loadLayer});
    add(layerReload, {{".qry"}, datasourceDbQuery_loadLayer});
    add(layerReload, {{".csv"}, datasourceStanet_loadLayer, datasourceStanet_isStanetProbe, lrNone,
                      datasourceStanet_freeNodeTables});
    add(layerReload, {{".csv"}, datasourceTxt_loadLayer});
    add(layerReload, {{".xyz"}, datasourceXyz_loadLayer});
    add(layerReload, {{".dxf"}, datasourceDxf_loadLayer, {}, lrNone, datasourceDxf_clearFileCache});
    add(layerReload, {{".dxfg"}, [](TGeoSet& g, int i, const QString& f) {
                          datasourceVxm_loadLayer(g, i, f);
                          // The world file is applied to this one layer only (range i to i), and
                          // it is looked up by the layer's stored data file.
                          geoLegend_applyCadWorldFile(g, i, i, reloadFileName(g, i));
                      }});
    add(layerReload, {{".dgn", ".dwg"}, datasourceCad_loadLayer});
    add(layerReload, {{".itf"}, [](TGeoSet& g, int i, const QString& f) {
                          // The same limit as the whole-file rows, with the comparison turned
                          // around: a layer file of exactly 100000000 bytes is streamed.
                          if (fileFunc_getFileSize(reloadFileName(g, i)) >= kItfBigDataSize)
                              datasourceInterlisBigData_loadLayer(g, i, f);
                          else
                              datasourceInterlis_loadLayer(g, i, f);
                      }});
    // Rows with no extensions accept any extension, as geoLegend_rowTakesExtension says, so only
    // their probes decide. They also carry lrStampByContent.
    add(layerReload, {{}, [](TGeoSet& g, int i, const QString& f) { datasourceInterlis2_loadLayer(g, i, f); },
                      datasourceInterlis2_isInterlis2Probe, lrStampByContent});
    add(layerReload, {{}, datasourceIsybauXml_loadLayer, datasourceIsybauXml_isIsybauXmlProbe, lrStampByContent,
                      datasourceIsybauXml_clear});
    add(layerReload, {{}, datasourceXmlAlkis_loadLayer, datasourceXmlAlkis_isAlkisProbe, lrStampByContent,
                      datasourceXmlAlkis_clear});
    add(layerReload, {{}, datasourceNeplanXml_loadLayer, datasourceNeplanXml_isNeplanXmlProbe,
                      lrNeplanPass | lrStampByContent, datasourceNeplanXml_forgetFile});
    add(layerReload, {{".sqd", ".sqs"}, datasourceSqd_loadLayer});
    // Picks out layers whose data file the probe sees as an ST_Geometry workspace definition.
    add(layerReload, {{}, loadStGeometry, TDatasourceBase::IsStGeometryWorkspace});
    add(layerReload, {{}, datasourceMdb_loadLayer, datasourceMdb_isMdbFile});
    add(layerReload, {{}, datasourceEsri_loadLayer, datasourceEsri_isEsriFile});
    add(layerReload, {{".npl", ".cde"}, datasourceNeplan_loadLayer, {}, lrNeplanPass});
    add(layerReload, {{".dgs"}, datasourceDgs_loadLayer});

    // ---- savers of the data-structure update ----
    t.savers.push_back({QStringLiteral(".vxm"),
                        [](TGeoSet& g, int i) { return datasourceVxm_saveLayer(g, i, QString(), false); }, false});
    // Only .vxm and .bdf are built in. .bdf reports that it writes the layer as the file's one
    // table, while .vxm does not.
    t.savers.push_back({QStringLiteral(".bdf"),
                        [](TGeoSet& g, int i) { return datasourceBinary_saveLayer(g, i, QString()); }, true});

    // NEPLAN exports are connected to their nodes once a load that read one ends.
    t.neplanPostPass = datasourceNeplan_connectLinesToNodes;

    // Tile sets belong to the geo set a legend load empties.
    t.clearHooks.emplace_back(datasourceVxmTiling_forgetTileSets);
}

} // namespace

// Rows added here come after the built-in rows of their list and after any rows added earlier.
void geoLegend_addReaderRow(TLegendTable table, TLegendReaderRow row)
{
    (table == TLegendTable::wholeFile ? tables().wholeFile : tables().layerReload).push_back(std::move(row));
}

const std::vector<TLegendReaderRow>& geoLegend_readerRows(TLegendTable table)
{
    return table == TLegendTable::wholeFile ? tables().wholeFile : tables().layerReload;
}

// Rebuilds the built-in content alone. Rows, cache frees, hooks, savers and a NEPLAN pass added by
// the calls below are dropped, and the built-in NEPLAN pass returns.
void geoLegend_resetReaderTables()
{
    ReaderTables fresh;
    addBuiltInReaders(fresh);
    tables() = std::move(fresh);
}

void geoLegend_addReaderCacheFree(std::function<void()> freeCache)
{
    tables().cacheFrees.push_back(std::move(freeCache));
}

void geoLegend_addGeoSetClearHook(std::function<void(TGeoSet&)> hook)
{
    tables().clearHooks.push_back(std::move(hook));
}

void geoLegend_runGeoSetClearHooks(TGeoSet& geoSet)
{
    // An empty std::function among the hooks is skipped rather than called.
    for (const auto& hook : tables().clearHooks)
        if (hook) hook(geoSet);
}

// Replaces the built-in pass rather than adding another one.
void geoLegend_setNeplanPostPass(std::function<void(TGeoSet&)> pass) { tables().neplanPostPass = std::move(pass); }

void geoLegend_addLayerFileSaver(const QString& extension, TLegendLayerFileSaver saver, bool writesWholeFile)
{
    tables().savers.push_back({extension, std::move(saver), writesWholeFile});
}

// ---- used by the other parts of the module ----------------------------------------------------------

const std::vector<std::function<void()>>& geoLegend_readerCacheFrees() { return tables().cacheFrees; }
// The reference may hold an empty std::function, for example after an empty pass was set.
const std::function<void(TGeoSet&)>& geoLegend_neplanPostPass() { return tables().neplanPostPass; }

const TLegendLayerFileSaver* geoLegend_layerFileSaver(const QString& extension, bool* writesWholeFile)
{
    // The first saver whose extension matches wins, so a saver added later for .vxm or .bdf is
    // never found.
    for (const auto& saver : tables().savers)
        if (text_sameText(saver.extension, extension)) {
            // When no saver matches, *writesWholeFile is left untouched, so the caller's own
            // initial value remains.
            if (writesWholeFile)
                *writesWholeFile = saver.writesWholeFile;
            // Points into the savers vector: it stays valid only until that vector next changes,
            // through an add or a reset.
            return &saver.save;
        }
    return nullptr;
}
