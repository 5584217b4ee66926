// The VXM writer: one layer as a table block, a whole geo set as a new file, and one layer saved back
// into its file (appended, as the file's only table, or in place of its block among other tables).
// Every file is written completely in memory first and then replaces the target atomically, so that
// a failure never leaves a cut file behind.
#include "formats/datasourcevxm.h"

#include "formats/formatfiles.h"
#include "foundation/ansi.h"
#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/geommultipart.h"
#include "platform/system.h"

#include <QFile>
#include <climits>
#include <cmath>
#include <exception>

namespace {

const QString kModule = QStringLiteral("datasourceVxm");

bool startsWithAZ(QStringView line, QStringView prefix)
{
    return line.size() >= prefix.size() && strings_compareText(line.left(prefix.size()), prefix) == 0;
}

// Line breaks (CR LF, CR or LF) and NUL characters in the names of one table: the reader splits the
// file into lines first and ends the text at a NUL, so each becomes one blank; the table's writer says
// how many names it changed.
int& namesWithBreaks()
{
    static int count = 0;
    return count;
}

QString withoutBreaks(const QString& text)
{
    bool found = false;
    for (QChar c : text)
        found = found || c == u'\r' || c == u'\n' || c == u'\0';
    if (!found)
        return text;
    ++namesWithBreaks();
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;  // CR LF is one break
        clean += (c == u'\r' || c == u'\n' || c == u'\0') ? QChar(u' ') : c;
    }
    return clean;
}

// Names, types, domain values and property names are written as they are unless they hold what the
// line syntax would split or strip: then they go in double quotes with inner quotes doubled, which
// the keyword-line parser reads back unchanged.
QString nameItem(const QString& name)
{
    const QString text = withoutBreaks(name);
    bool needsQuotes = false;
    for (QChar c : text)
        needsQuotes = needsQuotes || c == u',' || c == u';' || c == u'"' || c == u'\t';
    needsQuotes = needsQuotes || text.startsWith(u' ') || text.startsWith(u'=') || text.endsWith(u' ');
    if (!needsQuotes)
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString quotedItem(const QString& text)
{
    QString quoted = withoutBreaks(text);
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString escapedValue(const QString& value)
{
    QString s = strings_encodeXmlChars(value);
    if (s.startsWith(u' '))
        s.replace(0, 1, QStringLiteral("&#32;"));
    if (s.endsWith(u' '))
        s.replace(s.size() - 1, 1, QStringLiteral("&#32;"));
    return s;
}

QString timestamp()
{
    QString program = fileFunc_extractFileName(platform_programPath());
    const qsizetype dot = program.lastIndexOf(u'.');
    if (dot > 0)
        program.truncate(dot);
    return FormatDateTime(u"yyyymmdd\".\"hhnnsszzz", dateTime_now()) + QLatin1Char('-') + program;
}

QString typeLine(int graphicType)
{
    static const char* const names[] = {"POINT", "LINE", "SHAPE", "LABEL", "DIM", "MT", "LEGEND"};
    if (graphicType >= 1 && graphicType <= 7)
        return QStringLiteral("TYPE = %1;").arg(QLatin1String(names[graphicType - 1]));
    return QStringLiteral("TYPE = ATTR;");
}

void reportSaveError(const QString& format, const QString& fileName)
{
    debugMessage_showUserMessage(language_fmtLoadStr(503, {fileName}, format));
}

}  // namespace

namespace {

using LineWriter = std::function<void(const QString&)>;

// The table's properties with the save's time stamp among them (kept in memory), or the time stamp
// alone.
void writeProperties(TLayer& layer, const LineWriter& writeLine)
{
    const QString stamp = timestamp();
    if (layer.slProperties.isEmpty()) {
        writeLine(QStringLiteral("TABPROPERTY = \"lastsavetimestamp\", \"") + stamp + QStringLiteral("\";"));
        return;
    }
    layer.slProperties.setValue(QStringLiteral("lastsavetimestamp"), stamp);
    for (const QString& entry : layer.slProperties) {
        QString name, value;
        strings_splitNameValue(entry, name, value);
        writeLine(QStringLiteral("TABPROPERTY = ") + quotedItem(name) + QStringLiteral(", \"") +
                  strings_encodeXmlChars(value) + QStringLiteral("\";"));
    }
}

// The columns: one COLUMN line each (with its domain values) once a column has a type, domain values
// or meta information, else their names on one COLUMNS line.
void writeColumns(const TLayer& layer, const LineWriter& writeLine)
{
    if (layer.aColumns.empty()) return;
    bool typed = false, withMeta = false;
    for (const TColumn& c : layer.aColumns) {
        typed = typed || !c.colType.isEmpty() || !c.aDomainValues.empty();
        withMeta = withMeta || !c.colMetaInfo.isEmpty();
    }
    if (!typed && !withMeta) {
        QStringList names;
        for (const TColumn& c : layer.aColumns)
            names.append(nameItem(c.name));
        writeLine(QStringLiteral("COLUMNS = ") + names.join(QStringLiteral(", ")) + QLatin1Char(';'));
        return;
    }
    for (const TColumn& c : layer.aColumns) {
        QString line = QStringLiteral("COLUMN = ") + nameItem(c.name) + QStringLiteral(", ") + quotedItem(c.colType);
        if (withMeta)
            line += QStringLiteral(", ") + quotedItem(c.colMetaInfo);
        writeLine(line + QLatin1Char(';'));
        for (const TDomainValue& d : c.aDomainValues)
            writeLine(QStringLiteral("DOMAINLISTVALUE = ") + quotedItem(d.value) + QStringLiteral(", ") +
                      quotedItem(d.descr) + QLatin1Char(';'));
    }
}

// An element's points, a SUBGEOM line before each part after the first; a point that cannot be
// written is left out.
void writePoints(const TPntArray& pnts, const LineWriter& writeLine)
{
    int part = 0;
    for (size_t i = 0; i < pnts.size(); ++i) {
        const TPnt& p = pnts[i];
        if (i > 0 && p.seqIndex != pnts[i - 1].seqIndex)
            writeLine(QStringLiteral("SUBGEOM = %1;").arg(++part));
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        QString line = QLatin1String(p.isArcPnt ? "ARCPT = " : "POINT = ") + strings_floatToStrPoint(p.x) +
                       QStringLiteral(", ") + strings_floatToStrPoint(p.y);
        if (std::isfinite(p.z) && p.z != 0 && std::fabs(p.z - geoData_missingCoordinate) > 1)
            line += QStringLiteral(", ") + strings_floatToStrPoint(p.z);
        writeLine(line + QLatin1Char(';'));
    }
}

} // namespace

int datasourceVxm_writeTable(TGeoSet& geoSet, int layerIndex, const std::function<void(const QString&)>& writeLine,
                             double clipXl, double clipYl, double clipXh, double clipYh)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()))
        return 0;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    namesWithBreaks() = 0;
    writeLine(QStringLiteral("TABLE = ") + nameItem(layer.tableName) + QLatin1Char(';'));
    writeProperties(layer, writeLine);
    writeLine(typeLine(layer.graphicType));
    writeColumns(layer, writeLine);
    if (const int changed = namesWithBreaks(); changed > 0)
        debugMessage_write(kModule, 1,
                           QStringLiteral("Warning: table \"%1\": line breaks in %2 names (table, property, column, "
                                          "type or domain value) written as blanks.")
                               .arg(withoutBreaks(layer.tableName))
                               .arg(changed));

    const bool clip = !std::isnan(clipXl) && !std::isnan(clipYl) && !std::isnan(clipXh) && !std::isnan(clipYh);
    const int count = std::min<int>(layer.elementCount, int(layer.aElements.size()));
    int written = 0;
    TPntArray pnts;
    for (int e = 0; e < count; ++e) {
        const TElement& elem = layer.aElements[size_t(e)];
        if (elem.isDeleted)
            continue;
        if (clip && !(elem.xl <= clipXh && elem.yl <= clipYh && elem.xh >= clipXl && elem.yh >= clipYl))
            continue;
        QStringList vals;
        for (size_t c = 0; c < layer.aColumns.size(); ++c)
            vals.append(QLatin1Char('"') + escapedValue(geoData_getValue(elem, int(c))) + QLatin1Char('"'));
        writeLine(QStringLiteral("DATA = ") + vals.join(QStringLiteral(", ")) + QLatin1Char(';'));

        geoData_getElemPoints(geoSet, layerIndex, e, pnts);
        if (clip)
            geom_clipToRect(pnts, layer.graphicType == gtShape, clipXl, clipYl, clipXh, clipYh);
        writePoints(pnts, writeLine);
        ++written;
    }
    return written;
}

void datasourceVxm_saveGeoSet(TGeoSet& geoSet, const QString& fileName, bool onlyVisibleLayers, double clipXl,
                              double clipYl, double clipXh, double clipYh)
{
    try {
        QStringList lines;
        auto add = [&lines](const QString& line) { lines.append(line); };
        for (int i = 0; i < int(geoSet.aLayers.size()); ++i) {
            if (onlyVisibleLayers && !geoSet.aLayers[size_t(i)].isDisplay)
                continue;
            datasourceVxm_writeTable(geoSet, i, add, clipXl, clipYl, clipXh, clipYh);
            lines.append(QString());
        }
        QString error;
        if (!formatFiles_writeAtomic(fileName, ansi_encodeLines(lines), &error))
            throw EFileError(error);
        fileCacheLocal_informFileSave(fileName);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Exception save vxm file=%1: %2").arg(fileName, QString::fromLocal8Bit(e.what())));
        reportSaveError(QStringLiteral("Datei \"%s\" kann nicht gespeichert werden."), fileName);
    }
}

namespace {

// The file a layer is saved to: the given name (or the file found for it), else the layer's own
// file, which must exist; empty when there is none.
QString saveTarget(const TLayer& layer, const QString& fileName)
{
    if (fileName.isEmpty()) return fileFunc_findExistingFile(layer.dataFilename);
    const QString existing = fileFunc_findExistingFile(fileName);
    return existing.isEmpty() ? fileName : existing;
}

// True when a line starts a table block; keyword and values are then its parts.
bool isTableLine(const QString& line, QString& keyword, TStringList& values)
{
    if (!startsWithAZ(line, u"table")) return false;
    strings_parseKeywordLine(line, keyword, values);
    return true;
}

// Which tables the file's lines hold: the named one and others.
void findTables(const QStringList& old, const QString& tableName, bool& ownTable, bool& otherTables)
{
    ownTable = otherTables = false;
    for (const QString& line : old) {
        QString keyword;
        TStringList values;
        if (!isTableLine(line, keyword, values) || strings_compareText(keyword, u"table") != 0) continue;
        if (strings_compareText(values.at(0), tableName) == 0)
            ownTable = true;
        else
            otherTables = true;
    }
}

// The file's lines with the named table's block replaced by the new one (appended when the file
// lacks it).
QStringList withTableReplaced(const QStringList& old, const QStringList& table, const QString& tableName, bool ownTable)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = old.size();
    while (i < n) {
        const QString& line = old[i];
        bool replace = false;
        QString keyword;
        TStringList values;
        if (isTableLine(line, keyword, values)) {
            if (datasourceVxm_developerMode)
                datasourceVxm_appendSaveLog(QStringLiteral("  %1 found in line %2").arg(line).arg(i));
            replace = strings_compareText(keyword, u"table") == 0 && strings_compareText(values.at(0), tableName) == 0;
        }
        if (!replace) {
            out.append(line);
            ++i;
            continue;
        }
        ++i;
        while (i < n && !startsWithAZ(old[i], u"table"))
            ++i;
        if (datasourceVxm_developerMode)
            datasourceVxm_appendSaveLog(QStringLiteral("  table to replace ends in line %1").arg(i));
        out += table;
        out.append(QString());
        if (i >= n) out.append(QString());
    }
    if (!ownTable) {
        out += table;
        out.append(QString());
    }
    return out;
}

// The lines the file holds after the save: the old ones with the table appended, or the table alone
// when the file holds no other table, or the old ones with the table's block replaced.
QStringList savedLines(const QStringList& old, bool exists, const QStringList& table, const QString& target,
                       const QString& tableName, bool doAppend)
{
    if (doAppend) {
        if (datasourceVxm_developerMode)
            datasourceVxm_appendSaveLog(QStringLiteral("  append file."));
        debugMessage_write(kModule, 5, QStringLiteral("append file"));
        debugMessage_write(kModule, 5, QStringLiteral("save vxm file=%1 table=%2").arg(target, tableName));
        QStringList out = old;
        if (exists) out << QString() << QString();
        out += table;
        return out;
    }
    // Whether the file holds other tables is decided from the file itself: then only this table's
    // block is replaced (or the block is appended when the file lacks it).
    bool ownTable = false, otherTables = false;
    findTables(old, tableName, ownTable, otherTables);
    if (!otherTables) {
        if (datasourceVxm_developerMode)
            datasourceVxm_appendSaveLog(QStringLiteral("  rewrite file."));
        debugMessage_write(kModule, 2, QStringLiteral("save vxm file=%1").arg(target));
        return table;
    }
    QStringList out = withTableReplaced(old, table, tableName, ownTable);
    debugMessage_write(kModule, 5, QStringLiteral("save vxm file=%1").arg(target));
    return out;
}

// Writes the layer's table into the target file as savedLines puts it together. The file's old text
// goes into what is written: when it ended early at a NUL byte, nothing is written and the result is
// the NUL's offset; otherwise -1.
qint64 writeLayerFile(TGeoSet& geoSet, int layerIndex, const QString& target, bool doAppend)
{
    QStringList table;
    datasourceVxm_writeTable(geoSet, layerIndex, [&table](const QString& l) { table.append(l); }, NAN, NAN, NAN, NAN);
    const bool exists = fileFunc_fileExists(target);
    QStringList old;
    if (exists) {
        qint64 cutAt = -1;
        const QByteArray bytes = formatFiles_readTextBytes(target, nullptr, &cutAt);
        if (cutAt >= 0)
            return cutAt;
        TStringList read;
        read.setText(ansi_decode(bytes));
        old = read.items();
    }
    const QStringList out =
        savedLines(old, exists, table, target, geoSet.aLayers[size_t(layerIndex)].tableName, doAppend);
    QString error;
    if (!formatFiles_writeAtomic(target, ansi_encodeLines(out), &error)) throw EFileError(error);
    fileCacheLocal_informFileSave(target);
    return -1;
}

} // namespace

bool datasourceVxm_saveLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName, bool doAppend)
{
    if (layerIndex < 0 || layerIndex >= int(geoSet.aLayers.size()))
        return false;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    if (datasourceVxm_developerMode) {
        datasourceVxm_appendSaveLog(QStringLiteral("Save vxm data: table=\"%1\" elems=%2 file=\"%3\"")
                                        .arg(layer.tableName)
                                        .arg(layer.elementCount)
                                        .arg(layer.dataFilename));
        datasourceVxm_makeBackup(layer.dataFilename);
    }
    debugMessage_setProgressText(language_fmtLoadStr(604, {layer.tableName}, QStringLiteral("Speichere Daten...  (%s)")));
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressMax(int(std::min<size_t>(layer.aPoints.size(), INT_MAX)));

    const QString target = saveTarget(layer, fileName);
    if (target.isEmpty()) {
        debugMessage_write(kModule, 1,
                           QStringLiteral("Exception save leg file=%1: target does not exists").arg(layer.dataFilename));
        reportSaveError(QStringLiteral("Datei '%s' kann nicht gespeichert werden."), layer.dataFilename);
        return false;
    }

    qint64 cutAt = -1;
    try {
        cutAt = writeLayerFile(geoSet, layerIndex, target, doAppend);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("Exception save vxm file=%1: %2").arg(target, QString::fromLocal8Bit(e.what())));
        reportSaveError(QStringLiteral("Datei '%s' kann nicht gespeichert werden."), target);
        debugMessage_setProgressPosition(0);
        debugMessage_setProgressText(QString());
        return false;
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
    if (cutAt >= 0) {
        // The file keeps the bytes after its NUL, which the text read from it would lose.
        const QString text =
            QStringLiteral("Datei '%1' beschädigt ab Byte %2; sie wird nicht überschrieben.").arg(target).arg(cutAt);
        debugMessage_write(kModule, 1, QStringLiteral("save vxm file=%1 refused: %2").arg(target, text));
        debugMessage_showUserMessage(text);
        return false;
    }
    return true;
}

QString datasourceVxm_makeBackup(const QString& fileName)
{
    const QString source = fileFunc_findExistingFile(fileName);
    if (source.isEmpty())
        return QString();
    const QString base = fileFunc_changeFileExt(source, QStringLiteral(".bak"));
    QString name = base;
    for (int n = 1; QFile::exists(name); ++n)
        name = base + QString::number(n);
    if (!QFile::copy(source, name))
        return QString();
    if (datasourceVxm_developerMode)
        datasourceVxm_appendSaveLog(QStringLiteral("  backup file: %1").arg(name));
    return name;
}

QString datasourceVxm_saveLogFileName()
{
    return fileFunc_getTempFolder() + QStringLiteral("/logDataSave.txt");
}

void datasourceVxm_appendSaveLog(const QString& text)
{
    // The per-run temporary folder is private to the process; a failed log line is not an error of the save.
    formatFiles_appendBytes(datasourceVxm_saveLogFileName(), ansi_encode(text + QStringLiteral("\r\n")));
}
