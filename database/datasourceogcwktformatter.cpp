// Writing and parsing well-known text.

#include "database/datasourceogcwktformatter.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>

namespace {

// The parts of an element's points as texts of "x y" pairs joined by ",".
QStringList partTexts(const TPntArray& aPoints, const TElement& element, bool& geomHasArcs)
{
    QStringList parts;
    const int start = element.startPointIndex;
    const int end = std::min<int>(element.endPointIndex, int(aPoints.size()) - 1);
    if (start < 0 || start > end)
        return {QString()};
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

class WktParser {
public:
    explicit WktParser(const QString& text) : m_text(text), m_len(int(text.size())) {}

    TPntArray parse(int& geometryType)
    {
        TPntArray result;
        geometryType = 0;
        if (m_len == 0)
            return result;
        skipBlanks();
        QString tag;
        while (m_pos < m_len && m_text[m_pos] >= u'A' && m_text[m_pos] <= u'Z')
            tag += m_text[m_pos++];
        if (text_sameText(tag, u"POINT") || text_sameText(tag, u"LINESTRING")) {
            geometryType = text_sameText(tag, u"POINT") ? 1 : 2;
            skipBlanks();
            if (peek() == u'(')
                readList(result, 0);
        } else if (text_sameText(tag, u"POLYGON")) {
            geometryType = 3;
            skipBlanks();
            if (peek() == u'(') {
                ++m_pos;
                int ring = 0;
                do {
                    if (peek() == u',')
                        ++m_pos;
                    skipBlanks();
                    if (peek() != u'(')
                        break;
                    readList(result, ring++);
                    skipBlanks();
                } while (peek() == u',');
                if (peek() == u')')
                    ++m_pos;
            }
        }
        return result;
    }

private:
    QChar peek() const { return m_pos < m_len ? m_text[m_pos] : QChar(); }
    void skipBlanks()
    {
        while (m_pos < m_len && m_text[m_pos] == u' ')
            ++m_pos;
    }

    // At "(": the text up to the next ")" as a coordinate list.
    void readList(TPntArray& points, int seqIndex)
    {
        ++m_pos;
        int close = int(m_text.indexOf(u')', m_pos));
        if (close < 0)
            close = m_len;
        const QString list = m_text.mid(m_pos, close - m_pos).trimmed();
        m_pos = std::min(close + 1, m_len);
        for (const QString& pairText : list.split(u',')) {
            TPnt p;
            p.seqIndex = seqIndex;
            const QStringList parts = pairText.trimmed().split(u' ');
            if (parts.size() >= 2) {
                double x = 0, y = 0;
                if (!strings_tryStrToFloat(parts[0], x)) {
                    debugMessage_write(QStringLiteral("wktParser"), 3, QStringLiteral("Koordinates = ") + parts.join(u'\n'));
                } else {
                    p.x = x;
                    if (!strings_tryStrToFloat(parts[1], y))
                        debugMessage_write(QStringLiteral("wktParser"), 3,
                                           QStringLiteral("Koordinates = ") + parts.join(u'\n'));
                    else
                        p.y = y;
                }
            }
            points.push_back(p);
        }
    }

    const QString& m_text;
    int m_pos = 0;
    int m_len = 0;
};

} // namespace

QString TWktFormatter::GeometryAsText(const TPntArray& aPoints, const TElement& element, int geometryType,
                                      bool& geomHasArcs)
{
    geomHasArcs = false;
    const QStringList parts = partTexts(aPoints, element, geomHasArcs);
    switch (geometryType) {
    case 1:
        return QStringLiteral("POINT(") + parts.first() + u')';
    case 2:
        return QStringLiteral("LINESTRING(") + parts.first() + u')';
    case 3: {
        QString text = QStringLiteral("POLYGON(");
        for (int i = 0; i < parts.size(); ++i)
            text += (i > 0 ? QStringLiteral(",(") : QStringLiteral("(")) + parts[i] + u')';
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
