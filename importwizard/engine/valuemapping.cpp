#include "importwizard/engine/valuemapping.h"

#include "database/datasourceesri.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "importwizard/engine/importsettings.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kModule = QStringLiteral("Inspex");

QString quoted(const QString& s) { return u'"' + s + u'"'; }

// The first non-empty value of the lines named key (A to Z folded). An empty answer stays in the file
// as a line of its own; it must not hide an answer given later for the same key.
QString mappedValue(const TStringList& lines, const QString& key)
{
    for (qsizetype i = 0; i < lines.count(); ++i) {
        if (strings_compareText(lines.name(i), key) != 0)
            continue;
        const QString value = lines.valueFromIndex(i);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

} // namespace

QString valueMapping_key(const QString& table, const QString& column, const QString& value)
{
    return QStringLiteral("lookup.") + table + u'.' + column + u'.' + value;
}

QString valueMapping_comboItems(const TStringList& valueList)
{
    QStringList items;
    for (const QString& line : valueList) {
        QString item = strings_replaceAll(line, u":", u".", true);
        item = strings_replaceAll(item, u";", u",", true);
        item = strings_replaceAll(item, u"=", u":", true);
        items.append(item);
    }
    return items.join(u';');
}

ValueMapping::ValueMapping(const QString& mappingFileName, ImportQuestions& questions, ValueListSource valueLists)
    : m_fileName(mappingFileName), m_questions(questions), m_valueLists(std::move(valueLists))
{
    if (!m_valueLists)
        m_valueLists = [](const QString& table, const QString& column) {
            return datasourceEsri_getLookupList(table, column);
        };
}

void ValueMapping::load()
{
    frmInspex5_slLookupMappings.clear();
    m_loadFailure.clear();
    if (m_fileName.isEmpty())
        return;
    try {
        frmInspex5_slLookupMappings = importSettings_readLines(m_fileName);
    } catch (const EFileError& e) {
        m_loadFailure = e.message();
        debugMessage_write(kModule, 0,
                           QStringLiteral("Zuordnungen der Auswahllisten konnten nicht gelesen werden: ") + e.message());
    }
}

QString ValueMapping::getLookp(const QString& table, const QString& column, const QString& value)
{
    QString result;
    debugMessage_write(kModule, 2, QStringLiteral("getLookp(%1, %2, %3)").arg(table, column, value));
    if (value.isEmpty())
        return result;

    debugMessage_write(kModule, 2, QStringLiteral("  check 1"));
    const QString key = valueMapping_key(table, column, value);
    result = mappedValue(frmInspex5_slLookupMappings, key);
    debugMessage_write(kModule, 2, QStringLiteral("  check 2: ") + quoted(result));
    if (!result.isEmpty())
        return result;

    debugMessage_write(kModule, 2, QStringLiteral("  check 3"));
    const std::optional<TStringList> valueList = m_valueLists(table, column);
    if (!valueList)
        return result;

    debugMessage_write(kModule, 2, QStringLiteral("  check 4"));
    const ValueMappingQuestion question{table, column, value, valueMapping_comboItems(*valueList)};
    const std::optional<QString> answer = m_questions.askValueMapping(question);
    if (answer) {
        result = *answer;
        debugMessage_write(kModule, 2, QStringLiteral("  check 5: ") + quoted(result));
        const QString line = key + u'=' + result;
        frmInspex5_slLookupMappings.append(line);
        debugMessage_write(kModule, 2, QStringLiteral("  check 6"));
        debugMessage_write(kModule, 2, QStringLiteral("  check 7"));
        try {
            const QString folder = QFileInfo(m_fileName).absolutePath();
            if (m_fileName.isEmpty() || (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)))
                throw EFileError(QStringLiteral("Ordner kann nicht erstellt werden: ") + folder);
            // The line joins the file as it is at this moment, read whole now: what the file gained
            // since the run began, or while this write runs (the answer of another copy of the wizard
            // sharing it, settings) stays. A file that cannot be read whole is not written at all.
            // The run goes on with the file's lines: the other copy's answers count as well.
            frmInspex5_slLookupMappings = importSettings_rewriteLines(m_fileName, [&line](TStringList& lines) { lines.append(line); });
            debugMessage_write(kModule, 2, QStringLiteral("  check 8"));
        } catch (const EFileError& e) {
            // Level 0 reaches the log window: otherwise the answer would be lost after the run unseen.
            // The file keeps the answers written before.
            debugMessage_write(kModule, 0,
                               QStringLiteral("  can not write file: %1 (%2)").arg(m_fileName, e.message()));
        }
    }
    debugMessage_write(kModule, 2, QStringLiteral("  check 9"));
    return result;
}
