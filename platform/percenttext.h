#pragma once
// The one form of a text as a value of a line of the program's own record files (the records of
// PostgreSQL runs, the lists and rests of imports): UTF-8, percent-encoded, so that a value holds no
// blank, line end or '=' of its own. A value is taken back only when it holds nothing that the encoding
// never writes and decodes to whole UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

QByteArray platform_percentEncoded(const QString& text);
bool platform_percentDecoded(QByteArrayView value, QString* text);
