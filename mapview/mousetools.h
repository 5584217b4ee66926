#pragma once
// Mouse tools of a map image: zoom in and out by box or click, pan by dragging (also with the middle
// button from any tool) and a pick mode that hands world coordinates, snapped when asked, to callbacks
// of the caller and draws the caller's feedback geometry from a temporary geo set over the map.
// The handlers take plain positions, buttons and shift states, so that a widget adapter forwards its
// events here and tests drive the state machine directly.

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <QPoint>
#include <functional>
#include <utility>

// Tool states, written by the caller and then applied with applMouseEvents_applyTool.
enum : int {
    applMouseEvents_noTool = 0,
    applMouseEvents_zoomInWaiting = 5,
    applMouseEvents_zoomInHeld = 6,
    applMouseEvents_zoomOutWaiting = 7,
    applMouseEvents_zoomOutHeld = 8,
    applMouseEvents_panWaiting = 9,
    applMouseEvents_panHeld = 10,
    applMouseEvents_pick = 27,
    applMouseEvents_pickSnapped = 28,
};

// Buttons as the mouse events number them; the Ctrl bit of the shift state.
inline constexpr int applMouseEvents_leftButton = 0;
inline constexpr int applMouseEvents_middleButton = 2;
inline constexpr int applMouseEvents_ctrl = 4;
// Movement between down and up from which a zoom is a box rather than a click.
inline constexpr int applMouseEvents_dragPixels = 8;
// Mouse downs this soon after initialisation are ignored.
inline constexpr qint64 applMouseEvents_startBlockMs = 400;
// Cursor numbers the caller registers for the tools; 0 is the arrow.
inline constexpr int applMouseEvents_zoomInCursor = 1;
inline constexpr int applMouseEvents_zoomOutCursor = 2;
inline constexpr int applMouseEvents_panCursor = 6;

// An image control: its canvas (not owned), transparency, its position in its parent (a pan moves
// it while the button is held) and its cursor number (0 arrow, above 0 the caller's cursors).
struct TMouseToolImage {
    Canvas* canvas = nullptr;
    bool isTransparent = false;
    int left = 0;
    int top = 0;
    int cursor = 0;
};

// What the handlers ask of the window system; replaced in tests.
struct TMouseToolsSystem {
    std::function<QPoint()> screenCursorPos;    // the cursor on the screen
    std::function<bool()> isMiddleButtonHeld;   // the middle button is down now
};
extern TMouseToolsSystem applMouseEvents_system;

using TPickMouseButtonProc = std::function<void(int button, int shift, double x, double y)>;
using TPickMouseMoveProc = std::function<void(int shift, double x, double y)>;
using TPickGeoSetProc = std::function<void(TGeoSet& tempGeoSet, double x, double y)>;
// The end callback is compared with the installed one, so it is a function with its owner.
struct TPickEndProc {
    void (*proc)(void* owner) = nullptr;
    void* owner = nullptr;
    explicit operator bool() const { return proc != nullptr; }
    bool operator==(const TPickEndProc&) const = default;
    void operator()() const { if (proc) proc(owner); }
};

extern int applMouseEvents_toolState;
extern TGeoSet geoSetTemp;

// Records the start time (from the platform clock), forgets callbacks and controls, creates geoSetTemp.
void applMouseEvents_initialize();
void applMouseEvents_finalize();

void applMouseEvents_applyTool(TMouseToolImage* imageControl, TGeoSet& geoSet);
void applMouseEvents_mouseDown(TMouseToolImage& image, TGeoSet& geoSet, int button, int shift, int x, int y);
void applMouseEvents_mouseMove(TMouseToolImage& image, TGeoSet& geoSet, void* sender, int shift, int x, int y);
void applMouseEvents_mouseUp(TMouseToolImage& image, TGeoSet& geoSet, int button, int shift, int x, int y);
void applMouseEvents_startPickMode(TMouseToolImage* imageControl, TMouseToolImage* cursorControl, TGeoSet& geoSet,
                                   TPickMouseButtonProc onMouseDown, TPickMouseMoveProc onMouseMove,
                                   TPickMouseButtonProc onMouseUp, TPickGeoSetProc onTempGeoSet,
                                   TPickEndProc onEnd, bool withSnapping, int cursor);
// The same with the arguments in the order the import wizard and the print-out pass them; value has no
// effect.
inline void applMouseEvents_startPickMode(TMouseToolImage* imageControl, TMouseToolImage* cursorControl,
                                          TGeoSet& geoSet, int cursor, bool withSnapping, TPickEndProc onEnd,
                                          int value, TPickGeoSetProc onTempGeoSet, TPickMouseButtonProc onMouseUp,
                                          TPickMouseMoveProc onMouseMove, TPickMouseButtonProc onMouseDown)
{
    (void)value;
    applMouseEvents_startPickMode(imageControl, cursorControl, geoSet, std::move(onMouseDown), std::move(onMouseMove),
                                  std::move(onMouseUp), std::move(onTempGeoSet), onEnd, withSnapping, cursor);
}

void applMouseEvents_drawXorRectangle(TMouseToolImage& image, int x1, int y1, int x2, int y2);
void applMouseEvents_redrawImage(TMouseToolImage& image, TGeoSet& geoSet);
void applMouseEvents_drawTempGeoSet(TMouseToolImage* image, const TGeoSet& geoSet, TGeoSet& tempGeoSet,
                                    bool clearFirst);
// After a zoom or pan: the temporary geo set takes the view, and, while the tool snaps, the snap
// candidates of the new view are collected.
void applMouseEvents_syncTempView(const TGeoSet& geoSet);
void applMouseEvents_initTempGeoSet(const TGeoSet& geoSet);
