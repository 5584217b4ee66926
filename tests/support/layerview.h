#pragma once
// What the reader tests look at in a loaded geo set: layer, table and column names, a value by column
// name and an element's points, as plain values that gtest compares and prints.

#include <string>
#include <vector>

#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

namespace layerview {

inline std::vector<std::string> columnsOf(const TLayer& layer)
{
    std::vector<std::string> out;
    for (const TColumn& c : layer.aColumns)
        out.push_back(testtext::u8(c.name));
    return out;
}

inline std::vector<std::string> layerNames(const TGeoSet& geoSet)
{
    std::vector<std::string> out;
    for (const TLayer& l : geoSet.aLayers)
        out.push_back(testtext::u8(l.layerName));
    return out;
}

inline std::vector<std::string> tableNames(const TGeoSet& geoSet)
{
    std::vector<std::string> out;
    for (const TLayer& l : geoSet.aLayers)
        out.push_back(testtext::u8(l.tableName));
    return out;
}

// The stored value string of each element of a layer, in element order.
inline std::vector<std::string> valuesOf(const TLayer& layer)
{
    std::vector<std::string> out;
    for (int i = 0; i < layer.elementCount; ++i)
        out.push_back(testtext::u8(layer.aElements[size_t(i)].sColumnValues));
    return out;
}

// The value of a column (by name) of an element.
inline std::string value(const TGeoSet& geoSet, int layerIndex, int elemIndex, const char* column)
{
    return testtext::u8(geoData_getValueByName(geoSet, layerIndex, elemIndex, QString::fromUtf8(column)));
}

// An element's points, each turned into what a test compares by toPt.
template <class ToPt>
auto pointsOf(const TGeoSet& geoSet, int layerIndex, int elemIndex, ToPt toPt)
{
    std::vector<decltype(toPt(TPnt{}))> out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layerIndex, elemIndex))
        out.push_back(toPt(p));
    return out;
}

} // namespace layerview
