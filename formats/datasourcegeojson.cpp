#include "formats/datasourcegeojson.h"
#include "formats/formatfiles.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/geommultipart.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <QFile>
#include <QStringDecoder>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

// The reader works on the file's UTF-8 bytes and decodes only the names and values it keeps, so that
// a load holds the file once (not a UTF-16 copy, nor a document tree) next to the layer it fills; the
// memory of text already read is given back while a large file is read.

namespace {

const QString kModule = QString::fromLatin1(datasourceGeojson_traceModule);

// From this file size on, the point array takes room for the whole file at once and the text read is
// given back while reading.
constexpr qsizetype kReserveFrom = 16 << 20;

// A damaged or truncated text: what was expected and the byte offset where the read stopped.
struct GeojsonSyntaxError {
    QString what;
    qsizetype offset;
};

// One feature as read, kept until its object closes so that its members may come in any order.
struct FeatureBuffer {
    QString type;
    std::vector<std::pair<QString, QString>> properties;
    QString geometryType;
    bool hasGeometryType = false;
    TPntArray points;

    void clear()
    {
        type.clear();
        properties.clear();
        geometryType.clear();
        hasGeometryType = false;
        points.clear();
    }
};

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Geometry type code of a GeoJSON type name: "point" 1, "linestring" 2, "polygon" 3, tested in that
// order with the later test winning, so that the Multi forms get the code of their members.
int geometryTypeCode(const QString& typeName)
{
    const QString t = text_lowerAZ(typeName);
    int code = gtAttr;
    if (t.contains(u"point")) code = gtPoint;
    if (t.contains(u"linestring")) code = gtLine;
    if (t.contains(u"polygon")) code = gtShape;
    return code;
}

class GeojsonParser {
public:
    GeojsonParser(TGeoSet& geoSet, int layerIndex, QByteArrayView text, qsizetype startOffset, int progressShift)
        : m_geoSet(geoSet), m_layerIndex(layerIndex), m_begin(text.data()), m_pos(text.data() + startOffset),
          m_end(text.data() + text.size()), m_progressShift(progressShift)
    {}

    // Reads the document; throws GeojsonSyntaxError on damaged text.
    void parse()
    {
        skipBlanks();
        expect('{', "\"{\" at the start of the document");
        enter();
        if (!closeIfNext('}')) {
            do {
                const QString key = readString();
                expectColon();
                if (text_sameText(key, u"type")) {
                    if (peek() == '"') {
                        m_collectionType = readString();
                        m_hasCollectionType = true;
                    } else {
                        skipValue();
                    }
                } else if (text_sameText(key, u"features") && peek() == '[') {
                    readFeatures();
                } else {
                    skipValue();
                }
            } while (nextMember('}'));
        }
        leave();
        skipBlanks();
        if (m_pos != m_end) fail(QStringLiteral("the end of the text after the collection"));
    }

    bool hasCollectionType() const { return m_hasCollectionType; }
    bool isFeatureCollection() const { return text_sameText(m_collectionType, u"featurecollection"); }
    qsizetype offset() const { return m_pos - m_begin; }
    // Positions left out because x or y is no number that can be read, or missing.
    qint64 refusedPositions() const { return m_refusedPositions; }
    // Texts whose bytes are not UTF-8 were read as Windows-1252.
    bool hasAnsiText() const { return m_hasAnsiText; }

private:
    [[noreturn]] void fail(const QString& expected) const
    {
        throw GeojsonSyntaxError{expected, m_pos - m_begin};
    }

    void skipBlanks()
    {
        while (m_pos < m_end && isJsonBlank(*m_pos))
            ++m_pos;
    }

    // The next character after blanks; 0 at the end of the text.
    char peek()
    {
        skipBlanks();
        return m_pos < m_end ? *m_pos : '\0';
    }

    void expect(char c, const char* what)
    {
        if (peek() != c) fail(QString::fromLatin1(what));
        ++m_pos;
    }

    void expectColon() { expect(':', "\":\" after a member name"); }

    // Consumes c when it comes next.
    bool closeIfNext(char c)
    {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }

    // After a member or an array value: true after a ",", false after the closing character.
    bool nextMember(char close)
    {
        const char c = peek();
        if (c == ',') {
            ++m_pos;
            return true;
        }
        if (c == close) {
            ++m_pos;
            return false;
        }
        fail(close == '}' ? QStringLiteral("\",\" or \"}\" in an object") : QStringLiteral("\",\" or \"]\" in an array"));
    }

    void enter()
    {
        if (++m_depth > datasourceGeojson_maxNesting)
            fail(QStringLiteral("objects and arrays nested at most %1 deep").arg(datasourceGeojson_maxNesting));
    }
    void leave() { --m_depth; }

    void appendUtf16(QString& out, char32_t code)
    {
        if (code >= 0x10000) {
            out.append(QChar::highSurrogate(code));
            out.append(QChar::lowSurrogate(code));
        } else {
            out.append(QChar(char16_t(code)));
        }
    }

    unsigned readHex4()
    {
        if (m_end - m_pos < 4) {
            m_pos = m_end;
            fail(QStringLiteral("four hexadecimal digits after \\u"));
        }
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_pos;
            unsigned d;
            if (c >= '0' && c <= '9') d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
            else fail(QStringLiteral("four hexadecimal digits after \\u"));
            v = v * 16 + d;
            ++m_pos;
        }
        return v;
    }

    // Text bytes of a string (between escapes) as UTF-8; bytes that are not UTF-8 (a file written in
    // Latin-1 or Windows-1252) are read as Windows-1252, and the load says so.
    QString decodeText(const char* from, const char* to, bool nonAscii)
    {
        const QByteArrayView bytes(from, to - from);
        if (!nonAscii)
            return QString::fromLatin1(bytes);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(bytes);
        if (!utf8.hasError())
            return text;
        m_hasAnsiText = true;
        return ansi_decode(bytes);
    }

    // A string value with its escapes decoded; the bytes between escapes are text (decodeText).
    QString readString()
    {
        if (peek() != '"') fail(QStringLiteral("a string in double quotes"));
        ++m_pos;
        QString out;
        const char* run = m_pos;
        bool nonAscii = false;
        while (true) {
            if (m_pos >= m_end) fail(QStringLiteral("the closing double quote of a string"));
            const char c = *m_pos;
            if (c == '"') break;
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x20) fail(QStringLiteral("a string without control characters"));
                nonAscii = nonAscii || static_cast<unsigned char>(c) >= 0x80;
                ++m_pos;
                continue;
            }
            out.append(decodeText(run, m_pos, nonAscii));
            nonAscii = false;
            ++m_pos;
            if (m_pos >= m_end) fail(QStringLiteral("an escaped character after \"\\\""));
            const char e = *m_pos++;
            switch (e) {
            case '"': out.append(u'"'); break;
            case '\\': out.append(u'\\'); break;
            case '/': out.append(u'/'); break;
            case 'b': out.append(u'\b'); break;
            case 'f': out.append(u'\f'); break;
            case 'n': out.append(u'\n'); break;
            case 'r': out.append(u'\r'); break;
            case 't': out.append(u'\t'); break;
            case 'u': {
                char32_t code = readHex4();
                // A surrogate pair is written as two escapes; a lone half becomes U+FFFD.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (m_end - m_pos >= 6 && m_pos[0] == '\\' && m_pos[1] == 'u') {
                        const char* save = m_pos;
                        m_pos += 2;
                        const unsigned low = readHex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            m_pos = save;
                            code = 0xFFFD;
                        }
                    } else {
                        code = 0xFFFD;
                    }
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    code = 0xFFFD;
                }
                appendUtf16(out, code);
                break;
            }
            default: --m_pos; fail(QStringLiteral("a valid escape after \"\\\""));
            }
            run = m_pos;
        }
        if (out.isEmpty())
            out = decodeText(run, m_pos, nonAscii);
        else
            out.append(decodeText(run, m_pos, nonAscii));
        ++m_pos; // the closing quote
        return out;
    }

    // NaN, Infinity and -Infinity: Python's json module writes them for numbers that are not finite.
    static bool isNonFiniteWord(QByteArrayView w) { return w == "NaN" || w == "Infinity" || w == "-Infinity"; }

    // A number, true, false or null, as written; the text is checked against the JSON grammar, which
    // here also takes the non-finite numbers Python writes.
    QByteArrayView readBareWord()
    {
        skipBlanks();
        const char* start = m_pos;
        while (m_pos < m_end) {
            const char c = *m_pos;
            if (isJsonBlank(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"')
                break;
            ++m_pos;
        }
        const QByteArrayView word(start, m_pos - start);
        if (word == "true" || word == "false" || word == "null" || isJsonNumber(word) || isNonFiniteWord(word))
            return word;
        m_pos = start;
        fail(m_pos >= m_end ? QStringLiteral("a value") : QStringLiteral("a string, number, true, false or null"));
    }

    static bool isJsonNumber(QByteArrayView w)
    {
        qsizetype i = 0;
        const qsizetype n = w.size();
        auto digits = [&] {
            const qsizetype s = i;
            while (i < n && w[i] >= '0' && w[i] <= '9')
                ++i;
            return i > s;
        };
        if (i < n && w[i] == '-') ++i;
        if (!digits()) return false;
        if (i < n && w[i] == '.') {
            ++i;
            if (!digits()) return false;
        }
        if (i < n && (w[i] == 'e' || w[i] == 'E')) {
            ++i;
            if (i < n && (w[i] == '+' || w[i] == '-')) ++i;
            if (!digits()) return false;
        }
        return i == n;
    }

    // Skips one value of any kind, checking its syntax and nesting.
    void skipValue()
    {
        const char c = peek();
        if (c == '{') {
            ++m_pos;
            enter();
            if (!closeIfNext('}')) {
                do {
                    readString();
                    expectColon();
                    skipValue();
                } while (nextMember('}'));
            }
            leave();
        } else if (c == '[') {
            ++m_pos;
            enter();
            if (!closeIfNext(']')) {
                do {
                    skipValue();
                } while (nextMember(']'));
            }
            leave();
        } else if (c == '"') {
            skipString();
        } else {
            readBareWord();
        }
    }

    void skipString()
    {
        ++m_pos; // the opening quote
        while (true) {
            if (m_pos >= m_end) fail(QStringLiteral("the closing double quote of a string"));
            const char c = *m_pos++;
            if (c == '"') return;
            if (c == '\\') {
                if (m_pos >= m_end) fail(QStringLiteral("an escaped character after \"\\\""));
                ++m_pos;
            }
        }
    }

    void readFeatures()
    {
        ++m_pos; // "["
        enter();
        if (!closeIfNext(']')) {
            do {
                if (peek() == '{') readFeature();
                else skipValue();
                reportProgress();
                releaseReadText();
            } while (nextMember(']'));
        }
        leave();
    }

    void readFeature()
    {
        ++m_pos; // "{"
        enter();
        m_feature.clear();
        if (!closeIfNext('}')) {
            do {
                const QString key = readString();
                expectColon();
                const char c = peek();
                if (text_sameText(key, u"type") && c == '"') {
                    m_feature.type = readString();
                } else if (text_sameText(key, u"properties") && c == '{') {
                    readProperties();
                } else if (text_sameText(key, u"geometry") && c == '{') {
                    readGeometry();
                } else {
                    skipValue();
                }
            } while (nextMember('}'));
        }
        leave();
        if (text_sameText(m_feature.type, u"feature")) storeFeature();
    }

    void readProperties()
    {
        ++m_pos; // "{"
        enter();
        m_feature.properties.clear();
        if (!closeIfNext('}')) {
            do {
                QString key = readString();
                expectColon();
                QString value;
                const char c = peek();
                if (c == '"') {
                    value = readString();
                } else if (c == '{' || c == '[') {
                    skipValue();
                } else {
                    const QByteArrayView word = readBareWord();
                    value = QString::fromLatin1(word.data(), word.size());
                }
                if (!key.isEmpty()) m_feature.properties.emplace_back(std::move(key), std::move(value));
            } while (nextMember('}'));
        }
        leave();
    }

    void readGeometry()
    {
        ++m_pos; // "{"
        enter();
        if (!closeIfNext('}')) {
            do {
                const QString key = readString();
                expectColon();
                const char c = peek();
                if (text_sameText(key, u"type") && c == '"') {
                    m_feature.geometryType = readString();
                    m_feature.hasGeometryType = true;
                } else if (text_sameText(key, u"coordinates") && c == '[') {
                    m_feature.points.clear();
                    m_lastPointLevel = -1;
                    m_newPart = false;
                    readCoordinates(1);
                } else {
                    skipValue();
                }
            } while (nextMember('}'));
        }
        leave();
    }

    // One array of a "coordinates" value at the given level (the value itself is level 1). Its numbers
    // form a position (x and y the first two); nested arrays are read at the next level. A new part
    // starts after an array closes more than one level above the last position: between the rings of
    // a polygon, the lines of a MultiLineString and the polygons of a MultiPolygon, but not between
    // the positions of a LineString or a MultiPoint.
    void readCoordinates(int level)
    {
        ++m_pos; // "["
        enter();
        int members = 0; // values other than arrays: the members of a position
        double x = 0;
        double y = 0;
        if (!closeIfNext(']')) {
            do {
                const char c = peek();
                if (c == '[') {
                    readCoordinates(level + 1);
                    continue;
                }
                // x and y are the first two members; a member that is no number leaves them not-a-number.
                double v = std::numeric_limits<double>::quiet_NaN();
                if (c == '{' || c == '"') {
                    skipValue();
                } else {
                    const QByteArrayView word = readBareWord();
                    if (word != "true" && word != "false" && word != "null" && !isNonFiniteWord(word))
                        v = toDouble(word);
                }
                if (members == 0)
                    x = v;
                else if (members == 1)
                    y = v;
                ++members;
            } while (nextMember(']'));
        }
        leave();
        // A position whose x or y is no number that can be read (1e400, 1e-400, a number of more than
        // 127 characters, NaN or Infinity, null, a string) or that has no y makes no point: it is
        // counted for the load's trace line.
        if (members > 0 && !(members >= 2 && std::isfinite(x) && std::isfinite(y))) {
            ++m_refusedPositions;
        } else if (members >= 2) {
            geom_appendPoint(m_feature.points, m_newPart, x, y);
            m_lastPointLevel = level;
            m_newPart = false;
        }
        if (level - 1 < m_lastPointLevel - 1) m_newPart = true;
    }

    static double toDouble(QByteArrayView word)
    {
        // JSON numbers are short ASCII words; widen them for the foundation's parser.
        char16_t buf[64];
        if (word.size() <= qsizetype(std::size(buf))) {
            for (qsizetype i = 0; i < word.size(); ++i)
                buf[i] = char16_t(static_cast<unsigned char>(word[i]));
            return strings_strToFloatDef(QStringView(buf, word.size()), std::numeric_limits<double>::quiet_NaN());
        }
        return strings_strToFloatDef(QString::fromLatin1(word.data(), word.size()),
                                     std::numeric_limits<double>::quiet_NaN());
    }

    void storeFeature()
    {
        TLayer* layer = geoData_layer(m_geoSet, m_layerIndex);
        if (!layer) return;
        const int e = geoData_addElement(m_geoSet, m_layerIndex, false, 1);
        if (e < 0) return;
        for (const auto& [name, value] : m_feature.properties) {
            geoData_addColumn(*layer, name, QString());
            geoData_setValueByName(m_geoSet, m_layerIndex, e, name, value);
        }
        if (m_feature.hasGeometryType) {
            const int code = geometryTypeCode(m_feature.geometryType);
            if (code != gtAttr && layer->graphicType != code)
                layer->graphicType = layer->graphicType >= gtPoint ? int(gtMt) : code;
        }
        if (!m_feature.points.empty()) geoData_setElemPoints(m_geoSet, m_layerIndex, e, m_feature.points, true);
    }

    void reportProgress() { debugMessage_setProgressPosition(int((m_pos - m_begin) >> m_progressShift)); }

    // Gives the memory of the text before the read position back to the system, in steps of
    // kReleaseStep bytes, so that a large file is not held whole next to the layer that it fills. The
    // lines of the released text are counted first: a later message names a line and column.
    void releaseReadText()
    {
        if (!m_releaseText || m_pos - m_begin - m_released < kReleaseStep) return;
        const qsizetype page = qsizetype(sysconf(_SC_PAGESIZE));
        const auto address = [](const char* p) { return reinterpret_cast<quintptr>(p); };
        const quintptr from = (address(m_begin + m_released) + page - 1) / page * page;
        const quintptr to = address(m_pos) / page * page;
        if (to <= from) return;
        const qsizetype upTo = qsizetype(to - address(m_begin));
        for (qsizetype i = m_released; i < upTo; ++i)
            if (m_begin[i] == '\n') {
                ++m_releasedLines;
                m_releasedLineStart = i + 1;
            }
        m_released = upTo;
        madvise(reinterpret_cast<void*>(from), size_t(to - from), MADV_DONTNEED);
    }

public:
    // Line (from 1) and column (from 1) of a byte offset at or behind what was released.
    std::pair<qsizetype, qsizetype> lineAndColumn(qsizetype offset) const
    {
        qsizetype line = 1 + m_releasedLines;
        qsizetype lineStart = m_releasedLineStart;
        offset = std::clamp(offset, m_released, qsizetype(m_end - m_begin));
        for (qsizetype i = m_released; i < offset; ++i)
            if (m_begin[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        return {line, offset - lineStart + 1};
    }
    // Lets the parser release the text it has read (the text's memory belongs to the caller, who
    // must not read it again except through lineAndColumn).
    void setReleaseText(bool on) { m_releaseText = on; }

private:
    static constexpr qsizetype kReleaseStep = 8 << 20;

    TGeoSet& m_geoSet;
    int m_layerIndex;
    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    int m_progressShift;
    int m_depth = 0;
    QString m_collectionType;
    bool m_hasCollectionType = false;
    FeatureBuffer m_feature;
    int m_lastPointLevel = -1;
    bool m_newPart = false;
    qint64 m_refusedPositions = 0;
    bool m_hasAnsiText = false;
    bool m_releaseText = false;
    qsizetype m_released = 0;          // bytes from the start whose memory was given back
    qsizetype m_releasedLines = 0;     // line breaks in them
    qsizetype m_releasedLineStart = 0; // offset of the line that runs at their end
};

// The file's bytes, read whole; false, with the reason traced, when it cannot be opened. After a read
// error the bytes read before it are kept: the features they hold are shown, read-only (readOnly set),
// and the user is told that the file was not read whole.
bool readFileBytes(const QString& fileName, const QString& dataFile, QByteArray& bytes, bool& readOnly)
{
    try {
        QString readError;
        bytes = text_readFileBytes(fileName, &readError);
        if (!readError.isEmpty()) {
            formatFiles_reportReadError(kModule, dataFile, readError);
            readOnly = true;
        }
        return true;
    } catch (const EFileError& e) {
        debugMessage_writeError(kModule, QStringLiteral("GeoJSON file %1: %2").arg(dataFile, e.message()));
        return false;
    } catch (const std::bad_alloc& ex) {
        debugMessage_write(kModule, 2, QStringLiteral("%1: %2").arg(fileName, QString::fromLocal8Bit(ex.what())));
        bytes.clear();
        return true;
    }
}

// Removes what a load added to a layer: elements from firstElement on, their points and the columns
// from firstColumn on.
void dropAddedData(TGeoSet& geoSet, int layerIndex, int firstElement, size_t firstColumn)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    for (int e = firstElement; e < layer->elementCount; ++e) {
        geoData_setElemPoints(geoSet, layerIndex, e, TPntArray(), true);
        layer->aElements[size_t(e)].isDeleted = true;
    }
    geoData_compactElements(geoSet, layerIndex, false);
    geoData_compactPoints(geoSet, layerIndex, false);
    if (layer->aColumns.size() > firstColumn) layer->aColumns.resize(firstColumn);
}

} // namespace

void datasourceGeojson_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    if (!open.found()) return;
    const QString& dataFile = open.dataFile();
    bool readOnly = open.readOnly();
    QByteArray bytes;
    if (!readFileBytes(fileCacheLocal_getCachedFile(open.existing()), dataFile, bytes, readOnly)) return;
    open.showFileText();

    // RFC 7946 text is UTF-8 without a byte-order mark; a mark is tolerated, and UTF-16 text with its
    // mark is turned into UTF-8 first.
    qsizetype start = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        start = 3;
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        bytes = text_decodeWithBom(bytes).toUtf8();
    }

    if (layerIndex < 0) {
        layerIndex = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        layer.layerName = fileFunc_extractFileName(dataFile);
        layer.tableName = layer.layerName;
        layer.dataFilename = dataFile;
    }
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    layer->isReadOnlyUserSet = readOnly;
    layer->isReadOnlyData = readOnly;
    const int firstElement = layer->elementCount;
    const size_t firstColumn = layer->aColumns.size();

    // The progress range is an int; a larger file reports its position in coarser steps.
    int shift = 0;
    while ((qint64(bytes.size()) >> shift) > std::numeric_limits<int>::max())
        ++shift;
    debugMessage_setProgressMax(int(qint64(bytes.size()) >> shift));

    // Room for the points that a file of this size holds at about 24 bytes a position ("[x, y],"
    // with millimetres): taken, not touched, so that the array does not grow by copying itself.
    if (bytes.size() > kReserveFrom) layer->aPoints.reserve(layer->aPoints.size() + size_t(bytes.size() / 24));

    GeojsonParser parser(geoSet, layerIndex, QByteArrayView(bytes), start, shift);
    parser.setReleaseText(bytes.size() > kReserveFrom);
    try {
        parser.parse();
        // A complete document that is not a FeatureCollection gives no elements.
        if (!parser.isFeatureCollection()) dropAddedData(geoSet, layerIndex, firstElement, firstColumn);
    } catch (const GeojsonSyntaxError& error) {
        const auto [line, column] = parser.lineAndColumn(error.offset);
        // The features read before the damage stay, unless the document said it is something else.
        if (parser.hasCollectionType() && !parser.isFeatureCollection())
            dropAddedData(geoSet, layerIndex, firstElement, firstColumn);
        const TLayer* l = geoData_layer(geoSet, layerIndex);
        debugMessage_writeError(kModule,
                                QStringLiteral("GeoJSON file %1 is damaged at line %2, column %3: expected %4; "
                                               "%5 features read.")
                                    .arg(dataFile)
                                    .arg(line)
                                    .arg(column)
                                    .arg(error.what)
                                    .arg(l ? l->elementCount - firstElement : 0));
    } catch (const std::exception& ex) {
        debugMessage_writeError(kModule, QStringLiteral("GeoJSON file %1: %2").arg(dataFile, QString::fromLocal8Bit(ex.what())));
    }
    if (parser.hasAnsiText())
        debugMessage_write(kModule, 2, dataFile + QStringLiteral(": not valid UTF-8, read as Windows-1252"));
    // Level 0: the count reaches the log window, as the other readers' counts of what they left out.
    if (parser.refusedPositions() > 0)
        debugMessage_write(kModule, 0,
                           QStringLiteral("GeoJSON file %1: %2 positions left out, their x or y is no number that "
                                          "can be read.")
                               .arg(dataFile)
                               .arg(parser.refusedPositions()));

    bytes = QByteArray(); // the text is not needed for the post-load processing
    debugMessage_setProgressPosition(0);
    geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
    if (TLayer* l = geoData_layer(geoSet, layerIndex)) l->isInvalidData = false;
}
