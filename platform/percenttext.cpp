/*
 * Encodes as UTF-8 and then percent-encodes; decoding rejects blank, control and non-ASCII bytes
 * first, then fails on invalid UTF-8.
 */
#include "platform/percenttext.h"

#include <QStringDecoder>

QByteArray platform_percentEncoded(const QString& text)
{
    return text.toUtf8().toPercentEncoding();
}

bool platform_percentDecoded(QByteArrayView value, QString* text)
{
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.toByteArray());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = utf8.decode(bytes);
    return !utf8.hasError();
}
