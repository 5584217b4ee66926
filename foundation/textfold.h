#pragma once
// Case folding for names and keys: only the letters A to Z fold, never umlauts or other letters.
// Every case-insensitive comparison of names in the engine goes through these helpers; they are the
// names the engine uses for the one folding set of the platform layer (platform/textfold.h).

#include "platform/textfold.h"

#include <QString>

inline char16_t text_lowerAZ(char16_t c) { return platform_lowerAZ(c); }
inline char16_t text_upperAZ(char16_t c) { return platform_upperAZ(c); }
inline QChar text_lowerAZ(QChar c) { return platform_lowerAZ(c); }
inline QChar text_upperAZ(QChar c) { return platform_upperAZ(c); }

inline QString text_lowerAZ(const QString& s) { return platform_lowerAZ(s); }
inline QString text_upperAZ(const QString& s) { return platform_upperAZ(s); }

// Case-insensitive comparison: a to z count as A to Z, then ordinal by UTF-16 code unit. The result is
// the difference of the first differing folded code units, the end of a text counting as 0.
inline int text_compareText(QStringView a, QStringView b) { return platform_compareAZ(a, b); }
inline bool text_sameText(QStringView a, QStringView b) { return platform_sameAZ(a, b); }
// Ordinal comparison by code unit with the same result convention.
int text_compareOrdinal(QStringView a, QStringView b);

// Position of needle in haystack from index `from`, folding A to Z; -1 when absent.
inline qsizetype text_indexOfFolded(QStringView haystack, QStringView needle, qsizetype from = 0)
{
    return platform_indexOfAZ(haystack, needle, from);
}
inline bool text_startsWithFolded(QStringView s, QStringView prefix) { return platform_startsWithAZ(s, prefix); }
inline bool text_endsWithFolded(QStringView s, QStringView suffix) { return platform_endsWithAZ(s, suffix); }
