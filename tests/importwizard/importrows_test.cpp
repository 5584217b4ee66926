// Row and edit-session helpers of the import on file geodatabases built by the tests.

#include "importwizard/engine/importrows.h"

#include "foundation/datetime.h"
#include "foundation/strings.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

using namespace gdb;

namespace {

// The schema builds two tables. AWZ_FILM has one column per field type converted below and three
// rows whose bezeichnung values hold quotes and SQL-like text, so the where-clause test can tell
// an exact match from an injected condition. awz_auftrag has one short text column and serves as a
// second table for per-table warnings and edit sessions.
const char* const kSchema = R"(
table AWZ_FILM
field kurz short
field lang long
field zahl double
field einfach float
field text string 254
field kurztext string 10
field guid guid
field datum date
field bezeichnung string 50
row bezeichnung=Schacht 'A'
row bezeichnung=Schacht
row bezeichnung=Schacht 'A' or 1=1
table awz_auftrag
field nummer string 20
)";

// A file geodatabase made from kSchema, opened for writing.
struct Fixture {
    // Members are initialised in declaration order, so dir must stay above path, which is computed
    // from it.
    TestDir dir;
    QString path = dir.file("ziel.gdb");
    Workspace ws;
    Table film;
    Table auftrag;

    // Failures here are only reported with EXPECT and the constructor goes on, so a test after a
    // failed build sees null tables rather than stopping at this point.
    Fixture()
    {
        const Status s = fixture_build(path, QString::fromUtf8(kSchema));
        EXPECT_TRUE(s.ok()) << s.message.toStdString();
        ws = Workspace::open(path);
        film = ws.openTable("AWZ_FILM");
        auftrag = ws.openTable("awz_auftrag");
        EXPECT_FALSE(film.isNull());
        EXPECT_FALSE(auftrag.isNull());
    }
};

// The value of a field as stored, read back through a new search of the row.
QString storedValue(const Table& table, qint64 oid, const QString& field)
{
    // The row is read back through the table rather than from the Row just stored, so the check
    // shows what reached the file, including cut and nulled values. The "<no row>" placeholder
    // keeps a missing row apart from a null value, which ARC_GetFieldValue reads as "".
    Row row = table.getRow(oid);
    QString value = QStringLiteral("<no row>");
    if (!row.isNull())
        ARC_GetFieldValue(row, field, value);
    return value;
}

} // namespace

// ---- conversions ----------------------------------------------------------------------------------

TEST(ImportRows, ConversionByFieldType)
{
    // text300 is longer than the 254-wide text column, so storing it must cut it and report the
    // cut.
    const QString text300 = QString(300, u'x');
    const QString guid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    struct Case {
        const char* field;
        QString value;
        QString stored;   // read back after store ('' = null)
        bool warned;
        int cutTo = 0; // stored cut to this length, which is reported with the whole value
    };
    // Either decimal separator is accepted, but grouping ("1,234.5"), inner spaces and fractions
    // in integer columns are refused. "99999999999" and "70000" overflow the long and short
    // columns. An empty value stores null and gives no warning. The guid case reports 38, the
    // length of the braced form that is kept once the trailing text is dropped.
    const Case cases[] = {
        {"zahl", "12,5", "12.5", false},
        {"zahl", "12.5", "12.5", false},
        {"zahl", "-0,25", "-0.25", false},
        {"zahl", "1,234.5", "", true},
        {"zahl", "12 5", "", true},
        {"zahl", "abc", "", true},
        {"einfach", "2,5", "2.5", false},
        {"lang", "12", "12", false},
        {"lang", "-7", "-7", false},
        {"lang", "12.0", "", true},
        {"lang", "12,5", "", true},
        {"lang", "99999999999", "", true},
        {"lang", "", "", false},
        {"kurz", "", "", false},
        {"kurz", "300", "300", false},
        {"kurz", "70000", "", true},
        {"zahl", "", "", false},
        {"text", text300, text300.left(254), false, 254},
        {"text", "Müller", "Müller", false},
        {"kurztext", "abcdefghijKLMN", "abcdefghij", false, 10},
        // A character outside the basic plane counts as one and is not split.
        {"kurztext", QString("123456789") + QString::fromUcs4(U"\U0001F600") + "z",
         QString("123456789") + QString::fromUcs4(U"\U0001F600"), false, 10},
        // Ten characters in eleven UTF-16 units fit the column: nothing is cut, nothing reported.
        {"kurztext", QString("123456789") + QString::fromUcs4(U"\U0001F600"),
         QString("123456789") + QString::fromUcs4(U"\U0001F600"), false},
        {"guid", guid + "-trailing text", guid, false, 38},
        {"guid", "not a guid", "", true},
        {"datum", "15.01.2023", "15.01.2023", false},
        {"datum", "20230115", "15.01.2023", false},
        {"datum", "31.02.2023", "", true},
    };
    // Every case runs under both separators: "12,5" must store 12.5 whichever separator the scope
    // sets, so conversion does not follow that setting. Each pass gets a new Fixture, so rows from
    // the first pass never appear in the second.
    for (const QChar separator : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(separator);
        Fixture fx;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.field) + " <- " + c.value.toStdString() + " with separator " +
                         QString(separator).toStdString());
            // Each case collects into its own list, so the expected number of warning lines
            // belongs to that one value.
            QStringList lines;
            FrmInspex5RowState state;
            state.addValidationLine = [&](const QString& line) { lines << line; };
            Status s;
            Row row = fx.film.createRow(&s);
            ASSERT_TRUE(s.ok()) << s.message.toStdString();
            // A cut value still returns ok and is only reported. This is why the cutTo cases
            // expect success, and why set.ok() mirrors warned exactly.
            const Status set = frmInspex5_setFieldValue(state, row, c.field, c.value);
            EXPECT_EQ(set.ok(), !c.warned);
            s = row.store();
            ASSERT_TRUE(s.ok()) << s.message.toStdString();
            // GUIDs are upper-cased before comparing, because the test does not depend on the case
            // in which the column reads back; the expected literal is upper case.
            QString stored = storedValue(fx.film, row.oid(), c.field);
            if (QString(c.field) == "guid")
                stored = stored.toUpper();
            EXPECT_EQ(stored, c.stored);
            if (c.warned) {
                // A failed conversion gives exactly one English line, with the raw input and the
                // field name as passed.
                ASSERT_EQ(lines.size(), 1);
                EXPECT_EQ(lines[0], QString("WARNING: can not store value \"%1\" in table \"AWZ_FILM\", column \"%2\".")
                                        .arg(c.value, c.field));
            } else if (c.cutTo > 0) {
                // A cut is reported with the whole input, not the stored part, and with the limit
                // in characters. For example, "abcdefghijKLMN" in kurztext reports 10 and stores
                // "abcdefghij".
                EXPECT_EQ(lines, QStringList{QString::fromUtf8("WARNUNG: Wert \"%1\" in Tabelle \"AWZ_FILM\", Spalte "
                                                               "\"%2\" auf %3 Zeichen gekürzt.")
                                                 .arg(c.value, c.field, QString::number(c.cutTo))});
            } else {
                EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            }
            // The generic routine converts alike.
            Row again = fx.film.createRow();
            EXPECT_EQ(ARC_SetFieldValue(again, c.field, c.value).ok(), !c.warned);
        }
    }
}

// lang holds 41 after the first call. Both failed calls leave it unchanged. "LANG" still finds the
// column despite its case, so each bad value gives a conversion warning of its own, two lines in
// total, rather than a missing-column warning.
TEST(ImportRows, FailedValueKeepsTheFieldAndWarnsEveryTime)
{
    Fixture fx;
    QStringList lines;
    FrmInspex5RowState state;
    state.addValidationLine = [&](const QString& line) { lines << line; };
    Row row = fx.film.createRow();
    ASSERT_TRUE(frmInspex5_setFieldValue(state, row, "lang", "41").ok());
    EXPECT_FALSE(frmInspex5_setFieldValue(state, row, "lang", "12.0").ok());
    EXPECT_FALSE(frmInspex5_setFieldValue(state, row, "LANG", "12.0").ok());
    ASSERT_TRUE(row.store().ok());
    EXPECT_EQ(storedValue(fx.film, row.oid(), "lang"), "41");
    EXPECT_EQ(lines.size(), 2);
}

TEST(ImportRows, StringWithoutLengthIsNotCut)
{
    TestDir dir;
    const QString path = dir.file("frei.gdb");
    ASSERT_TRUE(fixture_build(path, "table awz_auftrag\nfield nummer string 20\n").ok());
    // A text column without a width, as other programs create them.
    {
        // The column is added through the GDAL C API with width 0. The dataset is closed before
        // Workspace::open so that the change is written out first.
        GDALDatasetH ds = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr,
                                     nullptr, nullptr);
        ASSERT_NE(ds, nullptr);
        OGRLayerH layer = GDALDatasetGetLayerByName(ds, "awz_auftrag");
        ASSERT_NE(layer, nullptr);
        OGRFieldDefnH def = OGR_Fld_Create("frei", OFTString);
        OGR_Fld_SetWidth(def, 0);
        ASSERT_EQ(OGR_L_CreateField(layer, def, TRUE), OGRERR_NONE);
        OGR_Fld_Destroy(def);
        GDALClose(ds);
    }
    Workspace ws = Workspace::open(path);
    Table t = ws.openTable("awz_auftrag");
    const int index = t.findField("frei");
    ASSERT_GE(index, 0);
    const int length = t.field(index).length;
    // If the driver still reports a width, the text is 20 characters longer than it and must be
    // cut to that width. Otherwise 5000 characters must come back whole.
    const QString text(length > 0 ? length + 20 : 5000, u'y');
    FrmInspex5RowState state;
    Row row = t.createRow();
    ASSERT_TRUE(frmInspex5_setFieldValue(state, row, "frei", text).ok());
    ASSERT_TRUE(row.store().ok());
    const QString stored = storedValue(t, row.oid(), "frei");
    EXPECT_EQ(stored, length > 0 ? text.left(length) : text);
}

TEST(ImportRows, CutToFieldLength)
{
    const QString smiley = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString text;
        int length;
        QString expected;
    };
    // Lengths count characters, not UTF-16 units, and a surrogate pair is never split.
    // "ab"+smiley+"cd" cut to 3 keeps the smiley whole (four units), while at 2 the smiley is
    // dropped. A length of zero or below means no limit.
    const Case cases[] = {
        {QString(300, u'x'), 254, QString(254, u'x')},
        {QString(300, u'x'), 0, QString(300, u'x')},
        {QString(300, u'x'), -1, QString(300, u'x')},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"ab" + smiley + "cd", 3, "ab" + smiley},
        {"ab" + smiley + "cd", 2, "ab"},
        {smiley + smiley, 1, smiley},
        {"", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + std::to_string(c.length));
        EXPECT_EQ(ARC_cutToFieldLength(c.text, c.length), c.expected);
    }
}

// ---- warnings about missing columns ------------------------------------------------------------------

TEST(ImportRows, MissingColumnIsReportedOncePerTableAndColumn)
{
    Fixture fx;
    QStringList lines;
    FrmInspex5RowState state;
    state.addValidationLine = [&](const QString& line) { lines << line; };
    // A preset marks a column as already reported, so the later "U_VOREINGESTELLT" call still
    // returns NotFound but adds no line.
    state.presetWarnedColumn("AWZ_FILM", "U_Voreingestellt");

    Row film1 = fx.film.createRow();
    Row film2 = fx.film.createRow();
    Row auftrag = fx.auftrag.createRow();
    // film1 and film2 are different rows of one table. The second call's "u_fehlt" matches the
    // first key regardless of case and is not reported again, while the same column on awz_auftrag
    // is reported. Each line keeps the column name as first written and the table name as stored.
    // An empty value is still checked against the columns.
    EXPECT_EQ(frmInspex5_setFieldValue(state, film1, "U_Fehlt", "1").code, StatusCode::NotFound);
    EXPECT_EQ(frmInspex5_setFieldValue(state, film2, "u_fehlt", "2").code, StatusCode::NotFound);
    EXPECT_EQ(frmInspex5_setFieldValue(state, film1, "U_VOREINGESTELLT", "3").code, StatusCode::NotFound);
    EXPECT_EQ(frmInspex5_setFieldValue(state, auftrag, "U_Fehlt", "4").code, StatusCode::NotFound);
    EXPECT_EQ(frmInspex5_setFieldValue(state, film1, "U_Anders", "").code, StatusCode::NotFound);

    const QStringList expected = {
        "WARNING: column \"U_Fehlt\" does not exist in table \"AWZ_FILM\".",
        "WARNING: column \"U_Fehlt\" does not exist in table \"awz_auftrag\".",
        "WARNING: column \"U_Anders\" does not exist in table \"AWZ_FILM\".",
    };
    EXPECT_EQ(lines, expected);
    // Keys are lower-case "table.column". Lookups through isWarnedColumn therefore ignore case,
    // and slWarnedColumns can be searched with a plain literal.
    EXPECT_TRUE(state.isWarnedColumn("awz_film", "U_FEHLT"));
    EXPECT_TRUE(state.slWarnedColumns.contains("awz_auftrag.u_fehlt"));
    EXPECT_TRUE(state.slWarnedColumns.contains("awz_film.u_voreingestellt"));
}

TEST(ImportRows, OwnerBeforeTheTableNameIsDropped)
{
    // Only the part after the last dot is kept, however many qualifiers come before it.
    EXPECT_EQ(frmInspex5_tableNameOf("OWNER.AWZ_FILM"), "AWZ_FILM");
    EXPECT_EQ(frmInspex5_tableNameOf("db.OWNER.AWZ_FILM"), "AWZ_FILM");
    EXPECT_EQ(frmInspex5_tableNameOf("AWZ_FILM"), "AWZ_FILM");
    EXPECT_EQ(frmInspex5_warnedColumnKey("OWNER.AWZ_FILM", "U_Datei"), "awz_film.u_datei");

    // A key preset with the owner matches the table without it, and the other way round.
    FrmInspex5RowState state;
    // Keys are built from the table name without its owner, so the preset and every lookup below
    // meet at "awz_film.u_datei". Another table with the same column name does not match.
    state.presetWarnedColumn("OWNER.AWZ_FILM", "U_Datei");
    EXPECT_TRUE(state.isWarnedColumn("AWZ_FILM", "u_datei"));
    EXPECT_TRUE(state.isWarnedColumn("other.awz_film", "U_DATEI"));
    EXPECT_FALSE(state.isWarnedColumn("awz_auftrag", "U_Datei"));
}

TEST(ImportRows, NullRowReadsEmptyAndWritesNothing)
{
    // A default Row is null. Reading it clears the output to "" instead of leaving "old". Writing
    // to it fails without calling addValidationLine, so a null row is never reported as a missing
    // column.
    Row none;
    QString value = "old";
    ARC_GetFieldValue(none, "x", value);
    EXPECT_EQ(value, "");
    EXPECT_FALSE(ARC_SetFieldValue(none, "x", "1").ok());
    FrmInspex5RowState state;
    int calls = 0;
    state.addValidationLine = [&](const QString&) { ++calls; };
    EXPECT_FALSE(frmInspex5_setFieldValue(state, none, "x", "1").ok());
    EXPECT_EQ(calls, 0);

    Fixture fx;
    Row row = fx.film.createRow();
    value = "old";
    // A missing column and a column not yet set both read as "". zahl is unset here because the
    // new row was never given a value.
    ARC_GetFieldValue(row, "fehlt", value);
    EXPECT_EQ(value, "");
    value = "old";
    ARC_GetFieldValue(row, "zahl", value);
    EXPECT_EQ(value, "");
}

// ---- first row of a where clause -----------------------------------------------------------------------

TEST(ImportRows, FirstRowValue)
{
    Fixture fx;
    struct Case {
        QString where;
        QString expected;
        bool ok;
    };
    // Values quoted by QueryFilter::quoteValue must match only the row with exactly that text. The
    // case containing "or 1=1" returns its own row and no other. "Schacht 'B'" matches nothing and
    // yields "" with success. An empty clause also yields "" with success. A malformed clause
    // clears the value and reports failure in the status.
    const Case cases[] = {
        {"bezeichnung = " + QueryFilter::quoteValue("Schacht 'A'"), "Schacht 'A'", true},
        {"bezeichnung = " + QueryFilter::quoteValue("Schacht"), "Schacht", true},
        {"bezeichnung = " + QueryFilter::quoteValue("Schacht 'A' or 1=1"), "Schacht 'A' or 1=1", true},
        {"bezeichnung = " + QueryFilter::quoteValue("Schacht 'B'"), "", true},
        {"", "", true},
        {"bezeichnung = = 'x'", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where.toStdString());
        QString value = "old";
        Status s;
        frmInspex5_getFirstRowValue(fx.film, "bezeichnung", c.where, value, &s);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(s.ok(), c.ok) << s.message.toStdString();
    }
    QString value = "old";
    // The overload without a status takes the text built by QueryFilter::equals as well. A null
    // table or a missing field clears the output to "".
    frmInspex5_getFirstRowValue(fx.film, "bezeichnung", QueryFilter::equals("bezeichnung", "Schacht 'A'"), value);
    EXPECT_EQ(value, "Schacht 'A'");
    value = "old";
    frmInspex5_getFirstRowValue(Table(), "bezeichnung", "1=1", value);
    EXPECT_EQ(value, "");
    value = "old";
    frmInspex5_getFirstRowValue(fx.film, "fehlt", QueryFilter::equals("bezeichnung", "Schacht"), value);
    EXPECT_EQ(value, "");
}

// ---- dates ---------------------------------------------------------------------------------------------

TEST(ImportRows, ParseDate)
{
    // frmInspex5_parseDate returns 0 for every input it refuses: dates before 1900-01-01,
    // impossible days or months, hours past 23, compact dates with a fraction, and ISO times with
    // an offset. A time is added to the date; for example ".25" seconds becomes 250 ms.
    const TDateTime jan15 = encodeDate(2023, 1, 15);
    struct Case {
        const char* text;
        TDateTime expected;
    };
    const Case cases[] = {
        {"20230115", jan15},
        {"15.01.2023", jan15},
        {"15/1/2023", jan15},
        {"2023-01-15", jan15},
        {"2023-1-15", jan15},
        {"19000101", encodeDate(1900, 1, 1)},
        {"18991231", 0},
        {"", 0},
        {"abc", 0},
        {"20230115.1030", 0},
        {"20231301", 0},
        {"2023-01-15T10:30:00", jan15 + encodeTime(10, 30, 0, 0)},
        {"2023-01-15T10:30", jan15 + encodeTime(10, 30, 0, 0)},
        {"2023-01-15 10:30:05", jan15 + encodeTime(10, 30, 5, 0)},
        {"2023-01-15T10:30:05.25", jan15 + encodeTime(10, 30, 5, 250)},
        {"2023-01-15T00:00:00", jan15},
        {"2023-02-30T10:30:00", 0},
        {"2023-01-15T25:00:00", 0},
        {"1899-12-31T10:00:00", 0},
        {"2023-01-15T10:30:00+01:00", 0},
    };
    // Repeating the cases under both separators shows that "15.01.2023" is read as a date and
    // fractional seconds parse the same whatever decimal separator is set.
    for (const QChar separator : {QChar(u'.'), QChar(u',')}) {
        DecimalSeparatorScope scope(separator);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_DOUBLE_EQ(frmInspex5_parseDate(QString::fromUtf8(c.text)), c.expected);
        }
    }
}

// ---- edit sessions -------------------------------------------------------------------------------------

TEST(ImportRows, NoDesktopEditor)
{
    // No desktop editor is found, so every edit session below runs on the workspace alone.
    EXPECT_EQ(ARC_FindApplicationExtension("esriEditor.Editor"), nullptr);
    EXPECT_EQ(ARC_GetEditorExtension(), nullptr);
}

TEST(ImportRows, StartedSessionIsSavedByItsStop)
{
    Fixture fx;
    const qint64 before = fx.auftrag.rowCount();
    Status s;
    Workspace ws = fx.ws;
    // 3 is returned when this call opened the session. ws is then compared with fx.ws to show the
    // start still refers to the same workspace.
    EXPECT_EQ(ARC_StartEditSession(ws, true, &s), 3);
    EXPECT_TRUE(s.ok()) << s.message.toStdString();
    EXPECT_TRUE(fx.ws.isBeingEdited());
    EXPECT_EQ(ws, fx.ws);
    Row row = fx.auftrag.createRow();
    ASSERT_TRUE(ARC_SetFieldValue(row, "nummer", "A-1").ok());
    ASSERT_TRUE(row.store().ok());
    EXPECT_EQ(ARC_StopEditSession(ws, 3, "Import", false, &s), 3);
    EXPECT_TRUE(s.ok()) << s.message.toStdString();
    EXPECT_FALSE(fx.ws.isBeingEdited());
    // Saved: a session discarded afterwards does not take the row back.
    ASSERT_TRUE(fx.ws.startEditing().ok());
    ASSERT_TRUE(fx.ws.stopEditing(false).ok());
    EXPECT_EQ(fx.auftrag.rowCount(), before + 1);
}

TEST(ImportRows, SessionOpenedElsewhereStaysOpen)
{
    Fixture fx;
    // The session is opened directly, outside ARC_StartEditSession. The start therefore returns 1,
    // and stopping with that 1 returns 3 but leaves the session and its saving to the test.
    ASSERT_TRUE(fx.ws.startEditing().ok());
    Status s;
    Workspace ws = fx.ws;
    EXPECT_EQ(ARC_StartEditSession(ws, false, &s), 1);
    EXPECT_TRUE(s.ok());
    Row row = fx.auftrag.createRow();
    ASSERT_TRUE(row.store().ok());
    EXPECT_EQ(ARC_StopEditSession(ws, 1, "Import", false, &s), 3);
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(fx.ws.isBeingEdited());
    // The saving stays with whoever opened the session: discarding it takes the row back.
    const qint64 withRow = fx.auftrag.rowCount();
    ASSERT_TRUE(fx.ws.stopEditing(false).ok());
    EXPECT_EQ(fx.auftrag.rowCount(), withRow - 1);
}

TEST(ImportRows, StopModesThatDoNothing)
{
    Fixture fx;
    Workspace ws = fx.ws;
    ASSERT_EQ(ARC_StartEditSession(ws, false), 3);
    // Each of these modes returns 3 with an ok status, yet the session stays open. Only mode 3
    // saves and closes it, and stopping on a null workspace still returns 3.
    for (int mode : {0, 2, 4, -1}) {
        Status s;
        EXPECT_EQ(ARC_StopEditSession(ws, mode, "Import", true, &s), 3);
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(fx.ws.isBeingEdited()) << mode;
    }
    // Abort is of no meaning without a desktop editor: mode 3 saves all the same.
    EXPECT_EQ(ARC_StopEditSession(ws, 3, "Import", true), 3);
    EXPECT_FALSE(fx.ws.isBeingEdited());
    EXPECT_EQ(ARC_StopEditSession(Workspace(), 3, "Import", false), 3);
}

TEST(ImportRows, StartThatCannotEditGivesNothing)
{
    Workspace none;
    Status s;
    // A null workspace gives 0 and a failing status.
    EXPECT_EQ(ARC_StartEditSession(none, false, &s), 0);
    EXPECT_FALSE(s.ok());

    // A shapefile folder is read only.
    TestDir dir;
    {
        GDALAllRegister();   // this test may run alone, before anything opened a geodatabase
        GDALDriverH drv = GDALGetDriverByName("ESRI Shapefile");
        ASSERT_NE(drv, nullptr);
        // A shapefile with one point layer gives Workspace::open something real to open, so the
        // start's ReadOnly refusal comes from the format and not from a missing file.
        GDALDatasetH ds = GDALCreate(drv, dir.file("p.shp").toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(ds, nullptr);
        ASSERT_NE(GDALDatasetCreateLayer(ds, "p", nullptr, wkbPoint, nullptr), nullptr);
        GDALClose(ds);
    }
    Workspace shp = Workspace::open(dir.file("p.shp"));
    ASSERT_FALSE(shp.isNull());
    EXPECT_EQ(ARC_StartEditSession(shp, false, &s), 0);
    EXPECT_EQ(s.code, StatusCode::ReadOnly);
    EXPECT_FALSE(shp.isBeingEdited());

    // Another program's edit lock: no session is started.
    Fixture fx;
    // An empty file with an edit-lock name inside the .gdb folder is enough for the start to
    // refuse with Locked and open no session.
    QFile lock(fx.path + "/_gdb.OTHERPC.4242.1.ed.lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    Workspace ws = fx.ws;
    EXPECT_EQ(ARC_StartEditSession(ws, false, &s), 0);
    EXPECT_EQ(s.code, StatusCode::Locked);
    EXPECT_FALSE(fx.ws.isBeingEdited());
}

TEST(ImportRows, FailedSaveIsReportedAndLeavesTheSessionOpen)
{
    Fixture fx;
    Workspace ws = fx.ws;
    ASSERT_EQ(ARC_StartEditSession(ws, false), 3);
    Row row = fx.auftrag.createRow();
    ASSERT_TRUE(row.store().ok());
    // The lock appears only after the session has started and a row is stored. The save then fails
    // with Locked and the session stays open with the unsaved row, which stopEditing(true) saves
    // once the file is removed.
    const QString lockPath = fx.path + "/_gdb.OTHERPC.4242.1.ed.lock";
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    Status s;
    ARC_StopEditSession(ws, 3, "Import", false, &s);
    EXPECT_EQ(s.code, StatusCode::Locked);
    EXPECT_TRUE(fx.ws.isBeingEdited());
    // Once the other program is gone the save goes through.
    ASSERT_TRUE(QFile::remove(lockPath));
    EXPECT_TRUE(fx.ws.stopEditing(true).ok());
}
