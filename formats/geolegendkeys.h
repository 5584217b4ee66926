#pragma once
// The presentation keys of the "layer" and "querylayer" lines of a legend file: flags, layer group,
// join, default symbology, categories with their symbologies, scale range, print mode, point rotation
// and label settings, applied to a TLayer.
//
// Keys are looked up folding A to Z only. An item without "=" is no key; the value is the text after
// the item's first "=" (it may hold further "="). When a key occurs twice in one line, the first
// occurrence counts. Value conversions:
//   integer      strings_strToInt: 0 for an absent key, an empty value or a text that is no integer;
//   number       strings_strToFloatDef with default 0 ("." or "," as the decimal separator);
//   text         the value unchanged, empty when the key is absent;
//   "exactly"    the value compared with a one-character text, blanks count;
//   when present the field is set only when the value is not empty.
//
// The data-source keys of a layer line (table, data file, where clause, query filter, ...) belong to
// the legend loader; nothing here reads them. A where clause or query filter from a legend is only
// ever stored as the layer's filter.

#include <QHash>
#include <QString>
#include <QStringView>

#include "foundation/stringlist.h"

struct TGeoSet;
struct TSymbology;
struct TSymbologyPoint;

// At most this many categories are read from one layer line (keys CATCOLVALUE1 to CATCOLVALUE5000).
inline constexpr int geoLegend_maxCategories = 5000;
// The category value that stands for the empty value.
inline constexpr auto geoLegend_nullCategoryValue = u"<nullvalue>";
// Pixels per world unit of a layer drawn independent of the scale ("scaleindependant" = "1").
inline constexpr double geoLegend_scaleIndependentPixelToMeter = 15.0;

// The key=value items of one parsed legend line (as strings_parseKeywordLine with the legend style
// gives them, sorted or not), indexed for lookups that fold A to Z.
class GeoLegendItems {
public:
    GeoLegendItems() = default;
    explicit GeoLegendItems(const TStringList& items);

    // Whether the line has the key (with any value, also an empty one).
    bool has(QStringView key) const;
    // The value of the key; empty when the line does not have it.
    QString value(QStringView key) const;
    // The value is not empty ("when present").
    bool isPresent(QStringView key) const { return !value(key).isEmpty(); }
    // The value compared with text exactly (case and blanks count).
    bool isExactly(QStringView key, QStringView text) const { return value(key) == text; }
    int intValue(QStringView key) const;
    double numberValue(QStringView key) const;

private:
    QHash<QString, QString> m_values;  // folded key -> value of its first occurrence
};

// Applies the presentation keys of one "layer" or "querylayer" line to layer layerIndex of geoSet, in
// this order: readonly, display, isSelectable, isSnapable (absent or empty: as isSelectable), isHidden,
// isForegroundDrawLayer, isDynamicDrawLayer, isTransform, isRelax; groupindex, group; the locks of a
// query layer (read-only, neither selectable nor snappable); the join keys; the default symbology; the
// category columns and categories (CATCOLVALUE<n>/CATCOLDESCR<n> from n = 1 up to the first empty
// value, at most geoLegend_maxCategories, each with the symbology of suffix n); maxScale, minScale,
// scaleindependant, printMode (outside 1 to 3 becomes 1), useCadScales, REFSCALE, MINPIXELSIZE,
// MAXPIXELSIZE; the point rotation and coordinate column keys; the label keys; gridRasterSize.
//
// Called by the legend loader in both of its modes, after the keys it sets itself when it creates
// the layer. items: the parsed items of the line. groupBase: the number of groups the geo set had
// before this legend was read ("groupindex" counts from it, "group" searches from it). groupMap: the
// groups this legend defined, one entry "name as written=unique name" per group line, in file order
// (a name is looked up folding A to Z, the first entry answers). A bad layer index does nothing.
void geoLegend_applyLayerKeys(TGeoSet& geoSet, int layerIndex, const TStringList& items, int groupBase,
                              const TStringList& groupMap);
// The same with items already indexed.
void geoLegend_applyLayerKeys(TGeoSet& geoSet, int layerIndex, const GeoLegendItems& items, int groupBase,
                              const TStringList& groupMap);

// Reads the symbology whose keys end with suffix (empty for a layer's default symbology, the category
// number for a category): color, fillcolor, style, width, lineTopColor, lineTopWidth, pattern, the
// point symbol and the five line point symbols (suffix followed by "_ls", "_lm", "_lv", "_le", "_lp")
// and LINESYMBDIST.
void geoLegend_readSymbology(const GeoLegendItems& items, const QString& suffix, TSymbology& symbology);
// Reads the point symbol whose keys end with suffix; the point colour, fill colour and width default
// to those of symbology (as read so far).
void geoLegend_readPointSymbology(const GeoLegendItems& items, const QString& suffix, const TSymbology& symbology,
                                  TSymbologyPoint& point);
