// The behaviours of GDAL's file geodatabase driver that the geodatabase layer relies on or works
// around, asserted on the installed GDAL so that an upgrade that changes one of them fails here.

#include "platform/gdb/gdbruntime.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <memory>

namespace {

// Deleter for DsPtr that closes the dataset through GDALClose. Resetting ds, or letting a DsPtr
// leave scope, therefore closes the geodatabase so its contents can be read back from disk.
struct DsCloser {
    void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DsPtr = std::unique_ptr<GDALDataset, DsCloser>;

// Each test gets a fresh OpenFileGDB geodatabase pin.gdb in its own TestDir. It holds one table,
// Tab1, with no geometry and three OGR string fields: name of width 10, globalid and ref. The Esri
// GlobalID and GUID types come only from the COLUMN_TYPES creation option.
class GdalFileGdb : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the driver lookup; otherwise GetDriverByName may find no OpenFileGDB
        // and the assertion below fails.
        gdb::runtime_bind();   // registers the drivers
        path = dir.file("pin.gdb").toUtf8();
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("OpenFileGDB");
        ASSERT_NE(drv, nullptr);
        // A vector dataset: a raster size of 0 by 0, no bands and GDT_Unknown.
        ds.reset(drv->Create(path.constData(), 0, 0, 0, GDT_Unknown, nullptr));
        ASSERT_TRUE(ds);
        CPLStringList opts;
        // Gives the string fields created below their Esri types; without this option globalid and
        // ref would be ordinary text fields in the table definition.
        opts.SetNameValue("COLUMN_TYPES", "globalid=esriFieldTypeGlobalID,ref=esriFieldTypeGUID");
        opts.SetNameValue("TIME_IN_UTC", "NO");
        layer = ds->CreateLayer("Tab1", nullptr, wkbNone, opts.List());
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn name("name", OFTString);
        // Width 10 is the limit that storesStringsLongerThanTheFieldWidth goes past with a
        // 16-character value.
        name.SetWidth(10);
        ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
        OGRFieldDefn gid("globalid", OFTString);
        ASSERT_EQ(layer->CreateField(&gid), OGRERR_NONE);
        OGRFieldDefn ref("ref", OFTString);
        ASSERT_EQ(layer->CreateField(&ref), OGRERR_NONE);
    }

    // Creates a row with an optional name and an optional explicit object id, and returns the id
    // the row got. It returns -1 when CreateFeature fails. With OGRNullFID the driver picks the
    // id, for example 11 after rows 1 and 10.
    GIntBig insert(const char* name, GIntBig fid = OGRNullFID)
    {
        OGRFeatureUniquePtr f(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        // A null name leaves the field unset, so the stored row has no value there.
        if (name)
            f->SetField("name", name);
        f->SetFID(fid);
        if (layer->CreateFeature(f.get()) != OGRERR_NONE)
            return -1;
        return f->GetFID();
    }

    // Reads the stored row back rather than the feature handed to CreateFeature or SetFeature,
    // because only the stored row carries the GlobalID. An fid with no row gives an empty string.
    QString globalIdOf(GIntBig fid)
    {
        OGRFeatureUniquePtr f(layer->GetFeature(fid));
        return f ? QString::fromUtf8(f->GetFieldAsString("globalid")) : QString();
    }

    // Collects the object ids that an OGR SQL where-clause matches, in reading order. The filter
    // is cleared afterwards, so later reads in the same test see every row.
    QList<GIntBig> fidsMatching(const char* where)
    {
        QList<GIntBig> r;
        layer->SetAttributeFilter(where);
        // Restarts reading at the first row whatever an earlier read left behind.
        layer->ResetReading();
        while (OGRFeatureUniquePtr f{layer->GetNextFeature()})
            r << f->GetFID();
        layer->SetAttributeFilter(nullptr);
        return r;
    }

    TestDir dir;
    QByteArray path;
    DsPtr ds;
    OGRLayer* layer = nullptr;
};

// Matches upper-case hexadecimal in 8-4-4-4-12 groups inside braces, anchored at both ends, so a
// lower-case GUID or one without braces fails.
const QRegularExpression kBracedGuid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));

TEST_F(GdalFileGdb, fillsTheGlobalIdOnCreateButOnlyInTheStoredRow)
{
    OGRFeatureUniquePtr f(OGRFeature::CreateFeature(layer->GetLayerDefn()));
    ASSERT_EQ(layer->CreateFeature(f.get()), OGRERR_NONE);
    // The feature handed in does not learn its GlobalID; the stored row has one, upper case in braces.
    EXPECT_FALSE(f->IsFieldSetAndNotNull(f->GetFieldIndex("globalid")));
    // Prints the value on failure to show the form the driver actually wrote.
    EXPECT_TRUE(kBracedGuid.match(globalIdOf(f->GetFID())).hasMatch()) << globalIdOf(f->GetFID()).toStdString();
}

TEST_F(GdalFileGdb, replacesTheGlobalIdOnEveryWriteEvenAGivenOne)
{
    const GIntBig fid = insert("a");
    const QString first = globalIdOf(fid);
    OGRFeatureUniquePtr f(layer->GetFeature(fid));
    f->SetField("name", "b");
    // Only name changed, yet the stored GlobalID differs afterwards.
    ASSERT_EQ(layer->SetFeature(f.get()), OGRERR_NONE);
    EXPECT_NE(globalIdOf(fid), first);

    OGRFeatureUniquePtr g(OGRFeature::CreateFeature(layer->GetLayerDefn()));
    // A well-formed GUID set by the caller is still replaced on create.
    g->SetField("globalid", "{11111111-2222-4333-8444-555555555555}");
    ASSERT_EQ(layer->CreateFeature(g.get()), OGRERR_NONE);
    EXPECT_NE(globalIdOf(g->GetFID()), QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
}

TEST_F(GdalFileGdb, acceptsExplicitObjectIdsAndContinuesAfterTheHighest)
{
    // Trace: the first automatic id is 1, an explicit 10 is kept, the next automatic id is 11 (the
    // highest plus one, not 2), and a second 10 fails, so insert returns -1.
    EXPECT_EQ(insert("a"), 1);
    EXPECT_EQ(insert("b", 10), 10);
    EXPECT_EQ(insert("c"), 11);
    EXPECT_EQ(insert("d", 10), -1);   // taken
}

TEST_F(GdalFileGdb, comparesFilterStringsIgnoringCase)
{
    insert("ABC");
    insert("abc");
    insert("x");
    // With = both 'ABC' and 'abc' match (rows 1 and 2), and the field name is matched ignoring
    // case too. LIKE matches only row 2, so LIKE compares with case here.
    EXPECT_EQ(fidsMatching("name='abc'"), (QList<GIntBig>{1, 2}));
    EXPECT_EQ(fidsMatching("NAME = 'ABC'"), (QList<GIntBig>{1, 2}));
    EXPECT_EQ(fidsMatching("name LIKE 'abc'"), (QList<GIntBig>{2}));
    // A doubled quote stands for an apostrophe inside the literal; no row has one, so nothing
    // matches.
    EXPECT_EQ(fidsMatching("name='it''s'"), (QList<GIntBig>{}));
}

TEST_F(GdalFileGdb, rejectsAGuidFieldValueThatIsNoGuidWithTheWholeRow)
{
    OGRFeatureUniquePtr f(OGRFeature::CreateFeature(layer->GetLayerDefn()));
    f->SetField("ref", "not a guid");
    // The bad GUID fails the whole CreateFeature. The forced count of 0 below shows that no part
    // of the row was written.
    EXPECT_NE(layer->CreateFeature(f.get()), OGRERR_NONE);
    EXPECT_EQ(layer->GetFeatureCount(TRUE), 0);
}

TEST_F(GdalFileGdb, storesStringsLongerThanTheFieldWidth)
{
    // Sixteen characters go into a field declared 10 wide and come back uncut.
    const GIntBig fid = insert("0123456789ABCDEF");
    OGRFeatureUniquePtr f(layer->GetFeature(fid));
    EXPECT_STREQ(f->GetFieldAsString("name"), "0123456789ABCDEF");
}

TEST_F(GdalFileGdb, emulatesTransactionsOnlyWhenForcedAndKeepsTheLayerObject)
{
    insert("kept");
    // An unforced StartTransaction fails: the driver has no transactions of its own, only emulated
    // ones when forced.
    EXPECT_NE(ds->StartTransaction(FALSE), OGRERR_NONE);
    ASSERT_EQ(ds->StartTransaction(TRUE), OGRERR_NONE);
    insert("discarded");
    ASSERT_EQ(ds->RollbackTransaction(), OGRERR_NONE);
    // The OGRLayer pointer stays the same across the rollback, so code that holds the layer across
    // a transaction keeps a valid pointer.
    EXPECT_EQ(ds->GetLayerByName("Tab1"), layer);
    EXPECT_EQ(layer->GetFeatureCount(TRUE), 1);

    ASSERT_EQ(ds->StartTransaction(TRUE), OGRERR_NONE);
    insert("committed");
    ASSERT_EQ(ds->CommitTransaction(), OGRERR_NONE);
    EXPECT_EQ(ds->GetLayerByName("Tab1"), layer);
    EXPECT_EQ(layer->GetFeatureCount(TRUE), 2);
    // Closing and reopening checks that the committed row reached the files, not just the open
    // dataset.
    ds.reset();
    DsPtr again(GDALDataset::FromHandle(GDALOpenEx(path.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetLayerByName("Tab1")->GetFeatureCount(TRUE), 2);
}

TEST_F(GdalFileGdb, writesAndReadsCodedDomains)
{
    // The last entry, with null code and value, ends the list. The strings are CPLStrdup copies
    // because the domain takes the vector and its strings.
    std::vector<OGRCodedValue> values(3);
    values[0].pszCode = CPLStrdup("1");
    values[0].pszValue = CPLStrdup("Beton");
    values[1].pszCode = CPLStrdup("2");
    values[1].pszValue = CPLStrdup("Steinzeug");
    values[2].pszCode = nullptr;
    values[2].pszValue = nullptr;
    std::string why;
    // On failure AddFieldDomain returns false and puts the reason into why.
    ASSERT_TRUE(ds->AddFieldDomain(
        std::make_unique<OGRCodedFieldDomain>("dMat", "", OFTInteger, OFSTInt16, std::move(values)), why));
    OGRFieldDefn mat("mat", OFTInteger);
    mat.SetSubType(OFSTInt16);
    // The field names its domain only by name, so the domain must be added to the dataset before
    // the field.
    mat.SetDomainName("dMat");
    ASSERT_EQ(layer->CreateField(&mat), OGRERR_NONE);
    ds.reset();
    DsPtr again(GDALDataset::FromHandle(GDALOpenEx(path.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    OGRLayer* l = again->GetLayerByName("Tab1");
    // Read from the reopened files, so both the field's domain link and the domain's values are
    // what was stored.
    const OGRFieldDefn* d = l->GetLayerDefn()->GetFieldDefn(l->GetLayerDefn()->GetFieldIndex("mat"));
    EXPECT_EQ(d->GetDomainName(), "dMat");
    const auto* dom = dynamic_cast<const OGRCodedFieldDomain*>(again->GetFieldDomain("dMat"));
    ASSERT_NE(dom, nullptr);
    // Index 1 is the second entry, so the order of the coded values survives the round trip.
    EXPECT_STREQ(dom->GetEnumeration()[1].pszValue, "Steinzeug");
}

TEST_F(GdalFileGdb, givesTheTableDefinitionXmlWithTheEsriFieldTypes)
{
    // The OpenFileGDB driver answers this special statement with a result holding the table's XML
    // definition in its first field. The result set has to go back through ReleaseResultSet.
    OGRLayer* r = ds->ExecuteSQL("GetLayerDefinition Tab1", nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    OGRFeatureUniquePtr f(r->GetNextFeature());
    ASSERT_TRUE(f);
    const QString xml = QString::fromUtf8(f->GetFieldAsString(0));
    ds->ReleaseResultSet(r);
    EXPECT_TRUE(xml.contains(QLatin1String("esriFieldTypeGlobalID")));
    EXPECT_TRUE(xml.contains(QLatin1String("esriFieldTypeGUID")));
    // The table has an OBJECTID object-id field although the fixture never created one.
    EXPECT_TRUE(xml.contains(QLatin1String("<OIDFieldName>OBJECTID</OIDFieldName>")));
    // GUID and GlobalID fields are plain strings for OGR.
    const OGRFieldDefn* gid = layer->GetLayerDefn()->GetFieldDefn(layer->GetLayerDefn()->GetFieldIndex("globalid"));
    EXPECT_EQ(gid->GetType(), OFTString);
}

TEST_F(GdalFileGdb, keepsCircularArcsAndSplitsAFullCircleIntoTwoHalves)
{
    // Declared as multilinestring, yet the layer takes the curve geometries written below.
    OGRLayer* lines = ds->CreateLayer("lines", nullptr, wkbMultiLineString, nullptr);
    ASSERT_NE(lines, nullptr);
    // The first is a half circle over the top from (0,0) to (2,0). The second starts and ends at
    // (0,0) and passes (2,0), a full circle of radius 1 about (1,0).
    const char* wkts[] = {"COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,2 0))", "CIRCULARSTRING(0 0,2 0,0 0)"};
    for (const char* w : wkts) {
        OGRGeometry* g = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt(w, nullptr, &g), OGRERR_NONE);
        OGRFeatureUniquePtr f(OGRFeature::CreateFeature(lines->GetLayerDefn()));
        f->SetGeometryDirectly(g);
        ASSERT_EQ(lines->CreateFeature(f.get()), OGRERR_NONE);
    }
    ds.reset();
    DsPtr again(GDALDataset::FromHandle(GDALOpenEx(path.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    OGRLayer* l = again->GetLayerByName("lines");
    QStringList got;
    l->ResetReading();
    while (OGRFeatureUniquePtr f{l->GetNextFeature()}) {
        char* w = nullptr;
        f->GetGeometryRef()->exportToWkt(&w);
        got << QString::fromUtf8(w);
        CPLFree(w);
    }
    // Both come back as MULTICURVE of COMPOUNDCURVE. The full circle is one circular string of two
    // halves joined at (2,0), with middles (1,-1) and (1,1).
    EXPECT_EQ(got, (QStringList{"MULTICURVE (COMPOUNDCURVE (CIRCULARSTRING (0 0,1 1,2 0)))",
                                "MULTICURVE (COMPOUNDCURVE (CIRCULARSTRING (0 0,1 -1,2 0,1 1,0 0)))"}));
}

// A save of the geodatabase layer writes a table's spatial index (which GDAL makes anew) before the
// header that counts the new rows, cutting the file first: GDAL then reads the table as last saved
// through an index cut short, or one that names rows the table does not count yet. Either way a
// spatial filter finds every row the table counts, and nothing is reported as an error.
TEST_F(GdalFileGdb, findsEveryRowWhateverTheSpatialIndexHoldsOfThem)
{
    OGRLayer* lines = ds->CreateLayer("lines", nullptr, wkbLineString, nullptr);
    ASSERT_NE(lines, nullptr);
    // Adds rows that are each a line from (i,0) to (i+1,1). With at most five rows all of them lie
    // inside the filter rectangle used below.
    const auto add = [&](OGRLayer* l, int rows) {
        for (int i = 0; i < rows; ++i) {
            OGRLineString line;
            line.addPoint(i, 0);
            line.addPoint(i + 1, 1);
            OGRFeatureUniquePtr f(OGRFeature::CreateFeature(l->GetLayerDefn()));
            f->SetGeometry(&line);
            ASSERT_EQ(l->CreateFeature(f.get()), OGRERR_NONE);
        }
    };
    add(lines, 3);
    // Closing writes the table and its .spx spatial index so the folder can be copied.
    ds.reset();
    const QString gdb = QString::fromUtf8(path);
    // Only the lines table has geometry, so the single .spx is that table's index in both folders.
    const QStringList indexes = QDir(gdb).entryList({QStringLiteral("*.spx")}, QDir::Files);
    ASSERT_EQ(indexes.size(), 1);
    // The geodatabase with three rows, and the index of the table once it holds eight.
    const QString three = dir.file("three.gdb");
    ASSERT_TRUE(QDir().mkpath(three));
    // Copies the files only; three.gdb stays a snapshot with three rows.
    for (const QString& f : QDir(gdb).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(gdb + u'/' + f, three + u'/' + f));
    {
        // The inner scope closes the dataset, so the index of eight rows is on disk before it is
        // read.
        DsPtr more(GDALDataset::FromHandle(
            GDALOpenEx(path.constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
        ASSERT_TRUE(more);
        add(more->GetLayerByName("lines"), 5);
    }
    const QByteArray ofEight = readFileBytes(gdb + u'/' + indexes[0]);
    // If the two indexes were equal, the third case would test nothing new.
    ASSERT_NE(ofEight, readFileBytes(three + u'/' + indexes[0]));
    const struct {
        const char* what;
        QByteArray index;
    } cases[] = {{"cut to nothing", QByteArray()},
                 {"cut short", ofEight.left(ofEight.size() / 2)},
                 {"naming rows the table does not count", ofEight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(three + u'/' + indexes[0]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.index), c.index.size());
        f.close();
        // Errors are reset and silenced so the check below sees only what this open and read
        // reported. The quiet handler keeps those messages out of the test output.
        CPLErrorReset();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        DsPtr read(
            GDALDataset::FromHandle(GDALOpenEx(three.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        // Stays -1 when the dataset or the layer does not open, so that outcome also fails the
        // count check.
        int found = -1;
        if (OGRLayer* l = read ? read->GetLayerByName("lines") : nullptr) {
            l->SetSpatialFilterRect(-100, -100, 100, 100);
            l->ResetReading();
            for (found = 0; OGRFeatureUniquePtr(l->GetNextFeature());)
                ++found;
        }
        CPLPopErrorHandler();
        EXPECT_EQ(CPLGetLastErrorType(), CE_None) << CPLGetLastErrorMsg();
        EXPECT_EQ(found, 3);
    }
}

} // namespace
