#pragma once
// What the steps of an import run share: the run's target tables, the transfer and its column look-ups,
// the order being written, the counters, the user interaction and the data-model switch. The run
// (importrun.h) owns one; the steps that write an inspection's rows take it.

#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importrows.h"
#include "importwizard/engine/modelversion.h"
#include "importwizard/engine/transferselection.h"
#include "interlis/datasourceinterlis2.h"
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
    // A transfer that ends before its </TRANSFER> was read only up to this line of it (the first
    // validation line of the run says so); 0 for a complete transfer.
    qint64 transferEndsEarlyAtLine = 0;
    // The objects its load left out because they are not well-formed (the run's validation list names
    // each of them).
    std::vector<TInterlis2ObjectNotRead> objectsNotRead = {};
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
    // The selection page's list as it showed the transfer when the transfer was loaded: its items in
    // the page's order, each with the text it is listed with (what a new load of the transfer lists
    // again, also where a designation was corrected since). What the run tells the user to tick names
    // these items. Empty: the run lists the transfer itself, as the page would.
    QList<TransferInspectionItem> listedInspections;
    // The transfer's bytes as loaded (their SHA-256, hex; '' when unknown: a file changed while it was
    // loaded) and the target as page 1 names it (restAtHand_targetKey): what the rest of the run is
    // kept at hand by, so that a new load of the same bytes for the same target ticks it (importrest.h).
    QByteArray transferDigest;
    QString targetKey;
    // Offer the pipe-assignment dialog for inspections that match no pipe.
    bool interactiveAssignment = true;
    // The decimal separator of the numbers read from the transfer (quantifications, lengths): the
    // setting of the settings file, never the machine's language settings. The run uses it as the
    // process's separator while it runs.
    QChar decimalSeparator = u'.';

    // Results
    QStringList validationLines;
    // The last of them where the run ended by an exception: what it saved before, for its caller to tell.
    QStringList brokenLines;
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
    // The inspection (element index) of each "tid" that takes its damages and films: TIDs are unique
    // in a valid transfer, but exports do repeat them. A repeated TID's damages and films belong to
    // its first ticked inspection only (its first inspection when none is ticked); its other
    // inspections are not imported (the validation list names them and the one that took them).
    QHash<QString, int> firstInspectionByTid;
    // The time ("zeitpunkt") of the newest inspection written so far per GIS pipe ("globalid"): the
    // extended edition takes a pipe's condition only from a newer inspection. Emptied when the
    // inspections loop starts; nothing is kept between runs.
    QHash<QString, QString> newestInspectionTimes;
    // The elements of "KEK.Datei" of each "objekt", in layer order.
    QHash<QString, QList<int>> filesByObject;
    // The same for the films: the elements whose "klasse" is "untersuchung" (any capitals).
    QHash<QString, QList<int>> filmsByObject;
    // The film elements of an inspection, by its "tid" or its "obj_id", in layer order: the first is
    // its film, the others are left out.
    QList<int> filmsOf(const QString& tid, const QString& objId) const;
    // The files of the damages of a damage layer ("KEK.kanalschaden", "KEK.normschachtschaden"): a
    // file names its damage by the damage's "tid" ("objekt"). Merged exports repeat the TIDs of their
    // damages; the files of such a TID are then shared out to its damages. Each export keeps its files
    // in a place of its own (data carrier and folder): a run of files of one place goes to the damage
    // whose inspection has other files there (its film, the photos of its damages whose TIDs are given
    // once). Where that does not decide every run, the order of the transfer does (the exports stand
    // one after the other, each with its damages and files in the same order): run by run when there
    // is one run per damage, else in equal consecutive shares. The first file of a pipe damage is its
    // photo, the others are left out (with a validation line each).
    struct DamageFiles {
        int layer = -1;
        QHash<QString, int> damageByTid;            // the damage of each "tid" given once
        QHash<QString, QList<int>> repeatedTids;    // the damages of each "tid" given more than once
        QStringList repeatedOrder;                  // those TIDs in the order of their first damage
        QHash<int, QList<int>> filesOfShared;       // the files shared out to each damage of them
        QHash<int, int> damageOfShared;             // and the damage each of those files went to
    };
    DamageFiles pipeDamageFiles;
    DamageFiles nodeDamageFiles;
    // The files of a damage (element index of its layer), in layer order; the damage a file names
    // (-1 when it names none of the layer).
    QList<int> filesOfDamage(const DamageFiles& damages, int damage) const;
    int damageOfFile(const DamageFiles& damages, int file) const;
    // Builds pipeDamageFiles and nodeDamageFiles from the damage layers and filesByObject.
    void indexDamageFiles();
    // The path ("Pfad") of the data carrier ("KEK.Datentraeger") of each "tid"; a TID given to
    // carriers of different paths names no path, as the carrier of a file of it cannot be told.
    QHash<QString, QString> carrierPaths;
    // The path of the data carrier a file element names ("DatentraegerRefRef"), '' without one.
    QString carrierPathOf(int file) const;
    // The elements of "KEK.Datei" written into a row (a film, a photo of a damage) during the run; at
    // its end every other file of the inspections the target holds is named with the reason.
    QSet<int> storedFiles;
    // The parts of inspections written, in the order written: the element index in
    // "KEK.Untersuchung" and which part (its node inspection, else its pipe inspection).
    struct WrittenPart {
        int inspection = -1;
        bool node = false;
    };
    QList<WrittenPart> writtenParts;
    // How many of writtenParts the target holds (those of the chunks saved), and the element index
    // of "KEK.Untersuchung" the walk over the inspections had reached then: the ticked inspections
    // before it that are not imported have been passed over for good. After a complete run: all the
    // parts and the end of the layer; after a run that ended early, the last save decides.
    int savedParts = 0;
    int savedWalk = 0;
    // How many items of the run's list (importrest.h: the inspections it writes, in the order it writes
    // them) the target holds: the rest of the run is the list from there on.
    int savedRest = 0;
    // The GIS node and structure lookups of the node inspections; made by the first node inspection
    // of a run and dropped when a run starts, so that every run reads the tables afresh.
    std::shared_ptr<NodeLookups> nodeLookups;
    int savedChunks = 0;       // saves of the save rule that succeeded
    // The counters as they stood at the last save that succeeded: what the target holds of this run.
    ImportCounters savedCounters;
    bool failed = false;       // the run ended on a failed create, store or save
    bool stopped = false;      // the run ended early because the user asked it to stop
    bool completed = false;    // the run went through to its summary: everything selected is saved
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
