#pragma once
// The one case folding of the program: only the letters A to Z fold to a to z (and back), never
// umlauts or any other letter. Names, keys and paths compared without regard to case go through
// these helpers, in every layer.

#include <QChar>
#include <QString>
#include <QStringView>

constexpr char16_t platform_lowerAZ(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
constexpr char16_t platform_upperAZ(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
constexpr char platform_lowerAZ(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
constexpr char platform_upperAZ(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
constexpr QChar platform_lowerAZ(QChar c) { return QChar(platform_lowerAZ(c.unicode())); }
constexpr QChar platform_upperAZ(QChar c) { return QChar(platform_upperAZ(c.unicode())); }

// s with A to Z folded to a to z (or a to z to A to Z). The lower-case form is the key under which a
// name is stored in a hash; a text with nothing to fold is returned sharing its data.
QString platform_lowerAZ(const QString& s);
QString platform_upperAZ(const QString& s);

// Comparison with a to z taken as A to Z, then ordinal by UTF-16 code unit. The result is the
// difference of the first differing folded code units, the end of a text counting as 0.
int platform_compareAZ(QStringView a, QStringView b);
// Equality with A to Z folded.
bool platform_sameAZ(QStringView a, QStringView b);
bool platform_sameAZ(const char* a, const char* b);

// Position of needle in haystack from index `from`, folding A to Z; -1 when absent.
qsizetype platform_indexOfAZ(QStringView haystack, QStringView needle, qsizetype from = 0);
bool platform_startsWithAZ(QStringView s, QStringView prefix);
bool platform_endsWithAZ(QStringView s, QStringView suffix);
