#pragma once
// An image control of the map on a widget: a bitmap with its canvas, shown at the control's place in
// its parent. The map view draws into it (TMapImage), the mouse tools work on it (TMouseToolImage) and
// get the control's mouse events, translated into their buttons, shift states and pixels. A
// transparent control (the overlay for pick feedback) lets the map below show through wherever its
// bitmap has the colour of its bottom-left pixel.

#include "mapview/mapimage.h"
#include "mapview/mousetools.h"
#include "platform/qtcanvas.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class TMapImageWidget : public QWidget {
public:
    explicit TMapImageWidget(QWidget* parent = nullptr);
    ~TMapImageWidget() override;

    // Places the control in its parent; the bitmap takes the same size and is filled white.
    void setBounds(const QRect& bounds);
    QImage& bitmap() { return m_bitmap; }
    Canvas& canvas() { return *m_canvas; }
    TMouseToolImage& toolImage() { return m_tool; }
    TMapImage& mapImage() { return m_map; }

    void setTransparent(bool transparent);
    bool isTransparent() const { return m_tool.isTransparent; }

    // Mouse events over this control go to the mouse tools with the target's tool record (itself when
    // the target is null) and the geo set; no geo set, no forwarding.
    void setMouseTarget(TMapImageWidget* target, TGeoSet* geoSet);
    // Called after every mouse event handed to the tools (also when a handler failed).
    std::function<void()> onMouseHandled;

    // Takes the position and the cursor that the mouse tools gave the tool record.
    void syncFromTools();
    // Takes position and cursor of another control (the overlay following the map image).
    void follow(const TMapImageWidget& other);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class MouseAction { Down, Move, Up };
    void forward(QMouseEvent* event, MouseAction action);

    QImage m_bitmap;
    std::unique_ptr<QtImageCanvas> m_canvas;
    TMouseToolImage m_tool;
    TMapImage m_map;
    TMapImageWidget* m_target = nullptr;
    TGeoSet* m_geoSet = nullptr;
};

// The mouse tools' view of the window system on Qt: the screen position of the last mouse event a map
// control received, and whether the middle button is held. Run by the start-up object (mapwidget/init.h).
void mapwidget_initialize();

// Mouse buttons and keyboard state as the mouse tools number them (left 0, right 1, middle 2; shift
// bits 1 Shift, 2 Alt, 4 Ctrl, 8 left, 16 right, 32 middle held).
int mapWidget_button(Qt::MouseButton button);
int mapWidget_shiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
