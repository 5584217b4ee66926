// Writing and parsing well-known text.

#include "database/datasourceogcwktformatter.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>

namespace {

// The parts of an element's points as texts of "x y" pairs joined by ","; none when the element has
// no points in the array.
QStringList partTexts(const TPntArray& aPoints, const TElement& element, bool& geomHasArcs)
{
    QStringList parts;
    const int start = element.startPointIndex;
    const int end = std::min<int>(element.endPointIndex, int(aPoints.size()) - 1);
    if (start < 0 || start > end)
        return parts;
    for (int i = start; i <= end; ++i) {
        const TPnt& p = aPoints[size_t(i)];
        if (i == start || p.seqIndex != aPoints[size_t(i - 1)].seqIndex)
            parts.append(QString());
        QString& part = parts.last();
        if (!part.isEmpty())
            part += u',';
        part += strings_floatToStrPoint(p.x) + u' ' + strings_floatToStrPoint(p.y);
        if (p.isArcPnt)
            geomHasArcs = true;
    }
    return parts;
}

QString ringsText(const QStringList& parts)
{
    QString text;
    for (const QString& part : parts)
        text += (text.isEmpty() ? QStringLiteral("(") : QStringLiteral(",(")) + part + u')';
    return text;
}

// A recursive-descent reader of well-known text. Any syntax error makes the whole text give no points:
// a geometry that is only partly understood is not taken.
class WktParser {
public:
    explicit WktParser(const QString& text) : m_text(text), m_len(int(text.size())) {}

    TPntArray parse(int& geometryType)
    {
        TPntArray result;
        geometryType = 0;
        skipBlanks();
        if (m_pos >= m_len)
            return result;
        int type = 0;
        if (!readGeometry(type, result) || (skipBlanks(), m_pos < m_len)) {
            fail();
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
            m_dims = int(word.size()) + 2;
            m_thirdIsZ = !text_sameText(word, u"M");
            skipBlanks();
            word = readWord();
        }
        if (text_sameText(word, u"EMPTY"))
            return true;
        if (!word.isEmpty())
            return false;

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
                const bool nested = peek() == u'(';
                if (nested)
                    ++m_pos;
                if (!readTuple(points, part++))
                    return false;
                return !nested || expect(u')');
            });
        case MultiLineString:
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
        while (count < 4 && isNumberStart(peek())) {
            if (!readNumber(values[count++]))
                return false;
            skipBlanks();
        }
        if (m_dims > 0 ? count != m_dims : count < 2)
            return false;
        TPnt p;
        p.x = values[0];
        p.y = values[1];
        if (count >= 3 && m_thirdIsZ)
            p.z = values[2];
        p.seqIndex = seqIndex;
        points.push_back(p);
        return true;
    }

    bool readNumber(double& value)
    {
        const int start = m_pos;
        while (m_pos < m_len && isNumberChar(m_text[m_pos]))
            ++m_pos;
        return strings_tryStrToFloat(QStringView(m_text).mid(start, m_pos - start), value);
    }

    QString readWord()
    {
        const int start = m_pos;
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
    int m_dims = 0;          // numbers per tuple; 0: 2 to 4
    bool m_thirdIsZ = true;  // false for M
};

} // namespace

QString TWktFormatter::GeometryAsText(const TPntArray& aPoints, const TElement& element, int geometryType,
                                      bool& geomHasArcs)
{
    geomHasArcs = false;
    const QStringList parts = partTexts(aPoints, element, geomHasArcs);
    switch (geometryType) {
    case 1:
        return parts.isEmpty() ? QStringLiteral("POINT EMPTY") : QStringLiteral("POINT(") + parts.first() + u')';
    case 2:
        if (parts.isEmpty())
            return QStringLiteral("LINESTRING EMPTY");
        // Every part of the line is written, so that none is lost.
        if (parts.size() > 1)
            return QStringLiteral("MULTILINESTRING(") + ringsText(parts) + u')';
        return QStringLiteral("LINESTRING(") + parts.first() + u')';
    case 3:
        return parts.isEmpty() ? QStringLiteral("POLYGON EMPTY") : QStringLiteral("POLYGON(") + ringsText(parts) + u')';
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
