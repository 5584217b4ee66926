#pragma once
// The scene of the end-to-end import runs (target, transfer, media tree and settings file in a
// temporary folder), the scripted answers of a full run, and the written geodatabase read back with
// GDAL as a canonical text compared with the golden files in tests/importwizard/golden. Shared by the
// engine's headless runs and the wizard's runs through its windows.

#include "database/datasourceesri.h"
#include "foundation/datetime.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/engine/pipeassignment.h"
#include "importwizard/engine/pipematching.h"
#include "tests/importwizard/scriptedquestions.h"
#include "tests/support/pgtestserver.h"
#include "tests/support/testsupport.h"
#include "tools/demodata/targetschema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <deque>
#include <functional>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <vector>

namespace e2e {

inline std::string u8(const QString& s) { return s.toStdString(); }

inline QString dataFolder() { return QStringLiteral(INSPEX_IMPORTWIZARD_TEST_DATA); }

// Answers the pipe-assignment dialog from a script: each expected question with its answer, in order.
class ScriptedPipeDialog : public PipeAssignmentDialog {
public:
    struct Step {
        PipeAssignmentQuestion question;
        PipeAssignmentAnswer answer;
        std::function<void()> whileOpen;   // runs while the dialog is open (another program acts)
    };

    ~ScriptedPipeDialog() override
    {
        for (const Step& s : m_steps)
            ADD_FAILURE() << "pipe dialog never opened for " << u8(s.question.oldHaltungBez);
    }

    void expect(const QString& from, const QString& to, const QString& name, double length, const QString& found,
                const PipeAssignmentAnswer& answer, std::function<void()> whileOpen = {})
    {
        Step s;
        s.question.oldVonBauwerkBez = from;
        s.question.oldBisBauwerkBez = to;
        s.question.oldHaltungBez = name;
        s.question.pipeLen = length;
        s.question.foundBauwerkBez = found;
        s.answer = answer;
        s.whileOpen = std::move(whileOpen);
        m_steps.push_back(s);
    }

    PipeAssignmentAnswer askPipeAssignment(const PipeAssignmentQuestion& q) override
    {
        if (m_steps.empty()) {
            ADD_FAILURE() << "unexpected pipe dialog: " << u8(q.oldHaltungBez) << " von " << u8(q.oldVonBauwerkBez)
                          << " bis " << u8(q.oldBisBauwerkBez) << " found " << u8(q.foundBauwerkBez) << " length "
                          << q.pipeLen;
            return {};
        }
        const Step s = m_steps.front();
        m_steps.pop_front();
        EXPECT_EQ(q.oldVonBauwerkBez, s.question.oldVonBauwerkBez);
        EXPECT_EQ(q.oldBisBauwerkBez, s.question.oldBisBauwerkBez);
        EXPECT_EQ(q.oldHaltungBez, s.question.oldHaltungBez);
        EXPECT_DOUBLE_EQ(q.pipeLen, s.question.pipeLen);
        EXPECT_EQ(q.foundBauwerkBez, s.question.foundBauwerkBez);
        if (s.whileOpen)
            s.whileOpen();
        return s.answer;
    }

private:
    std::deque<Step> m_steps;
};

inline PipeAssignmentAnswer accept(const QString& from, const QString& to, const QString& name, int direction)
{
    PipeAssignmentAnswer a;
    a.accepted = true;
    a.newVonBauwerkBez = from;
    a.newBisBauwerkBez = to;
    a.newHaltungBez = name;
    a.newReverseMode = direction;
    return a;
}

inline PipeAssignmentAnswer skip(bool dontShowAgain = false)
{
    PipeAssignmentAnswer a;
    a.dontShowAgain = dontShowAgain;
    return a;
}

// ---- the scene: target, transfer, media tree and settings file in a temporary folder ---------------

// Every inspection with a designation, as ticked on the selection page, except "8486-8486.0010".
inline const QStringList kTicked = {"H1", "h1 (#2)", "H1 (#3)", "H2", "HK", "HT", "H7", "H8", "S12", "S12 (#2)",
                             "8486-8487.0020"};

struct Scene {
    TestDir dir;
    QString gdbPath;
    QString transfer;
    QString mediaRoot;
    QString ini;
    QString initialIni;

    explicit Scene(DemoTargetVariant variant)
    {
        gdbPath = dir.file(QStringLiteral("target.gdb"));
        const gdb::Status built = demodata_createTarget(gdbPath, variant);
        EXPECT_TRUE(built.ok()) << u8(built.message);

        transfer = dir.write(QStringLiteral("transfer.xtf"), readFileBytes(dataFolder() + QStringLiteral("/data/endtoend.xtf")));
        // The order keeps the transfer file's date: fixed, so that the goldens do not change.
        QFile f(transfer);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(QDateTime(QDate(2023, 11, 20), QTime(8, 30)), QFileDevice::FileModificationTime));
        f.close();

        // Media: the first film in a subfolder with other case, photos at the root, three levels down
        // with other case, outside the root (one level up), and one missing.
        mediaRoot = dir.file(QStringLiteral("media"));
        dir.write(QStringLiteral("media/Videos/u1.MPG"), "video");
        dir.write(QStringLiteral("media/foto1.jpg"), "jpg");
        dir.write(QStringLiteral("media/a/b/c/FOTO2.JPG"), "jpg");
        dir.write(QStringLiteral("foto3.jpg"), "jpg");

        initialIni = QStringLiteral("; Inspex\r\n"
                                    "kavenodatabase=%1\r\n"
                                    "codingsystem=2 - VSA-KEK 2017\r\n"
                                    "videopath=%2\r\n"
                                    "importxtf=%3\r\n"
                                    "CompareWithGisData=1\r\n"
                                    "logPath=.\r\n"
                                    "lookup.awz_inspektion_haltung.status.abgeschlossen=1\r\n")
                         .arg(gdbPath, mediaRoot, transfer);
        ini = dir.write(QStringLiteral("Inspex.ini"), initialIni.toUtf8());
    }

    QString text(const QString& s) const
    {
        QString t = s;
        // Paths in the database are "\\"-separated.
        QString backslashed = dir.path();
        backslashed.replace(u'/', u'\\');
        return t.replace(dir.path(), QStringLiteral("<tmp>")).replace(backslashed, QStringLiteral("<tmp>"));
    }
};

struct RunOutcome {
    bool ok = false;
    QStringList validationLines;
    QStringList messages;
    ImportCounters counters;
    int savedChunks = 0;
    bool interactiveAssignment = true;
};

// ---- the geodatabase as GDAL reads it, canonically -------------------------------------------------

inline const QStringList kWrittenTables = {"awz_auftrag",        "AWZ_FILM",           "awz_inspektion_haltung",
                                    "AWZ_ZUSTAND_HALTUNG", "AWZR_INSPEKTION_HALTUNG", "awz_inspektion_knoten",
                                    "AWZ_ZUSTAND_Knoten"};
inline const QStringList kSymbolTables = {"AWK_HALTUNG", "awk_abwasserknoten", "AWK_Abwasserbauwerk"};

struct DumpRow {
    qint64 fid = 0;
    QList<QPair<QString, QString>> values;   // the non-null fields in field order
    QString get(const QString& name) const
    {
        for (const auto& v : values)
            if (v.first.compare(name, Qt::CaseInsensitive) == 0)
                return v.second;
        return {};
    }
};

struct DumpTable {
    bool exists = false;
    QList<DumpRow> rows;
};

inline QMap<QString, DumpTable> readWithGdal(const QString& gdbPath, const QStringList& tables)
{
    GDALAllRegister();
    QMap<QString, DumpTable> out;
    const char* const drivers[] = {"OpenFileGDB", nullptr};
    GDALDatasetUniquePtr ds(GDALDataset::Open(gdbPath.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                              drivers, nullptr, nullptr));
    EXPECT_TRUE(ds) << "GDAL cannot open " << u8(gdbPath);
    if (!ds)
        return out;
    for (const QString& name : tables) {
        DumpTable& t = out[name];
        OGRLayer* layer = ds->GetLayerByName(name.toUtf8().constData());
        if (!layer)
            continue;
        t.exists = true;
        layer->ResetReading();
        while (OGRFeatureUniquePtr f{layer->GetNextFeature()}) {
            DumpRow row;
            row.fid = f->GetFID();
            for (int i = 0; i < f->GetFieldCount(); ++i) {
                if (!f->IsFieldSetAndNotNull(i))
                    continue;
                const OGRFieldDefn* d = f->GetFieldDefnRef(i);
                QString v = d->GetType() == OFTReal ? QString::asprintf("%.15g", f->GetFieldAsDouble(i))
                                                    : QString::fromUtf8(f->GetFieldAsString(i));
                row.values.append({QString::fromUtf8(d->GetNameRef()), v});
            }
            t.rows.append(row);
        }
    }
    return out;
}

// The dump: every written table with its rows sorted, each row named by what it stands for, its
// object ids and GlobalIDs (and the references to them) replaced by those names; then the two
// condition columns of every GIS pipe.
inline QString dumpTables(const Scene& scene, const QMap<QString, DumpTable>& tables)
{
    const auto symbolOf = [](const QString& table, const DumpRow& row) -> QString {
        if (table == QLatin1String("awz_auftrag")) return QStringLiteral("auftrag");
        if (table == QLatin1String("AWZ_FILM")) return QStringLiteral("film ") + row.get(QStringLiteral("vsakek_id"));
        if (table == QLatin1String("awz_inspektion_haltung"))
            return QStringLiteral("inspektion ") + row.get(QStringLiteral("vsakek_id"));
        if (table == QLatin1String("awz_inspektion_knoten"))
            return QStringLiteral("knoteninspektion ") + row.get(QStringLiteral("vsakek_id"));
        if (table == QLatin1String("AWZ_ZUSTAND_HALTUNG"))
            return QStringLiteral("schaden ") + row.get(QStringLiteral("vsakek_id"));
        if (table == QLatin1String("AWZ_ZUSTAND_Knoten"))
            return QStringLiteral("schachtschaden ") + row.get(QStringLiteral("vsakek_id"));
        if (table == QLatin1String("AWZR_INSPEKTION_HALTUNG")) return QStringLiteral("link");
        if (table == QLatin1String("AWK_HALTUNG"))
            return QStringLiteral("haltung %1#%2").arg(row.get(QStringLiteral("bezeichnung"))).arg(row.fid);
        if (table == QLatin1String("awk_abwasserknoten"))
            return QStringLiteral("knoten ") + row.get(QStringLiteral("Bezeichnung"));
        return QStringLiteral("bauwerk ") + row.get(QStringLiteral("bezeichnung"));
    };

    QHash<QString, QString> byGlobalId;             // upper-case GlobalID -> name
    QHash<QString, QHash<qint64, QString>> byOid;   // table -> object id -> name
    QHash<QString, QHash<qint64, QString>> names;   // table -> object id -> name (unique per table)
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        QHash<QString, int> seen;
        for (const DumpRow& row : it.value().rows) {
            QString name = symbolOf(it.key(), row);
            const int n = ++seen[name];
            if (n > 1)
                name += QStringLiteral(" (%1)").arg(n);
            names[it.key()][row.fid] = name;
            byOid[it.key()][row.fid] = name;
            const QString gid = row.get(QStringLiteral("globalid")).toUpper();
            if (!gid.isEmpty())
                byGlobalId[gid] = name;
        }
    }
    static const QHash<QString, QString> oidReferences = {{"auftrag_ref", "awz_auftrag"},
                                                         {"film_ref", "AWZ_FILM"},
                                                         {"insp_haltung_ref", "awz_inspektion_haltung"},
                                                         {"insp_knoten_ref", "awz_inspektion_knoten"}};
    static const QRegularExpression guid(QStringLiteral("^\\{[0-9A-Fa-f-]{36}\\}$"));
    const auto canonical = [&](const QString& column, const QString& value) -> QString {
        if (guid.match(value).hasMatch())
            return byGlobalId.value(value.toUpper(), QStringLiteral("<unbekannte GlobalID>"));
        const QString target = oidReferences.value(column.toLower());
        bool isNumber = false;
        const qint64 oid = value.toLongLong(&isNumber);
        if (!target.isEmpty() && isNumber && byOid.value(target).contains(oid))
            return byOid.value(target).value(oid);
        return scene.text(value);
    };

    QString out;
    for (const QString& table : kWrittenTables) {
        const DumpTable& t = tables.value(table);
        if (!t.exists) {
            out += QStringLiteral("== %1: fehlt\n").arg(table);
            continue;
        }
        QStringList lines;
        for (const DumpRow& row : t.rows) {
            QString line = names.value(table).value(row.fid);
            for (const auto& v : row.values) {
                if (v.first.compare(QStringLiteral("globalid"), Qt::CaseInsensitive) == 0)
                    continue;
                line += QStringLiteral(" | %1=%2").arg(v.first, canonical(v.first, v.second));
            }
            lines << line;
        }
        lines.sort();
        out += QStringLiteral("== %1: %2\n").arg(table).arg(t.rows.size());
        for (const QString& l : lines)
            out += l + u'\n';
    }
    out += QStringLiteral("== AWK_HALTUNG baulicherzustand, vsa_sanierungsbedarf\n");
    for (const DumpRow& row : tables.value(QStringLiteral("AWK_HALTUNG")).rows)
        out += QStringLiteral("%1 | %2 | %3\n")
                   .arg(names.value(QStringLiteral("AWK_HALTUNG")).value(row.fid),
                        row.get(QStringLiteral("baulicherzustand")), row.get(QStringLiteral("vsa_sanierungsbedarf")));
    return out;
}

inline QString dumpGeodatabase(const Scene& scene)
{
    return dumpTables(scene, readWithGdal(scene.gdbPath, kWrittenTables + kSymbolTables));
}

// The tables as the geodatabase layer reads them from PostgreSQL, each value in the text GDAL gives
// for it in a file geodatabase, so that the dump is comparable with the file geodatabase's goldens.
inline QMap<QString, DumpTable> readWithLayer(const gdb::PostgresConnection& connection, const QStringList& tables)
{
    QMap<QString, DumpTable> out;
    gdb::Status status;
    const gdb::Workspace ws = gdb::Workspace::openPostgres(connection, &status);
    EXPECT_TRUE(ws) << u8(status.message);
    for (const QString& name : tables) {
        DumpTable& t = out[name];
        const gdb::Table table = ws.openTable(name);
        if (!table)
            continue;
        t.exists = true;
        gdb::Cursor cursor = table.search();
        while (const gdb::Row r = cursor.next()) {
            DumpRow row;
            row.fid = r.oid();
            for (int i = 0; i < table.fieldCount(); ++i) {
                const gdb::Field f = table.field(i);
                if (f.type == gdb::FieldType::OID || f.type == gdb::FieldType::Geometry || r.isNullValue(i))
                    continue;
                QString v;
                if (f.type == gdb::FieldType::Double || f.type == gdb::FieldType::Single) {
                    v = QString::asprintf("%.15g", r.value(i).toDouble());
                } else if (f.type == gdb::FieldType::Date) {
                    const QDateTime d = r.value(i).toDateTime();
                    v = d.toString(d.time().msec() ? QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")
                                                   : QStringLiteral("yyyy/MM/dd HH:mm:ss"));
                } else {
                    v = r.valueText(i);
                }
                row.values.append({f.name, v});
            }
            t.rows.append(row);
        }
    }
    return out;
}

// The scene's target as an enterprise geodatabase in PostgreSQL instead of the file geodatabase: a
// database on the test server holding the variant's target in the schema "kanal", a connection file
// "kanal.sde" in the scene's folder, and the settings file naming it with the owner as the qualifier.
inline gdb::PostgresConnection usePostgresTarget(Scene& scene, DemoTargetVariant variant)
{
    gdb::PostgresConnection connection;
    pgtest::Server* server = pgtest::Server::instance();
    if (!server) {
        ADD_FAILURE() << u8(pgtest::Server::startError());
        return connection;
    }
    QString error;
    connection.database = server->createDatabase(QStringLiteral("endtoend"), true, &error);
    EXPECT_FALSE(connection.database.isEmpty()) << u8(error);
    connection.host = server->socketDir();
    connection.port = server->port();
    connection.user = server->superUser();
    connection.schema = QStringLiteral("kanal");
    const gdb::Status built = demodata_createTargetPostgres(connection, QStringLiteral("kanal"), variant);
    EXPECT_TRUE(built.ok()) << u8(built.message);
    const QString sde = scene.dir.write(QStringLiteral("kanal.sde"),
                                        QStringLiteral("host=%1\nport=%2\ndbname=%3\nuser=%4\nschema=kanal\n")
                                            .arg(connection.host)
                                            .arg(connection.port)
                                            .arg(connection.database, connection.user)
                                            .toUtf8());
    scene.initialIni.replace(QStringLiteral("kavenodatabase=") + scene.gdbPath, QStringLiteral("kavenodatabase=") + sde);
    scene.initialIni += QStringLiteral("qualifier=kanal\r\n");
    scene.dir.write(QStringLiteral("Inspex.ini"), scene.initialIni.toUtf8());
    return connection;
}

// The vsakek_id values of a table's rows, sorted.
inline QStringList idsOf(const QMap<QString, DumpTable>& tables, const QString& table)
{
    QStringList ids;
    for (const DumpRow& row : tables.value(table).rows)
        ids << row.get(QStringLiteral("vsakek_id"));
    ids.sort();
    return ids;
}

// Compares the text with the golden file, or rewrites the file when INSPEX_UPDATE_GOLDEN=1.
inline void compareWithGolden(const QString& name, const QString& text)
{
    const QString path = dataFolder() + QStringLiteral("/golden/") + name + QStringLiteral(".txt");
    if (qEnvironmentVariable("INSPEX_UPDATE_GOLDEN") == QLatin1String("1")) {
        QDir().mkpath(dataFolder() + QStringLiteral("/golden"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << u8(path);
        f.write(text.toUtf8());
        return;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "golden missing (INSPEX_UPDATE_GOLDEN=1 writes it): " << u8(path);
    const QString golden = QString::fromUtf8(f.readAll());
    EXPECT_EQ(u8(text), u8(golden)) << "golden " << u8(path);
}

// ---- the scripted answers of a full run -----------------------------------------------------------

// The value-mapping questions of a full run with their answers, in order.
inline std::vector<ScriptedImportQuestions::ValueMappingStep> fullRunValueMappingSteps(bool untilNodeInspection = true)
{
    const QString pipe = QStringLiteral("awz_inspektion_haltung");
    const QString node = QStringLiteral("awz_inspektion_knoten");
    std::vector<ScriptedImportQuestions::ValueMappingStep> steps = {
        // U1 ("abgeschlossen" is mapped in the file already)
        {pipe, QStringLiteral("wetter"), QStringLiteral("trocken"), QStringLiteral("1")},
        {pipe, QStringLiteral("insp_verfahren"), QStringLiteral("Kanalfernsehen"), QStringLiteral("1")},
        // U2
        {pipe, QStringLiteral("status"), QStringLiteral("in_Arbeit"), QStringLiteral("2")},
        {pipe, QStringLiteral("wetter"), QStringLiteral("nass"), QStringLiteral("2")},
        // U3: cancelled, so U4 asks again
        {pipe, QStringLiteral("insp_verfahren"), QStringLiteral("begangen"), std::nullopt},
        {pipe, QStringLiteral("insp_verfahren"), QStringLiteral("begangen"), QStringLiteral("2")},
    };
    // U9: the node inspection table has its own mapping lines; U10 finds both answers
    if (untilNodeInspection)
        steps.push_back({node, QStringLiteral("wetter"), QStringLiteral("trocken"), QStringLiteral("1")});
    return steps;
}

inline void expectFullRunQuestions(ScriptedImportQuestions& q, bool untilNodeInspection = true)
{
    for (const auto& step : fullRunValueMappingSteps(untilNodeInspection))
        q.expectValueMapping(step.table, step.column, step.value, step.answer);
}

inline void expectFullRunDialog(ScriptedPipeDialog& d)
{
    // U6: the two pipes "HT" form no chain; skipped.
    d.expect(QStringLiteral("S5"), QStringLiteral("S4"), QStringLiteral("HT"), 0, QStringLiteral("S5"), skip());
    // U7: only S6 is known; the user picks pipe HD from S6 to S10.
    d.expect(QStringLiteral("S6"), QStringLiteral("S9"), QStringLiteral("H7"), 84, QStringLiteral("S6"),
             accept(QStringLiteral("S6"), QStringLiteral("S10"), QStringLiteral("HD"), pdWithFlow));
}

inline QString outcomeText(const Scene& scene, const RunOutcome& r)
{
    QString out;
    out += QStringLiteral("== Validierung\n");
    for (const QString& l : r.validationLines)
        out += scene.text(l) + u'\n';
    out += QStringLiteral("== Meldungen\n");
    for (const QString& m : r.messages)
        out += scene.text(m) + u'\n';
    const ImportCounters& c = r.counters;
    out += QStringLiteral("== Zähler\norders=%1 films=%2 pipeInspections=%3 pipeDamages=%4 links=%5 "
                          "nodeInspections=%6 nodeDamages=%7\n"
                          "pipeInspectionsWritten=%8 nodeInspectionsWritten=%9 pipeInspectionsNotAssigned=%10 "
                          "nodeInspectionsNotAssigned=%11\n")
               .arg(c.orders).arg(c.films).arg(c.pipeInspections).arg(c.pipeDamages).arg(c.links)
               .arg(c.nodeInspections).arg(c.nodeDamages).arg(c.pipeInspectionsWritten).arg(c.nodeInspectionsWritten)
               .arg(c.pipeInspectionsNotAssigned).arg(c.nodeInspectionsNotAssigned);
    return out;
}

} // namespace e2e
