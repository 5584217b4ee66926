/*
 * Wraps the language-file lookups so that any exception from loading or formatting gives back the
 * default text instead.
 */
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
