#include "database/datasourcetext.h"

QString datasourceText_load(int key, const QString& defaultText)
{
    try {
        return language_loadStr(key, defaultText);
    } catch (...) {
        return defaultText;
    }
}

QString datasourceText_fmt(int key, std::initializer_list<FormatArg> args, const QString& defaultText)
{
    try {
        return language_fmtLoadStr(key, args, defaultText);
    } catch (...) {
        return defaultText;
    }
}

QString datasourceText_trimControl(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}
