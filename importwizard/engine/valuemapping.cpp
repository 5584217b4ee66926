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

// The first line named key (A to Z folded) with a non-empty value, -1 when there is none. An empty
// answer stays in the file as a line of its own; it must not hide an answer given later for the key.
qsizetype mappingLine(const TStringList& lines, const QString& key)
{
    for (qsizetype i = 0; i < lines.count(); ++i)
        if (strings_compareText(lines.name(i), key) == 0 && !lines.valueFromIndex(i).isEmpty())
            return i;
    return -1;
}

// Makes the lines map key to code: the line that maps it now (the first with a non-empty code) is
// replaced, so that no line of another code stays in front of it; without one the line is appended.
void setMapping(TStringList& lines, const QString& key, const QString& code)
{
    const QString line = key + u'=' + code;
    const qsizetype at = mappingLine(lines, key);
    if (at < 0)
        lines.append(line);
    else if (lines[at] != line)
        lines[at] = line;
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
    m_answers.clear();
    m_unwritten.clear();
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
    if (const qsizetype at = mappingLine(frmInspex5_slLookupMappings, key); at >= 0)
        result = frmInspex5_slLookupMappings.valueFromIndex(at);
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
        // The answer holds for every later occurrence of the value in this run, whatever the file
        // says; it is written to the file with the answers that could not be written before.
        if (!result.isEmpty()) {
            m_answers.append({key, result});
            m_unwritten.append(key);
            setMapping(frmInspex5_slLookupMappings, key, result);
        } else {
            frmInspex5_slLookupMappings.append(key + u'=');
        }
        debugMessage_write(kModule, 2, QStringLiteral("  check 6"));
        debugMessage_write(kModule, 2, QStringLiteral("  check 7"));
        try {
            const QString folder = QFileInfo(m_fileName).absolutePath();
            if (m_fileName.isEmpty() || (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)))
                throw EFileError(QStringLiteral("Ordner kann nicht erstellt werden: ") + folder);
            // The answer is written into the file as it is at this moment, read whole now under the
            // file's lock (importSettings_rewriteLines): what the file gained since the run began, or
            // while this write runs (the answers of another copy of the wizard, settings), stays. Where
            // the file maps the value to another code (another copy answered it meanwhile, or the read
            // at the run's start failed), the answer replaces that line, so that the file and this
            // run's list agree. An empty answer is stored as a line of its own and counts as none. A
            // file that cannot be read whole is not written at all.
            const QStringList keys = m_unwritten;
            TStringList written = importSettings_rewriteLines(m_fileName, [&](TStringList& lines) {
                for (const auto& [answered, code] : m_answers)
                    if (keys.contains(answered))
                        setMapping(lines, answered, code);
                if (result.isEmpty())
                    lines.append(key + u'=');
            });
            m_unwritten.clear();
            // The run goes on with the file's lines (another copy's answers count as well), and with
            // every answer given in it.
            for (const auto& [answered, code] : m_answers)
                setMapping(written, answered, code);
            frmInspex5_slLookupMappings = written;
            debugMessage_write(kModule, 2, QStringLiteral("  check 8"));
        } catch (const EFileError& e) {
            // Level 0 reaches the log window: otherwise the answer would be lost after the run unseen.
            // The file keeps the answers written before; this one is written with the next answer.
            debugMessage_write(kModule, 0,
                               QStringLiteral("  can not write file: %1 (%2)").arg(m_fileName, e.message()));
        }
    }
    debugMessage_write(kModule, 2, QStringLiteral("  check 9"));
    return result;
}
