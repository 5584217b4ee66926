#pragma once
// The user-visible texts of the XML and INTERLIS readers, by text number with their default texts.

#include <QString>
#include <initializer_list>

#include "foundation/strings.h"

// The text with the number key in the user's language, else def, formatted with args; the text is
// returned unformatted when the arguments do not fit it.
QString interlisText_fmtLoadStr(int key, std::initializer_list<FormatArg> args, const QString& def);
