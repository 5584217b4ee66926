#pragma once
// The clear-text exchange structure of ISO 10303-21 (STEP physical files), read on the bytes of a file:
// one entity instance per statement, "#<n>=<ENTITY>(<arguments>);". The statements are views into the
// text (only the few lines that normalisation changes are copied), ids are numbers, and the indexes
// are hash maps or, for the usual dense numbering of ids, plain arrays. Names and values are decoded
// to text only where a reader asks for them: strings are Windows-1252 with the escapes of the
// exchange structure (\X2\...\X0\, \X4\...\X0\, \X\hh, \S\c, '' and \\).

#include <QByteArray>
#include <QString>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace step {

using Sv = std::string_view;

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

inline Sv trimmed(Sv s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (isBlank(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

inline bool contains(Sv s, Sv what) { return s.find(what) != Sv::npos; }

// "#<digits>" as its number; -1 for anything else, also for a number beyond 64 bits (then `tooLarge`
// is set).
qint64 parseId(Sv s, bool* tooLarge = nullptr);
// A number of the file ("1.", "1.E-05", "-2.5"); false when the text is none.
bool parseNumber(Sv s, double& value);
double numberOrZero(Sv s);
// The text of a string of the exchange structure (without its enclosing quotes): Windows-1252 bytes
// with the escapes '' (a quote), \\ (a backslash), \S\c (c + 128), \X\hh (one 8-bit code),
// \X2\hhhh...\X0\ (UTF-16 code units), \X4\hhhhhhhh...\X0\ (code points) decoded; code page switches
// \P?\ are dropped. A damaged escape stays as written.
QString decodeStepText(Sv s);
// One argument item as text: a quoted string without its quotes and with its escapes decoded,
// anything else as written.
QString itemText(Sv item);
// Splits at commas outside quoted strings ('' inside a string toggles twice and so stays inside);
// items are trimmed. With dropParens, "(", ")" and ";" outside strings separate nothing and are left
// out, so that nested lists flatten into one list of items (then copied into scratch, which must be
// given).
std::vector<Sv> splitItems(Sv s, bool dropParens, std::string* scratch = nullptr);

// Entity id to a number. Ids of a file are usually numbered densely from 1: then a plain array,
// otherwise a hash map.
class IdMap {
public:
    void reset(qint64 maxId, size_t count)
    {
        m_dense.clear();
        m_sparse.clear();
        m_isDense = maxId >= 0 && maxId <= qint64(count) * 4 + 4096;
        if (m_isDense) m_dense.assign(size_t(maxId) + 1, -1);
    }
    int find(qint64 id) const
    {
        if (id < 0) return -1;
        if (m_isDense) return size_t(id) < m_dense.size() ? m_dense[size_t(id)] : -1;
        const auto it = m_sparse.find(id);
        return it == m_sparse.end() ? -1 : it->second;
    }
    // The first value given for an id stays.
    void insert(qint64 id, int value)
    {
        if (id < 0) return;
        if (m_isDense) {
            if (size_t(id) >= m_dense.size()) m_dense.resize(size_t(id) + 1, -1);
            if (m_dense[size_t(id)] < 0) m_dense[size_t(id)] = value;
            return;
        }
        m_sparse.try_emplace(id, value);
    }

private:
    bool m_isDense = true;
    std::vector<int> m_dense;
    std::unordered_map<qint64, int> m_sparse;
};

struct NameHash {
    using is_transparent = void;
    size_t operator()(Sv s) const { return std::hash<Sv>()(s); }
};

// The statements of a file and their indexes.
struct StepFile {
    QByteArray text;                 // the file's bytes
    std::deque<std::string> changed; // statements that normalisation changed
    std::vector<Sv> statements;      // normalised statements, in file order
    IdMap statementById;
    std::unordered_map<std::string, std::vector<int>, NameHash, std::equal_to<>> statementsByEntity;
    qint64 maxId = -1;
    // Statements refused because their id does not fit 64 bits, and the first of them.
    int refusedIds = 0;
    QString firstRefusedId;

    void clear()
    {
        text = QByteArray();
        changed.clear();
        std::vector<Sv>().swap(statements);
        statementById.reset(-1, 0);
        statementsByEntity.clear();
        maxId = -1;
        refusedIds = 0;
        firstRefusedId.clear();
    }

    const std::vector<int>& statementsOf(Sv entity) const
    {
        static const std::vector<int> none;
        const auto it = statementsByEntity.find(entity);
        return it == statementsByEntity.end() ? none : it->second;
    }

    Sv statement(qint64 id) const
    {
        const int i = statementById.find(id);
        return i < 0 ? Sv() : statements[size_t(i)];
    }
};

// Splits the text into lines (CR LF, LF or CR), removes comments and joins statements broken after a
// comma; the result holds the non-empty statements.
void normaliseStatements(StepFile& m);
// Indexes the statements by id and by entity name; ids beyond 64 bits are counted as refused.
void indexStatements(StepFile& m);
// True when a statement ends with the exchange structure's end mark "END-ISO-10303-21;" (after
// normaliseStatements): a text without it ends early.
bool hasEndMark(const StepFile& m);

// Entity name of a statement: the text between the first "=" and the next "(", upper-cased;
// empty when the statement has no such name.
Sv entityNameOf(Sv stmt, std::string& upper);
// The id of a statement; -1 when it has none.
qint64 idOf(Sv stmt);
// The text after the first "(" (empty when there is none).
Sv afterFirstParen(Sv stmt);

} // namespace step
