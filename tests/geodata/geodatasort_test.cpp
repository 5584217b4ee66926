// Element sorting by attribute values, value lists and the binary search over a sorted layer.

#include <gtest/gtest.h>

#include "geodata/geodatasort.h"
#include "geodata_testutil.h"

namespace {

// A layer "t" with columns id and name; one element per value of id, each with one point at x = its
// position in the list, so that the relinking of points can be checked.
struct SortFixture {
    TGeoSet g;
    // Index of layer "t" in g, set by the constructor.
    int layer = -1;

    SortFixture(const QStringList& ids, const QStringList& names = {})
    {
        // Loading is switched on only while the fixture is built; the guard restores it when the
        // constructor returns.
        ModelSwitchesGuard guard;
        geoData_isLoading = true;
        geoData_initGeoSet(g);
        layer = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("id"), QStringLiteral("name")});
        for (int i = 0; i < ids.size(); ++i) {
            // names.value(i) gives an empty string when names is shorter than ids.
            const int e = addElementWithValues(g, layer, {ids[i], names.value(i)});
            // Both points have x = i, so after a sort each element's points show where it started.
            geoData_setElemPoints(g, layer, e, {pnt(i, 0), pnt(i, 1)}, true);
        }
    }
    TLayer& l() { return g.aLayers[size_t(layer)]; }
    QStringList column(int col)
    {
        QStringList out;
        // Values are read by element index, which shows the order after a sort.
        for (int e = 0; e < l().elementCount; ++e) out << geoData_getValue(l().aElements[size_t(e)], col);
        return out;
    }
};

} // namespace

TEST(GeoDataSort, ValueListsInElementOrderDistinctAndSorted)
{
    SortFixture f({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("B")},
                  {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3")});
    struct Case {
        const char* name;
        QString col2;
        bool doSort, distinct;
        QStringList expected;
    };
    // Row "distinct, exact comparison" keeps "b" and "B" apart because they are compared exactly.
    // The two-column rows join the values with ";".
    const Case cases[] = {
        {"all", QString(), false, false, {"b", "a", "b", "B"}},
        {"distinct, exact comparison", QString(), false, true, {"b", "a", "B"}},
        {"distinct and sorted", QString(), true, true, {"a", "b", "B"}},
        {"two columns", QStringLiteral("NAME"), false, true, {"b;1", "a;2", "B;3"}},
        {"missing second column gives an empty value", QStringLiteral("nope"), false, true, {"b;", "a;", "B;"}},
    };
    for (const Case& c : cases) {
        const TStringList list = geoDataSort_getValueList(f.g, f.layer, QStringLiteral("id"), c.col2, QString(),
                                                          QStringLiteral(";"), c.doSort, c.distinct);
        EXPECT_EQ(list.items(), c.expected) << c.name;
    }
    // A deleted element is left out of the list.
    f.l().aElements[1].isDeleted = true;
    EXPECT_EQ(geoDataSort_getValueList(f.g, f.layer, "id", "", "", ";", false, false).items(),
              QStringList({"b", "b", "B"}));
    // An unknown layer or first column gives an empty list.
    EXPECT_TRUE(geoDataSort_getValueList(f.g, -1, "id", "", "", ";", false, false).isEmpty());
    EXPECT_TRUE(geoDataSort_getValueList(f.g, 5, "id", "", "", ";", false, false).isEmpty());
    EXPECT_TRUE(geoDataSort_getValueList(f.g, f.layer, "nope", "", "", ";", false, false).isEmpty());
}

TEST(GeoDataSort, TextNumericAndDescendingOrders)
{
    struct Case {
        const char* name;
        QString col2;
        bool numeric, descending;
        QStringList expected;
    };
    // Text order compares characters, so "100" comes before "9"; numeric order compares values.
    const Case cases[] = {
        {"text", QString(), false, false, {"10", "100", "9"}},
        {"numeric", QString(), true, false, {"9", "10", "100"}},
        {"numeric descending", QString(), true, true, {"100", "10", "9"}},
        {"text descending", QString(), false, true, {"9", "100", "10"}},
        {"numeric with a second column: every key counts 0, order kept", QStringLiteral("name"), true, false,
         {"10", "9", "100"}},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, because the sort reorders the layer in place.
        SortFixture f({"10", "9", "100"}, {"x", "y", "z"});
        geoDataSort_sortElements(f.g, f.layer, QStringLiteral("ID"), c.col2, QString(), c.numeric, c.descending);
        EXPECT_EQ(f.column(0), c.expected) << c.name;
    }
    SortFixture missing({"10", "9"});
    // An unknown sort column leaves the order as it was.
    geoDataSort_sortElements(missing.g, missing.layer, QStringLiteral("nope"), "", "", false, false);
    EXPECT_EQ(missing.column(0), QStringList({"10", "9"}));
    geoDataSort_sortElements(missing.g, 7, QStringLiteral("id"), "", "", false, false);  // nothing happens
}

TEST(GeoDataSort, SortCompactsAndRelinksEveryPoint)
{
    // Only the deleted element is dropped: the sort compacts the layer to three elements.
    SortFixture f({"c", "x", "a", "b"});
    f.l().aElements[1].isDeleted = true;
    geoDataSort_sortElements(f.g, f.layer, QStringLiteral("id"), "", "", false, false);
    EXPECT_EQ(f.column(0), QStringList({"a", "b", "c"}));
    // Traced: "a" started at position 2, "b" at 3 and "c" at 0, so their points keep those x
    // values.
    const double originalX[] = {2, 3, 0};  // each element keeps its own points
    for (int e = 0; e < f.l().elementCount; ++e) {
        const TElement& el = f.l().aElements[size_t(e)];
        ASSERT_GE(el.startPointIndex, 0);
        for (int i = el.startPointIndex; i <= el.endPointIndex; ++i) {
            EXPECT_EQ(f.l().aPoints[size_t(i)].elemIndex, e);
            EXPECT_EQ(f.l().aPoints[size_t(i)].x, originalX[e]);
        }
    }
    TStringList report;
    geoData_checkLayer(f.g, f.layer, report);
    // checkLayer finds nothing wrong with the layer after the sort.
    EXPECT_EQ(report.count(), 1) << report.text().toStdString();  // the header line only
}

TEST(GeoDataSort, FindElementUsesTheOrderOfTheSort)
{
    SortFixture f({"abb", "Abd", "abc", "ABC", "b", "B", "a"});
    geoDataSort_sortElements(f.g, f.layer, QStringLiteral("id"), "", "", false, false);
    // Folded order, character codes among equals.
    EXPECT_EQ(f.column(0), QStringList({"a", "abb", "ABC", "abc", "Abd", "B", "b"}));
    struct Case {
        QString value;
        bool caseSensitive;
        int expected;
    };
    // Case-insensitive lookups give the first of an equal folded group, as "b" gives 5 ("B").
    // Case-sensitive lookups need the exact text, so "Abc" gives -1.
    const Case cases[] = {
        {"ABC", false, 2}, {"abc", false, 2}, {"abc", true, 3},  {"ABC", true, 2}, {"Abc", true, -1},
        {"b", false, 5},   {"b", true, 6},    {"abd", false, 4}, {"zz", false, -1}, {"", false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(geoDataSort_findElement(f.g, f.layer, QStringLiteral("ID"), c.value, c.caseSensitive), c.expected)
            << c.value.toStdString() << " " << c.caseSensitive;
    // Every value the sort put in order is found.
    for (int e = 0; e < f.l().elementCount; ++e) {
        const QString v = geoData_getValue(f.l().aElements[size_t(e)], 0);
        // Searched case-sensitively, so the value found must be exactly the one stored.
        const int k = geoDataSort_findElement(f.g, f.layer, "id", v, true);
        ASSERT_GE(k, 0);
        EXPECT_EQ(geoData_getValue(f.l().aElements[size_t(k)], 0), v);
    }
    EXPECT_EQ(geoDataSort_findElement(f.g, f.layer, QStringLiteral("nope"), "a", false), -1);
    // An empty layer, a missing column or a layer index of -1 gives -1.
    SortFixture empty({});
    EXPECT_EQ(geoDataSort_findElement(empty.g, empty.layer, QStringLiteral("id"), "a", false), -1);
    EXPECT_EQ(geoDataSort_findElement(empty.g, -1, QStringLiteral("id"), "a", false), -1);
}
