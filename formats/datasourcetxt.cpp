#include "formats/datasourcetxt.h"

#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceTxt_traceModule);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::function<void(int)>& recordHook()
{
    static std::function<void(int)> hook;
    return hook;
}

// The records of a text, one after the other, as views into it. A record ends at a line break
// (CR LF, LF or CR) outside double quotes. A line break inside a quoted section that began at the
// start of a field belongs to that field's value when the quote that closes the section stands at a
// field boundary (before the delimiter, a line break or the end of the text); one after a quote in the
// middle of a field (an inch sign, say) ends the record, as the field's quoting runs to the end of its
// line. A quoted section that crosses a line break and is closed in the middle of a field (by the
// opening quote of a field further down, say), or that stays open to the end of the text, does not
// join lines: its record ends at the line break where the section began. From a section left open to
// the end of the text on, every line is a record of its own: a stray quote never swallows the rest of
// the file.
class RecordScanner {
public:
    RecordScanner(QStringView text, QChar delimiter) : m_text(text), m_delimiter(delimiter) {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    // The next record (empty for an empty line); call only when !atEnd().
    QStringView next()
    {
        const qsizetype n = m_text.size();
        const qsizetype start = m_pos;
        qsizetype openBreak = -1;  // the first line break inside the open quoted section
        qsizetype afterOpenBreak = n;
        bool quoted = false;
        bool quoteAtFieldStart = false;
        bool atFieldStart = true;
        // The record up to the line break where the open quoted section began.
        auto upToOpenBreak = [&] {
            m_pos = afterOpenBreak;
            return m_text.sliced(start, openBreak - start);
        };
        for (qsizetype i = start; i < n; ++i) {
            const QChar c = m_text[i];
            if (c == u'\r' || c == u'\n') {
                const qsizetype after = (c == u'\r' && i + 1 < n && m_text[i + 1] == u'\n') ? i + 2 : i + 1;
                if (!quoted || !quoteAtFieldStart || !m_joinLines) {
                    m_pos = after;
                    return m_text.sliced(start, i - start);
                }
                if (openBreak < 0) {
                    openBreak = i;
                    afterOpenBreak = after;
                }
                i = after - 1;
                continue;
            }
            if (quoted) {
                if (c != u'"') continue;
                if (i + 1 < n && m_text[i + 1] == u'"') {
                    ++i;
                    continue;
                }
                quoted = false;
                // A section that spans lines joins them only when its closing quote ends the field.
                if (openBreak >= 0 && i + 1 < n && m_text[i + 1] != m_delimiter && m_text[i + 1] != u'\r' &&
                    m_text[i + 1] != u'\n')
                    return upToOpenBreak();
                openBreak = -1;
                afterOpenBreak = n;
            } else if (c == m_delimiter) {
                atFieldStart = true;
            } else if (c == u'"') {
                quoted = true;
                quoteAtFieldStart = atFieldStart;
                atFieldStart = false;
            } else if (c != u' ') {
                atFieldStart = false;
            }
        }
        if (quoted && openBreak >= 0) {
            // Never closed: the record ends where the section began, and lines are no longer joined.
            m_joinLines = false;
            return upToOpenBreak();
        }
        m_pos = n;
        return m_text.sliced(start);
    }

private:
    QStringView m_text;
    QChar m_delimiter;
    qsizetype m_pos = 0;
    bool m_joinLines = true;
};

// The first line of a text (up to its first line break).
QStringView firstLine(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
        ++i;
    return text.first(i);
}

// True when the text has a line after its first one (a line break at the very end adds none).
bool hasSecondLine(QStringView text)
{
    const qsizetype i = firstLine(text).size();
    if (i >= text.size()) return false;
    const qsizetype after = (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? i + 2 : i + 1;
    return after < text.size();
}

// Walks the fields of a line by the splitting rules, calling onField(QStringView field) for each field
// in order. field is only valid during the call.
template <typename OnField>
void forEachField(QStringView line, QChar delimiter, QString& buffer, OnField&& onField)
{
    buffer.clear();
    bool quoted = false;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < n && line[i + 1] == u'"') {
                    buffer.append(u'"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == u' ' && buffer.isEmpty()) {
                // a blank at the start of a field is dropped, inside quotes too
            } else {
                buffer.append(c);
            }
        } else if (c == delimiter) {
            onField(QStringView(buffer));
            buffer.clear();
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u' ' && buffer.isEmpty()) {
            // blanks after a delimiter are skipped
        } else {
            buffer.append(c);
        }
    }
    if (!buffer.isEmpty()) onField(QStringView(buffer));
}

// Appends a value to an attribute string in its escaped form.
void appendEncoded(QString& values, QStringView field)
{
    if (field.contains(u'#') || field.contains(u'&'))
        values += geoData_encodeValue(field.toString());
    else
        values += field;
}

bool isNamed(const QString& name, const char16_t* a, const char16_t* b)
{
    return text_sameText(name, a) || text_sameText(name, b);
}

// One text file read into one layer: the header's columns, then one element per record.
class TxtLayerLoad {
public:
    TxtLayerLoad(TGeoSet& geoSet, int layerIndex, const QString& dataFile, QStringView text)
        : m_geoSet(geoSet), m_layerIndex(layerIndex), m_dataFile(dataFile),
          m_delimiter(datasourceTxt_chooseDelimiter(firstLine(text))), m_scanner(text, m_delimiter)
    {
    }

    void run(bool readOnly)
    {
        prepareLayer(readOnly);
        readHeader();
        try {
            reserveRecords();
            if (!readRecords()) return;
        } catch (const std::exception& ex) {
            // The records read so far stay; the layer is finished with them below.
            debugMessage_writeError(kModule, QStringLiteral("Text file %1: %2; %3 records read.")
                                                 .arg(m_dataFile, QString::fromLocal8Bit(ex.what()))
                                                 .arg(m_count));
        }
        m_layer->elementCount = m_count;
        m_layer->aElements.resize(size_t(m_count));
        geoData_processDataAfterLoad(m_geoSet, m_layerIndex, -1, -1);
        m_geoSet.aLayers[size_t(m_layerIndex)].isInvalidData = false;
    }

private:
    // The layer's write flags.
    void prepareLayer(bool readOnly)
    {
        m_structure = geoData_structureCounter;
        m_layer = &m_geoSet.aLayers[size_t(m_layerIndex)];
        m_layer->isReadOnlyUserSet = readOnly;
        m_layer->isReadOnlyData = readOnly;
    }

    // The columns of the header and the coordinate columns (the last of each name counts); the layer
    // holds points when it has both.
    void readHeader()
    {
        TLayer* layer = m_layer;
        const QStringView header = m_scanner.next();
        layer->aColumns.clear();
        forEachField(header, m_delimiter, m_buffer, [&](QStringView field) {
            TColumn column;
            column.name = field.toString();
            if (isNamed(column.name, u"x", u"xcoord")) m_xIdx = int(layer->aColumns.size());
            if (isNamed(column.name, u"y", u"ycoord")) m_yIdx = int(layer->aColumns.size());
            layer->aColumns.push_back(std::move(column));
        });
        m_columnCount = int(layer->aColumns.size());
        m_hasCoordinates = m_xIdx >= 0 && m_yIdx >= 0;
        if (m_hasCoordinates) {
            layer->graphicType = gtPoint;
            layer->pointXCoordName = layer->aColumns[size_t(m_xIdx)].name;
            layer->pointYCoordName = layer->aColumns[size_t(m_yIdx)].name;
            layer->pointXCoordIdx = m_xIdx;
            layer->pointYCoordIdx = m_yIdx;
        }
        layer->elementCount = 0;
        layer->pointCount = 0;
        layer->aElements.clear();
        layer->aPoints.clear();
    }

    // Room for the records the text holds (empty lines are none), taken as they are read.
    void reserveRecords()
    {
        qsizetype records = 0;
        for (RecordScanner counter = m_scanner; !counter.atEnd();)
            if (!counter.next().isEmpty()) ++records;
        m_layer->aElements.shrink_to_fit();
        m_layer->aPoints.shrink_to_fit();
        m_layer->aElements.reserve(size_t(records));
        if (m_hasCoordinates) m_layer->aPoints.reserve(size_t(records));
        debugMessage_setProgressMax(int(std::min<qsizetype>(records, std::numeric_limits<int>::max())));
    }

    // Every record after the header; false when the layers changed under the load.
    bool readRecords()
    {
        while (!m_scanner.atEnd()) {
            const QStringView line = m_scanner.next();
            if (line.isEmpty()) continue;
            if (recordHook()) recordHook()(m_count);
            addElement(line);
            ++m_count;
            if ((m_count + 1) % datasourceTxt_progressEvery == 0 && !reportProgress()) return false;
        }
        return true;
    }

    // One record's element: the attribute string holds one escaped value and "#" per column the
    // record has a field for.
    void addElement(QStringView line)
    {
        m_values.clear();
        int k = 0;
        double x = kNaN;
        double y = kNaN;
        qsizetype xStart = -1, xEnd = -1, yStart = -1, yEnd = -1;
        forEachField(line, m_delimiter, m_buffer, [&](QStringView field) {
            if (k < m_columnCount) {
                const qsizetype start = m_values.size();
                appendEncoded(m_values, field);
                if (k == m_xIdx) {
                    x = strings_strToFloatDef(field, kNaN);
                    xStart = start;
                    xEnd = m_values.size();
                }
                if (k == m_yIdx) {
                    y = strings_strToFloatDef(field, kNaN);
                    yStart = start;
                    yEnd = m_values.size();
                }
                m_values += u'#';
            }
            ++k;
        });

        TLayer* layer = m_layer;
        // A new element is neither deleted nor selected and has no points until its point is added.
        TElement& element = layer->aElements.emplace_back();
        element.objectId = m_count;
        element.isDisplay = true;
        if (m_hasCoordinates && !std::isnan(x) && !std::isnan(y)) {
            // What geoData_setElemPoints does for a one-point geometry of a new element, without its
            // search for room: the point goes to the append position, and the coordinate columns hold
            // the coordinates as the data model writes them ("." as separator).
            if (xStart > yStart) {
                m_values.replace(xStart, xEnd - xStart, strings_floatToStrPoint(x));
                m_values.replace(yStart, yEnd - yStart, strings_floatToStrPoint(y));
            } else {
                m_values.replace(yStart, yEnd - yStart, strings_floatToStrPoint(y));
                m_values.replace(xStart, xEnd - xStart, strings_floatToStrPoint(x));
            }
            layer->aPoints.push_back(TPnt{x, y, 0, false, m_count, 0});
            element.startPointIndex = layer->pointCount;
            element.endPointIndex = layer->pointCount;
            ++layer->pointCount;
        }
        element.sColumnValues = m_values;
    }

    // The progress after m_count records, and now and then the messages; false when whatever ran
    // meanwhile removed or added layers: this one is then no longer ours to fill.
    bool reportProgress()
    {
        debugMessage_setProgressPosition(m_count);
        debugMessage_setProgressText(
            language_fmtLoadStr(608, {m_layer->layerName, m_count + 1}, QStringLiteral("Ebene %s: %d Objekte")));
        if ((m_count + 1) % datasourceTxt_messagesEvery != 0) return true;
        windowsFunc_processMessages();
        if (geoData_structureCounter != m_structure) {
            debugMessage_writeError(kModule, QStringLiteral("Text file %1: the layers changed while "
                                                            "loading; reading stopped after %2 records.")
                                                 .arg(m_dataFile)
                                                 .arg(m_count));
            return false;
        }
        m_layer = &m_geoSet.aLayers[size_t(m_layerIndex)];
        return true;
    }

    TGeoSet& m_geoSet;
    const int m_layerIndex;
    const QString& m_dataFile;
    const QChar m_delimiter;
    RecordScanner m_scanner;
    TLayer* m_layer = nullptr;
    int m_structure = 0;
    int m_xIdx = -1;
    int m_yIdx = -1;
    int m_columnCount = 0;
    bool m_hasCoordinates = false;
    int m_count = 0;  // the records read
    QString m_buffer;
    QString m_values;
};

} // namespace

void datasourceTxt_setRecordHook(std::function<void(int)> hook) { recordHook() = std::move(hook); }

QChar datasourceTxt_chooseDelimiter(QStringView header)
{
    if (header.contains(u'\t')) return u'\t';
    if (header.contains(u';')) return u';';
    if (header.contains(u',')) return u',';
    return u'\t';
}

void datasourceTxt_splitLine(QStringView line, TStringList& fields, QChar delimiter)
{
    fields.clear();
    QString buffer;
    forEachField(line, delimiter, buffer, [&](QStringView field) { fields.add(field.toString()); });
}

void datasourceTxt_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    if (!open.found()) return;
    const QString& dataFile = open.dataFile();
    const QString& existing = open.existing();
    bool readOnly = open.readOnly();
    QString text;
    QString readError;
    try {
        // After a read error the rows read whole before it are shown, read-only, and the user told.
        text = text_readFileWithBom(fileCacheLocal_getCachedFile(existing), &readError);
    } catch (const std::exception& ex) {
        debugMessage_writeError(kModule, QStringLiteral("Text file %1: %2").arg(dataFile, QString::fromLocal8Bit(ex.what())));
        return;
    }
    if (!readError.isEmpty()) {
        formatFiles_reportReadError(kModule, dataFile, readError);
        readOnly = true;
    }
    if (!hasSecondLine(text)) return;
    open.showFileText();
    TxtLayerLoad(geoSet, open.fileLayer(geoSet, layerIndex), dataFile, text).run(readOnly);
}
