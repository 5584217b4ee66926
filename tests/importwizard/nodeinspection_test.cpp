// Node inspections, their assignment to GIS nodes and their damages, written into a real target
// geodatabase built by the demo builder.

#include "tests/importwizard/transferlayers.h"
#include "importwizard/engine/nodeinspection.h"

#include "geodata/geodata.h"
#include "tests/importwizard/scriptedquestions.h"
#include "tests/support/endtoendscene.h"
#include "tests/support/testsupport.h"
#include "platform/gdb/gdbfixture.h"
#include "tools/demodata/targetschema.h"

#include <gtest/gtest.h>

using testtext::u8;

namespace {

// Ignores every message, so a run in these tests never waits on a user.
struct SilentUser : ImportUserInteraction {
    void showMessage(const QString&) override {}
};

// Runs the import with only the node side active: each pipe inspection reports success without
// writing anything, and each node inspection goes through importNodeInspection with the mapping
// given here.
class NodeRun : public ImportRun {
public:
    NodeRun(ImportContext& ctx, ImportUserInteraction& user, ValueMapping& mapping)
        : ImportRun(ctx, user), m_mapping(mapping) {}

protected:
    bool writePipeInspection(int) override { return true; }
    bool writeNodeInspection(int index) override { return importNodeInspection(*this, m_ctx, m_mapping, index); }

private:
    // Held by reference, so the mapping must outlive the run; the tests keep it in the Fixture,
    // which lives longer than each NodeRun.
    ValueMapping& m_mapping;
};

// Global id of demo node n; n fills only the final character of the id, so the ids keep their
// length only for single-digit n, as all the cases use.
QString node(int n)
{
    return QStringLiteral("{51000000-0000-4000-8000-00000000000%1}").arg(n);
}

// Per-test state: a temporary directory with a target geodatabase built as demo variant A, an
// empty transfer set, and an import context wired to both. Members are destroyed in reverse order,
// so the mapping, which refers to questions, goes before questions; the destructor body clears the
// set before any member is destroyed.
struct Fixture {
    TestDir dir;
    TGeoSet set;
    ImportContext ctx;
    ScriptedImportQuestions questions;
    std::unique_ptr<ValueMapping> mapping;

    // The build status is only EXPECTed, so a failed build lets the test go on and fail at later
    // checks. The user name, date and order fields are what the run writes as creation and order
    // data. The mapping keeps its ini file in the test directory, and its lookup callback returns
    // an empty optional for every pair.
    Fixture()
    {
        geoData_initGeoSet(set);
        const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
        const gdb::Status built = demodata_createTarget(gdbPath, DemoTargetVariant::A);
        EXPECT_TRUE(built.ok()) << u8(built.message);
        ctx.workspace = gdb::Workspace::open(gdbPath);
        ctx.userName = QStringLiteral("tester");
        ctx.today = encodeDate(2024, 3, 7);
        ctx.order = {dir.write(QStringLiteral("transfer.xtf"), QByteArray("<TRANSFER/>")), QStringLiteral("A-1"),
                     QStringLiteral("Nord"), QStringLiteral("2 - VSA-KEK 2019")};
        ctx.transfer = &set;
        mapping = std::make_unique<ValueMapping>(dir.file(QStringLiteral("inspex.ini")), questions,
                                                 [](const QString&, const QString&) { return std::optional<TStringList>(); });
    }
    ~Fixture() { geoData_clearGeoSet(set); }

    // A GIS node without designation, which no lookup with an empty value may pick.
    void addUnnamedNode()
    {
        // Edits are bracketed by startEditing and stopEditing(true); a failing ASSERT here returns
        // from this helper only, but gtest still marks the test failed.
        ASSERT_TRUE(ctx.workspace.startEditing().ok());
        gdb::Row row = ctx.workspace.openTable(QStringLiteral("awk_abwasserknoten")).createRow();
        ASSERT_FALSE(row.isNull());
        // Writes an empty text into Bezeichnung, giving a node whose designation matches an empty
        // lookup value if the import ever queried one.
        ASSERT_TRUE(row.setText(row.table().findField(QStringLiteral("Bezeichnung")), QString()).ok());
        ASSERT_TRUE(row.store().ok());
        ASSERT_TRUE(ctx.workspace.stopEditing(true).ok());
    }

    // The run stores each transfer object's tid in vsakek_id, so passing u1 or d1 reads the row
    // imported from that object; v starts empty and is returned as the helper leaves it.
    QString value(const QString& table, const QString& column, const QString& tid) const
    {
        QString v;
        frmInspex5_getFirstRowValue(ctx.workspace.openTable(table), column,
                                    gdb::QueryFilter::equals(QStringLiteral("vsakek_id"), tid), v);
        return v;
    }
};

} // namespace

TEST(NodeInspection, NodeName)
{
    // The node name is the designation without a trailing " (#n)" suffix and without the spaces
    // around it; an empty designation stays empty.
    EXPECT_EQ(nodeInspection_nodeName(QStringLiteral("S12 (#2)")), QStringLiteral("S12"));
    EXPECT_EQ(nodeInspection_nodeName(QStringLiteral(" S12  (#3)")), QStringLiteral("S12"));
    EXPECT_EQ(nodeInspection_nodeName(QStringLiteral("S12")), QStringLiteral("S12"));
    EXPECT_EQ(nodeInspection_nodeName(QString()), QString());
}

// Each case imports one inspection u1 with one damage d1 into a fresh fixture, then checks which
// node it was assigned to and which lookup lines reached the validation list.
TEST(NodeInspection, NodeLookupAndReportedLines)
{
    const struct {
        const char* name;
        const char* sia405;
        const char* extref;
        QString expectedNode;   // '' when not found
        QStringList lines;      // lookup lines of the validation list
    } cases[] = {
        {"S3", "CH000S3", "", node(3), {}},
        // through the structure B1 that node S5 refers to
        {"S5", "CH000B1", "", node(5), {}},
        {"S5", "", "{B1000000-0000-4000-8000-000000000001}", node(5), {}},
        // both references: the global id wins; the name disagrees with it
        {"S3", "CH000S3", "{51000000-0000-4000-8000-000000000002}", node(2),
         {QStringLiteral("Different Nodes \"%1\" <> \"%2\".").arg(node(3), node(2))}},
        // by name only, suffix of a repeated designation removed
        {"S4 (#2)", "", "", node(4), {QStringLiteral("Different Nodes \"%1\" <> \"\".").arg(node(4))}},
        {"Schacht 'A'", "", "", node(8), {QStringLiteral("Different Nodes \"%1\" <> \"\".").arg(node(8))}},
        // nothing found: an unknown Sia405 id names no structure either, and the empty structure id
        // must not pick a node without "bauwerk_ref"
        {"S12 (#2)", "CH000XX", "", QString(), {QStringLiteral("Knoten \"S12 (#2)\" nicht gefunden.")}},
        {"S12", "", "", QString(), {QStringLiteral("Knoten \"S12\" nicht gefunden.")}},
        // a designation that is only the suffix leaves no name to look up
        {" (#2)", "", "", QString(), {QStringLiteral("Knoten \" (#2)\" nicht gefunden.")}},
    };
    // A new Fixture per case means no row written by one case can be found by the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The unnamed node is present in every case, so the not-found cases prove that an empty
        // name or empty structure id never selects it.
        f.addUnnamedNode();
        // AbwasserbauwerkRefRef carries the Sia405 id and AbwasserbauwerkRefExtref the global id
        // of the referenced node or structure.
        addTransferLayer(f.set, QStringLiteral("KEK.Untersuchung"),
                 {"tid", "bezeichnung", "AbwasserbauwerkRefRef", "AbwasserbauwerkRefExtref"},
                 {{"u1", QString::fromUtf8(c.name), QString::fromUtf8(c.sia405), QString::fromUtf8(c.extref)}});
        addTransferLayer(f.set, QStringLiteral("KEK.normschachtschaden"), {"tid", "UntersuchungRefRef"}, {{"d1", "u1"}});
        // Index 0 selects the only inspection of the transfer layer for this run.
        f.ctx.selectedInspections = {0};
        SilentUser user;
        NodeRun run(f.ctx, user, *f.mapping);
        // The run succeeds even when no node is found; on failure the whole validation list is
        // printed to show why.
        ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
        QStringList lookupLines;
        // Only node lookup lines are compared: disagreements start with "Different" and misses
        // with "Knoten", so any other warning the run writes does not affect the case.
        for (const QString& line : f.ctx.validationLines)
            if (line.startsWith(QStringLiteral("Different")) || line.startsWith(QStringLiteral("Knoten \"")))
                lookupLines << line;
        EXPECT_EQ(lookupLines, c.lines);
        // An inspection without a node is still counted and written, with an empty knoten_ref, and
        // counts once as not assigned.
        EXPECT_EQ(f.ctx.counters.nodeInspectionsNotAssigned, c.expectedNode.isEmpty() ? 1 : 0);
        EXPECT_EQ(f.ctx.counters.nodeInspections, 1);
        EXPECT_EQ(f.value(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("knoten_ref"), QStringLiteral("u1")),
                  c.expectedNode);
        // The knoten column holds the cleaned designation whether or not a node was found; for "
        // (#2)" that is the empty string.
        EXPECT_EQ(f.value(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("knoten"), QStringLiteral("u1")),
                  nodeInspection_nodeName(QString::fromUtf8(c.name)));
    }
}

// Imports one inspection with two damages and checks each mapped column on the inspection row and
// on the damage rows, plus the warnings for a value and for columns the target cannot take.
TEST(NodeInspection, WrittenRows)
{
    Fixture f;
    addTransferLayer(f.set, QStringLiteral("KEK.Untersuchung"),
             {"tid", "bezeichnung", "Zeitpunkt", "Operateur", "Fahrzeug", "Geraet", "Kosten", "Bemerkung", "Anmerkung",
              "Letzte_Aenderung"},
             {{"u1", "S1", "20230115", QString::fromUtf8("M\xc3\x83\xc2\xbcller"), "TV3", "Cam", "120", "pipe note",
               "node note", "20240101"}});
    addTransferLayer(f.set, QStringLiteral("KEK.normschachtschaden"),
             {"tid", "UntersuchungRefRef", "Anmerkung", "Distanz", "Verbindung", "Videozaehlerstand",
              "Streckenschaden", "SchadenlageAnfang", "SchadenlageEnde", "Quantifizierung1", "Quantifizierung2",
              "Schachtschadencode", "Schachtbereich", "Ansichtsparameter"},
             {{"d1", "u1", "crack", "1.5", "V1", "01:02:03:45", "A1", "3", "9", "2.5", "4.5", "DAB", "D", "P"},
              {"d2", "u1", "", "", "", "01:02:03:4", "", "", "", "", "", "", "", ""}});
    f.ctx.selectedInspections = {0};
    SilentUser user;
    NodeRun run(f.ctx, user, *f.mapping);
    ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));

    const QString insp = QStringLiteral("awz_inspektion_knoten");
    const auto iv = [&](const char* column) { return f.value(insp, QLatin1String(column), QStringLiteral("u1")); };
    EXPECT_EQ(iv("knoten"), QStringLiteral("S1"));
    // S1 has no Sia405 or global id reference here, so the node is found by name only.
    EXPECT_EQ(iv("knoten_ref"), node(1));
    // Dates written yyyymmdd in the transfer are read back as dd.mm.yyyy: 20230115 becomes
    // 15.01.2023.
    EXPECT_EQ(iv("insp_datum"), QStringLiteral("15.01.2023"));
    EXPECT_EQ(iv("kv_last_edited_date"), QStringLiteral("01.01.2024"));
    EXPECT_EQ(iv("untersucher"), QString::fromUtf8("M\xc3\xbcller"));
    EXPECT_EQ(iv("Fahrzeug"), QStringLiteral("TV3"));
    EXPECT_EQ(iv("Geraet"), QStringLiteral("Cam"));
    EXPECT_EQ(iv("Kosten"), QStringLiteral("120"));
    // The inspection's Bemerkung takes the transfer's Anmerkung ("node note"), not its Bemerkung
    // ("pipe note").
    EXPECT_EQ(iv("Bemerkung"), QStringLiteral("node note"));
    EXPECT_EQ(iv("KV_CREATED_USER"), QStringLiteral("tester"));
    // orderGlobalId is filled by the run; the inspection and each damage refer to the order
    // through auftrag_ref.
    EXPECT_EQ(iv("auftrag_ref"), f.ctx.orderGlobalId);
    // The generated global id of the inspection row is what each damage row refers to in
    // insp_knoten_ref.
    const QString inspectionGlobalId = iv("globalid");
    ASSERT_FALSE(inspectionGlobalId.isEmpty());

    const QString dmg = QStringLiteral("AWZ_ZUSTAND_Knoten");
    const auto dv = [&](const char* tid, const char* column) {
        return f.value(dmg, QLatin1String(column), QLatin1String(tid));
    };
    EXPECT_EQ(dv("d1", "insp_knoten_ref"), inspectionGlobalId);
    EXPECT_EQ(dv("d1", "auftrag_ref"), f.ctx.orderGlobalId);
    EXPECT_EQ(dv("d1", "bemerkung"), QStringLiteral("crack"));
    EXPECT_EQ(dv("d1", "distanz"), QStringLiteral("1.5"));
    EXPECT_EQ(dv("d1", "verbindung"), QStringLiteral("V1"));
    // The counter is hh:mm:ss:ff with ff in hundredths: 01:02:03:45 is 1*3600 + 2*60 + 3 = 3723
    // seconds, and 3723000 + 45*10 = 3723450 milliseconds.
    EXPECT_EQ(dv("d1", "videozaehler_ms"), QStringLiteral("3723450"));
    EXPECT_EQ(dv("d1", "videozaehler"), QStringLiteral("3723"));
    EXPECT_EQ(dv("d1", "streckenschaden"), QStringLiteral("A1"));
    EXPECT_EQ(dv("d1", "vonpos"), QStringLiteral("3"));
    EXPECT_EQ(dv("d1", "bispos"), QStringLiteral("9"));
    EXPECT_EQ(dv("d1", "QUANT1NUM"), QString());   // 2.5 does not go into a whole-number column
    EXPECT_EQ(dv("d1", "QUANT2NUM"), QStringLiteral("4.5"));
    EXPECT_EQ(dv("d1", "INSP_CODE_LANG"), QStringLiteral("DAB"));
    EXPECT_EQ(dv("d1", "SCHACHTBEREICH"), QStringLiteral("D"));
    EXPECT_EQ(dv("d1", "ANSICHTSPARAMETER"), QStringLiteral("P"));
    EXPECT_EQ(dv("d1", "U_Schachtschadencode"), QStringLiteral("DAB"));
    // 01:02:03:4 has a one-digit last field and is rejected, so both counter columns stay empty.
    EXPECT_EQ(dv("d2", "videozaehler_ms"), QString());
    EXPECT_EQ(dv("d2", "videozaehler"), QString());
    // Both damages are counted, including d2 whose other columns are all empty.
    EXPECT_EQ(f.ctx.counters.nodeDamages, 2);

    const QStringList& lines = f.ctx.validationLines;
    // The rejected 2.5 is reported with the table and column it could not go into.
    EXPECT_TRUE(lines.contains(
        QStringLiteral("WARNING: can not store value \"2.5\" in table \"AWZ_ZUSTAND_Knoten\", column \"QUANT1NUM\".")));
    // the node inspection table has no copy columns: one warning per column, once
    for (const char* column : {"tid", "bezeichnung", "Zeitpunkt", "Operateur", "Anmerkung"})
        EXPECT_EQ(lines.count(QStringLiteral("WARNING: column \"U_%1\" does not exist in table \"awz_inspektion_knoten\".")
                                  .arg(QLatin1String(column))),
                  1)
            << column;
    // Distanz has no copy column in the damage table either, while U_Schachtschadencode exists and
    // receives the code, so that column gets no warning.
    EXPECT_EQ(lines.count(QStringLiteral("WARNING: column \"U_Distanz\" does not exist in table \"AWZ_ZUSTAND_Knoten\".")), 1);
    EXPECT_FALSE(lines.contains(QStringLiteral("WARNING: column \"U_Schachtschadencode\" does not exist in table \"AWZ_ZUSTAND_Knoten\".")));
}

TEST(NodeInspection, InspectorAndRemarkOfCurrentTransfers)
{
    // VSA-KEK 2019 and 2020 exports carry "Ausfuehrender" and "Bemerkung" on the inspection and have
    // no "Operateur" or "Anmerkung" there; older ones have both pairs, and their node columns win.
    const struct {
        const char* name;
        QStringList columns;
        QStringList values;
        const char* inspector;
        const char* remark;
    } cases[] = {
        {"current export", {"tid", "Bezeichnung", "Ausfuehrender", "Bemerkung"}, {"u1", "S1", "Huber AG", "Deckel lose"},
         "Huber AG", "Deckel lose"},
        {"older export",
         {"tid", "Bezeichnung", "Operateur", "Ausfuehrender", "Anmerkung", "Bemerkung"},
         {"u1", "S1", "Meier", "Huber AG", "Schacht S1", "Deckel lose"},
         "Meier", "Schacht S1"},
        {"empty node columns",
         {"tid", "Bezeichnung", "Operateur", "Ausfuehrender", "Anmerkung", "Bemerkung"},
         {"u1", "S1", "", "Huber AG", "", "Deckel lose"},
         "Huber AG", "Deckel lose"},
    };
    // The column list differs per case, so each case builds its own inspection layer in a fresh
    // fixture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        addTransferLayer(f.set, QStringLiteral("KEK.Untersuchung"), c.columns, {c.values});
        addTransferLayer(f.set, QStringLiteral("KEK.normschachtschaden"), {"tid", "UntersuchungRefRef"}, {{"d1", "u1"}});
        f.ctx.selectedInspections = {0};
        SilentUser user;
        NodeRun run(f.ctx, user, *f.mapping);
        ASSERT_TRUE(run.run()) << u8(f.ctx.validationLines.join(u'\n'));
        const QString gdbPath = f.ctx.workspace.pathName();
        f.ctx = ImportContext();   // the workspace is closed, so that GDAL reads what the run saved
        // readWithGdal opens the saved geodatabase itself, apart from the run's workspace; exactly
        // one inspection row must be there.
        const auto tables = e2e::readWithGdal(gdbPath, {QStringLiteral("awz_inspektion_knoten")});
        const auto& rows = tables.value(QStringLiteral("awz_inspektion_knoten")).rows;
        ASSERT_EQ(rows.size(), 1);
        // By the cases, untersucher takes Operateur when it is present and not empty, else
        // Ausfuehrender; Bemerkung takes Anmerkung under the same rule, else the transfer's
        // Bemerkung.
        EXPECT_EQ(rows[0].get(QStringLiteral("untersucher")), QString::fromUtf8(c.inspector));
        EXPECT_EQ(rows[0].get(QStringLiteral("Bemerkung")), QString::fromUtf8(c.remark));
    }
}

namespace {

// Several rows share a key; the second S1 differs only in case, the third is written like the first.
// Ä1 and ä1 differ outside A-Z.
struct LookupTables {
    TestDir dir;
    gdb::Workspace ws;
    // Opened from the workspace with a different letter case than the fixture declares; the isNull
    // checks require that the name still resolves.
    gdb::Table nodes;
    gdb::Table structures;

    // The fixture text declares each table with its fields and rows, and each row sets only the
    // fields it names: node 4 has no designation, and only nodes 2 and 3 carry a bauwerk_ref, both
    // pointing at structure B. Rows are listed in this order, so "first row" means the lower
    // global id here.
    LookupTables()
    {
        const QString gdbPath = dir.file(QStringLiteral("nodes.gdb"));
        const gdb::Status built = gdb::fixture_build(gdbPath, QString::fromUtf8(
            "table awk_abwasserknoten point\n"
            "field Bezeichnung string 50\nfield Sia405_id string 50\nfield bauwerk_ref guid\nfield globalid globalid\n"
            "row Bezeichnung=S2 | Sia405_id=CH2 | globalid={00000000-0000-4000-8000-000000000001} | shape=POINT(0 0)\n"
            "row Bezeichnung=s1 | Sia405_id=ch1 | bauwerk_ref={B0000000-0000-4000-8000-00000000000B} | "
            "globalid={00000000-0000-4000-8000-000000000002} | shape=POINT(1 0)\n"
            "row Bezeichnung=S1 | Sia405_id=CH1 | bauwerk_ref={B0000000-0000-4000-8000-00000000000B} | "
            "globalid={00000000-0000-4000-8000-000000000003} | shape=POINT(2 0)\n"
            "row Sia405_id=CH3 | globalid={00000000-0000-4000-8000-000000000004} | shape=POINT(3 0)\n"
            "row Bezeichnung=\xc3\x84" "1 | globalid={00000000-0000-4000-8000-000000000005} | shape=POINT(4 0)\n"
            "row Bezeichnung=Schacht 'A' | globalid={00000000-0000-4000-8000-000000000006} | shape=POINT(5 0)\n"
            "table AWK_Abwasserbauwerk point\n"
            "field bezeichnung string 50\nfield Sia405_id string 50\nfield globalid globalid\n"
            "row Sia405_id=CHB | globalid={B0000000-0000-4000-8000-00000000000B} | shape=POINT(0 9)\n"
            "row Sia405_id=chb | globalid={B0000000-0000-4000-8000-00000000000C} | shape=POINT(1 9)\n"
            "row Sia405_id=CHX | globalid={B0000000-0000-4000-8000-00000000000D} | shape=POINT(2 9)\n"));
        EXPECT_TRUE(built.ok()) << u8(built.message);
        ws = gdb::Workspace::open(gdbPath);
        nodes = ws.openTable(QStringLiteral("AWK_Abwasserknoten"));
        structures = ws.openTable(QStringLiteral("AWK_Abwasserbauwerk"));
        EXPECT_FALSE(nodes.isNull());
        EXPECT_FALSE(structures.isNull());
    }
};

// Global id of fixture node or structure suffix last; last is the single final character.
QString nodeId(const char* last)
{
    return QStringLiteral("{00000000-0000-4000-8000-00000000000%1}").arg(QLatin1String(last));
}

// One lookup: a pointer to the LookupTables member to search, the column, the value, and the
// global id expected, empty when nothing may match.
struct LookupCase {
    const gdb::Table LookupTables::*table;
    const char* column;
    QString value;
    QString expected;
};

// Matching ignores case for A-Z only: S1 and s1 both give node 2, the first of the two rows, and
// CH1 gives node 2 through ch1. A trailing space, an empty value, an unknown column or an unknown
// id give nothing, and guid values match whatever the case of their hex digits.
const LookupCase kLookupCases[] = {
    {&LookupTables::nodes, "bezeichnung", QStringLiteral("S1"), nodeId("2")},
    {&LookupTables::nodes, "Bezeichnung", QStringLiteral("s1"), nodeId("2")},
    {&LookupTables::nodes, "bezeichnung", QStringLiteral("S2"), nodeId("1")},
    {&LookupTables::nodes, "bezeichnung", QString::fromUtf8("\xc3\x84" "1"), nodeId("5")},
    {&LookupTables::nodes, "bezeichnung", QString::fromUtf8("\xc3\xa4" "1"), QString()},
    {&LookupTables::nodes, "bezeichnung", QStringLiteral("Schacht 'A'"), nodeId("6")},
    {&LookupTables::nodes, "bezeichnung", QStringLiteral("schacht 'a'"), nodeId("6")},
    {&LookupTables::nodes, "bezeichnung", QStringLiteral("S1 "), QString()},
    {&LookupTables::nodes, "bezeichnung", QString(), QString()},
    {&LookupTables::nodes, "Sia405_id", QStringLiteral("CH1"), nodeId("2")},
    {&LookupTables::nodes, "Sia405_id", QStringLiteral("CH3"), nodeId("4")},
    {&LookupTables::nodes, "bauwerk_ref", QStringLiteral("{B0000000-0000-4000-8000-00000000000B}"), nodeId("2")},
    {&LookupTables::nodes, "bauwerk_ref", QStringLiteral("{b0000000-0000-4000-8000-00000000000b}"), nodeId("2")},
    {&LookupTables::nodes, "globalid", nodeId("3"), nodeId("3")},
    {&LookupTables::nodes, "globalid", QStringLiteral("{00000000-0000-4000-8000-00000000000F}"), QString()},
    {&LookupTables::nodes, "gibtsnicht", QStringLiteral("S1"), QString()},
    {&LookupTables::structures, "Sia405_id", QStringLiteral("CHB"), QStringLiteral("{B0000000-0000-4000-8000-00000000000B}")},
    {&LookupTables::structures, "globalid", QStringLiteral("{B0000000-0000-4000-8000-00000000000C}"),
     QStringLiteral("{B0000000-0000-4000-8000-00000000000C}")},
    {&LookupTables::structures, "bezeichnung", QStringLiteral("B1"), QString()},
};

// Every case gives what the query finds.
void expectLookupCases(LookupTables& t, NodeLookups& lookups)
{
    for (const LookupCase& c : kLookupCases) {
        SCOPED_TRACE(std::string(c.column) + " = " + u8(c.value));
        // The member pointer picks the nodes or structures table of this fixture.
        const gdb::Table& table = t.*(c.table);
        const QString column = QString::fromLatin1(c.column);
        EXPECT_EQ(lookups.globalIdWhere(table, column, c.value), c.expected);
        // The direct query is skipped for an empty value; there only globalIdWhere is checked, and
        // it must not pick node 4, which has no designation.
        if (!c.value.isEmpty()) {
            QString queried;
            frmInspex5_getFirstRowValue(table, QStringLiteral("globalid"), gdb::QueryFilter::equals(column, c.value),
                                        queried);
            // The direct query must agree with the lookup, so each expectation also describes how
            // the geodatabase's own query matches.
            EXPECT_EQ(queried, c.expected);
        }
    }
}

} // namespace

// Without expectLookups every lookup is answered by a query on the table.
TEST(NodeInspection, LookupsGiveTheFirstRowTheQueryFinds)
{
    LookupTables t;
    NodeLookups lookups;
    expectLookupCases(t, lookups);
}

TEST(NodeInspection, ExpectedLookupsReadOnlyTheirRowsAndGiveTheQueriedResults)
{
    LookupTables t;
    NodeLookups lookups;
    // The structures CHB and chb (by "Sia405_id"); the nodes ch1 and CH1 (by "Sia405_id" and by the
    // structure CHB in "bauwerk_ref"), the node 3 (by "globalid") and Schacht 'A' (by name).
    lookups.expectLookups(t.nodes, t.structures, {QStringLiteral("ch1"), QStringLiteral("chB")}, {nodeId("3")},
                          {QStringLiteral("SCHACHT 'a'")});
    // CH1 is answered from the index with the first matching row in table order, node 2, the same
    // as a query would give.
    EXPECT_EQ(lookups.globalIdWhere(t.nodes, QStringLiteral("Sia405_id"), QStringLiteral("CH1")), nodeId("2"));
    // Only the two structures whose Sia405_id matches chB are indexed; CHX is not.
    EXPECT_EQ(lookups.indexedRowCount(t.structures), 2);
    // Nodes 2 and 3 match several of the keys but are indexed once each, and node 6 matches the
    // name, giving three.
    EXPECT_EQ(lookups.indexedRowCount(t.nodes), 3);
    // Whatever else is asked is queried.
    expectLookupCases(t, lookups);
}
