#include "foundation/textfold.h"

#include <algorithm>

QString text_lowerAZ(const QString& s)
{
    QString r = s;
    for (QChar& c : r) c = text_lowerAZ(c);
    return r;
}

QString text_upperAZ(const QString& s)
{
    QString r = s;
    for (QChar& c : r) c = text_upperAZ(c);
    return r;
}

int text_compareText(QStringView a, QStringView b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int ca = i < a.size() ? text_upperAZ(a[i].unicode()) : 0;
        const int cb = i < b.size() ? text_upperAZ(b[i].unicode()) : 0;
        if (ca != cb) return ca - cb;
    }
    return 0;
}

int text_compareOrdinal(QStringView a, QStringView b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int ca = i < a.size() ? a[i].unicode() : 0;
        const int cb = i < b.size() ? b[i].unicode() : 0;
        if (ca != cb) return ca - cb;
    }
    return 0;
}

qsizetype text_indexOfFolded(QStringView haystack, QStringView needle, qsizetype from)
{
    if (from < 0) from = 0;
    const qsizetype n = needle.size();
    if (n == 0) return from <= haystack.size() ? from : -1;
    const char16_t first = text_upperAZ(needle[0].unicode());
    for (qsizetype i = from; i + n <= haystack.size(); ++i) {
        if (text_upperAZ(haystack[i].unicode()) != first) continue;
        qsizetype k = 1;
        while (k < n && text_upperAZ(haystack[i + k].unicode()) == text_upperAZ(needle[k].unicode())) ++k;
        if (k == n) return i;
    }
    return -1;
}

bool text_startsWithFolded(QStringView s, QStringView prefix)
{
    return s.size() >= prefix.size() && text_compareText(s.left(prefix.size()), prefix) == 0;
}

bool text_endsWithFolded(QStringView s, QStringView suffix)
{
    return s.size() >= suffix.size() && text_compareText(s.right(suffix.size()), suffix) == 0;
}
