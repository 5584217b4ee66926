#pragma once
// The rest of an import run: the items of the selection page's list that the run had selected and
// not yet saved, told whole wherever it is told, and kept at hand until it is imported.
//
// The run's list. The walk over the inspections writes, in the transfer's order, the selected
// inspections that have something to write (each repeated TID with its first selected inspection only,
// and only where a damage refers to it) and that the target does not hold already (importkeys.h). These items, each
// with its place in the selection page's list and the text the page lists it with, make the run's list (RestList),
// built once when the run begins. An inspection leaves the rest when its last part is written, so that the rest is
// always the list from a position on (done: the items before it are written, those before the last save's position
// saved). Nothing is left out of the list for its length: it names every item of the run.
//
// The list is kept beside the run's note on the target (Workspace::setEditNoteList), written once;
// each note of the run holds a mark in place of the items (importRest_mark: the kind of sentence, the
// position, the list's length and the digest of its bytes), and the text that names the items is made
// only where the note is told (importRest_tellNote, the geodatabase layer's note teller), from the list
// the note's run keeps. A save costs the same whatever the rest holds.
//
// The text. The items are named by the texts the page lists them with, in runs of the page's order
// (restText, itemsToTickText): one item as "A", two as "A", "B", more as von "A" bis "B" (n Einträge);
// where the rest is the whole list, as "Alle".
//
// At hand. The items of a run are kept at hand for this computer's user, in a file of this user beside
// the settings, from before the run's first write to the target until the target holds them:
//   <configuration folder>/kaveno/import-rest/<SHA-256 of the transfer's bytes>.rest
// one group per target (the database as page 1 names it) and run (the digest of its list's bytes),
// each with its order, when it was kept and its items. A run puts its list there as it begins
// (restAtHand_add), and so does whoever takes the note of a run that ended before it could tell it,
// before the note goes (and takes it out again where the removal did not take the note). When the
// selection page loads a transfer of those bytes again whose list is the one the rest was kept of (the
// digest of its items), for that target, it ticks of the items of that target's groups those the
// target lacks (restAtHand_choose, importkeys.h), says so, and takes what the target holds out of the
// groups; a group without items goes, and with the last one the file is left empty (no entry: an empty
// file is written under the lock, where a removal could take a group another program adds meanwhile). So
// an item already imported, here, on another computer or by another program, is never ticked again,
// and a rest that could not be named anywhere is still ticked here. The message of a rest names every
// item in any case.
// The folder is the user's alone (0700), and the file is changed on a fresh whole read under its lock
// (platform_rewriteFile): after a kill or a power cut it is the old file or the new one, whole; another
// program of this user changing it meanwhile is read and changed on, never overwritten. A file that is
// damaged or larger than the rests of the transfer's inspections can take is taken for no entry (and
// rewritten whole at the next change).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include "importwizard/engine/importkeys.h"

struct TransferInspectionItem;

// Where the user ticks the inspections of a new import: the selection page, by its heading.
inline constexpr char16_t kRestSelectionPage[] = u"Aufträge für Import auswählen";

struct RestItem {
    int position = 0; // the item's place in the selection page's list (0 the first)
    int element = -1; // its element index in "KEK.Untersuchung"
    QString text;     // as the page lists it

    bool operator==(const RestItem&) const = default;
};

struct RestList {
    QString transferName;      // the transfer file's name, as the text names it
    QByteArray transferDigest; // SHA-256 (hex) of the transfer's bytes as loaded; '' when unknown
    QByteArray listDigest;     // transferSelection_listDigest of the page's list
    int listed = 0;            // how many items the page lists
    QString target;            // the target as page 1 names it (restAtHand_targetKey); '' when unknown
    QString order;             // the order, as the run's note names it
    QList<RestItem> items;     // in the order the run writes them

    bool operator==(const RestList&) const = default;
};

// At most so many bytes of a list are read (a list of a million items takes about 30 MB).
inline constexpr qsizetype kRestListMaxBytes = 256 * 1024 * 1024;

// The bytes of a list, and back. Parsing fails (false, *damage in German saying what is wrong) on
// anything but a whole list of this form within kRestListMaxBytes.
QByteArray restList_format(const RestList& list);
bool restList_parse(QByteArrayView bytes, RestList* list, QString* damage = nullptr);
// The digest (SHA-256, hex) of a list's bytes, as a mark names it.
QByteArray restList_digest(QByteArrayView bytes);

// The sentences a rest is told in.
enum class RestSentence {
    // "… fehlen noch. Um sie zu importieren, laden Sie …", or that nothing is left.
    Rest,
    // " Um ihn zu wiederholen, laden Sie …" after "ist nichts gespeichert."; '' when the run selected
    // nothing to write.
    RepeatOrder,
    // " Um den Import zu wiederholen, laden Sie …" after "Es wurde nichts gespeichert."; likewise.
    RepeatImport,
};

// The sentence of the items from done on. Rest: the count and what to tick, and (done > 0) that the
// saved ones would otherwise be imported twice; "das sind alle Untersuchungen des Imports." when none
// is left.
QString importRest_text(const RestList& list, int done, RestSentence sentence);
// What the user ticks for those items: "laden Sie die Interlis-Datei … und wählen Sie auf der Seite …
// nur diese n Einträge aus: …." ('' when none is left).
QString importRest_itemsToTick(const RestList& list, int done);
// Items named as the rest names them: in runs of the page's order, "A"; "B", "C"; von "D" bis "F" (3 Einträge).
QString importRest_namedItems(const QList<RestItem>& items);
// The sentence that says that this computer's selection page ticks the rest.
QString importRest_atHandText(const RestList& list);

// The mark a note holds in place of the sentence of the items from done on of a list of count items
// whose bytes have the digest listDigest (restList_digest): a few dozen characters, however long the
// list.
QString importRest_mark(RestSentence sentence, int done, int count, const QByteArray& listDigest);

// How a note is told: taken (its run's note removed by the one who tells it: its rest goes to this
// user), or only shown (the note of a run that may go on, or one of two outcomes that cannot be told
// apart).
enum class RestTelling { Taken, Shown };
// The note as the user reads it: each mark replaced by its sentence, made from the list of the note's
// run (listBytes; empty when the run kept none or it cannot be read, listProblem then says why or is
// '': the sentence says how many items are missing). Taken with atHand (the rest was put at hand before
// the note was taken): the text says that this computer's selection page ticks it.
QString importRest_tellNote(const QString& note, const QByteArray& listBytes, const QString& listProblem,
                            RestTelling how, bool atHand);
// Installs importRest_tellNote as the geodatabase layer's note teller and restAtHand_add and
// restAtHand_takeOut as its keeper (gdb::setEditNoteTeller, gdb::setEditNoteKeeper); and takes them out.
void importRest_installNoteTeller();
void importRest_uninstallNoteTeller();

// ---- at hand ------------------------------------------------------------------------------------

// The folder of the entries.
QString restAtHand_folder();
// The target as an entry names it: the database page 1 names, as an absolute path with links resolved
// where it exists.
QString restAtHand_targetKey(const QString& databasePath);

// An entries file holds at most so many groups: the two oldest of a target become one beyond it.
inline constexpr int kRestAtHandMaxGroups = 16;

// Puts the items of a run's list at hand: the group of the run (run: the digest of the list's bytes) in
// the entry of the list's transfer and target, made where it is not there. atHand: they are at hand now
// (also where the group was there already); token: what restAtHand_takeOut takes out again ('' where
// nothing was put in); error: why they are not at hand (German, the system's reason), '' where the list
// names nothing to keep (no transfer digest, no target, no items).
struct RestKept {
    bool atHand = false;
    QByteArray token;
    QString error;
};
RestKept restAtHand_add(const RestList& list, const QByteArray& run);
// Takes out the group that restAtHand_add put in (its token); false with *error where the file cannot
// be changed.
bool restAtHand_takeOut(const QByteArray& token, QString* error = nullptr);
// The token of a run's group, whoever put it in.
QByteArray restAtHand_token(const RestList& list, const QByteArray& run);

// What the selection page does with the entry of a transfer of these bytes, listed as listDigest says,
// for the target: the items to tick (of the target's groups, those the target lacks), how many the
// target holds already (taken out of the groups), and what the status line says ('' for nothing);
// problem: what could not be read or changed, for the log. heldOf answers which of the items the target
// holds (importKeys_held); where it cannot be read, nothing is ticked and the text says why.
// elementBound: the transfer's inspections (element indexes are below it); the file is read only up to
// what groups of such indexes can take.
struct RestAtHandChoice {
    QSet<int> tick;
    int held = 0;
    QString text;
    QString problem;
};
using RestHeldLookup = std::function<HeldInspections(const QSet<int>& elements)>;
RestAtHandChoice restAtHand_choose(const QByteArray& transferDigest, const QByteArray& listDigest,
                                   const QString& target, int elementBound, const RestHeldLookup& heldOf);

// The bytes of an entries file, and back (for the fuzz target): parsing fails on anything but a whole
// file of this form (or of the form before, one group per target), with element indexes below
// elementBound (0: any) and no more bytes than restAtHand_maxBytes(elementBound).
struct RestAtHand {
    QString target;
    QByteArray run;      // the digest of the run's list ('' in a file of the form before)
    QString order;       // the order of the run whose rest it is
    QString told;        // when it was put at hand, "dd.mm.yyyy hh:nn"
    QList<int> elements; // the items' element indexes in "KEK.Untersuchung", ascending
};
struct RestAtHandFile {
    QByteArray transferDigest;
    QByteArray listDigest;
    QList<RestAtHand> entries;
};
QByteArray restAtHand_format(const RestAtHandFile& file);
bool restAtHand_parse(QByteArrayView bytes, RestAtHandFile* file, int elementBound);
qsizetype restAtHand_maxBytes(int elementBound);
