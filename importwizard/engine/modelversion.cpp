/*
 * Reads data-model version texts into a major and minor pair of whole numbers and compares them
 * against the current model. Parsing is strict: any part that is not plain digits makes the whole
 * value 0.0. Because 0.0 is also the starting point of modelVersion_highest, values that fail to
 * parse never win.
 */
#include "importwizard/engine/modelversion.h"

#include "foundation/strings.h"

namespace {

// A non-negative whole number written with digits only (blanks around it ignored).
bool parsePart(QStringView text, int& value)
{
    // Blanks are trimmed before the digit check, so " 4 " parses as 4. A sign or a decimal point
    // fails.
    const QStringView t = text.trimmed();
    if (t.isEmpty())
        return false;
    for (const QChar c : t)
        if (c < u'0' || c > u'9')
            return false;
    // A run of digits too long for an int fails here.
    return strings_tryStrToInt(t, value);
}

} // namespace

QString ModelVersion::toText() const
{
    return QString::number(majorNumber) + u'.' + QString::number(minorNumber);
}

ModelVersion modelVersion_parse(const QString& text)
{
    // A value with both separators is split at the ".", so "5,4.1" fails because "5,4" is not
    // digits.
    qsizetype sep = text.indexOf(u'.');
    if (sep < 0)
        sep = text.indexOf(u',');
    ModelVersion v;
    if (sep < 0) {
        if (!parsePart(text, v.majorNumber))
            return {};
        return v;
    }
    const QStringView rest = QStringView(text).mid(sep + 1);
    // Only the same separator ends the minor part, so "5,4,1" gives 5.4.
    const qsizetype next = rest.indexOf(text.at(sep));
    const QStringView minorText = next < 0 ? rest : rest.left(next);
    if (!parsePart(QStringView(text).left(sep), v.majorNumber) || !parsePart(minorText, v.minorNumber))
        return {};
    return v;
}

ModelVersion modelVersion_highest(const QStringList& values)
{
    ModelVersion result;
    for (const QString& value : values) {
        const ModelVersion v = modelVersion_parse(value);
        // The defaulted comparison orders by major, then minor, so 5.10 beats 5.4.
        if (v > result)
            result = v;
    }
    return result;
}

bool modelVersion_isCurrentModel(const ModelVersion& version)
{
    return version >= kCurrentDataModelVersion;
}

QString modelVersion_tableName(const QString& qualifier)
{
    QString prefix = qualifier;
    if (!prefix.isEmpty() && !prefix.endsWith(u'.'))
        prefix += u'.';
    return prefix + QStringLiteral("kv_version");
}
