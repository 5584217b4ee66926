/*
 * Measures a label's width in pixels by copying the measuring font into a canvas font, turning
 * that into a Qt font and taking the horizontal advance from Qt's font metrics.
 */
#include "mapview/textmeasurer.h"

#include "platform/qtcanvas.h"

#include <QFontMetricsF>

double CanvasTextMeasurer::textWidthPixels(const QString& text, const TMeasureFont& font)
{
    CanvasFont f;
    f.name = font.name;
    f.height = font.pixelHeight;
    f.bold = font.bold;
    f.italic = font.italic;
    f.underline = font.underline;
    f.strikeOut = font.strikeOut;
    f.charExtra = font.charSpacingPixels;
    QFontMetricsF m(canvas_qtFont(f));
    return m.horizontalAdvance(text);
}
