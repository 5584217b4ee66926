#include "interlis/datasourceinterlis.h"

#include <QFile>

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/layerbudget.h"
#include "interlis/interlis1_shared.h"

namespace {

const QString kModule = QStringLiteral("datasourceInterlis");

TIliDefModelDescr s_model;
QString s_fileName;
TStringList s_lines;
std::vector<int> s_tableStartLines;

// The file's lines with CONT lines joined to the line before them. Lines end with CR LF, LF or CR;
// CR CR LF (a second text-mode conversion of a CR LF file) is one line end too. NUL bytes are dropped:
// they are no part of a value (XML cannot carry them either). A transfer without an ENDE line was cut
// off; its last line is dropped when the cut went through it: when the file does not end with a line
// end, or when the line asks for a continuation that is not there. hasEnde tells whether ENDE was
// found.
TStringList logicalLines(QString text, bool& hasEnde)
{
    text.replace(QStringLiteral("\r\r\n"), QStringLiteral("\r\n"));
    text.remove(QChar(0));
    TStringList raw;
    raw.setText(text);
    hasEnde = false;
    for (const QString& line : raw)
        if (itfread::keyword(line) == u"ENDE") {
            hasEnde = true;
            break;
        }
    if (!hasEnde && !text.isEmpty() && !text.endsWith(u'\n') && !text.endsWith(u'\r'))
        raw.removeAt(raw.count() - 1);
    TStringList out;
    for (const QString& line : raw) {
        if (out.count() > 0 && itfread::keyword(line) == u"CONT") {
            QString& prev = out[out.count() - 1];
            prev = prev.trimmed();
            if (prev.endsWith(u'\\')) prev.chop(1);
            prev += line.mid(4).trimmed();
        } else {
            out.add(line);
        }
    }
    if (!hasEnde && out.count() > 0 && out[out.count() - 1].trimmed().endsWith(u'\\')) out.removeAt(out.count() - 1);
    return out;
}

bool isReadOnlyFile(const QString& fileName) { return fileFunc_isReadOnly(fileName); }

}  // namespace

void datasourceInterlis_getModelDescr(TIliDefModelDescr& model) { model = s_model; }
const TIliDefModelDescr& datasourceInterlis_model() { return s_model; }
const QString& datasourceInterlis_heldFileName() { return s_fileName; }
const TStringList& datasourceInterlis_heldLines() { return s_lines; }
const std::vector<int>& datasourceInterlis_tableStartLines() { return s_tableStartLines; }

void datasourceInterlis_clear()
{
    s_model = TIliDefModelDescr();
    s_fileName.clear();
    s_lines.clear();
    s_tableStartLines.clear();
}

bool datasourceInterlis_isInterlis1File(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QString first = ansi_decode(f.readLine(4096)).trimmed();
    const QString kw = itfread::keyword(first);
    return kw == u"SCNT" || kw == u"MODL";
}

namespace {

// The first MODL line of the lines; -1 when there is none.
int modelLineOf(const TStringList& lines)
{
    for (qsizetype i = 0; i < lines.count(); ++i)
        if (itfread::keyword(lines[i]) == u"MODL") return int(i);
    return -1;
}

// The line of each table of the held model in the held lines (its TABL line; 0 when it has none).
void findTableStartLines()
{
    s_tableStartLines.assign(s_model.aTables.size(), 0);
    QString topic;
    for (qsizetype i = 0; i < s_lines.count(); ++i) {
        const QString kw = itfread::keyword(s_lines[i]);
        if (kw == u"TOPI") topic = datasourceInterlis_getBlankWord(s_lines[i], 1);
        else if (kw == u"TABL") {
            const QString table = datasourceInterlis_getBlankWord(s_lines[i], 1);
            const int t = iliDef_findTable(s_model, table, topic);
            if (t >= 0) s_tableStartLines[size_t(t)] = int(i);
            else
                debugMessage_write(kModule, 0, QStringLiteral("Table ") + topic + u'/' + table +
                                                   QStringLiteral(" not found in Interlis-Definition."));
        }
    }
}

// Reads the file and its model into the held state (nothing is held when the model is not found).
void holdFile(const QString& file, const QString& iliFileName)
{
    s_fileName.clear();
    s_lines.clear();
    s_tableStartLines.clear();
    debugMessage_setProgressText(language_loadStr(4103, QStringLiteral("Lese Interlis file...")));
    windowsFunc_processMessages(false);
    TStringList lines;
    const bool exists = !file.isEmpty() && fileFunc_fileExists(file);
    bool hasEnde = false;
    if (exists) lines = logicalLines(text_readFileWithBom(file), hasEnde);
    QString modelName;
    const int modl = modelLineOf(lines);
    if (modl >= 0) modelName = datasourceInterlis_getBlankWord(lines[modl], 1);
    const QString iliFile = itfread::locateModelFile(iliFileName, modelName, file);
    if (iliFile.isEmpty()) {
        // Without a model nothing of this file can be read; the model of an earlier file must not give
        // this file its tables.
        s_model = TIliDefModelDescr();
        return;
    }
    s_fileName = file;
    s_lines = lines;
    itfread::readModel(s_model, iliFile, modelName, kModule);
    if (exists && !hasEnde) itfread::reportMissingEnd(file);
    findTableStartLines();
}

// The number of objects and points of the table whose TABL line is i.
void countTable(int i, int& objects, int& points)
{
    objects = 0;
    points = 0;
    for (int k = i + 1; k < s_lines.count(); ++k) {
        const QString kk = itfread::keyword(s_lines[k]);
        if (kk == u"TABL") break;
        if (kk == u"OBJE") ++objects;
        else if (kk == u"STPT" || kk == u"LIPT" || kk == u"ARCP") ++points;
    }
}

// Reads the held lines from line start on into the layers (into layerIndex only, when it is a layer:
// its table, up to its ETAB). current receives the layer being filled, usedPoints its points. The
// objects of model tables the layer budget gave no layer are counted as left out.
void readHeldLines(TGeoSet& geoSet, int layerIndex, int firstNew, int start, QString topic, int& current,
                   int& usedPoints, GeoLayerBudget& budget)
{
    const int lineCount = int(s_lines.count());
    int modelTable = -1, lastElem = -1;
    for (int i = start; i < lineCount; ++i) {
        debugMessage_setProgressPosition(i);
        const QString& line = s_lines[i];
        const QString kw = itfread::keyword(line);
        if (kw == u"TOPI") {
            topic = datasourceInterlis_getBlankWord(line, 1);
        } else if (kw == u"TABL") {
            itfread::endTable(geoSet, current, usedPoints, lastElem);
            const QString table = datasourceInterlis_getBlankWord(line, 1);
            modelTable = iliDef_findTable(s_model, table, topic);
            current = itfread::tableLayer(geoSet, layerIndex, firstNew, s_model, modelTable, topic + u'/' + table);
            int objects = 0, points = 0;
            if (current >= 0) {
                TLayer& layer = geoSet.aLayers[size_t(current)];
                countTable(i, objects, points);
                if (layer.graphicType == gtPoint) points += objects;
                itfread::prepareLayer(layer, objects, points);
                itfread::beginTable(layer, s_model.aTables[size_t(modelTable)]);
            } else if (layerIndex < 0 && modelTable >= 0) {
                countTable(i, objects, points);
                budget.leaveOut(objects);
            }
        } else if (kw == u"ETAB") {
            if (layerIndex >= 0 && current == layerIndex) break;
        } else {
            itfread::readDataLine(geoSet, current, kw, line, true, lastElem, usedPoints);
        }
    }
}

}  // namespace

void datasourceInterlis_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                  const QString& iliFileName)
{
    LoadingScope loading;
    DecimalSeparatorScope separator(u'.');
    if (layerIndex < -1 || layerIndex >= int(geoSet.aLayers.size())) return;
    QString file = fileName;
    if (layerIndex < 0)
        debugMessage_write(kModule, 3, QStringLiteral("load all layers from file %1").arg(fileName));
    else {
        const TLayer& l = geoSet.aLayers[size_t(layerIndex)];
        debugMessage_write(kModule, 3, QStringLiteral("load layer %1 (%2) from file %3")
                                           .arg(layerIndex)
                                           .arg(l.tableName, l.dataFilename));
        file = l.dataFilename;
    }
    windowsFunc_processMessages(false);
    int current = -1, usedPoints = 0;
    GeoLayerBudget budget(file.isEmpty() ? iliFileName : file);
    try {
        if (layerIndex < 0 || !text_sameText(file, s_fileName)) holdFile(file, iliFileName);
        const bool readOnly = isReadOnlyFile(file);
        const int firstNew = int(geoSet.aLayers.size());
        itfread::addLayersOrSetReadOnly(geoSet, layerIndex, s_model, file, readOnly, budget);
        debugMessage_setProgressMax(int(s_lines.count()));
        int start = 0;
        bool loadNothing = false;
        QString topic;
        if (layerIndex >= 0) {
            const QString name = geoSet.aLayers[size_t(layerIndex)].tableName;
            const qsizetype slash = name.indexOf(u'/');
            const int t = slash < 0 ? -1 : iliDef_findTable(s_model, name.mid(slash + 1), name.left(slash));
            if (t >= 0 && size_t(t) < s_tableStartLines.size()) {
                start = s_tableStartLines[size_t(t)];
                topic = s_model.aTables[size_t(t)].topicName;  // the TOPI line lies before the start
            } else {
                loadNothing = true;
            }
        }
        if (!loadNothing) readHeldLines(geoSet, layerIndex, firstNew, start, topic, current, usedPoints, budget);
        if (current >= 0) itfread::finishLayer(geoSet, current, usedPoints);
        current = -1;
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 0, QStringLiteral("Exception reading interlis file \"%1\": %2")
                                           .arg(file, QString::fromUtf8(e.what())));
    }
    budget.report(kModule);
    debugMessage_setProgressPosition(0);
    windowsFunc_processMessages(false);
}
