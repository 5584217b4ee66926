#pragma once
// Window placement: where the user left each window. When a window closes, its position and size are
// written to the user's settings store; when it is shown again they are read back and the window is
// brought back onto the screen when it lies outside. Values are kept per application, per desktop size
// and per window:
//     <base path><application>\<desktop key>\<dialog>   read and written
//     <base path><application>\<dialog>                 written with the same values, not read
// base path = "\Software\<vendor>\KavenoX\WindowPos\" (vendor "Polunder" unless configured), desktop
// key = "<right>_<bottom>" of the rectangle spanning all monitors. Values (texts): dialogXPos,
// dialogYPos (negative written as 0), dialogHeight, dialogWidth (outer size), dialogDockSettings
// (written empty) and dialogScale (a content scale factor written by an outside tool; only read).
//
// The logic works on two small interfaces, so that it runs without a display: the desktop geometry
// (DesktopInfo) and the window being placed (PlacementWindow). The user interface implements both for
// its windows and installs its desktop at start-up.

#include <QRect>
#include <QSize>
#include <QString>

// The geometry of the desktop.
class DesktopInfo {
public:
    virtual ~DesktopInfo() = default;
    // The rectangle that spans all monitors.
    virtual QRect virtualDesktop() const = 0;
    // The primary monitor.
    virtual QRect primaryMonitor() const = 0;
};

// A desktop of fixed geometry (tests; and the desktop in effect until the user interface installs one).
class FixedDesktopInfo : public DesktopInfo {
public:
    FixedDesktopInfo() = default;
    FixedDesktopInfo(QRect desktop, QRect primary) : m_desktop(desktop), m_primary(primary) {}
    explicit FixedDesktopInfo(QRect desktop) : m_desktop(desktop), m_primary(desktop) {}
    QRect virtualDesktop() const override { return m_desktop; }
    QRect primaryMonitor() const override { return m_primary; }
    void setDesktop(QRect desktop) { m_desktop = desktop; }
    void setPrimary(QRect primary) { m_primary = primary; }

private:
    QRect m_desktop;
    QRect m_primary;
};

// The window being placed. Positions are outer (frame) positions: in screen coordinates for a
// top-level window, in the parent's client coordinates for a window with a parent.
class PlacementWindow {
public:
    virtual ~PlacementWindow() = default;
    // The window's component name ("frmLog").
    virtual QString componentName() const = 0;
    // Outer position and size.
    virtual QRect geometry() const = 0;
    virtual void setPosition(int left, int top) = 0;
    virtual void setSize(int width, int height) = 0;
    virtual QSize clientSize() const = 0;
    virtual bool hasParent() const = 0;
    virtual QSize parentClientSize() const = 0;
    virtual bool isMainWindow() const = 0;
    // The main window's outer geometry and client size; false when there is no main window.
    virtual bool mainWindowGeometry(QRect& outer, QSize& client) const = 0;
    // Scales the window and all its controls by num/den: positions, sizes and font sizes.
    virtual void scaleBy(int num, int den) = 0;
    // Multiplies the default and the individual column widths and row heights of every grid of the
    // window by factor (rounded).
    virtual void scaleGrids(double factor) = 0;
    // What identifies the window for the once-per-run scaling.
    virtual const void* identity() const = 0;
};

// ---- configuration ------------------------------------------------------------------------------------
// The vendor segment of the base path (default "Polunder") and a custom base path (default empty,
// meaning none).
void windowSettings_setVendorSegment(const QString& vendor);
QString windowSettings_vendorSegment();
void windowSettings_setCustomBasePath(const QString& path);
// The application name used when a caller gives none (the program name without extension at start).
void windowSettings_setDefaultAppName(const QString& name);
QString windowSettings_defaultAppName();

// The desktop in effect; nullptr returns to a desktop of no size. The caller keeps ownership.
void windowSettings_setDesktopInfo(const DesktopInfo* desktop);
const DesktopInfo& windowSettings_desktopInfo();

// ---- pieces -------------------------------------------------------------------------------------------
// 0: the base path with the configured vendor; 1: the custom base path (may be empty); 2 and 3: the
// base path with the two other known vendors (Sylvar, Polunder, Daelstrom): for Daelstrom first Sylvar
// then Polunder, for Polunder first Daelstrom then Sylvar, for any other first Daelstrom then
// Polunder. Any other variant: empty.
QString windowSettings_getRegistryBase(int variant);
// "<right>_<bottom>" of the virtual desktop, right = x + width, bottom = y + height.
QString windowSettings_desktopKey();
// The first desktop key seen by a load in this run (empty before).
QString windowSettings_firstDesktopKey();
// The dialog name: given, else the component name with a leading "frm" (any case) removed.
QString windowSettings_dialogName(const QString& dialogName, const QString& componentName);
QString windowSettings_appName(const QString& appName);
// The area a window is kept within: the parent's client area; else the size from the environment
// variables virtualscreenwidth and virtualscreenheight when both are at least 100; else the right
// and bottom edges of the virtual desktop.
QSize windowSettings_screenArea();

// ---- placement ----------------------------------------------------------------------------------------
// Restores the placement (position; with applySize also the size) stored for the window; with nothing
// stored and centreIfNone, centres it. Never fails: on any error the window keeps its placement.
void windowSettings_loadWindowPos(const QString& appName, const QString& dialogName, PlacementWindow& form,
                                  bool applySize, bool centreIfNone);
// Stores the placement, unless the desktop has changed since the first load of the run.
void windowSettings_saveWindowPos(const QString& appName, const QString& dialogName, const PlacementWindow& form);
// Pulls the window back into its area (windowSettings_screenArea, or the parent's client area).
void windowSettings_keepOnScreen(PlacementWindow& form);
// Centres form over the parent's client area (with a parent) or over ownerClient/ownerOuter.
void windowSettings_centreOnForm(PlacementWindow& form, const QRect& ownerOuter, const QSize& ownerClient);
// Scales the window's content by factor (clamped to 0.5..2), keeping its outer size.
void windowSettings_scaleContent(PlacementWindow& form, double factor);
bool windowSettings_isScaled(const void* identity);
// Forgets a window that is going away (so that a new window at the same address is scaled again).
void windowSettings_forgetWindow(const void* identity);

// Module state at start.
void windowSettings_initialize();
void windowSettings_finalize();
