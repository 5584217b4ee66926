#include "importwizard/engine/pipeinspection.h"
#include "importwizard/engine/filereferences.h"
#include "importwizard/engine/importsteps.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "importwizard/engine/mediasearch.h"

#include <QStringDecoder>
#include <algorithm>

using namespace importsteps;

namespace {

void trace(const QString& text)
{
    debugMessage_write(QStringLiteral("Inspex"), 2, text);
}


QString globalIdOf(const gdb::Row& row)
{
    QString id;
    ARC_GetFieldValue(row, QStringLiteral("globalid"), id);
    return id;
}

bool writeFilm(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings, int inspection,
               PipeInspectionResult& result)
{
    const int layer = ctx.inspectionLayer;
    // The first file element of the inspection (class "untersuchung", any capitals; "objekt" equal to
    // the tid or the obj_id) is its film; the others are left out (named at the end of the run).
    const QList<int> films = ctx.filmsOf(value(ctx, layer, inspection, QStringLiteral("tid")),
                                         value(ctx, layer, inspection, QStringLiteral("obj_id")));
    if (films.isEmpty())
        return true;
    const int file = films.first();
    gdb::Row row = run.createRow(ImportTable::Film);
    if (!row)
        return false;
    result.filmOid = row.oid();
    result.filmGlobalId = globalIdOf(row);
    trace(QStringLiteral("Neues Video: oid=%1").arg(result.filmOid));
    setField(ctx, row, QStringLiteral("auftrag_ref"), ctx.orderReference());
    setField(ctx, row, QStringLiteral("vsakek_id"), value(ctx, ctx.fileLayer, file, QStringLiteral("tid")));
    QString fileName = value(ctx, ctx.fileLayer, file, QStringLiteral("bezeichnung"));
    QString folder = value(ctx, ctx.fileLayer, file, QStringLiteral("Relativpfad"));
    trace(QStringLiteral("  ITF file=%1 path=%2").arg(fileName, folder));
    if (settings.searchFiles && settings.media) {
        const TransferFileFound found =
            fileReferences_findFile(ctx, *settings.media, settings.mediaRoot, settings.absolutePaths, file);
        if (!found.fullPath.isEmpty()) {
            if (!found.otherFolder.isEmpty())
                validationLine(ctx, pipeInspectionSubject(ctx, inspection) + found.otherFolder);
            MediaSearch::splitStoredPath(found.storedPath, folder, fileName);
        } else {
            trace(QStringLiteral("  file not found!"));
            validationLine(ctx, pipeInspectionSubject(ctx, inspection)
                                    + QStringLiteral(": Datei \"%1\" nicht gefunden.").arg(folder + u'\\' + fileName));
        }
    }
    // Found or not, the folder is written "\\"-separated.
    folder = MediaSearch::databasePath(folder);
    trace(QStringLiteral("  Save to db file=%1 path=%2").arg(fileName, folder));
    setField(ctx, row, QStringLiteral("filename"), fileName);
    setField(ctx, row, QStringLiteral("pfad"), folder);
    run.writeCreationStamp(row);
    copyColumns(ctx, row, ctx.fileLayer, file);
    if (!run.storeRow(row, ImportTable::Film))
        return false;
    ctx.storedFiles.insert(file);
    return true;
}

// Extended edition: the linked pipe takes its structural condition and rehabilitation need from the
// inspection's result when the inspection is the newest of that pipe in this run (an inspection
// without a time always counts as newest). False when the pipe row could not be stored.
bool updatePipeFromResult(ImportRun& run, ImportContext& ctx, gdb::Row& pipe, const QString& pipeGlobalId,
                          const QString& inspectionResult, const QString& time)
{
    if (inspectionResult.isEmpty())
        return true;
    // Compared as dates, not as numbers: an ISO date-time is no number, and its time of day counts.
    const bool newer =
        time.isEmpty() || frmInspex5_parseDate(time) > frmInspex5_parseDate(ctx.newestInspectionTimes.value(pipeGlobalId));
    if (!newer)
        return true;
    if (time.isEmpty())
        ctx.newestInspectionTimes.remove(pipeGlobalId);
    else
        ctx.newestInspectionTimes.insert(pipeGlobalId, time);
    bool store = false;
    const QString folded = text_lowerAZ(inspectionResult);
    if (folded.contains(QStringLiteral("bauzst="))) {
        setField(ctx, pipe, QStringLiteral("baulicherzustand"),
                 pipeInspection_conditionCode(pipeInspection_resultEntry(inspectionResult, QStringLiteral("bauzst"))));
        store = true;
    }
    if (folded.contains(QStringLiteral("sanbed="))) {
        setField(ctx, pipe, QStringLiteral("vsa_sanierungsbedarf"),
                 pipeInspection_rehabilitationCode(
                     pipeInspection_resultEntry(inspectionResult, QStringLiteral("sanbed"))));
        store = true;
    }
    if (!store)
        return true;
    trace(QStringLiteral("  Haltung aktualisiert: oid=%1").arg(pipe.oid()));
    return run.storeRow(pipe, ImportTable::GisPipe);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void traceTableMatch(bool assigned, int direction, const TIntArray& oids)
{
    QStringList ids;
    for (const qint64 oid : oids)
        ids << QString::number(oid);
    trace(QStringLiteral("  matchPipeInTable: found=%1 direction=%2 oids=%3")
              .arg(boolText(assigned))
              .arg(direction)
              .arg(ids.join(u',')));
}

bool traceMapMatch(PipeInspectionSettings& settings, const QString& from, const QString& to, const QString& name,
                   int& direction)
{
    QString info;
    double length = 0;
    const bool found = settings.matcher->matchPipeOnMap(*settings.mapGeoSet, settings.mapTablePrefix, from, to, name,
                                                        info, length, direction);
    trace(QStringLiteral("  matchPipeOnMap: found=%1 direction=%2 info=%3").arg(boolText(found)).arg(direction).arg(info));
    return found;
}

// Developer mode: the same inspection matched on the map. When the map says otherwise than the
// table, both matchings run once more, so that the trace shows their steps side by side. The table
// result of the caller stays as it was: the repeat writes into its own variables.
void compareWithMap(PipeInspectionSettings& settings, const gdb::Table& pipes, const QString& from, const QString& to,
                    const QString& name, bool assigned, int direction, const TIntArray& oids)
{
    traceTableMatch(assigned, direction, oids);
    int mapDirection = pdUnknown;
    const bool onMap = traceMapMatch(settings, from, to, name, mapDirection);
    if (onMap == assigned && mapDirection == direction)
        return;
    trace(QStringLiteral("  Tabelle und Karte ordnen verschieden zu; beide Zuordnungen nochmals:"));
    int againDirection = pdUnknown;
    TIntArray againOids;
    const bool again = settings.matcher->matchPipeInTable(pipes, from, to, name, againDirection, againOids);
    traceTableMatch(again, againDirection, againOids);
    traceMapMatch(settings, from, to, name, mapDirection);
}

} // namespace

QString pipeInspection_resultEntry(const QString& result, const QString& key)
{
    const int at = text_lowerAZ(result).indexOf(text_lowerAZ(key) + u'=');
    if (at < 0)
        return {};
    QString entry = result.mid(at).trimmed();
    entry = entry.mid(entry.indexOf(u'=') + 1);
    const int end = entry.indexOf(u';');
    if (end >= 0)
        entry.truncate(end);
    return text_lowerAZ(entry);
}

QString pipeInspection_conditionCode(const QString& entry)
{
    static const QStringList values = {QStringLiteral("z0"), QStringLiteral("z1"), QStringLiteral("z2"),
                                       QStringLiteral("z3"), QStringLiteral("z4")};
    const int i = values.indexOf(text_lowerAZ(entry));
    return i < 0 ? QString() : QString::number(100 + i);
}

QString pipeInspection_rehabilitationCode(const QString& entry)
{
    static const QStringList values = {QStringLiteral("dringend"), QStringLiteral("kurzfristig"),
                                       QStringLiteral("mittelfristig"), QStringLiteral("langfristig"),
                                       QStringLiteral("keiner")};
    const int i = values.indexOf(text_lowerAZ(entry));
    return i < 0 ? QString() : QString::number(101 + i);
}

QString pipeInspection_repairUtf8(const QString& text)
{
    const QByteArray bytes = ansi_encode(text);
    bool multiByte = false;
    for (const char c : bytes)
        multiByte = multiByte || (uchar(c) & 0x80);
    if (!multiByte || ansi_decode(bytes) != text)
        return text;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes);
    return decoder.hasError() ? text : decoded;
}

namespace {

// The import of one pipe inspection of the transfer data: its row, its assignment to the GIS pipes
// and the links to them.
class PipeInspectionImport {
public:
    PipeInspectionImport(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings, int inspection,
                         PipeInspectionResult& result)
        : m_run(run), m_ctx(ctx), m_settings(settings), m_inspection(inspection), m_result(result)
    {
    }

    bool run()
    {
        if (!writeFilm(m_run, m_ctx, m_settings, m_inspection, m_result))
            return false;
        gdb::Row row = m_run.createRow(ImportTable::PipeInspection);
        if (!row)
            return false;
        m_result.inspectionOid = row.oid();
        m_result.inspectionGlobalId = globalIdOf(row);
        trace(QStringLiteral("Neue Haltung: oid=%1").arg(m_result.inspectionOid));
        m_name = in("bezeichnung");
        m_from = in("vonpunktbezeichnung");
        m_to = in("bispunktbezeichnung");
        fillRow(row);
        assign(row);
        if (m_result.assigned) {
            if (!writeLinks())
                return false;
        } else {
            validationLine(m_ctx, QStringLiteral("Untersuchung nicht zuweisbar anhand VonSchacht \"%1\", Bisschacht \"%2\", "
                                                 "Haltungsbez. \"%3\".")
                                      .arg(m_from, m_to, m_name));
            ++m_ctx.counters.pipeInspectionsNotAssigned;
        }
        writeDirection(row);
        m_run.writeCreationStamp(row);
        // Its damages may complete the row (profile, material, height, width): it is stored once, when
        // the inspection is complete.
        m_run.storeWhenInspectionEnds(row, ImportTable::PipeInspection);
        m_result.inspectionRow = row;
        return true;
    }

private:
    const gdb::Table& pipes() const { return m_ctx.table(ImportTable::GisPipe); }
    QString in(const char* column) const { return value(m_ctx, m_ctx.inspectionLayer, m_inspection, column); }
    QString lookup(const char* column, const char* source) const
    {
        return m_settings.lookup ? m_settings.lookup(QStringLiteral("awz_inspektion_haltung"), QString::fromLatin1(column),
                                                     in(source))
                                 : QString();
    }

    // The values of the inspection's row.
    void fillRow(gdb::Row& row)
    {
        ImportContext& ctx = m_ctx;
        setField(ctx, row, QStringLiteral("auftrag_ref"), ctx.orderReference());
        setField(ctx, row, QStringLiteral("haltung"), m_name);
        setField(ctx, row, QStringLiteral("vonschachtnr"), m_from);
        setField(ctx, row, QStringLiteral("bisschachtnr"), m_to);
        trace(QStringLiteral("  Name=\"%1\" Von=\"%2\" Bis=\"%3\"").arg(m_name, m_from, m_to));
        setField(ctx, row, QStringLiteral("vsakek_id"), in("tid"));
        setField(ctx, row, QStringLiteral("status"), lookup("status", "status"));
        const QString length = in("Inspizierte_Laenge");
        setField(ctx, row, QStringLiteral("insp_laenge"), length);
        m_result.inspectedLength = strings_strToFloatDef(length, 0);
        importRows_setDateField(ctx.rowState, row, QStringLiteral("insp_datum"), in("zeitpunkt"));
        setField(ctx, row, QStringLiteral("wetter"), lookup("wetter", "witterung"));
        QString operatorName = in("operateur");
        if (operatorName.isEmpty())
            operatorName = in("ausfuehrender");
        setField(ctx, row, QStringLiteral("untersucher"), pipeInspection_repairUtf8(operatorName));
        setField(ctx, row, QStringLiteral("insp_verfahren"), lookup("insp_verfahren", "Erfassungsart"));
        setField(ctx, row, QStringLiteral("insp_art"), lookup("insp_art", "art"));
        for (const char* column : {"Fahrzeug", "Geraet", "Kosten", "Bemerkung"})
            setField(ctx, row, QString::fromLatin1(column), in(column));
        importRows_setDateField(ctx.rowState, row, QStringLiteral("kv_last_edited_date"), in("Letzte_Aenderung"));
        copyColumns(ctx, row, ctx.inspectionLayer, m_inspection);
        if (ctx.extendedEdition) {
            // The VORTA detail data: the text after a leading "vorta=" (exactly so, at the start).
            const QString details = in("Detaildaten");
            const QString prefix = QStringLiteral("vorta=");
            if (details.startsWith(prefix))
                setField(ctx, row, QStringLiteral("U_VORTA_INTEGRATION"), details.mid(prefix.size()));
        }
        // Without a film the older model stores the object id -1, the current one an empty reference.
        setField(ctx, row, QStringLiteral("film_ref"),
                 ctx.currentModel ? m_result.filmGlobalId : QString::number(m_result.filmOid));
    }

    // Assignment to the GIS pipes: by the names, else, where it is on, by the user on the map.
    void assign(gdb::Row& row)
    {
        m_result.assigned =
            m_settings.matcher->matchPipeInTable(pipes(), m_from, m_to, m_name, m_result.direction, m_result.pipeOids);
        if (debugMessage_isDeveloperMode() && m_settings.mapGeoSet)
            compareWithMap(m_settings, pipes(), m_from, m_to, m_name, m_result.assigned, m_result.direction,
                           m_result.pipeOids);
        if (!m_result.assigned && m_ctx.interactiveAssignment && m_settings.dialog)
            askAssignment(row);
    }

    // Asks the user for the pipe when a GIS pipe starts or ends at one of the inspection's manholes.
    void askAssignment(gdb::Row& row)
    {
        const QStringList ends = {QStringLiteral("vonbauwerk_bez"), QStringLiteral("bisbauwerk_bez")};
        const qint64 fromCount = pipes().rowCount(gdb::QueryFilter::equalsAny(ends, m_from));
        const qint64 toCount = pipes().rowCount(gdb::QueryFilter::equalsAny(ends, m_to));
        if (fromCount <= 0 && toCount <= 0)
            return;
        PipeAssignmentQuestion question;
        question.oldVonBauwerkBez = m_from;
        question.oldBisBauwerkBez = m_to;
        question.oldHaltungBez = m_name;
        question.pipeLen = m_result.inspectedLength;
        question.foundBauwerkBez = fromCount > 0 ? m_from : m_to;
        const PipeAssignmentAnswer answer = m_settings.dialog->askPipeAssignment(question);
        if (answer.accepted)
            takeAnswer(row, answer);
        if (answer.dontShowAgain)
            m_ctx.interactiveAssignment = false;
    }

    void takeAnswer(gdb::Row& row, const PipeAssignmentAnswer& answer)
    {
        setField(m_ctx, row, QStringLiteral("haltung"), answer.newHaltungBez);
        setField(m_ctx, row, QStringLiteral("vonschachtnr"), answer.newVonBauwerkBez);
        setField(m_ctx, row, QStringLiteral("bisschachtnr"), answer.newBisBauwerkBez);
        // Link the pipe picked on the map by its row; names typed by hand are looked up. The ids of the
        // failed search are unrelated either way.
        int direction = pdUnknown;
        m_result.pipeOids.clear();
        if (answer.newPipeOid >= 0 && !pipes().getRow(answer.newPipeOid).isNull()) {
            m_result.pipeOids = {answer.newPipeOid};
            m_result.assigned = true;
        } else {
            m_result.assigned = m_settings.matcher->matchPipeInTable(pipes(), answer.newVonBauwerkBez,
                                                                     answer.newBisBauwerkBez, answer.newHaltungBez,
                                                                     direction, m_result.pipeOids);
        }
        if (!m_result.assigned)
            m_result.pipeOids.clear();
        m_result.direction = m_result.assigned ? answer.newReverseMode : pdUnknown;
    }

    // A link row per assigned pipe (the extended edition also updates the pipe); false when a row
    // could not be written.
    bool writeLinks()
    {
        for (const qint64 oid : m_result.pipeOids) {
            // The link needs the pipe's globalid, which the matcher read with the pipe; the extended
            // edition also writes the pipe row.
            QString pipeGlobalId;
            gdb::Row pipe;
            if (m_ctx.extendedEdition || !m_settings.matcher->indexedGlobalId(pipes(), oid, &pipeGlobalId)) {
                pipe = pipes().getRow(oid);
                if (!pipe)
                    continue;
                pipeGlobalId = globalIdOf(pipe);
            }
            if (m_ctx.extendedEdition
                && !updatePipeFromResult(m_run, m_ctx, pipe, pipeGlobalId, in("Ergebnis"), in("zeitpunkt")))
                return false;
            gdb::Row link = m_run.createRow(ImportTable::PipeLink);
            if (!link)
                return false;
            ARC_SetFieldValue(link, QStringLiteral("INSPEKTION_REF"), m_result.inspectionGlobalId);
            ARC_SetFieldValue(link, QStringLiteral("HALTUNG_REF"), pipeGlobalId);
            if (!m_run.storeRow(link, ImportTable::PipeLink))
                return false;
        }
        return true;
    }

    void writeDirection(gdb::Row& row)
    {
        if (m_result.direction == pdWithFlow) {
            setField(m_ctx, row, QStringLiteral("INSP_RICHTUNG"), QStringLiteral("1"));
        } else if (m_result.direction == pdAgainstFlow) {
            setField(m_ctx, row, QStringLiteral("INSP_RICHTUNG"), QStringLiteral("2"));
            validationLine(m_ctx, QStringLiteral("Untersuchung \"%1\" erfolgt von Gegenseite.").arg(m_name));
        }
    }

    ImportRun& m_run;
    ImportContext& m_ctx;
    PipeInspectionSettings& m_settings;
    const int m_inspection;
    PipeInspectionResult& m_result;
    QString m_name;
    QString m_from;
    QString m_to;
};

} // namespace

bool importPipeInspection(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings, int inspection,
                          PipeInspectionResult& result)
{
    result = PipeInspectionResult();
    return PipeInspectionImport(run, ctx, settings, inspection, result).run();
}
