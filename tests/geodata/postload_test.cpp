// Processing of a layer after loading: CAD columns, points from coordinate columns, labels,
// justification, categories, time windows and deleted marks.

#include <cmath>
#include <numbers>

#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata_testutil.h"
#include "tests/support/testsupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

struct LoadingScope {
    LoadingScope() { geoData_isLoading = true; }
    ~LoadingScope() { geoData_isLoading = false; }
};

// A layer filled the way a reader fills it: columns, elements with values, points, while loading.
int loadLayer(TGeoSet& g, const QString& table, int type, const QStringList& columns,
              const std::vector<QStringList>& rows, const std::vector<TPntArray>& geometry = {})
{
    LoadingScope loading;
    const int l = addLayerWithColumns(g, table, columns);
    g.aLayers[size_t(l)].graphicType = type;
    for (size_t r = 0; r < rows.size(); ++r) {
        const int e = addElementWithValues(g, l, rows[r]);
        if (r < geometry.size() && !geometry[r].empty()) geoData_setElemPoints(g, l, e, geometry[r], true);
    }
    return l;
}

TElement& elem(TGeoSet& g, int l, int e) { return g.aLayers[size_t(l)].aElements[size_t(e)]; }

void expectLayerConsistent(const TGeoSet& g, int l)
{
    TStringList report;
    geoData_checkLayer(g, l, report);
    EXPECT_EQ(report.count(), 1) << report.text().toStdString();
}

} // namespace

TEST(GeoPostLoad, PointsFromCoordinateColumns)
{
    ModelSwitchesGuard guard;
    TGeoSet g;
    geoData_initGeoSet(g);
    // Element 2 has an empty y and keeps the geometry it was loaded with; element 3 has text in x.
    const int l = loadLayer(g, QStringLiteral("schacht"), gtLabel, {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("name")},
                            {{QStringLiteral("10.5"), QStringLiteral("20"), QStringLiteral("a")},
                             {QStringLiteral("1,5"), QStringLiteral("-2"), QStringLiteral("b")},
                             {QStringLiteral("7"), QString(), QStringLiteral("c")},
                             {QStringLiteral("abc"), QStringLiteral("3"), QStringLiteral("d")}},
                            {{pnt(100, 100), pnt(101, 101)}, {}, {pnt(5, 6)}, {}});
    TLayer& layer = g.aLayers[size_t(l)];
    layer.pointXCoordName = QStringLiteral("x");
    layer.pointYCoordName = QStringLiteral("y");
    geoData_processDataAfterLoad(g, l, -1, -1);

    struct Case {
        int elem;
        bool hasPoint;
        double x, y;
    };
    const Case cases[] = {{0, true, 10.5, 20}, {1, true, 1.5, -2}, {2, true, 5, 6}, {3, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elem);
        const TPntArray pts = geoData_getElemPoints(g, l, c.elem);
        ASSERT_EQ(pts.size(), c.hasPoint ? 1u : 0u);
        if (c.hasPoint) {
            EXPECT_DOUBLE_EQ(pts[0].x, c.x);
            EXPECT_DOUBLE_EQ(pts[0].y, c.y);
        }
    }
    EXPECT_EQ(layer.pointCount, int(layer.aPoints.size()));
    expectLayerConsistent(g, l);
    EXPECT_TRUE(layer.isDataProcessed);
    EXPECT_FALSE(layer.isDataUnsaved);
}

TEST(GeoPostLoad, DeletedMarksAndModifiedFlags)
{
    ModelSwitchesGuard guard;
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("id"), QStringLiteral("LastEditState")},
                            {{QStringLiteral("1"), QStringLiteral("4")},
                             {QStringLiteral("2"), QStringLiteral("1")},
                             {QStringLiteral("3"), QStringLiteral("4 ")},
                             {QStringLiteral("4"), QString()}},
                            {{pnt(0, 0)}, {pnt(1, 1)}, {pnt(2, 2)}, {pnt(3, 3)}});
    for (int j = 0; j < 4; ++j) elem(g, l, j).isModified = true;
    g.aLayers[size_t(l)].isDataUnsaved = true;
    geoData_processDataAfterLoad(g, l, -1, -1);
    const bool deleted[] = {true, false, false, false};
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(elem(g, l, j).isDeleted, deleted[j]);
        EXPECT_FALSE(elem(g, l, j).isModified);
    }
    EXPECT_FALSE(g.aLayers[size_t(l)].isDataUnsaved);
}

TEST(GeoPostLoad, ElementCountBeyondTheArrayAndBadIndexes)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("id")}, {{QStringLiteral("1")}}, {{pnt(1, 2)}});
    TLayer& layer = g.aLayers[size_t(l)];
    layer.aElements.resize(1);
    layer.elementCount = 5;
    geoData_processDataAfterLoad(g, l, -1, 99);
    EXPECT_EQ(layer.elementCount, 1);
    EXPECT_TRUE(layer.isDataProcessed);
    geoData_processDataAfterLoad(g, 7, -1, -1);
    geoData_processDataAfterLoad(g, -1, -1, -1);
    geoData_updateElement(g, l, 3);
    geoData_updateElements(g, l, 4, 2, false);
}

TEST(GeoPostLoad, DimensionLayerFromCadLines)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = loadLayer(g, QStringLiteral("dim"), gtLine,
                            {QStringLiteral("cadcolor"), QStringLiteral("cadwidth"), QStringLiteral("DimText")},
                            {{QStringLiteral("1"), QStringLiteral("35"), QStringLiteral("12.40")}},
                            {{pnt(0, 0), pnt(0, 10), pnt(5, 10)}});
    geoData_processDataAfterLoad(g, l, -1, -1);
    const TLayer& layer = g.aLayers[size_t(l)];
    EXPECT_EQ(layer.graphicType, gtDim);
    EXPECT_TRUE(layer.isCadLayer);
    EXPECT_EQ(layer.cadColorColIdx, 0);
    EXPECT_EQ(layer.cadWidthColIdx, 1);
    EXPECT_EQ(layer.labelAngleColName, QStringLiteral("<linerotation>"));
    const TElement& e = elem(g, l, 0);
    EXPECT_EQ(e.labelString, QStringLiteral("12.40"));
    EXPECT_EQ(e.labelJust, QStringLiteral("CB"));
    EXPECT_DOUBLE_EQ(e.labelX, 0);
    EXPECT_DOUBLE_EQ(e.labelY, 5);
    EXPECT_NEAR(e.labelRot, 90, 1e-9);
}

TEST(GeoPostLoad, CadGroupsChangeTheLayer)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int texts = loadLayer(g, QStringLiteral("txt"), gtPoint,
                                {QStringLiteral("cadtextsize"), QStringLiteral("cadrotate"), QStringLiteral("cadlabel"),
                                 QStringLiteral("cadjustification"), QStringLiteral("cadcolor")},
                                {{QStringLiteral("2.5"), QStringLiteral("30"), QStringLiteral("Hallo"), QStringLiteral("cc"),
                                  QStringLiteral("255")}},
                                {{pnt(10, 20)}});
    const int blocks = loadLayer(g, QStringLiteral("blk"), gtPoint,
                                 {QStringLiteral("cadblockname"), QStringLiteral("cadrotate"), QStringLiteral("cadblockscale"),
                                  QStringLiteral("cadsize"), QStringLiteral("cadlayer")},
                                 {});
    const int info = loadLayer(g, QStringLiteral("BlockInfo"), gtAttr, {QStringLiteral("category"), QStringLiteral("name")}, {});
    for (int l : {texts, blocks, info}) geoData_processDataAfterLoad(g, l, -1, -1);

    const TLayer& t = g.aLayers[size_t(texts)];
    EXPECT_EQ(t.graphicType, gtLabel);
    EXPECT_TRUE(t.isCadLayer);
    EXPECT_EQ(t.aColumns.size(), 7u);
    EXPECT_EQ(t.aColumns[5].name, QStringLiteral("cadfontstyle"));
    EXPECT_EQ(t.aColumns[6].name, QStringLiteral("cadTextBorder"));
    EXPECT_EQ(t.defaultSymbology.symbPoint.pointSize, 0);
    const TElement& e = elem(g, texts, 0);
    EXPECT_EQ(e.labelString, QStringLiteral("Hallo"));
    EXPECT_EQ(e.labelJust, QStringLiteral("CC"));
    EXPECT_DOUBLE_EQ(e.labelSize, 2.5);
    EXPECT_NEAR(e.labelRot, 30, 1e-9);
    EXPECT_NEAR(e.pointRot, 30, 1e-9);
    EXPECT_EQ(e.labelFontname, QStringLiteral("Arial"));  // no font column: the layer's font

    const TLayer& b = g.aLayers[size_t(blocks)];
    EXPECT_EQ(b.graphicType, gtPoint);
    EXPECT_TRUE(b.isCadLayer);
    EXPECT_EQ(b.cadBlockNameColIdx, 0);
    EXPECT_EQ(b.cadBlockXScaleColIdx, 2);
    EXPECT_EQ(b.cadBlockYScaleColIdx, 2);
    EXPECT_EQ(b.pointSizeColName, QStringLiteral("cadsize"));
    EXPECT_EQ(b.cadLayerColIdx, 4);
    EXPECT_TRUE(g.aLayers[size_t(info)].isHidden);
}

TEST(GeoPostLoad, TemplateLabelsAreExpandedAndDecoded)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = loadLayer(g, QStringLiteral("t"), gtPoint, {QStringLiteral("nr"), QStringLiteral("name")},
                            {{QStringLiteral("7"), QStringLiteral("A&#60;B")}, {QStringLiteral("8"), QString()}},
                            {{pnt(1, 2)}, {}});
    g.aLayers[size_t(l)].labelFormatString = QStringLiteral("S[nr]: [name]");
    geoData_processDataAfterLoad(g, l, -1, -1);
    EXPECT_EQ(elem(g, l, 0).labelString, QStringLiteral("S7: A<B"));
    EXPECT_EQ(elem(g, l, 1).labelString, QStringLiteral("S8: "));
    EXPECT_DOUBLE_EQ(elem(g, l, 0).labelX, 1);
    EXPECT_DOUBLE_EQ(elem(g, l, 0).labelY, 2);
    EXPECT_TRUE(elem(g, l, 0).labelDoUseOffset);
}
