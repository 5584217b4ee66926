#pragma once
// The drawing surface of the map view and the print-out: a small GDI-like canvas with a current pen,
// brush and font, a current position for moveTo/lineTo, and integer pixel coordinates (x to the right,
// y downward). Colours are 32-bit integers 0x00BBGGRR (red in the low byte); a negative colour means
// "no colour". Rectangles follow the GDI convention: right and bottom are exclusive.
//
// Only QtCore types appear here; the Qt Gui implementations live in platform/qtcanvas.h.

#include <QPoint>
#include <QSize>
#include <QString>
#include <vector>

class QImage;

enum class CanvasPenStyle { Solid, Dot, Clear };
enum class CanvasPenMode { Copy, NotXor };
// Default: flat ends for 1-pixel pens, round ends and joins for wider ones.
enum class CanvasCapStyle { Default, Round, Square, Flat };
enum class CanvasBrushStyle { Solid, Clear };

struct CanvasPen {
    int color = 0;  // 0x00BBGGRR
    int width = 1;  // pixels; 1 or less paints a 1-pixel line
    CanvasPenStyle style = CanvasPenStyle::Solid;
    CanvasPenMode mode = CanvasPenMode::Copy;
    CanvasCapStyle cap = CanvasCapStyle::Default;
    bool operator==(const CanvasPen&) const = default;
};

struct CanvasBrush {
    int color = 0xFFFFFF;  // negative = no fill, like Clear
    CanvasBrushStyle style = CanvasBrushStyle::Solid;
    bool operator==(const CanvasBrush&) const = default;
};

struct CanvasFont {
    QString name = QStringLiteral("Arial");
    int height = 13;     // > 0: cell height (ascent + descent) in pixels; < 0: character height (em)
    int color = 0;       // 0x00BBGGRR
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int orientation = 0;  // text direction in tenths of a degree, counter-clockwise
    int charExtra = 0;    // extra pixels after each character
    bool operator==(const CanvasFont&) const = default;
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Size of the drawing surface in pixels.
    virtual QSize size() const = 0;

    virtual CanvasPen pen() const = 0;
    virtual void setPen(const CanvasPen& pen) = 0;
    virtual CanvasBrush brush() const = 0;
    virtual void setBrush(const CanvasBrush& brush) = 0;
    virtual CanvasFont font() const = 0;
    virtual void setFont(const CanvasFont& font) = 0;

    // Current position, and a line from it to (x, y) that leaves the end pixel out; the end becomes the
    // current position.
    virtual void moveTo(int x, int y) = 0;
    virtual void lineTo(int x, int y) = 0;
    virtual QPoint penPos() const = 0;
    // Connected lines through the points (end pixel left out).
    virtual void polyline(const std::vector<QPoint>& points) = 0;
    // Closed polygon: filled with the brush (even-odd rule), outlined with the pen.
    virtual void polygon(const std::vector<QPoint>& points) = 0;
    // Ellipse inside the box, filled with the brush and outlined with the pen.
    virtual void ellipse(int left, int top, int right, int bottom) = 0;
    // Outline of the ellipse inside the box, counter-clockwise (as seen on the screen) from the ray
    // towards (startX, startY) to the ray towards (endX, endY); equal rays give the full ellipse.
    virtual void arc(int left, int top, int right, int bottom, int startX, int startY, int endX, int endY) = 0;
    // Rectangle filled with the brush and outlined with the pen.
    virtual void rectangle(int left, int top, int right, int bottom) = 0;
    // Fills the box with the brush colour; no outline; the pen mode does not apply.
    virtual void fillRect(int left, int top, int right, int bottom) = 0;

    // Text with the current font; (x, y) is the top-left corner of the text cell before the rotation by
    // the font orientation. A solid brush paints the cell background first.
    virtual void textOut(int x, int y, const QString& text) = 0;
    // Unrotated extent of a single line of text in pixels (width, cell height).
    virtual QSize textExtent(const QString& text) = 0;
    // Text with a halo: the outline of the glyphs stroked haloWidth pixels wide (round joins) in
    // haloColor, then the text on top. No cell background.
    virtual void textOutHalo(int x, int y, const QString& text, int haloColor, int haloWidth) = 0;

    // Region of several rings, each closed: a pixel belongs to it when it lies inside an odd number
    // of rings (the exclusive-or of the ring areas). fillRings paints it with the brush colour, no
    // outline; setClipRings limits all later drawing to it until clearClip.
    virtual void fillRings(const std::vector<std::vector<QPoint>>& rings) = 0;
    virtual void setClipRings(const std::vector<std::vector<QPoint>>& rings) = 0;
    virtual void clearClip() = 0;

    // Image stretched into the box (nearest pixel); transparent pixels of an image with alpha leave
    // the surface unchanged.
    virtual void drawImage(int left, int top, int right, int bottom, const QImage& image) = 0;

    // Pixels. canReadPixels is false on surfaces that cannot be read back (printers, PDF, recording);
    // pixel gives -1 there and outside the surface.
    virtual bool canReadPixels() const = 0;
    virtual int pixel(int x, int y) = 0;
    virtual void setPixel(int x, int y, int color) = 0;

    // Ends any open painting session (before the message pump runs); the next drawing call reopens it
    // with the current pen, brush and font.
    virtual void suspend() = 0;

    // Convenience setters on the pen and the brush.
    void setPenColor(int color) { auto p = pen(); p.color = color; setPen(p); }
    void setPenWidth(int width) { auto p = pen(); p.width = width; setPen(p); }
    void setPenStyle(CanvasPenStyle style) { auto p = pen(); p.style = style; setPen(p); }
    void setPenMode(CanvasPenMode mode) { auto p = pen(); p.mode = mode; setPen(p); }
    void setBrushColor(int color) { auto b = brush(); b.color = color; setBrush(b); }
    void setBrushStyle(CanvasBrushStyle style) { auto b = brush(); b.style = style; setBrush(b); }
    void setFontOrientation(int tenths) { auto f = font(); f.orientation = tenths; setFont(f); }
    void line(int x1, int y1, int x2, int y2) { moveTo(x1, y1); lineTo(x2, y2); }
};

// Keeps pen, brush and font of a canvas and gives them back when it ends.
class CanvasStateSaver {
public:
    explicit CanvasStateSaver(Canvas& canvas)
        : m_canvas(canvas), m_pen(canvas.pen()), m_brush(canvas.brush()), m_font(canvas.font()) {}
    ~CanvasStateSaver()
    {
        m_canvas.setPen(m_pen);
        m_canvas.setBrush(m_brush);
        m_canvas.setFont(m_font);
    }
    CanvasStateSaver(const CanvasStateSaver&) = delete;
    CanvasStateSaver& operator=(const CanvasStateSaver&) = delete;

private:
    Canvas& m_canvas;
    CanvasPen m_pen;
    CanvasBrush m_brush;
    CanvasFont m_font;
};

// One recorded drawing call of a RecordingCanvas.
struct CanvasCall {
    QString op;              // "line", "polyline", "polygon", "ellipse", "arc", "rectangle", "fillRect",
                             // "textOut", "textOutHalo", "fillRings", "setClipRings", "clearClip",
                             // "drawImage", "setPixel"
    std::vector<int> args;   // coordinates in call order (a line: x1, y1, x2, y2); rings: the point
                             // count of each ring, then every point; textOutHalo: x, y, colour, width;
                             // drawImage: the box, then the image's width and height
    QString text;            // textOut only
    CanvasPen pen;
    CanvasBrush brush;
    CanvasFont font;
};

// A canvas that paints nothing and records every drawing call with the state in effect. Text is
// measured as 0.6 * cell height per character (cell height = |font height|).
class RecordingCanvas : public Canvas {
public:
    explicit RecordingCanvas(QSize size = QSize(200, 150)) : m_size(size) {}
    std::vector<CanvasCall> calls;

    QSize size() const override { return m_size; }
    CanvasPen pen() const override { return m_pen; }
    void setPen(const CanvasPen& pen) override { m_pen = pen; }
    CanvasBrush brush() const override { return m_brush; }
    void setBrush(const CanvasBrush& brush) override { m_brush = brush; }
    CanvasFont font() const override { return m_font; }
    void setFont(const CanvasFont& font) override { m_font = font; }
    void moveTo(int x, int y) override { m_pos = QPoint(x, y); }
    void lineTo(int x, int y) override;
    QPoint penPos() const override { return m_pos; }
    void polyline(const std::vector<QPoint>& points) override;
    void polygon(const std::vector<QPoint>& points) override;
    void ellipse(int left, int top, int right, int bottom) override;
    void arc(int left, int top, int right, int bottom, int startX, int startY, int endX, int endY) override;
    void rectangle(int left, int top, int right, int bottom) override;
    void fillRect(int left, int top, int right, int bottom) override;
    void textOut(int x, int y, const QString& text) override;
    QSize textExtent(const QString& text) override;
    void textOutHalo(int x, int y, const QString& text, int haloColor, int haloWidth) override;
    void fillRings(const std::vector<std::vector<QPoint>>& rings) override;
    void setClipRings(const std::vector<std::vector<QPoint>>& rings) override;
    void clearClip() override;
    void drawImage(int left, int top, int right, int bottom, const QImage& image) override;
    bool canReadPixels() const override { return false; }
    int pixel(int, int) override { return -1; }
    void setPixel(int x, int y, int color) override;
    void suspend() override {}

    // Calls with the given op.
    std::vector<CanvasCall> callsOf(const QString& op) const;

private:
    void record(const QString& op, std::vector<int> args, const QString& text = {});
    QSize m_size;
    CanvasPen m_pen;
    CanvasBrush m_brush;
    CanvasFont m_font;
    QPoint m_pos;
};
