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

// The lines of a text as views into it, split at CR LF, LF or CR; a trailing break adds no line
// (the rule of text_splitLines, without a copy of every line).
std::vector<QStringView> lineViews(QStringView text)
{
    std::vector<QStringView> lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r') continue;
        lines.push_back(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.push_back(text.sliced(start));
    return lines;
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

void resetProgress()
{
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
}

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
    LoadingScope loading;
    debugMessage_setProgressText(language_loadStr(601, QStringLiteral("Lade Daten...")));
    debugMessage_setProgressPosition(0);

    QString dataFile = fileName;
    if (layerIndex >= 0) {
        const TLayer* layer = geoData_layer(geoSet, layerIndex);
        if (!layer) {
            resetProgress();
            return;
        }
        dataFile = layer->dataFilename;
    }
    const QString existing = fileFunc_findExistingFile(dataFile);
    if (existing.isEmpty()) {
        resetProgress();
        return;
    }

    const bool readOnly = formatFiles_isReadOnly(existing);
    QString text;
    try {
        text = text_readFileWithBom(fileCacheLocal_getCachedFile(existing));
    } catch (const std::exception& ex) {
        debugMessage_writeError(kModule, QStringLiteral("Text file %1: %2").arg(dataFile, QString::fromLocal8Bit(ex.what())));
        resetProgress();
        return;
    }
    const std::vector<QStringView> lines = lineViews(text);
    if (lines.size() < 2) {
        resetProgress();
        return;
    }
    debugMessage_setProgressText(
        language_fmtLoadStr(602, {fileFunc_extractFileName(dataFile)}, QStringLiteral("Lade Daten...  (%s)")));

    if (layerIndex < 0) {
        layerIndex = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        layer.layerName = fileFunc_extractFileName(dataFile);
        layer.tableName = layer.layerName;
        layer.dataFilename = dataFile;
    }
    const int structure = geoData_structureCounter;
    TLayer* layer = &geoSet.aLayers[size_t(layerIndex)];
    layer->isReadOnlyUserSet = readOnly;
    layer->isReadOnlyData = readOnly;

    // Header: the delimiter, the columns and the coordinate columns (the last of each name counts).
    const QChar delimiter = datasourceTxt_chooseDelimiter(lines[0]);
    QString buffer;
    layer->aColumns.clear();
    int xIdx = -1;
    int yIdx = -1;
    forEachField(lines[0], delimiter, buffer, [&](QStringView field) {
        TColumn column;
        column.name = field.toString();
        if (isNamed(column.name, u"x", u"xcoord")) xIdx = int(layer->aColumns.size());
        if (isNamed(column.name, u"y", u"ycoord")) yIdx = int(layer->aColumns.size());
        layer->aColumns.push_back(std::move(column));
    });
    const int columnCount = int(layer->aColumns.size());
    const bool hasCoordinates = xIdx >= 0 && yIdx >= 0;
    if (hasCoordinates) {
        layer->graphicType = gtPoint;
        layer->pointXCoordName = layer->aColumns[size_t(xIdx)].name;
        layer->pointYCoordName = layer->aColumns[size_t(yIdx)].name;
        layer->pointXCoordIdx = xIdx;
        layer->pointYCoordIdx = yIdx;
    }

    layer->elementCount = 0;
    layer->pointCount = 0;
    layer->aElements.clear();
    layer->aPoints.clear();
    debugMessage_setProgressMax(int(std::min<size_t>(lines.size(), size_t(std::numeric_limits<int>::max()))));

    int n = 0;
    try {
        const size_t records = lines.size() - 1;
        layer->aElements.resize(records);
        if (hasCoordinates) layer->aPoints.reserve(records);

        QString values;
        for (size_t i = 1; i < lines.size(); ++i) {
            const QStringView line = lines[i];
            if (line.isEmpty()) continue;
            if (recordHook()) recordHook()(n);

            // Attribute string: one escaped value and "#" per column the line has a field for.
            values.clear();
            int k = 0;
            double x = kNaN;
            double y = kNaN;
            qsizetype xStart = -1, xEnd = -1, yStart = -1, yEnd = -1;
            forEachField(line, delimiter, buffer, [&](QStringView field) {
                if (k < columnCount) {
                    const qsizetype start = values.size();
                    appendEncoded(values, field);
                    if (k == xIdx) {
                        x = strings_strToFloatDef(field, kNaN);
                        xStart = start;
                        xEnd = values.size();
                    }
                    if (k == yIdx) {
                        y = strings_strToFloatDef(field, kNaN);
                        yStart = start;
                        yEnd = values.size();
                    }
                    values += u'#';
                }
                ++k;
            });

            TElement& element = layer->aElements[size_t(n)];
            element.objectId = n;
            element.isDisplay = true;
            element.isDeleted = false;
            element.isSelected = false;
            element.startPointIndex = -1;
            element.endPointIndex = -1;
            if (hasCoordinates && !std::isnan(x) && !std::isnan(y)) {
                // What geoData_setElemPoints does for a one-point geometry of a new element, without
                // its search for room: the point goes to the append position, and the coordinate
                // columns hold the coordinates as the data model writes them ("." as separator).
                if (xStart > yStart) {
                    values.replace(xStart, xEnd - xStart, strings_floatToStrPoint(x));
                    values.replace(yStart, yEnd - yStart, strings_floatToStrPoint(y));
                } else {
                    values.replace(yStart, yEnd - yStart, strings_floatToStrPoint(y));
                    values.replace(xStart, xEnd - xStart, strings_floatToStrPoint(x));
                }
                layer->aPoints.push_back(TPnt{x, y, 0, false, n, 0});
                element.startPointIndex = layer->pointCount;
                element.endPointIndex = layer->pointCount;
                ++layer->pointCount;
            }
            element.sColumnValues = values;

            ++n;
            if ((n + 1) % datasourceTxt_progressEvery == 0) {
                debugMessage_setProgressPosition(int(i));
                debugMessage_setProgressText(
                    language_fmtLoadStr(608, {layer->layerName, n + 1}, QStringLiteral("Ebene %s: %d Objekte")));
                if ((n + 1) % datasourceTxt_messagesEvery == 0) {
                    windowsFunc_processMessages();
                    // Whatever ran meanwhile may have removed or added layers: this one is then no
                    // longer ours to fill.
                    if (geoData_structureCounter != structure) {
                        debugMessage_writeError(kModule, QStringLiteral("Text file %1: the layers changed while "
                                                                        "loading; reading stopped after %2 records.")
                                                             .arg(dataFile)
                                                             .arg(n));
                        resetProgress();
                        return;
                    }
                    layer = &geoSet.aLayers[size_t(layerIndex)];
                }
            }
        }
    } catch (const std::exception& ex) {
        // The records read so far stay; the layer is finished with them below.
        debugMessage_writeError(kModule, QStringLiteral("Text file %1: %2; %3 records read.")
                                             .arg(dataFile, QString::fromLocal8Bit(ex.what()))
                                             .arg(n));
    }

    layer->elementCount = n;
    layer->aElements.resize(size_t(n));
    geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
    geoSet.aLayers[size_t(layerIndex)].isInvalidData = false;
    resetProgress();
}
