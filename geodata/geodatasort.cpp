/*
 * Sorts and searches a layer's elements by up to three attribute columns and lists their values.
 * Sorting compacts the layer and builds one text key per element, with columns joined by carriage
 * returns. geoDataSort_quickSort then reorders keys and elements together, after which every point
 * is given its owning element's new index. geoDataSort_findElement relies on the layer being
 * sorted ascending on the searched column by folded text, since its binary search assumes that
 * order.
 */
#include "geodata/geodatasort.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QSet>

#include "foundation/strings.h"
#include "foundation/textfold.h"

namespace {

// The one text order of sort and search: folded A to Z, then by character codes.
int compareKeys(QStringView a, QStringView b)
{
    const int c = text_compareText(a, b);
    return c != 0 ? c : text_compareOrdinal(a, b);
}

// Numeric value of a key; a key joined from several columns, or one that is no number, counts as 0.
double numericKey(const QString& key)
{
    if (key.contains(u'\r')) return 0;
    const double v = strings_strToFloatDef(key, 0);
    return std::isnan(v) ? 0 : v;
}

int elementLimit(const TLayer& layer)
{
    return std::clamp(layer.elementCount, 0, int(layer.aElements.size()));
}

} // namespace

// Collects the values of col1, with col2 and col3 appended after separator whenever those names
// are non-empty; a missing column adds an empty part. Returns an empty list when col1 is not
// found. distinctOnly keeps the first of strings that are exactly equal, case included.
TStringList geoDataSort_getValueList(const TGeoSet& geoSet, int layerIndex, const QString& col1,
                                     const QString& col2, const QString& col3, const QString& separator,
                                     bool doSort, bool distinctOnly)
{
    TStringList list;
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return list;
    const int c1 = geoData_getColIndex(geoSet, layerIndex, col1);
    if (c1 < 0) return list;
    const int c2 = geoData_getColIndex(geoSet, layerIndex, col2);
    const int c3 = geoData_getColIndex(geoSet, layerIndex, col3);
    QSet<QString> seen;
    const int count = elementLimit(*layer);
    for (int e = 0; e < count; ++e) {
        const TElement& el = layer->aElements[size_t(e)];
        if (el.isDeleted) continue;
        QString text = geoData_getValue(el, c1);
        if (!col2.isEmpty()) text += separator + (c2 >= 0 ? geoData_getValue(el, c2) : QString());
        if (!col3.isEmpty()) text += separator + (c3 >= 0 ? geoData_getValue(el, c3) : QString());
        if (distinctOnly) {
            if (seen.contains(text)) continue;
            seen.insert(text);
        }
        list.append(text);
    }
    if (doSort) strings_sortStrings(list, false);
    return list;
}

// Reorders the inclusive range firstIndex..lastIndex of keys and elements together with a stable
// sort, so equal keys keep their order. Out-of-range or single-item ranges change nothing. Items
// are first moved out in sorted order and then moved back into the range.
void geoDataSort_quickSort(TGeoSet& geoSet, TSortStringList& keys, int layerIndex, bool descending, bool numeric,
                           int lastIndex, int firstIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || firstIndex < 0 || lastIndex < 0 || firstIndex >= lastIndex) return;
    if (size_t(lastIndex) >= layer->aElements.size() || size_t(lastIndex) >= keys.size()) return;
    const size_t first = size_t(firstIndex);
    const size_t n = size_t(lastIndex - firstIndex + 1);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), first);
    // Numeric keys are parsed once up front; descending swaps the operands so the comparison stays
    // a strict ordering.
    if (numeric) {
        std::vector<double> values(n);
        for (size_t k = 0; k < n; ++k) values[k] = numericKey(keys[first + k]);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const double va = values[a - first], vb = values[b - first];
            return descending ? vb < va : va < vb;
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int c = compareKeys(keys[a], keys[b]);
            return descending ? c > 0 : c < 0;
        });
    }
    std::vector<TElement> elems;
    TSortStringList sortedKeys;
    elems.reserve(n);
    sortedKeys.reserve(n);
    for (size_t k : order) {
        elems.push_back(std::move(layer->aElements[k]));
        sortedKeys.push_back(std::move(keys[k]));
    }
    for (size_t k = 0; k < n; ++k) {
        layer->aElements[first + k] = std::move(elems[k]);
        keys[first + k] = std::move(sortedKeys[k]);
    }
}

void geoDataSort_sortElements(TGeoSet& geoSet, int layerIndex, const QString& col1, const QString& col2,
                              const QString& col3, bool numeric, bool descending)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // Compaction runs before the keys are built, so keys, elements and the point reassignment
    // below all see the compacted layer.
    geoData_compactElements(geoSet, layerIndex, true);
    geoData_compactPoints(geoSet, layerIndex, true);
    const int count = elementLimit(*layer);
    const int c1 = geoData_getColIndex(geoSet, layerIndex, col1);
    if (count > 0 && c1 >= 0) {
        const int c2 = geoData_getColIndex(geoSet, layerIndex, col2);
        const int c3 = geoData_getColIndex(geoSet, layerIndex, col3);
        // Keys join the columns with '\r', so a numeric sort gives any multi-column key the value
        // 0, e.g. "10\rx" sorts as 0 and stays in place.
        TSortStringList keys(static_cast<size_t>(count));
        for (int e = 0; e < count; ++e) {
            const TElement& el = layer->aElements[size_t(e)];
            QString key = geoData_getValue(el, c1);
            if (c2 >= 0) key += u'\r' + geoData_getValue(el, c2);
            if (c3 >= 0) key += u'\r' + geoData_getValue(el, c3);
            keys[size_t(e)] = std::move(key);
        }
        geoDataSort_quickSort(geoSet, keys, layerIndex, descending, numeric, count - 1, 0);
    }
    // Points name the element that owns them in its new position.
    for (TPnt& p : layer->aPoints) p.elemIndex = -1;
    // Points outside every element's run keep -1; each run is clamped to the point array.
    const int pointSlots = int(layer->aPoints.size());
    for (int e = 0; e < count; ++e) {
        const TElement& el = layer->aElements[size_t(e)];
        if (el.startPointIndex < 0) continue;
        const int last = std::min(el.endPointIndex, pointSlots - 1);
        for (int i = el.startPointIndex; i <= last; ++i) layer->aPoints[size_t(i)].elemIndex = e;
    }
}

int geoDataSort_findElement(const TGeoSet& geoSet, int layerIndex, const QString& colName, const QString& value,
                            bool caseSensitive)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    const int col = geoData_getColIndex(geoSet, layerIndex, colName);
    if (!layer || col < 0) return -1;
    const int count = elementLimit(*layer);
    if (count == 0) return -1;
    auto valueAt = [&](int e) { return geoData_getValue(layer->aElements[size_t(e)], col); };
    // First element whose value does not fold below the searched one.
    int lo = 0, hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (text_compareText(valueAt(mid), value) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Walks the run of values that are equal after folding. Without caseSensitive the first one is
    // returned; with it, the first exact match. For example, searching "ABC" over "abc", "ABC"
    // returns the second. Leaving the run ends the search with -1.
    for (int e = lo; e < count; ++e) {
        const QString v = valueAt(e);
        if (!text_sameText(v, value)) return -1;
        if (!caseSensitive || v == value) return e;
    }
    return -1;
}
