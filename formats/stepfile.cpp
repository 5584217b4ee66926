// Reading the clear-text exchange structure of ISO 10303-21: ids, numbers, strings, argument lists,
// and the statements of a file with their indexes.

#include "formats/stepfile.h"

#include "foundation/ansi.h"
#include "foundation/strings.h"

#include <cmath>

namespace step {

namespace {

// Accepts both letter cases; -1 for any other character lets hexAt reject the whole sequence.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `digits` hex digits at s[pos]; -1 when they are not all there.
qint64 hexAt(Sv s, size_t pos, int digits)
{
    // Checked before reading, so a cut-off escape such as "\X\4" at the end of the text gives -1
    // instead of reading past s.
    if (pos + size_t(digits) > s.size()) return -1;
    qint64 v = 0;
    for (int i = 0; i < digits; ++i) {
        const int h = hexValue(s[pos + size_t(i)]);
        if (h < 0) return -1;
        // At most 8 digits are asked for here, at most 0xFFFFFFFF, which fits in qint64.
        v = v * 16 + h;
    }
    return v;
}

} // namespace

// Accepts "#" followed only by decimal digits, after trimming: "#12" gives 12, while "#", "#1a"
// and "12" give -1. tooLarge is only ever set here, never cleared, and only on overflow, so a
// caller can tell an overlong id from a malformed one.
qint64 parseId(Sv s, bool* tooLarge)
{
    s = trimmed(s);
    if (s.size() < 2 || s[0] != '#') return -1;
    qint64 n = 0;
    // All characters are checked before any arithmetic, so a malformed id never sets tooLarge.
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
    }
    for (size_t i = 1; i < s.size(); ++i) {
        // The builtins catch qint64 overflow: "#9223372036854775808" sets tooLarge and gives -1.
        if (__builtin_mul_overflow(n, qint64(10), &n) || __builtin_add_overflow(n, qint64(s[i] - '0'), &n)) {
            if (tooLarge) *tooLarge = true;
            return -1;
        }
    }
    return n;
}

// The bytes are widened one by one into a fixed buffer, so no allocation is needed; texts longer
// than 63 bytes are refused rather than overrunning it, and only finite results count.
bool parseNumber(Sv s, double& value)
{
    s = trimmed(s);
    if (s.empty() || s.size() > 63) return false;
    char16_t buf[64];
    for (size_t i = 0; i < s.size(); ++i) buf[i] = char16_t(static_cast<unsigned char>(s[i]));
    return strings_tryStrToFloat(QStringView(buf, qsizetype(s.size())), value) && std::isfinite(value);
}

// 0 for anything parseNumber refuses.
double numberOrZero(Sv s)
{
    double v = 0;
    return parseNumber(s, v) ? v : 0.0;
}

QString decodeStepText(Sv s)
{
    QString out;
    out.reserve(qsizetype(s.size()));
    size_t i = 0;
    size_t runStart = 0;
    auto flush = [&](size_t end) {
        if (end > runStart) out += ansi_decode(QByteArrayView(s.data() + runStart, qsizetype(end - runStart)));
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
            flush(i);
            out += QLatin1Char('\'');
            i += 2;
            runStart = i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        const Sv rest = s.substr(i);
        size_t consumed = 0;
        QString decoded;
        if (rest.starts_with("\\\\")) {
            decoded = QStringLiteral("\\");
            consumed = 2;
        } else if (rest.size() >= 4 && rest.starts_with("\\S\\")) {
            // For example, \S\A gives 0x41 | 0x80 = 0xC1.
            decoded = QChar(char16_t(static_cast<unsigned char>(rest[3]) | 0x80));
            consumed = 4;
        } else if (rest.starts_with("\\X\\")) {
            const qint64 h = hexAt(rest, 3, 2);
            if (h >= 0) {
                decoded = QChar(char16_t(h));
                consumed = 5;
            }
        } else if (rest.starts_with("\\X2\\") || rest.starts_with("\\X4\\")) {
            const int digits = rest[2] == '2' ? 4 : 8;
            const size_t end = rest.find("\\X0\\", 4);
            // The hex part must split into whole characters: "\X2\00E9\X0\" has 4 digits between
            // the marks, so end is 8 and consumed becomes 12, the whole escape; 5 digits would
            // leave it as text.
            if (end != Sv::npos && (end - 4) % size_t(digits) == 0) {
                bool ok = true;
                for (size_t p = 4; p < end; p += size_t(digits)) {
                    const qint64 code = hexAt(rest, p, digits);
                    // With 4 digits this limit never applies, because 0xFFFF is the largest value.
                    if (code < 0 || code > 0x10FFFF) {
                        ok = false;
                        break;
                    }
                    const char32_t codePoint = char32_t(code);
                    // 4-digit groups are UTF-16 code units, so a surrogate pair arrives as two
                    // groups and is appended as two units; 8-digit groups are whole code points.
                    if (digits == 4)
                        decoded += QChar(char16_t(code));
                    else
                        decoded += QString::fromUcs4(&codePoint, 1);
                }
                if (ok) consumed = end + 4;
            }
        } else if (rest.size() >= 4 && rest[1] == 'P' && rest[3] == '\\') {
            consumed = 4;
        }
        // For an unrecognised or malformed escape, the backslash stays in the plain run and is
        // decoded with it.
        if (consumed == 0) {
            ++i;
            continue;
        }
        flush(i);
        out += decoded;
        i += consumed;
        runStart = i;
    }
    // Flushes the plain run after the last escape, or the whole text when there was no escape.
    flush(s.size());
    return out;
}

// Strips one pair of enclosing quotes, so 'ab''c' gives ab'c; an item without them is decoded as
// it stands.
QString itemText(Sv item)
{
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') return decodeStepText(item.substr(1, item.size() - 2));
    return decodeStepText(item);
}

// Quotes switch a string state, so commas inside strings do not split. Brackets are not tracked
// here: "1,(2,3)" gives the three items "1", "(2" and "3)".
std::vector<Sv> splitItems(Sv s, bool dropParens, std::string* scratch)
{
    std::vector<Sv> items;
    if (!dropParens) {
        bool inString = false;
        size_t start = 0;
        // i runs up to s.size() so that the last item is added; an empty s gives one empty item.
        for (size_t i = 0; i <= s.size(); ++i) {
            if (i == s.size() || (!inString && s[i] == ',')) {
                items.push_back(trimmed(s.substr(start, i - start)));
                start = i + 1;
            } else if (s[i] == '\'') {
                inString = !inString;
            }
        }
        return items;
    }
    // Without the brackets the items are no longer runs of the text; they are copied into scratch.
    scratch->clear();
    scratch->reserve(s.size());
    bool inString = false;
    // Offsets are kept while scratch grows; views are made only once it is complete.
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'') inString = !inString;
        if (!inString && (c == '(' || c == ')' || c == ';')) continue;
        if (!inString && c == ',') {
            ranges.emplace_back(start, scratch->size() - start);
            start = scratch->size();
            continue;
        }
        scratch->push_back(c);
    }
    ranges.emplace_back(start, scratch->size() - start);
    items.reserve(ranges.size());
    for (const auto& [b, n] : ranges)
        items.push_back(trimmed(Sv(*scratch).substr(b, n)));
    return items;
}

// The name is the trimmed text between the first "=" and the next "(": "#5=ifcWall(" gives
// IFCWALL. A name already in upper case is returned as a view of stmt without copying; otherwise
// the result views upper and holds only until upper changes.
Sv entityNameOf(Sv stmt, std::string& upper)
{
    const size_t eq = stmt.find('=');
    if (eq == Sv::npos) return Sv();
    const size_t open = stmt.find('(', eq + 1);
    if (open == Sv::npos) return Sv();
    const Sv name = trimmed(stmt.substr(eq + 1, open - eq - 1));
    bool isUpper = true;
    for (char c : name)
        if (c >= 'a' && c <= 'z') isUpper = false;
    if (isUpper) return name;
    upper.assign(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

// -1 when there is no "=" or the id is malformed.
qint64 idOf(Sv stmt)
{
    const size_t eq = stmt.find('=');
    return eq == Sv::npos ? -1 : parseId(stmt.substr(0, eq));
}

// Everything after the first "(", the closing bracket and ";" included; an empty view when there
// is none.
Sv afterFirstParen(Sv stmt)
{
    const size_t open = stmt.find('(');
    return open == Sv::npos ? Sv() : stmt.substr(open + 1);
}

namespace {

// The text's lines, split at "\n", "\r" and "\r\n".
std::vector<Sv> splitLines(Sv text)
{
    // A last line without a line break is kept; a text that ends with a break adds no empty last
    // line.
    std::vector<Sv> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            // "\r\n" counts as one break, so no empty line appears between the two characters.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Comments: "/*" to "*/", also across lines; several on one line are all removed. A line that loses
// a comment in its middle is kept in m.changed.
void removeComments(std::vector<Sv>& lines, StepFile& m)
{
    bool inComment = false;
    for (Sv& line : lines) {
        for (;;) {
            if (!inComment) {
                const size_t open = line.find("/*");
                if (open == Sv::npos) break;
                const size_t close = line.find("*/", open + 2);
                if (close == Sv::npos) {
                    line = line.substr(0, open);
                    inComment = true;
                    break;
                }
                // The comment is replaced by a blank so the tokens on both sides stay apart; the
                // new text is stored in m.changed, which line then refers to.
                std::string joined(line.substr(0, open));
                joined += ' ';
                joined += line.substr(close + 2);
                line = m.changed.emplace_back(std::move(joined));
            } else {
                const size_t close = line.find("*/");
                if (close == Sv::npos) {
                    // Lines wholly inside a comment become empty and are skipped when statements
                    // are formed.
                    line = Sv();
                    break;
                }
                line = line.substr(close + 2);
                inComment = false;
            }
        }
    }
}

// Tabs become blanks, and blanks before the first "(" are removed ("#12 = IFCWALL (" becomes
// "#12=IFCWALL("). False, with work untouched, when the statement has neither.
bool tidyStatement(Sv current, std::string& work)
{
    // Only blanks before the first "(" are dropped and those inside the arguments stay; tabs
    // anywhere become blanks. Without any "(" no blank is dropped.
    const size_t open = current.find('(');
    const bool hasTab = current.find('\t') != Sv::npos;
    bool blankBeforeParen = false;
    if (open != Sv::npos)
        for (size_t k = 0; k < open && !blankBeforeParen; ++k) blankBeforeParen = current[k] == ' ' || current[k] == '\t';
    // Returning false lets the caller keep its view of the text instead of a copy.
    if (!hasTab && !blankBeforeParen) return false;
    std::string fixed;
    fixed.reserve(current.size());
    for (size_t k = 0; k < current.size(); ++k) {
        const char c = current[k] == '\t' ? ' ' : current[k];
        if (c == ' ' && blankBeforeParen && k < open) continue;
        fixed.push_back(c);
    }
    work = std::move(fixed);
    return true;
}

} // namespace

// Statements end up as views into m.text or into m.changed, so m.text must stay unchanged while
// they are in use.
void normaliseStatements(StepFile& m)
{
    std::vector<Sv> lines = splitLines(Sv(m.text.constData(), size_t(m.text.size())));
    removeComments(lines, m);

    // Joining: a statement ending with "," goes on in the next line.
    m.statements.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        Sv line = trimmed(lines[i]);
        if (line.empty()) continue;
        std::string work;
        bool isCopy = false;
        // Only statements starting with "#" are joined, and only while the joined text still ends
        // with ","; lines are trimmed and appended without a separator, so "#1=A(1," and "2);"
        // give "#1=A(1,2);".
        while (!line.empty() && line.front() == '#' && (isCopy ? work.back() : line.back()) == ',' &&
               i + 1 < lines.size()) {
            if (!isCopy) {
                work.assign(line);
                isCopy = true;
            }
            ++i;
            work += trimmed(lines[i]);
        }
        // The statement is copied into m.changed only when joining or tidying produced new text;
        // otherwise the view of the line is stored.
        if (tidyStatement(isCopy ? Sv(work) : line, work)) isCopy = true;
        m.statements.push_back(isCopy ? Sv(m.changed.emplace_back(std::move(work))) : line);
    }
}

// Two passes: the first parses every id to find the largest, which sizes statementById before the
// second pass fills it.
void indexStatements(StepFile& m)
{
    std::string upper;
    qint64 maxId = -1;
    std::vector<qint64> ids(m.statements.size());
    for (size_t i = 0; i < m.statements.size(); ++i) {
        const Sv stmt = m.statements[i];
        bool tooLarge = false;
        const size_t eq = stmt.find('=');
        ids[i] = eq == Sv::npos ? -1 : parseId(stmt.substr(0, eq), &tooLarge);
        // Only the first refused id is remembered as text; refusedIds counts all of them.
        if (tooLarge && m.refusedIds++ == 0) m.firstRefusedId = QString::fromLatin1(trimmed(stmt.substr(0, eq)));
        // Statements without an id give -1 and do not raise maxId, which stays -1 when no
        // statement has an id.
        maxId = std::max(maxId, ids[i]);
    }
    m.maxId = maxId;
    m.statementById.reset(maxId, m.statements.size());
    for (size_t i = 0; i < m.statements.size(); ++i) {
        // Statements without a valid id, such as header lines and refused ids, are indexed neither
        // by id nor by entity.
        if (ids[i] < 0) continue;
        m.statementById.insert(ids[i], int(i));
        const Sv name = entityNameOf(m.statements[i], upper);
        if (name.empty()) continue;
        auto it = m.statementsByEntity.find(name);
        // Keys are owned strings because name may view the reused upper buffer; each list holds
        // statement indexes in file order.
        if (it == m.statementsByEntity.end()) it = m.statementsByEntity.emplace(std::string(name), std::vector<int>()).first;
        it->second.push_back(int(i));
    }
}

bool hasEndMark(const StepFile& m)
{
    // The mark is the last statement of a whole file: looked for from the end.
    constexpr Sv kEndMark = "END-ISO-10303-21;";
    // ends_with also matches a statement that has other text before the mark.
    for (auto it = m.statements.rbegin(); it != m.statements.rend(); ++it)
        if (it->ends_with(kEndMark))
            return true;
    return false;
}

} // namespace step
