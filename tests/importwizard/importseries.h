#pragma once
// The series transfers of the import tests that run the import in separate processes and under faults: a
// transfer of n inspections (tools/demodata) with 10 pipe and 2 node damages each, its targets (a file
// geodatabase or a database of the test's PostgreSQL server), one import run over a selection of it, what
// a user who does what a message says ticks, and what the target must then hold (each inspection once, by
// the transfer's keys, with all its damages and its film).

#include "database/sdeconnection.h"
#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importkeys.h"
#include "importwizard/engine/importrest.h"
#include "importwizard/engine/inspectionimport.h"
#include "importwizard/engine/transferselection.h"
#include "importwizard/engine/valuemapping.h"
#include "interlis/datasourceinterlis2.h"
#include "platform/gdb/gdb.h"
#include "tests/platform/gdbtablefile.h"
#include "tests/support/childprocess.h"
#include "tests/support/diskfaults.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/demodata.h"
#include "tools/demodata/targetschema.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace importseries {

inline const QString kOrderNumber = QStringLiteral("A-17");
inline const QString kOrderName = QStringLiteral("Serie Nord");
inline int fromEnvironment(const char* name, int otherwise)
{
    bool ok = false;
    const int n = qEnvironmentVariable(name).toInt(&ok);
    return ok && n > 0 ? n : otherwise;
}

inline int inspectionCount()
{
    return fromEnvironment("INSPEX_FAULT_INSPECTIONS", 120);
}

// Answers every value-mapping question with the first code of the list.
struct FirstCode : ImportQuestions {
    std::optional<QString> askValueMapping(const ValueMappingQuestion& q) override
    {
        return q.items.section(u';', 0, 0).section(u':', 0, 0);
    }
};

// The user's side: every status is passed to a hook that sees the run's context.
struct Watcher : ImportUserInteraction {
    std::function<void(const QString& status)> onStatus;
    QStringList messages;
    void showMessage(const QString& text) override { messages << text; }
    void setStatus(const QString& text) override
    {
        if (onStatus)
            onStatus(text);
    }
};

struct Outcome {
    bool ok = false;
    int savedChunks = 0;
    ImportCounters saved;
    QString failureReason;
    QStringList lines;    // the validation list
    QStringList messages; // the messages the user was shown
};

// The series transfer of n inspections (10 pipe damages each) written into folder and loaded.
inline bool loadSeries(TGeoSet& set, const QString& folder, int n)
{
    const QString xtf = folder + QStringLiteral("/series.xtf");
    if (!QFileInfo::exists(xtf) && demodata_writeSeriesTransfer(xtf, n, 10) <= 0)
        return false;
    geoData_initGeoSet(set);
    return datasourceInterlis2_loadLayer(set, -1, xtf) == ilsOk;
}

// The target as the wizard's page 1 names it: the geodatabase's folder, or for an enterprise geodatabase
// (opened here without a connection file, directly or through a proxy) its database and schema.
inline QString targetKeyOf(const gdb::Workspace& ws)
{
    const QString database = ws.connectionProperty(QStringLiteral("DATABASE"));
    if (database.isEmpty())
        return restAtHand_targetKey(ws.pathName());
    return QStringLiteral("postgres:%1/%2").arg(database, ws.connectionProperty(QStringLiteral("SCHEMA")));
}

// Imports every inspection of the transfer in chunks; onStatus sees every status
// of the run with its context.
inline Outcome runSeries(const gdb::Workspace& ws, const TGeoSet& set, const QString& folder,
                         const std::function<void(const QString&, const ImportContext&)>& onStatus = {},
                         const QString& orderNumber = kOrderNumber, const QSet<int>* selection = nullptr)
{
    ImportContext ctx;
    ctx.workspace = ws;
    ctx.userName = QStringLiteral("tester");
    ctx.today = encodeDate(2024, 3, 7);
    ctx.order = {folder + QStringLiteral("/series.xtf"), orderNumber, kOrderName, QStringLiteral("2 - VSA-KEK")};
    ctx.transfer = &set;
    ctx.interactiveAssignment = false;
    // What the rest of the run is kept at hand by, as the wizard gives it.
    ctx.transferDigest = transferSelection_fileDigest(ctx.order.transferFilePath);
    ctx.targetKey = targetKeyOf(ws);
    const int layer = geoData_getLayerIndex(set, QStringLiteral("KEK.Untersuchung"), true);
    for (int i = 0; layer >= 0 && i < set.aLayers[size_t(layer)].elementCount; ++i)
        if (!selection || selection->contains(i))
            ctx.selectedInspections.insert(i);
    FirstCode questions;
    ValueMapping mapping(folder + QStringLiteral("/inspex.ini"), questions,
                         [](const QString&, const QString&) { return std::optional<TStringList>(); });
    InspectionImportOptions options;
    options.searchFiles = false;
    Watcher user;
    InspectionImport run(ctx, user, mapping, options, fromEnvironment("INSPEX_FAULT_THRESHOLD", 150));
    // The user stops the import as its n-th session begins (INSPEX_FAULT_STOP_AT_START), as page 5's
    // close with "Ja" does.
    const int stopAt = qEnvironmentVariableIntValue("INSPEX_FAULT_STOP_AT_START");
    int starts = 0;
    user.onStatus = [&](const QString& status) {
        if (stopAt > 0 && status == QLatin1String("Editsession starten...") && ++starts == stopAt)
            run.requestStop();
        if (onStatus)
            onStatus(status, ctx);
    };
    Outcome out;
    out.ok = run.run();
    out.savedChunks = ctx.savedChunks;
    out.saved = ctx.savedCounters;
    out.failureReason = ctx.failureReason;
    out.lines = ctx.validationLines;
    out.messages = user.messages;
    return out;
}

// The rows each written table must hold after a run with these counters saved.
inline QList<QPair<QString, int>> expectedRows(const ImportCounters& c)
{
    return {{QStringLiteral("awz_auftrag"), c.orders},
            {QStringLiteral("AWZ_FILM"), c.films},
            {QStringLiteral("awz_inspektion_haltung"), c.pipeInspections},
            {QStringLiteral("AWZ_ZUSTAND_HALTUNG"), c.pipeDamages},
            {QStringLiteral("AWZR_INSPEKTION_HALTUNG"), c.links},
            {QStringLiteral("awz_inspektion_knoten"), c.nodeInspections},
            {QStringLiteral("AWZ_ZUSTAND_Knoten"), c.nodeDamages}};
}

inline QString countersText(const ImportCounters& c)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
        .arg(c.orders)
        .arg(c.films)
        .arg(c.pipeInspections)
        .arg(c.pipeDamages)
        .arg(c.links)
        .arg(c.nodeInspections)
        .arg(c.nodeDamages)
        .arg(c.pipeInspectionsWritten)
        .arg(c.nodeInspectionsWritten);
}

inline ImportCounters countersFrom(const QString& text)
{
    const QStringList v = text.split(u' ');
    ImportCounters c;
    if (v.size() != 9)
        return c;
    c.orders = v[0].toInt();
    c.films = v[1].toInt();
    c.pipeInspections = v[2].toInt();
    c.pipeDamages = v[3].toInt();
    c.links = v[4].toInt();
    c.nodeInspections = v[5].toInt();
    c.nodeDamages = v[6].toInt();
    c.pipeInspectionsWritten = v[7].toInt();
    c.nodeInspectionsWritten = v[8].toInt();
    return c;
}

// The counters of two runs into one target together.
inline ImportCounters sumOf(const ImportCounters& a, const ImportCounters& b)
{
    ImportCounters c = a;
    c.orders += b.orders;
    c.films += b.films;
    c.pipeInspections += b.pipeInspections;
    c.pipeDamages += b.pipeDamages;
    c.links += b.links;
    c.nodeInspections += b.nodeInspections;
    c.nodeDamages += b.nodeDamages;
    c.pipeInspectionsWritten += b.pipeInspectionsWritten;
    c.nodeInspectionsWritten += b.nodeInspectionsWritten;
    return c;
}

// The element indexes from first to last.
inline QSet<int> elementsFromTo(int first, int last)
{
    QSet<int> r;
    for (int e = first; e <= last; ++e)
        r.insert(e);
    return r;
}

// What a user ticks who unticks every fourth item of the selection page's list of the transfer (the
// fourth, the eighth, ...): a part scattered over the list and over the transfer.
inline QSet<int> listWithoutEveryFourth(const TGeoSet& set)
{
    QSet<int> ticked;
    const QList<TransferInspectionItem> list = transferSelection_items(set);
    for (int i = 0; i < list.size(); ++i)
        if (i % 4 != 3)
            ticked.insert(list[i].element);
    return ticked;
}

// The selection of an import child: INSPEX_FAULT_SELECTION as "<first>-<last>", or "list-without-every-4"
// (listWithoutEveryFourth); none: every inspection.
inline std::optional<QSet<int>> childSelection(const TGeoSet& set)
{
    const QString text = qEnvironmentVariable("INSPEX_FAULT_SELECTION");
    if (text.isEmpty())
        return std::nullopt;
    if (text == QLatin1String("list-without-every-4"))
        return listWithoutEveryFourth(set);
    return elementsFromTo(text.section(u'-', 0, 0).toInt(), text.section(u'-', 1, 1).toInt());
}

// A copy of a folder and its files (a geodatabase).
inline bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!QFile::copy(from + u'/' + name, to + u'/' + name))
            return false;
    return true;
}

// The target holds exactly the rows of the saved counters: read by GDAL's ogrinfo, by the header
// check of the table files and by the layer.
inline void expectHolds(const QString& gdb, const ImportCounters& saved)
{
    for (const auto& [table, rows] : expectedRows(saved)) {
        int exit = -1;
        const QString output = runGdalTool(QStringLiteral("ogrinfo"),
                                           {QStringLiteral("-ro"), QStringLiteral("-so"), gdb, table}, &exit);
        EXPECT_EQ(exit, 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("ERROR"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("Feature Count: %1\n").arg(rows)))
            << table.toStdString() << " should hold " << rows << ":\n"
            << output.toStdString();
    }
    EXPECT_EQ(inconsistentGdbTables(gdb), QStringList());
    gdb::Status s;
    const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    for (const auto& [table, rows] : expectedRows(saved))
        EXPECT_EQ(ws.openTable(table).rowCount(), rows) << table.toStdString();
}

// Every inspection the target holds has all its damages (10 pipe damages, 2 node damages) and its
// film, and no damage lacks its inspection.
inline void expectWholeInspections(const gdb::Workspace& ws)
{
    ASSERT_TRUE(ws);
    const auto values = [&](const QString& table, const char* column) {
        const gdb::Table t = ws.openTable(table);
        const int field = t.findField(QLatin1String(column));
        QStringList r;
        gdb::Cursor c = t.search();
        while (const gdb::Row row = c.next())
            r << row.valueText(field);
        return r;
    };
    const auto expectEach = [&](const QString& owners, const QString& parts, const char* ref, int count) {
        const QStringList ids = values(owners, "globalid");
        QHash<QString, int> found;
        for (const QString& r : values(parts, ref))
            ++found[r];
        for (const QString& id : ids)
            EXPECT_EQ(found.value(id), count) << owners.toStdString() << " " << id.toStdString();
        for (auto it = found.constBegin(); it != found.constEnd(); ++it)
            EXPECT_TRUE(ids.contains(it.key()))
                << parts.toStdString() << " without its inspection: " << it.key().toStdString();
    };
    expectEach(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("AWZ_ZUSTAND_HALTUNG"), "insp_haltung_ref", 10);
    expectEach(QStringLiteral("awz_inspektion_knoten"), QStringLiteral("AWZ_ZUSTAND_Knoten"), "insp_knoten_ref", 2);
    const QStringList films = values(QStringLiteral("AWZ_FILM"), "globalid");
    for (const QString& film : values(QStringLiteral("awz_inspektion_haltung"), "film_ref"))
        EXPECT_TRUE(films.contains(film)) << film.toStdString();
}

// The head of the account of the series' order with these counters saved, as the run's lines and the
// next open give it: the order and how many of its inspections the target holds.
inline QString accountHead(const ImportCounters& saved, const QString& orderNumber = kOrderNumber)
{
    if (saved.orders == 0)
        return QStringLiteral("Vom Import des Auftrags \"%1\" (%2) ist nichts gespeichert.")
            .arg(orderNumber, kOrderName);
    return QStringLiteral("Vom Import des Auftrags \"%1\" (%2) sind %3 Untersuchungen gespeichert (%4 Haltungs- und %5 "
                          "Knoten-Untersuchungen); ")
        .arg(orderNumber, kOrderName, QString::number(saved.pipeInspectionsWritten + saved.nodeInspectionsWritten),
             QString::number(saved.pipeInspectionsWritten), QString::number(saved.nodeInspectionsWritten));
}

// The line of a run that failed after saving chunks: how many, and the account of the saved inspections.
inline QString savedLine(int chunks, const ImportCounters& saved)
{
    return QStringLiteral("%1 frühere Teile des Imports (je über %2 Objekte) sind bereits gespeichert. ")
               .arg(chunks)
               .arg(fromEnvironment("INSPEX_FAULT_THRESHOLD", 150))
         + accountHead(saved);
}

// What a user who does what a line of the run or the open of the target says ticks on the selection page
// of a new load of the transfer: the items it names, found in the page's list as the page lists them
// ("von "A" bis "B" (n Einträge)": the items from A to B, which must be n), all of them where it says so,
// none where it says that all are saved. False (with why) when the message names no items to tick, or
// items the list does not hold, or counts them wrong.
inline bool selectionAsTold(const TGeoSet& set, const QString& message, QSet<int>* selection, QString* why = nullptr)
{
    QString ignored;
    QString& error = why ? *why : ignored;
    selection->clear();
    const QList<TransferInspectionItem> list = transferSelection_items(set);
    // Where a message gives two accounts (one without a save whose outcome is unknown, one with it),
    // the last.
    const QString account = message.mid(
        std::max<qsizetype>(0, message.lastIndexOf(QStringLiteral("Vom Import des Auftrags"))));
    const QString page = QStringLiteral("auf der Seite \"Aufträge für Import auswählen\" ");
    const qsizetype at = account.indexOf(page);
    if (at < 0) {
        if (account.contains(QStringLiteral("das sind alle Untersuchungen des Imports")))
            return true;
        error = QStringLiteral("no items named");
        return false;
    }
    const QString told = account.mid(at + page.size());
    if (told.startsWith(QStringLiteral("alle Einträge der Liste aus"))) {
        for (const TransferInspectionItem& item : list)
            selection->insert(item.element);
        return true;
    }
    const QRegularExpressionMatch head =
        QRegularExpression(QStringLiteral("^nur (?:diesen Eintrag|diese (\\d+) Einträge) aus: ")).match(told);
    if (!head.hasMatch()) {
        error = QStringLiteral("no list of items: ") + told.left(80);
        return false;
    }
    const int count = head.captured(1).isEmpty() ? 1 : head.captured(1).toInt();
    // The items up to the full stop that ends the sentence (no name of the series holds one).
    const QString items = told.mid(head.capturedLength()).section(QStringLiteral(". "), 0, 0);
    const auto place = [&](const QString& text) {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].text == text)
                return i;
        return -1;
    };
    static const QRegularExpression item(
        QStringLiteral("von \"([^\"]+)\" bis \"([^\"]+)\" \\((\\d+) Einträge\\)|\"([^\"]+)\""));
    for (QRegularExpressionMatchIterator it = item.globalMatch(items); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const bool single = !m.captured(4).isEmpty();
        const int first = place(m.captured(single ? 4 : 1));
        const int last = single ? first : place(m.captured(2));
        if (first < 0 || last < first || (!single && last - first + 1 != m.captured(3).toInt())) {
            error = QStringLiteral("not as the list has it: ") + m.captured(0);
            return false;
        }
        for (int i = first; i <= last; ++i)
            selection->insert(list[i].element);
    }
    if (selection->size() != count) {
        error = QStringLiteral("%1 items named, %2 counted").arg(selection->size()).arg(count);
        return false;
    }
    return true;
}

// The elements a run over the selected elements of the series (all where none are given) has still to
// import once it saved these counters: it writes them in the transfer's order, each whole (a pipe and
// a node inspection), so the saved ones are the first of them.
inline QSet<int> restOfTheRun(const TGeoSet& set, const ImportCounters& saved, QSet<int> selected = {})
{
    const int layer = transferSelection_inspectionLayer(set);
    if (selected.isEmpty())
        for (int e = 0; layer >= 0 && e < set.aLayers[size_t(layer)].elementCount; ++e)
            selected.insert(e);
    QList<int> inOrder(selected.begin(), selected.end());
    std::sort(inOrder.begin(), inOrder.end());
    EXPECT_EQ(saved.pipeInspectionsWritten, saved.nodeInspectionsWritten) << "a save split an inspection";
    const QList<int> rest = inOrder.mid(saved.pipeInspectionsWritten);
    return QSet<int>(rest.begin(), rest.end());
}

// The message gives the account of the run with these counters saved, and names the items of the
// selection page's list that are the rest of the run, to tick them on a new load of the transfer.
inline void expectToldToImportTheRest(const QString& message, const TGeoSet& set, const ImportCounters& saved,
                                      const QSet<int>& selected = {}, const QString& orderNumber = kOrderNumber)
{
    EXPECT_TRUE(message.contains(accountHead(saved, orderNumber))) << message.toStdString();
    QSet<int> told;
    QString why;
    ASSERT_TRUE(selectionAsTold(set, message, &told, &why)) << why.toStdString() << ": " << message.toStdString();
    EXPECT_EQ(told, restOfTheRun(set, saved, selected)) << message.toStdString();
}

// What the open after a killed run says and finds: the saved part of the order, and the rest to import.
inline void expectOpenAfterKill(const QString& gdb, const TGeoSet& set, const ImportCounters& saved,
                                const QString& orderNumber)
{
    // GDAL's tools first, without this program: the last save.
    for (const auto& [table, rows] : expectedRows(saved)) {
        int exit = -1;
        const QString output = runGdalTool(QStringLiteral("ogrinfo"),
                                           {QStringLiteral("-ro"), QStringLiteral("-so"), gdb, table}, &exit);
        EXPECT_TRUE(output.contains(QStringLiteral("Feature Count: %1\n").arg(rows))) << output.toStdString();
    }
    gdb::Status s;
    {
        const gdb::Workspace ws = gdb::Workspace::open(gdb, &s);
        ASSERT_TRUE(ws) << s.message.toStdString();
    }
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(s.message.contains(QStringLiteral("was vorher gespeichert wurde, bleibt erhalten")))
        << s.message.toStdString();
    expectToldToImportTheRest(s.message, set, saved, {}, orderNumber);
    expectHolds(gdb, saved);
}

inline const QString kSave = QStringLiteral("Editsession speichern...");
inline const QString kStart = QStringLiteral("Editsession starten...");
inline const QString kWriting = QStringLiteral("Objekte schreiben...");

// A new database of the test server with the import's target tables in the schema "kanal"; the
// connection to it (the server's socket, its superuser). False with the reason in *error.
inline bool createPgTarget(pgtest::Server& server, gdb::PostgresConnection* connection, QString* error)
{
    connection->database = server.createDatabase(QStringLiteral("faults"), true, error);
    if (connection->database.isEmpty())
        return false;
    connection->host = server.socketDir();
    connection->port = server.port();
    connection->user = server.superUser();
    connection->schema = QStringLiteral("kanal");
    const gdb::Status s = demodata_createTargetPostgres(*connection, QStringLiteral("kanal"), DemoTargetVariant::A);
    *error = s.message;
    return s.ok();
}

// The series transfer of a test and the test server for its enterprise targets; error says why they
// are not there.
struct PgSeries {
    PgSeries() : server(pgtest::Server::instance())
    {
        if (!server)
            error = pgtest::Server::startError();
        else if (!loadSeries(set, dir.path(), inspectionCount()))
            error = QStringLiteral("the series transfer does not load");
    }
    ~PgSeries() { geoData_clearGeoSet(set); }
    PgSeries(const PgSeries&) = delete;
    PgSeries& operator=(const PgSeries&) = delete;
    // A new database with the target tables; false with error.
    bool newTarget(gdb::PostgresConnection* connection) { return createPgTarget(*server, connection, &error); }

    pgtest::Server* server;
    TestDir dir;
    // The records the runs keep of their edit sessions go to a folder of the test (its children
    // inherit it).
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    TGeoSet set;
    QString error;
};

// Imports the series into an enterprise target (see runSeries).
inline Outcome runSeriesInto(const gdb::PostgresConnection& connection, const TGeoSet& set, const QString& folder,
                             const std::function<void(const QString&, const ImportContext&)>& onStatus = {},
                             const QString& orderNumber = kOrderNumber, const QSet<int>* selection = nullptr)
{
    gdb::Status s;
    const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
    EXPECT_TRUE(ws) << s.message.toStdString();
    return ws ? runSeries(ws, set, folder, onStatus, orderNumber, selection) : Outcome();
}

// The enterprise target holds exactly the rows of the saved counters.
inline void expectPgHolds(const gdb::PostgresConnection& connection, const ImportCounters& saved)
{
    gdb::Status s;
    const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &s);
    ASSERT_TRUE(ws) << s.message.toStdString();
    for (const auto& [table, rows] : expectedRows(saved))
        EXPECT_EQ(ws.openTable(table).rowCount(), rows) << table.toStdString();
}

// What the import child of a mode (see importChildMain) reported, run on a folder as the unprivileged
// user; the folder's target is given write permission back afterwards.
struct ChildOutcome {
    bool ran = false;
    QString whyNot;      // why it did not run
    QStringList outcome; // "outcome", ok, saved chunks, the saved counters
    QString reason;      // the failure reason
};

inline ChildOutcome importAsUnprivilegedUser(const QString& mode, const QString& folder, int at)
{
    ChildOutcome r;
    if (!testfaults::giveToUnprivilegedUser(folder, &r.whyNot))
        return r;
    {
        TestChildProcess child(QStringLiteral("--import-child"), {mode, folder, QString::number(at)}, true);
        if (!child.started()) {
            r.whyNot = child.whyNot();
            return r;
        }
        r.outcome = child.report().split(u' ');
        r.reason = child.report();
        EXPECT_EQ(child.waitForExit(), 0);
    }
    testfaults::giveWritePermission(folder + QStringLiteral("/target.gdb"));
    r.ran = true;
    return r;
}

// The report of the import child of a mode (see importChildMain) that imports the series of the folder
// into the database and kills itself at its n-th save.
inline QString killedImportInto(const gdb::PostgresConnection& connection, const QString& mode, const QString& folder,
                                int at)
{
    TestChildProcess child(QStringLiteral("--import-child"),
                           {mode, folder, QString::number(at), kOrderNumber, connection.host,
                            QString::number(connection.port), connection.database, connection.user, connection.schema});
    const QString report = child.report();
    EXPECT_TRUE(child.waitUntilKilled());
    return report;
}

// A target of its own with the series transfer of n inspections in folder.
inline void prepareRun(const QString& folder, int inspections, TGeoSet& set)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(loadSeries(set, folder, inspections));
    ASSERT_TRUE(demodata_createTarget(folder + QStringLiteral("/target.gdb"), DemoTargetVariant::A).ok());
}

// A value of an element of the transfer.
inline QString elementValue(const TGeoSet& set, int layer, int element, const char* column)
{
    const int col = geoData_getColIndex(set, layer, QLatin1String(column));
    return col < 0 ? QString() : geoData_getValue(set.aLayers[size_t(layer)].aElements[size_t(element)], col);
}

// Gives the inspections of the series transfer in folder other designations: "H<number(i)> Straße" for
// "H<i> Straße". False when the file cannot be read or written.
inline bool renumberSeriesDesignations(const QString& folder, const std::function<qint64(qint64)>& number)
{
    const QString xtf = folder + QStringLiteral("/series.xtf");
    const QString text = QString::fromUtf8(readFileBytes(xtf));
    static const QRegularExpression designation(QStringLiteral(">H(\\d+) Stra\u00DFe<"));
    QString out;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = designation.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        out += QStringLiteral(">H%1 Stra\u00DFe<").arg(number(m.captured(1).toLongLong()));
        at = m.capturedEnd();
    }
    out += text.mid(at);
    QFile f(xtf);
    return !text.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out.toUtf8()) > 0;
}

// The series transfer of n inspections in folder, each odd one with the designation of the one before
// it: the selection page lists the second as "H<i> Straße (#2)".
inline bool writeSeriesWithRepeatedDesignations(const QString& folder, int n)
{
    return demodata_writeSeriesTransfer(folder + QStringLiteral("/series.xtf"), n, 10) > 0
        && renumberSeriesDesignations(folder, [](qint64 i) { return i % 2 == 1 ? i - 1 : i; });
}

// The values of a column of a table of the target, as many times as it holds them.
inline QHash<QString, int> columnCounts(const gdb::Workspace& ws, const QString& table, const char* column)
{
    QHash<QString, int> counts;
    const gdb::Table t = ws.openTable(table);
    const int field = t.findField(QLatin1String(column));
    gdb::Cursor c = t.search();
    while (const gdb::Row row = c.next())
        ++counts[row.valueText(field)];
    return counts;
}

// The series transfer of 24 inspections with repeated designations (writeSeriesWithRepeatedDesignations),
// loaded, with the TIDs of its inspections; ok false when it cannot be made.
struct RepeatedSeries {
    static constexpr int kInspections = 24;
    explicit RepeatedSeries(int n = kInspections)
    {
        if (!writeSeriesWithRepeatedDesignations(dir.path(), n) || !loadSeries(set, dir.path(), n))
            return;
        const int layer = transferSelection_inspectionLayer(set);
        for (int e = 0; layer >= 0 && e < set.aLayers[size_t(layer)].elementCount; ++e)
            tids << elementValue(set, layer, e, "tid");
        ok = tids.size() == n;
    }
    ~RepeatedSeries() { geoData_clearGeoSet(set); }
    RepeatedSeries(const RepeatedSeries&) = delete;
    RepeatedSeries& operator=(const RepeatedSeries&) = delete;

    TestDir dir;
    TGeoSet set;
    QStringList tids;
    bool ok = false;
};

// The target holds every inspection of the series once, with its damages and its film.
inline void expectEveryInspectionOnce(const gdb::Workspace& ws, const QStringList& tids)
{
    ASSERT_TRUE(ws);
    const QHash<QString, int> pipes = columnCounts(ws, QStringLiteral("awz_inspektion_haltung"), "vsakek_id");
    const QHash<QString, int> nodes = columnCounts(ws, QStringLiteral("awz_inspektion_knoten"), "vsakek_id");
    for (const QString& tid : tids) {
        EXPECT_EQ(pipes.value(tid), 1) << tid.toStdString();
        EXPECT_EQ(nodes.value(tid), 1) << tid.toStdString();
    }
    EXPECT_EQ(pipes.size(), tids.size());
    EXPECT_EQ(nodes.size(), tids.size());
    expectWholeInspections(ws);
}

inline void expectEveryInspectionOnce(const QString& gdb, const QStringList& tids)
{
    expectEveryInspectionOnce(gdb::Workspace::open(gdb), tids);
}

// The TIDs of the inspections of a transfer.
inline QStringList inspectionTids(const TGeoSet& set)
{
    QStringList tids;
    const int layer = transferSelection_inspectionLayer(set);
    for (int e = 0; layer >= 0 && e < set.aLayers[size_t(layer)].elementCount; ++e)
        tids << elementValue(set, layer, e, "tid");
    return tids;
}

// The series of the scattered-rest tests: thousands of inspections, designated "H<i> Straße" in the
// transfer's order, which the selection page's list sorts by their text ("H1", "H10", "H100", ...): what
// a run leaves after its first saves is scattered over the list.
constexpr int kScatteredInspections = 2000;

// Gives the inspections of the series transfer in folder their designations in another order than the
// transfer's ("H<j> Straße" for the i-th, j a fixed shuffle of i), as real exports have them: what a
// run of all of them leaves is scattered over the selection page's list item by item.
inline bool shuffleSeriesDesignations(const QString& folder, int n)
{
    // (7919 is a prime that divides no count of the tests: i -> i * 7919 mod n shuffles 0..n-1.)
    return renumberSeriesDesignations(folder, [n](qint64 i) { return (i * 7919) % n + 1; });
}

// What the selection page ticks on a new load of the transfer for the target, of the rest this computer
// keeps at hand: the items the target lacks (none when nothing is kept).
inline RestAtHandChoice choiceOfANewLoad(const TGeoSet& set, const QString& xtf, const gdb::Workspace& ws)
{
    const int layer = geoData_getLayerIndex(set, QStringLiteral("KEK.Untersuchung"), true);
    return restAtHand_choose(transferSelection_fileDigest(xtf),
                             transferSelection_listDigest(transferSelection_items(set)), targetKeyOf(ws),
                             layer < 0 ? 0 : set.aLayers[size_t(layer)].elementCount,
                             [&](const QSet<int>& elements) { return importKeys_held(ws, QString(), set, elements); });
}

inline QSet<int> ticksOfANewLoad(const TGeoSet& set, const QString& xtf, const gdb::Workspace& ws)
{
    return choiceOfANewLoad(set, xtf, ws).tick;
}

// The target holds each inspection of the selection once (counted by the transfer's keys), with all
// its damages and its film, and none other.
inline void expectSelectionOnce(const gdb::Workspace& ws, const TGeoSet& set, const QSet<int>& selected)
{
    const QStringList tids = inspectionTids(set);
    QStringList wanted;
    for (const int e : selected)
        wanted << tids[e];
    const QHash<QString, int> pipes = columnCounts(ws, QStringLiteral("awz_inspektion_haltung"), "vsakek_id");
    const QHash<QString, int> nodes = columnCounts(ws, QStringLiteral("awz_inspektion_knoten"), "vsakek_id");
    for (const QString& tid : std::as_const(wanted)) {
        EXPECT_EQ(pipes.value(tid), 1) << tid.toStdString();
        EXPECT_EQ(nodes.value(tid), 1) << tid.toStdString();
    }
    EXPECT_EQ(pipes.size(), wanted.size());
    EXPECT_EQ(nodes.size(), wanted.size());
    expectWholeInspections(ws);
}

inline QSet<int> everyInspection(const TGeoSet& set)
{
    return elementsFromTo(0, int(inspectionTids(set).size()) - 1);
}

// The series of thousands of inspections and a new target of either kind, in a folder of their own: a
// file geodatabase, or a database of the test server; the user's folder (where runs keep their records
// and this computer keeps rests at hand) is the test's. error says why they are not there.
struct ScatteredTarget {
    explicit ScatteredTarget(bool pg, int count = kScatteredInspections)
        : pg(pg), inspections("INSPEX_FAULT_INSPECTIONS", QString::number(count))
    {
        geoData_initGeoSet(gdbSet);
        if (pg) {
            pgSeries.emplace();
            if (!pgSeries->error.isEmpty() || !pgSeries->newTarget(&connection))
                error = pgSeries->error;
            folder = pgSeries->dir.path();
        } else {
            folder = gdbDir.file(QStringLiteral("run"));
            if (!QDir().mkpath(folder) || !loadSeries(gdbSet, folder, count)
                || !demodata_createTarget(gdb(), DemoTargetVariant::A).ok())
                error = QStringLiteral("the series or its target cannot be made");
        }
    }
    ~ScatteredTarget() { geoData_clearGeoSet(gdbSet); }
    ScatteredTarget(const ScatteredTarget&) = delete;
    ScatteredTarget& operator=(const ScatteredTarget&) = delete;

    TGeoSet& set() { return pg ? pgSeries->set : gdbSet; }
    QString xtf() const { return folder + QStringLiteral("/series.xtf"); }
    QString gdb() const { return folder + QStringLiteral("/target.gdb"); }
    gdb::Workspace open(gdb::Status* s = nullptr) const
    {
        return pg ? gdb::Workspace::openPostgres(connection, s) : gdb::Workspace::open(gdb(), s);
    }

    const bool pg;
    const ScopedEnv inspections;
    TestDir gdbDir;
    const ScopedEnv config{"XDG_CONFIG_HOME", gdbDir.file(QStringLiteral("config"))};
    std::optional<PgSeries> pgSeries;
    TGeoSet gdbSet;
    gdb::PostgresConnection connection;
    QString folder;
    QString error;
};

// What an import child of a mode that runs on after its fault reported: its outcome and the lines of
// its failure, joined.
struct ChildRun {
    QString outcome;
    QString reason;
};

inline ChildRun childRun(TestChildProcess& child)
{
    ChildRun r;
    r.outcome = child.report();
    r.reason = child.report();
    return r;
}

// A folder of its own for a run: the series transfer of dir and a new target (folder/target.gdb).
inline bool prepareRunFolder(const TestDir& dir, const QString& folder)
{
    return QDir().mkpath(folder)
        && QFile::copy(dir.file(QStringLiteral("series.xtf")), folder + QStringLiteral("/series.xtf"))
        && demodata_createTarget(folder + QStringLiteral("/target.gdb"), DemoTargetVariant::A).ok();
}

// The lock files of a geodatabase.
inline QStringList lockFilesOf(const QString& gdb)
{
    return QDir(gdb).entryList({QStringLiteral("*.ed.lock")}, QDir::Files | QDir::Hidden | QDir::System);
}

inline const QString kToldElsewhere = QStringLiteral(
    "hat ein anderes Programm beim Öffnen der Geodatabase schon gesagt");

// What this computer's user keeps at hand (every entry file, by name and bytes): to see that an open
// that only shows a note adds nothing.
inline QMap<QString, QByteArray> atHandFiles()
{
    QMap<QString, QByteArray> files;
    const QDir folder(restAtHand_folder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readFileBytes(folder.filePath(name)));
    return files;
}

} // namespace importseries
