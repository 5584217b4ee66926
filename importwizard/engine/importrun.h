#pragma once
// The frame of one import run: the ten target tables, the data-model switch, the edit session with
// its order row, the save rule that commits the writes in chunks, and the summary.
//
// The run walks the selected inspections of the transfer; the writing of one inspection (film, pipe
// inspection, links and damages; node inspection and its damages) is the pair of steps
// writePipeInspection and writeNodeInspection, which a derived run provides. The save rule applies
// after each of them.
//
// Every create, store and save is checked. A failed save discards the open chunk (nothing of it is
// kept half), ends the run and says in the validation list how many earlier chunks are saved. A
// full disk is said so, with the room the next chunk needs; a database that did not answer in time
// as well. Each edit session carries a note for the user (Workspace::setEditNote) that names the
// order and how many of its inspections are saved, which the next open of the target shows should
// the program end before the session is saved.

#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importrows.h"
#include "importwizard/engine/modelversion.h"
#include "platform/gdb/gdb.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

class NodeLookups;

// What the run asks of, and shows to, the user. The window layer shows message boxes and the status
// label; tests record the calls.
class ImportUserInteraction {
public:
    virtual ~ImportUserInteraction() = default;
    // A message box with an OK button.
    virtual void showMessage(const QString& text) = 0;
    // The status label of the import page ('' clears it).
    virtual void setStatus(const QString& text) { Q_UNUSED(text); }
    virtual void setProgressMaximum(int maximum) { Q_UNUSED(maximum); }
    virtual void setProgressPosition(int position) { Q_UNUSED(position); }
};

// The target tables, in the order they are opened.
enum class ImportTable : int {
    Order = 0,            // awz_auftrag
    PipeInspection,       // awz_inspektion_haltung
    NodeInspection,       // awz_inspektion_knoten
    PipeDamage,           // AWZ_ZUSTAND_HALTUNG
    NodeDamage,           // AWZ_ZUSTAND_Knoten
    Film,                 // AWZ_FILM
    GisPipe,              // AWK_HALTUNG
    GisNode,              // AWK_Abwasserknoten
    GisStructure,         // AWK_Abwasserbauwerk
    PipeLink,             // AWZR_INSPEKTION_HALTUNG
};
inline constexpr int kImportTableCount = 10;

// The table's name without qualifier, as written in the database schema.
QString importRun_tableName(ImportTable table);

// The qualifier prefix: '' for an empty qualifier, otherwise the qualifier and "." with every ".."
// made "." (dbo and dbo. both give dbo.).
QString importRun_qualifierPrefix(const QString& qualifier);

// The coding-system code of the order: the choice up to its first " - ", trimmed; "5" when that is
// empty or the choice holds no " - ".
QString importRun_codingSystemCode(const QString& choice);

// The order data collected by the wizard pages.
struct ImportOrderData {
    QString transferFilePath;   // the transfer file (its name and date go into the order)
    QString number;             // Auftrag-Nummer
    QString designation;        // Auftrag-Bezeichnung
    QString codingSystem;       // "code - description" as chosen
};

struct ImportCounters {
    // rows created per table
    int orders = 0;
    int films = 0;
    int pipeInspections = 0;
    int pipeDamages = 0;
    int links = 0;
    int nodeInspections = 0;
    int nodeDamages = 0;
    // inspections
    int pipeInspectionsWritten = 0;
    int nodeInspectionsWritten = 0;
    int pipeInspectionsNotAssigned = 0;
    int nodeInspectionsNotAssigned = 0;
    // rows of the save rule since the last save
    int rowsSinceSave = 0;
    // stores of the rows created (each row is stored once, complete)
    int rowsStored = 0;
};

// Everything one run works on and produces.
struct ImportContext {
    gdb::Workspace workspace;
    QString qualifier;
    bool extendedEdition = false;
    ImportOrderData order;
    // Creation stamp: the user name (environment variable "username" when empty) and today's date
    // (now when 0).
    QString userName;
    TDateTime today = 0;

    // The transfer (may be null: then only the order is written) and the inspections ticked for the
    // import, as element indexes of its layer "KEK.Untersuchung" (so that a designation changed on
    // the way does not drop the inspection).
    const TGeoSet* transfer = nullptr;
    QSet<int> selectedInspections;
    // Offer the pipe-assignment dialog for inspections that match no pipe.
    bool interactiveAssignment = true;
    // The decimal separator of the numbers read from the transfer (quantifications, lengths): the
    // setting of the settings file, never the machine's language settings. The run uses it as the
    // process's separator while it runs.
    QChar decimalSeparator = u'.';

    // Results
    QStringList validationLines;
    ImportCounters counters;
    ModelVersion modelVersion;
    bool currentModel = false;
    std::array<gdb::Table, kImportTableCount> tables;
    qint64 orderOid = -1;
    QString orderGlobalId;
    FrmInspex5RowState rowState;
    // Layer indexes in the transfer (-1 when missing) and the damage elements of each inspection by
    // its "tid", in layer order; built once per run.
    int inspectionLayer = -1;
    int pipeDamageLayer = -1;
    int nodeDamageLayer = -1;
    int fileLayer = -1;
    QHash<QString, QList<int>> pipeDamagesByInspection;
    QHash<QString, QList<int>> nodeDamagesByInspection;
    // The damages that name no inspection (an empty reference), in layer order.
    QList<int> pipeDamagesWithoutReference;
    QList<int> nodeDamagesWithoutReference;
    // The transfer's columns as the steps read them, looked up once per run: per layer, the index
    // of each name asked for (-1 when the layer lacks it), and the names of the "U_" copy columns.
    mutable std::vector<QHash<QString, int>> transferColumns;
    // The same by where the characters of the name asked for are (names are mostly literals, which
    // stay in place): no hash of the text.
    struct TransferColumnByPlace {
        QString name;
        int index = -1;
    };
    mutable std::vector<QHash<const QChar*, TransferColumnByPlace>> transferColumnsByPlace;
    mutable std::vector<QStringList> copyColumnNames;
    int transferColumn(int layer, const QString& column) const;
    // The same for a name given as a literal, looked up by its address first (the steps read a few
    // columns of every element).
    struct TransferColumnByText {
        QByteArray text;
        int index = -1;
    };
    mutable std::vector<QHash<const char*, TransferColumnByText>> transferColumnsByText;
    int transferColumn(int layer, const char* column) const;
    const QStringList& copyColumnsOf(int layer) const;
    // The value of a column of a transfer element (as geoData_getValue gives it). The value starts
    // of the element read last in each layer are kept, so that its attribute string is scanned once
    // for all the values read of it.
    QString transferValue(int layer, int element, int column) const;
    struct ElementValues {
        const TElement* element = nullptr;
        const QChar* text = nullptr;     // the attribute string scanned (a changed one is scanned again)
        qsizetype size = 0;
        std::vector<qsizetype> starts;   // where each value starts; one more than the separators
        bool escaped = false;            // some value holds an escape ("&")
    };
    mutable std::vector<ElementValues> elementValues;
    // The first inspection (element index) of each "tid": TIDs are unique in a valid transfer, but
    // exports do repeat them. The damages and films of a repeated TID belong to its first inspection
    // only; the later inspections of that TID are not imported (the validation list names them).
    QHash<QString, int> firstInspectionByTid;
    // The time ("zeitpunkt") of the newest inspection written so far per GIS pipe ("globalid"): the
    // extended edition takes a pipe's condition only from a newer inspection. Emptied when the
    // inspections loop starts; nothing is kept between runs.
    QHash<QString, QString> newestInspectionTimes;
    // The first element of "KEK.Datei", in layer order, of each "objekt" (the photo of a damage).
    QHash<QString, int> firstFileByObject;
    // The same for the films: the elements whose "klasse" is "untersuchung" (any capitals).
    QHash<QString, int> firstFilmByObject;
    // The GIS node and structure lookups of the node inspections; made by the first node inspection
    // of a run and dropped when a run starts, so that every run reads the tables afresh.
    std::shared_ptr<NodeLookups> nodeLookups;
    int savedChunks = 0;       // saves of the save rule that succeeded
    // The counters as they stood at the last save that succeeded: what the target holds of this run.
    ImportCounters savedCounters;
    bool failed = false;       // the run ended on a failed create, store or save
    bool stopped = false;      // the run ended early because the user asked it to stop
    // Why the run ended early, for the user (the lines the validation list and the message got);
    // '' when it did not.
    QString failureReason;

    gdb::Table& table(ImportTable t) { return tables[size_t(t)]; }
    QString tableName(ImportTable t) const;   // with the qualifier prefix

    // Model switch
    QString dateText(TDateTime date) const;             // dd.mm.yyyy or yyyymmdd; '' for 0
    QString createdUserColumn() const;
    QString createdDateColumn() const;
    QString orderCatalogueColumn() const;
    // The value that refers to a written row: its "globalid" (current model) or its object id.
    QString referenceTo(qint64 oid, const QString& globalId) const;
    QString orderReference() const { return referenceTo(orderOid, orderGlobalId); }
};

class ImportRun {
public:
    static constexpr int kDefaultSaveThreshold = 5000;

    ImportRun(ImportContext& context, ImportUserInteraction& user, int saveThreshold = kDefaultSaveThreshold);
    virtual ~ImportRun();
    ImportRun(const ImportRun&) = delete;
    ImportRun& operator=(const ImportRun&) = delete;

    // The whole run. False when it ended early: a missing table (nothing written), a session that
    // could not be started, or a failed create, store or save (reported in the validation list).
    bool run();

    // Steps of the run, public for the window layer's status handling and for tests.
    bool openTables();
    void readModelVersion();
    // Every table the run will write (AWK_HALTUNG only in the extended edition) must take rows: a
    // table that refuses (a versioned table of an enterprise geodatabase, a target opened for reading
    // only) is named in a message and in the validation list, and nothing is written.
    bool checkTablesWritable();

    // Creates a row in the table and counts it (for the summary, and for the save rule when the
    // table counts there). A row that cannot be created gives a validation line, is not counted and
    // marks the run failed; the result is then null.
    gdb::Row createRow(ImportTable table);
    // Writes the creation stamp of the model into the row.
    void writeCreationStamp(gdb::Row& row);
    // Stores the row; a failure gives a validation line and marks the run failed.
    bool storeRow(gdb::Row& row, ImportTable table);
    // Stores the row once the inspection being written is complete (inspectionWritten), so that
    // what the later rows of the inspection add to it is written with it, in one store.
    void storeWhenInspectionEnds(const gdb::Row& row, ImportTable table);

    // To be called after each written pipe or node inspection: stores its rows waiting for its end,
    // counts it, moves the progress and applies the save rule. False when a store or the save failed,
    // or when a stop was asked for (the run must end).
    bool inspectionWritten(bool nodeInspection);

    // Asks the running import to stop (the window layer calls it while the run pumps events). The
    // run ends after the inspection it is writing: what was saved stays, the open chunk is discarded
    // like after a failed save, and the validation list says how much was saved.
    void requestStop() { m_stopRequested = true; }
    bool stopRequested() const { return m_stopRequested; }

protected:
    // Walks the inspections of the transfer in layer order; for each selected one with pipe damages
    // writePipeInspection, then for one with node damages writeNodeInspection, each followed by the
    // save rule. Returns false to end the run early after a failure.
    virtual bool importInspections();

    // The writing of one inspection (the element index in "KEK.Untersuchung"): the pipe part with
    // film, pipe inspection, links and damages, and the node part with its damages. Return false
    // after a failure that must end the run (the open chunk is then discarded).
    virtual bool writePipeInspection(int inspectionIndex) = 0;
    virtual bool writeNodeInspection(int inspectionIndex) = 0;

    // The number of inspections to import (the maximum of the progress).
    int selectedInspectionCount() const;
    bool isSelected(int inspectionIndex) const;

    ImportContext& m_ctx;
    ImportUserInteraction& m_user;

private:
    bool startSession();
    bool saveSession(bool startNext);
    void discardSession(const gdb::Status& why);
    // Discards the edit session the run opened. '' when it is discarded (or nothing was open), else
    // why it could not be.
    QString rollBackSession();
    // The end of a run the user stopped: the open chunk discarded, the validation lines.
    void stopAtChunkBoundary();
    // The note of an edit session: the order and its inspections that the target holds when the
    // counters are saved (final: the last save of the run).
    QString editNote(const ImportCounters& saved, bool final) const;
    // The line that says how much room on the disk the next chunk needs.
    QString roomNeededLine() const;
    // The line that says how many chunks are saved.
    QString savedLine() const;
    // Ends the run with a failure: the lines (and with a full disk the room needed) go into the
    // validation list, the failure reason and a message.
    void tellFailure(QStringList lines, gdb::StatusCode code);
    void noteFailure(const gdb::Status& status);
    bool writeOrderRow();
    void writeSummary();
    void indexTransfer();
    // Validation lines for the references of the transfer that lead nowhere: repeated inspection TIDs,
    // damages of a missing inspection, files of a missing object (counted beyond the first few).
    void reportTransferReferences();
    void addValidationLine(const QString& line);

    int m_saveThreshold;
    int m_startResult = 0;
    // The creation stamp of the run, made by its first row.
    bool m_stampReady = false;
    QString m_stampUser;
    QString m_stampDate;
    // Rows stored when their inspection is complete (storeWhenInspectionEnds).
    QList<QPair<gdb::Row, ImportTable>> m_rowsOfInspection;
    bool m_stopRequested = false;
    gdb::Status m_firstFailure;   // of a create or store, since the run began
};
