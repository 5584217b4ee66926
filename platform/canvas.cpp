/*
 * Records drawing calls instead of painting them. Each method appends a CanvasCall with the
 * operation name, integer arguments, optional text and the pen, brush and font current at that
 * moment, and callsOf filters the list by name. Point lists are flattened into x, y pairs; ring
 * lists put all ring sizes first, then every point. textExtent estimates sizes from the font
 * height without measuring, and lineTo records from, then advances, the current position.
 */
#include "platform/canvas.h"

#include <QImage>
#include <cmath>
#include <utility>

void RecordingCanvas::record(const QString& op, std::vector<int> args, const QString& text)
{
    // Pen, brush and font are copied at call time, so later setter calls do not alter entries
    // already recorded.
    calls.push_back(CanvasCall{op, std::move(args), text, m_pen, m_brush, m_font});
}

void RecordingCanvas::lineTo(int x, int y)
{
    // The line starts at the current position, and updating it afterwards chains successive lineTo
    // calls.
    record(QStringLiteral("line"), {m_pos.x(), m_pos.y(), x, y});
    m_pos = QPoint(x, y);
}

// For example, points (1, 2) and (3, 4) become {1, 2, 3, 4}.
static std::vector<int> flatten(const std::vector<QPoint>& points)
{
    std::vector<int> out;
    out.reserve(points.size() * 2);
    for (const QPoint& p : points) {
        out.push_back(p.x());
        out.push_back(p.y());
    }
    return out;
}

void RecordingCanvas::polyline(const std::vector<QPoint>& points) { record(QStringLiteral("polyline"), flatten(points)); }
void RecordingCanvas::polygon(const std::vector<QPoint>& points) { record(QStringLiteral("polygon"), flatten(points)); }

void RecordingCanvas::ellipse(int left, int top, int right, int bottom)
{
    record(QStringLiteral("ellipse"), {left, top, right, bottom});
}

void RecordingCanvas::arc(int left, int top, int right, int bottom, int startX, int startY, int endX, int endY)
{
    record(QStringLiteral("arc"), {left, top, right, bottom, startX, startY, endX, endY});
}

void RecordingCanvas::rectangle(int left, int top, int right, int bottom)
{
    record(QStringLiteral("rectangle"), {left, top, right, bottom});
}

void RecordingCanvas::fillRect(int left, int top, int right, int bottom)
{
    record(QStringLiteral("fillRect"), {left, top, right, bottom});
}

void RecordingCanvas::textOut(int x, int y, const QString& text) { record(QStringLiteral("textOut"), {x, y}, text); }

QSize RecordingCanvas::textExtent(const QString& text)
{
    // The height may be negative, hence abs. With height -20, text "abc" and charExtra 1:
    // lround(0.6 * 20 * 3) = 36, plus 3 gives width 39 and height 20.
    const int h = std::abs(m_font.height);
    return QSize(int(std::lround(0.6 * h * text.size())) + m_font.charExtra * int(text.size()), h);
}

void RecordingCanvas::textOutHalo(int x, int y, const QString& text, int haloColor, int haloWidth)
{
    record(QStringLiteral("textOutHalo"), {x, y, haloColor, haloWidth}, text);
}

static std::vector<int> flattenRings(const std::vector<std::vector<QPoint>>& rings)
{
    std::vector<int> out;
    // Rings of 3 and 4 points give {3, 4} followed by their 14 coordinates in ring order.
    for (const auto& ring : rings) out.push_back(int(ring.size()));
    for (const auto& ring : rings)
        for (const QPoint& p : ring) {
            out.push_back(p.x());
            out.push_back(p.y());
        }
    return out;
}

void RecordingCanvas::fillRings(const std::vector<std::vector<QPoint>>& rings)
{
    record(QStringLiteral("fillRings"), flattenRings(rings));
}

void RecordingCanvas::setClipRings(const std::vector<std::vector<QPoint>>& rings)
{
    record(QStringLiteral("setClipRings"), flattenRings(rings));
}

void RecordingCanvas::clearClip() { record(QStringLiteral("clearClip"), {}); }

void RecordingCanvas::drawImage(int left, int top, int right, int bottom, const QImage& image)
{
    // Only the image's width and height are recorded, not its pixels.
    record(QStringLiteral("drawImage"), {left, top, right, bottom, image.width(), image.height()});
}

void RecordingCanvas::setPixel(int x, int y, int color) { record(QStringLiteral("setPixel"), {x, y, color}); }

std::vector<CanvasCall> RecordingCanvas::callsOf(const QString& op) const
{
    // Returns copies in recording order; an unknown name gives an empty list.
    std::vector<CanvasCall> out;
    for (const CanvasCall& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}
