#pragma once
// Text helpers the datasources share: texts of the language file that never throw.

#include "foundation/language.h"

#include <QString>
#include <initializer_list>

// language_loadStr / language_fmtLoadStr, the default text when the lookup or the formatting throws.
QString datasourceText_load(int key, const QString& defaultText);
QString datasourceText_fmt(int key, std::initializer_list<FormatArg> args, const QString& defaultText);

