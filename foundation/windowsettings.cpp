/*
 * Remembers and restores where each window was placed, using the user's registry store and two
 * small interfaces (DesktopInfo, PlacementWindow), so it runs without a display. Module state
 * lives in one function-local PlacementState: the vendor segment, custom base, default application
 * name, the first desktop key seen by a load, the windows already content-scaled, and the
 * installed desktop. A load records the first desktop key, searches up to four base paths, applies
 * size, scale and position, and then pulls the window into view. A save writes to the configured
 * vendor's base only, and is skipped once the desktop key differs from the one the first load
 * recorded.
 */
#include "foundation/windowsettings.h"

#include <cmath>
#include <utility>
#include <vector>

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace {

const QString kModule = QStringLiteral("WindowSettings");
// Indexed only by windowSettings_getRegistryBase, which picks the two entries other than the
// configured vendor for variants 2 and 3.
const QString kVendors[3] = {QStringLiteral("Sylvar"), QStringLiteral("Polunder"), QStringLiteral("Daelstrom")};

// windowSettings_initialize resets every field and windowSettings_finalize only scaled and
// desktop; scaled holds window identities, compared by address only.
struct PlacementState {
    QString vendor = QStringLiteral("Polunder");
    QString customBase;
    QString defaultAppName;
    QString firstDesktopKey;
    std::vector<const void*> scaled;
    const DesktopInfo* desktop = nullptr;
};

PlacementState& state()
{
    static PlacementState s;
    return s;
}

// Used while no desktop is installed; a default QRect gives an empty geometry, so the desktop key
// and screen area come from an empty rectangle.
const FixedDesktopInfo& noDesktop()
{
    static const FixedDesktopInfo d;
    return d;
}

QString basePathFor(const QString& vendor)
{
    return QStringLiteral("\\Software\\") + vendor + QStringLiteral("\\KavenoX\\WindowPos\\");
}

// Both environment sizes, when both are at least 100.
bool environmentScreenSize(QSize& size)
{
    const int w = strings_strToInt(strings_getEnvironmentVariable(u"virtualscreenwidth"));
    const int h = strings_strToInt(strings_getEnvironmentVariable(u"virtualscreenheight"));
    if (w < 100 || h < 100) return false;
    size = QSize(w, h);
    return true;
}

// std::nearbyint rounds in the current rounding mode. NaN fails r == r and yields 0, and values
// beyond the int range are clamped to INT_MAX or INT_MIN, so the int conversion never overflows.
int roundToInt(double v)
{
    const double r = std::nearbyint(v);
    if (!(r == r)) return 0;
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483648.0) return -2147483647 - 1;
    return int(r);
}

// Pulls one axis into [0, extent].
int pullIn(int pos, int size, int extent)
{
    // The sum is taken in qint64 so a large pos plus size cannot overflow. Example: pos 900, size
    // 200, extent 1000 gives 800. A window wider than the extent gets a negative pos here, which
    // the next line turns into 0, so the left or top edge stays visible.
    if (pos >= 0 && qint64(pos) + size > extent) pos = extent - size;
    if (pos < 0) pos = 0;
    return pos;
}

struct StoredPlacement {
    QString x, y, height, width, scale;
};

// Returns true only when a key exists and dialogXPos is non-empty, so a key without a stored
// position makes the caller try the next base path.
bool readStored(const QString& keyPath, StoredPlacement& out)
{
    RegistryStore store(RegistryRoot::CurrentUser);
    if (!store.openKey(keyPath, false)) return false;
    out.x = store.readString(QStringLiteral("dialogXPos"));
    out.y = store.readString(QStringLiteral("dialogYPos"));
    out.height = store.readString(QStringLiteral("dialogHeight"));
    out.width = store.readString(QStringLiteral("dialogWidth"));
    store.readString(QStringLiteral("dialogDockSettings"));
    out.scale = store.readString(QStringLiteral("dialogScale"));
    return !out.x.isEmpty();
}

} // namespace

// ---- configuration ------------------------------------------------------------------------------------

void windowSettings_setVendorSegment(const QString& vendor) { state().vendor = vendor; }
QString windowSettings_vendorSegment() { return state().vendor; }
void windowSettings_setCustomBasePath(const QString& path) { state().customBase = path; }
void windowSettings_setDefaultAppName(const QString& name) { state().defaultAppName = name; }
QString windowSettings_defaultAppName() { return state().defaultAppName; }
void windowSettings_setDesktopInfo(const DesktopInfo* desktop) { state().desktop = desktop; }

const DesktopInfo& windowSettings_desktopInfo()
{
    const DesktopInfo* d = state().desktop;
    return d ? *d : noDesktop();
}

// ---- pieces -------------------------------------------------------------------------------------------

QString windowSettings_getRegistryBase(int variant)
{
    // Bound by reference to the state's vendor, which nothing in this function changes, so the
    // reference stays valid.
    const QString& vendor = state().vendor;
    switch (variant) {
    case 0:
        return basePathFor(vendor);
    case 1:
        return state().customBase;
    case 2:
    case 3: {
        QString first, second;
        if (text_sameText(vendor, kVendors[2])) {
            first = kVendors[0];
            second = kVendors[1];
        } else if (text_sameText(vendor, kVendors[1])) {
            first = kVendors[2];
            second = kVendors[0];
        } else {
            first = kVendors[2];
            second = kVendors[1];
        }
        // Variant 2 takes the first of the pair and variant 3 the second.
        return basePathFor(variant == 2 ? first : second);
    }
    default:
        return QString();
    }
}

QString windowSettings_desktopKey()
{
    const QRect r = windowSettings_desktopInfo().virtualDesktop();
    // Each sum is widened to qint64 to avoid int overflow. Example: a desktop at (0,0) of
    // 3840x1080 gives "3840_1080"; a desktop starting at x = -1920 with width 3840 gives
    // "1920_1080".
    return QString::number(qint64(r.x()) + r.width()) + u'_' + QString::number(qint64(r.y()) + r.height());
}

QString windowSettings_firstDesktopKey() { return state().firstDesktopKey; }

QString windowSettings_dialogName(const QString& dialogName, const QString& componentName)
{
    if (!dialogName.isEmpty()) return dialogName;
    // Only a leading "frm" in any case is dropped: "frmLog" gives "Log", while "Log" and "Myfrm"
    // stay as they are.
    if (text_startsWithFolded(componentName, u"frm")) return componentName.mid(3);
    return componentName;
}

QString windowSettings_appName(const QString& appName)
{
    return appName.isEmpty() ? state().defaultAppName : appName;
}

QSize windowSettings_screenArea()
{
    QSize size;
    if (environmentScreenSize(size)) return size;
    const QRect r = windowSettings_desktopInfo().virtualDesktop();
    // Uses the right and bottom edges, not the width and height, so a desktop that starts at
    // negative coordinates yields a smaller area.
    return QSize(r.x() + r.width(), r.y() + r.height());
}

// ---- placement ----------------------------------------------------------------------------------------

void windowSettings_keepOnScreen(PlacementWindow& form)
{
    // With a parent the window is kept inside the parent's client area; otherwise it uses
    // windowSettings_screenArea. setPosition is called only when a coordinate actually changes.
    const QSize area = form.hasParent() ? form.parentClientSize() : windowSettings_screenArea();
    const QRect g = form.geometry();
    const int left = pullIn(g.x(), g.width(), area.width());
    const int top = pullIn(g.y(), g.height(), area.height());
    if (left != g.x() || top != g.y()) form.setPosition(left, top);
}

void windowSettings_centreOnForm(PlacementWindow& form, const QRect& ownerOuter, const QSize& ownerClient)
{
    const QRect g = form.geometry();
    if (form.hasParent()) {
        const QSize pc = form.parentClientSize();
        // Integer division; a form larger than the area gets a negative offset, which this
        // function does not correct.
        form.setPosition((pc.width() - g.width()) / 2, (pc.height() - g.height()) / 2);
    } else {
        form.setPosition(ownerOuter.x() + (ownerClient.width() - g.width()) / 2,
                         ownerOuter.y() + (ownerClient.height() - g.height()) / 2);
    }
}

void windowSettings_scaleContent(PlacementWindow& form, double factor)
{
    // Example: factor 1.25 on a 1000-wide window first sets the width to 800, then scaleBy(125,
    // 100) grows it back to about 1000. When rounding in scaleBy leaves a different size, the
    // original outer size is restored. Grids are scaled last, with the clamped factor.
    const double s = qBound(0.5, factor, 2.0);
    const QRect before = form.geometry();
    form.setSize(roundToInt(before.width() / s), roundToInt(before.height() / s));
    form.scaleBy(roundToInt(s * 100.0), 100);
    const QRect after = form.geometry();
    if (after.size() != before.size()) form.setSize(before.width(), before.height());
    form.scaleGrids(s);
}

bool windowSettings_isScaled(const void* identity)
{
    for (const void* p : state().scaled)
        if (p == identity) return true;
    return false;
}

void windowSettings_forgetWindow(const void* identity)
{
    std::vector<const void*>& v = state().scaled;
    // Erases every entry equal to identity, not only the first.
    for (auto it = v.begin(); it != v.end();) {
        if (*it == identity) it = v.erase(it);
        else ++it;
    }
}

void windowSettings_loadWindowPos(const QString& appName, const QString& dialogName, PlacementWindow& form,
                                  bool applySize, bool centreIfNone)
{
    try {
        const QString app = windowSettings_appName(appName);
        const QString dialog = windowSettings_dialogName(dialogName, form.componentName());
        // (An outside scaling tool was told the key path here; no such tool exists on this platform.)
        const QString desktopKey = windowSettings_desktopKey();
        // Only the first load of the run records the key; saveWindowPos compares against it.
        if (state().firstDesktopKey.isEmpty()) state().firstDesktopKey = desktopKey;

        StoredPlacement stored;
        bool found = false;
        // Variants are tried in order 0 to 3 and the first base that holds a stored position wins;
        // an empty base, such as variant 1 with no custom path, is skipped.
        for (int variant = 0; variant <= 3 && !found; ++variant) {
            const QString base = windowSettings_getRegistryBase(variant);
            if (base.isEmpty()) continue;
            found = readStored(base + app + u'\\' + desktopKey + u'\\' + dialog, stored);
        }

        if (found) {
            const int left = strings_strToInt(stored.x);
            const int top = strings_strToInt(stored.y);
            const int height = strings_strToInt(stored.height);
            const int width = strings_strToInt(stored.width);
            if (applySize) {
                const QRect g = form.geometry();
                // A zero, negative or unreadable stored dimension keeps the current one, and
                // nothing is resized when both are non-positive.
                if (height > 0 || width > 0) form.setSize(width > 0 ? width : g.width(), height > 0 ? height : g.height());
            }
            double scale = 0;
            // The identity is recorded before scaling, so a later load of the same window never
            // scales it twice; an unparseable or empty dialogScale skips scaling.
            if (strings_tryStrToFloat(stored.scale.trimmed(), scale) && !windowSettings_isScaled(form.identity())) {
                state().scaled.push_back(form.identity());
                windowSettings_scaleContent(form, scale);
            }
            // The stored position is set after any scaling, then pulled onto the screen or into
            // the parent area.
            form.setPosition(left, top);
            windowSettings_keepOnScreen(form);
        } else if (centreIfNone) {
            if (form.hasParent()) {
                // The empty rectangle and size go unused here, because with a parent centreOnForm
                // uses the parent's client area.
                windowSettings_centreOnForm(form, QRect(), QSize());
            } else if (form.isMainWindow()) {
                QRect monitor = windowSettings_desktopInfo().primaryMonitor();
                QSize env;
                // Only the size is replaced by the environment size; the primary monitor's origin
                // stays.
                if (environmentScreenSize(env)) monitor.setSize(env);
                const QRect g = form.geometry();
                form.setPosition(monitor.x() + (monitor.width() - g.width()) / 2,
                                 monitor.y() + (monitor.height() - g.height()) / 2);
            } else {
                QRect outer;
                QSize client;
                // Without a main window, the form keeps its position.
                if (form.mainWindowGeometry(outer, client)) windowSettings_centreOnForm(form, outer, client);
            }
        }

        // Runs whether or not anything was stored: a child window is shrunk to fit the parent's
        // client area, then pulled inside it.
        if (form.hasParent()) {
            const QSize pc = form.parentClientSize();
            QRect g = form.geometry();
            const int width = qMin(g.width(), pc.width());
            const int height = qMin(g.height(), pc.height());
            if (width != g.width() || height != g.height()) form.setSize(qMax(0, width), qMax(0, height));
            g = form.geometry();
            const int left = pullIn(g.x(), g.width(), pc.width());
            const int top = pullIn(g.y(), g.height(), pc.height());
            if (left != g.x() || top != g.y()) form.setPosition(left, top);
        }
    } catch (...) {
        // Any exception leaves the window as far as it got; it is logged at level 3 and not passed
        // on.
        debugMessage_write(kModule, 3, QStringLiteral("window placement not restored"));
    }
}

void windowSettings_saveWindowPos(const QString& appName, const QString& dialogName, const PlacementWindow& form)
{
    try {
        const QString app = windowSettings_appName(appName);
        const QString dialog = windowSettings_dialogName(dialogName, form.componentName());
        const QString desktopKey = windowSettings_desktopKey();
        const QString& first = state().firstDesktopKey;
        // Before any load the first key is empty and the save goes ahead.
        if (!first.isEmpty() && first != desktopKey) return; // the desktop changed during the run

        const QRect g = form.geometry();
        const QString base = windowSettings_getRegistryBase(0);
        // The same values go to the per-desktop key and to a key without the desktop segment;
        // loads read only the per-desktop key. dialogScale is not written.
        const QString keys[2] = {base + app + u'\\' + desktopKey + u'\\' + dialog, base + app + u'\\' + dialog};
        const std::pair<QString, QString> values[] = {
            {QStringLiteral("dialogXPos"), QString::number(qMax(0, g.x()))},
            {QStringLiteral("dialogYPos"), QString::number(qMax(0, g.y()))},
            {QStringLiteral("dialogHeight"), QString::number(g.height())},
            {QStringLiteral("dialogWidth"), QString::number(g.width())},
            {QStringLiteral("dialogDockSettings"), QString()},
        };
        for (const QString& key : keys) {
            RegistryStore store(RegistryRoot::CurrentUser);
            // The && chain stops writing at the first failure; one message is logged for each key
            // that failed.
            bool saved = store.openKey(key, true);
            for (const auto& [name, value] : values)
                saved = saved && store.writeString(name, value);
            // The store's file stays as it was; the placement is lost for this run only.
            if (!saved)
                debugMessage_write(kModule, 3, QStringLiteral("window placement not saved: ") + store.errorText());
        }
    } catch (...) {
        debugMessage_write(kModule, 3, QStringLiteral("window placement not saved"));
    }
}

// ---- state --------------------------------------------------------------------------------------------

void windowSettings_initialize()
{
    PlacementState& s = state();
    s.vendor = QStringLiteral("Polunder");
    s.customBase.clear();
    // The default application name is the program's base name.
    s.defaultAppName = platform_programBaseName();
    s.firstDesktopKey.clear();
    s.scaled.clear();
    s.desktop = nullptr;
}

void windowSettings_finalize()
{
    // Only the scaled list and the desktop pointer are reset; configuration and the first desktop
    // key stay until the next initialize.
    state().scaled.clear();
    state().desktop = nullptr;
}
