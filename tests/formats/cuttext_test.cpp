// A NUL byte ends the text of a file. The readers of VXM, compact VXM and IFC files then tell the user
// where the file is damaged, their layers are read-only, and a save never rewrites such a file from the
// cut text: the bytes after the NUL (here a whole table) stay on disk.

#include "formats/datasourceifc.h"
#include "formats/datasourcevxm.h"
#include "formats/datasourcevxmcompressed.h"
#include "formats/formatfiles.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

using testtext::u8;

namespace {

QStringList g_shown;
void recordShown(const QString& text) { g_shown << text; }

QByteArray nul() { return QByteArray(1, '\0'); }

// Two tables before the NUL; the rest of the second table and a third one after it.
const QByteArray kVxmBeforeNul =
    "TABLE = roads;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\nDATA = \"Hauptstrasse\";\r\n"
    "POINT = 0, 0;\r\nPOINT = 10, 0;\r\n\r\n"
    "TABLE = signs;\r\nTYPE = POINT;\r\nCOLUMNS = id;\r\nDATA = \"1\";\r\nPOINT = 1, 1;\r\n";
const QByteArray kVxmAfterNul = "DATA = \"2\";\r\nPOINT = 2, 2;\r\nDATA = \"3\";\r\nPOINT = 3, 3;\r\n\r\n"
                                "TABLE = rivers;\r\nTYPE = LINE;\r\nCOLUMNS = name;\r\nDATA = \"Aare\";\r\n"
                                "POINT = 0, 5;\r\nPOINT = 9, 5;\r\n\r\n";

const QByteArray kVxmcBeforeNul = "T:roads\r\nS:LINE\r\nC:name,char(20)\r\nR:a#\r\nP:0,0\r\nP:1,0\r\n";
const QByteArray kVxmcAfterNul = "R:b#\r\nP:2,0\r\nP:3,0\r\n";

const QByteArray kIfcBeforeNul = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n"
                                 "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                                 "#2=IFCCARTESIANPOINT((10.,0.,0.));\n"
                                 "#3=IFCCARTESIANPOINT((10.,1.,0.));\n"
                                 "#5=IFCPOLYLINE((#1,#2,#3,#1));\n"
                                 "#9=IFCSHAPEREPRESENTATION($,'Body','Curve',(#5));\n"
                                 "#10=IFCPRODUCTDEFINITIONSHAPE($,$,(#9));\n"
                                 "#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,$,#10,'T1');\n";
const QByteArray kIfcAfterNul = "#15=IFCWALL('3O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 2',$,$,$,#10,'T2');\n"
                                "ENDSEC;\nEND-ISO-10303-21;\n";

// One reader and a file of its format cut by a NUL: the layers it gives from the text before the NUL.
struct Case {
    const char* name;
    const char* fileName;
    QByteArray beforeNul;
    QByteArray afterNul;
    void (*load)(TGeoSet&, int, const QString&);
    int layers;
    int elements;  // of all its layers
    // The format is saved over its file: the account of the load refuses that, and the layers are not
    // marked read-only (the user's choice). Otherwise the layers are read-only.
    bool saved;
};

int elementsOf(const TGeoSet& geoSet)
{
    int n = 0;
    for (const TLayer& layer : geoSet.aLayers)
        n += layer.elementCount;
    return n;
}
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Vxm", "net.vxm", kVxmBeforeNul, kVxmAfterNul, datasourceVxm_loadLayer, 2, 2, true},
    {"CompactVxm", "roads.vxmc", kVxmcBeforeNul, kVxmcAfterNul, datasourceVxmCompressed_loadLayer, 1, 1, false},
    {"Ifc", "model.ifc", kIfcBeforeNul, kIfcAfterNul, datasourceIfc_loadLayer, 1, 1, false},
};

class CutText : public testing::Test {
protected:
    void SetUp() override
    {
        datasourceVxm_freeLineCache();
        datasourceIfc_clearCache();
        geoData_initGeoSet(geoSet);
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        datasourceVxm_freeLineCache();
        datasourceIfc_clearCache();
    }
    static QString loadMessage(const QString& file, qsizetype offset)
    {
        return QStringLiteral("Datei '%1' beschädigt ab Byte %2; der Rest wird nicht gelesen.").arg(file).arg(offset);
    }

    TestDir dir;
    TGeoSet geoSet;
};

class CutTextReaders : public CutText, public testing::WithParamInterface<Case> {};

TEST_P(CutTextReaders, TheLoadSaysWhereTheFileIsDamagedAndItsLayersAreNotSavedOverIt)
{
    const Case& c = GetParam();
    const QString file = dir.write(QString::fromLatin1(c.fileName), c.beforeNul + nul() + c.afterNul);
    c.load(geoSet, -1, file);

    ASSERT_EQ(geoSet.aLayers.size(), size_t(c.layers));
    EXPECT_EQ(elementsOf(geoSet), c.elements);
    for (const TLayer& layer : geoSet.aLayers) {
        SCOPED_TRACE(u8(layer.tableName));
        EXPECT_NE(layer.isReadOnlyUserSet, c.saved);
        EXPECT_NE(layer.isReadOnlyData, c.saved);
        if (c.saved) {
            EXPECT_EQ(formatFiles_layerSaveRefusal(layer, file, FormatFileDrop{{layer.tableName}}),
                      FormatFileLayerRefusal::account);
        }
    }
    EXPECT_EQ(g_shown, QStringList{loadMessage(file, c.beforeNul.size())});

    // The same file without the NUL loads whole, writable and without a word.
    TGeoSet whole;
    geoData_initGeoSet(whole);
    g_shown.clear();
    const QString intact =
        dir.write(QStringLiteral("intact/") + QString::fromLatin1(c.fileName), c.beforeNul + c.afterNul);
    c.load(whole, -1, intact);
    ASSERT_FALSE(whole.aLayers.empty());
    EXPECT_GT(elementsOf(whole), c.elements);
    EXPECT_FALSE(whole.aLayers[0].isReadOnlyData);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Formats, CutTextReaders, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The multi-table file of the example: saving an untouched layer, in place of its block or appended,
// leaves the file byte for byte as it was and says why.
TEST_F(CutText, AVxmFileCutByANulIsNeverRewrittenBySavingOneOfItsLayers)
{
    const QByteArray bytes = kVxmBeforeNul + nul() + kVxmAfterNul;
    const QString file = dir.write(QStringLiteral("net.vxm"), bytes);
    datasourceVxm_loadLayer(geoSet, -1, file);
    ASSERT_EQ(geoSet.aLayers.size(), 2u);

    // A reload of one layer from the lines read before is not saved over the file either (the account
    // of that read says so), and tells nothing anew.
    g_shown.clear();
    const int reload = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(reload)].tableName = QStringLiteral("signs");
    geoSet.aLayers[size_t(reload)].dataFilename = file;
    datasourceVxm_loadLayer(geoSet, reload, QString());
    EXPECT_EQ(geoSet.aLayers[size_t(reload)].elementCount, 1);
    EXPECT_EQ(formatFiles_layerSaveRefusal(geoSet.aLayers[size_t(reload)], file, FormatFileDrop{{QStringLiteral("signs")}}),
              FormatFileLayerRefusal::account);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));

    for (const int layer : {0, 1}) {
        for (const bool doAppend : {false, true}) {
            SCOPED_TRACE(testing::Message() << "layer " << layer << (doAppend ? " appended" : " in place"));
            g_shown.clear();
            EXPECT_FALSE(datasourceVxm_saveLayer(geoSet, layer, QString(), doAppend));
            EXPECT_EQ(readFileBytes(file), bytes);
            EXPECT_EQ(g_shown, QStringList{QStringLiteral("Datei '%1' wird nicht überschrieben: sie konnte beim Laden "
                                                          "nicht gelesen werden (beschädigt ab Byte %2).")
                                               .arg(file)
                                               .arg(kVxmBeforeNul.size())});
        }
    }
}

} // namespace
