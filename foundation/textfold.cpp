/*
 * Compares code unit by code unit, padding the shorter text with 0: "ab" against "a" gives 'b' - 0
 * = 98.
 */
#include "foundation/textfold.h"

#include <algorithm>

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
