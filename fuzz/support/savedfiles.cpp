/*
 * Checks that a saver writing over a file kept what it had to keep, reading the input and the
 * saved bytes with small parsers of its own rather than the format readers. For VXM text, vxmLines
 * decodes the bytes, vxmRun finds a table's run of lines, vxmItems counts what those lines hold
 * and vxmPoints reads their point lines. checkVxmFile runs checkVxmOutside first, then compares
 * those counts, and optionally the points, table by table. For binary layer files, parseBdf splits
 * the bytes into blocks and checkBdfFile compares the one block of the input with the one block of
 * the saved file. Every failure goes through FUZZ_CHECK with a message naming the table.
 */
#include "fuzz/support/savedfiles.h"

#include <QHash>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/datasourcebinary.h"
#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"

namespace fuzzsupport {

bool isBinaryLayerFile(const QByteArray& bytes)
{
    // The tag is built in the form parseBdf reads a string: a little-endian 32-bit prefix, then
    // each character as two bytes. Only a character's low byte is kept, followed by a zero byte,
    // so this matches UTF-16LE only for characters below U+0100.
    QByteArray tag("\x08\x00\x00\x00", 4);
    for (char16_t c : std::u16string_view(datasourceBinary_versionTag))
        tag += QByteArray(1, char(c)) + QByteArray(1, '\0');
    return bytes.startsWith(tag);
}

bool samePoint(const TPnt& a, const TPnt& b)
{
    // The writer writes a coordinate with 15 significant digits.
    auto same = [](double x, double y) {
        // memcmp makes identical bit patterns equal, so two NaNs from std::nan("") match. == makes
        // +0 and -0 equal. Finite values may differ relatively by 1e-14, e.g. for x near 2600000.5
        // the allowed difference is about 2.6e-8.
        return std::memcmp(&x, &y, sizeof x) == 0 || x == y
            || (std::isfinite(x) && std::isfinite(y) && std::abs(x - y) <= 1e-14 * std::max(std::abs(x), std::abs(y)));
    };
    // The arc flag and seqIndex must match exactly; elemIndex is not compared here, and
    // checkBdfFile checks it on its own.
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && a.isArcPnt == b.isArcPnt && a.seqIndex == b.seqIndex;
}

// ---- VXM text, read without the reader --------------------------------------------------------------

QStringList vxmLines(const QByteArray& bytes)
{
    const QByteArrayView bom(formatFiles_utf8Bom);
    // The mark is cut off before decoding so it does not end up in front of the first line's
    // keyword.
    if (bytes.startsWith(bom))
        return text_splitLines(QString::fromUtf8(QByteArrayView(bytes).sliced(bom.size())));
    return text_splitLines(ansi_decode(bytes));
}

namespace {

std::optional<QString> tableName(const QString& line)
{
    QString keyword;
    TStringList values;
    strings_parseKeywordLine(line, keyword, values);
    // Any line whose keyword is not TABLE gives nullopt, so callers can scan every line and skip
    // the rest.
    if (strings_compareText(keyword, u"table") != 0)
        return std::nullopt;
    return values.at(0);
}

// The table's blocks as a save replaces them: its first TABLE line up to the next TABLE line of
// another name; first -1 when the file lacks the table.
std::pair<qsizetype, qsizetype> vxmRun(const QStringList& lines, const QString& table)
{
    qsizetype first = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QString> name = tableName(lines[i]);
        if (!name)
            continue;
        if (first < 0 && strings_compareText(*name, table) == 0)
            first = i;
        else if (first >= 0 && !name->isEmpty() && strings_compareText(*name, table) != 0)
            return {first, i};
    }
    // With no other table after it, the run goes to the end of the file. An absent table gives
    // {-1, -1}, so a loop from max(first, 0) up to end runs zero times.
    return {first, first < 0 ? -1 : lines.size()};
}

QStringList nonBlank(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines)
        if (!l.trimmed().isEmpty())
            out.append(l);
    return out;
}

bool isPointLine(const QString& line)
{
    const QString t = line.trimmed();
    // SUBGEOM lines are left out of the items as well, although vxmPoints reads only POINT and
    // ARCPT lines.
    return t.startsWith(u"POINT", Qt::CaseInsensitive) || t.startsWith(u"ARCPT", Qt::CaseInsensitive)
        || t.startsWith(u"SUBGEOM", Qt::CaseInsensitive);
}

// What the lines of a table's blocks hold, item by item, with how often each stands there. Point
// lines are compared through the elements. A TYPE, TABPROPERTY or COLUMNS line that repeats one before
// it holds nothing more (the load takes it as the same), so it counts once.
QHash<QString, int> vxmItems(const QStringList& lines)
{
    QHash<QString, int> items;
    QSet<QString> repeatable;
    // Keys join the keyword and the values with this control character, so "a;b" and a single
    // value "a b" give different keys.
    const QChar sep(0x1f);
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty() || isPointLine(line))
            continue;
        QString keyword;
        TStringList values;
        strings_parseKeywordLine(line, keyword, values);
        const QString k = text_lowerAZ(keyword);
        QStringList v = values.items();
        if (k == u"table") {
            v.removeFirst();
        } else if (k == u"tabproperty") {
            // The save's time stamp changes with every save, so it is never compared.
            if (text_lowerAZ(v.value(0)) == u"lastsavetimestamp")
                continue;
            if (!v.isEmpty())
                v[0] = text_lowerAZ(v[0]);
            if (v.size() > 1)
                v[1] = strings_decodeXmlChars(v[1]);
        } else if (k == u"type") {
            for (QString& t : v)
                t = t.toUpper();
            // A TYPE line holding only ATTR is not counted.
            if (v == QStringList{QStringLiteral("ATTR")})
                continue;
        } else if (k == u"data") {
            for (QString& value : v)
                value = strings_decodeXmlChars(value);
            // Trailing empty data values are dropped, so "a;b;;" counts the same as "a;b".
            while (!v.isEmpty() && v.last().isEmpty())
                v.removeLast();
        }
        // The line parser keeps a tab only in a line's last place: written back inside a line, it
        // reads as a blank (a value's tab is written as a character reference and read back as such).
        for (QString& item : v)
            item.replace(u'\t', u' ');
        // The names of a COLUMNS line are counted under the same "column" keys a COLUMN line uses,
        // so a list and separate COLUMN lines match. A repeated identical COLUMNS line counts
        // once.
        if (k == u"columns") {
            if (repeatable.contains(k + sep + v.join(sep)))
                continue;
            repeatable.insert(k + sep + v.join(sep));
            for (const QString& name : v)
                ++items[QStringLiteral("column") + sep + name];
            continue;
        } else if (k == u"column") {
            // A COLUMN line is split into its name, its type and its third value. For "COLUMN
            // len;real;m;x" the keys are column|len, coltype|len|real and colmeta|len|m. What
            // remains, {"x"}, falls through and is counted as column|x.
            ++items[QStringLiteral("column") + sep + v.value(0)];
            if (v.size() > 1 && !v[1].isEmpty())
                ++items[QStringLiteral("coltype") + sep + v[0] + sep + v[1]];
            if (v.size() > 2 && !v[2].isEmpty())
                ++items[QStringLiteral("colmeta") + sep + v[0] + sep + v[2]];
            v = v.mid(3);
            if (v.isEmpty())
                continue;
        } else if (k == u"domainlistvalue") {
            // A single domain value v is counted as v|v, the same as a line that writes it twice.
            if (v.size() == 1)
                v.append(v[0]);
        }
        if (k == u"table" && v.isEmpty())
            continue;
        // A TYPE or TABPROPERTY line identical to an earlier one counts once.
        if (k == u"type" || k == u"tabproperty") {
            if (repeatable.contains(k + sep + v.join(sep)))
                continue;
            repeatable.insert(k + sep + v.join(sep));
        }
        ++items[k + sep + v.join(sep)];
    }
    return items;
}

// The points of the lines of a table's run, as numbers: per POINT or ARCPT line its x, y and z (0 when
// not given) and whether it is an arc point; an item that is no number stays NaN.
std::vector<TPnt> vxmPoints(const QStringList& lines)
{
    std::vector<TPnt> points;
    for (const QString& line : lines) {
        QString keyword;
        TStringList values;
        strings_parseKeywordLine(line, keyword, values);
        const QString k = text_lowerAZ(keyword.trimmed());
        if (k != u"point" && k != u"arcpt")
            continue;
        const auto number = [&values](qsizetype i, double none) {
            // A missing or blank item gives the default, 0 for z. An item that is not a number
            // gives NaN, and samePoint still matches two such NaNs through their bits.
            if (i >= values.count() || values.at(i).trimmed().isEmpty())
                return none;
            bool ok = false;
            const double v = values.at(i).trimmed().toDouble(&ok);
            return ok ? v : std::nan("");
        };
        TPnt p{};
        p.x = number(0, std::nan(""));
        p.y = number(1, std::nan(""));
        p.z = number(2, 0);
        p.isArcPnt = k == u"arcpt";
        points.push_back(p);
    }
    return points;
}

} // namespace

QStringList vxmTableNames(const QByteArray& bytes)
{
    QStringList names;
    for (const QString& line : vxmLines(bytes))
        if (const std::optional<QString> name = tableName(line); name && !names.contains(*name, Qt::CaseInsensitive))
            names.append(*name);
    return names;
}

void checkVxmOutside(const QByteArray& input, const QByteArray& saved, const QStringList& tables)
{
    const QStringList a = vxmLines(input);
    const QStringList b = vxmLines(saved);
    // The lines outside the runs of the tables.
    const auto outside = [&tables](const QStringList& lines) {
        std::vector<bool> inRun(size_t(lines.size()), false);
        for (const QString& table : tables) {
            const auto [first, end] = vxmRun(lines, table);
            // Lines are marked in the runs of all given tables together. An absent table marks
            // nothing because its range is empty.
            for (qsizetype i = std::max<qsizetype>(first, 0); i < end; ++i)
                inRun[size_t(i)] = true;
        }
        QStringList out;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (!inRun[size_t(i)])
                out.append(lines[i]);
        return nonBlank(out);
    };
    const QString names = tables.join(u',');
    for (const QString& table : tables)
        FUZZ_CHECK(vxmRun(a, table).first < 0 || vxmRun(b, table).first >= 0,
                   QStringLiteral("table %1 of the file not in the saved file").arg(table));
    const QStringList aOutside = outside(a);
    const QStringList bOutside = outside(b);
    // The lines outside the runs are compared in their order, blank lines left out.
    FUZZ_CHECK(aOutside == bOutside, QStringLiteral("tables %1: the lines outside the tables changed (%2 lines before, %3 after)")
                                         .arg(names)
                                         .arg(aOutside.size())
                                         .arg(bOutside.size()));
}

void checkVxmFile(const QByteArray& input, const QByteArray& saved, const QStringList& tables, bool pointsAsRead)
{
    checkVxmOutside(input, saved, tables);
    const QStringList a = vxmLines(input);
    const QStringList b = vxmLines(saved);
    for (const QString& table : tables) {
        const auto [aFirst, aEnd] = vxmRun(a, table);
        const auto [bFirst, bEnd] = vxmRun(b, table);
        // A table missing on either side is skipped here; checkVxmOutside has already reported one
        // missing from the saved file.
        if (aFirst < 0 || bFirst < 0)
            continue;
        const QHash<QString, int> before = vxmItems(a.mid(aFirst, aEnd - aFirst));
        const QHash<QString, int> after = vxmItems(b.mid(bFirst, bEnd - bFirst));
        if (pointsAsRead) {
            const std::vector<TPnt> x = vxmPoints(a.mid(aFirst, aEnd - aFirst));
            const std::vector<TPnt> y = vxmPoints(b.mid(bFirst, bEnd - bFirst));
            bool same = x.size() == y.size();
            for (size_t i = 0; same && i < x.size(); ++i)
                same = samePoint(x[i], y[i]);
            FUZZ_CHECK(same, QStringLiteral("table %1: %2 points written as %3 other ones").arg(table).arg(x.size()).arg(y.size()));
        }
        for (auto it = before.begin(); it != before.end(); ++it) {
            QString shown = it.key();
            // The separator is shown as | only in the message; the lookups still use the real key.
            shown.replace(QChar(0x1f), u'|');
            // value() gives 0 for a missing key, so an item lost by the save fails. More copies in
            // the saved run pass.
            FUZZ_CHECK(after.value(it.key()) >= it.value(),
                       QStringLiteral("table %1: '%2' (%3 times in the file) written %4 times")
                           .arg(table, shown)
                           .arg(it.value())
                           .arg(after.value(it.key())));
        }
    }
}

// ---- binary layer file, read without the reader ----------------------------------------------------

namespace {

struct BdfBlock {
    QString name;
    qint32 type = 0;
    QStringList columns;
    qint32 elementCount = 0;
    QString text;
    std::vector<TPnt> points;
};

// The file's blocks; complete: the file is the version, whole blocks and the end mark, nothing else.
struct BdfFile {
    std::vector<BdfBlock> blocks;
    bool complete = false;
};

// The layout read is a string, then blocks until a zero length. Each block is a 32-bit length
// counting its own four bytes, a name, a type, a column count and the column strings, an element
// count, text as a count of UTF-16 units, and a count of fixed-size point records. The point
// records must end exactly at the block's end.
BdfFile parseBdf(const QByteArray& bytes)
{
    BdfFile file;
    qint64 pos = 0;
    auto int32 = [&](qint64 at, bool& ok) -> qint32 {
        // A read past the data sets ok to false and returns 0. It does not move the position, so
        // callers add 4 themselves.
        if (at < 0 || at + 4 > bytes.size()) {
            ok = false;
            return 0;
        }
        return qFromLittleEndian<qint32>(bytes.constData() + at);
    };
    auto string = [&](qint64& at, qint64 end, bool& ok) -> QString {
        const qint32 n = int32(at, ok);
        // A string must fit before the given end, which is the block end inside a block. A
        // negative count also fails.
        if (!ok || n < 0 || at + 4 + qint64(n) * 2 > end) {
            ok = false;
            return {};
        }
        QString s(n, Qt::Uninitialized);
        for (qint32 i = 0; i < n; ++i)
            s[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + at + 4 + 2 * qint64(i)));
        at += 4 + qint64(n) * 2;
        return s;
    };
    bool ok = true;
    // The leading string is skipped unchecked. If it cannot be read, ok stays false, the loop
    // never runs and complete stays false.
    string(pos, bytes.size(), ok);
    while (ok) {
        const qint32 length = int32(pos, ok);
        if (!ok)
            break;
        if (length == 0) {
            // The file counts as complete only when the zero end mark is its last four bytes.
            file.complete = pos + 4 == bytes.size();
            break;
        }
        const qint64 end = pos + length;
        // A block shorter than 28 bytes, or one running past the data, stops parsing with complete
        // left false.
        if (length < 28 || end > bytes.size())
            break;
        qint64 at = pos + 4;
        BdfBlock block;
        block.name = string(at, end, ok);
        block.type = int32(at, ok);
        at += 4;
        const qint32 columns = int32(at, ok);
        at += 4;
        // At most 100000 column strings are read, however large the count.
        for (qint32 c = 0; ok && c < columns && c < 100000; ++c)
            block.columns.append(string(at, end, ok));
        block.elementCount = int32(at, ok);
        at += 4;
        const qint32 units = int32(at, ok);
        if (!ok || units < 0 || at + 4 + qint64(units) * 2 > end)
            break;
        block.text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + at + 4), units);
        at += 4 + qint64(units) * 2;
        const qint32 points = int32(at, ok);
        at += 4;
        if (!ok || points < 0 || at + qint64(points) * geoData_storedPntSize != end)
            break;
        for (qint32 p = 0; p < points; ++p)
            block.points.push_back(geoData_decodePnt(bytes.constData() + at + qint64(p) * geoData_storedPntSize));
        file.blocks.push_back(block);
        // The next block starts at this block's end.
        pos = end;
    }
    return file;
}

QStringList columnPairs(const QStringList& columns)
{
    QStringList out;
    for (const QString& c : columns)
        out.append(c.contains(u';') ? c : c + u';');
    return out;
}

QStringList elementLines(const BdfBlock& block)
{
    QStringList lines = block.text.split(QStringLiteral("\r\n"));
    // A final CRLF would leave an empty last item, so it is removed.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

void checkBdfFile(const QByteArray& input, const QByteArray& saved, const QString& table, bool columnsAdded)
{
    const BdfFile a = parseBdf(input);
    const BdfFile b = parseBdf(saved);
    // The saved file must parse to its end mark with exactly one block.
    FUZZ_CHECK(b.complete && b.blocks.size() == 1,
               QStringLiteral("table %1: the saved file is no file of one block").arg(table));
    // One table per file: the file held nothing but the table's block, read whole.
    FUZZ_CHECK(a.complete && a.blocks.size() <= 1
                   && (a.blocks.empty() || strings_compareText(a.blocks[0].name, table) == 0),
               QStringLiteral("table %1: a file of %2 blocks%3 was replaced by one block")
                   .arg(table)
                   .arg(a.blocks.size())
                   .arg(a.complete ? QString() : QStringLiteral(" and bytes no block holds")));
    // Without one block on each side nothing is left to compare, and the failure has already been
    // reported.
    if (a.blocks.size() != 1 || b.blocks.size() != 1)
        return;
    const BdfBlock& x = a.blocks[0];
    const BdfBlock& y = b.blocks[0];
    FUZZ_CHECK(x.type == y.type,
               QStringLiteral("table %1: graphic type %2 written as %3").arg(table).arg(x.type).arg(y.type));
    const QStringList columns = columnPairs(x.columns);
    // The saved columns must begin with the input's columns. They may be longer only when
    // columnsAdded is true.
    FUZZ_CHECK(
        columnPairs(y.columns).mid(0, columns.size()) == columns && (columnsAdded || y.columns.size() == columns.size()),
        QStringLiteral("table %1: columns %2 written as %3").arg(table, columns.join(u','), y.columns.join(u',')));
    const QStringList xl = elementLines(x);
    const QStringList yl = elementLines(y);
    FUZZ_CHECK(yl.size() >= xl.size(),
               QStringLiteral("table %1: %2 element lines written as %3").arg(table).arg(xl.size()).arg(yl.size()));
    // Element lines are compared one by one only when no column was added; otherwise only their
    // count is checked.
    if (!columnsAdded)
        for (qsizetype i = 0; i < std::min(xl.size(), yl.size()); ++i)
            FUZZ_CHECK(
                xl[i] == yl[i],
                QStringLiteral("table %1: element line %2 '%3' written as '%4'").arg(table).arg(i).arg(xl[i], yl[i]));
    bool samePoints = x.points.size() == y.points.size();
    for (size_t p = 0; samePoints && p < x.points.size(); ++p)
        samePoints = samePoint(x.points[p], y.points[p]) && x.points[p].elemIndex == y.points[p].elemIndex;
    FUZZ_CHECK(samePoints, QStringLiteral("table %1: %2 point records written as %3 other ones")
                               .arg(table)
                               .arg(x.points.size())
                               .arg(y.points.size()));
}

} // namespace fuzzsupport
