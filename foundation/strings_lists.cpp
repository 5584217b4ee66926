// The small list syntaxes of the engine's files and settings (key=value lists, keyword lines,
// separated values), ANSI text files and sorted name=value lists searched by bisection.

#include "foundation/ansi.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>

namespace {

using Compare = int (*)(QStringView, QStringView);

Compare comparison(bool caseSensitive) { return caseSensitive ? &text_compareOrdinal : &text_compareText; }

// The entry up to and including its first "="; the whole entry when it holds none.
QStringView nameWithEquals(QStringView entry)
{
    const qsizetype eq = entry.indexOf(u'=');
    return eq < 0 ? entry : entry.first(eq + 1);
}

QStringView wholeEntry(QStringView entry) { return entry; }

// Index of the first entry whose probe is not below key (count when every probe is below key).
// probe(entry) must be monotone over the sorted list, which holds for the whole entry and for the
// entry cut after its first "=".
template <typename Probe>
qsizetype lowerBound(const TStringList& list, QStringView key, Compare cmp, Probe probe)
{
    qsizetype lo = 0, hi = list.count() - 1;
    while (lo <= hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (cmp(probe(QStringView(list[mid])), key) < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return lo;
}

} // namespace

// ---- key=value lists ------------------------------------------------------------------------------

QString strings_getListValue(QStringView text, QStringView key)
{
    QString result;
    if (key.isEmpty()) return result;
    QString item;
    bool quoted = false;

    // An item matches when its name (the trimmed text before the first "=") equals the key,
    // folding A to Z; its value is the trimmed text after that "=".
    auto endItem = [&]() {
        const qsizetype eq = item.indexOf(u'=');
        if (eq >= 0 && text_sameText(strings_trimControlView(QStringView(item).first(eq)), key))
            result = strings_trimControlView(QStringView(item).sliced(eq + 1)).toString();
        item.clear();
    };

    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if ((c == u',' || c == u';') && !quoted) {
            endItem();
            continue;
        } else if (c == u' ' && item.isEmpty()) {
            // blanks before an item are skipped
        } else {
            item.append(c);
        }
        // The last character ends the last item, unless its quotes are still open.
        if (i == n - 1 && !quoted) endItem();
    }
    return result;
}

void strings_splitNameValue(QStringView text, QString& name, QString& value)
{
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0) {
        name.clear();
        value.clear();
        return;
    }
    name = text.first(eq).toString();
    value = text.sliced(eq + 1).toString();
}

qsizetype strings_indexOfName(const TStringList& list, QStringView name)
{
    for (qsizetype i = 0; i < list.count(); ++i) {
        const QStringView entry(list[i]);
        if (entry.size() > name.size() && entry[name.size()] == u'='
            && text_compareText(entry.first(name.size()), name) == 0)
            return i;
    }
    return -1;
}

QString strings_removeQuotes(const QString& text)
{
    if (text.isEmpty()) return text;
    const QChar q = text.front();
    if (q != u'"' && q != u'\'') return text;
    if (text.size() == 1) return QString();
    if (text.back() != q) return text;
    return text.mid(1, text.size() - 2);
}

// ---- keyword lines --------------------------------------------------------------------------------

void strings_parseKeywordLine(QStringView line, QString& keyword, TStringList& params, KeywordLineStyle style)
{
    params.clear();
    keyword.clear();
    const bool legend = style == KeywordLineStyle::Legend;
    const qsizetype n = line.size();
    // A tab counts as a blank, except in the last position.
    auto at = [&](qsizetype i) -> QChar {
        const QChar c = line[i];
        return (c == u'\t' && i < n - 1) ? QChar(u' ') : c;
    };

    // In data files the keyword never takes the last character, so a terminating ";" is not part of
    // it; a legend keyword may end the line.
    const qsizetype keywordEnd = legend ? n : n - 1;
    qsizetype i = 0;
    while (i < keywordEnd && at(i) == u' ') ++i;
    const qsizetype start = i;
    while (i < keywordEnd && at(i) != u' ' && at(i) != u'=') ++i;
    keyword = line.sliced(start, i - start).toString();
    while (i < keywordEnd && (at(i) == u' ' || at(i) == u'=')) ++i;

    QString param;
    bool quoted = false;
    for (; i < n; ++i) {
        const QChar c = at(i);
        if (c == u'"') {
            if (!legend && quoted && i + 1 < n && line[i + 1] == u'"') {
                param.append(u'"');
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if ((c == u',' || c == u';') && !quoted) {
            params.add(param);
            param.clear();
        } else if (c == u' ' && param.isEmpty() && (!quoted || legend)) {
            // blanks before a parameter are skipped
        } else {
            param.append(c);
        }
    }
    if (!param.isEmpty()) params.add(param);
}

// ---- separated values -----------------------------------------------------------------------------

TStringList strings_split(QStringView text, QChar separator, QChar quote)
{
    TStringList list;
    const qsizetype n = text.size();
    if (n == 0) {
        list.add(QString());
        return list;
    }
    const bool useQuote = !quote.isNull();
    qsizetype pos = 0;
    bool endedBySeparator = false;
    while (pos < n) {
        endedBySeparator = false;
        if (useQuote && text[pos] == quote) {
            qsizetype close = text.indexOf(quote, pos + 1);
            if (close < 0) close = n;
            list.add(strings_trimControlView(text.sliced(pos + 1, close - (pos + 1))).toString());
            // Whatever stands between the closing quote and the next separator is not part of
            // any item.
            if (close >= n) break;
            const qsizetype sep = text.indexOf(separator, close + 1);
            if (sep < 0) break;
            pos = sep + 1;
            endedBySeparator = true;
        } else {
            qsizetype sep = text.indexOf(separator, pos);
            if (sep < 0) sep = n;
            list.add(strings_trimControlView(text.sliced(pos, sep - pos)).toString());
            if (sep >= n) break;
            pos = sep + 1;
            endedBySeparator = true;
        }
    }
    // A separator at the very end ends one more, empty, item.
    if (endedBySeparator && pos == n) list.add(QString());
    return list;
}

// ---- files ----------------------------------------------------------------------------------------

void strings_loadAnsiTextFile(TStringList& list, const QString& fileName)
{
    list.setText(ansi_readFile(fileName));
}

// ---- sorted name=value lists ----------------------------------------------------------------------

void strings_sortStrings(TStringList& strings, bool caseSensitive)
{
    const Compare cmp = comparison(caseSensitive);
    QStringList& items = strings.items();
    std::sort(items.begin(), items.end(),
              [cmp](const QString& a, const QString& b) { return cmp(a, b) < 0; });
}

QString strings_getSortedListValue(const TStringList& list, QStringView name, bool caseSensitive)
{
    const Compare cmp = comparison(caseSensitive);
    const QString key = name.toString() + u'=';
    const qsizetype i = lowerBound(list, key, cmp, nameWithEquals);
    if (i >= list.count() || cmp(nameWithEquals(list[i]), key) != 0) return QString();
    return list[i].mid(key.size());
}

qsizetype strings_findSortedIndex(const TStringList& list, QStringView key, bool byName, bool caseSensitive)
{
    if (list.isEmpty()) return -1;
    const Compare cmp = comparison(caseSensitive);
    const QString probeKey = byName ? key.toString() + u'=' : key.toString();
    const auto probe = byName ? &nameWithEquals : &wholeEntry;
    const qsizetype i = lowerBound(list, probeKey, cmp, probe);
    if (i >= list.count() || cmp(probe(list[i]), probeKey) != 0) return -1;
    return i;
}

qsizetype strings_findSortedInsertIndex(const TStringList& list, QStringView key, bool byName,
                                        bool caseSensitive)
{
    if (list.isEmpty()) return -1;
    const Compare cmp = comparison(caseSensitive);
    // By name the key is compared with the entries' names followed by "=": a list sorted by whole
    // entries is not sorted by bare names when a name holds characters below "=" ("a1=" sorts
    // before "a=").
    const QString probeKey = byName ? key.toString() + u'=' : key.toString();
    const auto probe = byName ? &nameWithEquals : &wholeEntry;
    return lowerBound(list, probeKey, cmp, probe);
}

qsizetype strings_insertSorted(TStringList& list, const QString& text, bool caseSensitive)
{
    qsizetype i = strings_findSortedInsertIndex(list, text, false, caseSensitive);
    if (i < 0) i = list.count();
    list.insert(i, text);
    return i;
}
