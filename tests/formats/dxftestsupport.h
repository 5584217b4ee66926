#pragma once
// Small DXF texts for the DXF reader tests: "code value" items separated by "|", each written as two
// lines (the value is what follows the first blank).

#include "formats/datasourcedxf.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace dxftest {

inline QByteArray dxf(const std::string& items)
{
    QByteArray out;
    size_t start = 0;
    while (start <= items.size()) {
        size_t end = items.find('|', start);
        if (end == std::string::npos) end = items.size();
        const std::string item = items.substr(start, end - start);
        const size_t blank = item.find(' ');
        out += QByteArray::fromStdString(item.substr(0, blank));
        out += "\r\n";
        out += QByteArray::fromStdString(blank == std::string::npos ? std::string() : item.substr(blank + 1));
        out += "\r\n";
        start = end + 1;
    }
    return out;
}

// A drawing with the given entities (items) in its ENTITIES section, optional blocks and layer table.
inline QByteArray drawing(const std::string& entities, const std::string& blocks = std::string(),
                          const std::string& layers = std::string())
{
    std::string s;
    if (!layers.empty()) s += "0 SECTION|2 TABLES|0 TABLE|2 LAYER|" + layers + "|0 ENDTAB|0 ENDSEC|";
    if (!blocks.empty()) s += "0 SECTION|2 BLOCKS|" + blocks + "|0 ENDSEC|";
    s += "0 SECTION|2 ENTITIES|";
    if (!entities.empty()) s += entities + "|";
    s += "0 ENDSEC|0 EOF";
    return dxf(s);
}

struct Pt {
    double x;
    double y;
    bool arc;
    int part;
};

inline std::vector<Pt> pointsOf(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    std::vector<Pt> out;
    for (const TPnt& p : geoData_getElemPoints(geoSet, layerIndex, elemIndex)) out.push_back({p.x, p.y, p.isArcPnt, p.seqIndex});
    return out;
}

// The points' x and y, each to 1e-9.
inline void expectPoints(const std::vector<Pt>& got, const std::vector<std::pair<double, double>>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].first, 1e-9) << i;
        EXPECT_NEAR(got[i].y, want[i].second, 1e-9) << i;
    }
}

inline QString column(const TGeoSet& geoSet, int layerIndex, int elemIndex, const char* name)
{
    return geoData_getValueByName(geoSet, layerIndex, elemIndex, QString::fromLatin1(name));
}

// A test with an empty geo set, a private folder that also holds the reader's settings file, and the
// reader's file cache emptied before and after.
class DxfFixture : public testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(geoSet);
        datasourceDxf_clearFileCache();
        datasourceDxf_setSettingsFolder(dir.path());
    }
    void TearDown() override
    {
        datasourceDxf_clearFileCache();
        datasourceDxf_setSettingsFolder(QString());
    }

    TestDir dir;
    TGeoSet geoSet;
};

}  // namespace dxftest
