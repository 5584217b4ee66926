/*
 * Formats the default text def with args, and returns def unformatted when the formatting throws.
 */
#include "interlis/interlistexts.h"

QString interlisText_fmtLoadStr(int key, std::initializer_list<FormatArg> args, const QString& def)
{
    (void)key;
    try {
        return Format(def, args);
    } catch (const std::exception&) {
        return def;
    }
}
