/*
 * Case folding and case-blind comparison of whole texts, limited to A to Z and built on the
 * single-character folds of the header. folded makes a copy only when some character actually
 * changes. The comparisons and the search fold each character as they reach it and never build a
 * folded copy.
 */
#include "platform/textfold.h"

#include <algorithm>

namespace {

template <typename Fold>
QString folded(const QString& s, Fold fold)
{
    // The scan stops at the first character that the fold changes. Everything before it is already
    // in its folded form, so the copy below only has to fold from i onward.
    qsizetype i = 0;
    while (i < s.size() && fold(s[i].unicode()) == s[i].unicode()) ++i;
    if (i == s.size()) return s;
    QString r = s;
    QChar* d = r.data();
    // data() on the copy gives writable characters. The characters from i onward are folded in
    // place, and s itself is left untouched.
    for (; i < r.size(); ++i) d[i] = QChar(fold(d[i].unicode()));
    return r;
}

} // namespace

QString platform_lowerAZ(const QString& s)
{
    return folded(s, [](char16_t c) { return platform_lowerAZ(c); });
}

QString platform_upperAZ(const QString& s)
{
    return folded(s, [](char16_t c) { return platform_upperAZ(c); });
}

int platform_compareAZ(QStringView a, QStringView b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Past its end a text counts as 0, so a prefix sorts first. For example, "ab" against
        // "ABC" folds to A and B equal, then gives 0 - 'C' = -67.
        const int ca = i < a.size() ? platform_upperAZ(a[i].unicode()) : 0;
        const int cb = i < b.size() ? platform_upperAZ(b[i].unicode()) : 0;
        if (ca != cb) return ca - cb;
    }
    return 0;
}

bool platform_sameAZ(QStringView a, QStringView b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (platform_lowerAZ(a[i].unicode()) != platform_lowerAZ(b[i].unicode())) return false;
    return true;
}

bool platform_sameAZ(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (platform_lowerAZ(*a) != platform_lowerAZ(*b)) return false;
    // The loop stops at the first terminator, so the texts are equal only when both ended
    // together. "ab" against "abc" leaves *b at 'c' and gives false.
    return *a == *b;
}

qsizetype platform_indexOfAZ(QStringView haystack, QStringView needle, qsizetype from)
{
    if (from < 0) from = 0;
    const qsizetype n = needle.size();
    // An empty needle is found at from itself, even when from equals the haystack's size. Past the
    // size it is not found.
    if (n == 0) return from <= haystack.size() ? from : -1;
    const char16_t first = platform_upperAZ(needle[0].unicode());
    // The bound i + n <= size keeps haystack[i + k] inside the text. The folded first character is
    // checked before the rest, so most positions cost one comparison.
    for (qsizetype i = from; i + n <= haystack.size(); ++i) {
        if (platform_upperAZ(haystack[i].unicode()) != first) continue;
        qsizetype k = 1;
        while (k < n && platform_upperAZ(haystack[i + k].unicode()) == platform_upperAZ(needle[k].unicode())) ++k;
        if (k == n) return i;
    }
    return -1;
}

bool platform_startsWithAZ(QStringView s, QStringView prefix)
{
    return s.size() >= prefix.size() && platform_sameAZ(s.left(prefix.size()), prefix);
}

bool platform_endsWithAZ(QStringView s, QStringView suffix)
{
    return s.size() >= suffix.size() && platform_sameAZ(s.right(suffix.size()), suffix);
}
