// What the entity pass and the block inserts of the DXF reader write into the CAD layer: the attribute
// row of an element and its points.

#include "formats/datasourcedxfelements.h"

#include "foundation/ansi.h"
#include "foundation/strings.h"

#include <algorithm>
#include <charconv>

namespace dxf {

// A function-local static, so every caller shares one step; a load writes its own value through
// the returned reference before the element array grows.
int& elementGrowth()
{
    static int step = 10000;
    return step;
}

void storeElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pts)
{
    // An element with no points writes nothing. Otherwise each point's z is set to 0 so that only
    // the plan position is kept, the points are appended, and geoData_cleanArcFlags then runs on
    // the element.
    if (pts.empty()) return;
    for (TPnt& p : pts)
        p.z = 0;
    geoData_appendElementPoints(geoSet, layerIndex, elemIndex, pts);
    geoData_cleanArcFlags(geoSet, layerIndex, elemIndex);
}

void prepareLayerPoints(TGeoSet& geoSet, int layerIndex)
{
    TLayer* l = geoData_layer(geoSet, layerIndex);
    if (!l) return;
    // The points are grown by nothing. pointCount is then clamped into [0, size] and the array is
    // cut to it, so the next append lands right behind the last used point. A negative count
    // empties the array.
    geoData_growPoints(geoSet, layerIndex, 0);
    l->pointCount = std::clamp(l->pointCount, 0, int(l->aPoints.size()));
    l->aPoints.resize(size_t(l->pointCount));
}

QString fixed3(double v) { return Format(u"%1.3f", {v}); }

namespace {

// '#' ends a value in the row, and '&' is sent through geoData_encodeValue as well. A value with
// neither is appended as it stands.
bool needsEscape(QStringView v)
{
    for (QChar c : v)
        if (c == u'#' || c == u'&') return true;
    return false;
}

}  // namespace

void RowBuilder::add(const QString& value)
{
    if (needsEscape(value))
        m_row += geoData_encodeValue(value);
    else
        m_row += value;
    m_row += u'#';
}

void RowBuilder::addRaw(QByteArrayView bytes)
{
    // Bytes below 0x80 other than '#' and '&' read the same in Latin-1, so they are appended
    // without decoding. Any other byte sends the whole value through ansi_decode and add().
    bool plain = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '#' || c == '&') {
            plain = false;
            break;
        }
    if (plain) {
        m_row += QLatin1StringView(bytes.data(), bytes.size());
        m_row += u'#';
    } else {
        add(ansi_decode(bytes));
    }
}

void RowBuilder::addInt(qint64 value)
{
    // The longest qint64 is 19 digits plus a sign, so 24 bytes always hold it.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_row += QLatin1StringView(buffer, r.ptr - buffer);
    m_row += u'#';
}

void RowBuilder::addLatin1(const char* text)
{
    m_row += QLatin1StringView(text);
    m_row += u'#';
}

void RowBuilder::addPrefixed(const char* prefix, const QString& value)
{
    m_row += QLatin1StringView(prefix);
    add(value);
}

void RowBuilder::addEmpty(int count)
{
    // A count of 0 or less adds nothing.
    for (int i = 0; i < count; ++i) m_row += u'#';
}

}  // namespace dxf
