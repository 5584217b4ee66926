// DXF and IFC files end with a mark ("0" / "EOF", "END-ISO-10303-21;"). A file cut before it (a copy
// that stopped, a share that went away) is read as far as it goes, and the user is told, once when it
// is read, that the file ends early; a whole file tells nothing.

#include "formats/datasourcedxf.h"
#include "formats/datasourcedxffile.h"
#include "formats/datasourceifc.h"
#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using testtext::u8;

namespace {

QStringList g_shown;
void recordShown(const QString& text)
{
    g_shown << text;
}

// A drawing of eleven lines, in pairs of a code line and a value line.
QByteArray drawingOfElevenLines()
{
    QByteArray text = "0\r\nSECTION\r\n2\r\nENTITIES\r\n";
    for (int i = 0; i < 11; ++i)
        text += "0\r\nLINE\r\n8\r\nWalls\r\n10\r\n0\r\n20\r\n" + QByteArray::number(i) + "\r\n11\r\n1\r\n21\r\n"
              + QByteArray::number(i) + "\r\n";
    return text + "0\r\nENDSEC\r\n0\r\nEOF\r\n";
}

// A model of two walls.
const QByteArray kIfc = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n"
                        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
                        "#2=IFCCARTESIANPOINT((10.,0.,0.));\n"
                        "#3=IFCCARTESIANPOINT((10.,1.,0.));\n"
                        "#5=IFCPOLYLINE((#1,#2,#3,#1));\n"
                        "#9=IFCSHAPEREPRESENTATION($,'Body','Curve',(#5));\n"
                        "#10=IFCPRODUCTDEFINITIONSHAPE($,$,(#9));\n"
                        "#14=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 1',$,$,$,#10,'T1');\n"
                        "#15=IFCWALL('3O2Fr$t4X7Zf8NOew3FLOH',$,'Wall 2',$,$,$,#10,'T2');\n"
                        "ENDSEC;\nEND-ISO-10303-21;\n";

int elementsOf(const TGeoSet& geoSet)
{
    int n = 0;
    for (const TLayer& l : geoSet.aLayers)
        n += l.elementCount;
    return n;
}

struct Format {
    const char* name;
    const char* fileName;
    QByteArray whole;
    const char* endMark; // as the file holds it
    void (*load)(TGeoSet&, int, const QString&);
    void (*clearCache)();
    const char* message; // %1: the file
    int elements;        // of the whole file
};

void PrintTo(const Format& f, std::ostream* out)
{
    *out << f.name;
}

const Format kFormats[] = {
    {"DXF", "plan.dxf", drawingOfElevenLines(), "0\r\nEOF", datasourceDxf_loadLayer, datasourceDxf_clearFileCache,
     "DXF-Datei '%1' endet vor EOF und ist unvollständig.", 11},
    {"IFC", "model.ifc", kIfc, "END-ISO-10303-21;", datasourceIfc_loadLayer, datasourceIfc_clearCache,
     "IFC-Datei '%1' endet vor END-ISO-10303-21; und ist unvollständig.", 2},
};

class EndMark : public testing::TestWithParam<Format> {
protected:
    void SetUp() override
    {
        g_shown.clear();
        debugMessage_setUserMessageCallback(recordShown);
        GetParam().clearCache();
    }
    void TearDown() override
    {
        debugMessage_setUserMessageCallback(nullptr);
        GetParam().clearCache();
    }

    // Loads the file (a new read), with the messages shown and the elements read.
    int load(const QByteArray& bytes)
    {
        const Format& f = GetParam();
        f.clearCache();
        g_shown.clear();
        dir.write(QString::fromLatin1(f.fileName), bytes);
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        f.load(geoSet, -1, path());
        const int elements = elementsOf(geoSet);
        geoData_clearGeoSet(geoSet);
        return elements;
    }
    QString path() const { return dir.file(QString::fromLatin1(GetParam().fileName)); }
    QString message() const { return QString::fromUtf8(GetParam().message).arg(path()); }

    TestDir dir;
};

// The file cut just before its end mark gives every element, and the user is told it ends early, in
// the log window too; the whole file tells nothing.
TEST_P(EndMark, AFileCutBeforeItsEndMarkIsReadAndTheUserIsToldItEndsEarly)
{
    const Format& f = GetParam();
    const qsizetype mark = f.whole.lastIndexOf(f.endMark);
    ASSERT_GT(mark, 0);

    EXPECT_EQ(load(f.whole), f.elements);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));

    TraceRecorder trace;
    EXPECT_EQ(load(f.whole.left(mark)), f.elements);
    EXPECT_EQ(g_shown, QStringList{message()});
    bool traced = false;
    for (const TraceRecorder::Message& m : trace.messages)
        traced = traced || (m.level == 0 && m.text == message());
    EXPECT_TRUE(traced);
}

// Cut at every byte: the user is told exactly when the end mark is not whole, and never more than
// once; what is read is never more than the whole file gives. Text after the mark (blanks, line breaks,
// an end-of-file character) changes nothing.
TEST_P(EndMark, EveryCutBeforeTheEndOfTheMarkIsToldAndNoOther)
{
    const Format& f = GetParam();
    const qsizetype markEnd = f.whole.lastIndexOf(f.endMark) + qsizetype(std::strlen(f.endMark));
    for (qsizetype n = 0; n <= f.whole.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_LE(load(f.whole.left(n)), f.elements);
        EXPECT_EQ(g_shown, n < markEnd ? QStringList{message()} : QStringList());
    }
    for (const QByteArray& tail : {QByteArray("\x1a"), QByteArray("\r\n\r\n  \r\n"), QByteArray("\n\x1a")}) {
        EXPECT_EQ(load(f.whole + tail), f.elements);
        EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
    }
}

// A layer reloaded from the file the reader keeps tells nothing anew.
TEST_P(EndMark, AReloadFromTheKeptFileTellsNothingAnew)
{
    const Format& f = GetParam();
    const QString file = dir.write(QString::fromLatin1(f.fileName), f.whole.left(f.whole.lastIndexOf(f.endMark)));
    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    f.load(geoSet, -1, file);
    EXPECT_EQ(g_shown, QStringList{message()});
    g_shown.clear();
    int loaded = -1;
    for (int l = 0; l < int(geoSet.aLayers.size()); ++l)
        if (geoSet.aLayers[size_t(l)].elementCount > 0)
            loaded = l;
    ASSERT_GE(loaded, 0);
    const int before = geoSet.aLayers[size_t(loaded)].elementCount;
    // A layer of the same table and file, as a legend names it.
    const int reload = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(reload)];
    layer.tableName = layer.layerName = geoSet.aLayers[size_t(loaded)].tableName;
    layer.dataFilename = file;
    f.load(geoSet, reload, QString());
    EXPECT_EQ(geoSet.aLayers[size_t(reload)].elementCount, before);
    EXPECT_TRUE(g_shown.isEmpty()) << u8(g_shown.join(u'\n'));
    geoData_clearGeoSet(geoSet);
}

INSTANTIATE_TEST_SUITE_P(Readers, EndMark, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

} // namespace

// The DXF end mark is the drawing's last pair, whatever its line breaks and blanks.
TEST(DxfEndMark, IsTheLastPairOfTheDrawing)
{
    struct Case {
        const char* text;
        bool ends;
    };
    const Case cases[] = {
        {"0\r\nEOF\r\n", true},
        {"0\nEOF", true},
        {"  0\r\nEOF  \r\n\x1a", true},
        {"0\rEOF\r", true},
        {"", false},
        {"EOF\r\n", false},
        {"0\r\nEO", false},
        {"1\r\nEOF\r\n", false},
        {"0\r\nEOF\r\n0\r\nLINE\r\n", false},
        {"999\r\n0\r\nEOF\r\n", true},
        {"0\r\n\r\nEOF\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dxf::endsWithEndMark(QByteArrayView(c.text)), c.ends);
    }
}
