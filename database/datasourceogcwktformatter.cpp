// Writing and parsing well-known text.

#include "database/datasourceogcwktformatter.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The parts of an element's points (a new part wherever seqIndex changes); none when the element has
// no points in the array.
std::vector<TPntArray> elementParts(const TPntArray& aPoints, const TElement& element, bool& geomHasArcs)
{
    // Collects the element's points into parts. The end index is cut to the last point of the
    // array: start 2 and end 10 over five points read indexes 2 to 4. A negative start, or a start
    // past the cut end, gives no parts.
    std::vector<TPntArray> parts;
    const int start = element.startPointIndex;
    const int end = std::min<int>(element.endPointIndex, int(aPoints.size()) - 1);
    if (start < 0 || start > end)
        return parts;
    for (int i = start; i <= end; ++i) {
        const TPnt& p = aPoints[size_t(i)];
        // A new part begins at the first point and wherever seqIndex differs from the point
        // before. seqIndex 0,0,1,1 gives two parts of two points each.
        if (i == start || p.seqIndex != aPoints[size_t(i - 1)].seqIndex)
            parts.emplace_back();
        parts.back().push_back(p);
        // geomHasArcs is only ever set to true here; the caller resets it before the call.
        if (p.isArcPnt)
            geomHasArcs = true;
    }
    return parts;
}

QString pairText(const TPnt& p)
{
    // Writes x, one blank, then y, with no z.
    return strings_floatToStrPoint(p.x) + u' ' + strings_floatToStrPoint(p.y);
}

// "(x y,x y,...)".
QString listText(const TPntArray& points)
{
    QString text = QStringLiteral("(");
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += u',';
        text += pairText(points[i]);
    }
    return text + u')';
}

// "(list),(list)" of the parts with the given indexes.
QString listsText(const std::vector<TPntArray>& parts, const std::vector<size_t>& which)
{
    QString text;
    for (size_t k = 0; k < which.size(); ++k)
        text += (k > 0 ? QStringLiteral(",") : QString()) + listText(parts[which[k]]);
    return text;
}

// ---- rings of a polygon element ----------------------------------------------------------------------

struct RingBox {
    double xl = 0, yl = 0, xh = 0, yh = 0;
    // Edges count as inside, so a box contains itself.
    bool contains(const RingBox& o) const { return xl <= o.xl && yl <= o.yl && xh >= o.xh && yh >= o.yh; }
};

RingBox boxOf(const TPntArray& ring)
{
    // The ring must have at least one point. Parts from elementParts always do, because each part
    // is opened by a point.
    RingBox b{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
    for (const TPnt& p : ring) {
        b.xl = std::min(b.xl, p.x);
        b.yl = std::min(b.yl, p.y);
        b.xh = std::max(b.xh, p.x);
        b.yh = std::max(b.yh, p.y);
    }
    return b;
}

// The edges of a ring, closed whether or not its last point repeats its first.
template <typename Edge>
void forEachEdge(const TPntArray& ring, Edge edge)
{
    for (size_t k = 0; k < ring.size(); ++k)
        edge(ring[k], ring[(k + 1) % ring.size()]);
}

bool onBoundary(const TPntArray& ring, const TPnt& p, double tolerance)
{
    bool on = false;
    forEachEdge(ring, [&](const TPnt& a, const TPnt& b) {
        // Edges whose box, widened by the tolerance, misses p are skipped before any distance is
        // worked out. Once a matching edge is found, the rest are skipped too.
        if (on || p.x < std::min(a.x, b.x) - tolerance || p.x > std::max(a.x, b.x) + tolerance
            || p.y < std::min(a.y, b.y) - tolerance || p.y > std::max(a.y, b.y) + tolerance)
            return;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length = std::hypot(dx, dy);
        // The cross product divided by the edge length is p's distance from the edge's line. The
        // box test above keeps that distance to the edge's extent. A zero-length edge uses the
        // plain distance to its point.
        const double distance = length > 0 ? std::fabs(dx * (p.y - a.y) - dy * (p.x - a.x)) / length
                                           : std::hypot(p.x - a.x, p.y - a.y);
        on = distance <= tolerance;
    });
    return on;
}

// Even-odd rule; a point on an edge counts as outside.
bool strictlyInside(const TPntArray& ring, const TPnt& p)
{
    bool inside = false;
    forEachEdge(ring, [&](const TPnt& a, const TPnt& b) {
        // The edge must straddle the horizontal line through p, taking one end's y as above and
        // the other's as not. Then its crossing x must lie right of p. A straddling edge always
        // has a.y different from b.y, so the division never divides by zero.
        if ((a.y > p.y) != (b.y > p.y) && a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y) > p.x)
            inside = !inside;
    });
    return inside;
}

// Whether ring inner lies inside ring outer: decided by the first point of inner that is not on the
// boundary of outer (rings that touch share vertices).
bool ringInside(const TPntArray& inner, const RingBox& innerBox, const TPntArray& outer, const RingBox& outerBox)
{
    // A ring of fewer than three points encloses nothing. A box not containing the inner ring's
    // box rules nesting out without testing points.
    if (outer.size() < 3 || !outerBox.contains(innerBox))
        return false;
    // The tolerance scales with the outer ring's larger box side, taken as at least 1. A 1000 by
    // 200 box gives 1e-6; a tiny box gives 1e-9.
    const double tolerance = 1e-9 * std::max({outerBox.xh - outerBox.xl, outerBox.yh - outerBox.yl, 1.0});
    for (const TPnt& p : inner)
        if (!onBoundary(outer, p, tolerance))
            return strictlyInside(outer, p);
    // Every point of inner lies on outer's boundary, as for two identical rings: these are not
    // counted as nested.
    return false;
}

// The polygons of an element's rings: each shell (a ring inside an even number of other rings) with
// its holes (the rings directly inside it), shells and holes in ring order.
std::vector<std::vector<size_t>> polygonsOf(const std::vector<TPntArray>& rings)
{
    const size_t n = rings.size();
    std::vector<RingBox> boxes;
    for (const TPntArray& r : rings)
        boxes.push_back(boxOf(r));
    // inside[i][j]: ring i lies inside ring j.
    std::vector<std::vector<bool>> inside(n, std::vector<bool>(n, false));
    std::vector<int> depth(n, 0);
    // Every ordered pair is tested, so depth[i] counts all the rings that ring i lies inside.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (i != j && ringInside(rings[i], boxes[i], rings[j], boxes[j])) {
                inside[i][j] = true;
                ++depth[i];
            }
    std::vector<std::vector<size_t>> polygons;
    std::vector<int> polygonOfShell(n, -1);
    for (size_t i = 0; i < n; ++i) {
        // Even depth makes a shell. For ring A, ring B inside A, and ring C inside B, the depths
        // 0, 1 and 2 make A a shell with hole B, and C a shell of its own.
        if (depth[i] % 2 == 0) {
            polygonOfShell[i] = int(polygons.size());
            polygons.push_back({i});
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (depth[i] % 2 == 0)
            continue;
        // The shell the hole lies directly in: the containing ring one level up.
        int shell = -1;
        // The direct container is the one exactly one level shallower. Deeper containers are
        // skipped, because they are themselves inside the direct one.
        for (size_t j = 0; j < n && shell < 0; ++j)
            if (inside[i][j] && depth[j] == depth[i] - 1)
                shell = polygonOfShell[j];
        if (shell >= 0) {
            polygons[size_t(shell)].push_back(i);
        } else {
            // A hole with no container one level up still gets written, as a polygon whose first
            // ring is that hole.
            polygons.push_back({i});
        }
    }
    // Shells were appended in ring order. The stable sort on each polygon's first ring moves any
    // polygon made of a lone hole into its ring position.
    std::stable_sort(polygons.begin(), polygons.end(),
                     [](const std::vector<size_t>& a, const std::vector<size_t>& b) { return a[0] < b[0]; });
    return polygons;
}

// A recursive-descent reader of well-known text. Any syntax error makes the whole text give no points:
// a geometry that is only partly understood is not taken.
class WktParser {
public:
    // Only a reference to the text is kept, so the text must outlive the parser. ParseGeometry
    // keeps both on its stack.
    explicit WktParser(const QString& text) : m_text(text), m_len(int(text.size())) {}

    TPntArray parse(int& geometryType)
    {
        TPntArray result;
        geometryType = 0;
        skipBlanks();
        // An empty or all-blank text gives type 0 and no points, without a trace.
        if (m_pos >= m_len)
            return result;
        int type = 0;
        // The comma operator skips blanks first, then treats anything left over after a complete
        // geometry as an error.
        if (!readGeometry(type, result) || (skipBlanks(), m_pos < m_len)) {
            fail();
            // On failure the points read so far are dropped, and type stays 0.
            return {};
        }
        geometryType = type;
        return result;
    }

private:
    enum Kind { Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon };

    bool readGeometry(int& type, TPntArray& points)
    {
        const QString tag = readWord();
        Kind kind;
        if (text_sameText(tag, u"POINT"))
            kind = Point;
        else if (text_sameText(tag, u"LINESTRING"))
            kind = LineString;
        else if (text_sameText(tag, u"POLYGON"))
            kind = Polygon;
        else if (text_sameText(tag, u"MULTIPOINT"))
            kind = MultiPoint;
        else if (text_sameText(tag, u"MULTILINESTRING"))
            kind = MultiLineString;
        else if (text_sameText(tag, u"MULTIPOLYGON"))
            kind = MultiPolygon;
        else
            return false;
        type = (kind == Point || kind == MultiPoint) ? 1 : (kind == LineString || kind == MultiLineString) ? 2 : 3;

        // Dimension: none (2 to 4 numbers, the third being z), Z, M (3 numbers) or ZM (4 numbers).
        skipBlanks();
        QString word = readWord();
        if (text_sameText(word, u"Z") || text_sameText(word, u"M") || text_sameText(word, u"ZM")) {
            // Word length plus 2 gives the count of numbers per tuple: Z and M give 3, ZM gives 4.
            m_dims = int(word.size()) + 2;
            m_thirdIsZ = !text_sameText(word, u"M");
            skipBlanks();
            word = readWord();
        }
        // EMPTY succeeds with no points but a set type. "POINT EMPTY" gives type 1 and an empty
        // array.
        if (text_sameText(word, u"EMPTY"))
            return true;
        // readWord takes only letters, so any other word here, such as a misspelled dimension, is
        // an error. No word means the opening parenthesis follows.
        if (!word.isEmpty())
            return false;

        // part is passed by reference through the polygon readers. The rings of all members of a
        // MULTIPOLYGON are numbered in one run: "(((r),(r)),((r)))" gives seqIndex 0, 1 and 2.
        int part = 0;
        switch (kind) {
        case Point:
            return expect(u'(') && readTuple(points, 0) && expect(u')');
        case LineString:
            return readPointList(points, 0);
        case Polygon:
            return readPolygon(points, part);
        case MultiPoint:
            return readList([&] {
                if (readEmpty())
                    return true;
                skipBlanks();
                // Both "MULTIPOINT(1 2,3 4)" and "MULTIPOINT((1 2),(3 4))" are read. Each member
                // gets its own seqIndex either way.
                const bool nested = peek() == u'(';
                if (nested)
                    ++m_pos;
                if (!readTuple(points, part++))
                    return false;
                return !nested || expect(u')');
            });
        case MultiLineString:
            // An EMPTY member takes no part number, so the next real member gets the next unused
            // seqIndex.
            return readList([&] { return readEmpty() || readPointList(points, part++); });
        case MultiPolygon:
            return readList([&] { return readEmpty() || readPolygon(points, part); });
        }
        return false;
    }

    // "(" item { "," item } ")".
    template <typename Item>
    bool readList(Item item)
    {
        if (!expect(u'('))
            return false;
        // The do-while needs at least one item, so "()" is an error.
        do {
            if (!item())
                return false;
        } while (accept(u','));
        return expect(u')');
    }

    // A polygon's rings; each ring is the next part.
    bool readPolygon(TPntArray& points, int& part)
    {
        return readList([&] { return readPointList(points, part++); });
    }

    bool readPointList(TPntArray& points, int seqIndex)
    {
        return readList([&] { return readTuple(points, seqIndex); });
    }

    // The word EMPTY standing for a part.
    bool readEmpty()
    {
        skipBlanks();
        // When the word is not EMPTY, the position goes back to where it was, so the caller can
        // read a tuple or list there.
        const int start = m_pos;
        if (text_sameText(readWord(), u"EMPTY"))
            return true;
        m_pos = start;
        return false;
    }

    // One coordinate tuple: x y, then z (or m) and m as the dimension says.
    bool readTuple(TPntArray& points, int seqIndex)
    {
        double values[4] = {0, 0, 0, 0};
        int count = 0;
        skipBlanks();
        // At most four numbers are taken. A fifth stays in the text and makes the following ")" or
        // "," check fail.
        while (count < 4 && isNumberStart(peek())) {
            if (!readNumber(values[count++]))
                return false;
            skipBlanks();
        }
        // With a dimension word the count must match exactly, so "POINT Z(1 2)" fails. Without
        // one, two to four numbers are accepted.
        if (m_dims > 0 ? count != m_dims : count < 2)
            return false;
        TPnt p;
        p.x = values[0];
        p.y = values[1];
        // The third number is kept as z only when it is not m. A fourth number is m and is always
        // dropped.
        if (count >= 3 && m_thirdIsZ)
            p.z = values[2];
        p.seqIndex = seqIndex;
        points.push_back(p);
        return true;
    }

    bool readNumber(double& value)
    {
        const int start = m_pos;
        // All number characters are gathered first, signs and exponent letters included.
        // strings_tryStrToFloat then decides whether the run as a whole is a number.
        while (m_pos < m_len && isNumberChar(m_text[m_pos]))
            ++m_pos;
        return strings_tryStrToFloat(QStringView(m_text).mid(start, m_pos - start), value);
    }

    QString readWord()
    {
        const int start = m_pos;
        // Letters are matched after A-Z folding, so tags and keywords are read in any case. A
        // digit, blank or parenthesis ends the word.
        while (m_pos < m_len && text_upperAZ(m_text[m_pos]) >= u'A' && text_upperAZ(m_text[m_pos]) <= u'Z')
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    static bool isNumberStart(QChar c) { return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.'; }
    static bool isNumberChar(QChar c) { return isNumberStart(c) || c == u'e' || c == u'E'; }

    QChar peek() const { return m_pos < m_len ? m_text[m_pos] : QChar(); }
    void skipBlanks()
    {
        while (m_pos < m_len && m_text[m_pos].isSpace())
            ++m_pos;
    }
    bool accept(QChar c)
    {
        skipBlanks();
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    bool expect(QChar c) { return accept(c); }

    void fail() const
    {
        // The trace shows at most 200 characters of the text, plus "..." when longer, and the
        // 1-based position where reading stopped.
        const int shown = 200;
        QString text = m_text.left(shown);
        if (m_len > shown)
            text += QStringLiteral("...");
        debugMessage_write(QStringLiteral("wktParser"), 3,
                           QStringLiteral("not well-known text (at %1): %2").arg(m_pos + 1).arg(text));
    }

    const QString& m_text;
    int m_pos = 0;
    int m_len = 0;
    // Set by the dimension word, and stays 0 when there is none.
    int m_dims = 0;          // numbers per tuple; 0: 2 to 4
    bool m_thirdIsZ = true;  // false for M
};

} // namespace

QString TWktFormatter::GeometryAsText(const TPntArray& aPoints, const TElement& element, int geometryType,
                                      bool& geomHasArcs)
{
    // The flag is reset here, because elementParts only ever raises it.
    geomHasArcs = false;
    const std::vector<TPntArray> parts = elementParts(aPoints, element, geomHasArcs);
    switch (geometryType) {
    // All parts are merged into one list. A point geometry ignores seqIndex, so every point
    // becomes its own member.
    case 1: {
        if (parts.empty())
            return QStringLiteral("POINT EMPTY");
        TPntArray points;
        for (const TPntArray& part : parts)
            points.insert(points.end(), part.begin(), part.end());
        // One point gives "POINT(1 2)". Two give "MULTIPOINT((1 2),(3 4))".
        if (points.size() == 1)
            return QStringLiteral("POINT(") + pairText(points[0]) + u')';
        // Every point is a member of its own.
        QString text = QStringLiteral("MULTIPOINT(");
        for (size_t i = 0; i < points.size(); ++i)
            text += (i > 0 ? QStringLiteral(",(") : QStringLiteral("(")) + pairText(points[i]) + u')';
        return text + u')';
    }
    case 2: {
        if (parts.empty())
            return QStringLiteral("LINESTRING EMPTY");
        if (parts.size() == 1)
            return QStringLiteral("LINESTRING") + listText(parts[0]);
        // Every part index in order, so each part becomes one member line of the MULTILINESTRING.
        std::vector<size_t> all(parts.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        return QStringLiteral("MULTILINESTRING(") + listsText(parts, all) + u')';
    }
    case 3: {
        if (parts.empty())
            return QStringLiteral("POLYGON EMPTY");
        // A single group of a shell and its holes gives POLYGON. Several groups give MULTIPOLYGON,
        // each group in its own parentheses.
        const std::vector<std::vector<size_t>> polygons = polygonsOf(parts);
        if (polygons.size() == 1)
            return QStringLiteral("POLYGON(") + listsText(parts, polygons[0]) + u')';
        QString text = QStringLiteral("MULTIPOLYGON(");
        for (size_t k = 0; k < polygons.size(); ++k)
            text += (k > 0 ? QStringLiteral(",(") : QStringLiteral("(")) + listsText(parts, polygons[k]) + u')';
        return text + u')';
    }
    default:
        debugMessage_write(QStringLiteral("geometryAsWkt"), 2,
                           QStringLiteral("geometrytype %1 not supported yet").arg(geometryType));
        return QString();
    }
}

TPntArray TWktFormatter::ParseGeometry(const QString& wktStr, int& geometryType)
{
    WktParser parser(wktStr);
    return parser.parse(geometryType);
}
