/*
 * Shows a map bitmap on a widget and feeds its mouse events to the mouse tools. Each control owns
 * a QImage and a QtImageCanvas drawing into it; its tool record and map image record both point at
 * that canvas. forward translates each event into the tools' button and shift codes and a position
 * relative to the target control, then calls the matching applMouseEvents handler. Afterwards the
 * target takes the position and cursor the tools left in its record, and a forwarding control
 * follows it. The last screen position lives in a file-level variable that mapwidget_initialize
 * exposes to the tools.
 */
#include "mapwidget/mapimagewidget.h"

#include "foundation/debugmessages.h"
#include "mapwidget/mapcursors.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <exception>

namespace {

// Module name under which failures of the mouse tools are logged.
const QString kModule = QStringLiteral("MapWidget");

// Screen position of the last mouse event a map control received: during a pan the control moves under
// the pointer, so the tools measure the drag on the screen.
QPoint g_lastScreenPos;

// The bitmap with the key colour (its bottom-left pixel) made fully transparent.
QImage keyedImage(const QImage& bitmap)
{
    // Converting to ARGB32 gives each pixel an alpha channel that can be cleared.
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    // A null or zero-height image is returned unchanged, because pixel(0, height - 1) would be out
    // of range.
    if (image.isNull() || image.height() == 0)
        return image;
    // Alpha is forced to 255 here and in the comparison below, so only the colour matters:
    // 0x00FF00FF and 0xFFFF00FF both match the key 0xFFFF00FF.
    const QRgb key = image.pixel(0, image.height() - 1) | 0xFF000000u;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] | 0xFF000000u) == key)
                line[x] = 0;
    }
    return image;
}

} // namespace

TMapImageWidget::TMapImageWidget(QWidget* parent)
    : QWidget(parent), m_bitmap(1, 1, QImage::Format_RGB32)
{
    m_bitmap.fill(Qt::white);
    // The canvas draws into m_bitmap, which is declared before m_canvas and so is destroyed after
    // it.
    m_canvas = std::make_unique<QtImageCanvas>(&m_bitmap);
    m_tool.canvas = m_canvas.get();
    m_map.canvas = m_canvas.get();
    setMouseTracking(true);  // pick feedback follows the pointer without a button held
    // paintEvent covers the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

TMapImageWidget::~TMapImageWidget()
{
    // Per paintEvent's rule, the painter open on the bitmap is closed before the bitmap and canvas
    // are destroyed.
    m_canvas->suspend();
}

void TMapImageWidget::setBounds(const QRect& bounds)
{
    // The painter on the old image is closed before m_bitmap is replaced; a size of 0 is clamped
    // to 1 so the image stays valid.
    m_canvas->suspend();
    m_bitmap = QImage(std::max(bounds.width(), 1), std::max(bounds.height(), 1), QImage::Format_RGB32);
    m_bitmap.fill(Qt::white);
    setGeometry(bounds);
    // The tool record takes the new place; otherwise syncFromTools would move the control back.
    m_tool.left = bounds.left();
    m_tool.top = bounds.top();
    update();
}

void TMapImageWidget::setTransparent(bool transparent)
{
    m_tool.isTransparent = transparent;
    m_map.isTransparent = transparent;
    // A keyed control leaves the widgets beneath visible, so it must not claim to paint opaquely.
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent);
    update();
}

void TMapImageWidget::setMouseTarget(TMapImageWidget* target, TGeoSet* geoSet)
{
    m_target = target;
    m_geoSet = geoSet;
}

void TMapImageWidget::syncFromTools()
{
    if (pos() != QPoint(m_tool.left, m_tool.top))
        move(m_tool.left, m_tool.top);
    setCursor(mapCursors_cursor(m_tool.cursor));
    update();
}

void TMapImageWidget::follow(const TMapImageWidget& other)
{
    m_tool.left = other.m_tool.left;
    m_tool.top = other.m_tool.top;
    m_tool.cursor = other.m_tool.cursor;
    syncFromTools();
}

void TMapImageWidget::paintEvent(QPaintEvent*)
{
    // The image is read while no painter is open on it; the next drawing call reopens one.
    m_canvas->suspend();
    QPainter painter(this);
    if (m_tool.isTransparent)
        painter.drawImage(0, 0, keyedImage(m_bitmap));
    else
        painter.drawImage(0, 0, m_bitmap);
}

void TMapImageWidget::mousePressEvent(QMouseEvent* event) { forward(event, MouseAction::Down); }
void TMapImageWidget::mouseMoveEvent(QMouseEvent* event) { forward(event, MouseAction::Move); }
void TMapImageWidget::mouseReleaseEvent(QMouseEvent* event) { forward(event, MouseAction::Up); }

void TMapImageWidget::forward(QMouseEvent* event, MouseAction action)
{
    // Events are accepted even without a geo set, so they do not propagate to the parent.
    event->accept();
    if (!m_geoSet)
        return;
    TMapImageWidget* target = m_target ? m_target : this;
    const QPoint global = event->globalPosition().toPoint();
    g_lastScreenPos = global;
    // The position is mapped into the target's coordinates, which differ from this control's when
    // it forwards.
    const QPoint at = target->mapFromGlobal(global);
    const int shift = mapWidget_shiftState(event->modifiers(), event->buttons());
    // Failures are logged, not passed into Qt's event loop, and the sync below still runs.
    try {
        switch (action) {
        case MouseAction::Down:
            applMouseEvents_mouseDown(target->m_tool, *m_geoSet, mapWidget_button(event->button()), shift, at.x(),
                                      at.y());
            break;
        case MouseAction::Move:
            applMouseEvents_mouseMove(target->m_tool, *m_geoSet, this, shift, at.x(), at.y());
            break;
        case MouseAction::Up:
            applMouseEvents_mouseUp(target->m_tool, *m_geoSet, mapWidget_button(event->button()), shift, at.x(),
                                    at.y());
            break;
        }
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QString::fromUtf8(e.what()));
    } catch (...) {
        debugMessage_writeError(kModule, QStringLiteral("mouse tool failed"));
    }
    // The tools may have moved the target, for example during a pan, so its widget takes the new
    // place and cursor and a forwarding control follows it.
    target->syncFromTools();
    if (target != this)
        follow(*target);
    if (onMouseHandled)
        onMouseHandled();
}

int mapWidget_button(Qt::MouseButton button)
{
    // Right maps to 1; any other button, including none, maps to the left-button code.
    switch (button) {
    case Qt::RightButton:
        return 1;
    case Qt::MiddleButton:
        return applMouseEvents_middleButton;
    default:
        return applMouseEvents_leftButton;
    }
}

int mapWidget_shiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    // With Ctrl as 4, Shift plus Ctrl with the left button held gives 1 | 4 | 8 = 13.
    int shift = 0;
    if (modifiers & Qt::ShiftModifier) shift |= 1;
    if (modifiers & Qt::AltModifier) shift |= 2;
    if (modifiers & Qt::ControlModifier) shift |= applMouseEvents_ctrl;
    if (buttons & Qt::LeftButton) shift |= 8;
    if (buttons & Qt::RightButton) shift |= 16;
    if (buttons & Qt::MiddleButton) shift |= 32;
    return shift;
}

void mapwidget_initialize()
{
    // Reads the position stored by forward rather than the live pointer position.
    applMouseEvents_system.screenCursorPos = [] { return g_lastScreenPos; };
    // Queries Qt's current global button state at call time, not the state of an event.
    applMouseEvents_system.isMiddleButtonHeld = [] {
        return (QGuiApplication::mouseButtons() & Qt::MiddleButton) != 0;
    };
}
