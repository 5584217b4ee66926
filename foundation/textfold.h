#pragma once
// Case folding for names and keys: only the letters A to Z fold, never umlauts or other letters.
// Every case-insensitive comparison of names in the engine goes through these helpers.

#include <QString>

inline char16_t text_lowerAZ(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
inline char16_t text_upperAZ(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
inline QChar text_lowerAZ(QChar c) { return QChar(text_lowerAZ(c.unicode())); }
inline QChar text_upperAZ(QChar c) { return QChar(text_upperAZ(c.unicode())); }

QString text_lowerAZ(const QString& s);
QString text_upperAZ(const QString& s);

// Case-insensitive comparison: a to z count as A to Z, then ordinal by UTF-16 code unit. The result is
// the difference of the first differing folded code units, the end of a text counting as 0.
int text_compareText(QStringView a, QStringView b);
inline bool text_sameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && text_compareText(a, b) == 0;
}
// Ordinal comparison by code unit with the same result convention.
int text_compareOrdinal(QStringView a, QStringView b);

// Position of needle in haystack from index `from`, folding A to Z; -1 when absent.
qsizetype text_indexOfFolded(QStringView haystack, QStringView needle, qsizetype from = 0);
bool text_startsWithFolded(QStringView s, QStringView prefix);
bool text_endsWithFolded(QStringView s, QStringView suffix);
