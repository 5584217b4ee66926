// Attribute strings, column and layer look-up.

#include "geodata/geodata.h"
#include "geodata_testutil.h"

namespace {

// Only the raw column string is set; every other field keeps its default.
TElement elementWith(const QString& raw)
{
    TElement e;
    e.sColumnValues = raw;
    return e;
}

} // namespace

// The expected encodings match replacing '#' with "&035" first and then every '&', including the
// ones just written, with "&038". Traced: "a&b#c" becomes "a&b&035c" and then "a&038b&038035c".
// Decoding the other way round, "&038" first and then "&035", gives back "a&b#c".
TEST(GeoDataAttributes, EncodeDecodeTable)
{
    struct Case {
        QString value;
        QString encoded;
        QString decodedBack;  // what reading the encoded form gives
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"a#b", "a&035b", "a#b"},
        {"a&b", "a&038b", "a&b"},
        {"a&b#c", "a&038b&038035c", "a&b#c"},
        {"##", "&035&035", "##"},
        {"&&", "&038&038", "&&"},
        {"#&", "&038035&038", "#&"},
        // The text "&035" in a value reads back as "#" (stored files depend on this form).
        {"a&035b", "a&038035b", "a#b"},
        {"&038", "&038038", "&038"},
        {QStringLiteral(u"Zürich #1"), QStringLiteral(u"Zürich &0351"), QStringLiteral(u"Zürich #1")},
    };
    // SCOPED_TRACE names the failing row in the output, because the loop checks every row under
    // the same two assertions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(geoData_encodeValue(c.value), c.encoded);
        EXPECT_EQ(geoData_decodeValue(c.encoded), c.decodedBack);
    }
    // Text without "&" is returned unchanged, even when it looks escaped otherwise.
    EXPECT_EQ(geoData_decodeValue(QStringLiteral("035#")), QStringLiteral("035#"));
}

// Each value ends with '#' and is decoded after it is cut out. Columns past the last separator,
// and negative columns, give an empty string.
TEST(GeoDataAttributes, GetValueTable)
{
    struct Case {
        QString raw;
        int col;
        QString expected;
    };
    const Case cases[] = {
        {"a#b#c#", 0, "a"},
        {"a#b#c#", 1, "b"},
        {"a#b#c#", 2, "c"},
        {"a#b#c#", 3, ""},
        {"a#b#c#", -1, ""},
        {"##x#", 0, ""},
        {"##x#", 1, ""},
        {"##x#", 2, "x"},
        {"##x#", 5, ""},
        {"a&035b#x&038y#", 0, "a#b"},
        {"a&035b#x&038y#", 1, "x&y"},
        // The last character of the string is never taken.
        {"a#bc", 1, "b"},
        {"a#b", 1, ""},
        {"abc", 0, "ab"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.raw + u' ' + QString::number(c.col)).toStdString());
        // Trace for "a#b" and column 1: the field would be "b", but it is the last character, so
        // nothing is left and the result is empty.
        EXPECT_EQ(geoData_getValue(elementWith(c.raw), c.col), c.expected);
    }
}

// Setting a column pads with '#' up to it, writes the encoded value and marks the element only
// when the stored text changes. For example, column 4 of "a#b#c#" gives "a#b#c##e#".
TEST(GeoDataAttributes, SetValueTable)
{
    struct Case {
        QString before;
        int col;
        QString value;
        QString after;
        bool modified;
    };
    // Row "a#" with "p&q#" follows the encoding order: "p&q&035#" and then "p&038q&038035#".
    const Case cases[] = {
        {"", 2, "x", "##x#", true},
        {"", 0, "x", "x#", true},
        {"", 1, "", "##", false},  // separators added, value unchanged
        {"a#b#c#", 1, "B", "a#B#c#", true},
        {"a#b#c#", 1, "b", "a#b#c#", false},
        {"a#b#c#", 0, "long value", "long value#b#c#", true},
        {"a#b#c#", 2, "", "a#b##", true},
        {"a#b#c#", 4, "e", "a#b#c##e#", true},
        {"a#b#c#", -1, "z", "a#b#c#", false},
        {"a#b", 1, "x", "a#x#", true},     // an unterminated last value is closed and replaced
        {"a#b", 1, "b", "a#b#", false},
        {"a#", 1, "p#q", "a#p&035q#", true},
        {"a#", 1, "p&q#", "a#p&038q&038035#", true},
        {"x&035#", 0, "x#", "x&035#", false},  // compared in escaped form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.before + u' ' + QString::number(c.col) + u' ' + c.value).toStdString());
        TElement e = elementWith(c.before);
        geoData_setValue(e, c.col, c.value);
        EXPECT_EQ(e.sColumnValues.text(), c.after);
        EXPECT_EQ(e.isModified, c.modified);
        // sColumnValues keeps a separator count, and after every write it must equal the number of
        // '#' in its text.
        EXPECT_EQ(e.sColumnValues.separatorCount(), c.after.count(u'#'));
    }
}

TEST(GeoDataAttributes, WritingAndReadingInAnyOrderAgreesWithTheString)
{
    // Writes and reads in mixed order, checked against a plain list of values.
    TElement e;
    QStringList model;
    // Repeats, jumps past the end and going back to lower columns all exercise both padding and
    // rewriting in place.
    const int order[] = {0, 1, 2, 5, 3, 3, 0, 7, 6, 1, 4, 2, 9, 8};
    int round = 0;
    for (int col : order) {
        // Every third round writes an empty value; the others contain '&' and '#', for example
        // "v1&#1" for round 1 and column 1.
        const QString v = (round % 3 == 0) ? QString() : QStringLiteral("v%1&#%2").arg(round).arg(col);
        ++round;
        geoData_setValue(e, col, v);
        while (model.size() <= col) model.append(QString());
        model[col] = v;
        for (int c = 0; c < model.size() + 2; ++c)
            ASSERT_EQ(geoData_getValue(e, c), c < model.size() ? model[c] : QString()) << "column " << c;
        // Reading backwards as well checks that a result does not depend on which column was read
        // before.
        for (int c = model.size() - 1; c >= 0; --c) ASSERT_EQ(geoData_getValue(e, c), model[c]);
    }
    // Assigning a raw string replaces everything the object remembered.
    e.sColumnValues = QStringLiteral("p#q#");
    EXPECT_EQ(geoData_getValue(e, 1), QStringLiteral("q"));
    EXPECT_EQ(geoData_getValue(e, 2), QString());
    // Appending raw text makes the new column readable straight away.
    e.sColumnValues += QStringLiteral("r#");
    EXPECT_EQ(geoData_getValue(e, 2), QStringLiteral("r"));
    e.sColumnValues.clear();
    EXPECT_EQ(geoData_getValue(e, 0), QString());
}

TEST(GeoDataAttributes, ModifiedFlagFollowsLoadingAndMarkingSwitches)
{
    // The guard puts geoData_isLoading and geoData_doMarkModified back after the loop changes
    // them.
    ModelSwitchesGuard guard;
    struct Case {
        bool loading;
        bool marking;
        bool modified;
    };
    // An element is marked modified only when nothing is loading and marking is switched on.
    const Case cases[] = {{false, true, true}, {true, true, false}, {false, false, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loading=" << c.loading << " marking=" << c.marking);
        geoData_isLoading = c.loading;
        geoData_doMarkModified = c.marking;
        TGeoSet g;
        geoData_initGeoSet(g);
        const int l = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("a"), QStringLiteral("b")});
        const int e = geoData_addElement(g, l, false, 1);
        TLayer& layer = g.aLayers[size_t(l)];
        geoData_setValue(layer.aElements[size_t(e)], 1, QStringLiteral("x"));
        EXPECT_EQ(layer.aElements[size_t(e)].isModified, c.modified);
        // Cleared so that the by-name call below is judged on its own.
        layer.aElements[size_t(e)].isModified = false;
        // By name, the layer is marked too, even when the value did not change.
        geoData_setValueByName(g, l, e, QStringLiteral("B"), QStringLiteral("x"));
        EXPECT_FALSE(layer.aElements[size_t(e)].isModified);
        EXPECT_EQ(layer.isDataUnsaved, c.modified);
        EXPECT_EQ(layer.isLayerDrawRequest, c.modified);
        // A real change marks the element under the same switch rules as a write by column.
        geoData_setValueByName(g, l, e, QStringLiteral("b"), QStringLiteral("y"));
        EXPECT_EQ(layer.aElements[size_t(e)].isModified, c.modified);
        EXPECT_EQ(geoData_getValue(layer.aElements[size_t(e)], 1), QStringLiteral("y"));
    }
}

TEST(GeoDataAttributes, ValuesByNameAndThroughJoins)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int data = addLayerWithColumns(g, QStringLiteral("pipes"), {QStringLiteral("id"), QStringLiteral("Name")});
    const int join = addLayerWithColumns(g, QStringLiteral("owners"), {QStringLiteral("key"), QStringLiteral("col")});
    g.aLayers[size_t(join)].layerName = QStringLiteral("Owner layer");
    addElementWithValues(g, join, {QStringLiteral("k0"), QStringLiteral("first")});
    addElementWithValues(g, join, {QStringLiteral("k1"), QStringLiteral("second")});
    const int e = addElementWithValues(g, data, {QStringLiteral("7"), QStringLiteral("pipe 7")});
    TLayer& layer = g.aLayers[size_t(data)];

    // Column names match without regard to case; an empty name gives an empty value.
    EXPECT_EQ(geoData_getValueByName(g, data, e, QStringLiteral("NAME")), QStringLiteral("pipe 7"));
    EXPECT_EQ(geoData_getValueByName(g, data, e, QString()), QString());
    EXPECT_EQ(geoData_getValueByName(g, data, e, QStringLiteral("owners.col")), QString());  // no join yet

    layer.joinTablename = QStringLiteral("OWNERS");
    // joinedElemIndex selects the element of the join layer whose values are read.
    layer.aElements[size_t(e)].joinedElemIndex = 1;
    // The "owners." prefix matches the join table name whatever its case.
    EXPECT_EQ(geoData_getValueByName(g, data, e, QStringLiteral("owners.col")), QStringLiteral("second"));
    // A name the data layer lacks is looked up in the joined element instead.
    EXPECT_EQ(geoData_getValueByName(g, data, e, QStringLiteral("col")), QStringLiteral("second"));
    EXPECT_EQ(geoData_getValueByName(g, data, e, QStringLiteral("a.b.col")), QString());  // cut after the first "."
    EXPECT_EQ(geoData_getValueByName(g, data, e, QString()), QString());
    // The join table may be named by its display name.
    layer.joinTablename = QStringLiteral("owner LAYER");
    // "t" names neither table, yet the joined value is found, so the prefix does not have to name
    // the join table here.
    EXPECT_EQ(geoData_getJoinedValue(g, data, e, QStringLiteral("t.key")), QStringLiteral("k1"));
    // A joined index beyond the join layer's elements gives nothing.
    layer.aElements[size_t(e)].joinedElemIndex = 2;
    EXPECT_EQ(geoData_getJoinedValue(g, data, e, QStringLiteral("col")), QString());
    layer.aElements[size_t(e)].joinedElemIndex = -1;
    EXPECT_EQ(geoData_getJoinedValue(g, data, e, QStringLiteral("col")), QString());
    // Bad indexes.
    EXPECT_EQ(geoData_getValueByName(g, 5, 0, QStringLiteral("id")), QString());
    EXPECT_EQ(geoData_getValueByName(g, data, 99, QStringLiteral("id")), QString());
    // Writing to a missing element or an unknown column leaves the stored text unchanged.
    geoData_setValueByName(g, data, 99, QStringLiteral("id"), QStringLiteral("x"));
    geoData_setValueByName(g, data, e, QStringLiteral("missing"), QStringLiteral("x"));
    EXPECT_EQ(layer.aElements[size_t(e)].sColumnValues.text(), QStringLiteral("7#pipe 7#"));
}

TEST(GeoDataAttributes, ColumnAndLayerLookup)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int a = addLayerWithColumns(g, QStringLiteral("Alpha"), {QStringLiteral("x"), QStringLiteral("Y")});
    // geoData_addLayer returns the new layer's index in aLayers.
    const int q = geoData_addLayer(g);
    g.aLayers[size_t(q)].tableName = QStringLiteral("beta");
    g.aLayers[size_t(q)].isQueryLayer = true;
    const int b = geoData_addLayer(g);
    g.aLayers[size_t(b)].tableName = QStringLiteral("gamma");
    g.aLayers[size_t(b)].layerName = QStringLiteral("Beta");
    const int c = geoData_addLayer(g);
    g.aLayers[size_t(c)].tableName = QStringLiteral("beta2");
    g.aLayers[size_t(c)].layerName = QStringLiteral("alpha");

    EXPECT_EQ(geoData_getColIndex(g, a, QStringLiteral("y")), 1);
    EXPECT_EQ(geoData_getColIndex(g, a, QStringLiteral("z")), -1);
    EXPECT_EQ(geoData_getColIndex(g, a, QString()), -1);
    EXPECT_EQ(geoData_getColIndex(g, -1, QStringLiteral("x")), -1);
    EXPECT_EQ(geoData_getColIndex(g, 17, QStringLiteral("x")), -1);

    EXPECT_EQ(geoData_getLayerIndex(g, QStringLiteral("ALPHA"), false), a);
    // "beta" is only the table name of the query layer, and layer b matches by table name only as
    // "gamma".
    EXPECT_EQ(geoData_getLayerIndex(g, QStringLiteral("beta"), false), -1);  // never a query layer
    EXPECT_EQ(geoData_getLayerIndex(g, QStringLiteral("beta"), true), b);   // display name when no table matches
    EXPECT_EQ(geoData_getLayerIndex(g, QStringLiteral("alpha"), true), a);  // table names come first
    EXPECT_EQ(geoData_getLayerIndex(g, QString(), true), -1);
    // Only A-Z fold.
    g.aLayers[size_t(a)].tableName = QStringLiteral(u"Ärger");
    EXPECT_EQ(geoData_getLayerIndex(g, QStringLiteral(u"ärger"), false), -1);
    // Only the ASCII letters fold, so "ÄRGER" matches "Ärger" while "ärger" differs in its first
    // letter.
    EXPECT_EQ(geoData_getLayerIndex(g, QStringLiteral(u"ÄRGER"), false), a);
}

TEST(GeoDataAttributes, AddColumnAndDomainValues)
{
    TLayer layer;
    geoData_addColumn(layer, QStringLiteral("Name"), QStringLiteral("string"));
    EXPECT_TRUE(layer.isDataUnsaved);
    EXPECT_TRUE(layer.isLayerDrawRequest);
    layer.isDataUnsaved = layer.isLayerDrawRequest = false;
    // A name differing only in case is a duplicate: nothing is added and the flags stay clear.
    geoData_addColumn(layer, QStringLiteral("NAME"), QStringLiteral("int"));
    EXPECT_EQ(layer.aColumns.size(), 1u);
    EXPECT_FALSE(layer.isDataUnsaved);
    // Empty names are not treated as duplicates of each other, so both columns are added.
    geoData_addColumn(layer, QString(), QStringLiteral("x"));
    geoData_addColumn(layer, QString(), QStringLiteral("y"));
    ASSERT_EQ(layer.aColumns.size(), 3u);
    EXPECT_EQ(layer.aColumns[0].colType, QStringLiteral("string"));
    EXPECT_EQ(layer.aColumns[2].colType, QStringLiteral("y"));
    EXPECT_FALSE(layer.aColumns[2].isReadOnlyAttribute);

    ModelSwitchesGuard guard;
    geoData_isLoading = true;
    geoData_addColumn(layer, QStringLiteral("other"), QString());
    // Adding a column marks the layer even while loading.
    EXPECT_TRUE(layer.isDataUnsaved);  // whatever the switches say

    geoData_addDomainValue(layer.aColumns[0], QStringLiteral("1"), QStringLiteral("one"));
    geoData_addDomainValue(layer.aColumns[0], QStringLiteral("2"), QStringLiteral("two"));
    ASSERT_EQ(layer.aColumns[0].aDomainValues.size(), 2u);
    // Domain values are appended in call order.
    EXPECT_EQ(layer.aColumns[0].aDomainValues[1].value, QStringLiteral("2"));
    EXPECT_EQ(layer.aColumns[0].aDomainValues[1].descr, QStringLiteral("two"));
}
