// The frame of the import run on real target geodatabases built by the demo builder.

#include "tests/importwizard/transferlayers.h"
#include "importwizard/engine/importrest.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/engine/objectsnotread.h"
#include "importwizard/engine/transferselection.h"

#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/support/appendingprogram.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using testtext::u8;

namespace {

struct RecordingUser : ImportUserInteraction {
    QStringList messages;
    QStringList statuses;
    void showMessage(const QString& text) override { messages << text; }
    void setStatus(const QString& text) override { statuses << text; }
};

// A run that writes nothing per inspection.
class FrameRun : public ImportRun {
public:
    using ImportRun::ImportRun;

protected:
    bool writePipeInspection(int) override { return true; }
    bool writeNodeInspection(int) override { return true; }
};

// A run whose inspections are films only: each entry of filmsPerInspection is one pipe inspection
// that writes that many film rows.
class FilmRun : public FrameRun {
public:
    using FrameRun::FrameRun;
    std::vector<int> filmsPerInspection;
    std::function<void(int)> beforeInspection;    // index of the inspection
    std::function<void(int)> afterRows;           // its rows are written, the save rule follows
    std::vector<int> savedChunksAfter;            // savedChunks after each inspection

protected:
    bool importInspections() override
    {
        for (size_t i = 0; i < filmsPerInspection.size(); ++i) {
            if (beforeInspection)
                beforeInspection(int(i));
            for (int f = 0; f < filmsPerInspection[i]; ++f) {
                gdb::Row row = createRow(ImportTable::Film);
                writeCreationStamp(row);
                if (!storeRow(row, ImportTable::Film))
                    return false;
            }
            if (afterRows)
                afterRows(int(i));
            const bool ok = inspectionWritten(false);
            savedChunksAfter.push_back(m_ctx.savedChunks);
            if (!ok)
                return false;
        }
        return true;
    }
};

struct Target {
    TestDir dir;
    QString gdbPath;
    QString xtfPath;
    ImportContext ctx;

    explicit Target(DemoTargetVariant variant, const QString& qualifier = QString())
    {
        gdbPath = dir.file(QStringLiteral("target.gdb"));
        const gdb::Status built = demodata_createTarget(gdbPath, variant);
        EXPECT_TRUE(built.ok()) << u8(built.message);
        xtfPath = dir.write(QStringLiteral("transfer.xtf"), QByteArray("<TRANSFER/>"));
        ctx.workspace = gdb::Workspace::open(gdbPath);
        ctx.qualifier = qualifier;
        ctx.userName = QStringLiteral("tester");
        ctx.today = encodeDate(2024, 3, 7);
        ctx.order = {xtfPath, QStringLiteral("A-17"), QStringLiteral("Kontrolle Nord"),
                     QStringLiteral("2 - VSA-KEK 2019")};
    }

    qint64 rows(const QString& table) const
    {
        gdb::Status status;
        const qint64 n = ctx.workspace.openTable(table).rowCount(gdb::QueryFilter(), &status);
        EXPECT_TRUE(status.ok()) << u8(status.message);
        return n;
    }
    QString firstValue(const QString& table, const QString& column) const
    {
        QString value;
        frmInspex5_getFirstRowValue(ctx.workspace.openTable(table), column, QStringLiteral("1=1"), value);
        return value;
    }
};

} // namespace

TEST(ImportRun, QualifierPrefix)
{
    EXPECT_EQ(importRun_qualifierPrefix(QString()), QString());
    EXPECT_EQ(importRun_qualifierPrefix(QStringLiteral("dbo")), QStringLiteral("dbo."));
    EXPECT_EQ(importRun_qualifierPrefix(QStringLiteral("dbo.")), QStringLiteral("dbo."));
    ImportContext ctx;
    ctx.qualifier = QStringLiteral("dbo.");
    EXPECT_EQ(ctx.tableName(ImportTable::Order), QStringLiteral("dbo.awz_auftrag"));
    EXPECT_EQ(ctx.tableName(ImportTable::PipeLink), QStringLiteral("dbo.AWZR_INSPEKTION_HALTUNG"));
}

TEST(ImportRun, CodingSystemCode)
{
    const struct {
        const char* choice;
        const char* code;
    } cases[] = {
        {"2 - VSA-KEK 2019", "2"}, {" 3  - x - y", "3"}, {"", "5"}, {"2", "5"}, {" - nur Text", "5"}, {"7 -x", "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(importRun_codingSystemCode(QString::fromUtf8(c.choice)), QString::fromUtf8(c.code)) << c.choice;
}

TEST(ImportRun, MissingTableIsNamedAndNothingIsWritten)
{
    Target t(DemoTargetVariant::C);
    RecordingUser user;
    FrameRun run(t.ctx, user);
    EXPECT_FALSE(run.run());
    EXPECT_EQ(user.messages, QStringList{QStringLiteral("Tabelle 'AWZR_INSPEKTION_HALTUNG' nicht gefunden.")});
    EXPECT_FALSE(t.ctx.workspace.isBeingEdited());
    EXPECT_EQ(t.rows(QStringLiteral("awz_auftrag")), 0);
    EXPECT_TRUE(t.ctx.validationLines.isEmpty());
}

TEST(ImportRun, EveryMissingTableIsNamedInTableOrder)
{
    // The target schema without two of the tables, left out in the reverse of the opening order.
    const QStringList dropped = {QStringLiteral("AWZ_FILM"), QStringLiteral("awz_inspektion_haltung")};
    QStringList blocks = demodata_targetSchemaText().split(QStringLiteral("\n\n"));
    const qsizetype before = blocks.size();
    blocks.removeIf([&](const QString& block) {
        const QString first = block.trimmed().section(u'\n', 0, 0).trimmed();
        return dropped.contains(first.section(u' ', 1, 1)) && first.startsWith(QStringLiteral("table "));
    });
    ASSERT_EQ(blocks.size(), before - 2);
    TestDir dir;
    const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
    const gdb::Status built = gdb::fixture_build(gdbPath, blocks.join(QStringLiteral("\n\n")), QStringLiteral("A"));
    ASSERT_TRUE(built.ok()) << u8(built.message);

    ImportContext ctx;
    ctx.workspace = gdb::Workspace::open(gdbPath);
    RecordingUser user;
    FrameRun run(ctx, user);
    EXPECT_FALSE(run.run());
    EXPECT_EQ(user.messages, (QStringList{QStringLiteral("Tabelle 'awz_inspektion_haltung' nicht gefunden."),
                                          QStringLiteral("Tabelle 'AWZ_FILM' nicht gefunden.")}));
    EXPECT_FALSE(ctx.workspace.isBeingEdited());
    EXPECT_EQ(ctx.workspace.openTable(QStringLiteral("awz_auftrag")).rowCount(), 0);
    EXPECT_TRUE(ctx.validationLines.isEmpty());
}

// A table that another program is writing while the run opens it (an ogr2ogr appending rows) is
// named with that, not as missing; nothing is written.
TEST(ImportRun, ATableAnotherProgramIsChangingIsNamedSoAndNothingIsWritten)
{
    Target t(DemoTargetVariant::A);
    RecordingUser user;
    FrameRun run(t.ctx, user);
    {
        AppendingProgram appending(gdbTableFileOf(t.gdbPath, QStringLiteral("AWZ_FILM")));
        EXPECT_FALSE(run.run());
        appending.finish();
    }
    EXPECT_EQ(user.messages,
              QStringList{QStringLiteral("Tabelle 'AWZ_FILM' kann nicht geöffnet werden: Die Tabelle AWZ_FILM wird "
                                         "gerade von einem anderen Programm geändert: ihre Dateien haben sich "
                                         "geändert, während sie gelesen wurde. Bitte versuchen Sie es erneut, wenn das "
                                         "andere Programm fertig ist.")});
    EXPECT_FALSE(t.ctx.workspace.isBeingEdited());
    EXPECT_EQ(t.rows(QStringLiteral("awz_auftrag")), 0);
    EXPECT_EQ(t.rows(QStringLiteral("AWZ_FILM")), 0);
    EXPECT_TRUE(t.ctx.validationLines.isEmpty());
}

TEST(ImportRun, OrderRowInBothModels)
{
    const struct {
        DemoTargetVariant variant;
        bool current;
        const char* catalogue;
        const char* userColumn;
        const char* dateColumn;
        const char* created;
    } cases[] = {
        {DemoTargetVariant::A, true, "katalog", "KV_CREATED_USER", "KV_CREATED_DATE", "07.03.2024"},
        {DemoTargetVariant::B, false, "katalog_ref", "USER_CREATED", "DATE_CREATED", "20240307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(demodata_targetVariantName(c.variant)));
        Target t(c.variant);
        RecordingUser user;
        FrameRun run(t.ctx, user);
        ASSERT_TRUE(run.run()) << u8(t.ctx.validationLines.join(u'\n'));
        EXPECT_TRUE(user.messages.isEmpty());
        EXPECT_EQ(t.ctx.currentModel, c.current);
        EXPECT_FALSE(t.ctx.workspace.isBeingEdited());
        ASSERT_EQ(t.rows(QStringLiteral("awz_auftrag")), 1);
        const QString table = QStringLiteral("awz_auftrag");
        EXPECT_EQ(t.firstValue(table, QStringLiteral("dateiname")), QStringLiteral("transfer.xtf"));
        EXPECT_EQ(t.firstValue(table, QStringLiteral("nummer")), QStringLiteral("A-17"));
        EXPECT_EQ(t.firstValue(table, QStringLiteral("bezeichnung")), QStringLiteral("Kontrolle Nord"));
        EXPECT_EQ(t.firstValue(table, QString::fromLatin1(c.catalogue)), QStringLiteral("3"));
        EXPECT_EQ(t.firstValue(table, QStringLiteral("art")), QStringLiteral("4"));
        EXPECT_EQ(t.firstValue(table, QStringLiteral("kodiersystem")), QStringLiteral("2"));
        EXPECT_EQ(t.firstValue(table, QString::fromLatin1(c.userColumn)), QStringLiteral("tester"));
        EXPECT_EQ(t.firstValue(table, QString::fromLatin1(c.dateColumn)), QString::fromLatin1(c.created));
        EXPECT_FALSE(t.firstValue(table, QStringLiteral("dateidatum")).isEmpty());
        // The order reference follows the model: the GlobalID, or the object id as text.
        const QString globalId = t.firstValue(table, QStringLiteral("globalid"));
        EXPECT_FALSE(globalId.isEmpty());
        EXPECT_EQ(t.ctx.orderReference(), c.current ? globalId : QString::number(t.ctx.orderOid));
        EXPECT_TRUE(t.ctx.validationLines.join(u'\n').indexOf(QStringLiteral("WARNING")) < 0)
            << u8(t.ctx.validationLines.join(u'\n'));
    }
}

// While a chunk is written, the note that the next open reads after the program was ended names the
// order by its number (with its designation), else by its designation, else by the transfer's file
// name and date.
TEST(ImportRun, TheSessionNoteNamesTheOrderByNumberDesignationOrTransfer)
{
    const struct {
        const char* number;
        const char* designation;
        const char* named;
    } cases[] = {
        {"A-17", "Kontrolle Nord", "\"A-17\" (Kontrolle Nord)"},
        {"A-17", "", "\"A-17\""},
        {"", "Kontrolle Nord", "\"Kontrolle Nord\""},
        {"", "", "aus \"transfer.xtf\" vom 29.02.2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        Target t(DemoTargetVariant::A);
        t.ctx.order.number = QString::fromUtf8(c.number);
        t.ctx.order.designation = QString::fromUtf8(c.designation);
        QFile transfer(t.xtfPath);
        ASSERT_TRUE(transfer.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            transfer.setFileTime(QDateTime(QDate(2024, 2, 29), QTime(12, 0)), QFileDevice::FileModificationTime));
        transfer.close();
        RecordingUser user;
        FilmRun run(t.ctx, user);
        run.filmsPerInspection = {1};
        QString note;
        run.beforeInspection = [&](int) {
            QFile marker(t.gdbPath + QStringLiteral("/.ogrtransaction_backup/edit-session"));
            ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
            note = QString::fromUtf8(marker.readAll());
        };
        ASSERT_TRUE(run.run()) << u8(t.ctx.validationLines.join(u'\n'));
        EXPECT_EQ(note,
                  QStringLiteral("Vom Import des Auftrags %1 ist nichts gespeichert.").arg(QString::fromUtf8(c.named)));
    }
}

namespace {

// A run whose pipe and node parts each write three damage rows (so that a threshold of 2 saves after
// every part); it records the note of every edit session it starts.
class PartsRun : public ImportRun {
public:
    PartsRun(ImportContext& ctx, ImportUserInteraction& user, QString gdbPath)
        : ImportRun(ctx, user, 2), m_gdbPath(std::move(gdbPath))
    {
    }
    QStringList notes;
    // The notes as the session keeps them, and their length.
    QList<qsizetype> keptLengths;
    // The note the open after a kill would show: the one of the session just started, told with the
    // list its run keeps beside its lock (as an open shows it, without taking it).
    void readNote()
    {
        QFile marker(m_gdbPath + QStringLiteral("/.ogrtransaction_backup/edit-session"));
        if (!marker.open(QIODevice::ReadOnly)) {
            notes << QStringLiteral("(none)");
            return;
        }
        const QString kept = QString::fromUtf8(marker.readAll());
        keptLengths << kept.size();
        QByteArray list;
        const QStringList lists = QDir(m_gdbPath).entryList({QStringLiteral("._gdb.*.ed.list")},
                                                            QDir::Files | QDir::Hidden);
        if (lists.size() == 1) {
            QFile file(m_gdbPath + u'/' + lists.first());
            const QString lockFile = lists.first().mid(1).chopped(5) + QStringLiteral(".lock");
            if (!file.open(QIODevice::ReadOnly) || !gdb::runList_parse(file.readAll(), lockFile, &list))
                list.clear();
        }
        notes << importRest_tellNote(kept, list, QString(), RestTelling::Shown, false);
    }

protected:
    bool writePipeInspection(int) override { return writeRows(ImportTable::PipeDamage); }
    bool writeNodeInspection(int) override { return writeRows(ImportTable::NodeDamage); }

private:
    bool writeRows(ImportTable table)
    {
        for (int i = 0; i < 3; ++i) {
            gdb::Row row = createRow(table);
            if (!storeRow(row, table))
                return false;
        }
        return true;
    }
    QString m_gdbPath;
};

struct NoteReader : RecordingUser {
    PartsRun* run = nullptr;
    void setStatus(const QString& text) override
    {
        RecordingUser::setStatus(text);
        if (text == QStringLiteral("Objekte schreiben...") && run)
            run->readNote();
    }
};

} // namespace

// After a kill, a new import of the same transfer would write the saved inspections a second time:
// the note that the next open shows names the items of the selection page's list still to tick, in
// runs of the page's order and by the texts the page showed when the transfer was loaded (a
// designation corrected since keeps its listed text): the run's own selection, not the rest of the
// file. A save comes only once an inspection is whole (its node inspection after its pipe inspection),
// so no note counts a pipe inspection without its node inspection. Inspections that were not ticked,
// or that no damage refers to, are never named.
TEST(ImportRun, TheSessionNoteNamesTheItemsStillToTickAndASaveNeverSplitsAnInspection)
{
    TGeoSet set;
    geoData_initGeoSet(set);
    addTransferLayer(set, QStringLiteral("KEK.Untersuchung"), {QStringLiteral("bezeichnung"), QStringLiteral("tid")},
                     {{"H1", "t0"}, {"S2", "t1"}, {"H3", "t2"}, {"H4", "t3"}, {"A9", "t4"}, {"H2", "t5"}});
    addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), {QStringLiteral("UntersuchungRefRef")},
                     {{"t0"}, {"t2"}, {"t3"}, {"t4"}});
    addTransferLayer(set, QStringLiteral("KEK.normschachtschaden"), {QStringLiteral("UntersuchungRefRef")},
                     {{"t0"}, {"t1"}, {"t3"}});
    Target t(DemoTargetVariant::A);
    t.ctx.transfer = &set;
    // A9 is not ticked; H2 is, but no damage refers to it.
    t.ctx.selectedInspections = {0, 1, 2, 3, 5};
    // As the page listed them on loading; H3 was corrected to "H3x" since.
    t.ctx.listedInspections = transferSelection_items(set);
    geoData_setValueByName(set, 0, 2, QStringLiteral("bezeichnung"), QStringLiteral("H3x"));
    NoteReader user;
    PartsRun run(t.ctx, user, t.gdbPath);
    user.run = &run;
    ASSERT_TRUE(run.run()) << u8(t.ctx.validationLines.join(u'\n'));

    const QString tick = QStringLiteral("laden Sie die Interlis-Datei \"transfer.xtf\" erneut und wählen Sie auf der "
                                        "Seite \"Aufträge für Import auswählen\" ");
    const auto note = [&](int pipes, int nodes, const QString& rest) {
        return QStringLiteral(
                   "Vom Import des Auftrags \"A-17\" (Kontrolle Nord) sind %1 Untersuchungen gespeichert (%2 "
                   "Haltungs- und %3 Knoten-Untersuchungen); %4")
            .arg(QString::number(pipes + nodes), QString::number(pipes), QString::number(nodes), rest);
    };
    const QString twice = QStringLiteral(" Die gespeicherten Untersuchungen würden sonst ein zweites Mal importiert.");
    const QStringList expected = {
        QStringLiteral(
            "Vom Import des Auftrags \"A-17\" (Kontrolle Nord) ist nichts gespeichert. Um ihn zu wiederholen, ")
            + tick + QStringLiteral("nur diese 4 Einträge aus: \"H1\"; von \"H3\" bis \"S2\" (3 Einträge)."),
        note(1, 1,
             QStringLiteral("3 der ausgewählten Einträge fehlen noch. Um sie zu importieren, ") + tick
                 + QStringLiteral("nur diese 3 Einträge aus: von \"H3\" bis \"S2\" (3 Einträge).") + twice),
        note(1, 2,
             QStringLiteral("2 der ausgewählten Einträge fehlen noch. Um sie zu importieren, ") + tick
                 + QStringLiteral("nur diese 2 Einträge aus: \"H3\", \"H4\".") + twice),
        note(2, 2,
             QStringLiteral("1 der ausgewählten Einträge fehlt noch. Um ihn zu importieren, ") + tick
                 + QStringLiteral("nur diesen Eintrag aus: \"H4\".") + twice),
        note(3, 3, QStringLiteral("das sind alle Untersuchungen des Imports.")),
    };
    EXPECT_EQ(run.notes, expected);
    geoData_clearGeoSet(set);
}

// A TID that two selected inspections share is written once, with the first of them, and the rest names
// that one only: ticking what a note names never brings the other, which writes nothing. Where the first
// of them is not selected, the next selected one takes the TID.
TEST(ImportRun, ARepeatedTidIsNamedWithItsFirstSelectedInspectionOnly)
{
    TGeoSet set;
    geoData_initGeoSet(set);
    addTransferLayer(set, QStringLiteral("KEK.Untersuchung"), {QStringLiteral("bezeichnung"), QStringLiteral("tid")},
                     {{"H1", "t0"}, {"H2", "t0"}, {"H3", "t1"}, {"H4", "t0"}});
    addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), {QStringLiteral("UntersuchungRefRef")}, {{"t0"}, {"t1"}});
    const struct {
        QSet<int> selected;
        const char* named;
        int damages;
    } cases[] = {
        {{0, 1, 2, 3}, "nur diese 2 Einträge aus: \"H1\"; \"H3\".", 6},
        {{1, 2, 3}, "nur diese 2 Einträge aus: \"H2\", \"H3\".", 6},
    };
    for (const auto& c : cases) {
        Target t(DemoTargetVariant::A);
        t.ctx.transfer = &set;
        t.ctx.selectedInspections = c.selected;
        NoteReader user;
        PartsRun run(t.ctx, user, t.gdbPath);
        user.run = &run;
        ASSERT_TRUE(run.run()) << u8(t.ctx.validationLines.join(u'\n'));
        ASSERT_FALSE(run.notes.isEmpty());
        EXPECT_TRUE(run.notes.first().endsWith(QString::fromUtf8(c.named))) << u8(run.notes.first());
        EXPECT_EQ(t.rows(QStringLiteral("AWZ_ZUSTAND_HALTUNG")), c.damages);
    }
    geoData_clearGeoSet(set);
}

// A selection scattered over a long list (every second item of 3000 ticked): the note names every
// item, whatever the length, in the list's order. What a session keeps is a mark of the rest, as short
// at the first save as at the last: the names are made where the note is told, from the run's list.
TEST(ImportRun, ANoteNamesEveryItemOfAScatteredSelectionAndASessionKeepsItShort)
{
    TGeoSet set;
    geoData_initGeoSet(set);
    QList<QStringList> inspections;
    QList<QStringList> damages;
    for (int i = 0; i < 3000; ++i) {
        inspections.append({QStringLiteral("U%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("t%1").arg(i)});
        damages.append({QStringLiteral("t%1").arg(i)});
    }
    addTransferLayer(set, QStringLiteral("KEK.Untersuchung"), {QStringLiteral("bezeichnung"), QStringLiteral("tid")},
                     inspections);
    addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), {QStringLiteral("UntersuchungRefRef")}, damages);
    Target t(DemoTargetVariant::A);
    t.ctx.transfer = &set;
    for (int i = 0; i < 3000; i += 2)
        t.ctx.selectedInspections.insert(i);
    NoteReader user;
    PartsRun run(t.ctx, user, t.gdbPath);
    user.run = &run;
    run.requestStop();
    EXPECT_FALSE(run.run());
    ASSERT_FALSE(run.notes.isEmpty());
    const QString& note = run.notes.first();
    EXPECT_TRUE(note.contains(QStringLiteral("nur diese 1500 Einträge aus: \"U0000\"; \"U0002\"; \"U0004\"; ")))
        << u8(note.left(300));
    EXPECT_TRUE(note.endsWith(QStringLiteral("; \"U2996\"; \"U2998\"."))) << u8(note.right(300));
    EXPECT_EQ(note.count(QStringLiteral("\"U")), 1500);
    ASSERT_FALSE(run.keptLengths.isEmpty());
    EXPECT_LT(run.keptLengths.first(), 300);
    // The run's own lines name every item it left (the first was saved before the stop).
    const QString lines = t.ctx.validationLines.join(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("nur diese 1499 Einträge aus: \"U0002\"; \"U0004\"; "))) << u8(lines);
    EXPECT_EQ(lines.count(QStringLiteral("\"U")), 1499) << u8(lines.left(300));
    geoData_clearGeoSet(set);
}

// The items to tick as runs of the list: each run of items that stand one after the other, with its
// first and last item and how many; items not asked for break a run; the whole list is "Alle".
TEST(ImportRest, ItemsStandingTogetherInTheListMakeOneRun)
{
    // The page's list A to F; the elements of its items.
    const QList<TransferInspectionItem> list = {{"A", 4}, {"B", 0}, {"C", 2}, {"D", 1}, {"E", 3}, {"F", 5}};
    const auto tick = [&](const QList<int>& elements, int listed = 6) {
        RestList rest;
        rest.transferName = QStringLiteral("t.xtf");
        rest.listed = listed;
        for (const int e : elements)
            for (int i = 0; i < list.size(); ++i)
                if (list[i].element == e)
                    rest.items.append({i, e, list[i].text});
        const QString lead = QStringLiteral(
            "laden Sie die Interlis-Datei \"t.xtf\" erneut und wählen Sie auf der Seite "
            "\"Aufträge für Import auswählen\" ");
        const QString text = importRest_itemsToTick(rest, 0);
        return text.startsWith(lead) ? text.mid(lead.size()) : text;
    };
    EXPECT_EQ(tick({}), QString());
    EXPECT_EQ(tick({4, 0, 2, 1, 3}), QStringLiteral("nur diese 5 Einträge aus: von \"A\" bis \"E\" (5 Einträge)."));
    EXPECT_EQ(tick({0}), QStringLiteral("nur diesen Eintrag aus: \"B\"."));
    EXPECT_EQ(tick({4, 2, 1}), QStringLiteral("nur diese 3 Einträge aus: \"A\"; \"C\", \"D\"."));
    EXPECT_EQ(tick({0, 3}), QStringLiteral("nur diese 2 Einträge aus: \"B\"; \"E\"."));
    EXPECT_EQ(tick({4, 0, 2, 1, 3, 5}), QStringLiteral("alle Einträge der Liste aus (\"Alle\")."));
}

TEST(ImportRun, EmptyCodingSystemWritesFive)
{
    Target t(DemoTargetVariant::A);
    t.ctx.order.codingSystem.clear();
    RecordingUser user;
    FrameRun run(t.ctx, user);
    ASSERT_TRUE(run.run());
    EXPECT_EQ(t.firstValue(QStringLiteral("awz_auftrag"), QStringLiteral("kodiersystem")), QStringLiteral("5"));
}

TEST(ImportRun, SaveAfterMoreThanThresholdRowsOnly)
{
    // Threshold 4: the order row and three films make 4 rows (no save); one more film makes 5 (save).
    // The count restarts after a save: the next 4 rows give no save again.
    Target t(DemoTargetVariant::A);
    RecordingUser user;
    FilmRun run(t.ctx, user, 4);
    run.filmsPerInspection = {3, 1, 2, 2, 1};
    ASSERT_TRUE(run.run()) << u8(t.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(run.savedChunksAfter, (std::vector<int>{0, 1, 1, 1, 2}));
    EXPECT_EQ(t.ctx.counters.rowsSinceSave, 0);
    EXPECT_EQ(t.rows(QStringLiteral("AWZ_FILM")), 9);
    EXPECT_EQ(user.statuses.count(QStringLiteral("Editsession speichern...")), 3);
}

TEST(ImportRun, FailedSaveKeepsNoHalfChunkAndNamesTheSavedOnes)
{
    Target t(DemoTargetVariant::A);
    RecordingUser user;
    FilmRun run(t.ctx, user, 2);
    run.filmsPerInspection = {2, 3, 3};
    const QString lockPath = t.gdbPath + QStringLiteral("/_gdb.OTHERHOST.1.1.ed.lock");
    run.beforeInspection = [&](int i) {
        if (i == 1) {
            // Another program takes an edit lock while the second chunk is being written.
            QFile lock(lockPath);
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        }
    };
    EXPECT_FALSE(run.run());
    EXPECT_TRUE(t.ctx.failed);
    EXPECT_EQ(run.savedChunksAfter, (std::vector<int>{1, 1}));
    EXPECT_FALSE(t.ctx.workspace.isBeingEdited());
    ASSERT_EQ(t.ctx.validationLines.size(), 2) << u8(t.ctx.validationLines.join(u'\n'));
    EXPECT_TRUE(t.ctx.validationLines[0].startsWith(QStringLiteral("FEHLER: Der Import wurde abgebrochen: Editsession "
                                                                   "konnte nicht gespeichert werden")))
        << u8(t.ctx.validationLines[0]);
    EXPECT_EQ(t.ctx.validationLines[1],
              QStringLiteral("1 frühere Teile des Imports (je über 2 Objekte) sind bereits gespeichert. Vom Import des "
                             "Auftrags \"A-17\" (Kontrolle Nord) sind 1 Untersuchungen gespeichert (1 Haltungs- und 0 "
                             "Knoten-Untersuchungen); die Untersuchungen danach fehlen."));
    ASSERT_EQ(user.messages.size(), 1);
    EXPECT_TRUE(user.messages[0].contains(t.ctx.validationLines[1]));
    // No summary after a failed run.
    EXPECT_FALSE(t.ctx.validationLines.join(u'\n').contains(QStringLiteral("importiert")));

    ASSERT_TRUE(QFile::remove(lockPath));
    // The first chunk (order and two films) is saved, the second is gone.
    EXPECT_EQ(t.rows(QStringLiteral("awz_auftrag")), 1);
    EXPECT_EQ(t.rows(QStringLiteral("AWZ_FILM")), 2);
}

// A run that ends by an exception (a fault in a step) keeps nothing of the chunk it was writing. Its last
// lines name what it saved before as a failed run's do, and it takes its account from beside the lock
// before it names it: the caller tells them, and no later open tells them a second time.
TEST(ImportRun, AnExceptionEndsTheRunWithItsAccountTakenAndNamed)
{
    Target t(DemoTargetVariant::A);
    const auto runNotes = [&] {
        QStringList notes;
        for (const QString& name :
             QDir(t.gdbPath).entryList({QStringLiteral(".*.ed.run")}, QDir::Files | QDir::Hidden | QDir::System)) {
            QFile f(t.gdbPath + u'/' + name);
            notes << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(unreadable)"));
        }
        return notes;
    };
    const QString saved = QStringLiteral("Vom Import des Auftrags \"A-17\" (Kontrolle Nord) sind 2 Untersuchungen "
                                         "gespeichert (2 Haltungs- und 0 Knoten-Untersuchungen); die Untersuchungen "
                                         "danach fehlen.");
    RecordingUser user;
    std::vector<int> savedChunksAfter;
    bool thrown = false;
    try {
        FilmRun run(t.ctx, user, 2);
        run.filmsPerInspection = {2, 3, 3, 3};
        run.afterRows = [&](int i) {
            if (i == 2) {
                savedChunksAfter = run.savedChunksAfter;
                throw std::runtime_error("a fault in a step");
            }
        };
        run.run();
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    ASSERT_TRUE(thrown);
    EXPECT_EQ(savedChunksAfter, (std::vector<int>{1, 2}));
    EXPECT_FALSE(t.ctx.workspace.isBeingEdited());
    EXPECT_TRUE(t.ctx.failed);
    ASSERT_GE(t.ctx.validationLines.size(), 2);
    EXPECT_EQ(t.ctx.validationLines.mid(t.ctx.validationLines.size() - 2),
              (QStringList{QStringLiteral("FEHLER: Der Import wurde wegen eines Programmfehlers abgebrochen; der Teil, "
                                          "der gerade geschrieben wurde, ist verworfen."),
                           QStringLiteral("2 frühere Teile des Imports (je über 2 Objekte) sind bereits gespeichert. ")
                               + saved}));
    // The account beside the lock is taken: the last lines tell it.
    EXPECT_EQ(runNotes(), QStringList());
    EXPECT_EQ(t.rows(QStringLiteral("AWZ_FILM")), 5);
    importRun_endAccount(t.ctx);
    EXPECT_EQ(runNotes(), QStringList());
    gdb::Status s;
    t.ctx.workspace = gdb::Workspace();
    const gdb::Workspace again = gdb::Workspace::open(t.gdbPath, &s);
    EXPECT_EQ(s.message, QString());
}

TEST(ImportRun, SummaryLines)
{
    Target t(DemoTargetVariant::A);
    RecordingUser user;
    FilmRun run(t.ctx, user);
    run.filmsPerInspection = {1, 0};
    TraceRecorder trace;
    ASSERT_TRUE(run.run());
    EXPECT_EQ(t.ctx.validationLines, QStringList{QStringLiteral("2 Haltungs-Untersuchungen importiert.")});

    QStringList lines;
    for (const auto& m : trace.messages)
        if (m.module == QStringLiteral("Inspex") && m.level == 2 && m.text.contains(QStringLiteral("Ein")))
            lines << m.text;
    const QStringList expected = {
        "1 Einträge in awz_auftrag erzeugt.",           "1 Einträge in awz_film.",
        "0 Einträge in awz_inspektion_haltung erzeugt.", "0 Einträge in awz_zustand_haltung erzeugt.",
        "0 Einträge in awzr_inspektion_haltung erzeugt.", "0 Einträge in awz_inspektion_knoten erzeugt.",
        "0 Einträge in awz_zustand_knoten erzeugt."};
    EXPECT_EQ(lines, expected);
    for (const char* text : {"2 Haltungs-Untersuchungen importiert.",
                             "0 Haltungs-Untersuchungen können nicht an Haltungen zugewiesen werden.",
                             "0 Knoten-Untersuchungen importiert.",
                             "0 Knoten-Untersuchungen können nicht an Knoten zugewiesen werden."})
        EXPECT_TRUE(trace.contains(QStringLiteral("Inspex"), QString::fromUtf8(text))) << text;

    // Counts that are above 0 give their validation lines.
    Target t2(DemoTargetVariant::A);
    struct NotAssignedRun : FrameRun {
        using FrameRun::FrameRun;
        bool importInspections() override
        {
            m_ctx.counters.pipeInspectionsNotAssigned = 3;
            m_ctx.counters.nodeInspectionsNotAssigned = 1;
            return true;
        }
    } run2(t2.ctx, user);
    ASSERT_TRUE(run2.run());
    EXPECT_EQ(t2.ctx.validationLines,
              (QStringList{QStringLiteral("0 Haltungs-Untersuchungen importiert."),
                           QStringLiteral("3 Haltungs-Untersuchungen können nicht an Haltungen zugewiesen werden."),
                           QStringLiteral("1 Knoten-Untersuchungen können nicht an Knoten zugewiesen werden.")}));
}

TEST(ImportRun, OgrinfoReadsTheWrittenOrder)
{
    Target t(DemoTargetVariant::A);
    RecordingUser user;
    FilmRun run(t.ctx, user, 2);
    run.filmsPerInspection = {3};
    ASSERT_TRUE(run.run());
    t.ctx.workspace = gdb::Workspace();

    QProcess ogrinfo;
    ogrinfo.start(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-al"), QStringLiteral("-q"),
                                              t.gdbPath, QStringLiteral("awz_auftrag"), QStringLiteral("AWZ_FILM")});
    ASSERT_TRUE(ogrinfo.waitForFinished(60000));
    ASSERT_EQ(ogrinfo.exitCode(), 0) << ogrinfo.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(ogrinfo.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("kodiersystem (Integer(Int16)) = 2"))) << u8(out);
    EXPECT_TRUE(out.contains(QStringLiteral("nummer (String) = A-17"))) << u8(out);
    EXPECT_TRUE(out.contains(QStringLiteral("KV_CREATED_USER (String) = tester"))) << u8(out);
    EXPECT_EQ(out.count(QStringLiteral("OGRFeature(AWZ_FILM)")), 3) << u8(out);
}

namespace {

struct RecordingRun : FrameRun {
    using FrameRun::FrameRun;
    QStringList calls;
    bool writePipeInspection(int i) override
    {
        calls << QStringLiteral("P%1").arg(i);
        return true;
    }
    bool writeNodeInspection(int i) override
    {
        calls << QStringLiteral("N%1").arg(i);
        return true;
    }
};

struct ProgressUser : RecordingUser {
    int maximum = -1;
    QList<int> positions;
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { positions << p; }
};

} // namespace

TEST(ImportRun, SelectedInspectionsWithDamagesAreWrittenInLayerOrder)
{
    TGeoSet set;
    geoData_initGeoSet(set);
    addTransferLayer(set, QStringLiteral("KEK.Untersuchung"), {QStringLiteral("bezeichnung"), QStringLiteral("tid")},
             {{"pipe only", "t0"}, {"node only", "t1"}, {"both", "t2"}, {"no damage", "t3"}, {"unticked", "t4"},
              {"", "t5"}});
    addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), {QStringLiteral("UntersuchungRefRef")},
             {{"t0"}, {"t2"}, {"t0"}, {"t4"}, {"t5"}});
    addTransferLayer(set, QStringLiteral("KEK.normschachtschaden"), {QStringLiteral("UntersuchungRefRef")},
             {{"t2"}, {"t1"}, {"t4"}, {"t5"}, {""}});

    Target t(DemoTargetVariant::A);
    t.ctx.transfer = &set;
    t.ctx.selectedInspections = {0, 1, 2, 3, 5};
    ProgressUser user;
    RecordingRun run(t.ctx, user);
    ASSERT_TRUE(run.run()) << u8(t.ctx.validationLines.join(u'\n'));
    EXPECT_EQ(run.calls, (QStringList{"P0", "N1", "P2", "N2"}));
    EXPECT_EQ(user.maximum, 4);
    // pipe count, node count, pipe count, node count; then back to 0 at the end
    EXPECT_EQ(user.positions, (QList<int>{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(t.ctx.counters.pipeInspectionsWritten, 2);
    EXPECT_EQ(t.ctx.counters.nodeInspectionsWritten, 2);
    // The node damage that refers to no inspection is named (damages of unticked inspections are not),
    // and the ticked inspection without damages.
    EXPECT_EQ(t.ctx.validationLines,
              (QStringList{QStringLiteral("Datenimport:"),
                           QStringLiteral(
                               "Normschachtschaden TID \"\": Untersuchung \"\" nicht gefunden, nicht importiert."),
                           QStringLiteral("Untersuchung \"no damage\": nicht importiert, kein Kanalschaden und kein "
                                          "Normschachtschaden verweist auf sie."),
                           QStringLiteral("2 Haltungs-Untersuchungen importiert."),
                           QStringLiteral("2 Knoten-Untersuchungen importiert.")}));
    geoData_clearGeoSet(set);
}

TEST(ImportRun, WithoutInspectionLayerOnlyTheOrderIsWritten)
{
    TGeoSet set;
    geoData_initGeoSet(set);
    addTransferLayer(set, QStringLiteral("KEK.kanalschaden"), {QStringLiteral("UntersuchungRefRef")}, {{"t0"}});
    Target t(DemoTargetVariant::A);
    t.ctx.transfer = &set;
    t.ctx.selectedInspections = {0};
    RecordingUser user;
    RecordingRun run(t.ctx, user);
    ASSERT_TRUE(run.run());
    EXPECT_TRUE(run.calls.isEmpty());
    EXPECT_EQ(t.rows(QStringLiteral("awz_auftrag")), 1);
    EXPECT_EQ(t.ctx.validationLines, QStringList{QStringLiteral("0 Haltungs-Untersuchungen importiert.")});
    geoData_clearGeoSet(set);
}

TEST(ImportRun, ATargetAnotherProgramIsEditingIsRefusedInGermanWithTheLock)
{
    // Another program is inside an edit session: its backup lies in the geodatabase and its lock is
    // held. The geodatabase then opens for reading only, and the run says why in German.
    TestDir dir;
    const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
    ASSERT_TRUE(demodata_createTarget(gdbPath, DemoTargetVariant::A).ok());
    dir.write(QStringLiteral("target.gdb/.ogrtransaction_backup/a00000009.gdbtable"), "backup");
    dir.write(QStringLiteral("target.gdb/_gdb.OTHERHOST.4242.1.ed.lock"), "");
    ImportContext ctx;
    ctx.workspace = gdb::Workspace::open(gdbPath);
    ASSERT_FALSE(ctx.workspace.isNull());
    ASSERT_TRUE(ctx.workspace.isReadOnly());
    ctx.userName = QStringLiteral("tester");
    ctx.order = {dir.write(QStringLiteral("t.xtf"), "<TRANSFER/>"), QStringLiteral("A"), QString(), QString()};
    RecordingUser user;
    FrameRun run(ctx, user);
    EXPECT_FALSE(run.run());
    // Nothing was saved, and the list says so, as after a stop.
    ASSERT_EQ(ctx.validationLines.size(), 2);
    EXPECT_EQ(ctx.validationLines[1], QStringLiteral("Es wurde nichts gespeichert."));
    const QString& line = ctx.validationLines[0];
    EXPECT_TRUE(line.startsWith(QStringLiteral("FEHLER: Editsession konnte nicht gestartet werden: Die Datenbank \"%1\" "
                                               "kann nicht bearbeitet werden: ")
                                    .arg(gdbPath)))
        << u8(line);
    EXPECT_TRUE(line.contains(QStringLiteral("_gdb.OTHERHOST.4242.1.ed.lock"))) << u8(line);
    EXPECT_TRUE(line.contains(QStringLiteral("von einem anderen Programm bearbeitet"))) << u8(line);
    EXPECT_FALSE(line.contains(QStringLiteral("cannot be edited"))) << u8(line);
    EXPECT_EQ(user.messages, QStringList{ctx.validationLines.join(u'\n')});
    // Nothing is written, and the other program's backup and lock are left alone.
    EXPECT_TRUE(QFile::exists(gdbPath + QStringLiteral("/.ogrtransaction_backup/a00000009.gdbtable")));
    EXPECT_TRUE(QFile::exists(gdbPath + QStringLiteral("/_gdb.OTHERHOST.4242.1.ed.lock")));
}

namespace {

TInterlis2ObjectNotRead notRead(const QString& table, const QString& tid, qint64 line,
                                const QList<QPair<QString, QString>>& values = {})
{
    TInterlis2ObjectNotRead o;
    o.table = table;
    o.tid = tid;
    o.line = line;
    o.values = values;
    return o;
}

} // namespace

// Each object left out gets one line, after a first line that says the transfer was read only in
// part: its class, its TID and the line it begins on, and the inspection it belongs to as far as its
// lines tell (a damage by its reference, a file by its object: an inspection's TID or OBJ_ID, a
// damage read or itself left out), by the inspection's TID where the transfer holds no such one. The
// lines come before the run's own.
TEST(ImportRun, TheRunNamesEachObjectLeftOutWithTheInspectionItBelongsTo)
{
    TestDir dir;
    const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
    ASSERT_TRUE(demodata_createTarget(gdbPath, DemoTargetVariant::A).ok());
    TGeoSet transfer;
    geoData_initGeoSet(transfer);
    addTransferLayer(transfer, QStringLiteral("KEK.Untersuchung"),
                     {"tid", "obj_id", "bezeichnung", "vonpunktbezeichnung", "bispunktbezeichnung"},
                     {{"u1", "OBJ-U1", "H1", "S1", "S2"}, {"u2", "OBJ-U2", "H2", "S3", "S2"}, {"u3", "", "S4", "", ""}});
    addTransferLayer(transfer, QStringLiteral("KEK.Kanalschaden"), {"tid", "UntersuchungRefRef"}, {{"k1", "u2"}});
    addTransferLayer(transfer, QStringLiteral("KEK.Normschachtschaden"), {"tid", "UntersuchungRefRef"}, {{"n1", "u3"}});
    addTransferLayer(transfer, QStringLiteral("KEK.Datei"), {"tid", "objekt", "klasse"}, {});
    ImportContext ctx;
    prepareRunContext(ctx, gdbPath, transfer, dir.write(QStringLiteral("t.xtf"), "<TRANSFER/>"));
    const QString ref = QStringLiteral("UntersuchungRefREF");
    const struct {
        TInterlis2ObjectNotRead object;
        QString line;
    } cases[] = {
        {notRead("KEK.Kanalschaden", "k2", 40, {{"TID", "k2"}, {"Distanz", "12.40"}, {ref, "u1"}}),
         "Kanalschaden TID \"k2\" zur Untersuchung \"H1\" (von \"S1\" bis \"S2\"): nicht gelesen und nicht importiert, "
         "das Objekt ab Zeile 40 der Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Normschachtschaden", "n9", 0, {{ref, "u9"}}),
         "Normschachtschaden TID \"n9\" zur Untersuchung TID \"u9\": nicht gelesen und nicht importiert, das Objekt "
         "ist nicht wohlgeformt."},
        {notRead("KEK.Normschachtschaden", "n2", 51, {{ref, "u3"}}),
         "Normschachtschaden TID \"n2\" zur Untersuchung \"S4\": nicht gelesen und nicht importiert, das Objekt ab "
         "Zeile 51 der Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Datei", "d1", 60, {{"Objekt", "k1"}}),
         "Datei TID \"d1\" zur Untersuchung \"H2\" (von \"S3\" bis \"S2\"): nicht gelesen und nicht importiert, das "
         "Objekt ab Zeile 60 der Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Datei", "d2", 66, {{"Bezeichnung", "H1_31m.jpg"}, {"Klasse", "Kanalschaden"}, {"Objekt", "k2"}}),
         "Datei TID \"d2\" (Bezeichnung \"H1_31m.jpg\") zur Untersuchung \"H1\" (von \"S1\" bis \"S2\"): nicht gelesen "
         "und nicht importiert, das Objekt ab Zeile 66 der Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Datei", "d3", 72, {{"Objekt", "OBJ-U2"}}),
         "Datei TID \"d3\" zur Untersuchung \"H2\" (von \"S3\" bis \"S2\"): nicht gelesen und nicht importiert, das "
         "Objekt ab Zeile 72 der Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Datei", "d4", 78, {{"Objekt", "x9"}}),
         "Datei TID \"d4\" zum Objekt \"x9\": nicht gelesen und nicht importiert, das Objekt ab Zeile 78 der "
         "Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Datei", "fk11abk6DA000001", 84,
                 {{"Bezeichnung", "SH 1007_1.jpg"}, {"Klasse", "Normschacht"}, {"Objekt", "fk11abk6NS000007"}}),
         "Datei TID \"fk11abk6DA000001\" (Bezeichnung \"SH 1007_1.jpg\") zum Objekt \"fk11abk6NS000007\" der Klasse "
         "\"Normschacht\": nicht gelesen und nicht importiert, das Objekt ab Zeile 84 der Interlis-Datei ist nicht "
         "wohlgeformt."},
        {notRead("KEK.Datei", "d6", 90, {{"Bezeichnung", "a.jpg"}}),
         "Datei TID \"d6\" (Bezeichnung \"a.jpg\"): nicht gelesen und nicht importiert, das Objekt ab Zeile 90 der "
         "Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Untersuchung", "u7", 12, {{"Bezeichnung", "H7 & H8"}, {ref, "u1"}}),
         "Untersuchung TID \"u7\" (Bezeichnung \"H7 & H8\"): nicht gelesen und nicht importiert, das Objekt ab Zeile 12 "
         "der Interlis-Datei ist nicht wohlgeformt."},
        {notRead("KEK.Kanalschaden", "", 90),
         "Kanalschaden ohne TID: nicht gelesen und nicht importiert, das Objekt ab Zeile 90 der Interlis-Datei ist "
         "nicht wohlgeformt."},
        {notRead("Administration.Organisation", "org1", 5),
         "Organisation TID \"org1\": nicht gelesen und nicht importiert, das Objekt ab Zeile 5 der Interlis-Datei ist "
         "nicht wohlgeformt."},
    };
    QStringList expected = {QStringLiteral("WARNUNG: Die Interlis-Datei \"%1\" wurde nur zum Teil gelesen: 12 Objekte "
                                           "sind nicht wohlgeformt und fehlen im Import.")
                                .arg(ctx.order.transferFilePath)};
    for (const auto& c : cases) {
        ctx.order.objectsNotRead.push_back(c.object);
        expected << c.line;
    }
    RecordingUser user;
    FrameRun run(ctx, user);
    ASSERT_TRUE(run.run());
    ASSERT_GT(ctx.validationLines.size(), expected.size());
    EXPECT_EQ(ctx.validationLines.mid(0, expected.size()), expected) << u8(ctx.validationLines.join(u'\n'));
    EXPECT_EQ(ctx.validationLines[expected.size()], QStringLiteral("Datenimport:"));

    // One object: said in the singular. None: no line.
    ctx.order.objectsNotRead = {cases[0].object};
    EXPECT_EQ(objectsNotRead_lines(ctx).value(0),
              QStringLiteral("WARNUNG: Die Interlis-Datei \"%1\" wurde nur zum Teil gelesen: 1 Objekt ist nicht "
                             "wohlgeformt und fehlt im Import.")
                  .arg(ctx.order.transferFilePath));
    ctx.order.objectsNotRead.clear();
    EXPECT_TRUE(objectsNotRead_lines(ctx).isEmpty());
    geoData_clearGeoSet(transfer);
}

TEST(ImportRun, TheSelectionPageSaysThatTheTransferWasReadOnlyInPart)
{
    const struct {
        qint64 endsEarlyAtLine;
        int count;
        const char* status;
    } cases[] = {
        {0, 0, ""},
        {0, 1, "Datei nur zum Teil gelesen: 1 Objekt ist nicht lesbar und fehlt."},
        {0, 3, "Datei nur zum Teil gelesen: 3 Objekte sind nicht lesbar und fehlen."},
        {120, 0, "Datei nur bis Zeile 120 gelesen: sie endet vor </TRANSFER>."},
        {120, 1, "Datei nur bis Zeile 120 gelesen: sie endet vor </TRANSFER>; 1 Objekt ist nicht lesbar."},
        {120, 2, "Datei nur bis Zeile 120 gelesen: sie endet vor </TRANSFER>; 2 Objekte sind nicht lesbar."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(objectsNotRead_loadStatus(c.endsEarlyAtLine, c.count), QString::fromUtf8(c.status))
            << c.endsEarlyAtLine << ' ' << c.count;
}

TEST(ImportRun, ReadOnlyReasonsOfWorkspaces)
{
    TestDir dir;
    const QString gdbPath = dir.file(QStringLiteral("target.gdb"));
    ASSERT_TRUE(demodata_createTarget(gdbPath, DemoTargetVariant::A).ok());
    EXPECT_EQ(gdb::Workspace::open(gdbPath).readOnlyReason(), QString());
    EXPECT_FALSE(gdb::Workspace().readOnlyReason().isEmpty());
}

TEST(ImportRun, AStopEndsAfterTheInspectionAndKeepsTheSavedChunks)
{
    Target t(DemoTargetVariant::A);
    RecordingUser user;
    FilmRun run(t.ctx, user, 2);
    run.filmsPerInspection = {2, 3, 1, 1};
    run.beforeInspection = [&](int i) {
        if (i == 2)
            run.requestStop();
    };
    EXPECT_FALSE(run.run());
    EXPECT_TRUE(t.ctx.stopped);
    EXPECT_FALSE(t.ctx.failed);
    EXPECT_FALSE(t.ctx.workspace.isBeingEdited());
    EXPECT_EQ(run.savedChunksAfter, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(t.ctx.validationLines,
              (QStringList{QStringLiteral("Der Import wurde auf Wunsch des Benutzers beendet. Die Objekte seit dem "
                                          "letzten Speichern wurden verworfen."),
                           QStringLiteral("2 frühere Teile des Imports (je über 2 Objekte) sind gespeichert: 2 "
                                          "Haltungs-Untersuchungen und 0 Knoten-Untersuchungen.")}));
    EXPECT_TRUE(user.messages.isEmpty());
    EXPECT_EQ(t.rows(QStringLiteral("AWZ_FILM")), 5);
}

TEST(ImportRun, AFailedRollbackIsNotReportedAsDiscarded)
{
    // The target's edits are kept in copies until a save puts them in place, so a discard of the file
    // geodatabase cannot fail to leave the tables as they were saved. What the run cannot discard is
    // an edit session that someone else began: stopping then must not claim the objects are gone.
    Target t(DemoTargetVariant::A);
    ASSERT_TRUE(t.ctx.workspace.startEditing().ok());
    RecordingUser user;
    FilmRun run(t.ctx, user, 2);
    run.filmsPerInspection = {2, 1, 1};
    run.afterRows = [&](int i) {
        if (i == 1)
            run.requestStop();
    };
    EXPECT_FALSE(run.run());
    EXPECT_TRUE(t.ctx.failed);
    const QStringList discarded = t.ctx.validationLines.filter(QStringLiteral("seit dem letzten Speichern"));
    ASSERT_EQ(discarded.size(), 1) << u8(t.ctx.validationLines.join(u'\n'));
    const QString& line = discarded[0];
    EXPECT_TRUE(line.startsWith(QStringLiteral("Der Import wurde auf Wunsch des Benutzers beendet. Die Objekte seit dem "
                                               "letzten Speichern konnten nicht verworfen werden (die Bearbeitung der "
                                               "Datenbank wurde nicht vom Import begonnen)")))
        << u8(line);
    EXPECT_FALSE(line.contains(QStringLiteral("wurden verworfen"))) << u8(line);
    t.ctx.workspace.stopEditing(false);
}
