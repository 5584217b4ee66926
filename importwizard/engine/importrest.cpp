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
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>

namespace {

const QString kModule = QStringLiteral("Inspex");

const QByteArray kListHead = QByteArrayLiteral("Inspex import list 1\n");
const QByteArray kListEnd = QByteArrayLiteral("end\n");
const QByteArray kAtHandHead = QByteArrayLiteral("Inspex import rest 1\n");
const QByteArray kAtHandEnd = QByteArrayLiteral("end\n");

// An entries file is read only up to this size, and holds at most so many element indexes: far more
// than any transfer lists, and little enough to read at every load of a transfer.
constexpr qsizetype kAtHandMaxBytes = 64 * 1024 * 1024;
constexpr qint64 kAtHandMaxElements = 1000 * 1000;
// Element indexes and places in the list are below this.
constexpr qint64 kMaxIndex = 1000 * 1000 * 1000;

constexpr QChar kMarkStart(0x1E);
constexpr QChar kMarkEnd(0x1F);

// A number as the writers put it: digits only, no sign, no leading zero, below kMaxIndex.
bool number(QByteArrayView digits, qint64* n)
{
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    qint64 v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v >= kMaxIndex)
        return false;
    *n = v;
    return true;
}

// A SHA-256 as hex: 64 digits 0-9, a-f; or none.
bool isDigest(QByteArrayView hex, bool mayBeEmpty)
{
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
        const qsizetype end = m_bytes.indexOf('\n', m_at);
        if (end < 0)
            return false;
        *line = m_bytes.sliced(m_at, end - m_at);
        m_at = end + 1;
        return true;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }
    int lineNumber() const { return m_line; }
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
    const RestItem* first = nullptr;
    const RestItem* last = nullptr;
    int count = 0;
};

// The items from done on, in runs of the page's order.
QList<ItemRun> runsFrom(const RestList& list, int done)
{
    QList<const RestItem*> left;
    left.reserve(std::max<qsizetype>(0, list.items.size() - done));
    for (qsizetype i = std::max(0, done); i < list.items.size(); ++i)
        left << &list.items[i];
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

// A run as the text names it: "A"; "A", "B"; von "A" bis "B" (n Einträge).
QString runText(const ItemRun& run)
{
    if (run.count == 1)
        return QStringLiteral("\"%1\"").arg(run.first->text);
    if (run.count == 2)
        return QStringLiteral("\"%1\", \"%2\"").arg(run.first->text, run.last->text);
    return QStringLiteral("von \"%1\" bis \"%2\" (%3 Einträge)")
        .arg(run.first->text, run.last->text, QString::number(run.count));
}

int leftFrom(const RestList& list, int done)
{
    return int(std::max<qsizetype>(0, list.items.size() - std::max(0, done)));
}

// The part of the rest sentence that says how many are left, with the lead to what to tick.
QString countLead(int left)
{
    return left == 1 ? QStringLiteral("1 der ausgewählten Einträge fehlt noch. Um ihn zu importieren, ")
                     : QStringLiteral("%1 der ausgewählten Einträge fehlen noch. Um sie zu importieren, ")
                           .arg(QString::number(left));
}

// Element indexes as ranges: "0-4,7,9-12".
QByteArray rangesText(QList<int> elements)
{
    std::sort(elements.begin(), elements.end());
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

bool parseRanges(QByteArrayView text, QSet<int>* elements, qint64* total)
{
    if (text.isEmpty())
        return false;
    qint64 previous = -1;
    qsizetype at = 0;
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
        if (dash < 0)
            to = from;
        // Ascending and apart, as the writer puts them.
        if (from <= previous || to < from || (dash >= 0 && to == from))
            return false;
        *total += to - from + 1;
        if (*total > kAtHandMaxElements)
            return false;
        for (qint64 e = from; e <= to; ++e)
            elements->insert(int(e));
        previous = to;
        at = end + 1;
    }
    return true;
}

} // namespace

// ---- the list -------------------------------------------------------------------------------------

QByteArray restList_format(const RestList& list)
{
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

bool restList_parse(QByteArrayView bytes, RestList* list, QString* damage)
{
    const auto fail = [&](const QString& why) {
        if (damage)
            *damage = why;
        return false;
    };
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
    r.items.reserve(count);
    QSet<int> positions;
    QSet<int> elements;
    for (qint64 i = 0; i < count; ++i) {
        QByteArrayView line;
        if (!lines.next(&line))
            return fail(QStringLiteral("sie endet nach %1 von %2 Einträgen").arg(i).arg(count));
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
        if (positions.contains(item.position) || elements.contains(item.element))
            return fail(QStringLiteral("Eintrag %1 ist doppelt").arg(i + 1));
        positions.insert(item.position);
        elements.insert(item.element);
        r.items.append(std::move(item));
    }
    QByteArrayView last;
    if (!lines.next(&last) || last != "end" || !lines.atEnd())
        return fail(QStringLiteral("sie endet nicht mit \"end\""));
    *list = std::move(r);
    return true;
}

QByteArray restList_digest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// ---- the text -------------------------------------------------------------------------------------

QString importRest_itemsToTick(const RestList& list, int done)
{
    const int left = leftFrom(list, done);
    if (left == 0)
        return QString();
    const QString lead = QStringLiteral(
                             "laden Sie die Interlis-Datei \"%1\" erneut und wählen Sie auf der Seite \"%2\" ")
                             .arg(list.transferName, QString::fromUtf16(kRestSelectionPage));
    if (left == list.listed)
        return lead + QStringLiteral("alle Einträge der Liste aus (\"Alle\").");
    const QList<ItemRun> runs = runsFrom(list, done);
    QStringList named;
    named.reserve(runs.size());
    for (const ItemRun& run : runs)
        named << runText(run);
    const QString items = named.join(QStringLiteral("; "));
    return lead
         + (left == 1 ? QStringLiteral("nur diesen Eintrag aus: %1.").arg(items)
                      : QStringLiteral("nur diese %1 Einträge aus: %2.").arg(QString::number(left), items));
}

QString importRest_text(const RestList& list, int done, RestSentence sentence)
{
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
    return QStringLiteral("Wählen Sie auf diesem Computer wieder die Datenbank \"%1\" und laden Sie die Interlis-Datei "
                          "\"%2\", dann sind diese Einträge auf der Seite \"%3\" schon ausgewählt.")
        .arg(list.target, list.transferName, QString::fromUtf16(kRestSelectionPage));
}

// ---- the mark -------------------------------------------------------------------------------------

namespace {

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
    return kMarkStart
         + QStringLiteral("%1 %2 %3 %4")
               .arg(QLatin1String(sentenceWord(sentence)), QString::number(std::clamp(done, 0, count)),
                    QString::number(count), QString::fromLatin1(listDigest))
         + kMarkEnd;
}

QString importRest_tellNote(const QString& note, const QByteArray& listBytes, const QString& listProblem,
                            RestTelling how)
{
    if (!note.contains(kMarkStart))
        return note;
    RestList list;
    QString problem = listProblem;
    bool haveList = false;
    if (!listBytes.isEmpty()) {
        QString damage;
        haveList = restList_parse(listBytes, &list, &damage);
        if (!haveList)
            problem = QStringLiteral("die Liste des Imports ist beschädigt (%1)").arg(damage);
    }
    const QByteArray digest = haveList ? restList_digest(listBytes) : QByteArray();
    bool keptAtHand = false;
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
        if (!parseMark(note.mid(start + 1, end - start - 1), &mark))
            continue;
        const int left = mark.count - mark.done;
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
        if (how != RestTelling::Taken || keptAtHand)
            continue;
        // The rest goes to this user: at hand on this computer's selection page.
        keptAtHand = true;
        QString error;
        if (!restAtHand_keep(list, mark.done, true, &error))
            debugMessage_write(kModule, 1, QStringLiteral("The rest of the import cannot be kept at hand: ") + error);
        else if (left > 0 && !list.transferDigest.isEmpty() && !list.target.isEmpty())
            out += u' ' + importRest_atHandText(list);
    }
    return out;
}

void importRest_installNoteTeller()
{
    gdb::setEditNoteTeller([](const QString& note, const QByteArray& list, const QString& problem, bool taken) {
        return importRest_tellNote(note, list, problem, taken ? RestTelling::Taken : RestTelling::Shown);
    });
}

// ---- at hand --------------------------------------------------------------------------------------

QString restAtHand_folder()
{
    return platform_configFolder() + QStringLiteral("/kaveno/import-rest");
}

QString restAtHand_targetKey(const QString& databasePath)
{
    if (databasePath.trimmed().isEmpty())
        return QString();
    QFileInfo fi(QDir::fromNativeSeparators(databasePath.trimmed()));
    // A table file of a file geodatabase names its folder.
    if (fi.suffix().compare(QLatin1String("gdbtable"), Qt::CaseInsensitive) == 0)
        fi = QFileInfo(fi.absolutePath());
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

QByteArray restAtHand_format(const RestAtHandFile& file)
{
    QByteArray out = kAtHandHead;
    out += "transfer-sha256=" + file.transferDigest + '\n';
    out += "list-sha256=" + file.listDigest + '\n';
    for (const RestAtHand& e : file.entries) {
        out += "entry\n";
        out += "target=" + platform_percentEncoded(e.target) + '\n';
        out += "order=" + platform_percentEncoded(e.order) + '\n';
        out += "told=" + platform_percentEncoded(e.told) + '\n';
        out += "elements=" + rangesText(e.elements.values()) + '\n';
    }
    return out + kAtHandEnd;
}

bool restAtHand_parse(QByteArrayView bytes, RestAtHandFile* file)
{
    if (bytes.size() > kAtHandMaxBytes || !bytes.startsWith(kAtHandHead))
        return false;
    Lines lines(bytes.sliced(kAtHandHead.size()));
    RestAtHandFile f;
    QByteArrayView v;
    if (!lines.keyValue("transfer-sha256", &v) || !isDigest(v, false))
        return false;
    f.transferDigest = v.toByteArray();
    if (!lines.keyValue("list-sha256", &v) || !isDigest(v, false))
        return false;
    f.listDigest = v.toByteArray();
    qint64 total = 0;
    QSet<QString> targets;
    for (;;) {
        QByteArrayView line;
        if (!lines.next(&line))
            return false;
        if (line == "end")
            break;
        if (line != "entry")
            return false;
        RestAtHand e;
        if (!lines.keyValue("target", &v) || !platform_percentDecoded(v, &e.target) || e.target.isEmpty()
            || targets.contains(e.target))
            return false;
        if (!lines.keyValue("order", &v) || !platform_percentDecoded(v, &e.order))
            return false;
        if (!lines.keyValue("told", &v) || !platform_percentDecoded(v, &e.told))
            return false;
        if (!lines.keyValue("elements", &v) || !parseRanges(v, &e.elements, &total))
            return false;
        targets.insert(e.target);
        f.entries.append(std::move(e));
    }
    if (!lines.atEnd())
        return false;
    *file = std::move(f);
    return true;
}

namespace {

QString atHandPath(const QByteArray& transferDigest)
{
    return restAtHand_folder() + u'/' + QString::fromLatin1(transferDigest) + QStringLiteral(".rest");
}

// Makes the folder of the entries where it is missing: the user's alone.
bool makeAtHandFolder(QString* error)
{
    const QString folder = restAtHand_folder();
    if (!QDir().mkpath(QFileInfo(folder).path())) {
        *error = QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden.").arg(QFileInfo(folder).path());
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

} // namespace

bool restAtHand_keep(const RestList& list, int done, bool withRest, QString* error)
{
    if (list.transferDigest.isEmpty() || list.target.isEmpty() || !isDigest(list.transferDigest, false))
        return true;
    QString why;
    if (!makeAtHandFolder(&why)) {
        if (error)
            *error = why;
        return false;
    }
    QSet<int> saved;
    QSet<int> rest;
    for (qsizetype i = 0; i < list.items.size(); ++i)
        (i < done ? saved : rest).insert(list.items[i].element);
    const bool ok = platform_rewriteFile(
        atHandPath(list.transferDigest),
        [&](QByteArray& bytes) {
            RestAtHandFile file;
            // A file of other bytes of the list (or damaged) holds nothing of this list.
            if (!restAtHand_parse(bytes, &file) || file.transferDigest != list.transferDigest
                || file.listDigest != list.listDigest)
                file = RestAtHandFile{list.transferDigest, list.listDigest, {}};
            qsizetype at = 0;
            while (at < file.entries.size() && file.entries[at].target != list.target)
                ++at;
            if (at == file.entries.size()) {
                if (!withRest || rest.isEmpty())
                    return false; // nothing to keep, nothing to take out
                file.entries.append(RestAtHand{list.target, QString(), QString(), {}});
            }
            RestAtHand& entry = file.entries[at];
            entry.elements.subtract(saved);
            if (withRest && !rest.isEmpty()) {
                entry.elements.unite(rest);
                entry.order = list.order;
                entry.told = FormatDateTime(u"dd.mm.yyyy hh:nn", dateTime_now());
            }
            if (entry.elements.isEmpty())
                file.entries.removeAt(at);
            bytes = file.entries.isEmpty() ? QByteArray() : restAtHand_format(file);
            return true;
        },
        &why);
    if (!ok && !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

std::optional<RestAtHand> restAtHand_find(const QByteArray& transferDigest, const QByteArray& listDigest,
                                          const QString& target, QString* error)
{
    if (!isDigest(transferDigest, false) || target.isEmpty())
        return std::nullopt;
    const QString path = atHandPath(transferDigest);
    const PlatformFileStamp stamp = platform_fileStamp(path);
    if (!stamp.exists || stamp.size > kAtHandMaxBytes)
        return std::nullopt;
    const PlatformFileRead read = platform_readWholeFile(path);
    if (!read.whole()) {
        if (error && !read.missing())
            *error = platform_readFailureText(path, read);
        return std::nullopt;
    }
    RestAtHandFile file;
    if (!restAtHand_parse(read.bytes, &file) || file.transferDigest != transferDigest || file.listDigest != listDigest)
        return std::nullopt;
    for (const RestAtHand& e : std::as_const(file.entries))
        if (e.target == target)
            return e;
    return std::nullopt;
}

QString restAtHand_pageText(const RestAtHand& entry, int ticked)
{
    const QString what = ticked == 1 ? QStringLiteral("Der ausgewählte Eintrag fehlt")
                                     : QStringLiteral("Die %1 ausgewählten Einträge fehlen").arg(ticked);
    return QStringLiteral("%1 noch vom Import des Auftrags %2 (%3); die Auswahl kann geändert werden.")
        .arg(what, entry.order, entry.told);
}
