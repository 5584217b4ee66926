#pragma once
// The rest of an import run: the items of the selection page's list that the run had selected and
// not yet saved, told whole wherever it is told, and kept at hand until it is imported.
//
// The run's list. The walk over the inspections writes, in the transfer's order, the selected
// inspections that have something to write (each repeated TID with its first selected inspection only,
// and only where a damage refers to it). These items, each with its place in the selection page's list
// and the text the page lists it with, make the run's list (RestList), built once when the run begins.
// An inspection leaves the rest when its last part is written, so that the rest is always the list from
// a position on (done: the items before it are written, those before the last save's position saved).
// Nothing is left out of the list for its length: it names every item of the run.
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
// At hand. Where the rest is told to this computer's user (the run's own lines, or the open that took
// the note of a run that ended before it could tell it), it is also kept at hand, in a file of this
// user beside the settings:
//   <configuration folder>/kaveno/import-rest/<SHA-256 of the transfer's bytes>.rest
// one entry per target (the database as page 1 names it). When the selection page loads a transfer of
// those bytes again whose list is the one the rest was told of (the digest of its items), for that
// target, it ticks exactly the items of the entry and says so (restAtHand_find); the user may change
// the ticks. A run over the transfer into the target takes the items it is to import out of the entry
// as it begins (they are its own now), and whoever tells its rest puts that in again, on the computer
// where it is told; an entry without items goes. So a rest told on another computer is at hand there,
// not here, and nothing here ticks what that run saved; the message names every item in any case.
// The folder is the user's alone (0700), and the file is changed on a fresh whole read under its lock
// (platform_rewriteFile): after a kill or a power cut it is the old file or the new one, whole; another
// program of this user changing it meanwhile is read and changed on, never overwritten. A file that is
// damaged or too large is taken for no entry (and rewritten whole at the next change).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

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
// The sentence that says that this computer's selection page ticks the rest.
QString importRest_atHandText(const RestList& list);

// The mark a note holds in place of the sentence of the items from done on of a list of count items
// whose bytes have the digest listDigest (restList_digest): a few dozen characters, however long the
// list.
QString importRest_mark(RestSentence sentence, int done, int count, const QByteArray& listDigest);

// How a note is told: taken (its run's note removed by the one who tells it: its rest goes to this
// user and is kept at hand here), or only shown (the note of a run that may go on, or one of two
// outcomes that cannot be told apart: nothing is kept at hand).
enum class RestTelling { Taken, Shown };
// The note as the user reads it: each mark replaced by its sentence, made from the list of the note's
// run (listBytes; empty when the run kept none or it cannot be read, listProblem then says why or is
// '': the sentence says how many items are missing). Taken: the rest of the first mark is kept at
// hand (restAtHand_keep), and the text says that the selection page ticks it, where that worked.
QString importRest_tellNote(const QString& note, const QByteArray& listBytes, const QString& listProblem,
                            RestTelling how);
// Installs importRest_tellNote as the geodatabase layer's note teller (gdb::setEditNoteTeller).
void importRest_installNoteTeller();

// ---- at hand ------------------------------------------------------------------------------------

// The folder of the entries.
QString restAtHand_folder();
// The target as an entry names it: the database page 1 names, as an absolute path with links resolved
// where it exists.
QString restAtHand_targetKey(const QString& databasePath);

// Takes the items before done (saved) out of the entry of the list's transfer and target, and puts the
// items from done on in where withRest; an entry left without items goes. False with *error when the
// file cannot be changed (its entry then stays as it was). A list without a transfer digest or target
// keeps nothing (true).
bool restAtHand_keep(const RestList& list, int done, bool withRest, QString* error = nullptr);

struct RestAtHand {
    QString target;
    QString order;      // the order of the run whose rest it is
    QString told;       // when the rest was told, "dd.mm.yyyy hh:nn"
    QSet<int> elements; // the items' element indexes in "KEK.Untersuchung"
};
// The entry of a transfer of these bytes, listed as listDigest says, for the target; none when there is
// none (also where the file cannot be read: *error then says why).
std::optional<RestAtHand> restAtHand_find(const QByteArray& transferDigest, const QByteArray& listDigest,
                                          const QString& target, QString* error = nullptr);
// What the selection page says of the items it ticked from an entry.
QString restAtHand_pageText(const RestAtHand& entry, int ticked);

// The bytes of an entries file, and back (for the fuzz target): parsing fails on anything but a whole
// file of this form.
struct RestAtHandFile {
    QByteArray transferDigest;
    QByteArray listDigest;
    QList<RestAtHand> entries;
};
QByteArray restAtHand_format(const RestAtHandFile& file);
bool restAtHand_parse(QByteArrayView bytes, RestAtHandFile* file);
