#pragma once
// Text helpers the datasources share: texts of the language file that never throw, and values
// trimmed of blanks and control characters.

#include "foundation/language.h"

#include <QString>
#include <initializer_list>

// language_loadStr / language_fmtLoadStr, the default text when the lookup or the formatting throws.
QString datasourceText_load(int key, const QString& defaultText);
QString datasourceText_fmt(int key, std::initializer_list<FormatArg> args, const QString& defaultText);

// The text without leading and trailing characters of code 32 or below (blanks and control characters).
QString datasourceText_trimControl(const QString& s);
