#pragma once
// Canvas implementations on Qt's QPainter: QtDeviceCanvas paints on any paint device (printer, PDF
// writer) and cannot read pixels; QtImageCanvas paints on a QImage and reads and writes pixels.
// Primitives are drawn aliased, text antialiased. One painter is open at a time and only while drawing;
// suspend() ends it.

#include "platform/canvas.h"

#include <QImage>
#include <memory>

class QPaintDevice;
class QPainter;
class QFont;

// "Arial" is drawn with Liberation Sans (same metrics). Called by the canvases; may be called early.
void canvas_registerFontSubstitutions();
// The Qt font for a canvas font (the cell-height rule applied).
QFont canvas_qtFont(const CanvasFont& font);
// Off: the cell height per font family is measured for every text instead of once (for benchmarks).
extern bool canvas_useFontCellCache;
// Conversions between 0x00BBGGRR and Qt's 0xAARRGGBB.
unsigned canvas_colorToRgb(int color);
int canvas_rgbToColor(unsigned rgb);

class QtDeviceCanvas : public Canvas {
public:
    // The device is not owned and must outlive the canvas (or call suspend() before it goes).
    explicit QtDeviceCanvas(QPaintDevice* device);
    // Paints with a painter the caller has begun and keeps (a printer's document, whose pages end when
    // its painter ends): suspend() leaves it open, and the painter must outlive the canvas.
    explicit QtDeviceCanvas(QPainter* openPainter);
    ~QtDeviceCanvas() override;
    QtDeviceCanvas(const QtDeviceCanvas&) = delete;
    QtDeviceCanvas& operator=(const QtDeviceCanvas&) = delete;

    QSize size() const override;
    CanvasPen pen() const override { return m_pen; }
    void setPen(const CanvasPen& pen) override;
    CanvasBrush brush() const override { return m_brush; }
    void setBrush(const CanvasBrush& brush) override;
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
    void suspend() override;

    // True while a painter is open on the device.
    bool isActive() const { return m_painter != nullptr; }

protected:
    QPainter* painter();  // opens the painter on first use; null when the device cannot be painted
    QPaintDevice* m_device;

private:
    void applyPen();
    void applyBrush();
    void applyClip();
    bool m_hasClip = false;
    std::vector<std::vector<QPoint>> m_clipRings;
    std::unique_ptr<QPainter> m_painter;
    QPainter* m_external = nullptr;  // the caller's painter, never ended or deleted here
    CanvasPen m_pen;
    CanvasBrush m_brush;
    CanvasFont m_font;
    QPoint m_pos;
};

class QtImageCanvas : public QtDeviceCanvas {
public:
    // The image is not owned; it is converted to RGB32 when it has another format.
    explicit QtImageCanvas(QImage* image);
    bool canReadPixels() const override { return true; }
    int pixel(int x, int y) override;
    void setPixel(int x, int y, int color) override;

private:
    QImage* m_image;
};
