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
// kept half), ends the run and says in the validation list how many earlier chunks are saved; a save
// that the geodatabase could neither finish nor undo is counted as saved (the next open of the target
// finishes it), and the run ends there and says what the target then holds. A
// full disk is said so, with the room the next chunk needs; a database that did not answer in time
// as well. Each edit session carries a note for the user (Workspace::setEditNote) that names the
// order and how many of its inspections are saved, which the next open of the target shows should
// the program end before the session is saved.
//
// On an enterprise geodatabase, a connection the server ended is said as such, with the server's
// reason (the server has discarded the open chunk). When the connection was lost during a save, the
// save is counted only when the server, asked anew, says that it saved the chunk; when that cannot
// be found out, the run ends and gives both counts the target may hold.
//
// A save ends only at a whole inspection: the save rule is applied once an inspection's last part (its
// node inspection where it has one) is written, so that no chunk holds the pipe inspection of an
// inspection without its node inspection.
//
// A run that ends with a failure (also by an exception out of a step: then in its last lines, added as
// the run object goes), that the user stopped, or whose save was left to the next open or taken over
// by another program, names what it saved as the session note does: the order, how many of its
// inspections the target holds, and the items of the selection page's list that are still to import
// (the rest: the inspections the run had selected and not yet saved, with something to write), every
// one of them, by the texts the page lists them with (a repeated designation with its " (#n)") and in
// runs of the page's order, so that ticking what it names on a new load of the transfer imports exactly
// those, once; this computer's selection page ticks them as well when the transfer is loaded again for
// the target, from the run's items that the run put at hand before its first write (importrest.h).
//
// Written once: the run holds the target from its start to its end (Workspace::holdForRun: the edit
// lock of a file geodatabase, a lock on the server for runs into an enterprise geodatabase's schema),
// reads which of the selected inspections the target holds already (importkeys.h), and writes none of
// them, saying which in the validation list; where it holds them all, nothing is written, not even the
// order. So following any advice twice, by one user or two, imports nothing twice. The note is the run's account: kept
// beside a file geodatabase's lock, or in a record of this program for an enterprise geodatabase
// (Workspace::setEditNote), from the run's first session until the caller has told the user what the
// run saved (importRun_endAccount) or the workspace closes; should the program end at any moment before
// that (inside a session, between two, after the last save), the next open of the target says what the
// run saved. The note names the rest by a mark and the run's list kept beside it (written once), so
// that a save costs the same however many items are left; whoever tells the note names them. A save
// whose outcome is unknown leaves its record, so that the next open asks the server again; where no
// record can be kept, the run says so (a kill would not be reported) and goes on. Where another program
// took a file geodatabase over and its open told the run's account to its user already, the run says so
// instead of naming what is still to import: the rest of a run is handed to one user only. So every way a
// run ends that tells what it left (a failure, a stop, a session start that fails, a save left pending or
// taken over, an exception) takes the run's note first (Workspace::takeEditNote, once), and names the
// rest only where it took it; where it cannot take it now (a share that does not answer), it leaves the
// note to the next open (Workspace::leaveEditNote) and says that that open tells the rest; a run that
// saved everything names no rest, and its note stays until its result is shown, so that a kill before
// is told by the next open. Of a save whose
// outcome is unknown, the run names both rests, and the next open the one that holds.

#include "importwizard/engine/importcontext.h"
#include "importwizard/engine/importrest.h"

#include <limits>
#include <optional>

// Ends the account of the run on the target (the note the next open would show after a kill): to be
// called once the user has been told what the run saved.
void importRun_endAccount(ImportContext& context);

// The first validation line of a run over a transfer that ends before its </TRANSFER> on lastLine.
QString importRun_incompleteTransferLine(const QString& transferFile, qint64 lastLine);

class ImportRun {
public:
    static constexpr int kDefaultSaveThreshold = 5000;
    // The walk over the inspections has passed every one (ImportContext::savedWalk).
    static constexpr int kWalkEnded = std::numeric_limits<int>::max();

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
    // counts it and moves the progress; after the inspection's last part, applies the save rule and a
    // stop asked for. nodeFollows: a pipe inspection whose node inspection is written next (no save
    // comes between the two). False when a store or the save failed, or when a stop was asked for (the
    // run must end).
    bool inspectionWritten(bool nodeInspection, bool nodeFollows = false);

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

    // What the walk over the inspections does with one (its element index): passes it (not selected,
    // or a repeated TID's inspection after its first selected one), or comes to it and writes its pipe
    // part and its node part where a damage refers to them (neither: it says why it is not imported).
    struct WalkStep {
        bool passed = true;
        bool pipe = false;
        bool node = false;
        bool writes() const { return !passed && (pipe || node); }
    };
    WalkStep walkStep(int inspectionIndex) const;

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
    // The run's list (importrest.h): the items the walk writes, in its order; built once per run.
    void makeRestList();
    // The note of an edit session: the order and its inspections that the target holds when the
    // counters saved are saved, with the items of the run's list from done on still to import; told:
    // the items named (restTold), else marked for whoever tells the note (importRest_mark).
    QString accountText(const ImportCounters& saved, int done, bool told);
    QString editNote(const ImportCounters& saved, int done) { return accountText(saved, done, false); }
    // The same for the lines that end the run: where another program's open told the run's account to
    // its user already, that this is so.
    QString accountLine(const ImportCounters& saved, int done);
    // Takes the run's note before the run tells what it left (once; see the head of this file):
    // ToldElsewhere where another program's open took it first, Unknown where it cannot be taken now.
    gdb::EditNoteClaim claimAccount();
    // Which of the inspections the walk would write the target holds already (m_held); false (the run
    // ends, nothing written) where the target cannot be read.
    bool findHeld();
    // The validation line that names the inspections the target holds already.
    QString heldLine() const;
    // The sentence of the items from done on, as the run tells it; where the rest is the run's own
    // (atHand: not one of two outcomes) and the run's items are at hand, importRest_atHandText follows.
    QString restTold(int done, RestSentence sentence, bool atHand = true);
    // The same in a note: a mark, or without a transfer the text itself.
    QString restMark(int done, RestSentence sentence) const;
    // The counters written so far count as saved.
    void markSaved();
    // The line that says how much room on the disk the next chunk needs.
    QString roomNeededLine() const;
    // The line that says how many chunks are saved and (naming) which inspections and what is still to
    // import, as the session note does.
    QString savedLine(bool naming = true);
    // The line that says what the target holds once the next open has put a pending save in place,
    // and what is still to import then.
    QString pendingSaveLine();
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
    // The inspection (element index) whose parts the loop is writing, -1 outside the loop; the
    // element index the walk has come to with the inspections written (ImportContext::savedWalk).
    int m_inspectionBeingWritten = -1;
    int m_walked = 0;
    // The selection page's list (ImportContext::listedInspections, else as the page lists the transfer).
    QList<TransferInspectionItem> m_list;
    // The run's list and its bytes (none without a transfer), how many of its items are written (the
    // walk has passed them, each whole), and whether its items are at hand (else why not).
    RestList m_rest;
    QByteArray m_restBytes;
    QByteArray m_restDigest;
    bool m_hasRest = false;
    int m_restDone = 0;
    bool m_restAtHand = false;
    // The inspections selected that the target holds already (element indexes): not written.
    QSet<int> m_held;
    // What taking the run's note came to (once in a run).
    std::optional<gdb::EditNoteClaim> m_accountTaken;
    gdb::Status m_firstFailure;   // of a create or store, since the run began
};
