/*
 * Tests the demo data generator: demodata_createDemo writes a transfer file and a geodatabase into
 * a folder, while demodata_writeDemoTransfer and demodata_writeSeriesTransfer write transfers
 * alone. Each test writes into a TestDir. It then either reads the transfer back through
 * datasourceInterlis2_loadLayer into a TGeoSet or opens the geodatabase through gdb::Workspace,
 * and compares layer counts, layer order and column values with fixed expectations. The local
 * helpers read one column over all elements of a layer, count a layer's elements by table name,
 * and look up a table name through text_sameText. Failure cases check that unwritable targets
 * return false or -1 together with a reason.
 */
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"
#include "platform/gdb/gdbworkspace.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/demodata.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Collects one value per element in element order, so the lists compared below also check the
// order the transfer is read in.
QStringList columnValues(const TGeoSet& gs, int layer, const QString& column)
{
    QStringList values;
    for (int e = 0; e < gs.aLayers[size_t(layer)].elementCount; ++e)
        values << geoData_getValueByName(gs, layer, e, column);
    return values;
}

// Gives -1 for a missing table, so a count assertion fails with a visible -1 instead of indexing
// outside aLayers.
int layerCount(const TGeoSet& gs, const char* table)
{
    const int l = geoData_getLayerIndex(gs, QString::fromLatin1(table), false);
    return l < 0 ? -1 : gs.aLayers[size_t(l)].elementCount;
}

// Stops at the first entry that text_sameText reports equal; an empty list gives false.
bool containsName(const QStringList& tables, const QString& name)
{
    for (const QString& t : tables)
        if (text_sameText(t, name)) return true;
    return false;
}

TEST(DemoData, DemoTransferLoadsWithItsInspectionsDamagesAndFiles)
{
    TestDir dir;
    QString xtf, gdbFile, error;
    // The target "demo" does not exist yet below the temporary folder; on success xtf and gdbFile
    // receive the paths of the files made.
    ASSERT_TRUE(demodata_createDemo(dir.file(QStringLiteral("demo")), xtf, gdbFile, error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(datasourceInterlis2_isInterlis2File(xtf));
    // The header names the base and wastewater models before the KEK model.
    QString model, models;
    datasourceInterlis2_getModelNames(model, models, xtf);
    EXPECT_EQ(model, demodata_demoModel());
    // The list is ';'-separated in header order and ends with the KEK model itself.
    EXPECT_EQ(models, "SIA405_Base_LV95;SIA405_ABWASSER_2015_LV95;" + demodata_demoModel());

    TGeoSet gs;
    geoData_initGeoSet(gs);
    // With -1 every table of the transfer is loaded; the next test checks that layer list in full.
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    const int insp = geoData_getLayerIndex(gs, QStringLiteral("KEK.Untersuchung"), false);
    ASSERT_GE(insp, 0);
    EXPECT_EQ(columnValues(gs, insp, QStringLiteral("Bezeichnung")), demodata_demoInspections());
    // The counts match the layer table of the next test: 13 pipe damages, 3 manhole damages, 7
    // files.
    EXPECT_EQ(layerCount(gs, "KEK.Kanalschaden"), 13);
    EXPECT_EQ(layerCount(gs, "KEK.Normschachtschaden"), 3);
    EXPECT_EQ(layerCount(gs, "KEK.Datei"), 7);
    // Escaped and non-ASCII values come back as written.
    EXPECT_EQ(geoData_getValueByName(gs, insp, 2, QStringLiteral("Bemerkung")),
              QStringLiteral("Abbruch & Wiederaufnahme <ohne Befund>"));
    EXPECT_EQ(geoData_getValueByName(gs, insp, 0, QStringLiteral("Operateur")), QStringLiteral("M. M\u00FCller"));
    // The manhole inspection has no end point; its damages refer to it.
    EXPECT_EQ(geoData_getValueByName(gs, insp, 3, QStringLiteral("BisPunktBezeichnung")), QString());
    const int manholeDamages = geoData_getLayerIndex(gs, QStringLiteral("KEK.Normschachtschaden"), false);
    // All three manhole damages refer to TID u4, the fourth inspection, which is the one without
    // an end point checked just above.
    EXPECT_EQ(columnValues(gs, manholeDamages, QStringLiteral("UntersuchungRefREF")),
              (QStringList{"u4", "u4", "u4"}));
}

// The demo transfer is written as inspection software writes VSA-KEK transfers, and every construct
// of that form reads into the layers and columns the inspection import takes.
TEST(DemoData, DemoTransferHasTheFormOfARealExport)
{
    TestDir dir;
    const QString xtf = dir.file(QStringLiteral("demo.xtf"));
    ASSERT_TRUE(demodata_writeDemoTransfer(xtf));
    QFile f(xtf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Each piece pins a detail of the layout: CRLF line ends with tab indentation, comments naming
    // objects, UPDATE baskets with start and end states, nested metaattributes, references
    // carrying a basket id, and both forms of an empty element, <Bemerkung/> and
    // <Anmerkung></Anmerkung>.
    for (const QByteArray& piece :
         {QByteArray("\r\n\t<HEADERSECTION "), QByteArray("\r\n\t\t\t<VSA_KEK_2019_LV95.KEK.Untersuchung TID=\"u1\">"),
          QByteArray("<!-- Untersuchung H1 -->"), QByteArray("\t\t\t\t<!-- Abwasserbauwerk -->"),
          QByteArray("<SIA405_Base_LV95.Administration BID=\"b0\" KIND=\"UPDATE\" STARTSTATE=\"s0\" ENDSTATE=\"s1\">"),
          QByteArray("<VSA_KEK_2019_LV95.KEK BID=\"b1\" KIND=\"UPDATE\""),
          QByteArray("<Metaattribute>\r\n\t\t\t\t\t<SIA405_Base_LV95.Metaattribute>\r\n"),
          QByteArray("<UntersuchungRef REF=\"u1\" BID=\"b1\"/>"), QByteArray("<AbwasserbauwerkRef REF=\"ab_u1\" BID=\"abwasser1\"/>"),
          QByteArray("<vonPunktBezeichnung>S1</vonPunktBezeichnung>"), QByteArray("<Bemerkung/>"),
          QByteArray("<Anmerkung></Anmerkung>")})
        EXPECT_TRUE(text.contains(piece)) << piece.constData();
    // The Organisation basket comes before the KEK basket.
    EXPECT_LT(text.indexOf("SIA405_Base_LV95.Administration.Organisation"), text.indexOf("<VSA_KEK_2019_LV95.KEK "));

    TGeoSet gs;
    geoData_initGeoSet(gs);
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    const struct {
        const char* table;
        int elements;
    } layers[] = {{"Administration.Organisation", 1}, {"KEK.Untersuchung", 5}, {"KEK.Kanalschaden", 13},
                  {"KEK.Datei", 7}, {"KEK.Normschachtschaden", 3}};
    // Equal sizes first keep the indexed loop in range and rule out any extra layer.
    ASSERT_EQ(gs.aLayers.size(), std::size(layers));
    for (size_t i = 0; i < std::size(layers); ++i) {
        EXPECT_EQ(gs.aLayers[i].tableName, QString::fromLatin1(layers[i].table));
        EXPECT_EQ(gs.aLayers[i].elementCount, layers[i].elements) << layers[i].table;
    }
    const int insp = geoData_getLayerIndex(gs, QStringLiteral("KEK.Untersuchung"), false);
    const int pipeDamages = geoData_getLayerIndex(gs, QStringLiteral("KEK.Kanalschaden"), false);
    const int manholeDamages = geoData_getLayerIndex(gs, QStringLiteral("KEK.Normschachtschaden"), false);
    // Index 3 is the manhole inspection: it starts at S4 and has no end point, hence the empty
    // string in the next list.
    EXPECT_EQ(columnValues(gs, insp, QStringLiteral("VonPunktBezeichnung")),
              (QStringList{"S1", "S3", "S5", "S4", "S90"}));
    EXPECT_EQ(columnValues(gs, insp, QStringLiteral("BisPunktBezeichnung")), (QStringList{"S2", "S2", "S6", "", "S91"}));
    // The escaped '&' and angle brackets of the third remark come back decoded.
    EXPECT_EQ(columnValues(gs, insp, QStringLiteral("Bemerkung")),
              (QStringList{"Wurzeleinwuchs bei 31 m", "", "Abbruch & Wiederaufnahme <ohne Befund>", "",
                           "Haltung nicht im GIS"}));
    EXPECT_EQ(columnValues(gs, insp, QStringLiteral("Letzte_Aenderung")),
              (QStringList{"2024-05-18T16:00:00.000", "2024-05-18T16:05:00.000", "2024-05-19T11:30:00.000",
                           "2024-05-19T11:45:00.000", "2024-05-20T08:10:00.000"}));
    EXPECT_EQ(columnValues(gs, insp, QStringLiteral("AbwasserbauwerkRefRef")),
              (QStringList{"ab_u1", "ab_u2", "ab_u3", "ab_u4", "ab_u5"}));
    EXPECT_EQ(columnValues(gs, insp, QStringLiteral("Datenlieferant")).join(u'|'),
              QStringLiteral("Inspex demo|Inspex demo|Inspex demo|Inspex demo|Inspex demo"));
    // Only a prefix is compared: the first four pipe damages belong to u1 and the fifth to u2.
    EXPECT_EQ(columnValues(gs, pipeDamages, QStringLiteral("UntersuchungRefRef")).mid(0, 5),
              (QStringList{"u1", "u1", "u1", "u1", "u2"}));
    // b1 is the BID of the KEK basket, as in the reference piece checked in the raw text.
    EXPECT_EQ(columnValues(gs, pipeDamages, QStringLiteral("UntersuchungRefBID")).mid(0, 2), (QStringList{"b1", "b1"}));
    // Damages 3 and 4 carry the change time of their own inspection: the last damage of u1 has
    // 16:00 and the first of u2 has 16:05, the same as the inspection stamps above.
    EXPECT_EQ(columnValues(gs, pipeDamages, QStringLiteral("Letzte_Aenderung")).mid(3, 2),
              (QStringList{"2024-05-18T16:00:00.000", "2024-05-18T16:05:00.000"}));
    EXPECT_EQ(columnValues(gs, pipeDamages, QStringLiteral("Anmerkung")).mid(0, 3),
              (QStringList{"Rohranfang", QStringLiteral("Riss l\u00E4ngs"), ""}));
    // The manhole damages share the 11:45 stamp of their inspection u4.
    EXPECT_EQ(columnValues(gs, manholeDamages, QStringLiteral("Letzte_Aenderung")),
              (QStringList{"2024-05-19T11:45:00.000", "2024-05-19T11:45:00.000", "2024-05-19T11:45:00.000"}));
    const int org = geoData_getLayerIndex(gs, QStringLiteral("Administration.Organisation"), false);
    EXPECT_EQ(geoData_getValueByName(gs, org, 0, QStringLiteral("Bezeichnung")), QStringLiteral("Inspex demo"));
}

TEST(DemoData, DemoGeodatabaseHoldsTheTargetTablesAndTheNamedPipes)
{
    TestDir dir;
    QString xtf, gdbFile, error;
    // This time the demo goes straight into the existing TestDir folder.
    ASSERT_TRUE(demodata_createDemo(dir.path(), xtf, gdbFile, error)) << error.toStdString();
    // A second run replaces the demo instead of failing on the existing geodatabase.
    ASSERT_TRUE(demodata_createDemo(dir.path(), xtf, gdbFile, error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(gdbFile).fileName(), QStringLiteral("demo.gdb"));

    gdb::Status st;
    const gdb::Workspace ws = gdb::Workspace::open(gdbFile, &st);
    ASSERT_TRUE(ws) << st.message.toStdString();
    const QStringList tables = ws.tableNames();
    for (const QString& t : demodata_targetTables()) EXPECT_TRUE(containsName(tables, t)) << t.toStdString();

    // Every pipe inspection but H99 names a pipe of the geodatabase; the manhole inspection a manhole.
    const auto names = [&](const char* table, const char* column) {
        QStringList values;
        // Failures here are EXPECTs, so both lookups run and report even when one of them fails.
        const gdb::Table t = ws.openTable(QString::fromLatin1(table), &st);
        EXPECT_TRUE(st.ok()) << st.message.toStdString();
        const int field = t.findField(QString::fromLatin1(column));
        EXPECT_GE(field, 0) << column;
        gdb::Cursor cursor = t.search();
        while (gdb::Row row = cursor.next()) values << row.valueText(field);
        return values;
    };
    const QStringList pipes = names("awk_haltung", "bezeichnung");
    const QStringList manholes = names("awk_abwasserknoten", "Bezeichnung");
    for (const QString& insp : demodata_demoInspections()) {
        // Inspection names starting with 'S' are looked up among the manholes, all others among
        // the pipes; only H99 must be absent from the geodatabase.
        const bool isManhole = insp.startsWith(u'S');
        EXPECT_EQ(containsName(isManhole ? manholes : pipes, insp), insp != QStringLiteral("H99")) << insp.toStdString();
    }
}

TEST(DemoData, SeriesTransferCountsItsObjectsAndLoadsThemAll)
{
    TestDir dir;
    const QString xtf = dir.file(QStringLiteral("series.xtf"));
    // The count grows by 14 objects for each step of the second argument, so 3 gives 42.
    const qint64 objects = demodata_writeSeriesTransfer(xtf, 3);
    EXPECT_EQ(objects, 3 * 14);
    TGeoSet gs;
    geoData_initGeoSet(gs);
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    int elements = 0;
    for (const TLayer& l : gs.aLayers) elements += l.elementCount;
    // Every object written must come back as exactly one element in some layer.
    EXPECT_EQ(elements, objects);
    const int insp = geoData_getLayerIndex(gs, QStringLiteral("KEK.Untersuchung"), false);
    ASSERT_GE(insp, 0);
    // Element 1 checks that a non-ASCII name and a remark with a CRLF line break are kept as
    // written.
    EXPECT_EQ(geoData_getValueByName(gs, insp, 1, QStringLiteral("Bezeichnung")), QStringLiteral("H1 Stra\u00DFe"));
    EXPECT_EQ(geoData_getValueByName(gs, insp, 1, QStringLiteral("Bemerkung")),
              QStringLiteral("Erste Zeile\r\nzweite Zeile"));
}

TEST(DemoData, SeriesTransferWithMorePipeDamagesPerInspection)
{
    TestDir dir;
    const QString xtf = dir.file(QStringLiteral("series.xtf"));
    // A third argument of 20 gives 24 objects per step instead of 14, and 2 × 20 = 40 pipe damages
    // in total.
    EXPECT_EQ(demodata_writeSeriesTransfer(xtf, 2, 20), 2 * 24);
    TGeoSet gs;
    geoData_initGeoSet(gs);
    ASSERT_EQ(datasourceInterlis2_loadLayer(gs, -1, xtf), ilsOk);
    const int damages = geoData_getLayerIndex(gs, QStringLiteral("KEK.Kanalschaden"), true);
    ASSERT_GE(damages, 0);
    EXPECT_EQ(gs.aLayers[size_t(damages)].elementCount, 40);
    // The last damage, index 39, has TID k1_19: step 1, damage 19, both counted from 0.
    EXPECT_EQ(geoData_getValueByName(gs, damages, 39, QStringLiteral("tid")), QStringLiteral("k1_19"));
    geoData_clearGeoSet(gs);
}

TEST(DemoData, UnwritableTargetsFailWithAReason)
{
    TestDir dir;
    // A plain file stands where a folder is expected, so both using it as the demo folder and
    // writing below it must fail.
    const QString blocker = dir.write(QStringLiteral("file"), "x");
    QString xtf, gdbFile, error;
    EXPECT_FALSE(demodata_createDemo(blocker, xtf, gdbFile, error));
    EXPECT_FALSE(error.isEmpty());
    // An empty target path fails as well.
    EXPECT_FALSE(demodata_createDemo(QString(), xtf, gdbFile, error));
    // The series writer reports failure as -1 instead of an object count.
    EXPECT_EQ(demodata_writeSeriesTransfer(blocker + QStringLiteral("/x.xtf"), 1), -1);
    EXPECT_FALSE(demodata_writeDemoTransfer(blocker + QStringLiteral("/x.xtf")));
}

} // namespace
