#include <climits>
#include <new>
#include <utility>

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/layerbudget.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/interlis1_shared.h"
#include "platform/wholefile.h"

namespace {

const QString kModule = QStringLiteral("datasourceInterlisBigData");

TIliDefModelDescr s_model;
QString s_fileName;
std::vector<TItfTableDescr> s_tables;
// The held file has an ENDE line. Without one the file was cut off, and a last line that the cut went
// through is not read.
bool s_hasEnde = false;

// Sequential reading of Windows-1252 lines ended by CR LF, LF or CR, with 64-bit positions. CR CR LF,
// which a second text-mode conversion of a CR LF file makes, is one line end too. NUL bytes are
// dropped: they are no part of a value (XML cannot carry them either). A file that is not there gives
// no line; one that cannot be opened or read to its end throws EFileError with the file, the byte and
// the reason, as the read of the whole file does: a read error is never taken for the end of the file.
class LineReader {
public:
    explicit LineReader(const QString& fileName) : m_file(fileName)
    {
        m_open = m_file.open();
        if (!m_open && !m_file.missing()) throw EFileError(m_file.failureText());
    }
    bool isOpen() const { return m_open; }
    qint64 position() const { return m_pos; }
    // The line read last ended with a line end (not with the end of the file).
    bool terminated() const { return m_terminated; }
    bool readLine(QString& line)
    {
        if (!m_open) return false;
        QByteArray bytes;
        bool any = false;
        m_terminated = false;
        char c;
        while (getChar(c)) {
            any = true;
            if (c == '\n') {
                m_terminated = true;
                break;
            }
            if (c == '\r') {
                char d = 0;
                if (peekChar(0, d) && d == '\n') {
                    getChar(d);
                } else if (d == '\r' && peekChar(1, d) && d == '\n') {
                    getChar(d);
                    getChar(d);
                }
                m_terminated = true;
                break;
            }
            if (c != '\0') bytes.append(c);
        }
        line = ansi_decode(bytes);
        return any;
    }
    // A physical line and its continuations ('\' at the end of the trimmed text). With dropCut, a
    // logical line that the end of the file cuts (its last physical line has no line end, or its
    // continuation is missing) is not returned.
    bool readLogicalLine(QString& line, bool dropCut)
    {
        if (!readLine(line)) return false;
        if (dropCut && !m_terminated) return false;
        for (;;) {
            QString t = line.trimmed();
            if (!t.endsWith(u'\\')) break;
            QString next;
            const bool more = readLine(next);
            if (dropCut && (!more || !m_terminated)) return false;
            if (!more) break;
            t.chop(1);
            line = t + next.mid(4).trimmed();
        }
        return true;
    }

private:
    // The next block of the file behind the bytes not yet taken; false when there are none.
    bool fill()
    {
        QByteArray next = m_file.read(1 << 16);
        if (m_file.failed()) throw EFileError(m_file.failureText());
        m_buffer = m_bufPos < m_buffer.size() ? m_buffer.mid(m_bufPos) + next : std::move(next);
        m_bufPos = 0;
        return !m_buffer.isEmpty();
    }
    bool getChar(char& c)
    {
        if (m_bufPos >= m_buffer.size() && !fill()) return false;
        c = m_buffer[m_bufPos++];
        ++m_pos;
        return true;
    }
    // The byte `ahead` bytes after the next one, without reading it.
    bool peekChar(qsizetype ahead, char& c)
    {
        if (m_bufPos + ahead >= m_buffer.size() && (!fill() || ahead >= m_buffer.size()))
            return false;
        c = m_buffer[m_bufPos + ahead];
        return true;
    }

    PlatformFileStream m_file;
    bool m_open = false;
    bool m_terminated = false;
    QByteArray m_buffer;
    qsizetype m_bufPos = 0;
    qint64 m_pos = 0;
};

// Progress counts in units of 2^shift bytes so that files of 2 GiB and more fit.
int s_progressShift = 0;
void setProgressMaxBytes(qint64 size)
{
    s_progressShift = 0;
    while ((size >> s_progressShift) > INT_MAX) ++s_progressShift;
    debugMessage_setProgressMax(int(size >> s_progressShift));
}
void setProgressBytes(qint64 pos) { debugMessage_setProgressPosition(int(pos >> s_progressShift)); }

// The count of a table (topic and table A-Z folded), nullptr when the model lacks it. The counts are
// one per model table in the model's order, so the model's table lookup finds them.
TItfTableDescr* countedTable(const QString& topic, const QString& table)
{
    const int t = iliDef_findTable(s_model, table, topic);
    return t >= 0 && size_t(t) < s_tables.size() ? &s_tables[size_t(t)] : nullptr;
}

int scanFile(const QString& fileName)
{
    s_tables.clear();
    for (const TIliDefTableDescr& t : s_model.aTables) {
        TItfTableDescr d;
        d.topicName = t.topicName;
        d.tableName = t.tableName;
        s_tables.push_back(d);
    }
    debugMessage_setProgressText(QStringLiteral("Analyse file..."));
    setProgressMaxBytes(fileFunc_getFileSize(fileName));
    LineReader reader(fileName);
    QString line, topic;
    int lines = 0;
    TItfTableDescr* selected = nullptr;
    s_hasEnde = false;
    while (reader.readLine(line)) {
        ++lines;
        const QString kw = itfread::keyword(line);
        if (kw == u"ENDE") {
            s_hasEnde = true;
        } else if (kw == u"TOPI") {
            topic = datasourceInterlis_getBlankWord(line, 1);
        } else if (kw == u"TABL") {
            const QString table = datasourceInterlis_getBlankWord(line, 1);
            selected = countedTable(topic, table);
            if (selected) selected->filepos = reader.position();
        } else if (selected && kw == u"OBJE") {
            ++selected->elemCount;
        } else if (selected && (kw == u"STPT" || kw == u"LIPT" || kw == u"ARCP")) {
            ++selected->pointCount;
        }
        setProgressBytes(reader.position());
    }
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
    return lines;
}

}  // namespace

void datasourceInterlisBigData_getTableCounts(const QString& topic, const QString& table, int& elemCount,
                                              qint64& filepos, int& pointCount)
{
    elemCount = 0;
    pointCount = 0;
    if (const TItfTableDescr* d = countedTable(topic, table)) {
        elemCount = d->elemCount;
        pointCount = d->pointCount;
        filepos = d->filepos;
    }
}

const TIliDefModelDescr& datasourceInterlisBigData_model() { return s_model; }
const std::vector<TItfTableDescr>& datasourceInterlisBigData_tables() { return s_tables; }

void datasourceInterlisBigData_clear()
{
    s_model = TIliDefModelDescr();
    s_fileName.clear();
    s_tables.clear();
    s_hasEnde = false;
}

namespace {

// The model name of the file's first MODL line ('' when it has none).
QString modelNameOf(const QString& file)
{
    LineReader reader(file);
    QString line;
    while (reader.readLine(line))
        if (itfread::keyword(line) == u"MODL") return datasourceInterlis_getBlankWord(line, 1);
    return QString();
}

// Reads the file's model and counts its tables into the held state (nothing is held when the model is
// not found).
void holdFile(const QString& file, const QString& iliFileName)
{
    s_fileName.clear();
    s_tables.clear();
    debugMessage_setProgressText(language_loadStr(4103, QStringLiteral("Lese Interlis file...")));
    const QString modelName = modelNameOf(file);
    const QString iliFile = itfread::locateModelFile(iliFileName, modelName, file);
    if (iliFile.isEmpty()) {
        s_model = TIliDefModelDescr();
        return;
    }
    itfread::readModel(s_model, iliFile, modelName, kModule);
    s_fileName = file;
    scanFile(file);
    if (!s_hasEnde && fileFunc_fileExists(file)) itfread::reportMissingEnd(file);
}

// Room in the layer for the table's objects and points as the scan counted them. *sizing is set while
// the room is made (a failed allocation there is reported as such).
void sizeLayer(TLayer& layer, const QString& topic, const QString& table, bool* sizing)
{
    int elemCount = 0, pointCount = 0;
    qint64 filepos = -1;
    datasourceInterlisBigData_getTableCounts(topic, table, elemCount, filepos, pointCount);
    if (layer.graphicType == gtPoint) pointCount += elemCount;
    debugMessage_write(kModule, 1, QStringLiteral("set arry size elemcount=%1 pointcount=%2")
                                       .arg(elemCount)
                                       .arg(pointCount));
    *sizing = true;
    itfread::prepareLayer(layer, elemCount, pointCount);
    *sizing = false;
}

// Reads the file (the held one) into the layers (into layerIndex only, when it is a layer: its table,
// up to its ETAB). current receives the layer being filled, usedPoints its points. The objects of
// model tables the layer budget gave no layer are counted as left out.
void readHeldFile(TGeoSet& geoSet, int layerIndex, const QString& file, int firstNew, int& current, int& usedPoints,
                  bool* sizing, GeoLayerBudget& budget)
{
    LineReader reader(file);
    setProgressMaxBytes(fileFunc_getFileSize(file));
    QString line, topic;
    int lastElem = -1;
    while (reader.readLogicalLine(line, !s_hasEnde)) {
        setProgressBytes(reader.position());
        const QString kw = itfread::keyword(line);
        if (kw == u"TOPI") {
            topic = datasourceInterlis_getBlankWord(line, 1);
            debugMessage_write(kModule, 1, QStringLiteral("Read Interlis topc \"%1\"").arg(topic));
        } else if (kw == u"TABL") {
            itfread::endTable(geoSet, current, usedPoints, lastElem);
            const QString table = datasourceInterlis_getBlankWord(line, 1);
            debugMessage_write(kModule, 1, QStringLiteral("Read Interlis table \"%1\"").arg(table));
            const int modelTable = iliDef_findTable(s_model, table, topic);
            current = itfread::tableLayer(geoSet, layerIndex, firstNew, s_model, modelTable, topic + u'/' + table);
            if (current < 0) {
                if (layerIndex < 0 && modelTable >= 0) {
                    int objects = 0, points = 0;
                    qint64 filepos = -1;
                    datasourceInterlisBigData_getTableCounts(topic, table, objects, filepos, points);
                    budget.leaveOut(objects);
                }
                continue;
            }
            TLayer& layer = geoSet.aLayers[size_t(current)];
            sizeLayer(layer, topic, table, sizing);
            itfread::beginTable(layer, s_model.aTables[size_t(modelTable)]);
        } else if (kw == u"ETAB") {
            if (layerIndex >= 0 && current == layerIndex) break;
        } else {
            itfread::readDataLine(geoSet, current, kw, line, false, lastElem, usedPoints);
        }
    }
}

}  // namespace

void datasourceInterlisBigData_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                         const QString& iliFileName)
{
    LoadingScope loading;
    DecimalSeparatorScope separator(u'.');
    if (layerIndex < -1 || layerIndex >= int(geoSet.aLayers.size())) return;
    const QString file = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].dataFilename : fileName;
    windowsFunc_processMessages(false);
    int current = -1, usedPoints = 0;
    bool sizing = false;
    GeoLayerBudget budget(file);
    const int firstNew = int(geoSet.aLayers.size());
    try {
        if (layerIndex < 0 || !text_sameText(file, s_fileName)) holdFile(file, iliFileName);
        itfread::addLayersOrSetReadOnly(geoSet, layerIndex, s_model, file, false, budget);
        if (s_fileName.isEmpty()) {
            budget.report(kModule);
            windowsFunc_processMessages(false);
            return;
        }
        readHeldFile(geoSet, layerIndex, file, firstNew, current, usedPoints, &sizing, budget);
        if (current >= 0) itfread::finishLayer(geoSet, current, usedPoints);
        current = -1;
    } catch (const EFileError& e) {
        // A file not read to its end gives no layer, as when it is read whole: what came before the
        // error is not shown as the file.
        debugMessage_write(kModule, 0, QStringLiteral("Exception reading interlis file \"%1\": %2")
                                           .arg(file, QString::fromUtf8(e.what())));
        if (layerIndex >= 0) {
            itfread::prepareLayer(geoSet.aLayers[size_t(layerIndex)], 0, 0);
        } else {
            while (int(geoSet.aLayers.size()) > firstNew) geoData_deleteLayer(geoSet, int(geoSet.aLayers.size()) - 1);
        }
        // The file is read again from its start at the next load.
        s_fileName.clear();
    } catch (const std::bad_alloc&) {
        debugMessage_write(kModule, 0,
                           sizing ? QStringLiteral("Exception memory allocation in \"datasourceInterlisBigData_loadLayer\".")
                                  : QStringLiteral("Exception \"datasourceInterlisBigData_loadLayer\"."));
    } catch (const std::exception&) {
        debugMessage_write(kModule, 0, QStringLiteral("Exception \"datasourceInterlisBigData_loadLayer\"."));
    }
    budget.report(kModule);
    debugMessage_setProgressPosition(0);
    windowsFunc_processMessages(false);
}
