// Adding and removing layers, groups and elements; copying layers; the draw-order check.

#include "geodata/geodata.h"
#include "geodata/undo.h"
#include "geodata_testutil.h"
#include "tests/support/testsupport.h"

namespace {

// Returns a set prepared by geoData_initGeoSet. TGeoSet cannot be copied (see
// GeoSetsMoveButDoNotCopy), so it leaves this function by move.
TGeoSet makeSet()
{
    TGeoSet g;
    geoData_initGeoSet(g);
    return g;
}

// Returns the group names in index order, so a test can compare the whole list at once.
QStringList groupNames(const TGeoSet& g)
{
    QStringList names;
    for (const TLayerGroup& grp : g.aGroups) names << grp.groupName;
    return names;
}

} // namespace

TEST(GeoDataLifecycle, GroupNamesAreMadeUnique)
{
    TGeoSet g = makeSet();
    // geoData_addLayerGroup returns the index of the new group. A name that clashes with an
    // existing one, ignoring case, gets a suffix " (n)". "net" becomes "net (2)". The third "Net"
    // cannot take "Net (2)" because that matches "net (2)", so it becomes "Net (3)".
    EXPECT_EQ(geoData_addLayerGroup(g, QStringLiteral("Net")), 0);
    EXPECT_EQ(geoData_addLayerGroup(g, QStringLiteral("net")), 1);
    EXPECT_EQ(geoData_addLayerGroup(g, QStringLiteral("Net")), 2);
    EXPECT_EQ(geoData_addLayerGroup(g, QStringLiteral("Other")), 3);
    EXPECT_EQ(groupNames(g), (QStringList{"Net", "net (2)", "Net (3)", "Other"}));
    // New groups start shown and expanded.
    EXPECT_TRUE(g.aGroups[2].isDisplay);
    EXPECT_TRUE(g.aGroups[2].isExpanded);
    // A name that looks like a generated one is taken as it is.
    EXPECT_EQ(geoData_addLayerGroup(g, QStringLiteral("NET (2)")), 4);
    // The suffix is added to the whole name, not merged into a number already in it.
    EXPECT_EQ(g.aGroups[4].groupName, QStringLiteral("NET (2) (2)"));
}

TEST(GeoDataLifecycle, ElementArrayGrowth)
{
    // Each case adds one element with a given growBy after some existing elements. The array grows
    // by growBy, but by at least one: growBy 0 on an empty layer gives length 1, and -5 on 3
    // elements gives 4. growBy 100 on 10 elements gives 110, with the new element at 10 and 99
    // spares.
    struct Case {
        int growBy;
        int existing;
        size_t expectedLength;
        int expectedSpares;
    };
    const Case cases[] = {{0, 0, 1, 0}, {-5, 3, 4, 0}, {1, 0, 1, 0}, {100, 10, 110, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "growBy=" << c.growBy << " existing=" << c.existing);
        TGeoSet g = makeSet();
        const int l = geoData_addLayer(g);
        for (int i = 0; i < c.existing; ++i) geoData_addElement(g, l, false, 1);
        ASSERT_EQ(g.aLayers[0].aElements.size(), size_t(c.existing));
        // The returned index is the element count before the call.
        EXPECT_EQ(geoData_addElement(g, l, false, c.growBy), c.existing);
        const TLayer& layer = g.aLayers[0];
        EXPECT_EQ(layer.aElements.size(), c.expectedLength);
        EXPECT_EQ(layer.elementCount, c.existing + 1);
        int spares = 0;
        // Spares lie past elementCount. Each is marked deleted and holds no column values.
        for (size_t k = size_t(layer.elementCount); k < layer.aElements.size(); ++k) {
            EXPECT_TRUE(layer.aElements[k].isDeleted);
            EXPECT_TRUE(layer.aElements[k].sColumnValues.isEmpty());
            ++spares;
        }
        EXPECT_EQ(spares, c.expectedSpares);
        const TElement& added = layer.aElements[size_t(c.existing)];
        EXPECT_FALSE(added.isDeleted);
        // A new element has no points yet (startPointIndex -1) and takes its own index as
        // objectId.
        EXPECT_EQ(added.startPointIndex, -1);
        EXPECT_EQ(added.objectId, c.existing);
    }
    // A spare is reused before the array grows again.
    TGeoSet g = makeSet();
    const int l = geoData_addLayer(g);
    // The first call makes room for 5 elements. The second call uses a spare, so the length stays
    // 5 and element 1 is live.
    geoData_addElement(g, l, false, 5);
    geoData_addElement(g, l, false, 5);
    EXPECT_EQ(g.aLayers[0].aElements.size(), 5u);
    EXPECT_FALSE(g.aLayers[0].aElements[1].isDeleted);
    // A layer index that does not exist gives -1.
    EXPECT_EQ(geoData_addElement(g, 3, false, 5), -1);
}

TEST(GeoDataLifecycle, DefaultsAndAutoNumbering)
{
    TGeoSet g = makeSet();
    // The column type after the colon is matched regardless of case: "AutoInc" and "autoinc" are
    // both numbered.
    const int l = addLayerWithColumns(g, QStringLiteral("t"),
                                      {QStringLiteral("name"), QStringLiteral("nr:AutoInc"), QStringLiteral("objectid:autoinc")});
    TLayer& layer = g.aLayers[size_t(l)];
    layer.aColumns[0].defaultValue = QStringLiteral("unnamed");
    layer.aColumns[2].defaultValue = QStringLiteral("-1");

    // On an empty layer the first element gets 1.
    const int first = geoData_addElement(g, l, true, 10);
    EXPECT_EQ(geoData_getValue(layer.aElements[size_t(first)], 0), QStringLiteral("unnamed"));
    EXPECT_EQ(geoData_getValue(layer.aElements[size_t(first)], 1), QStringLiteral("1"));
    EXPECT_EQ(geoData_getValue(layer.aElements[size_t(first)], 2), QStringLiteral("1"));

    // Values 5, x and 2 give 6 (text that is no integer counts as 0; deleted elements count too).
    geoData_setValue(layer.aElements[0], 1, QStringLiteral("5"));
    geoData_addElement(g, l, false, 10);
    geoData_setValue(layer.aElements[1], 1, QStringLiteral("x"));
    geoData_addElement(g, l, false, 10);
    geoData_setValue(layer.aElements[2], 1, QStringLiteral("2"));
    layer.aElements[0].isDeleted = true;
    // The next number is the highest value in the column plus one: max(5, 0, 2) + 1 = 6. Deleted
    // element 0 still takes part.
    const int next = geoData_addElement(g, l, true, 10);
    EXPECT_EQ(geoData_getValue(layer.aElements[size_t(next)], 1), QStringLiteral("6"));

    // On a database layer the "objectid" column keeps its default; other autoinc columns still count.
    layer.isSqlDatabase = true;
    // With isSqlDatabase set, column "objectid" keeps its default -1 and the element's objectId is
    // -1 as well. The column "nr" still counts on, to 7.
    const int sql = geoData_addElement(g, l, true, 10);
    EXPECT_EQ(geoData_getValue(layer.aElements[size_t(sql)], 2), QStringLiteral("-1"));
    EXPECT_EQ(geoData_getValue(layer.aElements[size_t(sql)], 1), QStringLiteral("7"));
    EXPECT_EQ(layer.aElements[size_t(sql)].objectId, -1);

    // Without defaults nothing is written.
    const int bare = geoData_addElement(g, l, false, 10);
    EXPECT_TRUE(layer.aElements[size_t(bare)].sColumnValues.isEmpty());
}

TEST(GeoDataLifecycle, DeleteLayerShiftsFollowingLayers)
{
    TGeoSet g = makeSet();
    for (const char* name : {"a", "b", "c"}) {
        const int l = geoData_addLayer(g);
        g.aLayers[size_t(l)].tableName = QString::fromLatin1(name);
        g.aLayers[size_t(l)].groupIndex = l;
    }
    // Indexes -1 and 3 are out of range and change nothing.
    geoData_deleteLayer(g, -1);
    geoData_deleteLayer(g, 3);
    EXPECT_EQ(g.aLayers.size(), 3u);
    // Deleting index 1 moves "c" down to index 1.
    geoData_deleteLayer(g, 1);
    ASSERT_EQ(g.aLayers.size(), 2u);
    EXPECT_EQ(g.aLayers[0].tableName, QStringLiteral("a"));
    EXPECT_EQ(g.aLayers[1].tableName, QStringLiteral("c"));
    EXPECT_EQ(g.aLayers[1].groupIndex, 2);  // group indexes are not changed
}

TEST(GeoDataLifecycle, ClearGeoSetKeepsNameViewBlocksAndStyles)
{
    TGeoSet g = makeSet();
    const QString name = g.geoSetName;
    // Fills every part of the set, so the test can show which parts clearing removes and which it
    // keeps.
    const int l = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("a")});
    addElementWithValues(g, l, {QStringLiteral("x")});
    geoData_addLayerGroup(g, QStringLiteral("grp"));
    g.aQueries.push_back(TQuery{});
    g.aBlockSymbols.push_back(TBlockSymbol{});
    g.aSymbologyStyles.push_back(TSymbology{});
    g.aSymbologyStyleNames << QStringLiteral("style");
    g.slEnvVariables.add(QStringLiteral("a=1"));
    g.slLegendProperties.add(QStringLiteral("transformation_pivotx=1"));
    g.slListDisabledCADLayerNames.add(QStringLiteral("x"));
    g.slListInactiveCADLayerNames.add(QStringLiteral("y"));
    g.isTransformed = true;
    g.screenMinX = 12;
    g.scalePixelToMeter = 3;
    g.selectedElemColor = 77;

    // Clearing empties layers, groups, queries and the four string lists. It keeps the set name,
    // screen and scale values, selection colour, the transform flag, block symbols and symbology
    // styles with their names.
    geoData_clearGeoSet(g);
    EXPECT_TRUE(g.aLayers.empty());
    EXPECT_TRUE(g.aGroups.empty());
    EXPECT_TRUE(g.aQueries.empty());
    EXPECT_TRUE(g.slEnvVariables.isEmpty());
    EXPECT_TRUE(g.slLegendProperties.isEmpty());
    EXPECT_TRUE(g.slListDisabledCADLayerNames.isEmpty());
    EXPECT_TRUE(g.slListInactiveCADLayerNames.isEmpty());
    EXPECT_EQ(g.geoSetName, name);
    EXPECT_EQ(g.screenMinX, 12);
    EXPECT_EQ(g.scalePixelToMeter, 3);
    EXPECT_EQ(g.selectedElemColor, 77);
    EXPECT_TRUE(g.isTransformed);
    EXPECT_EQ(g.aBlockSymbols.size(), 1u);
    EXPECT_EQ(g.aSymbologyStyles.size(), 1u);
    EXPECT_EQ(g.aSymbologyStyleNames, QStringList{QStringLiteral("style")});
}

TEST(GeoDataLifecycle, GeoSetsMoveButDoNotCopy)
{
    // TGeoSet can be moved but not copied, so sets are handed on by reference or by move.
    static_assert(!std::is_copy_constructible_v<TGeoSet>);
    static_assert(!std::is_copy_assignable_v<TGeoSet>);
    static_assert(std::is_move_constructible_v<TGeoSet>);
    TGeoSet a = makeSet();
    geoData_addLayer(a);
    TGeoSet b = std::move(a);
    EXPECT_EQ(b.aLayers.size(), 1u);
}

TEST(GeoDataLifecycle, ResetAllElements)
{
    TGeoSet g = makeSet();
    const int l = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("a")});
    addElementWithValues(g, l, {QStringLiteral("x")});
    addElementWithValues(g, l, {QStringLiteral("y")});
    TLayer& layer = g.aLayers[size_t(l)];
    layer.aElements[1].isDeleted = true;
    // Index 2 lies at or past elementCount, so it is a spare.
    layer.aElements[2].sColumnValues = QStringLiteral("spare#");  // beyond elementCount: untouched
    layer.pointCount = 5;
    // The reset clears the deleted flag and the values of elements below elementCount. It keeps
    // elementCount and pointCount and leaves the spare untouched.
    geoData_resetAllElements(g);
    EXPECT_EQ(layer.elementCount, 2);
    EXPECT_EQ(layer.pointCount, 5);
    EXPECT_FALSE(layer.aElements[1].isDeleted);
    EXPECT_TRUE(layer.aElements[0].sColumnValues.isEmpty());
    EXPECT_EQ(layer.aElements[2].sColumnValues.text(), QStringLiteral("spare#"));
}

// ---- copying layers ---------------------------------------------------------------------------------------

namespace {

// A source set: layer 1 ("pipes") with two columns and three elements with geometry, the middle one
// selected; a group "Net" at index 0.
struct CopyFixture {
    // The fixture uses two separate sets. dst has its own group "Net" at index 0, so keeping a
    // group by its name can be tested.
    TGeoSet src = makeSet();
    TGeoSet dst = makeSet();
    int srcLayer = -1;
    int dstLayer = -1;

    CopyFixture()
    {
        geoData_addLayerGroup(src, QStringLiteral("Net"));
        // An empty layer comes first, so "pipes" has a different index than the destination layer.
        geoData_addLayer(src);
        srcLayer = addLayerWithColumns(src, QStringLiteral("pipes"), {QStringLiteral("id"), QStringLiteral("nr:autoinc")});
        TLayer& s = src.aLayers[size_t(srcLayer)];
        s.aColumns[0].aDomainValues.push_back({QStringLiteral("1"), QStringLiteral("one")});
        s.graphicType = gtLine;
        // These flags are treated differently by a copy: isInvalidData is carried over, while
        // isSqlDatabase, isReadOnlyData and dataFilename are not.
        s.isInvalidData = true;
        s.isSqlDatabase = true;
        s.isReadOnlyData = true;
        s.dataFilename = QStringLiteral("/data/pipes.bdf");
        s.wasDataModified = true;
        s.groupIndex = 0;
        s.layerName = QStringLiteral("Pipes");
        s.labelHeight = 2.5;
        s.isTransformEnabled = true;
        s.labelRotOffset = 15;
        s.categoryStrings.add(QStringLiteral("k1"));
        s.aCategorySymbologies.resize(1);
        s.aCategorySymbologies[0].color = 42;
        for (int i = 0; i < 3; ++i) {
            const int e = addElementWithValues(src, srcLayer, {QString::number(i), QString::number(10 + i)});
            // Each element gets three points. The third pnt argument shows up as seqIndex, so
            // element 1 has x values 1, 1, 6 and its last point has seqIndex 1.
            geoData_setElemPoints(src, srcLayer, e, {pnt(i, 0), pnt(i, 1), pnt(i + 5, 1, 1)}, true);
        }
        s.aElements[1].isSelected = true;
        s.aElements[1].labelString = QStringLiteral("middle");
        // The source has a draw order, which no copy carries over.
        s.aElementDrawOrderIndexies = {2, 1, 0};

        geoData_addLayerGroup(dst, QStringLiteral("Net"));
        dstLayer = geoData_addLayer(dst);
        TLayer& d = dst.aLayers[size_t(dstLayer)];
        // The destination starts with its own flags, the column "old" and one element, so the
        // tests can see what a copy replaces and what it keeps.
        d.isReadOnlyUserSet = true;
        d.isTransformEnabled = false;
        d.labelRotOffset = 3;
        geoData_addColumn(d, QStringLiteral("old"), QString());
        addElementWithValues(dst, dstLayer, {QStringLiteral("old")});
    }
};

} // namespace

TEST(GeoDataLifecycle, CopyLayerWithoutElementsCopiesColumnsAndFlags)
{
    CopyFixture f;
    // With the fifth argument true and the others false, only the structure is copied: table name,
    // columns with types and domain values, and data flags. There are no elements, points, draw
    // order or presentation, the user read-only flag is cleared, and groupIndex becomes -1.
    geoData_copyLayer(f.src, f.srcLayer, f.dst, f.dstLayer, true, false, false);
    const TLayer& d = f.dst.aLayers[size_t(f.dstLayer)];
    EXPECT_FALSE(d.isReadOnlyUserSet);
    EXPECT_FALSE(d.isReadOnlyData);
    EXPECT_TRUE(d.isInvalidData);
    EXPECT_EQ(d.tableName, QStringLiteral("pipes"));
    EXPECT_TRUE(d.wasDataModified);
    EXPECT_EQ(d.graphicType, int(gtLine));
    EXPECT_TRUE(d.dataFilename.isEmpty());
    EXPECT_FALSE(d.isSqlDatabase);
    ASSERT_EQ(d.aColumns.size(), 2u);
    EXPECT_EQ(d.aColumns[1].colType, QStringLiteral("autoinc"));
    ASSERT_EQ(d.aColumns[0].aDomainValues.size(), 1u);
    EXPECT_EQ(d.aColumns[0].aDomainValues[0].descr, QStringLiteral("one"));
    EXPECT_EQ(d.elementCount, 0);
    EXPECT_TRUE(d.aElements.empty());
    EXPECT_TRUE(d.aPoints.empty());
    EXPECT_EQ(d.pointCount, 0);
    EXPECT_TRUE(d.aElementDrawOrderIndexies.empty());
    EXPECT_TRUE(d.layerName.isEmpty());  // no presentation
    EXPECT_EQ(d.groupIndex, -1);
}

TEST(GeoDataLifecycle, CopyLayerWithAllElements)
{
    CopyFixture f;
    // With the last argument true, every element is copied, spares included, together with all
    // points and the presentation. The destination's isTransformEnabled and labelRotOffset stay as
    // they were.
    geoData_copyLayer(f.src, f.srcLayer, f.dst, f.dstLayer, false, false, true);
    const TLayer& s = f.src.aLayers[size_t(f.srcLayer)];
    const TLayer& d = f.dst.aLayers[size_t(f.dstLayer)];
    EXPECT_EQ(d.elementCount, 3);
    EXPECT_EQ(d.aElements.size(), s.aElements.size());  // spares included
    EXPECT_EQ(d.aPoints.size(), s.aPoints.size());
    EXPECT_EQ(d.pointCount, int(d.aPoints.size()));
    EXPECT_EQ(geoData_getElemPoints(f.dst, f.dstLayer, 2), geoData_getElemPoints(f.src, f.srcLayer, 2));
    EXPECT_EQ(geoData_getValue(d.aElements[1], 1), QStringLiteral("11"));
    EXPECT_TRUE(d.aElementDrawOrderIndexies.empty());
    // Presentation: copied, with the group kept because the names agree.
    EXPECT_EQ(d.layerName, QStringLiteral("Pipes"));
    EXPECT_EQ(d.labelHeight, 2.5);
    EXPECT_EQ(d.groupIndex, 0);
    EXPECT_EQ(d.categoryStrings, s.categoryStrings);
    ASSERT_EQ(d.aCategorySymbologies.size(), 1u);
    EXPECT_EQ(d.aCategorySymbologies[0].color, 42);
    EXPECT_FALSE(d.isTransformEnabled);  // not copied
    EXPECT_EQ(d.labelRotOffset, 3);      // not copied
}

TEST(GeoDataLifecycle, CopyLayerWithSelectedElements)
{
    CopyFixture f;
    // With the sixth argument true, only selected elements are copied. Source element 1 becomes
    // element 0, its points are renumbered from 0 and their elemIndex follows the new index, while
    // the x values and seqIndex stay the same.
    geoData_copyLayer(f.src, f.srcLayer, f.dst, f.dstLayer, false, true, false);
    const TLayer& d = f.dst.aLayers[size_t(f.dstLayer)];
    ASSERT_EQ(d.elementCount, 1);
    const TElement& e = d.aElements[0];
    EXPECT_EQ(e.labelString, QStringLiteral("middle"));
    EXPECT_TRUE(e.isSelected);
    EXPECT_EQ(geoData_getValue(e, 0), QStringLiteral("1"));
    const TPntArray pts = geoData_getElemPoints(f.dst, f.dstLayer, 0);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0].x, 1);
    EXPECT_EQ(pts[2].x, 6);
    EXPECT_EQ(pts[2].seqIndex, 1);
    EXPECT_EQ(pts[0].elemIndex, 0);
    EXPECT_EQ(e.startPointIndex, 0);
    EXPECT_EQ(e.endPointIndex, 2);
}

TEST(GeoDataLifecycle, CopyPresentationDropsAGroupOfAnotherName)
{
    CopyFixture f;
    f.dst.aGroups[0].groupName = QStringLiteral("net");  // differs in case
    // The group index is kept only if the destination group at that index has exactly the same
    // name, case included. If the group is missing, the result is -1.
    geoData_copyLayerPresentation(f.src, f.srcLayer, f.dst, f.dstLayer);
    EXPECT_EQ(f.dst.aLayers[size_t(f.dstLayer)].groupIndex, -1);
    f.dst.aGroups[0].groupName = QStringLiteral("Net");
    geoData_copyLayerPresentation(f.src, f.srcLayer, f.dst, f.dstLayer);
    EXPECT_EQ(f.dst.aLayers[size_t(f.dstLayer)].groupIndex, 0);
    f.dst.aGroups.clear();
    geoData_copyLayerPresentation(f.src, f.srcLayer, f.dst, f.dstLayer);
    EXPECT_EQ(f.dst.aLayers[size_t(f.dstLayer)].groupIndex, -1);
}

TEST(GeoDataLifecycle, CopyLayerWithinOneSetAndBadIndexes)
{
    CopyFixture f;
    const int copy = geoData_addLayer(f.src);
    // A copy into another layer of the same set works. Copying a layer onto itself leaves it
    // unchanged.
    geoData_copyLayer(f.src, f.srcLayer, f.src, copy, false, false, true);
    EXPECT_EQ(f.src.aLayers[size_t(copy)].elementCount, 3);
    EXPECT_EQ(geoData_getElemPoints(f.src, copy, 1), geoData_getElemPoints(f.src, f.srcLayer, 1));
    geoData_copyLayer(f.src, f.srcLayer, f.src, f.srcLayer, false, false, true);  // onto itself: unchanged
    EXPECT_EQ(f.src.aLayers[size_t(f.srcLayer)].elementCount, 3);
    // A bad source index or destination index changes nothing.
    geoData_copyLayer(f.src, 9, f.dst, f.dstLayer, false, false, true);
    geoData_copyLayer(f.src, f.srcLayer, f.dst, -1, false, false, true);
    EXPECT_EQ(f.dst.aLayers[size_t(f.dstLayer)].tableName, QString());
}

TEST(GeoDataLifecycle, CopyElementValuesByColumnName)
{
    ModelSwitchesGuard guard;
    TGeoSet g = makeSet();
    const int a = addLayerWithColumns(g, QStringLiteral("a"),
                                      {QStringLiteral("Name"), QStringLiteral("nr:autoinc"), QStringLiteral("only_a")});
    const int b = addLayerWithColumns(g, QStringLiteral("b"),
                                      {QStringLiteral("extra"), QStringLiteral("NR"), QStringLiteral("name")});
    addElementWithValues(g, a, {QStringLiteral("x#y"), QStringLiteral("5"), QStringLiteral("z")});
    const int target = addElementWithValues(g, b, {QStringLiteral("keep"), QStringLiteral("9"), QString()});
    // Values go to the column of the same name, matched regardless of case, so "Name" goes to
    // "name". Columns present in only one layer are left alone, autoinc columns are skipped, and
    // "x#y" arrives unchanged. The target is marked modified.
    geoData_copyElementValues(g, a, 0, g, b, target);
    const TElement& e = g.aLayers[size_t(b)].aElements[size_t(target)];
    EXPECT_EQ(geoData_getValue(e, 0), QStringLiteral("keep"));
    EXPECT_EQ(geoData_getValue(e, 1), QStringLiteral("9"));  // autoinc skipped
    EXPECT_EQ(geoData_getValue(e, 2), QStringLiteral("x#y"));
    EXPECT_TRUE(e.isModified);

    g.aLayers[size_t(b)].aElements[size_t(target)].isModified = false;
    // While geoData_isLoading is set, copying values does not mark the target as modified.
    geoData_isLoading = true;
    geoData_copyElementValues(g, a, 0, g, b, target);
    EXPECT_FALSE(e.isModified);
}

// ---- draw-order check ----------------------------------------------------------------------------------

TEST(GeoDataDrawOrder, AddedElementsJoinAnExistingDrawOrder)
{
    // Collects trace messages while the recorder exists.
    TraceRecorder trace;
    TGeoSet g = makeSet();
    const int l = addLayerWithColumns(g, QStringLiteral("cad"), {QStringLiteral("a")});
    // Without a draw order nothing is listed or traced.
    geoData_addElement(g, l, false, 10);
    EXPECT_TRUE(g.aLayers[0].aElementDrawOrderIndexies.empty());
    EXPECT_TRUE(trace.messages.empty());

    geoData_setElemPoints(g, l, 0, {pnt(0, 0)}, true);
    // Once a draw order exists, each added element joins its end: {0} becomes {0, 1, 2, 3} after
    // three additions.
    g.aLayers[0].aElementDrawOrderIndexies = {0};
    for (int i = 0; i < 3; ++i) geoData_addElement(g, l, false, 10);
    EXPECT_EQ(g.aLayers[0].aElementDrawOrderIndexies, (std::vector<int>{0, 1, 2, 3}));
    // Elements without geometry are no fault: only the header line is traced.
    for (const auto& m : trace.messages) EXPECT_FALSE(m.text.contains(QStringLiteral("not handled")));
    // The check's header line names the layer index, the table and the element count, under
    // "geoGraphics".
    EXPECT_TRUE(trace.contains(QStringLiteral("geoGraphics"), QStringLiteral("debugCheckaElementDrawOrderIndexies layerIndex=0 table=cad elemCount=4:")));
}

TEST(GeoDataDrawOrder, FaultsAreTracedAndTheOrderRepaired)
{
    TraceRecorder trace;
    TGeoSet g = makeSet();
    const int l = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("a")});
    for (int i = 0; i < 4; ++i) {
        geoData_addElement(g, l, false, 10);
        geoData_setElemPoints(g, l, i, {pnt(i, 0)}, true);
    }
    TLayer& layer = g.aLayers[0];
    layer.aElements[3].isDeleted = true;
    // 7 and -1 are out of range; element 2 has geometry and is missing; element 3 is deleted.
    layer.aElementDrawOrderIndexies = {1, 7, 0, -1};
    // Entries out of range are dropped and traced. Deleted element 3 stays out. Element 2 has
    // geometry but is missing, so it is traced and appended: {1, 7, 0, -1} becomes {1, 0, 2}.
    debugCheckaElementDrawOrderIndexies(g, l);
    EXPECT_EQ(layer.aElementDrawOrderIndexies, (std::vector<int>{1, 0, 2}));
    EXPECT_TRUE(trace.contains(QStringLiteral("geoGraphics"), QStringLiteral("out of range: elemIndex=7")));
    EXPECT_TRUE(trace.contains(QStringLiteral("geoGraphics"), QStringLiteral("out of range: elemIndex=-1")));
    EXPECT_TRUE(trace.contains(QStringLiteral("geoGraphics"), QStringLiteral("elem not handled: elemIndex=2")));

    // With a "caddraworder" column the order is built from it.
    geoData_addColumn(layer, QStringLiteral("caddraworder"), QString());
    const QString orders[] = {"5", "1", "3", "0"};
    for (int i = 0; i < 4; ++i) geoData_setValue(layer.aElements[size_t(i)], 1, orders[i]);
    layer.aElementDrawOrderIndexies = {0, 9};
    debugCheckaElementDrawOrderIndexies(g, l);
    EXPECT_EQ(layer.aElementDrawOrderIndexies, (std::vector<int>{1, 2, 0}));
    // A consistent order is left alone.
    layer.aElementDrawOrderIndexies = {0, 2, 1};
    debugCheckaElementDrawOrderIndexies(g, l);
    EXPECT_EQ(layer.aElementDrawOrderIndexies, (std::vector<int>{0, 2, 1}));
    debugCheckaElementDrawOrderIndexies(g, 5);  // bad layer: nothing
}

TEST(GeoDataUndo, ClearAllEmptiesTheListWhenEnabled)
{
    // clearAll does nothing while undo is disabled. Once enabled, it empties the operation list
    // and sets positions.value1 back to 0.
    undo::operations.push_back(TUndoOperation{});
    undo::positions.value1 = 4;
    undo::isEnabled = false;
    undo::clearAll();
    EXPECT_EQ(undo::operations.size(), 1u);
    undo::isEnabled = true;
    undo::clearAll();
    EXPECT_TRUE(undo::operations.empty());
    EXPECT_EQ(undo::positions.value1, 0);
}
