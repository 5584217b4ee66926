/*
 * Runs the mouse tools of a map image as a state machine over applMouseEvents_toolState: a left
 * down turns a waiting state into its held state, and the up turns it back. The three handlers
 * share per-gesture data in file statics (down and last move positions, pan start, middle-button
 * pan), so one gesture at a time is tracked. A zoom is worked out on the up by zoomByMouse. A pan
 * moves the image control while held and turns its offset into a re-centring on the up. The pick
 * states pass world coordinates, snapped unless Ctrl is held, to the callbacks startPickMode
 * installs, and redraw geoSetTemp as feedback; applMouseEvents_initialize must run first, since it
 * records the start time that blocks early downs.
 */
#include "mapview/mousetools.h"

#include "mapview/geographics.h"
#include "mapview/layerdraw.h"
#include "mapview/mapimage.h"
#include "mapview/navigation.h"
#include "mapview/snapping.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Window-system hooks: when screenCursorPos is empty the cursor reads as (0, 0), and when
// isMiddleButtonHeld is empty a move never ends a middle pan by itself.
TMouseToolsSystem applMouseEvents_system;
// Written by the caller and then applied with applMouseEvents_applyTool; the handlers also move it
// between waiting and held states.
int applMouseEvents_toolState = 0;
// Feedback geometry of the pick mode: created by initialize and rebuilt with one temporary layer
// by each startPickMode; the pick callback fills it before each feedback draw.
TGeoSet geoSetTemp;

namespace {

constexpr int kWhite = 0x00FFFFFF;

// The state applied before the current one: applyTool reads it to end a pick that is being left,
// and a middle down saves the tool state here so the middle up can return to it.
int previousState = 0;
// Monotonic time of initialize; downs within applMouseEvents_startBlockMs of it are dropped.
qint64 startMs = 0;
// True while mouseDown runs; a down or up that arrives then, for instance from a callback, is
// ignored.
bool isBusy = false;
// Set by each accepted down and cleared by the first up, so an up with no down before it does
// nothing.
bool isButtonDown = false;
// Screen position of the last left down and one corner of the zoom box; a middle down leaves it as
// it was.
int downX = 0, downY = 0;
double downWorldX = 0, downWorldY = 0;
// Screen position of the last move: the other corner of the band now on screen, kept so
// eraseRubberBand can draw the same rectangle again.
int moveX = 0, moveY = 0;
double moveWorldX = 0, moveWorldY = 0;
// True once a move has been handled since the last down, up or applyTool, so the first move of a
// gesture draws a band without erasing one.
bool hasMoved = false;
// Image position and screen cursor at the start of a pan; moves offset the image from them and the
// up measures the drag against them.
int panStartLeft = 0, panStartTop = 0;
QPoint panStartCursor;
// Set by a middle down and cleared by the middle up and applyTool; while it is set, each move
// checks whether the middle button is still held.
bool isMiddlePan = false;

TMouseToolImage* pickImageControl = nullptr;
// Control on which the pick feedback is drawn; it may differ from the control whose events arrive.
TMouseToolImage* pickCursorControl = nullptr;
// A callback may end the pick tool, which drops these while it runs: each is called through a copy.
TPickMouseButtonProc onPickMouseDown;
TPickMouseMoveProc onPickMouseMove;
TPickMouseButtonProc onPickMouseUp;
TPickGeoSetProc onPickTempGeoSet;
TPickEndProc onPickEnd;
// Cursor number asked for by startPickMode; 0 or below gives the arrow.
int pickCursor = -1;

bool isPickState(int state) { return state == applMouseEvents_pick || state == applMouseEvents_pickSnapped; }
// Ctrl held turns snapping off for that event.
bool isCtrl(int shift) { return (shift & applMouseEvents_ctrl) != 0; }

QPoint screenCursor()
{
    return applMouseEvents_system.screenCursorPos ? applMouseEvents_system.screenCursorPos() : QPoint();
}

// Snap target for the image's canvas, which may be null.
GeoSnapTarget snapTarget(TMouseToolImage& image)
{
    GeoSnapTarget t;
    t.mapImage = image.canvas;
    t.isDrawingGraphics = geoSetDB_isDrawingGraphics;
    return t;
}

// Keeps the canvas brush colour and pen mode of a handler's entry and puts them back on every exit.
class CanvasStateGuard {
public:
    // With a null canvas nothing is read, and restore does nothing later.
    explicit CanvasStateGuard(Canvas* canvas) : m_canvas(canvas)
    {
        if (m_canvas) {
            m_brushColor = m_canvas->brush().color;
            m_penMode = m_canvas->pen().mode;
        }
    }
    // Runs restore again even after an explicit call; it sets the same saved values, so the result
    // is unchanged.
    ~CanvasStateGuard() { restore(); }
    // Puts back only the pen mode and leaves the pen colour and width that drawXorRectangle set;
    // mouseUp calls it before a redraw so the map is not painted in NotXor mode.
    void restorePenMode()
    {
        if (!m_canvas) return;
        CanvasPen pen = m_canvas->pen();
        pen.mode = m_penMode;
        m_canvas->setPen(pen);
    }
    void restore()
    {
        if (!m_canvas) return;
        restorePenMode();
        CanvasBrush brush = m_canvas->brush();
        brush.color = m_brushColor;
        m_canvas->setBrush(brush);
    }

private:
    Canvas* m_canvas;
    int m_brushColor = kWhite;
    CanvasPenMode m_penMode = CanvasPenMode::Copy;
};

// Draws the rubber band again over itself (removing it) when a move has drawn one since the down.
void eraseRubberBand(TMouseToolImage& image)
{
    // A NotXor rectangle drawn twice at the same place leaves the pixels as they were, so this
    // relies on downX/downY and moveX/moveY still holding the band's corners; with no move since
    // the down there is no band to remove.
    if (!hasMoved || !image.canvas) return;
    applMouseEvents_drawXorRectangle(image, downX, downY, moveX, moveY);
}

// Copies the screen origin, pixel size and scale; syncTempView passes withRotation false, so the
// temporary set keeps the rotation it took in initTempGeoSet or drawTempGeoSet.
void copyView(const TGeoSet& from, TGeoSet& to, bool withRotation)
{
    to.screenMinX = from.screenMinX;
    to.screenMinY = from.screenMinY;
    to.drawScreenXH = from.drawScreenXH;
    to.drawScreenYH = from.drawScreenYH;
    to.scalePixelToMeter = from.scalePixelToMeter;
    if (withRotation) {
        to.activeRotation = from.activeRotation;
        to.activeReferenceScale = from.activeReferenceScale;
    }
}

// The pen mode is set to Copy before the fill, undoing a NotXor mode left by the rubber band.
void fillWhite(Canvas& canvas)
{
    CanvasPen pen = canvas.pen();
    pen.mode = CanvasPenMode::Copy;
    canvas.setPen(pen);
    canvas.setBrush(CanvasBrush{kWhite, CanvasBrushStyle::Solid});
    canvas.fillRect(0, 0, canvas.size().width(), canvas.size().height());
}

// The zoom of a box or click that ended at (x, y); zoomIn false zooms out.
void zoomByMouse(TGeoSet& g, int x, int y, bool zoomIn)
{
    // W and H are the view in pixels, and s is its pixels per world unit.
    const int W = g.drawScreenXH;
    const int H = g.drawScreenYH;
    double s = g.scalePixelToMeter;
    if (W <= 0 || H <= 0 || !(s > 0)) return;  // no view to zoom in
    // A zoom is a click unless either axis moved by applMouseEvents_dragPixels or more: a down at
    // (100, 100) and an up at (105, 103) make a click.
    const bool isDrag = std::abs(x - downX) >= applMouseEvents_dragPixels
                        || std::abs(y - downY) >= applMouseEvents_dragPixels;
    if (!isDrag) {
        // A click first moves the view so the midpoint of down and up comes to the centre, then
        // zooms about the centre by 1.2. Screen y grows downward and world y upward, hence the
        // minus: with H = 600, s = 2 and a click at y = 400, screenMinY drops by 50.
        g.screenMinX += ((x + downX) / 2.0 - W / 2.0) / s;
        g.screenMinY -= ((y + downY) / 2.0 - H / 2.0) / s;
        if (zoomIn)
            geoNavigation_zoomIn(g, 1.2);
        else
            geoNavigation_zoomOut(g, 1.2);
        return;
    }
    // Box case example: with a view of 800 x 600 and a drawn box of 100 x 50, 800/600 is below
    // 100/50, so h becomes lround(100 * 600 / 800) = 75, and the 100 x 75 box is centred on the
    // drawn one.
    const int x1 = std::min(x, downX), x2 = std::max(x, downX);
    const int y1 = std::min(y, downY), y2 = std::max(y, downY);
    // Sides of at least one pixel keep the ratios below finite.
    int w = std::max(x2 - x1, 1);
    int h = std::max(y2 - y1, 1);
    // The box takes the proportions of the view.
    if (double(W) / H >= double(w) / h)
        w = int(std::lround(double(h) * W / H));
    else
        h = int(std::lround(double(w) * H / W));
    const int cx = (x1 + x2) / 2;
    const int cy = (y1 + y2) / 2;
    if (zoomIn) {
        // Zoom in: screenMinX/Y become the world position of the fitted box's left and bottom
        // edges, and the box's width is stretched over the view. For example, s = 2, W = 800 and w
        // = 100 give 16, which is then capped at geoNavigation_maxPixelPerUnit.
        g.screenMinX += (cx - w / 2) / s;
        g.screenMinY += (H - (cy + h / 2)) / s;
        s = w != 0 ? s * W / w : s * H / h;
        g.scalePixelToMeter = std::min(s, geoNavigation_maxPixelPerUnit);
    } else {
        // Zoom out is the inverse: s = 16, w = 100 and W = 800 give 2, and the origin moves back
        // by the box's offset taken at the new scale.
        s = w != 0 ? s * w / W : s * h / H;
        // The floor is the smaller of the current scale and geoNavigation_minPixelPerUnit, so a
        // view already below the minimum is not forced further out; a result under the floor goes
        // to the fallback below instead.
        if (!(s >= std::min(g.scalePixelToMeter, geoNavigation_minPixelPerUnit))) {
            // Beyond the smallest scale: the view goes out about its centre as far as a zoom step may.
            geoNavigation_zoomOut(g, g.scalePixelToMeter / s);
            return;
        }
        g.scalePixelToMeter = s;
        g.screenMinX -= (cx - w / 2) / s;
        g.screenMinY -= (H - (cy + h / 2)) / s;
    }
}

// Skipped while the map is being drawn. The callback fills geoSetTemp for the point (x, y), which
// is then drawn on pickCursorControl. That control is filled white first when it differs from the
// event's image, and drawn over the map without clearing when it is the same one; with no cursor
// control nothing is drawn.
void runFeedback(TMouseToolImage& image, TGeoSet& geoSet, double x, double y)
{
    if (geoGraphics_isDrawing) return;
    if (const TPickGeoSetProc proc = onPickTempGeoSet) proc(geoSetTemp, x, y);
    applMouseEvents_drawTempGeoSet(pickCursorControl, geoSet, geoSetTemp, pickCursorControl != &image);
}

}  // namespace

// Resets all tool and gesture state; an installed end callback is dropped without being called.
void applMouseEvents_initialize()
{
    // Starts the window in which mouseDown ignores downs.
    startMs = platform_clock().monotonicMs();
    applMouseEvents_toolState = 0;
    previousState = 0;
    isBusy = isButtonDown = hasMoved = isMiddlePan = false;
    pickImageControl = pickCursorControl = nullptr;
    onPickMouseDown = nullptr;
    onPickMouseMove = nullptr;
    onPickMouseUp = nullptr;
    onPickTempGeoSet = nullptr;
    onPickEnd = {};
    pickCursor = -1;
    geoData_initGeoSet(geoSetTemp);
    geoSetTemp.geoSetName = QStringLiteral("geoSetTemp");
}

// Drops the callbacks without calling the end callback, and replaces geoSetTemp with a
// default-constructed set.
void applMouseEvents_finalize()
{
    geoSetTemp = TGeoSet();
    onPickMouseDown = nullptr;
    onPickMouseMove = nullptr;
    onPickMouseUp = nullptr;
    onPickTempGeoSet = nullptr;
    onPickEnd = {};
}

void applMouseEvents_applyTool(TMouseToolImage* imageControl, TGeoSet& geoSet)
{
    // Starts a fresh gesture: the next move draws a band without erasing one.
    hasMoved = false;
    geoSet.doDrawSelectedElemPoints = false;
    if (imageControl) imageControl->cursor = 0;
    const int state = applMouseEvents_toolState;
    // Entering pick mode again or leaving it (the state applied before was a pick state) ends the pick.
    if (isPickState(state) || isPickState(previousState)) {
        // The end callback is cleared before it runs, so an end callback that applies a tool again
        // finds nothing left to end.
        const TPickEndProc end = onPickEnd;
        onPickEnd = {};
        if (end) end();
        onPickMouseDown = nullptr;
        onPickMouseMove = nullptr;
        onPickMouseUp = nullptr;
        onPickTempGeoSet = nullptr;
    }
    // Held states, noTool and any other state give the arrow (0).
    int cursor = 0;
    if (state == applMouseEvents_zoomInWaiting) cursor = applMouseEvents_zoomInCursor;
    if (state == applMouseEvents_zoomOutWaiting) cursor = applMouseEvents_zoomOutCursor;
    if (state == applMouseEvents_panWaiting) cursor = applMouseEvents_panCursor;
    if (isPickState(state)) {
        // The cursor control gets the same cursor as the image.
        cursor = pickCursor > 0 ? pickCursor : 0;
        if (pickCursorControl) pickCursorControl->cursor = cursor;
    }
    if (imageControl) imageControl->cursor = cursor;
    // Saved so the next applyTool can tell that a pick is being left.
    previousState = state;
    isMiddlePan = false;
}

void applMouseEvents_mouseDown(TMouseToolImage& image, TGeoSet& geoSet, int button, int shift, int x, int y)
{
    // Ignores downs within startBlockMs of initialize (at 400 ms, one at exactly 400 ms is still
    // dropped) and downs that arrive while a down runs; isButtonDown then stays as it was.
    if (platform_clock().monotonicMs() - startMs <= applMouseEvents_startBlockMs || isBusy) return;
    // Cleared on every way out, a throwing callback included; otherwise every later event is ignored.
    struct BusyGuard {
        BusyGuard() { isBusy = true; }
        ~BusyGuard()
        {
            hasMoved = false;
            isBusy = false;
        }
    } busy;
    // Set for any button, so the following up is handled whichever button it reports.
    isButtonDown = true;
    // World point of the down, taken before any state change; the pick callbacks receive it.
    geoGraphics_screenToWorld(geoSet, x, y, downWorldX, downWorldY);
    CanvasStateGuard canvasState(image.canvas);
    int& state = applMouseEvents_toolState;
    // The middle button pans from any tool: the current state is saved for the middle up, and the
    // pan starts like a left pan but leaves downX/downY untouched.
    if (button == applMouseEvents_middleButton) {
        previousState = state;
        state = applMouseEvents_panHeld;
        panStartLeft = image.left;
        panStartTop = image.top;
        panStartCursor = screenCursor();
        isMiddlePan = true;
    }
    // Only a waiting state turns into its held state; in other states a left down just records its
    // position.
    if (button == applMouseEvents_leftButton) {
        if (state == applMouseEvents_zoomInWaiting)
            state = applMouseEvents_zoomInHeld;
        else if (state == applMouseEvents_zoomOutWaiting)
            state = applMouseEvents_zoomOutHeld;
        else if (state == applMouseEvents_panWaiting) {
            state = applMouseEvents_panHeld;
            panStartLeft = image.left;
            panStartTop = image.top;
            panStartCursor = screenCursor();
        }
        downX = x;
        downY = y;
    }
    if (isPickState(state)) {
        // A snapped pick collects the candidates of the current view and snaps the down point to
        // them unless Ctrl is held; the callback then gets the coordinates after this step.
        if (state == applMouseEvents_pickSnapped) {
            const GeoSnapTarget target = snapTarget(image);
            geoSnap_collectCandidates(geoSet, target, -1);
            if (!isCtrl(shift)) geoSnap_snapPoint(geoSet, target, -1, downWorldX, downWorldY, true, true);
        }
        if (const TPickMouseButtonProc proc = onPickMouseDown) proc(button, shift, downWorldX, downWorldY);
    }
}

// Runs with or without a button held, and has no busy check, so pick feedback follows a hovering
// cursor.
void applMouseEvents_mouseMove(TMouseToolImage& image, TGeoSet& geoSet, void* sender, int shift, int x, int y)
{
    (void)sender;
    double wx = 0, wy = 0;
    geoGraphics_screenToWorld(geoSet, x, y, wx, wy);
    {
        // The guard is scoped to this block so the canvas is restored before the middle up below,
        // which takes its own guard.
        CanvasStateGuard canvasState(image.canvas);
        const int state = applMouseEvents_toolState;
        // Rubber band: the band from the last move is removed, and a new one is drawn from the
        // down corner to the cursor.
        if ((state == applMouseEvents_zoomInHeld || state == applMouseEvents_zoomOutHeld) && image.canvas) {
            eraseRubberBand(image);
            applMouseEvents_drawXorRectangle(image, downX, downY, x, y);
            image.canvas->setBrush(CanvasBrush{kWhite, CanvasBrushStyle::Solid});
        }
        if (state == applMouseEvents_panHeld) {
            // The image follows the cursor: if it started at left 0 with the cursor at (500, 300),
            // a cursor at (520, 290) puts it at left 20, top -10.
            const QPoint cursor = screenCursor();
            image.left = cursor.x() + panStartLeft - panStartCursor.x();
            image.top = cursor.y() + panStartTop - panStartCursor.y();
        }
        if (isPickState(state)) {
            if (state == applMouseEvents_pickSnapped) {
                geoSnap_lastVertexIndex = -1;
                if (!isCtrl(shift)) geoSnap_snapPoint(geoSet, snapTarget(image), -1, wx, wy, hasMoved, true);
            }
            // The move callback and the feedback get the world point, snapped unless Ctrl is held.
            if (const TPickMouseMoveProc proc = onPickMouseMove) proc(shift, wx, wy);
            runFeedback(image, geoSet, wx, wy);
        }
        // Recorded after drawing, so the next move erases exactly the band drawn here.
        moveX = x;
        moveY = y;
        moveWorldX = wx;
        moveWorldY = wy;
        hasMoved = true;
    }
    // When a middle pan is on and the system reports the middle button no longer held, the move
    // ends the pan itself by calling mouseUp with the middle button at the current position.
    if (isMiddlePan && applMouseEvents_system.isMiddleButtonHeld && !applMouseEvents_system.isMiddleButtonHeld())
        applMouseEvents_mouseUp(image, geoSet, applMouseEvents_middleButton, shift, x, y);
}

void applMouseEvents_mouseUp(TMouseToolImage& image, TGeoSet& geoSet, int button, int shift, int x, int y)
{
    // Ignored while a down runs or when no accepted down came before; the first up after a down
    // clears isButtonDown, so a second up does nothing.
    if (isBusy || !isButtonDown) return;
    isButtonDown = false;
    double upX = 0, upY = 0;
    geoGraphics_screenToWorld(geoSet, x, y, upX, upY);
    CanvasStateGuard canvasState(image.canvas);
    int& state = applMouseEvents_toolState;
    // The band is erased before the zoom, and the state returns to waiting so the next left down
    // starts a new box. The pen mode is restored before the redraw, which would otherwise paint
    // with NotXor.
    if (state == applMouseEvents_zoomInHeld || state == applMouseEvents_zoomOutHeld) {
        const bool zoomIn = state == applMouseEvents_zoomInHeld;
        eraseRubberBand(image);
        state = zoomIn ? applMouseEvents_zoomInWaiting : applMouseEvents_zoomOutWaiting;
        zoomByMouse(geoSet, x, y, zoomIn);
        canvasState.restorePenMode();
        applMouseEvents_redrawImage(image, geoSet);
        applMouseEvents_syncTempView(geoSet);
    } else if (state == applMouseEvents_panHeld) {
        // The image control goes back to where it started, and the drag becomes a move of the view
        // instead.
        image.left = panStartLeft;
        image.top = panStartTop;
        const QPoint cursor = screenCursor();
        double sx = 0, sy = 0, cx = 0, cy = 0;
        geoGraphics_screenToWorld(geoSet, panStartCursor.x(), panStartCursor.y(), sx, sy);
        geoGraphics_screenToWorld(geoSet, cursor.x(), cursor.y(), cx, cy);
        // Both cursor positions are converted with the same view, so only their difference counts.
        // A drag of 100 pixels to the right at s = 2 gives cx - sx = 50, so the centre moves 50
        // units left and the map follows the cursor.
        const double s = geoSet.scalePixelToMeter;
        if (s > 0) {
            const double centreX = geoSet.screenMinX + geoSet.drawScreenXH / s / 2;
            const double centreY = geoSet.screenMinY + geoSet.drawScreenYH / s / 2;
            geoNavigation_centerAt(geoSet, centreX + sx - cx, centreY + sy - cy);
        }
        state = applMouseEvents_panWaiting;
        applMouseEvents_redrawImage(image, geoSet);
        applMouseEvents_syncTempView(geoSet);
    } else if (isPickState(state)) {
        if (state == applMouseEvents_pickSnapped) {
            const GeoSnapTarget target = snapTarget(image);
            geoSnap_collectCandidates(geoSet, target, -1);
            if (!isCtrl(shift)) geoSnap_snapPoint(geoSet, target, -1, upX, upY, true, true);
        }
        if (const TPickMouseButtonProc proc = onPickMouseUp) proc(button, shift, upX, upY);
    }
    // Restored here so the feedback drawn below starts from the canvas state at entry.
    canvasState.restore();
    hasMoved = false;
    // A middle up returns to the state saved at the middle down. A snapped pick then recollects
    // candidates for the moved view, and the feedback is redrawn at the up point on a cleared
    // control.
    if (button == applMouseEvents_middleButton) {
        isMiddlePan = false;
        state = previousState;
        if (state == applMouseEvents_pickSnapped) geoSnap_collectCandidates(geoSet, snapTarget(image), -1);
        if (isPickState(state)) {
            if (!geoGraphics_isDrawing) {
                if (const TPickGeoSetProc proc = onPickTempGeoSet) proc(geoSetTemp, upX, upY);
                applMouseEvents_drawTempGeoSet(pickCursorControl, geoSet, geoSetTemp, true);
            }
        }
    }
}

void applMouseEvents_startPickMode(TMouseToolImage* imageControl, TMouseToolImage* cursorControl, TGeoSet& geoSet,
                                   TPickMouseButtonProc onMouseDown, TPickMouseMoveProc onMouseMove,
                                   TPickMouseButtonProc onMouseUp, TPickGeoSetProc onTempGeoSet,
                                   TPickEndProc onEnd, bool withSnapping, int cursor)
{
    // The state is set before applyTool runs, so applyTool sees a pick state and clears the
    // previous pick's callbacks.
    applMouseEvents_toolState = withSnapping ? applMouseEvents_pickSnapped : applMouseEvents_pick;
    if (withSnapping) {
        GeoSnapTarget target;
        target.mapImage = imageControl ? imageControl->canvas : nullptr;
        target.isDrawingGraphics = geoSetDB_isDrawingGraphics;
        geoSnap_collectCandidates(geoSet, target, -1);
    }
    // An end callback from an earlier pick is called once, and only when it differs from the new
    // one. Clearing onPickEnd before applyTool keeps applyTool from calling it, so starting the
    // same pick again does not end it.
    if (onPickEnd && !(onPickEnd == onEnd)) {
        const TPickEndProc end = onPickEnd;
        onPickEnd = {};
        end();
    }
    onPickEnd = {};
    pickImageControl = imageControl;
    pickCursorControl = cursorControl;
    // applyTool clears the pick callbacks, so the new ones are stored only after it; swapping
    // these steps would leave the pick without callbacks.
    applMouseEvents_applyTool(imageControl, geoSet);
    onPickMouseDown = std::move(onMouseDown);
    onPickMouseMove = std::move(onMouseMove);
    onPickMouseUp = std::move(onMouseUp);
    onPickTempGeoSet = std::move(onTempGeoSet);
    onPickEnd = onEnd;
    pickCursor = cursor;
    // Each pick starts with a fresh temporary set drawn without line styles, holding the one layer
    // that initTempGeoSet adds.
    geoData_initGeoSet(geoSetTemp);
    geoSetTemp.geoSetName = QStringLiteral("geoSetTemp");
    geoSetTemp.doDrawLinestyles = false;
    applMouseEvents_initTempGeoSet(geoSet);
}

// Draws only the outline, with a clear brush, in NotXor mode, so drawing the same rectangle twice
// removes it. The pen and brush stay changed; callers put them back through CanvasStateGuard.
void applMouseEvents_drawXorRectangle(TMouseToolImage& image, int x1, int y1, int x2, int y2)
{
    Canvas* c = image.canvas;
    if (!c) return;
    CanvasPen pen;
    pen.color = 0;
    pen.width = 1;
    pen.mode = CanvasPenMode::NotXor;
    c->setPen(pen);
    c->setBrush(CanvasBrush{-1, CanvasBrushStyle::Clear});
    c->moveTo(x1, y1);
    c->lineTo(x2, y1);
    c->lineTo(x2, y2);
    c->lineTo(x1, y2);
    c->lineTo(x1, y1);
}

// Stops a draw in progress, clears to white and draws the set in two passes, the second with
// options.mode 1; both passes use the same options and so both bump the draw counter. Without a
// canvas nothing happens.
void applMouseEvents_redrawImage(TMouseToolImage& image, TGeoSet& geoSet)
{
    if (!image.canvas) return;
    try {
        geoGraphics_interruptDraw();
        fillWhite(*image.canvas);
        TDrawOptions options;
        options.bumpDrawCounter = true;
        geoGraphics_drawAll(geoSet, *image.canvas, *image.canvas, options);
        options.mode = 1;
        geoGraphics_drawAll(geoSet, *image.canvas, *image.canvas, options);
    } catch (...) {
        // The view change stays; the next redraw paints it.
    }
}

// The temporary set first takes the map's view, rotation included, so its geometry lines up with
// the map. On a transparent image, the bottom-left pixel is set to the map's background colour
// after drawing.
void applMouseEvents_drawTempGeoSet(TMouseToolImage* image, const TGeoSet& geoSet, TGeoSet& tempGeoSet,
                                    bool clearFirst)
{
    if (!image || !image->canvas) return;
    copyView(geoSet, tempGeoSet, true);
    if (clearFirst) fillWhite(*image->canvas);
    TDrawOptions options;
    options.bumpDrawCounter = true;
    geoGraphics_drawAll(tempGeoSet, *image->canvas, *image->canvas, options);
    if (image->isTransparent) image->canvas->setPixel(0, image->canvas->size().height() - 1, geoSet.colorBackground);
}

void applMouseEvents_syncTempView(const TGeoSet& geoSet)
{
    // Rotation is not copied here.
    copyView(geoSet, geoSetTemp, false);
    // Only a tool that snaps needs the candidates of the new view (collecting them costs a walk over
    // every point in the window).
    if (applMouseEvents_toolState == applMouseEvents_pickSnapped && !geoSet.aLayers.empty())
        geoSnap_collectCandidates(geoSet, GeoSnapTarget{}, -1);
}

// Rebuilds geoSetTemp from the map set: the same view and selection drawing settings, the map's
// symbols and styles, and one layer named temp to which one element is added.
void applMouseEvents_initTempGeoSet(const TGeoSet& geoSet)
{
    TGeoSet& t = geoSetTemp;
    geoData_clearGeoSet(t);
    copyView(geoSet, t, true);
    t.queryDrawCircleSize = geoSet.queryDrawCircleSize;
    t.selectedElemColor = geoSet.selectedElemColor;
    t.selectedElemWidth = geoSet.selectedElemWidth;
    t.queryDrawCirclePointsOnly = geoSet.queryDrawCirclePointsOnly;
    t.doDrawSelectedElemPoints = geoSet.doDrawSelectedElemPoints;
    t.doShowPointCross = geoSet.doShowPointCross;
    t.aLayers.clear();
    t.aGroups.clear();
    t.aQueries.clear();
    // Copies rather than shared arrays: each set owns and frees its own.
    t.aBlockSymbols = geoSet.aBlockSymbols;
    t.aSymbologyStyles = geoSet.aSymbologyStyles;
    t.aSymbologyStyleNames = geoSet.aSymbologyStyleNames;
    const int li = geoData_addLayer(t);
    t.aLayers[size_t(li)].tableName = QStringLiteral("temp");
    t.aLayers[size_t(li)].graphicType = 2;
    geoData_addElement(t, li, true, 1);
}
