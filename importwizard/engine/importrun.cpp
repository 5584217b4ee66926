#include "importwizard/engine/importrun.h"
#include "importwizard/engine/filereferences.h"
#include "importwizard/engine/importkeys.h"
#include "importwizard/engine/importsteps.h"
#include "importwizard/engine/objectsnotread.h"
#include "importwizard/engine/transferselection.h"

#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <exception>
#include <cmath>
#include <functional>

namespace {

const QString kModule = QStringLiteral("Inspex");

void trace(const QString& text)
{
    debugMessage_write(kModule, 2, text);
}

// The copy columns that the film, pipe inspection and pipe damage tables may lack without a warning.
void presetWarnedColumns(FrmInspex5RowState& state)
{
    static const char* const film[] = {"u_tid", "u_obj_id", "u_art", "u_bezeichnung", "u_relativpfad",
                                       "u_klasse", "u_objekt", "u_datentraegerrefref"};
    static const char* const inspection[] = {
        "u_tid", "u_obj_id", "u_bezeichnung", "u_vonpunktbezeichnung", "u_bispunktbezeichnung", "u_art",
        "u_status", "u_inspizierte_laenge", "u_zeitpunkt", "u_witterung", "u_erfassungsart", "u_operateur",
        "u_ausfuehrender", "u_fahrzeug", "u_geraet", "u_kosten", "u_Bemerkung", "u_letzte_aenderung",
        "u_detaildaten"};
    static const char* const damage[] = {
        "u_tid", "u_obj_id", "u_untersuchungrefref", "u_distanz", "u_kanalschadencode", "u_schadenlageanfang",
        "u_schadenlageende", "u_quantifizierung1", "u_quantifizierung2", "u_einzelschadenklasse",
        "u_anmerkung", "u_bemerkung", "u_streckenschaden", "u_videozaehlerstand"};
    for (const char* c : film)
        state.presetWarnedColumn(QStringLiteral("awz_film"), QLatin1String(c));
    for (const char* c : inspection)
        state.presetWarnedColumn(QStringLiteral("awz_inspektion_haltung"), QLatin1String(c));
    for (const char* c : damage)
        state.presetWarnedColumn(QStringLiteral("awz_zustand_haltung"), QLatin1String(c));
}

} // namespace

// ---- ImportRun -------------------------------------------------------------------------------------

ImportRun::ImportRun(ImportContext& context, ImportUserInteraction& user, int saveThreshold)
    : m_ctx(context), m_user(user), m_saveThreshold(saveThreshold)
{
    m_ctx.rowState.addValidationLine = [this](const QString& line) { m_ctx.validationLines << line; };
}

ImportRun::~ImportRun()
{
    // A run left part-way (an exception in a derived step) keeps nothing of its open chunk. What it
    // saved before stays its account (the note of its last save), which its last lines name as a failed
    // run's do: the caller tells them and then ends the account, or the next open tells it should the
    // program end first.
    const bool broken = std::uncaught_exceptions() > 0;
    if (m_startResult == ArcEditStart_SessionStarted && m_ctx.workspace.isBeingEdited()) {
        m_ctx.workspace.stopEditing(false);
        m_ctx.workspace.setEditNote(editNote(m_ctx.savedCounters, m_ctx.savedRest));
    }
    if (broken) {
        m_ctx.failed = true;
        m_ctx.brokenLines = {QStringLiteral("FEHLER: Der Import wurde wegen eines Programmfehlers abgebrochen; der "
                                            "Teil, der gerade geschrieben wurde, ist verworfen."),
                             savedLine()};
        m_ctx.validationLines << m_ctx.brokenLines;
    }
    m_ctx.rowState.addValidationLine = nullptr;
}

void ImportRun::addValidationLine(const QString& line)
{
    m_ctx.validationLines << line;
    trace(line);
}

bool ImportRun::openTables()
{
    bool allFound = true;
    for (int i = 0; i < kImportTableCount; ++i) {
        const auto t = ImportTable(i);
        gdb::Status status = gdb::Status::error(gdb::StatusCode::NotFound, QString());
        m_ctx.tables[size_t(i)] = m_ctx.workspace.isNull() ? gdb::Table()
                                                           : m_ctx.workspace.openTable(m_ctx.tableName(t), &status);
        if (m_ctx.tables[size_t(i)].isNull()) {
            // A table that is there but cannot be read now is named with the reason.
            m_user.showMessage(status.code == gdb::StatusCode::NotFound
                                   ? QStringLiteral("Tabelle '%1' nicht gefunden.").arg(importRun_tableName(t))
                                   : QStringLiteral("Tabelle '%1' kann nicht geöffnet werden: %2")
                                         .arg(importRun_tableName(t), status.message));
            allFound = false;
        }
    }
    return allFound;
}

bool ImportRun::checkTablesWritable()
{
    // A target that cannot be written at all is refused once, by the start of the edit session.
    if (m_ctx.workspace.isReadOnly())
        return true;
    bool writable = true;
    for (int i = 0; i < kImportTableCount; ++i) {
        const auto t = ImportTable(i);
        const bool written = t != ImportTable::GisNode && t != ImportTable::GisStructure
                             && (t != ImportTable::GisPipe || m_ctx.extendedEdition);
        if (!written)
            continue;
        const gdb::Status s = m_ctx.table(t).checkWritable();
        if (s.ok())
            continue;
        const QString line = QStringLiteral("Tabelle '%1' kann nicht beschrieben werden: %2").arg(importRun_tableName(t), s.message);
        addValidationLine(line);
        m_user.showMessage(line);
        writable = false;
    }
    if (!writable) {
        m_ctx.failed = true;
        addValidationLine(QStringLiteral("Es wurde nichts importiert."));
    }
    return writable;
}

QString importRun_incompleteTransferLine(const QString& transferFile, qint64 lastLine)
{
    return QStringLiteral("WARNUNG: Die Interlis-Datei \"%1\" endet vor </TRANSFER> und ist unvollständig; sie wurde "
                          "nur bis Zeile %2 gelesen, es wird nur importiert, was bis dahin steht.")
        .arg(transferFile, QString::number(lastLine));
}

void ImportRun::readModelVersion()
{
    QStringList values;
    const gdb::Table versions = m_ctx.workspace.openTable(modelVersion_tableName(importRun_qualifierPrefix(m_ctx.qualifier)));
    if (!versions.isNull()) {
        const int field = versions.findField(QStringLiteral("model_version"));
        gdb::Cursor cursor = versions.search();
        if (field >= 0 && !cursor.isNull()) {
            while (const gdb::Row row = cursor.next())
                values << row.valueText(field);
        }
    }
    m_ctx.modelVersion = modelVersion_highest(values);
    m_ctx.currentModel = modelVersion_isCurrentModel(m_ctx.modelVersion);
    trace(QStringLiteral("Datenmodell %1").arg(m_ctx.modelVersion.toText()));
}

// The order as the session note names it: by its number (with its designation), else by its
// designation, else by the transfer's file name and date; the note is read when the target is opened
// after the program was ended during the import.
static QString noteOrderName(const ImportOrderData& order)
{
    if (!order.number.isEmpty())
        return order.designation.isEmpty() ? QStringLiteral("\"%1\"").arg(order.number)
                                           : QStringLiteral("\"%1\" (%2)").arg(order.number, order.designation);
    if (!order.designation.isEmpty())
        return QStringLiteral("\"%1\"").arg(order.designation);
    const QFileInfo transfer(order.transferFilePath);
    if (!transfer.exists())
        return QStringLiteral("aus \"%1\"").arg(transfer.fileName());
    return QStringLiteral("aus \"%1\" vom %2")
        .arg(transfer.fileName(), FormatDateTime(u"dd.mm.yyyy", dateTime_fromQDateTime(transfer.lastModified())));
}

QString ImportRun::restTold(int done, RestSentence sentence, bool atHand)
{
    if (!m_hasRest)
        return restMark(done, sentence);
    QString text = importRest_text(m_rest, done, sentence);
    // The run's items are at hand on this computer's selection page since the run began.
    if (atHand && m_restAtHand && done < m_rest.items.size() && !text.isEmpty())
        text += u' ' + importRest_atHandText(m_rest);
    return text;
}

QString ImportRun::restMark(int done, RestSentence sentence) const
{
    if (m_hasRest)
        return importRest_mark(sentence, done, int(m_rest.items.size()), m_restDigest);
    // Without a transfer to name them by, only the walk's end tells that nothing is left.
    if (sentence != RestSentence::Rest)
        return QString();
    return m_walked == kWalkEnded ? QStringLiteral("das sind alle Untersuchungen des Imports.")
                                  : QStringLiteral("die Untersuchungen danach fehlen.");
}

QString ImportRun::accountText(const ImportCounters& saved, int done, bool told)
{
    const QString order = noteOrderName(m_ctx.order);
    const auto rest = [&](RestSentence sentence) { return told ? restTold(done, sentence) : restMark(done, sentence); };
    if (saved.orders == 0)
        return QStringLiteral("Vom Import des Auftrags %1 ist nichts gespeichert.").arg(order)
             + rest(RestSentence::RepeatOrder);
    // One arg() with every value: a "%2" in the order's number or designation stays as it is.
    const QString inspections = QString::number(saved.pipeInspectionsWritten + saved.nodeInspectionsWritten);
    return QStringLiteral("Vom Import des Auftrags %1 sind %2 Untersuchungen gespeichert (%3 Haltungs- und %4 "
                          "Knoten-Untersuchungen); ")
               .arg(order, inspections, QString::number(saved.pipeInspectionsWritten),
                    QString::number(saved.nodeInspectionsWritten))
         + rest(RestSentence::Rest);
}

gdb::EditNoteClaim ImportRun::claimAccount()
{
    // The run's note is taken once, before the run first tells what it left; the rest is at hand
    // before (where that failed as the run began, it is tried once more), and what this try put there
    // goes again where the note was not taken.
    if (!m_accountTaken) {
        QByteArray token;
        // (What the run walked past may be discarded: its rest begins after what is saved.)
        if (m_hasRest && !m_restAtHand && m_ctx.savedRest < m_rest.items.size()) {
            const RestKept kept = restAtHand_add(m_rest, m_restDigest);
            m_restAtHand = kept.atHand;
            token = kept.token;
        }
        m_accountTaken = m_ctx.workspace.takeEditNote();
        // A note that cannot be taken now stays for the next open, which tells it (the run says so).
        if (*m_accountTaken == gdb::EditNoteClaim::Unknown)
            m_ctx.workspace.leaveEditNote();
        if (*m_accountTaken != gdb::EditNoteClaim::Taken && !token.isEmpty()) {
            QString error;
            if (!restAtHand_takeOut(token, &error))
                trace(QStringLiteral("The rest of the import cannot be taken out of what is at hand: ") + error);
        }
    }
    return *m_accountTaken;
}

QString ImportRun::accountLine(const ImportCounters& saved, int done)
{
    switch (claimAccount()) {
    case gdb::EditNoteClaim::Taken:
        return accountText(saved, done, true);
    case gdb::EditNoteClaim::ToldElsewhere:
        return QStringLiteral(
                   "Was vom Import des Auftrags %1 gespeichert ist und welche Untersuchungen noch zu importieren "
                   "sind, hat ein anderes Programm beim Öffnen der Geodatabase schon gesagt, nachdem es sie "
                   "übernommen hatte: bitte importieren Sie den Rest nur nach seinen Angaben, damit keine "
                   "Untersuchung zweimal importiert wird.")
            .arg(noteOrderName(m_ctx.order));
    case gdb::EditNoteClaim::Unknown:
        break;
    }
    // The note cannot be taken now: the next open tells it (its user may be another), and the rest is
    // not named here as well.
    QString line = QStringLiteral("Was vom Import des Auftrags %1 gespeichert ist und welche Untersuchungen noch "
                                  "fehlen, sagt das nächste Öffnen der Datenbank \"%2\": die Notiz des Imports dort "
                                  "lässt sich jetzt nicht nehmen. Bitte importieren Sie den Rest nach jenen Angaben.")
                       .arg(noteOrderName(m_ctx.order), m_ctx.workspace.pathName());
    if (m_hasRest && m_restAtHand && done < m_rest.items.size())
        line += QStringLiteral(" Auf diesem Computer wählt die Seite \"%1\" beim nächsten Laden der Interlis-Datei "
                               "\"%2\" für die Datenbank \"%3\" die Einträge des Imports aus, die der Datenbank dann "
                               "noch fehlen.")
                    .arg(QString::fromUtf16(kRestSelectionPage), m_rest.transferName, m_rest.target);
    return line;
}

QString ImportRun::roomNeededLine() const
{
    // A save writes what its chunk wrote twice: into its record, then into the tables. Before any
    // chunk could be weighed, the tables the chunk writes are the measure.
    qint64 bytes = 2 * m_ctx.workspace.lastEditBytes();
    if (bytes <= 0) {
        QList<ImportTable> written = {ImportTable::Order,      ImportTable::PipeInspection, ImportTable::NodeInspection,
                                      ImportTable::PipeDamage, ImportTable::NodeDamage,     ImportTable::Film,
                                      ImportTable::PipeLink};
        if (m_ctx.extendedEdition)
            written << ImportTable::GisPipe;
        bytes = 0;
        for (ImportTable t : written)
            bytes += std::max<qint64>(0, m_ctx.tables[size_t(t)].fileSize());
    }
    const auto megabytes = [](qint64 b) { return qint64(std::ceil(double(b) / (1024.0 * 1024.0))); };
    QString line = QStringLiteral(
                       "Für den nächsten Teil des Imports werden mindestens %1 MB freier Platz auf dem "
                       "Datenträger der Geodatabase gebraucht (zweimal so viel, wie der Teil in die Tabellen "
                       "schreibt)")
                       .arg(std::max<qint64>(1, megabytes(bytes)));
    const qint64 free = m_ctx.workspace.freeDiskSpace();
    if (free >= 0)
        line += QStringLiteral("; frei sind %1 MB").arg(free / (1024 * 1024));
    return line + u'.';
}

QString ImportRun::savedLine(bool naming)
{
    if (m_ctx.savedChunks == 0) {
        const QString nothing = QStringLiteral("Es wurde nichts gespeichert.");
        if (!naming || claimAccount() != gdb::EditNoteClaim::Taken)
            return naming ? nothing + u' ' + accountLine(m_ctx.savedCounters, m_ctx.savedRest) : nothing;
        return nothing + restTold(0, RestSentence::RepeatImport);
    }
    const QString line = QStringLiteral("%1 frühere Teile des Imports (je über %2 Objekte) sind bereits gespeichert.")
                             .arg(m_ctx.savedChunks)
                             .arg(m_saveThreshold);
    // The saved inspections named as the next open of the target names them after a kill, so that
    // the transfer is not imported again whole.
    return naming ? line + u' ' + accountLine(m_ctx.savedCounters, m_ctx.savedRest) : line;
}

QString ImportRun::pendingSaveLine()
{
    const ImportCounters& c = m_ctx.savedCounters;
    if (claimAccount() != gdb::EditNoteClaim::Taken)
        return accountLine(c, m_ctx.savedRest);
    return QStringLiteral("Nach dem nächsten Öffnen enthält die Datenbank vom Import %1 Untersuchungen (%2 Haltungs- "
                          "und %3 Knoten-Untersuchungen) mit allen ihren Schäden; %4")
        .arg(QString::number(c.pipeInspectionsWritten + c.nodeInspectionsWritten),
             QString::number(c.pipeInspectionsWritten), QString::number(c.nodeInspectionsWritten),
             restTold(m_ctx.savedRest, RestSentence::Rest));
}

void ImportRun::noteFailure(const gdb::Status& status)
{
    if (m_firstFailure.ok())
        m_firstFailure = status;
}

bool ImportRun::startSession()
{
    m_user.setStatus(QStringLiteral("Editsession starten..."));
    trace(QStringLiteral("ARC_StartEditSession"));
    m_ctx.workspace.setEditNote(editNote(m_ctx.savedCounters, m_ctx.savedRest));
    gdb::Status status;
    m_startResult = ARC_StartEditSession(m_ctx.workspace, true, &status);
    if (m_startResult == ArcEditStart_Nothing) {
        // What the target holds of the run is said as after a stop: nothing, or the parts saved.
        const QStringList lines = {QStringLiteral("FEHLER: Editsession konnte nicht gestartet werden: %1").arg(status.message),
                                   savedLine()};
        tellFailure(lines, status.code);
        return false;
    }
    if (!status.message.isEmpty()) {
        // Started, with something the user should know (no record of the run can be kept).
        const QString line = QStringLiteral("WARNUNG: %1").arg(status.message);
        addValidationLine(line);
        m_user.showMessage(line);
    }
    m_user.setStatus(QStringLiteral("Objekte schreiben..."));
    return true;
}

QString ImportRun::rollBackSession()
{
    QString failure;
    if (m_startResult == ArcEditStart_OperationOnly) {
        // The session was open before the run: it is not the run's to discard.
        failure = QStringLiteral("die Bearbeitung der Datenbank wurde nicht vom Import begonnen");
    } else if (m_startResult == ArcEditStart_SessionStarted && m_ctx.workspace.isBeingEdited()) {
        const gdb::Status s = m_ctx.workspace.stopEditing(false);
        if (!s.ok()) {
            failure = s.message.isEmpty() ? QStringLiteral("unbekannter Fehler") : s.message;
        } else if (!s.message.isEmpty()) {
            // Discarded, but something was left behind that the user should know of.
            const QString line = QStringLiteral("WARNUNG: %1").arg(s.message);
            addValidationLine(line);
            m_user.showMessage(line);
        }
    }
    m_startResult = ArcEditStart_Nothing;
    return failure;
}

// What became of the objects written since the last save.
static QString discardedText(const QString& rollBackFailure)
{
    return rollBackFailure.isEmpty()
               ? QStringLiteral("Die Objekte seit dem letzten Speichern wurden verworfen.")
               : QStringLiteral("Die Objekte seit dem letzten Speichern konnten nicht verworfen werden (%1). Bitte "
                                "prüfen Sie die Datenbank.")
                     .arg(rollBackFailure);
}

void ImportRun::discardSession(const gdb::Status& why)
{
    const QString rollBackFailure = rollBackSession();
    m_ctx.failed = true;
    QString line = QStringLiteral("FEHLER: Der Import wurde abgebrochen: ") + why.message;
    if (why.code == gdb::StatusCode::CommitUnknown) {
        // The database may hold the chunk or not: both counts are given (of the first chunk: none or
        // the chunk). The order is named as in the session note; one arg() with every value: a "%2"
        // in the order's number stays as it is.
        const ImportCounters& saved = m_ctx.savedCounters;
        const ImportCounters& all = m_ctx.counters;
        const QString order = noteOrderName(m_ctx.order);
        const QString withChunk = QString::number(all.pipeInspectionsWritten + all.nodeInspectionsWritten);
        const QString pipes = QString::number(all.pipeInspectionsWritten - saved.pipeInspectionsWritten);
        const QString nodes = QString::number(all.nodeInspectionsWritten - saved.nodeInspectionsWritten);
        if (m_ctx.savedChunks == 0)
            line += QStringLiteral(" Die Datenbank enthält vom Auftrag %1 entweder keine Untersuchungen oder %2 (mit "
                                   "dem ersten Teil des Imports: %3 Haltungs- und %4 Knoten-Untersuchungen); bitte "
                                   "prüfen Sie in der Datenbank, welches zutrifft.")
                        .arg(order, withChunk, pipes, nodes);
        else
            line += QStringLiteral(" Die Datenbank enthält vom Auftrag %1 entweder %2 Untersuchungen (die gespeicherten "
                                   "Teile) oder %3 (mit dem letzten Teil: %4 Haltungs- und %5 Knoten-Untersuchungen); "
                                   "bitte prüfen Sie in der Datenbank, welches zutrifft.")
                        .arg(order, QString::number(saved.pipeInspectionsWritten + saved.nodeInspectionsWritten),
                             withChunk, pipes, nodes);
        // What is still to import in either case.
        line += QStringLiteral(" Ohne den letzten Teil gilt: %1 Mit ihm gilt: %2")
                    .arg(restTold(m_ctx.savedChunks == 0 ? 0 : m_ctx.savedRest, RestSentence::Rest, false),
                         restTold(m_restDone, RestSentence::Rest, false));
    } else if (why.code != gdb::StatusCode::ConnectionLost || !rollBackFailure.isEmpty()) {
        // (A lost connection says itself that the server discarded the open chunk.)
        line += u' ' + discardedText(rollBackFailure);
    }
    // (Where the last chunk may be saved, the line before gives both counts; where it is the first,
    // nothing is said to be saved.)
    QStringList lines = {line};
    if (why.code != gdb::StatusCode::CommitUnknown || m_ctx.savedChunks > 0)
        lines << savedLine(why.code != gdb::StatusCode::CommitUnknown);
    tellFailure(lines, why.code);
}

void ImportRun::tellFailure(QStringList lines, gdb::StatusCode code)
{
    if (code == gdb::StatusCode::DiskFull)
        lines << roomNeededLine();
    for (const QString& line : std::as_const(lines))
        addValidationLine(line);
    m_ctx.failureReason = lines.join(u'\n');
    m_ctx.failed = true;
    m_user.showMessage(m_ctx.failureReason);
}

// A message as it stands in parentheses within a sentence: without its full stop, so that each
// bracket closes once, with the sentence's stop after it.
static QString withinParentheses(QString message)
{
    if (message.endsWith(u'.'))
        message.chop(1);
    return message;
}

bool ImportRun::saveSession(bool startNext)
{
    m_user.setStatus(QStringLiteral("Editsession speichern..."));
    trace(QStringLiteral("ARC_StopEditSession"));
    // Should the program end while the save puts the chunk in place, the next open completes it.
    m_ctx.workspace.setEditNote(editNote(m_ctx.counters, m_restDone));
    gdb::Status status;
    ARC_StopEditSession(m_ctx.workspace, m_startResult, QString(), false, &status);
    if (status.code == gdb::StatusCode::SavedPending || status.code == gdb::StatusCode::SavedByAnother) {
        // Saved, but the next open of the target puts it in place, or another program took the target
        // over once the save was recorded (and completes it, as the next open does): the chunk counts
        // as saved, nothing is discarded, and the run ends there, naming what is still to import with
        // the chunk saved, as after a kill: never an inspection whose rows are there.
        markSaved();
        if (startNext)
            ++m_ctx.savedChunks;
        m_startResult = ArcEditStart_Nothing;
        const QString account = status.code == gdb::StatusCode::SavedPending
                                  ? pendingSaveLine()
                                  : accountLine(m_ctx.savedCounters, m_ctx.savedRest);
        tellFailure({QStringLiteral("FEHLER: Der Import wurde abgebrochen: %1").arg(status.message), account},
                    status.code);
        return false;
    }
    if (!status.ok()) {
        const QString full = status.code == gdb::StatusCode::DiskFull
                                 ? QStringLiteral("Der Datenträger der Geodatabase ist voll. ")
                                 : QString();
        discardSession(
            gdb::Status::error(status.code,
                               (status.code == gdb::StatusCode::CommitUnknown
                                    ? QStringLiteral("Ob die Editsession gespeichert wurde, ist unbekannt: %1")
                                    : full + QStringLiteral("Editsession konnte nicht gespeichert werden (%1)."))
                                   .arg(status.code == gdb::StatusCode::CommitUnknown
                                            ? status.message
                                            : withinParentheses(status.message))));
        return false;
    }
    markSaved();
    if (!status.message.isEmpty()) {
        // Saved, but something was left behind that the user should know of.
        const QString line = QStringLiteral("WARNUNG: %1").arg(status.message);
        addValidationLine(line);
        m_user.showMessage(line);
    }
    m_startResult = ArcEditStart_Nothing;
    if (!startNext) {
        m_user.setStatus(QString());
        return true;
    }
    ++m_ctx.savedChunks;
    if (!startSession())
        return false;
    m_ctx.counters.rowsSinceSave = 0;
    return true;
}

gdb::Row ImportRun::createRow(ImportTable table)
{
    gdb::Status status;
    const gdb::Table& t = m_ctx.table(table);
    gdb::Row row = t.isNull() ? gdb::Row() : t.createRow(&status);
    if (row.isNull()) {
        addValidationLine(QStringLiteral("FEHLER: Neue Zeile in Tabelle \"%1\" konnte nicht erzeugt werden: %2")
                              .arg(importRun_tableName(table), status.message));
        noteFailure(t.isNull() ? gdb::Status::error(gdb::StatusCode::NotFound, QString()) : status);
        m_ctx.failed = true;
        return row;
    }
    ImportCounters& c = m_ctx.counters;
    switch (table) {
    case ImportTable::Order: ++c.orders; ++c.rowsSinceSave; break;
    case ImportTable::Film: ++c.films; ++c.rowsSinceSave; break;
    case ImportTable::PipeInspection: ++c.pipeInspections; ++c.rowsSinceSave; break;
    case ImportTable::PipeDamage: ++c.pipeDamages; ++c.rowsSinceSave; break;
    case ImportTable::NodeDamage: ++c.nodeDamages; ++c.rowsSinceSave; break;
    case ImportTable::PipeLink: ++c.links; break;
    case ImportTable::NodeInspection: ++c.nodeInspections; break;
    default: break;
    }
    return row;
}

void ImportRun::writeCreationStamp(gdb::Row& row)
{
    if (!m_stampReady) {
        m_stampUser = m_ctx.userName;
        if (m_stampUser.isEmpty())
            m_stampUser = strings_getEnvironmentVariable(u"username");
        m_stampDate = m_ctx.dateText(m_ctx.today != 0 ? m_ctx.today : dateTime_now());
        m_stampReady = true;
    }
    frmInspex5_setFieldValue(m_ctx.rowState, row, m_ctx.createdUserColumn(), m_stampUser);
    frmInspex5_setFieldValue(m_ctx.rowState, row, m_ctx.createdDateColumn(), m_stampDate);
}

void ImportRun::storeWhenInspectionEnds(const gdb::Row& row, ImportTable table)
{
    m_rowsOfInspection.append({row, table});
}

bool ImportRun::storeRow(gdb::Row& row, ImportTable table)
{
    if (row.isNull())
        return false;
    const gdb::Status status = row.store();
    if (status.ok()) {
        if (table != ImportTable::GisPipe)
            ++m_ctx.counters.rowsStored;
        return true;
    }
    addValidationLine(QStringLiteral("FEHLER: Zeile %1 in Tabelle \"%2\" konnte nicht gespeichert werden: %3")
                          .arg(row.oid())
                          .arg(importRun_tableName(table), status.message));
    noteFailure(status);
    m_ctx.failed = true;
    return false;
}

bool ImportRun::writeOrderRow()
{
    gdb::Row row = createRow(ImportTable::Order);
    if (row.isNull())
        return false;
    m_ctx.orderOid = row.oid();
    trace(QStringLiteral("Neuer Auftrag: oid=%1").arg(m_ctx.orderOid));
    ARC_GetFieldValue(row, QStringLiteral("globalid"), m_ctx.orderGlobalId);

    const QFileInfo transfer(m_ctx.order.transferFilePath);
    const TDateTime fileDate =
        transfer.exists() ? dateTime_fromQDateTime(transfer.lastModified()) : TDateTime(0);
    FrmInspex5RowState& st = m_ctx.rowState;
    frmInspex5_setFieldValue(st, row, QStringLiteral("dateiname"), transfer.fileName());
    frmInspex5_setFieldValue(st, row, QStringLiteral("nummer"), m_ctx.order.number);
    frmInspex5_setFieldValue(st, row, QStringLiteral("bezeichnung"), m_ctx.order.designation);
    frmInspex5_setFieldValue(st, row, m_ctx.orderCatalogueColumn(), QStringLiteral("3"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("art"), QStringLiteral("4"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("kodiersystem"), importRun_codingSystemCode(m_ctx.order.codingSystem));
    frmInspex5_setFieldValue(st, row, QStringLiteral("dateidatum"), m_ctx.dateText(fileDate));
    writeCreationStamp(row);
    return storeRow(row, ImportTable::Order);
}

void ImportRun::markSaved()
{
    m_ctx.savedCounters = m_ctx.counters;
    m_ctx.savedParts = int(m_ctx.writtenParts.size());
    m_ctx.savedWalk = m_walked;
    m_ctx.savedRest = m_restDone;
}

bool ImportRun::inspectionWritten(bool nodeInspection, bool nodeFollows)
{
    if (m_inspectionBeingWritten >= 0) {
        m_ctx.writtenParts.append({m_inspectionBeingWritten, nodeInspection});
        if (!nodeFollows) {
            m_walked = m_inspectionBeingWritten + 1;
            // The inspection is whole: it leaves the rest.
            if (m_restDone < m_rest.items.size() && m_rest.items[m_restDone].element == m_inspectionBeingWritten)
                ++m_restDone;
        }
    }
    QList<QPair<gdb::Row, ImportTable>> waiting;
    waiting.swap(m_rowsOfInspection);
    for (auto& [row, table] : waiting)
        if (!storeRow(row, table))
            return false;
    ImportCounters& c = m_ctx.counters;
    if (nodeInspection) {
        ++c.nodeInspectionsWritten;
        m_user.setProgressPosition(c.nodeInspectionsWritten);
    } else {
        ++c.pipeInspectionsWritten;
        m_user.setProgressPosition(c.pipeInspectionsWritten);
    }
    // A save (and a stop) comes only once the inspection is whole: never between its pipe inspection
    // and its node inspection.
    if (nodeFollows)
        return true;
    if (c.rowsSinceSave > m_saveThreshold && !saveSession(true))
        return false;
    if (m_stopRequested) {
        stopAtChunkBoundary();
        return false;
    }
    return true;
}

void ImportRun::stopAtChunkBoundary()
{
    const QString rollBackFailure = rollBackSession();
    m_ctx.stopped = true;
    m_ctx.failed = m_ctx.failed || !rollBackFailure.isEmpty();
    addValidationLine(QStringLiteral("Der Import wurde auf Wunsch des Benutzers beendet. ") + discardedText(rollBackFailure));
    if (m_ctx.savedChunks == 0) {
        addValidationLine(savedLine());
        return;
    }
    addValidationLine(
        QStringLiteral("%1 frühere Teile des Imports (je über %2 Objekte) sind gespeichert: %3 "
                       "Haltungs-Untersuchungen und %4 Knoten-Untersuchungen.")
            .arg(m_ctx.savedChunks)
            .arg(m_saveThreshold)
            .arg(m_ctx.savedCounters.pipeInspectionsWritten)
            .arg(m_ctx.savedCounters.nodeInspectionsWritten)
        + (m_ctx.savedRest >= m_rest.items.size()
               ? QString()
               : u' '
                     + (claimAccount() != gdb::EditNoteClaim::Taken ? accountLine(m_ctx.savedCounters, m_ctx.savedRest)
                                                                    : restTold(m_ctx.savedRest, RestSentence::Rest))));
}

void importRun_endAccount(ImportContext& context)
{
    if (!context.workspace.isNull())
        context.workspace.setEditNote(QString());
}

void ImportRun::indexTransfer()
{
    ImportContext& c = m_ctx;
    c.inspectionLayer = c.pipeDamageLayer = c.nodeDamageLayer = c.fileLayer = -1;
    c.transferColumns.clear();
    c.transferColumnsByPlace.clear();
    c.transferColumnsByText.clear();
    c.copyColumnNames.clear();
    c.elementValues.clear();
    c.pipeDamagesByInspection.clear();
    c.nodeDamagesByInspection.clear();
    c.pipeDamagesWithoutReference.clear();
    c.nodeDamagesWithoutReference.clear();
    c.firstInspectionByTid.clear();
    c.filesByObject.clear();
    c.filmsByObject.clear();
    c.storedFiles.clear();
    c.pipeDamageFiles = c.nodeDamageFiles = ImportContext::DamageFiles();
    c.carrierPaths.clear();
    if (!c.transfer)
        return;
    const TGeoSet& set = *c.transfer;
    // As the selection page lists them: the note names the inspections the way the user ticks them.
    m_list = c.listedInspections.isEmpty() ? transferSelection_list(set) : c.listedInspections;
    c.inspectionLayer = geoData_getLayerIndex(set, QStringLiteral("KEK.Untersuchung"), true);
    c.pipeDamageLayer = geoData_getLayerIndex(set, QStringLiteral("KEK.kanalschaden"), true);
    c.nodeDamageLayer = geoData_getLayerIndex(set, QStringLiteral("KEK.normschachtschaden"), true);
    c.fileLayer = geoData_getLayerIndex(set, QStringLiteral("KEK.Datei"), true);
    const auto index = [&](int layer, QHash<QString, QList<int>>& byInspection, QList<int>& withoutReference) {
        if (layer < 0)
            return;
        const int col = geoData_getColIndex(set, layer, QStringLiteral("UntersuchungRefRef"));
        const TLayer& l = set.aLayers[size_t(layer)];
        for (int e = 0; e < l.elementCount; ++e) {
            const QString ref = col < 0 ? QString() : geoData_getValue(l.aElements[size_t(e)], col);
            if (!ref.isEmpty())
                byInspection[ref].append(e);
            else
                withoutReference.append(e);
        }
    };
    index(c.pipeDamageLayer, c.pipeDamagesByInspection, c.pipeDamagesWithoutReference);
    index(c.nodeDamageLayer, c.nodeDamagesByInspection, c.nodeDamagesWithoutReference);
    const int tidCol = c.inspectionLayer < 0 ? -1 : geoData_getColIndex(set, c.inspectionLayer, QStringLiteral("tid"));
    if (tidCol >= 0) {
        // The first ticked inspection of a TID takes its damages and films; a TID none of whose
        // inspections is ticked keeps its first (nothing of it is imported).
        const TLayer& l = set.aLayers[size_t(c.inspectionLayer)];
        QSet<QString> ticked;
        for (int e = 0; e < l.elementCount; ++e) {
            const QString tid = geoData_getValue(l.aElements[size_t(e)], tidCol);
            if (tid.isEmpty() || ticked.contains(tid))
                continue;
            if (isSelected(e)) {
                ticked.insert(tid);
                c.firstInspectionByTid.insert(tid, e);
            } else if (!c.firstInspectionByTid.contains(tid)) {
                c.firstInspectionByTid.insert(tid, e);
            }
        }
    }
    const int objectCol = c.fileLayer < 0 ? -1 : geoData_getColIndex(set, c.fileLayer, QStringLiteral("objekt"));
    const int klasseCol = c.fileLayer < 0 ? -1 : geoData_getColIndex(set, c.fileLayer, QStringLiteral("klasse"));
    if (objectCol >= 0) {
        const TLayer& l = set.aLayers[size_t(c.fileLayer)];
        for (int e = 0; e < l.elementCount; ++e) {
            const QString object = geoData_getValue(l.aElements[size_t(e)], objectCol);
            if (object.isEmpty())
                continue;
            c.filesByObject[object].append(e);
            const QString klasse = klasseCol < 0 ? QString() : geoData_getValue(l.aElements[size_t(e)], klasseCol);
            if (klasse.compare(QStringLiteral("untersuchung"), Qt::CaseInsensitive) == 0)
                c.filmsByObject[object].append(e);
        }
    }
    const int carriers = geoData_getLayerIndex(set, QStringLiteral("KEK.Datentraeger"), true);
    for (int e = 0; carriers >= 0 && e < set.aLayers[size_t(carriers)].elementCount; ++e) {
        const QString tid = importsteps::value(c, carriers, e, "tid");
        const QString path = strings_trimControl(importsteps::value(c, carriers, e, "Pfad"));
        if (tid.isEmpty())
            continue;
        const auto known = c.carrierPaths.find(tid);
        if (known == c.carrierPaths.end())
            c.carrierPaths.insert(tid, path);
        else if (*known != path)
            *known = QString();
    }
    c.indexDamageFiles();
}

ImportRun::WalkStep ImportRun::walkStep(int e) const
{
    WalkStep step;
    if (!isSelected(e))
        return step;
    const QString tid = importsteps::value(m_ctx, m_ctx.inspectionLayer, e, "tid");
    // A repeated TID: its damages and films are written once, with its first ticked inspection.
    if (m_ctx.firstInspectionByTid.value(tid, e) != e)
        return step;
    // One the target holds already is not written again.
    if (m_held.contains(e))
        return step;
    step.passed = false;
    step.pipe = !tid.isEmpty() && m_ctx.pipeDamagesByInspection.contains(tid);
    step.node = !tid.isEmpty() && m_ctx.nodeDamagesByInspection.contains(tid);
    return step;
}

bool ImportRun::findHeld()
{
    m_held.clear();
    if (!m_ctx.transfer || m_ctx.inspectionLayer < 0)
        return true;
    // The inspections the walk would write (before it knows what the target holds).
    QSet<int> writing;
    const int count = m_ctx.transfer->aLayers[size_t(m_ctx.inspectionLayer)].elementCount;
    for (int e = 0; e < count; ++e)
        if (walkStep(e).writes())
            writing.insert(e);
    const HeldInspections held = importKeys_held(m_ctx.workspace, m_ctx.qualifier, *m_ctx.transfer, writing);
    if (!held.read) {
        tellFailure({QStringLiteral("FEHLER: Welche der ausgewählten Untersuchungen die Datenbank schon enthält, lässt "
                                    "sich nicht lesen: %1")
                         .arg(held.problem),
                     QStringLiteral("Es wurde nichts importiert.")},
                    gdb::StatusCode::Failed);
        return false;
    }
    m_held = held.elements;
    return true;
}

QString ImportRun::heldLine() const
{
    QHash<int, int> positionOf;
    positionOf.reserve(m_list.size());
    for (int i = 0; i < m_list.size(); ++i)
        positionOf.insert(m_list[i].element, i);
    QList<RestItem> items;
    for (const int e : m_held) {
        const int position = positionOf.value(e, -1);
        items.append({position >= 0 ? position : int(m_list.size()) + e, e,
                      position >= 0 ? m_list[position].text
                                    : importsteps::value(m_ctx, m_ctx.inspectionLayer, e, "bezeichnung")});
    }
    const QString named = importRest_namedItems(items);
    return items.size() == 1
             ? QStringLiteral("1 der ausgewählten Untersuchungen ist schon in der Datenbank und wurde nicht noch "
                              "einmal importiert: %1.")
                   .arg(named)
             : QStringLiteral("%1 der ausgewählten Untersuchungen sind schon in der Datenbank und wurden nicht noch "
                              "einmal importiert: %2.")
                   .arg(QString::number(items.size()), named);
}

void ImportRun::makeRestList()
{
    m_rest = RestList();
    m_restBytes.clear();
    m_restDigest.clear();
    m_hasRest = m_ctx.transfer && m_ctx.inspectionLayer >= 0;
    if (!m_hasRest)
        return;
    QHash<int, int> positionOf;
    positionOf.reserve(m_list.size());
    for (int i = 0; i < m_list.size(); ++i)
        positionOf.insert(m_list[i].element, i);
    m_rest.transferName = QFileInfo(m_ctx.order.transferFilePath).fileName();
    m_rest.transferDigest = m_ctx.transferDigest;
    m_rest.listDigest = transferSelection_listDigest(m_list);
    m_rest.listed = int(m_list.size());
    m_rest.target = m_ctx.targetKey;
    m_rest.order = noteOrderName(m_ctx.order);
    const int count = m_ctx.transfer->aLayers[size_t(m_ctx.inspectionLayer)].elementCount;
    // (An item the page does not list, which a selected inspection always is, would stand after the list.)
    int unlisted = int(m_list.size());
    for (int e = 0; e < count; ++e) {
        if (!walkStep(e).writes())
            continue;
        const int position = positionOf.value(e, -1);
        m_rest.items.append({position >= 0 ? position : unlisted++, e,
                             position >= 0 ? m_list[position].text
                                           : importsteps::value(m_ctx, m_ctx.inspectionLayer, e, "bezeichnung")});
    }
    m_restBytes = restList_format(m_rest);
    m_restDigest = restList_digest(m_restBytes);
}

bool ImportRun::isSelected(int inspectionIndex) const
{
    if (!m_ctx.transfer || m_ctx.inspectionLayer < 0 || !m_ctx.selectedInspections.contains(inspectionIndex))
        return false;
    return !importsteps::value(m_ctx, m_ctx.inspectionLayer, inspectionIndex, "bezeichnung").isEmpty();
}

int ImportRun::selectedInspectionCount() const
{
    if (!m_ctx.transfer || m_ctx.inspectionLayer < 0)
        return 0;
    int n = 0;
    const int count = m_ctx.transfer->aLayers[size_t(m_ctx.inspectionLayer)].elementCount;
    for (int e = 0; e < count; ++e)
        n += isSelected(e) ? 1 : 0;
    return n;
}

namespace {

// Up to kListedReferences lines of one kind of broken reference go into the validation list, the
// rest is counted in one more line.
constexpr int kListedReferences = 10;

class ReferenceLines {
public:
    ReferenceLines(QStringList& out, QString moreText) : m_out(out), m_moreText(std::move(moreText)) {}
    ~ReferenceLines()
    {
        if (m_count > kListedReferences)
            m_out << m_moreText.arg(m_count - kListedReferences);
    }
    void add(const QString& line)
    {
        if (++m_count <= kListedReferences)
            m_out << line;
    }

private:
    QStringList& m_out;
    QString m_moreText;
    int m_count = 0;
};

QString transferValue(const ImportContext& c, int layer, int element, const char* column)
{
    return importsteps::value(c, layer, element, column);
}

// Repeated TIDs, in the order of their first inspection, when one of their inspections is to be
// imported (isSelected tells); each line names the inspection that takes the damages and films.
void repeatedTidLines(const ImportContext& c, const std::function<bool(int)>& isSelected, QStringList& lines)
{
    const int inspections = c.transfer->aLayers[size_t(c.inspectionLayer)].elementCount;
    QHash<QString, QList<int>> byTid;
    QStringList order;
    for (int e = 0; e < inspections; ++e) {
        const QString tid = transferValue(c, c.inspectionLayer, e, "tid");
        if (tid.isEmpty())
            continue;
        QList<int>& all = byTid[tid];
        if (all.isEmpty())
            order << tid;
        all.append(e);
    }
    ReferenceLines out(lines, QStringLiteral("%1 weitere TIDs sind mehrfach vergeben."));
    for (const QString& tid : std::as_const(order)) {
        const QList<int>& all = byTid[tid];
        if (all.size() < 2)
            continue;
        bool selected = false;
        QStringList names;
        for (int i : all) {
            selected = selected || isSelected(i);
            names << transferValue(c, c.inspectionLayer, i, "bezeichnung");
        }
        if (!selected)
            continue;
        const QString taker = transferValue(c, c.inspectionLayer, c.firstInspectionByTid.value(tid), "bezeichnung");
        out.add(QStringLiteral("TID \"%1\" ist mehrfach vergeben (Untersuchungen \"%2\"): Schäden und Filme gehören "
                               "zur Untersuchung \"%3\", die anderen werden nicht importiert.")
                    .arg(tid, names.join(QStringLiteral("\", \"")), taker));
    }
}

// Damage TIDs given to more than one damage of a layer (merged exports repeat them), in the order of
// their first damage, when the inspection of one of the damages is to be imported: each damage is
// imported with its own inspection, and the files of the TID are shared out to the damages by their
// folders, else by their order in the transfer (ImportContext::DamageFiles).
void repeatedDamageTidLines(const ImportContext& c, const ImportContext::DamageFiles& damages, const QString& kinds,
                            const std::function<bool(int)>& isSelected, QStringList& lines)
{
    ReferenceLines out(lines, QStringLiteral("%1 weitere TIDs sind mehrfach vergeben."));
    for (const QString& tid : damages.repeatedOrder) {
        bool selected = false;
        QStringList inspections;
        for (const int damage : damages.repeatedTids.value(tid)) {
            const QString ref = transferValue(c, damages.layer, damage, "UntersuchungRefRef");
            const int inspection = c.firstInspectionByTid.value(ref, -1);
            selected = selected || (inspection >= 0 && isSelected(inspection));
            inspections << (inspection >= 0 ? transferValue(c, c.inspectionLayer, inspection, "bezeichnung") : ref);
        }
        if (!selected)
            continue;
        out.add(QStringLiteral("TID \"%1\" ist mehrfach vergeben (%2 der Untersuchungen \"%3\"): jeder Schaden wird mit "
                               "seiner Untersuchung importiert; die Dateien dieser TID werden den Schäden nach ihrem "
                               "Ordner zugeordnet, sonst nach ihrer Reihenfolge in der Interlis-Datei.")
                    .arg(tid, kinds, inspections.join(QStringLiteral("\", \""))));
    }
}

// Damages of an inspection the transfer does not hold, in layer order: those without a reference and
// those whose reference (a key of the damage index) is no inspection's TID.
void danglingDamageLines(const ImportContext& c, int layer, const QHash<QString, QList<int>>& byInspection,
                         const QList<int>& withoutReference, const QString& kind, const QString& kinds,
                         QStringList& lines)
{
    if (layer < 0)
        return;
    QList<int> dangling = withoutReference;
    for (auto it = byInspection.constBegin(); it != byInspection.constEnd(); ++it)
        if (!c.firstInspectionByTid.contains(it.key()))
            dangling += it.value();
    std::sort(dangling.begin(), dangling.end());
    ReferenceLines out(lines, QStringLiteral("%1 weitere ") + kinds + QStringLiteral(" verweisen auf eine fehlende Untersuchung."));
    for (const int e : std::as_const(dangling))
        out.add(QStringLiteral("%1 TID \"%2\": Untersuchung \"%3\" nicht gefunden, nicht importiert.")
                    .arg(kind, transferValue(c, layer, e, "tid"), transferValue(c, layer, e, "UntersuchungRefRef")));
}

// Files of an object the transfer does not hold: an inspection (its TID or OBJ_ID) or a damage.
void danglingFileLines(const ImportContext& c, QStringList& lines)
{
    if (c.fileLayer < 0)
        return;
    const TGeoSet& set = *c.transfer;
    // The objects the files name, each marked when the transfer holds it: kept as long as the files,
    // not the damages.
    const int count = set.aLayers[size_t(c.fileLayer)].elementCount;
    QHash<QString, bool> named;
    for (int e = 0; e < count; ++e)
        named.insert(transferValue(c, c.fileLayer, e, "objekt"), false);
    // The damages are looked at only while objects are still missing.
    qsizetype missing = named.size() - (named.contains(QString()) ? 1 : 0);
    const auto held = [&](const QString& object) {
        const auto at = named.find(object);
        if (!object.isEmpty() && at != named.end() && !*at) {
            *at = true;
            --missing;
        }
    };
    const int inspections = set.aLayers[size_t(c.inspectionLayer)].elementCount;
    for (int e = 0; e < inspections; ++e) {
        held(transferValue(c, c.inspectionLayer, e, "tid"));
        held(transferValue(c, c.inspectionLayer, e, "obj_id"));
    }
    for (const int layer : {c.pipeDamageLayer, c.nodeDamageLayer})
        for (int e = 0; layer >= 0 && missing > 0 && e < set.aLayers[size_t(layer)].elementCount; ++e)
            held(transferValue(c, layer, e, "tid"));
    ReferenceLines out(lines, QStringLiteral("%1 weitere Dateien verweisen auf ein fehlendes Objekt."));
    for (int e = 0; e < count; ++e) {
        const QString object = transferValue(c, c.fileLayer, e, "objekt");
        if (named.value(object))
            continue;
        out.add(QStringLiteral("Datei \"%1\" (TID \"%2\"): Objekt \"%3\" nicht gefunden, nicht importiert.")
                    .arg(transferValue(c, c.fileLayer, e, "bezeichnung"), transferValue(c, c.fileLayer, e, "tid"), object));
    }
}

} // namespace

void ImportRun::reportTransferReferences()
{
    const ImportContext& c = m_ctx;
    if (!c.transfer || c.inspectionLayer < 0)
        return;
    QStringList lines;
    repeatedTidLines(c, [this](int e) { return isSelected(e); }, lines);
    repeatedDamageTidLines(c, c.pipeDamageFiles, QStringLiteral("Kanalschäden"), [this](int e) { return isSelected(e); },
                           lines);
    repeatedDamageTidLines(c, c.nodeDamageFiles, QStringLiteral("Normschachtschäden"),
                           [this](int e) { return isSelected(e); }, lines);
    danglingDamageLines(c, c.pipeDamageLayer, c.pipeDamagesByInspection, c.pipeDamagesWithoutReference,
                        QStringLiteral("Kanalschaden"), QStringLiteral("Kanalschäden"), lines);
    danglingDamageLines(c, c.nodeDamageLayer, c.nodeDamagesByInspection, c.nodeDamagesWithoutReference,
                        QStringLiteral("Normschachtschaden"), QStringLiteral("Normschachtschäden"), lines);
    danglingFileLines(c, lines);
    for (const QString& line : lines)
        addValidationLine(line);
}

bool ImportRun::importInspections()
{
    m_ctx.newestInspectionTimes.clear();
    if (!m_ctx.transfer || m_ctx.inspectionLayer < 0) {
        m_walked = kWalkEnded;
        return true;
    }
    m_user.setProgressMaximum(selectedInspectionCount() - int(m_held.size()));
    m_user.setProgressPosition(0);
    addValidationLine(QStringLiteral("Datenimport:"));
    if (!m_held.isEmpty())
        addValidationLine(heldLine());
    reportTransferReferences();
    const TGeoSet& set = *m_ctx.transfer;
    const int count = set.aLayers[size_t(m_ctx.inspectionLayer)].elementCount;
    for (int e = 0; e < count; ++e) {
        const WalkStep step = walkStep(e);
        if (step.passed)
            continue;
        // The lines of values cut to their columns name the inspection being written.
        m_ctx.rowState.inspection = importsteps::value(m_ctx, m_ctx.inspectionLayer, e, "bezeichnung");
        m_inspectionBeingWritten = e;
        // Nothing to write: the user ticked it, so the list says why it is missing.
        if (!step.writes())
            addValidationLine(fileReferences_inspectionSubject(m_ctx, e)
                              + QStringLiteral(": nicht importiert, kein Kanalschaden und kein Normschachtschaden "
                                               "verweist auf sie."));
        if (step.pipe) {
            if (!writePipeInspection(e) || m_ctx.failed || !inspectionWritten(false, step.node))
                return false;
        }
        if (step.node) {
            if (!writeNodeInspection(e) || m_ctx.failed || !inspectionWritten(true))
                return false;
        }
    }
    m_ctx.rowState.inspection.clear();
    m_inspectionBeingWritten = -1;
    m_walked = kWalkEnded;
    return true;
}

void ImportRun::writeSummary()
{
    const ImportCounters& c = m_ctx.counters;
    trace(QStringLiteral("%1 Einträge in awz_auftrag erzeugt.").arg(c.orders));
    trace(QStringLiteral("%1 Einträge in awz_film.").arg(c.films));
    trace(QStringLiteral("%1 Einträge in awz_inspektion_haltung erzeugt.").arg(c.pipeInspections));
    trace(QStringLiteral("%1 Einträge in awz_zustand_haltung erzeugt.").arg(c.pipeDamages));
    trace(QStringLiteral("%1 Einträge in awzr_inspektion_haltung erzeugt.").arg(c.links));
    trace(QStringLiteral("%1 Einträge in awz_inspektion_knoten erzeugt.").arg(c.nodeInspections));
    trace(QStringLiteral("%1 Einträge in awz_zustand_knoten erzeugt.").arg(c.nodeDamages));

    const QString imported = QStringLiteral("%1 Haltungs-Untersuchungen importiert.").arg(c.pipeInspectionsWritten);
    const QString pipesNot =
        QStringLiteral("%1 Haltungs-Untersuchungen können nicht an Haltungen zugewiesen werden.").arg(c.pipeInspectionsNotAssigned);
    const QString nodesImported = QStringLiteral("%1 Knoten-Untersuchungen importiert.").arg(c.nodeInspectionsWritten);
    const QString nodesNot =
        QStringLiteral("%1 Knoten-Untersuchungen können nicht an Knoten zugewiesen werden.").arg(c.nodeInspectionsNotAssigned);
    m_ctx.validationLines << imported;
    if (c.pipeInspectionsNotAssigned > 0)
        m_ctx.validationLines << pipesNot;
    // A run that wrote node inspections says how many, as the log does (a transfer of manhole
    // inspections alone would otherwise end on "0 Haltungs-Untersuchungen importiert.").
    if (c.nodeInspectionsWritten > 0)
        m_ctx.validationLines << nodesImported;
    if (c.nodeInspectionsNotAssigned > 0)
        m_ctx.validationLines << nodesNot;

    trace(imported);
    trace(pipesNot);
    trace(nodesImported);
    trace(nodesNot);
}

bool ImportRun::run()
{
    const DecimalSeparatorScope separator(m_ctx.decimalSeparator);
    // The note of the run's edit sessions (beside a file geodatabase's lock, or in an enterprise
    // geodatabase's record) outlasts the run: it ends when the caller has told the user what the run
    // saved (importRun_endAccount), or when the workspace closes.
    m_ctx.completed = false;
    m_ctx.savedCounters = ImportCounters();
    m_accountTaken.reset();
    m_ctx.writtenParts.clear();
    m_ctx.savedParts = m_ctx.savedWalk = m_ctx.savedRest = 0;
    m_restDone = 0;
    m_restAtHand = false;
    m_held.clear();
    m_inspectionBeingWritten = -1;
    m_walked = 0;
    m_ctx.failureReason.clear();
    m_firstFailure = gdb::Status::success();
    if (!openTables())
        return false;
    readModelVersion();
    if (!checkTablesWritable())
        return false;
    // The run holds the target from here to its end (another run waits), so that what it reads of the
    // tables before it writes stays true: the inspections they hold already are not written again.
    if (!m_ctx.workspace.isReadOnly()) {
        const gdb::Status hold = m_ctx.workspace.holdForRun();
        if (!hold.ok()) {
            // Said as a session that cannot be started: nothing is written, and to do it again the user
            // ticks what the run had ticked.
            indexTransfer();
            makeRestList();
            tellFailure({QStringLiteral("FEHLER: Editsession konnte nicht gestartet werden: %1").arg(hold.message),
                         savedLine()},
                        hold.code);
            return false;
        }
    }
    const auto released = qScopeGuard([this] { m_ctx.workspace.releaseRun(); });
    // The transfer's index first: the note of the first session names what the run is to import, by
    // the run's list kept beside it.
    indexTransfer();
    if (!findHeld())
        return false;
    makeRestList();
    if (m_hasRest && m_rest.items.isEmpty() && !m_held.isEmpty()) {
        // Every inspection selected is in the target already: nothing is written, not even an order.
        addValidationLine(QStringLiteral("Datenimport:"));
        addValidationLine(heldLine());
        m_ctx.counters = ImportCounters();
        writeSummary();
        m_ctx.completed = true;
        return true;
    }
    // The run's items are at hand for this user before the run's first write, and stay there until the
    // target holds them: the selection page ticks what the target then lacks.
    if (m_hasRest && !m_rest.items.isEmpty()) {
        const RestKept kept = restAtHand_add(m_rest, m_restDigest);
        m_restAtHand = kept.atHand;
        if (!kept.atHand && !kept.error.isEmpty())
            addValidationLine(
                QStringLiteral("WARNUNG: Die ausgewählten Einträge können auf diesem Computer nicht für die Seite "
                               "\"%1\" aufbewahrt werden (%2). Endet der Import vorzeitig, nennt er die fehlenden "
                               "Einträge, doch die Seite wählt sie beim nächsten Laden der Interlis-Datei nicht von "
                               "selbst aus.")
                    .arg(QString::fromUtf16(kRestSelectionPage), kept.error));
    }
    m_ctx.workspace.setEditNoteList(m_restBytes);
    if (!startSession())
        return false;
    m_ctx.counters = ImportCounters();
    m_ctx.savedChunks = 0;
    m_ctx.failed = false;
    m_stampReady = false;
    m_rowsOfInspection.clear();
    m_ctx.stopped = false;
    m_ctx.rowState.reset();
    presetWarnedColumns(m_ctx.rowState);
    m_ctx.nodeLookups.reset();

    // What is imported of a transfer cut short is said first, so that no summary looks complete; so
    // are the objects its load left out.
    if (m_ctx.order.transferEndsEarlyAtLine > 0)
        addValidationLine(
            importRun_incompleteTransferLine(m_ctx.order.transferFilePath, m_ctx.order.transferEndsEarlyAtLine));
    for (const QString& line : objectsNotRead_lines(m_ctx))
        addValidationLine(line);

    // A full disk and a database that did not answer in time are said as such.
    const auto failure = [&](const QString& otherwise) {
        switch (m_firstFailure.code) {
        case gdb::StatusCode::DiskFull:
            return gdb::Status::error(m_firstFailure.code, QStringLiteral("Der Datenträger der Geodatabase ist voll."));
        case gdb::StatusCode::Timeout:
            return gdb::Status::error(m_firstFailure.code, QStringLiteral("Die Datenbank hat nicht rechtzeitig geantwortet."));
        case gdb::StatusCode::ConnectionLost:
            return m_firstFailure; // the server ended the session, for the reason it gave
        default:
            return gdb::Status::error(gdb::StatusCode::Failed, otherwise);
        }
    };
    if (!writeOrderRow()) {
        discardSession(failure(QStringLiteral("Der Auftrag konnte nicht geschrieben werden.")));
        return false;
    }
    bool completed = importInspections() && !m_ctx.failed;
    if (!completed) {
        if (m_startResult != ArcEditStart_Nothing)
            discardSession(failure(QStringLiteral("Schreibfehler.")));
    } else {
        m_user.setProgressPosition(0);
        completed = saveSession(false);
    }
    // The files the inspections in the target leave out are named however the run ended: after one
    // that ended early, those of the inspections of the chunks saved.
    for (const QString& line : fileReferences_leftOutLines(m_ctx, [this](int e) { return isSelected(e); }))
        addValidationLine(line);
    if (completed) {
        writeSummary();
        m_ctx.completed = true;
        // The target holds every item of the run: they leave what is at hand.
        if (m_restAtHand) {
            QString error;
            if (!restAtHand_takeOut(restAtHand_token(m_rest, m_restDigest), &error))
                trace(QStringLiteral("The items of the import cannot be taken out of what is at hand: ") + error);
        }
    }
    return completed;
}
