// Module state, start-up, the stored point codec, the hooks to the map view and the attribute string
// container.

#include <algorithm>
#include <cstring>
#include <exception>

#include "geodata/geodata.h"
#include "geodata/geofunctionparser.h"
#include "geodata/geotransform.h"
#include "geodata/undo.h"

// Module-wide state shared by every geo set; geodata_initialize puts the flags and counters it
// names back to these start values.
bool geoData_isLoading = false;
bool geoData_doMarkModified = true;
int geoData_pointGrowBy = 1000;
int geoData_geoSetCounter = 0;
int geoData_structureCounter = 0;
// Canvas used by geoData_getTextWidth; while it is null, widths fall back to a per-character
// estimate.
TTextMeasurer* geoData_measureCanvas = nullptr;
bool geoStructure_doSkipAttributeValues = false;

std::vector<TRuleEngineDatabase> ruleEngine_databases;
bool ruleEngine_isActive = true;

int geoGraphics_fixedScaleNumber = 0;
double geoGraphics_fixedScaleWidthFactor = 1.0;
bool geoGraphics_doExpandLabelVariables = false;

namespace {
TPictureFileInfoProc g_pictureFileInfo = nullptr;
}

// Resets the module flags, the loading state, the geo set counter and the measuring canvas. Also
// clears the rule engine databases and initializes undo and the function parser.
void geodata_initialize()
{
    geoStructure_doSkipAttributeValues = false;
    geoTransform_doTransformPositionColumns = false;
    geoData_isLoading = false;
    geoData_doMarkModified = true;
    geoData_pointGrowBy = 1000;
    geoData_geoSetCounter = 0;
    geoData_measureCanvas = nullptr;
    ruleEngine_databases.clear();
    ruleEngine_isActive = true;
    undo::initialize();
    geoGraphics_fixedScaleNumber = 0;
    geoGraphics_fixedScaleWidthFactor = 1.0;
    geoGraphics_doExpandLabelVariables = false;
    geoFunctionParser_initialize();
}

void geoData_setMeasureCanvas(TTextMeasurer* canvas) { geoData_measureCanvas = canvas; }
TTextMeasurer* geoData_getMeasureCanvas() { return geoData_measureCanvas; }

void geoData_setPictureFileInfoCallback(TPictureFileInfoProc callback) { g_pictureFileInfo = callback; }
TPictureFileInfoProc geoData_pictureFileInfoCallback() { return g_pictureFileInfo; }

void geoData_getPictureFileInfo(const TGeoSet& geoSet, const QString& picName, QString& fileName, int& width,
                                int& height, const QString& basePath)
{
    // Outputs are cleared before the callback runs. With no callback, or when it throws, the
    // caller therefore gets an empty name and zero size.
    fileName.clear();
    width = 0;
    height = 0;
    if (!g_pictureFileInfo) return;
    try {
        g_pictureFileInfo(geoSet, picName, fileName, width, height, basePath);
    } catch (...) {
        fileName.clear();
        width = 0;
        height = 0;
    }
}

// ---- stored point codec ---------------------------------------------------------------------------------

namespace {

// Little-endian byte helpers: byte i holds bits 8i..8i+7, so the stored layout does not depend on
// the host's byte order.
void putUint64(char* d, quint64 v)
{
    for (int i = 0; i < 8; ++i) d[i] = char((v >> (8 * i)) & 0xFF);
}
quint64 getUint64(const char* s)
{
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) v |= quint64(uchar(s[i])) << (8 * i);
    return v;
}
void putInt32(char* d, qint32 v)
{
    const quint32 u = quint32(v);
    for (int i = 0; i < 4; ++i) d[i] = char((u >> (8 * i)) & 0xFF);
}
qint32 getInt32(const char* s)
{
    quint32 u = 0;
    for (int i = 0; i < 4; ++i) u |= quint32(uchar(s[i])) << (8 * i);
    return qint32(u);
}
// A double is stored as its raw 64-bit pattern copied with memcpy, so NaN and infinities survive a
// round trip unchanged.
void putDouble(char* d, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    putUint64(d, bits);
}
double getDouble(const char* s)
{
    const quint64 bits = getUint64(s);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

static_assert(sizeof(double) == 8 && sizeof(quint64) == 8, "the stored point needs 64-bit doubles");

} // namespace

// Record layout: x, y and z at offsets 0, 8 and 16; the arc flag byte at 24; bytes 25 to 27 left
// zero by the memset; elemIndex at 28 and seqIndex at 32. dest must hold geoData_storedPntSize
// bytes, which must be at least 36 for these writes.
void geoData_encodePnt(const TPnt& pnt, char* dest)
{
    std::memset(dest, 0, geoData_storedPntSize);
    putDouble(dest + 0, pnt.x);
    putDouble(dest + 8, pnt.y);
    putDouble(dest + 16, pnt.z);
    dest[24] = pnt.isArcPnt ? 1 : 0;
    putInt32(dest + 28, pnt.elemIndex);
    putInt32(dest + 32, pnt.seqIndex);
}

TPnt geoData_decodePnt(const char* src)
{
    TPnt p;
    p.x = getDouble(src + 0);
    p.y = getDouble(src + 8);
    p.z = getDouble(src + 16);
    // Any nonzero flag byte reads as an arc point.
    p.isArcPnt = src[24] != 0;
    p.elemIndex = getInt32(src + 28);
    p.seqIndex = getInt32(src + 32);
    return p;
}

QByteArray geoData_encodePnts(const TPntArray& pnts)
{
    // One zero-filled buffer holds all records, written back to back in array order.
    QByteArray bytes(qsizetype(pnts.size()) * geoData_storedPntSize, '\0');
    char* d = bytes.data();
    for (const TPnt& p : pnts) {
        geoData_encodePnt(p, d);
        d += geoData_storedPntSize;
    }
    return bytes;
}

TPntArray geoData_decodePnts(QByteArrayView bytes)
{
    TPntArray pnts;
    // Integer division drops a trailing partial record.
    const qsizetype n = bytes.size() / geoData_storedPntSize;
    pnts.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i) pnts.push_back(geoData_decodePnt(bytes.data() + i * geoData_storedPntSize));
    return pnts;
}

// ---- attribute string container -------------------------------------------------------------------------

namespace {
qsizetype countHashes(QStringView s)
{
    qsizetype n = 0;
    for (QChar c : s)
        if (c == u'#') ++n;
    return n;
}
} // namespace

// TColumnValues keeps every column value in one text separated by '#', so column i starts after
// the i-th '#'. m_separators counts those characters, making valid column indices 0..m_separators.
// m_cacheCol and m_cachePos remember the last column start looked up; assigning new text recounts
// and forgets it.
void TColumnValues::assign(const QString& text)
{
    m_text = text;
    m_separators = countHashes(m_text);
    m_cacheCol = -1;
    m_cachePos = 0;
}

void TColumnValues::clear()
{
    m_text.clear();
    m_separators = 0;
    m_cacheCol = -1;
    m_cachePos = 0;
}

TColumnValues& TColumnValues::operator+=(QStringView raw)
{
    // Appending moves no column start, so the remembered position stays valid.
    m_text.append(raw);
    m_separators += countHashes(raw);
    return *this;
}

TColumnValues& TColumnValues::operator+=(QChar c)
{
    m_text.append(c);
    if (c == u'#') ++m_separators;
    return *this;
}

// Appends `separators` '#' characters (empty columns before the value), the raw value and a
// closing '#'. For example, "a#" with separators 2 and "b" becomes "a###b#", and the count goes
// from 1 to 4. Hashes inside raw are counted too, and capacity at least doubles so repeated
// appends stay amortized linear.
void TColumnValues::appendColumn(qsizetype separators, QStringView raw)
{
    if (separators < 0) separators = 0;
    const qsizetype needed = m_text.size() + separators + raw.size() + 1;
    if (m_text.capacity() < needed) m_text.reserve(std::max<qsizetype>(needed, 2 * m_text.capacity()));
    for (qsizetype i = 0; i < separators; ++i) m_text.append(u'#');
    m_text.append(raw);
    m_text.append(u'#');
    m_separators += separators + 1 + countHashes(raw);
}

qsizetype TColumnValues::columnStart(int colIndex) const
{
    // An index above the separator count has no column; column 0 starts at 0 without any search.
    if (colIndex < 0 || colIndex > m_separators) return -1;
    if (colIndex == 0) return 0;
    if (colIndex == m_separators) {
        // The last column: just after the last separator.
        const qsizetype pos = m_text.lastIndexOf(u'#') + 1;
        m_cacheCol = colIndex;
        m_cachePos = pos;
        return pos;
    }
    int k = 0;
    qsizetype pos = 0;
    // The walk resumes from the cached column when it is not past the requested one, and otherwise
    // starts at the beginning, so ascending lookups cost one pass over the text in total.
    if (m_cacheCol >= 0 && m_cacheCol <= colIndex) {
        k = m_cacheCol;
        pos = m_cachePos;
    }
    while (k < colIndex) {
        const qsizetype hash = m_text.indexOf(u'#', pos);
        if (hash < 0) return -1;  // cannot happen while the count is right
        pos = hash + 1;
        ++k;
    }
    m_cacheCol = colIndex;
    m_cachePos = pos;
    return pos;
}

// Clamps pos and len into the text, then keeps the separator count right by subtracting the '#'
// characters removed and adding those inserted.
void TColumnValues::replace(qsizetype pos, qsizetype len, QStringView raw)
{
    if (pos < 0) pos = 0;
    if (pos > m_text.size()) pos = m_text.size();
    if (len < 0) len = 0;
    if (len > m_text.size() - pos) len = m_text.size() - pos;
    m_separators -= countHashes(QStringView(m_text).mid(pos, len));
    m_text.replace(pos, len, raw.data(), raw.size());
    m_separators += countHashes(raw);
    // Column starts before pos are unchanged.
    if (m_cacheCol >= 0 && m_cachePos > pos) {
        m_cacheCol = -1;
        m_cachePos = 0;
    }
}

// ---- index helpers ----------------------------------------------------------------------------------------

TLayer* geoData_layer(TGeoSet& geoSet, int layerIndex)
{
    // Returns null for an index outside aLayers; the const and non-const forms make the same
    // check.
    if (layerIndex < 0 || size_t(layerIndex) >= geoSet.aLayers.size()) return nullptr;
    return &geoSet.aLayers[size_t(layerIndex)];
}

const TLayer* geoData_layer(const TGeoSet& geoSet, int layerIndex)
{
    if (layerIndex < 0 || size_t(layerIndex) >= geoSet.aLayers.size()) return nullptr;
    return &geoSet.aLayers[size_t(layerIndex)];
}

TElement* geoData_element(TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    // The element index is checked against the array size, not against elementCount, so slots past
    // elementCount are returned too.
    if (!layer || elemIndex < 0 || size_t(elemIndex) >= layer->aElements.size()) return nullptr;
    return &layer->aElements[size_t(elemIndex)];
}

const TElement* geoData_element(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || elemIndex < 0 || size_t(elemIndex) >= layer->aElements.size()) return nullptr;
    return &layer->aElements[size_t(elemIndex)];
}
