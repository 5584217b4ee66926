/*
 * Keeps the rest of an import, meaning the selected inspections not yet saved, in two line-based
 * formats: a list of the selected items and a per-transfer "at hand" file. Sentences telling the
 * user what to tick again are built from the list and a count of items already done. Such a
 * sentence can sit in an edit note as a mark between 0x1E and 0x1F; importRest_tellNote later
 * replaces the mark with current text, but only when the list bytes still give the mark's SHA-256
 * digest. The at-hand file holds one group of element indexes per target and run. restAtHand_add
 * and restAtHand_takeOut change it through changeAtHand, and restAtHand_choose reads it to
 * pre-tick the selection page and drops what the target already holds.
 * importRest_installNoteTeller hooks the note and at-hand functions into the gdb edit-note
 * callbacks.
 */
#include "importwizard/engine/importrest.h"

#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "platform/filerewrite.h"
#include "platform/gdb/gdbworkspace.h"
#include "platform/percenttext.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "platform/wholefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {

// The module name under which the note keeper's debug messages are written.
const QString kModule = QStringLiteral("Inspex");

// Each format begins with a head line naming it, checked with startsWith before any key line is
// read.
const QByteArray kListHead = QByteArrayLiteral("Inspex import list 1\n");
const QByteArray kListEnd = QByteArrayLiteral("end\n");
// Format 2 adds a run line to each group. Both heads are the same length, so the parser skips
// either one by kAtHandHead.size().
const QByteArray kAtHandHead = QByteArrayLiteral("Inspex import rest 2\n");
// The form before, of one group per target without its run: still read.
const QByteArray kAtHandHeadBefore = QByteArrayLiteral("Inspex import rest 1\n");
// Both formats end with a line "end", and the parsers refuse any byte after it.
const QByteArray kAtHandEnd = QByteArrayLiteral("end\n");

// Element indexes and places in the list are below this.
constexpr qint64 kMaxIndex = 1000 * 1000 * 1000;
// The elements an entries file read without a transfer's bound names at most.
constexpr qint64 kAtHandMaxElements = 1000 * 1000;

// importRest_tellNote finds a mark by searching for kMarkStart and then the next kMarkEnd;
// parseMark reads the text between them.
constexpr QChar kMarkStart(0x1E);
constexpr QChar kMarkEnd(0x1F);

// A number as the writers put it: digits only, no sign, no leading zero, below kMaxIndex.
bool number(QByteArrayView digits, qint64* n)
{
    // The limit is ten digits with no leading zero, though a lone "0" passes. So "007" and "-1"
    // are refused, each value has the one spelling QByteArray::number writes, and ten digits
    // cannot overflow qint64 before the bound check.
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    qint64 v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    // Example: "999999999" passes and "1000000000" is refused, so every accepted value also fits
    // an int.
    if (v >= kMaxIndex)
        return false;
    *n = v;
    return true;
}

// A SHA-256 as hex: 64 digits 0-9, a-f; or none.
bool isDigest(QByteArrayView hex, bool mayBeEmpty)
{
    // An empty value stands for an unknown digest where mayBeEmpty allows it. Only lower-case hex
    // passes, as QByteArray::toHex writes it.
    if (hex.isEmpty())
        return mayBeEmpty;
    if (hex.size() != 64)
        return false;
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Reads the lines of bytes one at a time, each without its '\n'; a last line without '\n' is none.
class Lines {
public:
    explicit Lines(QByteArrayView bytes) : m_bytes(bytes) { }
    bool next(QByteArrayView* line)
    {
        // The search starts at the current offset. With no further '\n', the remaining bytes stay
        // unread and next returns false, so a file cut off mid-line fails the callers' count,
        // "end" or atEnd checks.
        const qsizetype end = m_bytes.indexOf('\n', m_at);
        if (end < 0)
            return false;
        *line = m_bytes.sliced(m_at, end - m_at);
        m_at = end + 1;
        return true;
    }
    // True only when whole lines have taken every byte, which means the last line ended with '\n'.
    bool atEnd() const { return m_at == m_bytes.size(); }
    int lineNumber() const { return m_line; }
    // Reads the next line as "key=value" with '=' right after the key. So a "transfer-sha256="
    // line does not match the key "transfer", because its ninth byte is '-'. m_line counts only
    // the lines read this way and is used only in error texts.
    bool keyValue(const char* key, QByteArrayView* value)
    {
        QByteArrayView line;
        ++m_line;
        if (!next(&line))
            return false;
        const QByteArrayView k(key);
        if (!line.startsWith(k) || line.size() < k.size() + 1 || line[k.size()] != '=')
            return false;
        *value = line.sliced(k.size() + 1);
        return true;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    int m_line = 1;
};

// Items that stand one after the other in the selection page's list.
struct ItemRun {
    // first and last point into the items of the list the run was built from, so a run must not
    // outlive that list.
    const RestItem* first = nullptr;
    const RestItem* last = nullptr;
    int count = 0;
};

// Items in runs of the page's order.
QList<ItemRun> runsOf(QList<const RestItem*> left)
{
    // Sorting by position lets consecutive positions chain. Example: positions 2, 3, 4 and 7 give
    // a run from 2 to 4 with count 3 and a run of 7 with count 1.
    std::sort(left.begin(), left.end(), [](const RestItem* a, const RestItem* b) { return a->position < b->position; });
    QList<ItemRun> runs;
    for (const RestItem* item : std::as_const(left)) {
        if (!runs.isEmpty() && runs.last().last->position + 1 == item->position) {
            runs.last().last = item;
            ++runs.last().count;
        } else {
            runs.append({item, item, 1});
        }
    }
    return runs;
}

// The items from done on, in runs of the page's order.
QList<ItemRun> runsFrom(const RestList& list, int done)
{
    QList<const RestItem*> left;
    // A negative done counts as zero, and a done beyond the items leaves nothing, so the reserve
    // never gets a negative size.
    left.reserve(std::max<qsizetype>(0, list.items.size() - done));
    // The first done items of the list are the ones already saved; only those after them are
    // named.
    for (qsizetype i = std::max(0, done); i < list.items.size(); ++i)
        left << &list.items[i];
    return runsOf(std::move(left));
}

// A run as the text names it: "A"; "A", "B"; von "A" bis "B" (n Einträge).
QString runText(const ItemRun& run)
{
    // Example: a run of one gives "A", a run of two gives "A", "B", and a run of five gives von
    // "A" bis "E" (5 Einträge).
    if (run.count == 1)
        return QStringLiteral("\"%1\"").arg(run.first->text);
    if (run.count == 2)
        return QStringLiteral("\"%1\", \"%2\"").arg(run.first->text, run.last->text);
    return QStringLiteral("von \"%1\" bis \"%2\" (%3 Einträge)")
        .arg(run.first->text, run.last->text, QString::number(run.count));
}

QString runsText(const QList<ItemRun>& runs)
{
    QStringList named;
    named.reserve(runs.size());
    for (const ItemRun& run : runs)
        named << runText(run);
    return named.join(QStringLiteral("; "));
}

int leftFrom(const RestList& list, int done)
{
    // Example: 10 items with done 3 leave 7, and done 12 leaves 0, never a negative count.
    return int(std::max<qsizetype>(0, list.items.size() - std::max(0, done)));
}

// The part of the rest sentence that says how many are left, with the lead to what to tick.
QString countLead(int left)
{
    // Chooses the singular or plural sentence so that the pronoun agrees with the count.
    return left == 1 ? QStringLiteral("1 der ausgewählten Einträge fehlt noch. Um ihn zu importieren, ")
                     : QStringLiteral("%1 der ausgewählten Einträge fehlen noch. Um sie zu importieren, ")
                           .arg(QString::number(left));
}

// Element indexes (ascending, each once) as ranges: "0-4,7,9-12".
QByteArray rangesText(const QList<int>& elements)
{
    // j walks over consecutive values: a run of one is written as a single number, a longer run as
    // "from-to". The input must be ascending and unique, as restAtHand_add makes it, or the text
    // would not parse back.
    QByteArray out;
    for (qsizetype i = 0; i < elements.size();) {
        qsizetype j = i;
        while (j + 1 < elements.size() && elements[j + 1] == elements[j] + 1)
            ++j;
        if (!out.isEmpty())
            out += ',';
        out += QByteArray::number(elements[i]);
        if (j > i)
            out += QByteArrayLiteral("-") + QByteArray::number(elements[j]);
        i = j + 1;
    }
    return out;
}

// The ranges back: ascending, apart and each below bound, as the writer puts them, naming no more than
// *budget elements (which they take off it): the work grows with the text and the elements it names.
bool parseRanges(QByteArrayView text, QList<int>* elements, qint64 bound, qint64* budget)
{
    // An empty text names nothing and is refused. changeAtHand removes groups without elements
    // before writing, so the formatter never writes an empty value.
    if (text.isEmpty())
        return false;
    qint64 previous = -1;
    qsizetype at = 0;
    // The condition at <= size lets the loop read the part after the last comma. A trailing comma
    // gives an empty part, which number refuses.
    while (at <= text.size()) {
        qsizetype end = text.indexOf(',', at);
        if (end < 0)
            end = text.size();
        const QByteArrayView part = text.sliced(at, end - at);
        const qsizetype dash = part.indexOf('-');
        qint64 from = 0;
        qint64 to = 0;
        if (dash < 0 ? !number(part, &from) : !number(part.first(dash), &from) || !number(part.sliced(dash + 1), &to))
            return false;
        // A single number is a range from itself to itself. The checks after it refuse a range
        // that starts at or below the previous end, a reversed range, "3-3" (the writer writes
        // "3"), and any element at or above bound.
        if (dash < 0)
            to = from;
        // Ascending and apart, as the writer puts them.
        if (from <= previous || to < from || (dash >= 0 && to == from) || to >= bound)
            return false;
        *budget -= to - from + 1;
        // The budget is shared by all groups of a file and is checked before anything is appended.
        // Example: with a budget of 10, "0-4,7-12" takes 5 and then 6, reaching -1, so the file is
        // refused before the second range's elements are added.
        if (*budget < 0)
            return false;
        for (qint64 e = from; e <= to; ++e)
            elements->append(int(e));
        previous = to;
        at = end + 1;
    }
    return true;
}

} // namespace

// ---- the list -------------------------------------------------------------------------------------

QByteArray restList_format(const RestList& list)
{
    // Writes the keys in exactly the order restList_parse reads them. Names and texts are
    // percent-encoded so each value stays on its line; digests and numbers are written as they
    // are.
    QByteArray out = kListHead;
    out += "transfer=" + platform_percentEncoded(list.transferName) + '\n';
    out += "transfer-sha256=" + list.transferDigest + '\n';
    out += "list-sha256=" + list.listDigest + '\n';
    out += "listed=" + QByteArray::number(list.listed) + '\n';
    out += "target=" + platform_percentEncoded(list.target) + '\n';
    out += "order=" + platform_percentEncoded(list.order) + '\n';
    out += "items=" + QByteArray::number(list.items.size()) + '\n';
    for (const RestItem& item : list.items)
        out += QByteArray::number(item.position) + ' ' + QByteArray::number(item.element) + ' '
             + platform_percentEncoded(item.text) + '\n';
    return out + kListEnd;
}

// Reads the format strictly, each key on its own line in a fixed order. Any deviation fails and
// puts a German reason in *damage if it is given; *list is set only on success.
bool restList_parse(QByteArrayView bytes, RestList* list, QString* damage)
{
    const auto fail = [&](const QString& why) {
        if (damage)
            *damage = why;
        return false;
    };
    // The size bound comes first, so neither the items count nor the reserve below can grow from
    // an oversized input.
    if (bytes.size() > kRestListMaxBytes)
        return fail(QStringLiteral("länger als %1 Bytes").arg(kRestListMaxBytes));
    if (!bytes.startsWith(kListHead))
        return fail(QStringLiteral("sie beginnt nicht wie eine Liste eines Imports"));
    Lines lines(bytes.sliced(kListHead.size()));
    RestList r;
    QByteArrayView v;
    qint64 n = 0;
    qint64 count = 0;
    const auto bad = [&](const char* key) {
        return fail(
            QStringLiteral("Zeile %1: ungültiger Wert von \"%2\"").arg(lines.lineNumber() + 1).arg(QLatin1String(key)));
    };
    if (!lines.keyValue("transfer", &v) || !platform_percentDecoded(v, &r.transferName))
        return bad("transfer");
    // (An unknown digest is an empty value: the line is "transfer-sha256=".)
    if (!lines.keyValue("transfer-sha256", &v) || !isDigest(v, true))
        return bad("transfer-sha256");
    r.transferDigest = v.toByteArray();
    if (!lines.keyValue("list-sha256", &v) || !isDigest(v, false))
        return bad("list-sha256");
    r.listDigest = v.toByteArray();
    // listed is the number the selection page listed; importRest_itemsToTick compares it with the
    // items left to decide between "all" and naming items.
    if (!lines.keyValue("listed", &v) || !number(v, &n))
        return bad("listed");
    r.listed = int(n);
    if (!lines.keyValue("target", &v) || !platform_percentDecoded(v, &r.target))
        return bad("target");
    if (!lines.keyValue("order", &v) || !platform_percentDecoded(v, &r.order))
        return bad("order");
    if (!lines.keyValue("items", &v) || !number(v, &count))
        return bad("items");
    // Each item takes at least six bytes: its count cannot make the list larger than its bytes.
    if (count > bytes.size() / 6)
        return bad("items");
    // The check above bounds this reserve at bytes.size()/6 entries, whatever the items line says.
    r.items.reserve(count);
    QSet<int> positions;
    QSet<int> elements;
    for (qint64 i = 0; i < count; ++i) {
        QByteArrayView line;
        if (!lines.next(&line))
            return fail(QStringLiteral("sie endet nach %1 von %2 Einträgen").arg(i).arg(count));
        // An item line is "position element text". The text is everything after the second space,
        // so it may itself contain spaces, but it must not decode to empty.
        const qsizetype a = line.indexOf(' ');
        const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
        RestItem item;
        qint64 position = 0;
        qint64 element = 0;
        if (b < 0 || !number(line.first(a), &position) || !number(line.sliced(a + 1, b - a - 1), &element)
            || !platform_percentDecoded(line.sliced(b + 1), &item.text) || item.text.isEmpty())
            return fail(QStringLiteral("Eintrag %1 ist ungültig").arg(i + 1));
        item.position = int(position);
        item.element = int(element);
        // A repeated position or element fails the whole list instead of being merged, so
        // positions chain cleanly in runsOf and each element is one group member.
        if (positions.contains(item.position) || elements.contains(item.element))
            return fail(QStringLiteral("Eintrag %1 ist doppelt").arg(i + 1));
        positions.insert(item.position);
        elements.insert(item.element);
        r.items.append(std::move(item));
    }
    QByteArrayView last;
    // The list must end with exactly "end\n"; a missing end line or any trailing byte fails.
    if (!lines.next(&last) || last != "end" || !lines.atEnd())
        return fail(QStringLiteral("sie endet nicht mit \"end\""));
    *list = std::move(r);
    return true;
}

QByteArray restList_digest(QByteArrayView bytes)
{
    // Produces the lower-case hex that isDigest accepts. Marks and at-hand files compare against
    // this value, so a list only matches when given as the very same bytes.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// ---- the text -------------------------------------------------------------------------------------

QString importRest_itemsToTick(const RestList& list, int done)
{
    // With nothing left the result is empty, and the callers then add no sentence.
    const int left = leftFrom(list, done);
    if (left == 0)
        return QString();
    const QString lead = QStringLiteral(
                             "laden Sie die Interlis-Datei \"%1\" erneut und wählen Sie auf der Seite \"%2\" ")
                             .arg(list.transferName, QString::fromUtf16(kRestSelectionPage));
    // When as many items are left as the page listed, the text says to tick all instead of naming
    // each one.
    if (left == list.listed)
        return lead + QStringLiteral("alle Einträge der Liste aus (\"Alle\").");
    // Otherwise the items left are named as runs of page positions, so consecutive positions are
    // shortened to "von ... bis ...".
    const QString items = runsText(runsFrom(list, done));
    return lead
         + (left == 1 ? QStringLiteral("nur diesen Eintrag aus: %1.").arg(items)
                      : QStringLiteral("nur diese %1 Einträge aus: %2.").arg(QString::number(left), items));
}

QString importRest_namedItems(const QList<RestItem>& items)
{
    QList<const RestItem*> all;
    all.reserve(items.size());
    for (const RestItem& item : items)
        all << &item;
    return runsText(runsOf(std::move(all)));
}

QString importRest_text(const RestList& list, int done, RestSentence sentence)
{
    // Rest gives a full sentence starting with the count. The two repeat kinds are suffixes for
    // another sentence, so they begin with a space and are empty when nothing is left.
    const int left = leftFrom(list, done);
    switch (sentence) {
    case RestSentence::Rest:
        if (left == 0)
            return QStringLiteral("das sind alle Untersuchungen des Imports.");
        // Imported again as it stands, the transfer would bring the saved inspections a second time.
        return countLead(left) + importRest_itemsToTick(list, done)
             + (done > 0 ? QStringLiteral(" Die gespeicherten Untersuchungen würden sonst ein zweites Mal importiert.")
                         : QString());
    case RestSentence::RepeatOrder:
        return left == 0 ? QString() : QStringLiteral(" Um ihn zu wiederholen, ") + importRest_itemsToTick(list, done);
    case RestSentence::RepeatImport:
        return left == 0 ? QString()
                         : QStringLiteral(" Um den Import zu wiederholen, ") + importRest_itemsToTick(list, done);
    }
    return QString();
}

QString importRest_atHandText(const RestList& list)
{
    // Names the target and the transfer so the user can reach the state in which restAtHand_choose
    // pre-ticks the entries.
    return QStringLiteral("Wählen Sie auf diesem Computer wieder die Datenbank \"%1\" und laden Sie die Interlis-Datei "
                          "\"%2\", dann sind diese Einträge auf der Seite \"%3\" schon ausgewählt.")
        .arg(list.target, list.transferName, QString::fromUtf16(kRestSelectionPage));
}

// ---- the mark -------------------------------------------------------------------------------------

namespace {

// These are the words parseMark reads back; a value outside the enum is written as "rest".
const char* sentenceWord(RestSentence s)
{
    switch (s) {
    case RestSentence::Rest:
        return "rest";
    case RestSentence::RepeatOrder:
        return "repeat-order";
    case RestSentence::RepeatImport:
        return "repeat-import";
    }
    return "rest";
}

struct Mark {
    RestSentence sentence = RestSentence::Rest;
    int done = 0;
    int count = 0;
    QByteArray digest;
};

// A mark's text is exactly four space-separated words: the sentence word, done, count and a
// 64-digit list digest, for example "rest 3 10" followed by the digest. A done above count is
// refused, so count minus done is never negative.
bool parseMark(const QString& text, Mark* mark)
{
    const QStringList parts = text.split(u' ');
    if (parts.size() != 4)
        return false;
    const QByteArray word = parts[0].toLatin1();
    if (word == "rest")
        mark->sentence = RestSentence::Rest;
    else if (word == "repeat-order")
        mark->sentence = RestSentence::RepeatOrder;
    else if (word == "repeat-import")
        mark->sentence = RestSentence::RepeatImport;
    else
        return false;
    qint64 done = 0;
    qint64 count = 0;
    if (!number(parts[1].toLatin1(), &done) || !number(parts[2].toLatin1(), &count) || done > count)
        return false;
    mark->done = int(done);
    mark->count = int(count);
    mark->digest = parts[3].toLatin1();
    return isDigest(mark->digest, false);
}

} // namespace

QString importRest_mark(RestSentence sentence, int done, int count, const QByteArray& listDigest)
{
    // done is clamped into 0..count so the mark always parses back. Example: done 12 with count 10
    // is written as 10, which tells that nothing is left.
    return kMarkStart
         + QStringLiteral("%1 %2 %3 %4")
               .arg(QLatin1String(sentenceWord(sentence)), QString::number(std::clamp(done, 0, count)),
                    QString::number(count), QString::fromLatin1(listDigest))
         + kMarkEnd;
}

QString importRest_tellNote(const QString& note, const QByteArray& listBytes, const QString& listProblem,
                            RestTelling how, bool atHand)
{
    // A note without any mark start is returned as it is, without parsing the list.
    if (!note.contains(kMarkStart))
        return note;
    RestList list;
    QString problem = listProblem;
    bool haveList = false;
    // A damaged list replaces the given problem with its own reason, which then explains every
    // mark that cannot be named.
    if (!listBytes.isEmpty()) {
        QString damage;
        haveList = restList_parse(listBytes, &list, &damage);
        if (!haveList)
            problem = QStringLiteral("die Liste des Imports ist beschädigt (%1)").arg(damage);
    }
    // The digest is taken only of a list that parsed; otherwise it stays empty and no mark can
    // match it.
    const QByteArray digest = haveList ? restList_digest(listBytes) : QByteArray();
    bool toldAtHand = false;
    QString out;
    qsizetype at = 0;
    while (at < note.size()) {
        const qsizetype start = note.indexOf(kMarkStart, at);
        if (start < 0) {
            out += QStringView(note).sliced(at);
            break;
        }
        out += QStringView(note).sliced(at, start - at);
        const qsizetype end = note.indexOf(kMarkEnd, start + 1);
        if (end < 0)
            break; // a mark cut short: what follows is no text
        at = end + 1;
        Mark mark;
        // A mark whose text does not parse is dropped from the output, and the loop continues
        // after its end character.
        if (!parseMark(note.mid(start + 1, end - start - 1), &mark))
            continue;
        const int left = mark.count - mark.done;
        // A mark names its list only when the digest of the bytes equals its own and the item
        // count matches. Otherwise only count minus done is known, and the sentence says which
        // entries cannot be told.
        if (!haveList || digest != mark.digest || list.items.size() != mark.count) {
            // The names are lost; how many items are missing is still known.
            const QString why = problem.isEmpty() ? QStringLiteral("die Liste des Imports fehlt") : problem;
            if (mark.sentence == RestSentence::Rest)
                out += left == 0 ? QStringLiteral("das sind alle Untersuchungen des Imports.")
                                 : QStringLiteral("%1 der ausgewählten Einträge %2 noch; welche, lässt sich nicht "
                                                  "sagen: %3.")
                                       .arg(QString::number(left),
                                            left == 1 ? QStringLiteral("fehlt") : QStringLiteral("fehlen"), why);
            else if (left > 0)
                out += QStringLiteral(
                           " Welche der ausgewählten Einträge zu wiederholen sind, lässt sich nicht sagen: %1.")
                           .arg(why);
            continue;
        }
        out += importRest_text(list, mark.done, mark.sentence);
        // The rest went to this user: where it was put at hand before the note was taken, this
        // computer's selection page ticks it (said once).
        if (how == RestTelling::Taken && atHand && !toldAtHand && left > 0 && !list.transferDigest.isEmpty()
            && !list.target.isEmpty()) {
            // toldAtHand limits the at-hand sentence to the first qualifying mark, however many
            // marks the note holds.
            toldAtHand = true;
            out += u' ' + importRest_atHandText(list);
        }
    }
    return out;
}

void importRest_installNoteTeller()
{
    // The teller turns a note's marks into text when the note is shown or taken. The keeper puts a
    // parsed list at hand with the digest of its bytes as the run. The last callback takes a group
    // out again by the token the keeper returned.
    gdb::setEditNoteTeller(
        [](const QString& note, const QByteArray& list, const QString& problem, bool taken, bool atHand) {
            return importRest_tellNote(note, list, problem, taken ? RestTelling::Taken : RestTelling::Shown, atHand);
        });
    gdb::setEditNoteKeeper(
        [](const QByteArray& listBytes) {
            RestList list;
            // A list that does not parse yields a default EditNoteKept, so nothing is put at hand.
            if (!restList_parse(listBytes, &list))
                return gdb::EditNoteKept{};
            const RestKept kept = restAtHand_add(list, restList_digest(listBytes));
            // Only a failure with an error text is logged. restAtHand_add refuses a list without
            // digests, target or items with no error, and that refusal passes silently.
            if (!kept.atHand && !kept.error.isEmpty())
                debugMessage_write(kModule, 1,
                                   QStringLiteral("The rest of the import cannot be kept at hand: ") + kept.error);
            return gdb::EditNoteKept{kept.atHand, kept.token, kept.error};
        },
        [](const QByteArray& token) {
            QString error;
            if (!restAtHand_takeOut(token, &error))
                debugMessage_write(kModule, 1,
                                   QStringLiteral("The rest of the import cannot be taken out of what is at hand: ")
                                       + error);
        });
}

void importRest_uninstallNoteTeller()
{
    // Empty functions clear the gdb hooks that importRest_installNoteTeller set.
    gdb::setEditNoteTeller({});
    gdb::setEditNoteKeeper({}, {});
}

// ---- at hand --------------------------------------------------------------------------------------

QString restAtHand_folder()
{
    return platform_configFolder() + QStringLiteral("/kaveno/import-rest");
}

QString restAtHand_targetKey(const QString& databasePath)
{
    // An empty or blank path gives an empty key.
    if (databasePath.trimmed().isEmpty())
        return QString();
    // Separators are normalised first, so native and forward-slash spellings of a path end on one
    // key.
    QFileInfo fi(QDir::fromNativeSeparators(databasePath.trimmed()));
    // A table file of a file geodatabase names its folder.
    if (fi.suffix().compare(QLatin1String("gdbtable"), Qt::CaseInsensitive) == 0)
        fi = QFileInfo(fi.absolutePath());
    const QString canonical = fi.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. Then the cleaned absolute path is
    // the key, so a database not yet present still gets one.
    return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

qsizetype restAtHand_maxBytes(int elementBound)
{
    // Each group: its target, order and time (far less than this), and its elements as ranges, which
    // take at most a number and a comma for each index below the bound.
    const qint64 bound = elementBound > 0 ? std::min<qint64>(elementBound, kMaxIndex) : kMaxIndex;
    // Example: elementBound 100 gives 16384 + 11 × 100 = 17484 bytes per group. elementBound 0
    // takes kMaxIndex, and the element count is capped at 8 Mi for the estimate, giving 16384 +
    // 92274688.
    const qint64 perGroup = 16 * 1024 + 11 * std::min<qint64>(bound, 8 * 1024 * 1024);
    // The total is 64 KiB for the head plus every group, and never more than 256 MiB.
    return qsizetype(std::min<qint64>(64 * 1024 + kRestAtHandMaxGroups * perGroup, 256LL * 1024 * 1024));
}

QByteArray restAtHand_format(const RestAtHandFile& file)
{
    // Always writes the format-2 head, so rewriting a file read in format 1 turns it into the
    // current form. Groups keep their order, the oldest first.
    QByteArray out = kAtHandHead;
    out += "transfer-sha256=" + file.transferDigest + '\n';
    out += "list-sha256=" + file.listDigest + '\n';
    for (const RestAtHand& e : file.entries) {
        out += "entry\n";
        out += "target=" + platform_percentEncoded(e.target) + '\n';
        out += "run=" + e.run + '\n';
        out += "order=" + platform_percentEncoded(e.order) + '\n';
        out += "told=" + platform_percentEncoded(e.told) + '\n';
        out += "elements=" + rangesText(e.elements) + '\n';
    }
    return out + kAtHandEnd;
}

bool restAtHand_parse(QByteArrayView bytes, RestAtHandFile* file, int elementBound)
{
    // A bound of zero or less means only kMaxIndex limits the elements, as when changeAtHand reads
    // the file.
    const qint64 bound = elementBound > 0 ? std::min<qint64>(elementBound, kMaxIndex) : kMaxIndex;
    if (bytes.size() > restAtHand_maxBytes(elementBound))
        return false;
    const bool before = bytes.startsWith(kAtHandHeadBefore);
    if (!before && !bytes.startsWith(kAtHandHead))
        return false;
    // Both heads have the same length, so one slice skips either.
    Lines lines(bytes.sliced(kAtHandHead.size()));
    RestAtHandFile f;
    QByteArrayView v;
    if (!lines.keyValue("transfer-sha256", &v) || !isDigest(v, false))
        return false;
    f.transferDigest = v.toByteArray();
    if (!lines.keyValue("list-sha256", &v) || !isDigest(v, false))
        return false;
    f.listDigest = v.toByteArray();
    // groups holds every (target, run) pair read so far, and a repeated pair fails the file.
    QSet<QPair<QString, QByteArray>> groups;
    // The elements all groups may name: of a transfer of bound inspections, each group at most all of
    // them; read without a bound (by a writer), as many as the run's lists of a million items hold.
    qint64 budget = elementBound > 0 ? kRestAtHandMaxGroups * bound : kAtHandMaxElements;
    // Each group starts with a line "entry". The loop ends only at "end"; any other line, or more
    // groups than kRestAtHandMaxGroups, fails the file.
    for (;;) {
        QByteArrayView line;
        if (!lines.next(&line))
            return false;
        if (line == "end")
            break;
        if (line != "entry" || f.entries.size() >= kRestAtHandMaxGroups)
            return false;
        RestAtHand e;
        if (!lines.keyValue("target", &v) || !platform_percentDecoded(v, &e.target) || e.target.isEmpty())
            return false;
        // Format 1 has no run line, so its groups keep an empty run; format 2 accepts an empty run
        // or a 64-digit digest.
        if (!before) {
            if (!lines.keyValue("run", &v) || !isDigest(v, true))
                return false;
            e.run = v.toByteArray();
        }
        if (groups.contains({e.target, e.run}))
            return false;
        if (!lines.keyValue("order", &v) || !platform_percentDecoded(v, &e.order))
            return false;
        if (!lines.keyValue("told", &v) || !platform_percentDecoded(v, &e.told))
            return false;
        if (!lines.keyValue("elements", &v) || !parseRanges(v, &e.elements, bound, &budget))
            return false;
        groups.insert({e.target, e.run});
        f.entries.append(std::move(e));
    }
    // After "end" no byte may follow, so a file with extra bytes after "end" is refused whole.
    if (!lines.atEnd())
        return false;
    *file = std::move(f);
    return true;
}

namespace {

// There is one file per transfer, named by its digest. Every caller in this file has checked that
// digest with isDigest before it reaches a path.
QString atHandPath(const QByteArray& transferDigest)
{
    return restAtHand_folder() + u'/' + QString::fromLatin1(transferDigest) + QStringLiteral(".rest");
}

// Makes a folder and those above it where they are missing: 0, or the errno of the first that cannot be
// made.
int makePath(const QString& path)
{
    // An existing folder ends the recursion; otherwise the parent is made first. The test parent
    // != path stops at a path that is its own parent.
    if (QFileInfo(path).isDir())
        return 0;
    const QString parent = QFileInfo(path).path();
    if (parent != path)
        if (const int e = makePath(parent))
            return e;
    // EEXIST counts as success, so a folder another process made in the meantime does not fail.
    // The process umask reduces mode 0777.
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

// Makes the folder of the entries where it is missing: the user's alone.
bool makeAtHandFolder(QString* error)
{
    const QString folder = restAtHand_folder();
    // The folders above are made with the usual mode. Only the last folder is made private and
    // then checked, so a folder that already existed with other rights is refused.
    if (const int e = makePath(QFileInfo(folder).path())) {
        *error = QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden: %2")
                     .arg(QFileInfo(folder).path(), platform_errnoText(e));
        return false;
    }
    if (const int e = platform_makePrivateFolder(folder); e != 0 && e != EEXIST) {
        *error = QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden: %2").arg(folder, platform_errnoText(e));
        return false;
    }
    if (!platform_isPrivateFolder(folder)) {
        *error = QStringLiteral("Der Ordner \"%1\" gehört nicht dem Benutzer allein.").arg(folder);
        return false;
    }
    return true;
}

// Why the entries file cannot be changed, for the user: the system's reason where it gave one.
QString changeFailure(const QByteArray& transferDigest, const QString& error, int systemError)
{
    return QStringLiteral("die Datei \"%1\" kann nicht geändert werden: %2")
        .arg(atHandPath(transferDigest), systemError != 0 ? platform_errnoText(systemError) : error);
}

// Changes the entries file of a transfer on a fresh whole read under its lock: change is given the file
// as it is now (without groups where it is missing, damaged or of other bytes of the list) and returns
// false for no write. False with *error where the file cannot be changed.
bool changeAtHand(const QByteArray& transferDigest, const QByteArray& listDigest,
                  const std::function<bool(RestAtHandFile& file)>& change, QString* error)
{
    QString why;
    if (!makeAtHandFolder(&why)) {
        *error = why;
        return false;
    }
    int systemError = 0;
    // The callback gets the file's current bytes and replaces them; returning false from it writes
    // nothing.
    const bool ok = platform_rewriteFile(
        atHandPath(transferDigest),
        [&](QByteArray& bytes) {
            RestAtHandFile file;
            // A file of other bytes of the list (or damaged) holds nothing of this list.
            if (!restAtHand_parse(bytes, &file, 0) || file.transferDigest != transferDigest
                || file.listDigest != listDigest)
                file = RestAtHandFile{transferDigest, listDigest, {}};
            // change may decline, and then the file stays untouched.
            if (!change(file))
                return false;
            // An entry without items goes.
            file.entries.removeIf([](const RestAtHand& e) { return e.elements.isEmpty(); });
            // With no group left the bytes become empty instead of a head with no entries.
            bytes = file.entries.isEmpty() ? QByteArray() : restAtHand_format(file);
            return true;
        },
        &why, nullptr, &systemError);
    // Only a failure with a reason is an error; a false result without one returns true.
    if (!ok && !why.isEmpty()) {
        *error = changeFailure(transferDigest, why, systemError);
        return false;
    }
    return true;
}

// The token of a group: what takes it out again.
QByteArray tokenOf(const QByteArray& transferDigest, const QByteArray& listDigest, const QString& target,
                   const QByteArray& run)
{
    // The token has four space-separated parts. restAtHand_takeOut splits on spaces and decodes
    // the target from the last, percent-encoded part.
    return transferDigest + ' ' + listDigest + ' ' + run + ' ' + platform_percentEncoded(target);
}

} // namespace

RestKept restAtHand_add(const RestList& list, const QByteArray& run)
{
    RestKept kept;
    // Without both digests, a target, a digest as run and at least one item, nothing is put at
    // hand and no error is given.
    if (!isDigest(list.transferDigest, false) || !isDigest(list.listDigest, false) || list.target.isEmpty()
        || !isDigest(run, false) || list.items.isEmpty())
        return kept;
    QList<int> elements;
    elements.reserve(list.items.size());
    for (const RestItem& item : list.items)
        elements << item.element;
    // Sorting and removing duplicates gives the ascending, unique list that rangesText and
    // std::set_union need.
    std::sort(elements.begin(), elements.end());
    elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
    bool made = false;
    const bool ok = changeAtHand(
        list.transferDigest, list.listDigest,
        [&](RestAtHandFile& file) {
            // made is reset at each call of the change and set only where a group is appended, so
            // a token is returned only for a group this call added.
            made = false;
            for (const RestAtHand& e : std::as_const(file.entries))
                if (e.target == list.target && e.run == run)
                    return false; // at hand already (put there by the run itself, or told before)
            // Too many groups: the two oldest of the target become one.
            const auto ofTarget = [&] {
                QList<qsizetype> at;
                for (qsizetype i = 0; i < file.entries.size(); ++i)
                    if (file.entries[i].target == list.target)
                        at << i;
                return at;
            };
            // Example: with the file full and this target's groups at indexes 1 and 4, group 4's
            // elements are merged into group 1 and group 4 is removed. With fewer than two groups
            // of this target, the file's first group goes. The loop repeats until a place is free.
            while (file.entries.size() >= kRestAtHandMaxGroups) {
                const QList<qsizetype> at = ofTarget();
                if (at.size() < 2)
                    file.entries.removeFirst(); // of another target, the oldest
                else {
                    RestAtHand& older = file.entries[at[0]];
                    const RestAtHand& newer = file.entries[at[1]];
                    QList<int> both;
                    // A union of two ascending lists stays ascending and holds shared elements
                    // once. The older group keeps its run, order and time.
                    std::set_union(older.elements.begin(), older.elements.end(), newer.elements.begin(),
                                   newer.elements.end(), std::back_inserter(both));
                    older.elements = std::move(both);
                    file.entries.removeAt(at[1]);
                }
            }
            // The new group is appended, so the file's order is the order in which groups were
            // added, which the merge above relies on for "oldest".
            file.entries.append(RestAtHand{list.target, run, list.order,
                                           FormatDateTime(u"dd.mm.yyyy hh:nn", dateTime_now()), elements});
            made = true;
            return true;
        },
        &kept.error);
    // atHand is true also where a group of this target and run was already there; only made
    // decides whether a token is given.
    kept.atHand = ok;
    if (ok && made)
        kept.token = tokenOf(list.transferDigest, list.listDigest, list.target, run);
    return kept;
}

QByteArray restAtHand_token(const RestList& list, const QByteArray& run)
{
    // Gives the same token restAtHand_add returns, without reading or changing the file.
    return tokenOf(list.transferDigest, list.listDigest, list.target, run);
}

bool restAtHand_takeOut(const QByteArray& token, QString* error)
{
    const QList<QByteArray> parts = token.split(' ');
    QString target;
    // A token that does not have this form names no group; taking it out succeeds with nothing
    // done.
    if (parts.size() != 4 || !isDigest(parts[0], false) || !isDigest(parts[1], false) || !isDigest(parts[2], false)
        || !platform_percentDecoded(parts[3], &target))
        return true; // names nothing
    QString why;
    const bool ok = changeAtHand(
        parts[0], parts[1],
        [&](RestAtHandFile& file) {
            // The change is true only where a group was removed, so a token naming no group leaves
            // the file unwritten.
            return file.entries.removeIf([&](const RestAtHand& e) { return e.target == target && e.run == parts[2]; })
                 > 0;
        },
        &why);
    if (!ok && error)
        *error = why;
    return ok;
}

namespace {

// "A", "A und B", "A, B und C".
QString joined(const QStringList& parts)
{
    // Example: ["A", "B", "C"] gives "A, B und C", a single part gives itself, and an empty list
    // gives "".
    if (parts.size() <= 1)
        return parts.value(0);
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" und ") + parts.last();
}

} // namespace

RestAtHandChoice restAtHand_choose(const QByteArray& transferDigest, const QByteArray& listDigest,
                                   const QString& target, int elementBound, const RestHeldLookup& heldOf)
{
    RestAtHandChoice choice;
    // Without both digests and a target there is nothing to look up: an empty choice with no
    // problem.
    if (!isDigest(transferDigest, false) || !isDigest(listDigest, false) || target.isEmpty())
        return choice;
    // Only a folder of the user's own is read (not one another user may write, nor a link).
    const QString folder = restAtHand_folder();
    // Without the folder nothing was ever put at hand, so the choice is empty with no problem.
    if (!QFileInfo::exists(folder))
        return choice;
    if (!platform_isPrivateFolder(folder)) {
        choice.problem = QStringLiteral("Der Ordner \"%1\" gehört nicht dem Benutzer allein.").arg(folder);
        return choice;
    }
    const QString path = atHandPath(transferDigest);
    // Read only up to what the rests of this transfer's inspections can take.
    const PlatformFileStamp stamp = platform_fileStamp(path);
    if (!stamp.exists)
        return choice;
    // The size is checked from the file stamp before reading, against restAtHand_maxBytes for this
    // transfer's element bound.
    if (stamp.size > restAtHand_maxBytes(elementBound)) {
        choice.problem =
            QStringLiteral("Die Datei \"%1\" ist größer als jede Auswahl dieser Interlis-Datei.").arg(path);
        return choice;
    }
    const PlatformFileRead read = platform_readWholeFile(path);
    // A missing file gives no problem; any other failed read reports its reason.
    if (!read.whole()) {
        if (!read.missing())
            choice.problem = platform_readFailureText(path, read);
        return choice;
    }
    RestAtHandFile file;
    // A damaged file, or one written for other list bytes, gives an empty choice without a problem
    // and is left as it is.
    if (!restAtHand_parse(read.bytes, &file, elementBound) || file.transferDigest != transferDigest
        || file.listDigest != listDigest)
        return choice;
    QList<const RestAtHand*> groups;
    QSet<int> all;
    // all collects the elements of every group of this target; a set counts an element named by
    // several groups once.
    for (const RestAtHand& e : std::as_const(file.entries))
        if (e.target == target) {
            groups << &e;
            for (const int element : e.elements)
                all.insert(element);
        }
    if (groups.isEmpty())
        return choice;
    // Each run by its order and when it was kept, with how many of its items are counted where there are
    // several.
    const auto orders = [&](const QList<const RestAtHand*>& named, const QHash<const RestAtHand*, int>& counts) {
        // Where there is a single group or no counts, the per-group count is left out. Example:
        // two groups lacking 3 and 1 give "... (told: 3 Einträge) und ... (told: 1 Eintrag)".
        QStringList parts;
        for (const RestAtHand* g : named)
            parts << (named.size() == 1 || counts.isEmpty()
                          ? QStringLiteral("vom Import des Auftrags %1 (%2)").arg(g->order, g->told)
                          : QStringLiteral("vom Import des Auftrags %1 (%2: %3)")
                                .arg(g->order, g->told,
                                     counts.value(g) == 1 ? QStringLiteral("1 Eintrag")
                                                          : QStringLiteral("%1 Einträge").arg(counts.value(g))));
        return joined(parts);
    };
    // What the target holds of them is not imported again: it is not ticked, and it leaves the entry.
    const HeldInspections held = heldOf(all);
    // Where the target cannot be read, nothing is ticked and the file stays as it is; the text
    // names every group of the target.
    if (!held.read) {
        choice.problem = held.problem;
        choice.text = QStringLiteral("Einträge %1 fehlen vielleicht noch; welche, lässt sich nicht sagen: die "
                                     "Datenbank kann nicht gelesen werden (%2).")
                          .arg(orders(groups, {}), held.problem);
        return choice;
    }
    QHash<const RestAtHand*, int> lacking;
    QList<const RestAtHand*> named;
    // A group whose elements are all held is not named in the text, though its elements still add
    // to choice.held.
    for (const RestAtHand* g : std::as_const(groups)) {
        int n = 0;
        for (const int element : g->elements)
            n += held.elements.contains(element) ? 0 : 1;
        if (n > 0) {
            lacking.insert(g, n);
            named << g;
        }
    }
    for (const int element : std::as_const(all)) {
        if (held.elements.contains(element))
            ++choice.held;
        else
            choice.tick.insert(element);
    }
    // Held elements leave every group of the target, and changeAtHand drops groups left empty. A
    // failed write only sets problem; the choice is still returned.
    if (choice.held > 0) {
        QString error;
        if (!changeAtHand(
                transferDigest, listDigest,
                [&](RestAtHandFile& f) {
                    bool changed = false;
                    for (RestAtHand& e : f.entries) {
                        if (e.target != target)
                            continue;
                        changed = e.elements.removeIf([&](int element) { return held.elements.contains(element); }) > 0
                               || changed;
                    }
                    return changed;
                },
                &error))
            choice.problem = error;
    }
    const int ticked = int(choice.tick.size());
    // With nothing left to tick, the text only says that the missing entries are now in the
    // database.
    if (ticked == 0) {
        choice.text = choice.held == 1
                        ? QStringLiteral("Der Eintrag, der %1 noch fehlte, ist inzwischen in der Datenbank.")
                              .arg(orders(groups, {}))
                        : QStringLiteral("Die %1 Einträge, die %2 noch fehlten, sind inzwischen in der Datenbank.")
                              .arg(QString::number(choice.held), orders(groups, {}));
        return choice;
    }
    // The main sentence names only groups still lacking, with their counts. A note on the held
    // ones and on changing the selection follows.
    choice.text = (ticked == 1 ? QStringLiteral("Der ausgewählte Eintrag fehlt noch %1")
                               : QStringLiteral("Die %1 ausgewählten Einträge fehlen noch %2").arg(ticked))
                      .arg(orders(named, lacking));
    if (choice.held > 0)
        choice.text += choice.held == 1 ? QStringLiteral("; 1 weiterer ist schon in der Datenbank")
                                        : QStringLiteral("; %1 weitere sind schon in der Datenbank").arg(choice.held);
    choice.text += QStringLiteral("; die Auswahl kann geändert werden.");
    return choice;
}
