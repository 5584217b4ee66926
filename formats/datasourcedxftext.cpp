// Colours, line types, texts and point clean-up of the DXF reader.

#include "formats/datasourcedxftext.h"

#include "foundation/ansi.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <array>
#include <cmath>

namespace {

// The AutoCAD colour index palette as Windows colour values.
const std::array<int, 256>& palette()
{
    // The lambda runs once, on the first call (a function-local static), and every later call
    // returns the same table.
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        // Packs red into the low byte and blue into the high byte, so rgb(255, 0, 0) is 255 and
        // rgb(0, 0, 255) is 16711680.
        auto rgb = [](int r, int g, int b) { return r + 256 * g + 65536 * b; };
        const int fixed[][4] = {{0, 255, 255, 255},  {1, 255, 0, 0},     {2, 255, 255, 0},   {3, 0, 255, 0},
                                {4, 0, 255, 255},    {5, 0, 0, 255},     {6, 255, 0, 255},   {7, 254, 254, 254},
                                {8, 65, 65, 65},     {9, 128, 128, 128}, {250, 0, 0, 0},     {251, 80, 80, 80},
                                {252, 105, 105, 105}, {253, 130, 130, 130}, {254, 190, 190, 190},
                                {255, 255, 255, 255}};
        // Each row is index, red, green, blue; these rows and the loop below together set all 256
        // entries.
        for (const auto& f : fixed) t[size_t(f[0])] = rgb(f[1], f[2], f[3]);
        // Hue table 10 .. 249: 24 hues in steps of 15 degrees, five levels, full and pale.
        const int ramps[5][2][5] = {
            {{0, 63, 127, 191, 255}, {170, 191, 212, 234, 255}},
            {{0, 46, 94, 141, 189}, {126, 141, 157, 173, 189}},
            {{0, 31, 64, 96, 129}, {86, 96, 107, 118, 129}},
            {{0, 25, 52, 78, 104}, {69, 78, 86, 95, 104}},
            {{0, 19, 39, 59, 79}, {53, 59, 66, 73, 79}},
        };
        for (int i = 10; i <= 249; ++i) {
            // Index i gives hue h = i / 10 - 1 (0 to 23) and k = i % 10, whose half k / 2 picks
            // one of the five levels and whose parity picks the full or the pale ramp.
            const int h = i / 10 - 1;
            const int k = i % 10;
            // Example: i = 25 gives h = 1 and k = 5, so r is ramps[2][1], lo = 86 and v = 129;
            // sextant 0 with s = 1 then yields R = 129, G = 96, B = 86.
            const int* r = ramps[k / 2][k % 2];
            const int lo = r[0], v = r[4];
            const int sextant = h / 4, s = h % 4;
            int R = 0, G = 0, B = 0;
            // In each sextant of four hues one channel sits at the ramp's top, one at its bottom,
            // and the third climbs (r[s]) or falls (r[4 - s]); hues 20 to 23 fall into the default
            // case.
            switch (sextant) {
            case 0: R = v; G = r[s]; B = lo; break;
            case 1: R = r[4 - s]; G = v; B = lo; break;
            case 2: R = lo; G = v; B = r[s]; break;
            case 3: R = lo; G = r[4 - s]; B = v; break;
            case 4: R = r[s]; G = lo; B = v; break;
            default: R = v; G = lo; B = r[4 - s]; break;
            }
            t[size_t(i)] = rgb(R, G, B);
        }
        return t;
    }();
    return table;
}

// Strict UTF-8 check: stray continuation bytes and lead bytes from 0xF8 up fail, as do overlong
// forms (cp < min), values above 0x10FFFF and surrogates.
bool isValidUtf8(QByteArrayView b)
{
    qsizetype i = 0;
    const qsizetype n = b.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        // The sequence's last byte sits at i + extra; if that is past the end, the sequence is cut
        // short.
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(b[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// An empty view counts as ASCII.
bool isAscii(QByteArrayView b)
{
    for (char c : b)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// An index outside 0 to 255 gives 0, the value the palette also holds for its black entries.
int datasourceDxf_getAciColor(int index)
{
    if (index < 0 || index > 255) return 0;
    return palette()[size_t(index)];
}

// Two palette values are replaced by other values; every other index passes through unchanged.
int datasourceDxf_colorOfNumber(int index)
{
    const int c = datasourceDxf_getAciColor(index);
    if (c == 16777215) return 65793;
    if (c == 16711422) return 131586;
    return c;
}

int datasourceDxf_trueColor(int rgb)
{
    // Group 420 holds 0xRRGGBB; it is reordered into the packed form of palette(), e.g. 0x112233
    // becomes 0x332211, and bits above 24 are dropped.
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return r + 256 * g + 65536 * b;
}

QString datasourceDxf_repairUtf8(const QString& text)
{
    bool high = false;
    for (QChar c : text)
        if (c.unicode() > 126) {
            high = true;
            break;
        }
    // Text made only of characters up to 126 cannot hold mis-decoded UTF-8 bytes.
    if (!high) return text;
    // The UTF-8 bytes of ä ö ü Ä Ö Ü ß as Windows-1252 characters.
    static const char16_t* const pairs[] = {u"\u00C3\u00A4", u"\u00C3\u00B6", u"\u00C3\u00BC", u"\u00C3\u201E",
                                            u"\u00C3\u2013", u"\u00C3\u0153", u"\u00C3\u0178"};
    bool found = false;
    for (const char16_t* p : pairs)
        if (text.contains(QStringView(p))) {
            found = true;
            break;
        }
    if (!found) return text;
    // The text goes back to its ANSI bytes, which are read as UTF-8; if that yields an empty
    // string, the text is kept as it was.
    const QString decoded = QString::fromUtf8(ansi_encode(text));
    return decoded.isEmpty() ? text : decoded;
}

// Example: "a\fArial;b" keeps "a\", meets the "f", drops the backslash and skips to the ";", which
// the loop's increment steps past, giving "ab".
QString datasourceDxf_removeFontCodes(const QString& text)
{
    // One pass: the text kept so far holds no "\f"; a pair can only form at its end, where it is
    // removed with everything up to the next ";" still to come (the pair alone when none follows).
    const qsizetype n = text.size();
    const qsizetype lastSemicolon = text.lastIndexOf(u';');
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'f' && !out.isEmpty() && out.back() == u'\\') {
            out.chop(1);
            // Without a ";" after i, indexOf would return -1 and restart the loop at 0, so the
            // guard leaves i alone and only the "\f" pair is dropped.
            if (i < lastSemicolon) i = text.indexOf(u';', i + 1);
            continue;
        }
        out += c;
    }
    return out;
}

QString datasourceDxf_decodeMText(const QString& text)
{
    QString s = text;
    // Escaped backslashes, braces and tildes become placeholders first, so the backslash stripping
    // below cannot consume them; they are restored afterwards.
    s.replace(QStringLiteral("\\\\"), QStringLiteral("#/#"));
    s.replace(QStringLiteral("\\{"), QStringLiteral("#{#"));
    s.replace(QStringLiteral("\\}"), QStringLiteral("#}#"));
    s.replace(QStringLiteral("\\~"), QStringLiteral("#~#"));
    for (const char* sw : {"\\L", "\\l", "\\O", "\\o"}) s.remove(QString::fromLatin1(sw));
    s.replace(QStringLiteral("\\P"), QStringLiteral("\r"));
    {
        // Every remaining backslash goes with what follows it up to the next ";" (alone when no ";"
        // follows); the text kept holds no backslash, so the next one is always the first.
        const qsizetype n = s.size();
        const qsizetype lastSemicolon = s.lastIndexOf(u';');
        QString out;
        out.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            if (s[i] != u'\\') {
                out += s[i];
                continue;
            }
            // The same guard as in the font-code pass: with no ";" left, only the backslash itself
            // is dropped.
            if (i < lastSemicolon) i = s.indexOf(u';', i + 1);
        }
        s = out;
    }
    // Only one outer brace is removed at each end; braces inside the text stay.
    if (!s.isEmpty()) {
        if (s.front() == u'{') s.remove(0, 1);
        if (!s.isEmpty() && s.back() == u'}') s.chop(1);
    }
    s.replace(QStringLiteral("#/#"), QStringLiteral("\\"));
    s.replace(QStringLiteral("#{#"), QStringLiteral("{"));
    s.replace(QStringLiteral("#}#"), QStringLiteral("}"));
    s.replace(QStringLiteral("#~#"), QStringLiteral("~"));
    if (s.contains(QStringLiteral("%%"))) {
        QString out;
        out.reserve(s.size());
        const qsizetype n = s.size();
        qsizetype i = 0;
        while (i < n) {
            if (s[i] != u'%') {
                out += s[i++];
                continue;
            }
            // "%%" takes up to three digits as a character code, so "%%65" becomes "A"; with no
            // digits, the "%%" is dropped and the text that follows is kept.
            if (i + 1 < n && s[i + 1] == u'%') {
                qsizetype j = i + 2;
                int code = 0, digits = 0;
                while (j < n && digits < 3 && s[j] >= u'0' && s[j] <= u'9') {
                    code = code * 10 + (s[j].unicode() - u'0');
                    ++j;
                    ++digits;
                }
                if (digits > 0) out += QChar(char16_t(code));
                i = j;
            } else {
                i += 2;  // a single "%" takes the character after it along
            }
        }
        s = out;
    }
    return s;
}

// The first pass merges consecutive points of the same part that lie within 0.00001 of each other
// into their midpoint and drops their arc mark.
void datasourceDxf_cleanPoints(TPntArray& points)
{
    if (points.empty()) return;
    TPntArray merged;
    merged.reserve(points.size());
    merged.push_back(points[0]);
    for (size_t i = 1; i < points.size(); ++i) {
        TPnt& a = merged.back();
        const TPnt& b = points[i];
        if (a.seqIndex == b.seqIndex && std::hypot(b.x - a.x, b.y - a.y) <= 0.00001) {
            a.x = (a.x + b.x) / 2;
            a.y = (a.y + b.y) / 2;
            a.isArcPnt = false;
        } else {
            merged.push_back(b);
        }
    }
    points.clear();
    for (size_t i = 0; i < merged.size(); ++i) {
        const TPnt& q = merged[i];
        // Once two or more points are kept, a part that would add a single point is dropped; a
        // single-point part at the very start or right after just one kept point survives.
        const bool startsPart = points.size() >= 2 && q.seqIndex != points.back().seqIndex;
        const bool alone = i + 1 == merged.size() || merged[i + 1].seqIndex != q.seqIndex;
        if (startsPart && alone) continue;
        points.push_back(q);
    }
}

bool datasourceDxf_getArcPointFromRadius(double& x, double& y, double x1, double y1, double x2, double y2, double r)
{
    // Coincident ends, or a radius shorter than half the chord, give no point and return false.
    if (std::fabs(x1 - x2) < 1e-100 && std::fabs(y1 - y2) < 1e-100) return false;
    const double d = std::hypot(x2 - x1, y2 - y1);
    if (r * r < (d / 2) * (d / 2)) return false;
    // t is at most 0; the point lies |t| off the chord's midpoint, on the side chosen by the sign
    // of r. Example: ends (0, 0) and (2, 0) with r = 1 give d = 2, t = -1 and the point (1, 1).
    const double t = std::sqrt(r * r - (d / 2) * (d / 2)) - std::fabs(r);
    const double s = r >= 0 ? 1.0 : -1.0;
    x = (x1 + x2) / 2 + (t / d) * (y2 - y1) * s;
    y = (y1 + y2) / 2 - (t / d) * (x2 - x1) * s;
    return true;
}

namespace dxf {

LoadTables& loadTables()
{
    // One table set for the whole program, shared by every caller.
    static LoadTables tables;
    return tables;
}

int getLayerColor(const QString& layerName)
{
    // The empty layer and layer "0" never have a colour; other names are looked up lower-cased,
    // and -1 means not found.
    if (layerName.isEmpty() || layerName == u"0") return -1;
    const auto& map = loadTables().layerColours;
    const auto it = map.constFind(text_lowerAZ(layerName));
    return it == map.constEnd() ? -1 : it.value();
}

QString lineStyleText(const QString& lineType)
{
    static const char* const fixed[][2] = {{"continuous", "0"}, {"dashed", "1"}, {"dashed2", "2"},
                                           {"dot", "3"},        {"dashdot", "4"}, {"divide", "5"},
                                           {"dashed3", "6"},    {"center", "7"}};
    const QString lower = text_lowerAZ(lineType);
    // Built-in names match case-insensitively; lineStyleMap is looked up with the name as written,
    // and the line type itself is returned when that yields nothing.
    for (const auto& f : fixed)
        if (lower == QLatin1StringView(f[0])) return QString::fromLatin1(f[1]);
    const QString mapped = loadTables().lineStyleMap.value(lineType);
    return mapped.isEmpty() ? lineType : mapped;
}

QString decodeGroup1(QByteArrayView bytes, bool drawingIsUtf8)
{
    // Empty bytes give a null QString; pure ASCII is read as Latin-1.
    if (bytes.isEmpty()) return QString();
    if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), bytes.size());
    // Drawings before AutoCAD 2007 write their texts in the ANSI code page: bytes that are no UTF-8
    // stay ANSI text instead of turning into replacement characters.
    if (drawingIsUtf8 || isValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), bytes.size());
    return ansi_decode(bytes);
}

}  // namespace dxf
