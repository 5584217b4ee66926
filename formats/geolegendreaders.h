#pragma once
// The reader table of the legend module: which reader loads a data file, chosen by the file name's
// extension and, where a row has one, a test of the file's content. There are two tables:
//
//   whole file (geoLegend_loadDataFile): the reader is called with layer index -1 and the file name;
//   layer reload (geoLegend_loadLayerData): with the layer's index and an empty file name (it reads
//   the layer's own dataFilename).
//
// Rows are tried in the order they were added; the first row whose extension and test match loads,
// unless it carries lrContinue (then the rows after it are tried as well). A row without extensions
// matches any extension (content-test rows of the reload table). Extensions are compared A-Z folded.
//
// In the whole-file table, an extension that no row names is an unknown format (text 3002); a named
// extension whose rows' tests all fail loads nothing and reports nothing.
//
// The tables hold the readers of this library from their first use on. Adding a reader of this library
// is one line in addBuiltInReaders (geolegend_readers.cpp), at its place in the order, for example:
//     add(wholeFile, {{".bdf"}, datasourceBinary_loadLayer});
//     add(layerReload, {{".csv"}, datasourceStanet_loadLayer, datasourceStanet_isStanetProbe});

#include <QString>
#include <QStringList>
#include <concepts>
#include <functional>
#include <utility>
#include <vector>

#include "geodata/readeropening.h"

struct TGeoSet;

using TLegendReaderProc = std::function<void(TGeoSet& geoSet, int layerIndex, const QString& fileName)>;

// A test of a file's content. It is given the probe of the file's first bytes that the table read once
// for all rows (FileProbe); a test that needs only the name may take the file name instead.
class TLegendContentTest {
public:
    TLegendContentTest() = default;
    template <class F>
        requires std::predicate<const F&, const FileProbe&>
    TLegendContentTest(F test) : m_test(std::move(test))
    {
    }
    template <class F>
        requires(!std::predicate<const F&, const FileProbe&> && std::predicate<const F&, const QString&>)
    TLegendContentTest(F test)
        : m_test([test = std::move(test)](const FileProbe& probe) { return test(probe.fileName); })
    {
    }
    explicit operator bool() const { return bool(m_test); }
    bool operator()(const FileProbe& probe) const { return m_test(probe); }

private:
    std::function<bool(const FileProbe&)> m_test;
};

enum TLegendRowFlags : unsigned {
    lrNone = 0,
    // The rows after this one are tried too (the ".xml" readers each load when their test passes).
    lrContinue = 1,
    // A NEPLAN file: the NEPLAN post-pass is due after the load.
    lrNeplanPass = 2,
    // Layer reload: the VXM line cache is dropped before the reader runs (not while the layers of a
    // legend are loaded: GeoLegendVxmCacheKept).
    lrFreeVxmCache = 4,
    // Layer reload, rows with a content test: a layer whose data file passes the test is stamped with
    // the file's date (geoLegend_stampLayerFile).
    lrStampByContent = 8,
};

struct TLegendReaderRow {
    TLegendReaderRow(QStringList extensions, TLegendReaderProc load, TLegendContentTest test = {},
                     unsigned flags = lrNone, std::function<void()> freeCache = {})
        : extensions(std::move(extensions)), load(std::move(load)), test(std::move(test)), flags(flags),
          freeCache(std::move(freeCache))
    {
    }

    QStringList extensions;   // with the dot, e.g. ".vxm"; empty: any extension
    TLegendReaderProc load;   // the reader
    TLegendContentTest test;  // empty: no test
    unsigned flags = lrNone;
    // Drops what the reader keeps of the last file it read (a parsed file kept for the reload of its
    // other layers); run by geoLegend_freeReaderCaches once a load ends. Empty: the reader keeps nothing.
    std::function<void()> freeCache;
};

enum class TLegendTable { wholeFile, layerReload };

// Appends a row to a table.
void geoLegend_addReaderRow(TLegendTable table, TLegendReaderRow row);
// Empties both tables and adds the readers this library has, in their order.
void geoLegend_resetReaderTables();
const std::vector<TLegendReaderRow>& geoLegend_readerRows(TLegendTable table);

// Dropped by geoLegend_freeReaderCaches (between the two drops of the VXM line cache), after the
// caches the rows register.
void geoLegend_addReaderCacheFree(std::function<void()> freeCache);
// Run when a legend load empties the geo set (readers that keep state per geo set forget it).
void geoLegend_addGeoSetClearHook(std::function<void(TGeoSet& geoSet)> hook);
// The NEPLAN post-pass (connects lines to their nodes); empty: none.
void geoLegend_setNeplanPostPass(std::function<void(TGeoSet& geoSet)> pass);

// Saves one layer into its own data file (the layer's dataFilename); true on success. Used by the
// data-structure update for the file types it may rewrite; ".vxm" and ".bdf" are built in.
// writesWholeFile: the saver writes the layer as the one table of the file (as ".bdf" does), not in
// place of its table among the others.
using TLegendLayerFileSaver = std::function<bool(TGeoSet& geoSet, int layerIndex)>;
void geoLegend_addLayerFileSaver(const QString& extension, TLegendLayerFileSaver saver, bool writesWholeFile = false);
