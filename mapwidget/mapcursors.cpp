/*
 * Builds the map tools' cursors by painting 32-pixel pixmaps with antialiased QPainter paths, and
 * keeps them in a static table indexed by cursor number. mapCursors_load fills slots 1 to 10 in
 * one pass, and slot 0 stays empty, so lookups of 0 fall back to the arrow. Every drawing helper
 * uses the same style, a wide white stroke under a narrow black one. Hot spots stay at the
 * top-left arrow tip unless make moves them to the centre of a symmetric shape.
 */
#include "mapwidget/mapcursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>
#include <optional>

namespace {

// Side of every pixmap; all shape coordinates below lie between 0 and 32.
constexpr int kSize = 32;
// The index is the cursor number, and the array size bounds the accepted numbers in
// mapCursors_cursor and mapCursors_name, so eleven entries give numbers 1 to 10.
constexpr std::array<const char*, 11> kNames = {"",     "zoomin", "zoomout",  "draw",   "select",    "info",
                                                 "pan",  "edit",   "editmove", "rotate", "rotatemove"};

// Function-local static, so the slots start as empty optionals and hold no QCursor until
// mapCursors_load runs under a GUI application.
std::array<std::optional<QCursor>, 11>& table()
{
    static std::array<std::optional<QCursor>, 11> cursors;
    return cursors;
}

// Black outlines on a white fill read on dark and light maps alike.
void outlined(QPainter& p, const QPainterPath& path)
{
    // The 3-pixel white stroke under the 1.4-pixel black one leaves a white rim of (3 - 1.4) / 2 =
    // 0.8 pixels on each side; the caller's brush fills the path on both draws.
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void magnifier(QPainter& p, bool plus)
{
    p.setBrush(Qt::white);
    QPainterPath lens;
    // Lens centred at (12, 12) with radius 8; make puts the hot spot at this centre.
    lens.addEllipse(QPointF(12, 12), 8, 8);
    outlined(p, lens);
    p.setBrush(Qt::NoBrush);
    QPainterPath handle;
    handle.moveTo(18, 18);
    handle.lineTo(28, 28);
    // The handle gets a thick black pen with no white rim, and the brush was cleared first so it
    // is not filled.
    p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handle);
    QPainterPath sign;
    sign.moveTo(8, 12);
    sign.lineTo(16, 12);
    // The minus bar is always drawn; only zoom in adds the vertical bar that makes it a plus.
    if (plus) {
        sign.moveTo(12, 8);
        sign.lineTo(12, 16);
    }
    p.setPen(QPen(Qt::black, 2));
    p.drawPath(sign);
}

void arrowWith(QPainter& p, const QPainterPath& mark)
{
    QPainterPath arrow;
    // The arrow tip is near (0, 0), the default hot spot, so select, info and edit point with the
    // tip.
    arrow.moveTo(1, 1);
    arrow.lineTo(1, 17);
    arrow.lineTo(5, 13);
    arrow.lineTo(8, 20);
    arrow.lineTo(11, 19);
    arrow.lineTo(8, 12);
    arrow.lineTo(13, 12);
    arrow.closeSubpath();
    p.setBrush(Qt::white);
    outlined(p, arrow);
    // The brush is cleared so marks such as the select box are stroked but never filled.
    p.setBrush(Qt::NoBrush);
    outlined(p, mark);
}

void crossHair(QPainter& p)
{
    QPainterPath cross;
    // Each arm stops 4 pixels short of (16, 16), so the hot spot pixel stays uncovered.
    cross.moveTo(16, 2);
    cross.lineTo(16, 12);
    cross.moveTo(16, 20);
    cross.lineTo(16, 30);
    cross.moveTo(2, 16);
    cross.lineTo(12, 16);
    cross.moveTo(20, 16);
    cross.lineTo(30, 16);
    outlined(p, cross);
}

void hand(QPainter& p)
{
    QPainterPath palm;
    palm.addRoundedRect(QRectF(8, 13, 16, 14), 5, 5);
    // Four fingers 4 pixels wide; the outer two (i 0 and 3) start 3 pixels lower and end up
    // shorter.
    for (int i = 0; i < 4; ++i)
        palm.addRoundedRect(QRectF(8 + i * 4, 5 + (i == 0 || i == 3 ? 3 : 0), 4, 12), 2, 2);
    palm.addRoundedRect(QRectF(3, 14, 8, 4), 2, 2);
    p.setBrush(Qt::white);
    // simplified merges the overlapping palm, finger and thumb rectangles into one outline, so
    // their inner edges are not stroked.
    outlined(p, palm.simplified());
}

void turningArrow(QPainter& p, bool moving)
{
    QPainterPath arc;
    // Qt angles run counter-clockwise, so the arc goes from 30 to 300 degrees; the two short
    // strokes from its end form the arrowhead.
    arc.arcMoveTo(QRectF(6, 6, 20, 20), 30);
    arc.arcTo(QRectF(6, 6, 20, 20), 30, 270);
    const QPointF end = arc.currentPosition();
    arc.moveTo(end);
    arc.lineTo(end + QPointF(-5, -1));
    arc.moveTo(end);
    arc.lineTo(end + QPointF(1, -5));
    if (moving) {
        arc.moveTo(14, 16);
        arc.lineTo(18, 16);
        arc.moveTo(16, 14);
        arc.lineTo(16, 18);
    }
    outlined(p, arc);
}

QCursor make(int number)
{
    QPixmap pixmap(kSize, kSize);
    // Transparent fill, so only the painted strokes show in the cursor.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPoint hot(0, 0);
    switch (number) {
    case mapCursors_zoomIn:
    case mapCursors_zoomOut:
        magnifier(p, number == mapCursors_zoomIn);
        hot = QPoint(12, 12);
        break;
    case mapCursors_draw:
        crossHair(p);
        hot = QPoint(16, 16);
        break;
    case mapCursors_select: {
        QPainterPath box;
        box.addRect(QRectF(16, 20, 10, 8));
        arrowWith(p, box);
        break;
    }
    case mapCursors_info: {
        QPainterPath i;
        i.moveTo(22, 18);
        i.lineTo(22, 28);
        i.addEllipse(QPointF(22, 15), 0.8, 0.8);
        arrowWith(p, i);
        break;
    }
    case mapCursors_pan:
        hand(p);
        hot = QPoint(16, 16);
        break;
    case mapCursors_edit:
    case mapCursors_editMove: {
        QPainterPath handles;
        handles.addRect(QRectF(17, 17, 5, 5));
        if (number == mapCursors_editMove) {
            handles.moveTo(24, 24);
            handles.lineTo(30, 30);
            handles.moveTo(30, 25);
            handles.lineTo(30, 30);
            handles.lineTo(25, 30);
        }
        arrowWith(p, handles);
        break;
    }
    case mapCursors_rotate:
    case mapCursors_rotateMove:
        turningArrow(p, number == mapCursors_rotateMove);
        hot = QPoint(16, 16);
        break;
    // Numbers without a shape give a fully transparent pixmap.
    default:
        break;
    }
    // The painter is ended before the pixmap is handed to QCursor.
    p.end();
    return QCursor(pixmap, hot.x(), hot.y());
}

} // namespace

void mapCursors_load()
{
    // Slot 1 serves as the marker because the loop below fills all slots in one pass.
    if (mapCursors_isLoaded())
        return;
    for (int n = 1; n < int(kNames.size()); ++n)
        table()[size_t(n)] = make(n);
}

bool mapCursors_isLoaded() { return table()[1].has_value(); }

QCursor mapCursors_cursor(int number)
{
    // Before loading, and for 0 or out-of-range numbers, the arrow is returned.
    if (number > 0 && number < int(kNames.size()) && table()[size_t(number)])
        return *table()[size_t(number)];
    return QCursor(Qt::ArrowCursor);
}

const char* mapCursors_name(int number)
{
    return number > 0 && number < int(kNames.size()) ? kNames[size_t(number)] : "";
}
