/*
 * Draws the Canvas primitives with a QPainter on a paint device. The painter is opened lazily by
 * painter() on the first drawing call, and the stored pen, brush and clip are applied to it then.
 * State set while no painter is open lives only in the fields until that moment. suspend() ends a
 * painter the canvas began itself, but only lets go of a caller's painter, leaving it open.
 * Colours cross between the canvas's 0x00BBGGRR ints and Qt's 0xAARRGGBB through the two
 * converters, and a negative colour means none. QtImageCanvas ends the painter before it reads or
 * writes a pixel of the image directly.
 */
#include "platform/qtcanvas.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMutex>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QtMath>
#include <cmath>
#include <map>
#include <mutex>

unsigned canvas_colorToRgb(int color)
{
    // A negative colour becomes opaque black. For example, 0x0000FF (red in BGR order) gives
    // 0xFFFF0000.
    const unsigned c = unsigned(color < 0 ? 0 : color);
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

int canvas_rgbToColor(unsigned rgb)
{
    // Alpha is dropped and red and blue swap back. For example, 0xFF112233 gives 0x332211.
    return int(((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16));
}

void canvas_registerFontSubstitutions()
{
    // call_once inserts the substitution a single time, even when several threads draw.
    static std::once_flag once;
    std::call_once(once, [] { QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans")); });
}

bool canvas_useFontCellCache = true;

// Ascent plus descent of the font at a pixel size of 1000, per family and style.
static double cellPerEm(const QFont& font)
{
    // The mutex guards the shared cache across threads. The key holds only family, bold and italic
    // because the ratio is measured at a fixed size.
    static QMutex mutex;
    static std::map<QString, double> cache;
    const QString key = font.family() + (font.bold() ? u'B' : u'-') + (font.italic() ? u'I' : u'-');
    QMutexLocker lock(&mutex);
    // With the cache off, the lookup is skipped but emplace still adds the entry when the key is
    // new.
    auto it = canvas_useFontCellCache ? cache.find(key) : cache.end();
    if (it != cache.end()) return it->second;
    QFont probe(font);
    probe.setPixelSize(1000);
    probe.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    QFontMetricsF m(probe);
    double ratio = (m.ascent() + m.descent()) / 1000.0;
    // A ratio outside (0.1, 10), or a NaN that fails both comparisons, falls back to 1.
    if (!(ratio > 0.1 && ratio < 10)) ratio = 1.0;
    cache.emplace(key, ratio);
    return ratio;
}

QFont canvas_qtFont(const CanvasFont& f)
{
    canvas_registerFontSubstitutions();
    QFont font(f.name.isEmpty() ? QStringLiteral("Arial") : f.name);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    int px = 1;
    // A positive height is the cell height (ascent plus descent), so it is divided by the family's
    // ratio. For example, height 23 with ratio 1.15 gives 20 px. The result is clamped to
    // 1..100000.
    if (f.height > 0) {
        const double v = std::nearbyint(double(f.height) / cellPerEm(font));
        px = v < 1 ? 1 : (v > 100000 ? 100000 : int(v));
    } else if (f.height < 0) {
        px = f.height < -100000 ? 100000 : -f.height;
    } else {
        px = 13;
    }
    font.setPixelSize(px);
    // Letter spacing in absolute pixels is added between characters.
    if (f.charExtra != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, f.charExtra);
    return font;
}

QtDeviceCanvas::QtDeviceCanvas(QPaintDevice* device) : m_device(device) { canvas_registerFontSubstitutions(); }

QtDeviceCanvas::QtDeviceCanvas(QPainter* openPainter)
    : m_device(openPainter ? openPainter->device() : nullptr), m_external(openPainter)
{
    canvas_registerFontSubstitutions();
}

// Ends the painter this canvas began, or releases the caller's painter without deleting it.
QtDeviceCanvas::~QtDeviceCanvas() { suspend(); }

QSize QtDeviceCanvas::size() const
{
    if (!m_device) return QSize();
    return QSize(m_device->width(), m_device->height());
}

void QtDeviceCanvas::suspend()
{
    if (m_external) {
        // The caller's painter stays open; the next drawing call applies pen, brush and clip again.
        (void)m_painter.release();
        return;
    }
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
}

QPainter* QtDeviceCanvas::painter()
{
    if (m_painter) return m_painter.get();
    std::unique_ptr<QPainter> p;
    if (m_external) {
        // A null result makes every drawing call draw nothing. That happens when the external
        // painter is inactive, the device is null, another painter already paints the device, or
        // begin() fails.
        if (!m_external->isActive()) return nullptr;
        p.reset(m_external);
    } else {
        if (!m_device || m_device->paintingActive()) return nullptr;
        p = std::make_unique<QPainter>();
        if (!p->begin(m_device)) return nullptr;
    }
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    m_painter = std::move(p);
    // The painter is fresh, or is the caller's with unknown state, so all stored state is applied
    // before it is handed out.
    applyPen();
    applyBrush();
    applyClip();
    return m_painter.get();
}

void QtDeviceCanvas::setPen(const CanvasPen& pen)
{
    m_pen = pen;
    if (m_painter) applyPen();
}

void QtDeviceCanvas::setBrush(const CanvasBrush& brush)
{
    m_brush = brush;
    if (m_painter) applyBrush();
}

void QtDeviceCanvas::applyPen()
{
    QPainter* p = m_painter.get();
    // A Clear style or a negative colour disables outlines altogether.
    if (m_pen.style == CanvasPenStyle::Clear || m_pen.color < 0) {
        p->setPen(Qt::NoPen);
    } else {
        QPen pen(QColor::fromRgb(canvas_colorToRgb(m_pen.color)));
        // Widths of 1 or less use Qt's zero-width cosmetic pen, one device pixel at any scale.
        // Thin lines default to flat caps and wide ones to round caps, unless the canvas pen names
        // a cap.
        const bool thin = m_pen.width <= 1;
        pen.setWidth(thin ? 0 : m_pen.width);
        Qt::PenCapStyle cap = thin ? Qt::FlatCap : Qt::RoundCap;
        switch (m_pen.cap) {
        case CanvasCapStyle::Round: cap = Qt::RoundCap; break;
        case CanvasCapStyle::Square: cap = Qt::SquareCap; break;
        case CanvasCapStyle::Flat: cap = Qt::FlatCap; break;
        case CanvasCapStyle::Default: break;
        }
        pen.setCapStyle(cap);
        pen.setJoinStyle(Qt::RoundJoin);
        if (m_pen.style == CanvasPenStyle::Dot) pen.setStyle(Qt::DotLine);
        p->setPen(pen);
    }
    // NotXor is honoured only on the raster engine, as on images. Other engines, such as the
    // printer's, draw source-over.
    const bool raster = p->paintEngine() && p->paintEngine()->type() == QPaintEngine::Raster;
    p->setCompositionMode(m_pen.mode == CanvasPenMode::NotXor && raster ? QPainter::RasterOp_NotSourceXorDestination
                                                                        : QPainter::CompositionMode_SourceOver);
}

void QtDeviceCanvas::applyBrush()
{
    if (m_brush.style == CanvasBrushStyle::Clear || m_brush.color < 0)
        m_painter->setBrush(Qt::NoBrush);
    else
        m_painter->setBrush(QColor::fromRgb(canvas_colorToRgb(m_brush.color)));
}

void QtDeviceCanvas::lineTo(int x, int y)
{
    if (QPainter* p = painter()) p->drawLine(m_pos, QPoint(x, y));
    // The position moves even when nothing could be drawn, so later lines continue from here.
    m_pos = QPoint(x, y);
}

void QtDeviceCanvas::polyline(const std::vector<QPoint>& points)
{
    if (points.size() < 2) return;
    if (QPainter* p = painter()) p->drawPolyline(points.data(), int(points.size()));
}

void QtDeviceCanvas::polygon(const std::vector<QPoint>& points)
{
    if (points.size() < 2) return;
    if (QPainter* p = painter()) p->drawPolygon(points.data(), int(points.size()), Qt::OddEvenFill);
}

// The box without its right and bottom edge, as Qt draws outlines one pixel to the right and below.
static QRectF outlineBox(int left, int top, int right, int bottom)
{
    // For example, left 10 and right 20 give width 9, so the outline stays within columns 10 to
    // 19. Inverted boxes collapse to zero size.
    const double w = std::max(0.0, double(right) - left - 1);
    const double h = std::max(0.0, double(bottom) - top - 1);
    return QRectF(left, top, w, h);
}

void QtDeviceCanvas::ellipse(int left, int top, int right, int bottom)
{
    if (QPainter* p = painter()) p->drawEllipse(outlineBox(left, top, right, bottom));
}

void QtDeviceCanvas::arc(int left, int top, int right, int bottom, int startX, int startY, int endX, int endY)
{
    QPainter* p = painter();
    if (!p) return;
    const QRectF box = outlineBox(left, top, right, bottom);
    const double cx = (double(left) + right) / 2, cy = (double(top) + bottom) / 2;
    // Screen angles counter-clockwise as seen (y downward, so negated).
    const double a1 = std::atan2(-(startY - cy), startX - cx) * 180 / M_PI;
    const double a2 = std::atan2(-(endY - cy), endX - cx) * 180 / M_PI;
    // The span is brought into (0, 360], so the arc always runs counter-clockwise from start to
    // end. For example, start 0° and end 90° gives drawArc(box, 0, 1440), since Qt counts
    // sixteenths of a degree.
    double span = a2 - a1;
    while (span <= 0) span += 360;
    while (span > 360) span -= 360;
    // Equal start and end points draw the full ellipse.
    if (startX == endX && startY == endY) span = 360;
    p->drawArc(box, int(std::lround(a1 * 16)), int(std::lround(span * 16)));
}

void QtDeviceCanvas::rectangle(int left, int top, int right, int bottom)
{
    if (QPainter* p = painter()) p->drawRect(outlineBox(left, top, right, bottom));
}

void QtDeviceCanvas::fillRect(int left, int top, int right, int bottom)
{
    // An empty or inverted rectangle, or a negative brush colour, draws nothing. The brush style
    // is not checked here.
    if (right <= left || bottom <= top || m_brush.color < 0) return;
    if (QPainter* p = painter()) {
        // A plain fill copies the brush colour whatever the pen mode.
        const QPainter::CompositionMode mode = p->compositionMode();
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        p->fillRect(QRect(left, top, right - left, bottom - top), QColor::fromRgb(canvas_colorToRgb(m_brush.color)));
        p->setCompositionMode(mode);
    }
}

void QtDeviceCanvas::textOut(int x, int y, const QString& text)
{
    QPainter* p = painter();
    if (!p || text.isEmpty()) return;
    const QFont font = canvas_qtFont(m_font);
    QFontMetricsF m(font);
    // save/restore keeps the transform, font and pen changed for the text from leaking into later
    // drawing.
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->translate(x, y);
    // Orientation is in tenths of a degree counter-clockwise. Since y grows downward it is
    // negated, so 900 gives rotate(-90) and the text runs upward.
    if (m_font.orientation != 0) p->rotate(-m_font.orientation / 10.0);
    // A solid brush paints an opaque box behind the text. The box is the advance width by the cell
    // height, with its top-left at (x, y).
    if (m_brush.style == CanvasBrushStyle::Solid && m_brush.color >= 0)
        p->fillRect(QRectF(0, 0, m.horizontalAdvance(text), m.ascent() + m.descent()),
                    QColor::fromRgb(canvas_colorToRgb(m_brush.color)));
    p->setFont(font);
    p->setPen(QColor::fromRgb(canvas_colorToRgb(m_font.color)));
    // (x, y) is the top of the text cell, so the baseline lies one ascent below it.
    p->drawText(QPointF(0, m.ascent()), text);
    p->restore();
}

QSize QtDeviceCanvas::textExtent(const QString& text)
{
    QFontMetricsF m(canvas_qtFont(m_font));
    // The width is rounded up so a box of this size never cuts the last glyph.
    return QSize(int(std::ceil(m.horizontalAdvance(text))), int(std::lround(m.ascent() + m.descent())));
}

void QtDeviceCanvas::textOutHalo(int x, int y, const QString& text, int haloColor, int haloWidth)
{
    QPainter* p = painter();
    if (!p || text.isEmpty()) return;
    const QFont font = canvas_qtFont(m_font);
    QFontMetricsF m(font);
    QPainterPath path;
    // The text becomes a path so the halo can be stroked under the fill. The stroke is centred on
    // the outline, so the halo reaches haloWidth/2 beyond the glyphs.
    path.addText(QPointF(0, m.ascent()), font, text);
    p->save();
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->translate(x, y);
    if (m_font.orientation != 0) p->rotate(-m_font.orientation / 10.0);
    if (haloColor >= 0 && haloWidth > 0) {
        QPen halo(QColor::fromRgb(canvas_colorToRgb(haloColor)), haloWidth);
        halo.setJoinStyle(Qt::RoundJoin);
        halo.setCapStyle(Qt::RoundCap);
        p->strokePath(path, halo);
    }
    p->fillPath(path, QColor::fromRgb(canvas_colorToRgb(m_font.color)));
    p->restore();
}

static QPainterPath ringsPath(const std::vector<std::vector<QPoint>>& rings)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const auto& ring : rings) {
        // Rings of fewer than three points are skipped. The odd-even rule lets inner rings cut
        // holes.
        if (ring.size() < 3) continue;
        QPolygonF poly;
        poly.reserve(qsizetype(ring.size()));
        for (const QPoint& pt : ring) poly.append(QPointF(pt));
        path.addPolygon(poly);
        path.closeSubpath();
    }
    return path;
}

void QtDeviceCanvas::fillRings(const std::vector<std::vector<QPoint>>& rings)
{
    if (m_brush.style == CanvasBrushStyle::Clear || m_brush.color < 0) return;
    if (QPainter* p = painter()) p->fillPath(ringsPath(rings), QColor::fromRgb(canvas_colorToRgb(m_brush.color)));
}

void QtDeviceCanvas::applyClip()
{
    // The clip lives in the fields and is set again on every painter that opens.
    if (m_hasClip)
        m_painter->setClipPath(ringsPath(m_clipRings));
    else
        m_painter->setClipping(false);
}

void QtDeviceCanvas::setClipRings(const std::vector<std::vector<QPoint>>& rings)
{
    m_hasClip = true;
    // An empty list of rings still sets a clip, holding an empty path.
    m_clipRings = rings;
    if (m_painter) applyClip();
}

void QtDeviceCanvas::clearClip()
{
    m_hasClip = false;
    m_clipRings.clear();
    if (m_painter) applyClip();
}

void QtDeviceCanvas::drawImage(int left, int top, int right, int bottom, const QImage& image)
{
    if (image.isNull() || right <= left || bottom <= top) return;
    if (QPainter* p = painter()) {
        p->save();
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Smooth scaling is disabled, so a stretched image keeps hard pixel edges.
        p->setRenderHint(QPainter::SmoothPixmapTransform, false);
        p->drawImage(QRect(left, top, right - left, bottom - top), image);
        p->restore();
    }
}

void QtDeviceCanvas::setPixel(int x, int y, int color)
{
    if (color < 0) return;
    if (QPainter* p = painter()) p->fillRect(QRect(x, y, 1, 1), QColor::fromRgb(canvas_colorToRgb(color)));
}

QtImageCanvas::QtImageCanvas(QImage* image) : QtDeviceCanvas(image), m_image(image)
{
    // Other formats are converted so the 32-bit pixel calls below work. This replaces the caller's
    // image in place.
    if (m_image && !m_image->isNull() && m_image->format() != QImage::Format_RGB32 &&
        m_image->format() != QImage::Format_ARGB32 && m_image->format() != QImage::Format_ARGB32_Premultiplied)
        *m_image = m_image->convertToFormat(QImage::Format_RGB32);
}

int QtImageCanvas::pixel(int x, int y)
{
    // No image, or a point outside it, gives -1.
    if (!m_image || x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height()) return -1;
    // The painter is ended first so that everything drawn so far is in the image before it is
    // read.
    suspend();
    return canvas_rgbToColor(m_image->pixel(x, y));
}

void QtImageCanvas::setPixel(int x, int y, int color)
{
    // Negative colours and points outside the image are ignored.
    if (!m_image || color < 0 || x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height()) return;
    suspend();
    m_image->setPixel(x, y, canvas_colorToRgb(color));
}
