// INTERLIS 1: model reader (.ili) and the two transfer readers (.itf).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/interlisdefreader.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

namespace {

// INTERLIS 1 model read by every test here: header TRANSFER Kataster, model Leitung, three model
// domains plus the topic domain Hoehe, and FORMAT FIX with LINESIZE 80 and TIDSIZE 16. Each odd
// line is a case the tests check. The table Phantom sits between two "//" lines and must not be
// read. Haltung's Nach points to a table that does not exist and Mist has a type that does not
// exist; both end up in aErrors. Parzelle's AREA attribute adds the table Parzelle_Geom with its
// LINEATTR block.
const char* kModel = R"(!! Leitungskataster, Testmodell
TRANSFER Kataster;

MODEL Leitung
  DOMAIN
    LKoord = COORD2 480000.000 70000.000 850000.000 310000.000;
    HKoord = COORD3 480000.000 70000.000 -200.000
                    850000.000 310000.000 5000.000;
    Zustand = (gut, mittel, schlecht);

  TOPIC Netz =
    DOMAIN
      Hoehe = [-10.50 .. 999.99];

    TABLE Schacht =
      Nummer: TEXT*10;  !! Bezeichnung
      Lage: LKoord;
      Art: (normal, speziell (a, b), andere);
      Deckel: OPTIONAL Hoehe;
      Zst: Zustand;
      Ori: degrees 0.0 359.9;
    NO IDENT
    END Schacht;

    // Eine Erklaerung
       TABLE Phantom =
         x: TEXT*3;
       END Phantom;
    //

    TABLE Haltung =
      Von: -> Schacht;  // Anfangsschacht //
      Nach: -> Unbekannt;
      Verlauf: POLYLINE WITH (STRAIGHTS, ARCS) VERTEX HKoord;
      Typ: DIM2 0 0 10 10;
      Mist: GIBTSNICHT;
    NO IDENT
    END Haltung;

    OPTIONAL TABLE Parzelle =
      Nr: TEXT*8;
      Geom: AREA WITH (STRAIGHTS) VERTEX LKoord WITHOUT OVERLAPS > 0.05
        LINEATTR =
          Linienart: (fest, lose);
        END;
      Datum: DATE;
    NO IDENT
    END Parzelle;
  END Netz.
END Leitung.

FORMAT FIX WITH LINESIZE = 80, TIDSIZE = 16;
CODE
  BLANK = DEFAULT, UNDEFINED = DEFAULT, CONTINUE = DEFAULT;
  TID = ANY;
END.
)";

// Transfer matching kModel, with CR LF line ends. Schacht's first object maps to gid 17, Nummer
// Bahnhof_Nord, Lage 600000/200000, Art 2, Deckel @ (undefined), Zst 1 and Ori 45.0. Object 18 has
// x 0.000. Haltung 30 has a 3D STPT, then ARCP and LIPT with two coordinates each. Object 31 is
// split by a trailing backslash and a CONT line. TABL Fremd is not in the model and gets no layer.
const char* kTransfer = "SCNT\r\n"
                        "Test transfer\r\n"
                        "////\r\n"
                        "MTID INTERLIS1\r\n"
                        "MODL Leitung\r\n"
                        "TOPI Netz\r\n"
                        "TABL Schacht\r\n"
                        "OBJE 17 Bahnhof_Nord 600000.000 200000.000 2 @ 1 45.0\r\n"
                        "OBJE 18 S_2 0.000 200000.000 0 3.5 0 @\r\n"
                        "ETAB\r\n"
                        "TABL Haltung\r\n"
                        "OBJE 30 17 @ 1.5 2.5\r\n"
                        "STPT 600000.000 200000.000 401.5\r\n"
                        "ARCP 600005.000 200005.000\r\n"
                        "LIPT 600010.000 200000.000 @\r\n"
                        "ELIN\r\n"
                        "OBJE 31 18 17 3 \\\r\n"
                        "CONT 4\r\n"
                        "ETAB\r\n"
                        "TABL Fremd\r\n"
                        "OBJE 99 x\r\n"
                        "ETAB\r\n"
                        "TABL Parzelle\r\n"
                        "OBJE 40 P_1 600100.000 200100.000 19990101\r\n"
                        "ETAB\r\n"
                        "TABL Parzelle_Geom\r\n"
                        "OBJE 41 fest\r\n"
                        "STPT 600000.000 200000.000\r\n"
                        "LIPT 600200.000 200000.000\r\n"
                        "ELIN\r\n"
                        "ETAB\r\n"
                        "ETOP\r\n"
                        "EMOD\r\n"
                        "ENDE\r\n";

// A model of n tables T0, T1, ... in the topic Netz, each with one text attribute.
QByteArray manyTablesModel(int n)
{
    // Each table gets gid plus Name. FORMAT FREE gives the model a tidSize of 0, as FormatSizes
    // checks.
    QByteArray text = "TRANSFER Viele;\nMODEL Viele\n  TOPIC Netz =\n";
    for (int t = 0; t < n; ++t)
        text += "    TABLE T" + QByteArray::number(t) + " =\n      Name: TEXT*10;\n    NO IDENT\n    END T" +
                QByteArray::number(t) + ";\n";
    return text + "  END Netz.\nEND Viele.\nFORMAT FREE;\n";
}

// Looks up a table in topic Netz, then an attribute in it. A missing one fails the EXPECTs, but
// the call still returns a valid reference, so the caller's checks go on against an empty
// descriptor.
const TIliDefAttributeDescr& attr(const TIliDefModelDescr& m, const QString& table, const QString& name)
{
    const int t = iliDef_findTable(m, table, QStringLiteral("Netz"));
    EXPECT_GE(t, 0) << table.toStdString();
    const int a = iliDef_findAttribute(m, t, name);
    EXPECT_GE(a, 0) << name.toStdString();
    // Static so that the returned reference outlives the call. Every failed lookup shares this
    // same default object.
    static TIliDefAttributeDescr none;
    if (t < 0 || a < 0) return none;
    return m.aTables[size_t(t)].aAttributes[size_t(a)];
}

// Base fixture: a temporary folder for model and transfer files and a scripted dialog service that
// answers the readers' file prompts.
class Interlis1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resets the module state kept between loads (held lines, the remembered file), so each
        // test starts without a previous transfer.
        datasourceInterlis_initialize();
        // FindModelFile relies on this folder: the readers search program/ and program/interlis/
        // under it for model files.
        iliDef_setProgramFolder(dir.file(QStringLiteral("program")));
        windowsDialogs_setService(&dialogs);
    }
    void TearDown() override
    {
        // The dialog service is removed before the module is reset, so the reset cannot reach the
        // scripted service of a finished test.
        windowsDialogs_setService(nullptr);
        datasourceInterlis_initialize();
    }
    TIliDefModelDescr readModel(const QByteArray& text)
    {
        TIliDefModelDescr m;
        // Every call writes to the same m.ili, so only the text of the latest call is on disk.
        iliDef_readModel(m, dir.write(QStringLiteral("m.ili"), text));
        return m;
    }
    QString writeTransfer(const QByteArray& itf = kTransfer, bool withModel = true)
    {
        // The model is written under the transfer's base name in the same folder, which is the
        // first place FindModelFile looks. With withModel false, this call writes no t.ili.
        if (withModel) dir.write(QStringLiteral("data/t.ili"), kModel);
        return dir.write(QStringLiteral("data/t.itf"), itf);
    }
    // Counts only messages recorded with an empty module, and matches their text exactly. Traces
    // tagged with a module, such as interlisDefReader, are not counted.
    bool userMessage(const TraceRecorder& rec, const QString& text) const
    {
        for (const auto& m : rec.messages)
            if (m.module.isEmpty() && m.text == text) return true;
        return false;
    }

    TestDir dir;
    ScriptedDialogService dialogs;
};

// ---- model reader ---------------------------------------------------------------------------------

TEST_F(Interlis1Test, ModelHeaderFormatAndTables)
{
    // Parses kModel completely. The header, format and table expectations below all come from that
    // one text.
    const TIliDefModelDescr m = readModel(kModel);
    EXPECT_EQ(m.transferName, u"Kataster");
    EXPECT_EQ(m.modelName, u"Leitung");
    EXPECT_EQ(m.lineSize, 80);
    EXPECT_EQ(m.tidSize, 16);
    QStringList names;
    // Each name is topic/table. Parzelle_Geom follows Parzelle because the AREA attribute's extra
    // table is added after its owner.
    for (const auto& t : m.aTables) names << t.topicName + u'/' + t.tableName;
    // The table inside the three-line explanation is not read.
    EXPECT_EQ(names, QStringList({"Netz/Schacht", "Netz/Haltung", "Netz/Parzelle", "Netz/Parzelle_Geom"}));
    // Three model domains (LKoord, HKoord, Zustand) come before the topic domain Hoehe, which is
    // why Hoehe is at index 3 and carries its topic name.
    ASSERT_EQ(m.aVariableDefs.size(), 4u);
    EXPECT_EQ(m.aVariableDefs[3].name, u"Hoehe");
    EXPECT_EQ(m.aVariableDefs[3].topicName, u"Netz");
    EXPECT_EQ(m.aVariableDefs[0].definitionString, u"COORD2 480000.000 70000.000 850000.000 310000.000");
    EXPECT_TRUE(m.aTables[2].isOptional);
    EXPECT_EQ(m.aTables[1].geomType, int(igPolyline));
    // Haltung's Verlauf uses the vertex domain HKoord, which is COORD3, so the table's geometry is
    // 3D.
    EXPECT_TRUE(m.aTables[1].isGeom3d);
    // Every table starts with its identifier, sized by TIDSIZE.
    for (size_t t = 0; t < m.aTables.size(); ++t) {
        // gid is attribute 0 of every table, so user attributes start at attrIndex 1.
        EXPECT_EQ(m.aTables[t].aAttributes[0].name, u"gid");
        EXPECT_EQ(m.aTables[t].aAttributes[0].attrCharLength, 16);
        EXPECT_EQ(iliDef_getColumnType(m, int(t), 0), u"id");
    }
}

TEST_F(Interlis1Test, AttributeTypes)
{
    const TIliDefModelDescr m = readModel(kModel);
    // One expected attribute per row: type code, number of values, column position, character
    // length, digits after the decimal point, optional flag, and the column type from
    // iliDef_getColumnType.
    struct Row {
        const char* table;
        const char* name;
        int type, values, index, length, digits;
        bool optional;
        const char* colType;
    };
    // attrIndex counts one column per value. In Schacht, Lage takes columns 2 and 3, so Art is at
    // 4. In Haltung, Verlauf takes no column, so Typ stays at 3 and Mist is at 5. Hoehe's range
    // [-10.50 .. 999.99] gives length 6 with 2 digits. Art's four flattened values fit in one
    // digit.
    const Row rows[] = {
        {"Schacht", "Nummer", idtText, 1, 1, 10, 0, false, "char(10)"},
        {"Schacht", "Lage", idtCoord2, 2, 2, 10, 3, false, ""},
        {"Schacht", "Art", idtEnum, 1, 4, 1, 0, false, "longint"},
        {"Schacht", "Deckel", idtNumeric, 1, 5, 6, 2, true, "float"},
        {"Schacht", "Zst", idtEnum, 1, 6, 1, 0, false, "longint"},
        {"Schacht", "Ori", idtDegrees, 1, 7, 5, 1, false, "float"},
        {"Haltung", "Von", idtReference, 1, 1, 16, 0, false, "id"},
        {"Haltung", "Verlauf", idtGeometry, 0, 3, 0, 0, false, "geometry_line"},
        {"Haltung", "Typ", idtDim2, 2, 3, 2, 0, false, "longint"},
        {"Haltung", "Mist", idtUnknown, 0, 5, 0, 0, false, ""},
        {"Parzelle", "Geom", idtGeometry, 2, 2, 0, 3, false, "geometry_areanet"},
        {"Parzelle", "Datum", idtDate, 1, 4, 0, 0, false, "date"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.table) + "." + r.name);
        const TIliDefAttributeDescr& a = attr(m, r.table, r.name);
        EXPECT_EQ(a.variableType, r.type);
        EXPECT_EQ(a.numOfValues, r.values);
        EXPECT_EQ(a.attrIndex, r.index);
        EXPECT_EQ(a.attrCharLength, r.length);
        EXPECT_EQ(a.digitsAfterComma, r.digits);
        EXPECT_EQ(a.isOptional, r.optional);
        // Checked again here with the numeric lookups, so a wrong attribute index also fails even
        // when attr() found the row by name.
        const int t = iliDef_findTable(m, r.table, "Netz");
        EXPECT_EQ(iliDef_getColumnType(m, t, iliDef_findAttribute(m, t, r.name)), QString::fromUtf8(r.colType));
    }
    // The nested enumeration "speziell (a, b)" is flattened with "_" into one value per leaf, in
    // source order.
    EXPECT_EQ(attr(m, "Schacht", "Art").slValues.items(),
              QStringList({"normal", "speziell_a", "speziell_b", "andere"}));
    // Zst names the domain Zustand, the third variable definition, at index 2.
    EXPECT_EQ(attr(m, "Schacht", "Zst").varDefIndex, 2);
    EXPECT_EQ(attr(m, "Haltung", "Von").joinTableName, u"Schacht");
    // Extra table of the AREA attribute with its line attribute.
    const int g = iliDef_findTable(m, "Parzelle_Geom", "Netz");
    ASSERT_GE(g, 0);
    EXPECT_EQ(m.aTables[size_t(g)].geomType, int(igArea));
    ASSERT_EQ(m.aTables[size_t(g)].aAttributes.size(), 2u);
    // The extra table holds gid and the LINEATTR attribute Linienart.
    EXPECT_EQ(m.aTables[size_t(g)].aAttributes[1].name, u"Linienart");
    EXPECT_EQ(m.aTables[size_t(g)].aAttributes[1].attrIndex, 2);
    // Problems are collected.
    const QStringList errors = m.aErrors.items();
    // The whole error list is printed on failure, to show the exact texts that were collected.
    EXPECT_TRUE(errors.contains("Table 'Haltung': field 'Nach' unknown table 'Unbekannt'.")) << errors.join('\n').toStdString();
    // Type errors end with "***" and then the offending source line, as ModelProblemsAreCollected
    // shows in full. filter() checks that the prefix occurs exactly once.
    EXPECT_TRUE(errors.filter("Table 'Haltung': unknown type for attributdef 'Mist'.***").size() == 1);
}

TEST_F(Interlis1Test, TypeTextEdgeCases)
{
    // One type text per row. It is compiled into a one-table model, and the resulting attribute
    // codes, sizes and column type are compared.
    struct Row {
        const char* type;
        int code, values, length, digits;
        const char* colType;
    };
    // The lengths come from the bounds as written. [0 .. 100] gives 3 digits and longint. DIM1 0
    // 10.5 gives "10.5", length 4, 1 digit, float. Twelve enumeration values need length 2.
    // radians 0 6.28 gives 4 and 2. TEXT without *n is unknown.
    const Row rows[] = {
        {"[0 .. 100]", idtNumeric, 1, 3, 0, "longint"},
        {"DIM1 0 10.5", idtDim1, 1, 4, 1, "float"},
        {"COORD3 1 2 3 4.25 5 6", idtCoord3, 3, 4, 2, ""},
        {"(a,b,c,d,e,f,g,h,i,j,k,l)", idtEnum, 1, 2, 0, "longint"},
        {"HALIGNMENT", idtHAlignment, 1, 1, 0, "longint"},
        {"VALIGNMENT", idtVAlignment, 1, 1, 0, "longint"},
        {"radians 0 6.28", idtRadians, 1, 4, 2, "float"},
        {"grads 0 400", idtGrads, 1, 3, 0, "longint"},
        {"SURFACE WITH (STRAIGHTS) VERTEX K", idtGeometry, 0, 0, 0, "geometry_area"},
        {"TEXT", idtUnknown, 0, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        // The model has no FORMAT line. The tested attribute v is always at index 1, after gid.
        const QByteArray ili = QByteArray("TRANSFER X;\nMODEL M\nTOPIC T =\nTABLE A =\nv: ") + r.type +
                               ";\nNO IDENT\nEND A;\nEND T.\nEND M.\n";
        const TIliDefModelDescr m = readModel(ili);
        ASSERT_GE(m.aTables.size(), 1u);
        ASSERT_EQ(m.aTables[0].aAttributes.size(), 2u);
        const TIliDefAttributeDescr& a = m.aTables[0].aAttributes[1];
        EXPECT_EQ(a.variableType, r.code);
        EXPECT_EQ(a.numOfValues, r.values);
        EXPECT_EQ(a.attrCharLength, r.length);
        EXPECT_EQ(a.digitsAfterComma, r.digits);
        EXPECT_EQ(iliDef_getColumnType(m, 0, 1), QString::fromUtf8(r.colType));
    }
}

TEST_F(Interlis1Test, FormatSizes)
{
    struct Row {
        const char* format;
        int lineSize, tidSize;
    };
    // LINESIZE 5 comes back as 1000, so a too-small line size falls back to the default that a
    // model without FORMAT also gets. FORMAT FREE leaves tidSize at 0. Spaces around "=" and ","
    // are optional.
    const Row rows[] = {
        {"FORMAT FIX WITH LINESIZE = 5, TIDSIZE = 10;", 1000, 10},
        {"FORMAT FREE;", 1000, 0},
        {"FORMAT FIX WITH LINESIZE=120,TIDSIZE=8;", 120, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        const TIliDefModelDescr m =
            readModel(QByteArray("TRANSFER X;\nMODEL M\nTOPIC T =\nTABLE A =\nv: TEXT*3;\nNO IDENT\nEND A;\nEND T.\nEND M.\n") +
                      r.format);
        EXPECT_EQ(m.lineSize, r.lineSize);
        EXPECT_EQ(m.tidSize, r.tidSize);
    }
}

TEST_F(Interlis1Test, MalformedModelKeepsWhatWasRead)
{
    // The recorder must exist before the read, because it only collects messages traced while it
    // lives.
    TraceRecorder rec;
    const TIliDefModelDescr m = readModel(
        "TRANSFER X;\nMODEL M\nTOPIC T =\nTABLE A =\nv: TEXT*3;\nNO IDENT\nEND A;\n"
        "TABLE B =\nw: TEXT*zz;\nNO IDENT\nEND B;\nEND T.\nEND M.\n");
    EXPECT_EQ(m.modelName, u"M");
    // Attribute w has the bad length TEXT*zz, which aborts the read inside table B. Table A stays
    // complete with gid and v.
    ASSERT_EQ(m.aTables.size(), 2u);  // B was started before its bad length
    EXPECT_EQ(m.aTables[0].aAttributes.size(), 2u);
    bool traced = false;
    for (const auto& msg : rec.messages)
        traced |= msg.module == u"interlisDefReader" && msg.text.startsWith("Exception reading interlis def file");
    EXPECT_TRUE(traced);
    // Garbage and an empty or missing file give an (almost) empty model without a crash.
    for (const QByteArray& junk : {QByteArray(""), QByteArray("// never closed\nTABLE x"), QByteArray(";;;:::==("),
                                   QByteArray("TRANSFER\nMODEL\nTOPIC\nTABLE\nOPTIONAL TABLE\n")}) {
        const TIliDefModelDescr j = readModel(junk);
        // Every junk input still leaves the default line size of 1000, which shows the model was
        // reset and not left half set.
        EXPECT_EQ(j.lineSize, 1000);
    }
    TIliDefModelDescr missing;
    // A file that does not exist gives no tables and default sizes.
    iliDef_readModel(missing, dir.file("nothing.ili"));
    EXPECT_TRUE(missing.aTables.empty());
    EXPECT_EQ(missing.lineSize, 1000);
}

// Tables are found by topic and table name with A-Z folded (never umlauts), the first one where names
// repeat: as added by the model reader, appended to the model's tables directly, or both, and after
// tables were taken away.
TEST(Interlis1TableLookup, FindsTheFirstTableOfANameHoweverTheTablesWereAdded)
{
    // Builds a table descriptor with only its topic and table name set.
    const auto table = [](const QString& topic, const QString& name) {
        TIliDefTableDescr t;
        t.topicName = topic;
        t.tableName = name;
        return t;
    };
    // The first three tables differ only in topic or in case. T/B and T/b differ only in case. Ä
    // checks that non-ASCII letters are not folded.
    const std::vector<TIliDefTableDescr> tables = {table("T", "A"), table("U", "a"), table("t", "a"), table("T", "B"),
                                                   table("T", "b"), table("T", QString::fromUtf8("Ä"))};
    // With 0, every table goes straight into aTables; with 2, the first two go through
    // iliDef_addTable; with all of them, everything is added through it. Every lookup below must
    // give the same result in all three cases.
    for (size_t added : {size_t(0), size_t(2), tables.size()}) {
        SCOPED_TRACE(added);
        TIliDefModelDescr m;
        for (size_t i = 0; i < tables.size(); ++i) {
            if (i < added)
                EXPECT_EQ(iliDef_addTable(m, tables[i]), int(i));
            else
                m.aTables.push_back(tables[i]);
        }
        // T/A at 0 and t/a at 2 both match "a" in topic "T". The first one, index 0, wins.
        EXPECT_EQ(iliDef_findTable(m, "a", "T"), 0);
        EXPECT_EQ(iliDef_findTable(m, "A", "u"), 1);
        // T/B at 3 and T/b at 4 both match. The earlier index is expected.
        EXPECT_EQ(iliDef_findTable(m, "b", "t"), 3);
        EXPECT_EQ(iliDef_findTable(m, "C", "T"), -1);
        EXPECT_EQ(iliDef_findTable(m, QString::fromUtf8("Ä"), "T"), 5);
        // ä is not folded to Ä, so this lookup misses.
        EXPECT_EQ(iliDef_findTable(m, QString::fromUtf8("ä"), "T"), -1);
        // The new index is the current size, 6.
        EXPECT_EQ(iliDef_addTable(m, table("T", "c")), 6);
        EXPECT_EQ(iliDef_findTable(m, "C", "t"), 6);
        EXPECT_EQ(iliDef_findTable(m, "B", "T"), 3);
        // Erasing index 0 shifts every table down by one. Lookups must follow the shift: t/a is
        // now at 1 and T/c at 5.
        m.aTables.erase(m.aTables.begin());
        EXPECT_EQ(iliDef_findTable(m, "a", "T"), 1);
        EXPECT_EQ(iliDef_findTable(m, "c", "T"), 5);
        // A second T/A appended at 6 is not found, because t/a at 1 still comes first.
        EXPECT_EQ(iliDef_addTable(m, table("T", "A")), 6);
        EXPECT_EQ(iliDef_findTable(m, "A", "T"), 1);
        EXPECT_EQ(iliDef_findTable(m, "b", "T"), 2);
    }
}

TEST_F(Interlis1Test, ModelProblemsAreCollected)
{
    // D1 is defined with an unknown type. Table "a" repeats "A" in the same topic, differing only
    // in case. Its attribute uses the broken domain D1.
    const TIliDefModelDescr m = readModel("TRANSFER X;\nMODEL M\nDOMAIN\nD1 = WASAUCHIMMER;\nTOPIC T =\n"
                                          "TABLE A =\nv: TEXT*3;\nNO IDENT\nEND A;\n"
                                          "TABLE a =\nw: D1;\nNO IDENT\nEND a;\nEND T.\nEND M.\n");
    ASSERT_EQ(m.aTables.size(), 2u);  // the second one is added anyway
    // Errors are listed in source order. The duplicate is reported as topic/table, and the broken
    // domain makes w an unknown type too.
    EXPECT_EQ(m.aErrors.items(),
              QStringList({"Domain: unknown type for attributdef 'D1'.", "Table 'T/a' already defined.",
                           "Table 'a': unknown type for attributdef 'w'.***w: D1;"}));
    // Topic names are matched without case, as table names are.
    EXPECT_EQ(iliDef_findTable(m, "A", "t"), 0);
    EXPECT_EQ(iliDef_findTable(m, "A", "X"), -1);
    EXPECT_EQ(iliDef_findAttribute(m, 0, "V"), 1);
    // A table index out of range gives -1, not an error.
    EXPECT_EQ(iliDef_findAttribute(m, 7, "v"), -1);
    EXPECT_EQ(iliDef_getColumnType(m, 0, 9), u"");
    // An out-of-range attribute or a negative table gives an empty column type.
    EXPECT_EQ(iliDef_getColumnType(m, -1, 0), u"");
}

TEST_F(Interlis1Test, GetWord)
{
    // Words are counted from 0, separated by spaces. An index past the last word gives an empty
    // string.
    EXPECT_EQ(iliDef_getWord(u"OBJE 12 3", 0), u"OBJE");
    EXPECT_EQ(iliDef_getWord(u"OBJE 12 3", 1), u"12");
    EXPECT_EQ(iliDef_getWord(u"OBJE 12 3", 2), u"3");
    EXPECT_EQ(iliDef_getWord(u"OBJE 12 3", 3), u"");
    // Leading spaces are skipped, and "=" ends a word as a space does.
    EXPECT_EQ(iliDef_getWord(u"  Name=TEXT*3;", 0), u"Name");
    EXPECT_EQ(iliDef_getWord(u"Art: (a, b);", 1), u"");
    EXPECT_EQ(iliDef_getWord(u"", 2), u"");
    TStringList lines;
    lines.setText(QStringLiteral("a\nTOPIC x\nTOPIC y"));
    // The search starts at the given line, including that line, and returns the line index.
    EXPECT_EQ(iliDef_findKeyword(lines, u"TOPIC", 0), 1);
    EXPECT_EQ(iliDef_findKeyword(lines, u"TOPIC", 2), 2);
    // Keywords are matched with case.
    EXPECT_EQ(iliDef_findKeyword(lines, u"topic", 0), -1);
    // A negative start gives -1.
    EXPECT_EQ(iliDef_findKeyword(lines, u"TOPIC", -1), -1);
}

TEST_F(Interlis1Test, FindModelFile)
{
    // Only the transfer file exists. Its model files are written step by step below, each one
    // taking priority over the ones written before.
    const QString itf = dir.write("data/a.itf", "MODL Leitung\n");
    // Nothing found: the transfer's own name.
    EXPECT_EQ(iliDef_findModelFile("Leitung", itf), dir.file("data/a.ili"));
    // A model file of another name in the transfer's folder.
    dir.write("data/zz.ili", kModel);
    // The model name is given in lower case and still finds zz.ili, which holds MODEL Leitung.
    EXPECT_EQ(iliDef_findModelFile("leitung", itf), dir.file("data/zz.ili"));
    // The program's interlis folder, then the program folder.
    dir.write("program/interlis/Leitung.ili", kModel);
    // program/interlis wins over a matching file of another name in the transfer's folder.
    EXPECT_EQ(iliDef_findModelFile("Leitung", itf), dir.file("program/interlis/Leitung.ili"));
    dir.write("program/Leitung.ili", kModel);
    // The program folder itself wins over its interlis subfolder.
    EXPECT_EQ(iliDef_findModelFile("Leitung", itf), dir.file("program/Leitung.ili"));
    // The transfer's own model file first.
    dir.write("data/a.ili", kModel);
    EXPECT_EQ(iliDef_findModelFile("Leitung", itf), dir.file("data/a.ili"));
    // A model name that is no INTERLIS name never builds a path.
    dir.write("program/x.ili", kModel);
    // A model name with path separators falls back to the transfer's own name (other/b.ili), not
    // to program/x.ili.
    EXPECT_EQ(iliDef_findModelFile("../program/x", dir.file("other/b.itf")), dir.file("other/b.ili"));
}

// ---- transfer readers -------------------------------------------------------------------------------

using LoadFn = void (*)(TGeoSet&, int, const QString&, const QString&);

// Describes one transfer reader. The name becomes the test instance name, load is the reader's
// entry point, and bigData marks the streamed reader.
struct ReaderCase {
    const char* name;
    LoadFn load;
    bool bigData;
};

// Every TEST_P below runs once with each ReaderCase from INSTANTIATE_TEST_SUITE_P.
class Interlis1ReaderTest : public Interlis1Test, public ::testing::WithParamInterface<ReaderCase> {
protected:
    // Layer -1 loads every table of the file. A layer index with an empty file reloads only that
    // layer from the last load. ili optionally names the model file.
    void load(TGeoSet& gs, int layer, const QString& file, const QString& ili = QString())
    {
        GetParam().load(gs, layer, file, ili);
    }
};

QString value(const TGeoSet& gs, int l, int e, const char* col)
{
    return geoData_getValueByName(gs, l, e, QString::fromUtf8(col));
}

// Full load of kTransfer with kModel beside it. The checks cover layer creation, value decoding
// and geometry for each kind of table.
TEST_P(Interlis1ReaderTest, LoadsAllTables)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    const QString itf = writeTransfer();
    TraceRecorder rec;
    load(gs, -1, itf);
    // Four layers for the four model tables. Fremd's objects are skipped.
    ASSERT_EQ(gs.aLayers.size(), 4u);
    EXPECT_EQ(gs.aLayers[0].tableName, u"Netz/Schacht");
    EXPECT_EQ(gs.aLayers[3].tableName, u"Netz/Parzelle_Geom");
    EXPECT_FALSE(userMessage(rec, "Modellnamen ITF und ILI stimmen nicht überein."));
    // The global loading flag has to be cleared again once the load returns.
    EXPECT_FALSE(geoData_isLoading);

    // Schacht: point layer, values with "_" and "@", enumeration domain, rotation column.
    const TLayer& s = gs.aLayers[0];
    EXPECT_EQ(s.graphicType, int(gtPoint));
    // The two values of the coordinate Lage become two columns, Lage and Lage1, which serve as the
    // point's X and Y.
    EXPECT_EQ(s.pointXCoordName, u"Lage");
    EXPECT_EQ(s.pointYCoordName, u"Lage1");
    EXPECT_EQ(s.pointRotColName, u"Ori");
    EXPECT_EQ(s.pointRotMode, 3);
    // The gid column of the layer is autoinc, not the "id" type that the model reports.
    EXPECT_EQ(s.aColumns[0].colType, u"autoinc");
    ASSERT_EQ(s.elementCount, 2);
    EXPECT_EQ(value(gs, 0, 0, "gid"), u"17");
    // "_" in a transfer value is read as a space.
    EXPECT_EQ(value(gs, 0, 0, "Nummer"), u"Bahnhof Nord");
    // "@" is read as an empty value.
    EXPECT_EQ(value(gs, 0, 0, "Deckel"), u"");
    // Zst has the value 1 in the transfer and is kept as the number 1.
    EXPECT_EQ(value(gs, 0, 0, "Zst"), u"1");
    const int art = geoData_getColIndex(gs, 0, "Art");
    ASSERT_GE(art, 0);
    ASSERT_EQ(s.aColumns[size_t(art)].aDomainValues.size(), 4u);
    EXPECT_EQ(s.aColumns[size_t(art)].aDomainValues[1].descr, u"speziell_a");
    const TPntArray p0 = geoData_getElemPoints(gs, 0, 0);
    ASSERT_EQ(p0.size(), 1u);
    // Object 17's point is read from the Lage values.
    EXPECT_DOUBLE_EQ(p0[0].x, 600000.0);
    // A real coordinate 0 is kept.
    const TPntArray p1 = geoData_getElemPoints(gs, 0, 1);
    ASSERT_EQ(p1.size(), 1u);
    EXPECT_DOUBLE_EQ(p1[0].x, 0.0);
    EXPECT_DOUBLE_EQ(p1[0].y, 200000.0);

    // Haltung: line layer, STPT ARCP LIPT run, references, CONT joined.
    const TLayer& h = gs.aLayers[1];
    EXPECT_EQ(h.graphicType, int(gtLine));
    // No point coordinate columns are set, because this is a line layer.
    EXPECT_EQ(h.pointXCoordIdx, -1);
    const int von = geoData_getColIndex(gs, 1, "Von");
    EXPECT_EQ(h.aColumns[size_t(von)].relationTableName, u"Netz/Schacht");
    EXPECT_EQ(h.aColumns[size_t(von)].relationColName, u"gid");
    ASSERT_EQ(h.elementCount, 2);
    EXPECT_EQ(value(gs, 1, 0, "Nach"), u"");
    // Typ's second value goes to the column Typ1, as with Lage1.
    EXPECT_EQ(value(gs, 1, 0, "Typ1"), u"2.5");
    const TPntArray line = geoData_getElemPoints(gs, 1, 0);
    ASSERT_EQ(line.size(), 3u);
    EXPECT_FALSE(line[0].isArcPnt);
    // ARCP marks its point as an arc point. STPT and LIPT do not.
    EXPECT_TRUE(line[1].isArcPnt);
    EXPECT_FALSE(line[2].isArcPnt);
    EXPECT_DOUBLE_EQ(line[0].z, 401.5);
    // Points given with only two coordinates in a 3D table get NaN for z. A 0 would be a real
    // height.
    EXPECT_TRUE(std::isnan(line[1].z));
    EXPECT_TRUE(std::isnan(line[2].z));
    // Object 31: the continued line joined with "CONT 4" reads as Von 18, Nach 17, Typ 3, Typ1 4.
    EXPECT_EQ(value(gs, 1, 1, "Typ"), u"3");
    EXPECT_EQ(value(gs, 1, 1, "Typ1"), u"4");
    // Object 31 has no point lines, so it has no points.
    EXPECT_TRUE(geoData_getElemPoints(gs, 1, 1).empty());
    // The layer's point count is the sum over its elements: 3 from object 30 and none from 31.
    EXPECT_EQ(h.pointCount, 3);

    // Parzelle: label point layer; its AREA table a line layer.
    EXPECT_EQ(gs.aLayers[2].graphicType, int(gtPoint));
    // For an AREA, the owning table gets a point layer whose X column is the attribute Geom.
    EXPECT_EQ(gs.aLayers[2].pointXCoordName, u"Geom");
    EXPECT_EQ(gs.aLayers[3].graphicType, int(gtLine));
    EXPECT_EQ(value(gs, 3, 0, "Linienart"), u"fest");
    EXPECT_EQ(geoData_getElemPoints(gs, 3, 0).size(), 2u);
}

TEST_P(Interlis1ReaderTest, ReloadsOneLayer)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    const QString itf = writeTransfer();
    load(gs, -1, itf);
    ASSERT_EQ(gs.aLayers.size(), 4u);
    const TColumnValues before = gs.aLayers[1].aElements[0].sColumnValues;
    // Empties layer 1 by hand and marks it invalid, so the reload below has to restore all of it.
    gs.aLayers[1].elementCount = 0;
    gs.aLayers[1].aElements.clear();
    gs.aLayers[1].aPoints.clear();
    gs.aLayers[1].isInvalidData = true;
    // An empty file name makes the reader reuse the transfer remembered from the full load above.
    load(gs, 1, QString());
    ASSERT_EQ(gs.aLayers[1].elementCount, 2);
    // The reloaded values must equal the first load's exactly.
    EXPECT_EQ(gs.aLayers[1].aElements[0].sColumnValues, before);
    EXPECT_EQ(geoData_getElemPoints(gs, 1, 0).size(), 3u);
    EXPECT_FALSE(gs.aLayers[1].isInvalidData);
    EXPECT_EQ(gs.aLayers.size(), 4u);
    // Other layers untouched.
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
}

TEST_P(Interlis1ReaderTest, MissingModelAsksAndReportsAndReadsNothing)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // The transfer alone, without a model file anywhere that FindModelFile searches.
    const QString itf = writeTransfer(kTransfer, false);
    TraceRecorder rec;
    // Queues a Cancel answer for the open-file dialog the reader shows when no model is found.
    dialogs.answerCancel();
    load(gs, -1, itf);
    EXPECT_TRUE(gs.aLayers.empty());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::OpenFile);
    EXPECT_EQ(dialogs.requests[0].title, u"Interlis-Modell 'Leitung'");
    // The message names the path that was searched for, beside the transfer.
    EXPECT_TRUE(userMessage(rec, "Interlis-Definitionsdatei '" + dir.file("data/t.ili") + "' nicht gefunden."));
    EXPECT_FALSE(geoData_isLoading);
}

// A read error in the middle of the transfer fails the load, whichever reader reads it and whichever
// of its reads meets it: no layer shows the part before the error as the file, and the log says which
// file, where and why. A reload of one layer that meets one leaves the layer empty. Read whole again,
// the file loads.
TEST_P(Interlis1ReaderTest, AReadErrorInTheMiddleLoadsNothingOfTheFileAndSaysWhy)
{
    const QString itf = writeTransfer();
    // The transfer length in bytes is used for the fault offsets at the start, middle and end.
    const qint64 size = qint64(qstrlen(kTransfer));
    // Matches only level-0 messages that contain the text.
    const auto traced = [](const TraceRecorder& rec, const QString& text) {
        return std::any_of(rec.messages.begin(), rec.messages.end(),
                           [&](const TraceRecorder::Message& m) { return m.level == 0 && m.text.contains(text); });
    };
    const struct {
        const char* what;
        qint64 at;
        // With a value of 3, only the streamed reader's third open (the object read) fails.
        int failingOpen; // the how-manieth open of the transfer fails at the byte; 0: every one
    } cases[] = {
        {"early", 20, 0},
        {"in the middle", size / 2, 0},
        {"at the last byte", size - 1, 0},
        {"in the middle, at the read of the objects only", size / 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The streamed reader opens the file three times (the model's name, the count, the objects);
        // the held reader reads it once.
        if (c.failingOpen > 1 && !GetParam().bigData) continue;
        int opens = 0;
        // The hook returns the byte at which a read of this open fails, or -1 for no fault. Only
        // files ending in t.itf are counted, so reading t.ili is never affected.
        platform_setReadFaultHook([&](const QString& name) -> qint64 {
            if (!name.endsWith(QStringLiteral("t.itf"))) return -1;
            ++opens;
            return c.failingOpen == 0 || opens == c.failingOpen ? c.at : -1;
        });
        TGeoSet gs;
        geoData_initGeoSet(gs);
        TraceRecorder rec;
        load(gs, -1, itf);
        // The hook is cleared before the checks, so a failed assertion cannot leave it active for
        // the loads that follow.
        platform_setReadFaultHook({});
        EXPECT_TRUE(gs.aLayers.empty());
        // The expected message is built from the file name and the fault's reason text, so the
        // test checks which file, where and why.
        EXPECT_TRUE(traced(rec, QStringLiteral("Exception reading interlis file \"%1\": %2")
                                    .arg(itf, testfaults::ReadFault::reason(itf, c.at))));
        EXPECT_FALSE(geoData_isLoading);
    }
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // A clean full load, so that layer 1 has something to lose on the faulted reload.
    load(gs, -1, itf);
    ASSERT_EQ(gs.aLayers.size(), 4u);
    ASSERT_EQ(gs.aLayers[1].elementCount, 2);
    {
        // Scoped fault in the middle of t.itf. It ends with this block.
        testfaults::ReadFault fault(QStringLiteral("t.itf"), size / 2);
        TraceRecorder rec;
        load(gs, 1, QString());
        // The held reader reloads from the lines it holds and reads nothing.
        EXPECT_EQ(gs.aLayers[1].elementCount, GetParam().bigData ? 0 : 2);
        // Only the streamed reader reads the file on a reload, so only it meets the fault and
        // traces its reason.
        EXPECT_EQ(traced(rec, testfaults::ReadFault::reason(itf, size / 2)), GetParam().bigData);
    }
    // Outside the fault's scope, a reload of layer 1 works again. Layer 0 was never touched.
    load(gs, 1, QString());
    EXPECT_EQ(gs.aLayers[1].elementCount, 2);
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
}

TEST_P(Interlis1ReaderTest, ModelNameMismatchIsReportedAndLoadGoesOn)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    QByteArray itf(kTransfer);
    // Only the MODL line changes, so the model found beside the file still says Leitung.
    itf.replace("MODL Leitung", "MODL Anderes");
    const QString file = writeTransfer(itf);
    TraceRecorder rec;
    load(gs, -1, file);
    // The mismatch is reported, but the objects are read all the same.
    EXPECT_TRUE(userMessage(rec, "Modellnamen ITF und ILI stimmen nicht überein."));
    ASSERT_EQ(gs.aLayers.size(), 4u);
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
}

TEST_P(Interlis1ReaderTest, MalformedTransfersDoNotCrash)
{
    // Objects before any table, points before any object, surplus values and CONT lines with
    // nothing to join, and a transfer without ENDE whose last table has no objects.
    const QByteArray cases[] = {
        "",
        "MODL Leitung\nOBJE 1 2 3\nSTPT 1 2\n",                    // objects before any table
        "MODL Leitung\nTOPI Netz\nTABL Haltung\nSTPT x y z\nOBJE\nLIPT\nARCP 1\n",  // points before an object
        "MODL Leitung\nTOPI Netz\nTABL Schacht\nOBJE 1 a b c d e f g h i j k l m n\nCONT\n\\\nCONT",
        "MODL Leitung\nTOPI\nTABL\nETAB\nTABL Schacht",            // no ENDE, table without objects
    };
    for (const QByteArray& c : cases) {
        SCOPED_TRACE(c.toStdString());
        TGeoSet gs;
        geoData_initGeoSet(gs);
        load(gs, -1, writeTransfer(c));
        // The layers come from the model, so there are four even when the transfer yields nothing.
        EXPECT_EQ(gs.aLayers.size(), 4u);
        for (size_t l = 0; l < gs.aLayers.size(); ++l) {
            const TLayer& layer = gs.aLayers[l];
            for (int e = 0; e < layer.elementCount; ++e) {
                const TElement& el = layer.aElements[size_t(e)];
                // Elements with points must have their point range inside the layer's point array.
                if (el.startPointIndex >= 0) {
                    EXPECT_LT(el.endPointIndex, int(layer.aPoints.size()));
                }
            }
        }
    }
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // A reload of a layer that does not exist must not create layers.
    load(gs, 5, QString());  // no such layer
    EXPECT_TRUE(gs.aLayers.empty());
}

TEST_P(Interlis1ReaderTest, LastLineWithoutEndIsRead)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // The last line ends with a line end but has no ETAB or ENDE after it. Its values: gid 5,
    // Nummer N, Lage 1.0 2.0, Art 0, Deckel @, Zst 0, Ori @.
    load(gs, -1, writeTransfer("MODL Leitung\nTOPI Netz\nTABL Schacht\nOBJE 5 N 1.0 2.0 0 @ 0 @\n"));
    ASSERT_EQ(gs.aLayers.size(), 4u);
    ASSERT_EQ(gs.aLayers[0].elementCount, 1);
    EXPECT_EQ(value(gs, 0, 0, "Nummer"), u"N");
}

TEST_P(Interlis1ReaderTest, ATransferCutBeforeEndeIsReportedAndItsHalfLineDropped)
{
    // One complete Schacht object. Each case appends a cut tail to it.
    const QByteArray head = "SCNT\r\nMODL Leitung\r\nTOPI Netz\r\nTABL Schacht\r\nOBJE 5 N 1.0 2.0 0 @ 0 @\r\n";
    // Starts one Haltung object with a single point and no ELIN, ETAB or ENDE.
    const QByteArray haltung = "ETAB\r\nTABL Haltung\r\nOBJE 30 17 @ 1.5 2.5\r\nSTPT 600000.000 200000.000\r\n";
    struct Case {
        const char* name;
        QByteArray itf;
        QStringList schacht;  // gid of the Schacht objects read
        int haltungPoints;    // points of the Haltung object, -1 when there is none
        bool reported;
    };
    // A partial last line is dropped, whether it is an object, a continuation or a point. A whole
    // line is kept. Without ENDE the cut is reported even when every line was whole. NUL bytes
    // after ENDE are ignored, but NUL bytes in place of ENDE still count as a cut.
    const Case cases[] = {
        {"cut in an object line", head + "OBJE 6 Hal", {"5"}, -1, true},
        {"cut after a whole line", head + "OBJE 6 Ganz 3.0 4.0 0 @ 0 @\r\n", {"5", "6"}, -1, true},
        {"cut in a continuation", head + "OBJE 6 X 3.0 4.0 \\\r\nCONT 0 @", {"5"}, -1, true},
        {"cut before a continuation", head + "OBJE 6 X 3.0 4.0 \\\r\n", {"5"}, -1, true},
        {"cut in a point line", head + haltung + "LIPT 600010.0", {"5"}, 1, true},
        {"cut after a point line", head + haltung + "LIPT 600010.000 200000.000\n", {"5"}, 2, true},
        {"whole, last line without line end", head + "OBJE 6 Y 3.0 4.0 0 @ 0 @\r\nETAB\r\nENDE", {"5", "6"}, -1, false},
        {"whole", head + haltung + "ETAB\r\nENDE\r\n", {"5"}, 1, false},
        {"NUL bytes after the end", head + "ENDE\r\n" + QByteArray(3, '\0'), {"5"}, -1, false},
        {"NUL bytes after the last line", head + QByteArray(3, '\0'), {"5"}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets module state before every case, so each case loads its own file only.
        datasourceInterlis_initialize();
        TGeoSet gs;
        geoData_initGeoSet(gs);
        const QString file = writeTransfer(c.itf);
        TraceRecorder rec;
        load(gs, -1, file);
        ASSERT_EQ(gs.aLayers.size(), 4u);
        QStringList gids;
        // Collects the gid of every Schacht element read, in order.
        for (int e = 0; e < gs.aLayers[0].elementCount; ++e) gids << value(gs, 0, e, "gid");
        EXPECT_EQ(gids, c.schacht);
        if (c.haltungPoints < 0) {
            EXPECT_EQ(gs.aLayers[1].elementCount, 0);
        } else {
            ASSERT_EQ(gs.aLayers[1].elementCount, 1);
            EXPECT_EQ(int(geoData_getElemPoints(gs, 1, 0).size()), c.haltungPoints);
        }
        // The incomplete-file message must appear exactly in the cases marked reported.
        EXPECT_EQ(userMessage(rec, "Interlis-Datei '" + file + "' endet vor ENDE und ist unvollständig."), c.reported);
    }
}

TEST_P(Interlis1ReaderTest, NulBytesAreNoPartOfValues)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // "~" stands for a NUL byte.
    QByteArray itf("MODL Leitung\nTOPI Netz\nTABL Schacht\nOB~JE 5 N~ord~ 1.0 2.~5 0 @ 0 @\n"
                   "ETAB\nTABL Haltung\nOBJE 30 17 @ 1.5 2.5\nSTPT 6~.0 7.0 \\\nCONT ~8.0\nETAB\nENDE\n");
    // NULs are put into the keyword "OBJE", into values and into a continuation line.
    itf.replace('~', QByteArray(1, '\0'));
    load(gs, -1, writeTransfer(itf));
    ASSERT_EQ(gs.aLayers.size(), 4u);
    ASSERT_EQ(gs.aLayers[0].elementCount, 1);
    // "N~ord~" reads as Nord and "2.~5" as 2.5, so NULs are dropped and do not split or end
    // values.
    EXPECT_EQ(value(gs, 0, 0, "Nummer"), u"Nord");
    EXPECT_EQ(value(gs, 0, 0, "Lage1"), u"2.5");
    ASSERT_EQ(gs.aLayers[1].elementCount, 1);
    const TPntArray p = geoData_getElemPoints(gs, 1, 0);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_DOUBLE_EQ(p[0].x, 6.0);
    EXPECT_DOUBLE_EQ(p[0].y, 7.0);
    // The z of 8.0 comes from the CONT line after the NUL is dropped, joined to the STPT line
    // before it.
    EXPECT_DOUBLE_EQ(p[0].z, 8.0);
}

// What a load gave: per layer its table, and per element its attribute string and its points.
QStringList loaded(const TGeoSet& gs)
{
    // Gives one line per layer with its table, then one line per element: its column values text,
    // followed by each point as x, y, z and an "arc" flag.
    QStringList out;
    for (int l = 0; l < int(gs.aLayers.size()); ++l) {
        const TLayer& layer = gs.aLayers[size_t(l)];
        out << layer.tableName;
        for (int e = 0; e < layer.elementCount; ++e) {
            QString element = layer.aElements[size_t(e)].sColumnValues.text();
            for (const TPnt& p : geoData_getElemPoints(gs, l, e))
                element += QStringLiteral(" (%1 %2 %3%4)").arg(p.x).arg(p.y).arg(p.z).arg(p.isArcPnt ? " arc" : "");
            out << element;
        }
    }
    return out;
}

// A file converted twice from LF to CR LF in text mode ends its lines with CR CR LF: that is one line
// end too, and a continued line is joined as with LF or CR LF, also where the line end falls across
// two of the blocks a reader reads.
TEST_P(Interlis1ReaderTest, EveryKindOfLineEndJoinsAContinuedLineAlike)
{
    const struct {
        const char* name;
        const char* lineEnd;
        // The continued line's backslash ends up at lineEndAt - 1. 65533 puts CR CR LF at bytes
        // 65533 to 65535, the last three of the first 64 KiB block. 65534 leaves the LF in the
        // next block, 65535 leaves CR LF there, and 65536 starts the line end at the block
        // boundary.
        qsizetype lineEndAt; // where the continued line's end is moved to by a longer header line; 0: not moved
    } cases[] = {
        {"CR LF", "\r\n", 0},
        {"LF", "\n", 0},
        {"CR CR LF", "\r\r\n", 0},
        {"CR CR LF ending a 64 KiB block", "\r\r\n", 65533},
        {"CR CR LF, LF in the next block", "\r\r\n", 65534},
        {"CR CR LF, CR LF in the next block", "\r\r\n", 65535},
        {"CR CR LF starting a block", "\r\r\n", 65536},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        datasourceInterlis_initialize();
        QByteArray itf(kTransfer);
        // Every CR LF of kTransfer is swapped for the case's line end.
        itf.replace("\r\n", c.lineEnd);
        if (c.lineEndAt > 0) {
            const QByteArray continued = "OBJE 31 18 17 3 \\";
            // at is the offset just past the backslash of Haltung's continued line.
            const qsizetype at = itf.indexOf(continued) + continued.size();
            ASSERT_LE(at, c.lineEndAt);
            // Padding the header line moves everything after it, so the backslash lands on
            // lineEndAt - 1. The ASSERT_LE above keeps the padding count non-negative.
            itf.replace("Test transfer", "Test transfer" + QByteArray(c.lineEndAt - at, 'x'));
            ASSERT_EQ(itf.indexOf(QByteArray("\\") + c.lineEnd + "CONT 4"), c.lineEndAt - 1);
        }
        TGeoSet gs;
        geoData_initGeoSet(gs);
        TraceRecorder rec;
        load(gs, -1, writeTransfer(itf));
        ASSERT_EQ(gs.aLayers.size(), 4u);
        ASSERT_EQ(gs.aLayers[1].elementCount, 2);
        // The joined line gives the values 31, 18, 17, 3 and 4, each ended by "#".
        EXPECT_EQ(gs.aLayers[1].aElements[1].sColumnValues.text(), QStringLiteral("31#18#17#3#4#"));
        EXPECT_FALSE(
            userMessage(rec, "Interlis-Datei '" + dir.file("data/t.itf") + "' endet vor ENDE und ist unvollständig."));
        // The first case's result becomes the reference. Every other line end must load exactly
        // the same layers, values and points.
        if (expected.isEmpty())
            expected = loaded(gs);
        else
            EXPECT_EQ(loaded(gs), expected);
    }
}

// A model of more tables than one load makes layers: the tables beyond the layer budget get none, and
// the user is told how many objects of how many tables were not read.
TEST_P(Interlis1ReaderTest, TablesBeyondTheLayerBudgetAreLeftOutWithAMessage)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // 1005 tables T0 to T1004, all in topic Netz.
    dir.write(QStringLiteral("data/viele.ili"), manyTablesModel(1005));
    QByteArray itf = "MODL Viele\nTOPI Netz\n";
    // Objects go to T0 (2), T999 (1), T1000 (3) and T1004 (2). The gids are table*10 plus the
    // object number, e.g. 9990 for T999.
    for (const auto& [table, objects] : {std::pair{0, 2}, {999, 1}, {1000, 3}, {1004, 2}}) {
        itf += "TABL T" + QByteArray::number(table) + "\n";
        for (int o = 0; o < objects; ++o) itf += "OBJE " + QByteArray::number(table * 10 + o) + " N" + QByteArray::number(o) + "\n";
        itf += "ETAB\n";
    }
    itf += "ETOP\nEMOD\nENDE\n";
    const QString file = dir.write(QStringLiteral("data/viele.itf"), itf);
    TraceRecorder rec;
    load(gs, -1, file);
    // Only tables T0 to T999 get layers.
    ASSERT_EQ(gs.aLayers.size(), 1000u);
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
    EXPECT_EQ(gs.aLayers[999].tableName, u"Netz/T999");
    EXPECT_EQ(gs.aLayers[999].elementCount, 1);
    // Beyond the budget lie T1000 to T1004, which makes 5 tables. Of their objects, 3 + 2 = 5 were
    // left unread, and the first one left out is T1000.
    EXPECT_TRUE(userMessage(rec, "Die Datei '" + file + "' ergibt mehr als 1000 Ebenen: 5 Objekte von 5 weiteren "
                                 "Tabellen wurden nicht gelesen (die erste: Netz/T1000)."));
}

// The test names end in Lines or BigData, taken from ReaderCase::name.
INSTANTIATE_TEST_SUITE_P(Readers, Interlis1ReaderTest,
                         ::testing::Values(ReaderCase{"Lines", &datasourceInterlis_loadLayer, false},
                                           ReaderCase{"BigData", &datasourceInterlisBigData_loadLayer, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interlis1Test, SurfaceTableGetsReferenceAndLineAttribute)
{
    // SURFACE over a COORD3 domain with a LINEATTR block that holds one attribute.
    const TIliDefModelDescr m = readModel("TRANSFER X;\nMODEL M\nDOMAIN\nK3 = COORD3 0 0 0 9 9 9;\nTOPIC T =\n"
                                          "TABLE Flaeche =\nName: TEXT*4;\n"
                                          "Form: SURFACE WITH (STRAIGHTS) VERTEX K3 LINEATTR =\nArt: TEXT*2;\nEND;\n"
                                          "NO IDENT\nEND Flaeche;\nEND T.\nEND M.\n");
    ASSERT_EQ(m.aTables.size(), 2u);
    const TIliDefTableDescr& g = m.aTables[1];
    EXPECT_EQ(g.tableName, u"Flaeche_Form");
    // The extra table is named owner_attribute and has the geometry type of the attribute.
    EXPECT_EQ(g.geomType, int(igSurface));
    EXPECT_TRUE(g.isGeom3d);
    ASSERT_EQ(g.aAttributes.size(), 3u);
    EXPECT_EQ(g.aAttributes[1].name, u"reference");
    EXPECT_EQ(g.aAttributes[1].variableType, int(idtReference));
    // Between gid and the line attribute, the extra table gets a reference to its owning table.
    EXPECT_EQ(g.aAttributes[1].joinTableName, u"Flaeche");
    EXPECT_EQ(g.aAttributes[2].name, u"Art");
    // Line attribute Art is read as optional even though it is not declared OPTIONAL.
    EXPECT_TRUE(g.aAttributes[2].isOptional);
    // The main table keeps only its own attributes; the line attribute block is passed over.
    ASSERT_EQ(m.aTables[0].aAttributes.size(), 3u);
    // The SURFACE attribute Form takes no column in the main table.
    EXPECT_EQ(m.aTables[0].aAttributes[2].numOfValues, 0);
    EXPECT_TRUE(m.aErrors.isEmpty()) << m.aErrors.text().toStdString();
}

TEST_F(Interlis1Test, TransferValuesAreWindows1252AndDialogMayNameTheModel)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // The model lies in a folder that FindModelFile does not search, so it can only come from the
    // dialog answer.
    const QString ili = dir.write("elsewhere/any.ili", kModel);
    // Byte 0xFC, ü in Windows-1252, is written raw. Both Lage values are @.
    const QString itf = dir.write("data/u.itf", "SCNT\nMODL Leitung\nTOPI Netz\nTABL Schacht\nOBJE 1 Z\xfcrich @ @ 0 @ 0 @\nETAB\nENDE\n");
    // The open-file dialog is answered with the model's path.
    dialogs.answerText(ili);
    datasourceInterlis_loadLayer(gs, -1, itf);
    ASSERT_EQ(gs.aLayers.size(), 4u);
    // The transfer text is decoded as Windows-1252, not as UTF-8.
    EXPECT_EQ(value(gs, 0, 0, "Nummer"), QString::fromUtf8("Zürich"));
    // An undefined coordinate gives no point.
    EXPECT_TRUE(geoData_getElemPoints(gs, 0, 0).empty());
    // The model file and a missing path are not taken for INTERLIS 1 transfers.
    EXPECT_TRUE(datasourceInterlis_isInterlis1File(itf));
    EXPECT_FALSE(datasourceInterlis_isInterlis1File(ili));
    EXPECT_FALSE(datasourceInterlis_isInterlis1File(dir.file("missing.itf")));
}

TEST_F(Interlis1Test, ModelAloneGivesEmptyLayers)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    const QString ili = dir.write("m/Leitung.ili", kModel);
    TraceRecorder rec;
    // No transfer is given, only the model file.
    datasourceInterlis_loadLayer(gs, -1, QString(), ili);
    EXPECT_EQ(gs.aLayers.size(), 4u);
    for (const TLayer& l : gs.aLayers) EXPECT_EQ(l.elementCount, 0);
    // The mismatch message appears here too, as there is no transfer model name to compare
    // against.
    EXPECT_TRUE(userMessage(rec, "Modellnamen ITF und ILI stimmen nicht überein."));
    TIliDefModelDescr copy;
    // The model read for this load stays held and can be copied out afterwards.
    datasourceInterlis_getModelDescr(copy);
    EXPECT_EQ(copy.modelName, u"Leitung");
}

TEST_F(Interlis1Test, ModelAloneMakesNoMoreLayersThanTheBudget)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    // 1200 tables, 200 more than the layer budget, and no transfer.
    const QString ili = dir.write("m/Viele.ili", manyTablesModel(1200));
    TraceRecorder rec;
    datasourceInterlis_loadLayer(gs, -1, QString(), ili);
    ASSERT_EQ(gs.aLayers.size(), 1000u);
    EXPECT_EQ(gs.aLayers[999].tableName, u"Netz/T999");
    // Without a transfer there are no objects to count, so the message gives only the number of
    // tables left out.
    EXPECT_TRUE(userMessage(rec, "Die Datei '" + ili + "' ergibt mehr als 1000 Ebenen: 200 weitere Tabellen wurden "
                                 "nicht gelesen (die erste: Netz/T1000)."));
}

TEST_F(Interlis1Test, HeldLinesJoinContinuations)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    const QString itf = writeTransfer();
    // Only the held reader is used here: it keeps the transfer's lines in memory after the load.
    datasourceInterlis_loadLayer(gs, -1, itf);
    const TStringList& lines = datasourceInterlis_heldLines();
    // The backslash and the CONT keyword are dropped, and the two lines are held as one line.
    EXPECT_TRUE(lines.items().contains("OBJE 31 18 17 3 4")) << lines.text().toStdString();
    const std::vector<int>& starts = datasourceInterlis_tableStartLines();
    // Four entries for the four model tables, though the transfer has five TABL lines, because
    // Fremd is not in the model.
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(lines[starts[1]], u"TABL Haltung");
}

TEST_F(Interlis1Test, BigDataCountsAndStandaloneContinuation)
{
    TGeoSet gs;
    geoData_initGeoSet(gs);
    QByteArray itf(kTransfer);
    // A CONT line follows a Schacht object line that does not end with a backslash. Schacht still
    // loads both objects.
    itf.replace("ETAB\r\nTABL Haltung", "CONT abc\r\nETAB\r\nTABL Haltung");
    datasourceInterlisBigData_loadLayer(gs, -1, writeTransfer(itf));
    int elems = -1, points = -1;
    // 77 is a marker value, so the test can see whether the call writes the position.
    qint64 pos = 77;
    // Topic and table names are matched without case. Haltung has 2 objects and 3 points, and the
    // position comes back positive.
    datasourceInterlisBigData_getTableCounts("netz", "HALTUNG", elems, pos, points);
    EXPECT_EQ(elems, 2);
    EXPECT_EQ(points, 3);
    EXPECT_GT(pos, 0);
    qint64 untouched = 77;
    // For a table not in the model, the count is 0 and the position is left unchanged.
    datasourceInterlisBigData_getTableCounts("Netz", "Fremd", elems, untouched, points);
    EXPECT_EQ(elems, 0);
    EXPECT_EQ(untouched, 77);
    ASSERT_EQ(gs.aLayers.size(), 4u);
    EXPECT_EQ(gs.aLayers[0].elementCount, 2);
    // Layers from the streamed reader are not marked read-only.
    EXPECT_FALSE(gs.aLayers[0].isReadOnlyData);
}

}  // namespace
