// Loading a data file by its extension, the reload of one layer and the steps that finish a load.
#include "formats/geolegend.h"
#include "formats/geolegend_internal.h"

#include "formats/cadworldfile.h"
#include "formats/datasourcevxm.h"
#include "foundation/ansi.h"
#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/geotransform.h"
#include "geodata/layertransform.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"
#include "platform/system.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

// Set by runRows when a row flagged lrNeplanPass has run; geoLegend_runPostLoadPasses reads it and
// clears it, and geoLegend_initialize resets it.
bool geoLegend_neplanPending = false;

namespace {

// Module name under which this file's trace messages are written.
const QString kModule = QString::fromLatin1(geoLegend_traceModule);

// Empty means geoLegend_programFolder falls back to platform_programFolder;
// geoLegend_setProgramFolder fills it and geoLegend_initialize clears it.
QString& programFolderOverride()
{
    static QString folder;
    return folder;
}

// Layers read from these files are stamped with the file's date.
const QStringList& stampExtensions()
{
    // geoLegend_stampLayerFile compares these with a layer's extension through text_sameText, so
    // case does not matter; other extensions are stamped only when a content-tested reader row
    // accepts the file.
    static const QStringList list = {".bdf", ".vxm", ".dbm",  ".vxmc", ".dbf", ".tvxm",    ".txt", ".qry",
                                     ".csv", ".xyz", ".dxf",  ".dxfg", ".dgn", ".dwg",     ".ifc", ".geojson",
                                     ".itf", ".sqd", ".sqs",  ".npl",  ".cde", ".dgs"};
    return list;
}

// The text of the exception being handled.
QString currentExceptionText()
{
    // Rethrows the exception now being handled, so this may only be called from inside a catch
    // handler; with no active exception the rethrow calls std::terminate.
    try {
        throw;
    } catch (const EFileError& e) {
        return e.message();
    } catch (const EConvertError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A reader passed a failure on: the user is told which file and why; the load goes on with what the
// reader left.
void reportReaderFailure(const QString& fileName)
{
    // An empty reason is shown as "-" so the message never ends in a bare colon.
    const QString reason = currentExceptionText();
    debugMessage_showUserMessage(
        Format(u"Fehler beim Laden der Datei '%s': %s", {fileName, reason.isEmpty() ? QStringLiteral("-") : reason}));
}

// Loads holding GeoLegendVxmCacheKept now.
int g_vxmCacheKept = 0;

// Runs the rows of a table that match; false when no row names the extension (rows without
// extensions name it when their test passes). A data file that is no regular file is refused at once.
bool runRows(TLegendTable table, TGeoSet& geoSet, int layerIndex, const QString& dataFile, const QString& passName)
{
    // A data file that is no regular file goes to no reader, whichever reads its extension.
    const QString existing = fileFunc_findExistingFile(dataFile);
    // Returning true counts the file as named, so geoLegend_loadDataFile does not add an "unknown
    // format" message to whatever the refusal reported.
    if (!existing.isEmpty() && readerOpening_refusesFile(existing, dataFile))
        return true;
    // A copy: a reader may itself load files through the tables.
    const std::vector<TLegendReaderRow> rows = geoLegend_readerRows(table);
    const QString ext = geoLegend_extension(dataFile);
    // The probe is read at most once per call, and only if some matching row has a test.
    std::optional<FileProbe> probe;  // read for the first row with a test, then shared
    bool named = false;
    for (const TLegendReaderRow& row : rows) {
        // A row whose extension list names the file marks it named even when its test then fails;
        // a row with no list marks it named only once its test passes, at the later assignment.
        // Example: a ".csv" file whose only matching row lists ".csv" but whose test fails is
        // named, so no load runs and no "unknown format" is reported.
        if (!geoLegend_rowTakesExtension(row, ext)) continue;
        if (!row.extensions.isEmpty()) named = true;
        if (row.test) {
            if (!probe) probe = FileProbe::read(dataFile);
            if (!row.test(*probe)) continue;
        }
        named = true;
        // The VXM line cache is kept while any GeoLegendVxmCacheKept object is alive, since
        // g_vxmCacheKept is then above zero.
        if ((row.flags & lrFreeVxmCache) && g_vxmCacheKept == 0) datasourceVxm_freeLineCache();
        if (row.load) row.load(geoSet, layerIndex, passName);
        if (row.flags & lrNeplanPass) geoLegend_neplanPending = true;
        // Without lrContinue the first row that passes ends the search; with it, later matching
        // rows run on the same file as well.
        if (!(row.flags & lrContinue)) break;
    }
    return named;
}

// The steps after a whole-file load, for one new layer; returns its number of data rows.
int finishNewLayer(TGeoSet& geoSet, int layerIndex)
{
    // Each step works on the layer the readers just filled; element states are refreshed after the
    // CAD, label and picture-link columns are set.
    geoLegend_stampLayerFile(geoSet, layerIndex);
    geoData_resolveCadColumns(geoSet, layerIndex);
    geoData_setDefaultLabelColumns(geoSet, layerIndex);
    geoLegend_resolvePictureLinks(geoSet, layerIndex);
    geoData_updateElements(geoSet, layerIndex, -1, -1, false);
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return 0;
    const int col = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("lasteditstate"));
    if (col >= 0) {
        // Bounded by both the count and the vector size so neither a stale count nor a short
        // vector can index past the end.
        const int n = std::min<int>(layer->elementCount, int(layer->aElements.size()));
        for (int e = 0; e < n; ++e)
            if (geoData_getValue(layer->aElements[e], col) == u"4") layer->aElements[e].isDeleted = true;
    }
    // The count includes elements just marked deleted for a "lasteditstate" of 4.
    return layer->elementCount;
}

} // namespace

// ---- re-entry ------------------------------------------------------------------------------------------

namespace {

// Shared by every GeoLegendLoadGuard; running counts live guards that were not refused.
struct LoadState {
    int running = 0;        // loading entries running now
    int pumpDepthAtStart = 0;  // the message pump depth the outermost one began at
};
LoadState& loadState()
{
    static LoadState state;
    return state;
}

} // namespace

GeoLegendLoadGuard::GeoLegendLoadGuard(const QString& fileName)
{
    LoadState& state = loadState();
    const int depth = platform_messagePumpDepth();
    // A load started while another is running is refused only when it comes from a deeper message
    // pump than the outermost load began in; a reader loading further files at the same depth is
    // allowed through.
    if (state.running > 0 && depth > state.pumpDepthAtStart) {
        m_refused = true;
        debugMessage_showUserMessage(
            Format(u"Es wird bereits geladen: '%s' wird nicht geladen.", {fileName}));
        return;
    }
    // Only the outermost load records the pump depth that later entries are compared with.
    if (state.running++ == 0) state.pumpDepthAtStart = depth;
}

GeoLegendLoadGuard::~GeoLegendLoadGuard()
{
    // A refused guard never incremented the count, so it must not decrement it.
    if (!m_refused) --loadState().running;
}

bool geoLegend_isLoading() { return loadState().running > 0; }

// Counts nested keepers so the cache stays kept until the last one is destroyed.
GeoLegendVxmCacheKept::GeoLegendVxmCacheKept() { ++g_vxmCacheKept; }

GeoLegendVxmCacheKept::~GeoLegendVxmCacheKept() { --g_vxmCacheKept; }

// ---- shared helpers -------------------------------------------------------------------------------------

QString geoLegend_extension(const QString& fileName) { return fileFunc_extractFileExt(fileName); }

// A row with no extensions accepts any file; otherwise the extension must equal one of them,
// ignoring case.
bool geoLegend_rowTakesExtension(const TLegendReaderRow& row, const QString& ext)
{
    if (row.extensions.isEmpty()) return true;
    for (const QString& e : row.extensions)
        if (text_sameText(e, ext)) return true;
    return false;
}

// Forgets a pending post-load pass, the program folder override and the reader tables.
void geoLegend_initialize()
{
    geoLegend_neplanPending = false;
    programFolderOverride().clear();
    geoLegend_resetReaderTables();
}

// ---- whole file -----------------------------------------------------------------------------------------

void geoLegend_loadDataFile(TGeoSet& geoSet, const QString& fileName)
{
    // A refused guard has already told the user, so the load just returns.
    const GeoLegendLoadGuard guard(fileName);
    if (guard.isRefused()) return;
    PlatformBusyCursor busy;
    QElapsedTimer timer;
    timer.start();
    // Readers append layers, so every layer from this index on is new and is finished below.
    const int firstNew = int(geoSet.aLayers.size());

    // Starts true so that a reader throwing yields only the failure report, not also an "unknown
    // format" message.
    bool named = true;
    try {
        named = runRows(TLegendTable::wholeFile, geoSet, -1, fileName, fileName);
    } catch (...) {
        reportReaderFailure(fileName);
    }
    // An unnamed file returns before any layer is finished and before the post-load passes run.
    if (!named) {
        debugMessage_showUserMessage(
            language_fmtLoadStr(3002, {fileName}, QStringLiteral("Unbekanntes Dateiformat für die Datei '%s'.")));
        return;
    }

    int rows = 0;
    for (int i = firstNew; i < int(geoSet.aLayers.size()); ++i)
        rows += finishNewLayer(geoSet, i);
    debugMessage_write(kModule, 4,
                       Format(u"%d milli secs to load %d data rows from file \"%s\" filesize=%1.0f",
                              {qint64(timer.elapsed()), rows, fileName, double(fileFunc_getFileSize(fileName))}));
    // Runs after every new layer is finished, then frees the reader caches.
    geoLegend_runPostLoadPasses(geoSet);
}

// ---- one layer ------------------------------------------------------------------------------------------

void geoLegend_loadLayerData(TGeoSet& geoSet, int layerIndex, bool doTransform)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    const GeoLegendLoadGuard guard(layer->dataFilename);
    if (guard.isRefused()) return;
    // The layer is emptied before the reader runs, so a reader that fails leaves it empty rather
    // than half old.
    layer->aElements.clear();
    layer->aPoints.clear();
    layer->elementCount = 0;
    layer->pointCount = 0;
    layer->aColumns.clear();
    // What the layer held of its file is gone: only the reader that loads it anew accounts for it.
    layer->fileAccount.reset();
    ++geoData_structureCounter;
    const bool wasTransformEnabled = layer->isTransformEnabled;
    const bool wasReadOnlyData = layer->isReadOnlyData;
    // Transformation stays off while the reader fills the layer; the earlier setting is put back
    // after the reload.
    layer->isTransformEnabled = false;

    // A "#dummy:" layer has no file: it keeps its cleared data and only gets its transform flag
    // back.
    if (text_startsWithFolded(layer->dataFilename, u"#dummy:")) {
        layer->isTransformEnabled = wasTransformEnabled;
        return;
    }
    layer->isDataProcessed = false;
    layer->isInvalidData = true;  // the reader clears it when it loads data

    const QString dataFile = layer->dataFilename;
    try {
        // The result is ignored: a file no row reads leaves the layer empty and marked invalid,
        // with no message.
        runRows(TLegendTable::layerReload, geoSet, layerIndex, dataFile, QString());
    } catch (...) {
        reportReaderFailure(dataFile);
    }

    // A reader may have added layers: the layer is looked up again.
    layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // A reader that already processed its data sets isDataProcessed, so the processing is not done
    // twice.
    if (!layer->isDataProcessed) geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
    // A layer that was read-only before the reload stays so, and is marked as set by the user so
    // that reader-set flags do not undo it.
    if (wasReadOnlyData) {
        layer->isReadOnlyData = true;
        layer->isReadOnlyUserSet = true;
    }
    geoLegend_stampLayerFile(geoSet, layerIndex);
    geoLegend_resolvePictureLinks(geoSet, layerIndex);
    layer->isTransformEnabled = wasTransformEnabled;

    // The reloaded layer is brought into the geo set's current transformation only if the caller
    // asked, the set is transformed, the layer allows it and a transformation exists.
    if (doTransform && geoSet.isTransformed && layer->isTransformEnabled && geoTransform_hasTransformation(geoSet)) {
        geoData_doMarkModified = false;
        {
            PlatformBusyCursor busy;
            double pivotX, pivotY, offsetX, offsetY, scale, angle;
            geoTransform_getTransformation(geoSet, pivotX, pivotY, offsetX, offsetY, scale, angle);
            transformLayer(geoSet, layerIndex, false, pivotX, pivotY, offsetX, offsetY, scale, angle, false);
        }
        geoData_doMarkModified = true;
    }
}

// ---- after loading --------------------------------------------------------------------------------------

void geoLegend_readLayerRows(TGeoSet& geoSet, int layerIndex)
{
    // Unlike geoLegend_loadLayerData, the layer is not emptied first and a reader failure is only
    // traced, never shown to the user.
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    layer->isReadAsFile = true;
    const QString dataFile = layer->dataFilename;
    try {
        runRows(TLegendTable::layerReload, geoSet, layerIndex, dataFile, QString());
    } catch (...) {
        debugMessage_write(kModule, 1, Format(u"Exception reading the rows of \"%s\": %s", {dataFile, currentExceptionText()}));
    }
}

void geoLegend_runPostLoadPasses(TGeoSet& geoSet)
{
    // The pass runs only when a reader asked for it and one is registered; the flag is cleared
    // either way so the next load starts without it.
    if (geoLegend_neplanPending && geoLegend_neplanPostPass()) geoLegend_neplanPostPass()(geoSet);
    geoLegend_neplanPending = false;
    geoLegend_freeReaderCaches();
}

void geoLegend_freeReaderCaches()
{
    // Both reader tables and the separately registered frees are called, each only when set.
    datasourceVxm_freeLineCache();
    for (TLegendTable table : {TLegendTable::wholeFile, TLegendTable::layerReload})
        for (const TLegendReaderRow& row : geoLegend_readerRows(table))
            if (row.freeCache) row.freeCache();
    for (const auto& freeCache : geoLegend_readerCacheFrees())
        if (freeCache) freeCache();
    datasourceVxm_freeLineCache();
}

long double geoLegend_getFileDate(const QString& fileName)
{
    // Returns 0 for an empty name, a file not found, something that is no regular file, or any
    // exception on the way.
    if (fileName.isEmpty()) return 0;
    try {
        const QString existing = fileFunc_findExistingFile(fileName);
        if (existing.isEmpty()) return 0;
        const QFileInfo info(existing);
        if (!info.isFile()) return 0;
        return strings_dateTimeToFloatDateTime(dateTime_fromQDateTime(info.lastModified()));
    } catch (...) {
        return 0;
    }
}

void geoLegend_stampLayerFile(TGeoSet& geoSet, int layerIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    const QString dataFile = layer->dataFilename;
    const QString ext = geoLegend_extension(dataFile);
    bool stamp = false;
    for (const QString& e : stampExtensions())
        if (text_sameText(e, ext)) stamp = true;
    // The content test is tried only for an extension not in the list, using layer-reload rows
    // flagged lrStampByContent that have a test and take the extension.
    if (!stamp && !dataFile.isEmpty()) {
        std::optional<FileProbe> probe;
        for (const TLegendReaderRow& row : geoLegend_readerRows(TLegendTable::layerReload)) {
            if (!(row.flags & lrStampByContent) || !row.test || !geoLegend_rowTakesExtension(row, ext)) continue;
            if (!probe) probe = FileProbe::read(dataFile);
            if (row.test(*probe)) {
                stamp = true;
                break;
            }
        }
    }
    if (!stamp) return;
    // Records both the file's modification time and the moment of this load.
    layer->dataFileDate = geoLegend_getFileDate(dataFile);
    layer->dataFileLoadTimeStamp = dateTime_now();
}

void geoLegend_resolvePictureLinks(TGeoSet& geoSet, int layerIndex)
{
    LoadingScope loading;
    const int col = geoData_getColIndex(geoSet, layerIndex, QStringLiteral("picturelink"));
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    // A layer without a "picturelink" column is left unchanged.
    if (!layer || col < 0) return;
    const QString folder = fileFunc_extractFileDir(layer->dataFilename);
    const int n = std::min<int>(layer->elementCount, int(layer->aElements.size()));
    for (int e = 0; e < n; ++e) {
        TElement& element = layer->aElements[e];
        if (element.isDeleted) continue;
        const QString value = geoData_getValue(element, col);
        // Empty values and values holding "$" are left as written.
        if (value.isEmpty() || value.contains(u'$')) continue;
        const QString found = fileFunc_findFileInPaths(value, folder, true);
        // Each found link is stored relative to the data file's folder.
        geoData_setValue(element, col, fileFunc_makeRelativePath(found, folder));
    }
}

void geoLegend_applyCadWorldFile(TGeoSet& geoSet, int firstLayer, int lastLayer, const QString& fileName)
{
    const CadWorldTransform t = datasourceDxf_readCadWorldFile(fileName);
    // The range is clipped to existing layers: firstLayer -1 and lastLayer 5 on a set of three
    // layers visit layers 0, 1 and 2.
    for (int l = std::max(firstLayer, 0); l <= lastLayer && l < int(geoSet.aLayers.size()); ++l) {
        geoData_processDataAfterLoad(geoSet, l, -1, -1);
        // A NaN pivot means no usable world transform; the layer is still processed but not moved.
        if (std::isnan(t.pivotX)) continue;
        // Position columns are transformed only during this call and the flag is lowered right
        // after it.
        geoTransform_doTransformPositionColumns = true;
        transformLayer(geoSet, l, false, t.pivotX, t.pivotY, t.offsetX, t.offsetY, t.scale, t.angle, false);
        geoTransform_doTransformPositionColumns = false;
    }
}

// ---- model legends --------------------------------------------------------------------------------------

void geoLegend_setProgramFolder(const QString& folder) { programFolderOverride() = folder; }

QString geoLegend_programFolder()
{
    // The override wins whenever it is not empty.
    return programFolderOverride().isEmpty() ? platform_programFolder() : programFolderOverride();
}

// Returns an empty string for a rejected name or a missing file; "DM01" becomes the program
// folder's "interlis/DM01.leg" when that file exists.
QString geoLegend_modelLegendFile(const QString& modelName)
{
    // The name comes from the transfer's header: it may only name a file in the legend folder.
    if (modelName.isEmpty() || modelName.startsWith(u'.') || modelName.contains(u'/') || modelName.contains(u'\\')
        || modelName.contains(u':') || modelName.contains(QStringLiteral("..")) || modelName.contains(QChar(0)))
        return QString();
    return fileFunc_findExistingFile(geoLegend_programFolder() + QStringLiteral("/interlis/") + modelName
                                     + QStringLiteral(".leg"));
}
