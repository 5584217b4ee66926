#pragma once
// Element order by attribute values: value lists of up to three columns, a sort of a layer's elements
// by up to three columns, and a binary search in a layer so sorted. Nothing is reported; a missing layer
// or column gives an empty list, no sort or -1. Column names are found folding A to Z.
//
// Text keys are ordered by their A-Z-folded form and, among keys that fold alike, by character codes;
// the search compares the same folded form, so whatever the sort puts in order the search finds.

#include <vector>

#include <QString>

#include "foundation/stringlist.h"
#include "geodata/geodata.h"

// One sort key per element, swapped in step with the elements.
using TSortStringList = std::vector<QString>;

// Values of col1 (and, when col2/col3 are non-empty names, separator and their values, empty for a
// column that does not exist) of every element that is not deleted, in element order. distinctOnly
// keeps only the first occurrence of each text (exact comparison); doSort finally sorts the list
// folding A to Z. Empty for a bad layer index or when col1 does not exist.
TStringList geoDataSort_getValueList(const TGeoSet& geoSet, int layerIndex, const QString& col1,
                                     const QString& col2, const QString& col3, const QString& separator,
                                     bool doSort, bool distinctOnly);
// Sorts the layer's elements by the values of col1, then col2 and col3 where they exist. The layer is
// compacted first (deleted elements and free point slots removed); afterwards every point's elemIndex
// names the element that now owns it. numeric compares the keys as numbers (a key of more than one
// column counts as 0); descending reverses the order. Elements with equal keys keep their order.
void geoDataSort_sortElements(TGeoSet& geoSet, int layerIndex, const QString& col1, const QString& col2,
                              const QString& col3, bool numeric, bool descending);
// The sort step behind geoDataSort_sortElements: sorts elements firstIndex..lastIndex of the layer and
// their keys together. Nothing happens for an index outside the elements or the keys.
void geoDataSort_quickSort(TGeoSet& geoSet, TSortStringList& keys, int layerIndex, bool descending, bool numeric,
                           int lastIndex, int firstIndex);
// Index of the first element (of the first elementCount) whose value of colName equals value, by binary
// search over a layer sorted by that column as text. Values compare folding A to Z; with caseSensitive
// only an element whose value is exactly equal counts. -1 when none, the column is missing or the layer
// has no elements.
int geoDataSort_findElement(const TGeoSet& geoSet, int layerIndex, const QString& colName, const QString& value,
                            bool caseSensitive);
