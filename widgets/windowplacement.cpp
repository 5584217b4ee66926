/*
 * Adapts widgets to the foundation's placement interface so that stored positions can be loaded,
 * saved, kept on screen and centred. A WidgetPlacementWindow wraps a QWidget without owning it and
 * converts between outer sizes and widget sizes through the frame margins; a window with no frame
 * yet borrows the margins last seen on any window. The main window sits in a guarded pointer, so
 * once it is destroyed it reads as none. Scaling touches fonts, controls outside layouts, the
 * window size and table header sections.
 */
#include "widgets/windowplacement.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTableView>
#include <QWidget>
#include <cmath>

namespace {

// The frame a window manager last put around one of our windows: a window that has not been shown
// yet has no frame, and its outer size is then taken with the frame it will get.
QSize& lastFrameExtra()
{
    static QSize extra;
    return extra;
}

QSize frameExtra(const QWidget* w)
{
    const QRect frame = w->frameGeometry();
    // Outer size minus inner size: a 816x639 frame around an 800x600 widget gives 16x39.
    const QSize extra(frame.width() - w->width(), frame.height() - w->height());
    // A non-zero margin is remembered for later windows. A zero margin on a created, visible
    // window is kept as it is, while an unshown window borrows the remembered one, which is 0x0
    // until some window had a frame.
    if (extra.width() > 0 || extra.height() > 0) lastFrameExtra() = extra;
    else if (!w->testAttribute(Qt::WA_WState_Created) || !w->isVisible()) return lastFrameExtra();
    return extra;
}

QPointer<QWidget>& mainWindowSlot()
{
    static QPointer<QWidget> w;
    return w;
}

int scaled(int value, int num, int den)
{
    // Rounds to nearest, so ties go to even under the default rounding mode: 75*144/96 = 112.5
    // gives 112. The clamp to ±1e9 keeps the int conversion in range, and den 0 leaves the value
    // unchanged.
    if (den == 0) return value;
    const double r = std::nearbyint(double(value) * num / den);
    return int(qBound(-1e9, r, 1e9));
}

int scaledBy(int value, double factor)
{
    // Same rounding, but clamped at 0 from below, because the result is a size.
    return int(qBound(0.0, std::nearbyint(value * factor), 1e9));
}

void scaleFont(QWidget* w, int num, int den)
{
    QFont f = w->font();
    // Pixel sizes are rounded and kept at least 1, point sizes scale exactly, and a font with
    // neither is set back unchanged.
    if (f.pixelSize() > 0) f.setPixelSize(qMax(1, scaled(f.pixelSize(), num, den)));
    else if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * num / den);
    w->setFont(f);
}

void scaleHeader(QHeaderView* h, double factor)
{
    if (!h) return;
    // Changing the default size resizes the sections too: take their sizes first.
    QList<int> sizes;
    for (int i = 0; i < h->count(); ++i) sizes.append(h->sectionSize(i));
    h->setDefaultSectionSize(qMax(1, scaledBy(h->defaultSectionSize(), factor)));
    // Each section keeps its own size, scaled: 100 at factor 1.25 becomes 125.
    for (int i = 0; i < sizes.size(); ++i) h->resizeSection(i, scaledBy(sizes[i], factor));
}

} // namespace

// ---- desktop ------------------------------------------------------------------------------------------

QRect QtDesktopInfo::virtualDesktop() const
{
    const QScreen* s = QGuiApplication::primaryScreen();
    // With no primary screen, both rectangles are null.
    return s ? s->virtualGeometry() : QRect();
}

QRect QtDesktopInfo::primaryMonitor() const
{
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect();
}

// ---- widget adapter -------------------------------------------------------------------------------------

QString WidgetPlacementWindow::componentName() const { return m_widget->objectName(); }

QRect WidgetPlacementWindow::geometry() const
{
    // A child widget reports its geometry relative to its parent; a window reports its frame's
    // corner and its widget size plus the frame margins.
    if (!m_widget->isWindow()) return m_widget->geometry();
    return QRect(m_widget->frameGeometry().topLeft(), m_widget->size() + frameExtra(m_widget));
}

void WidgetPlacementWindow::setPosition(int left, int top) { m_widget->move(left, top); }

void WidgetPlacementWindow::setSize(int width, int height)
{
    int w = width, h = height;
    // The inverse of geometry(): the frame margins come off the requested outer size, and a
    // negative result becomes 0.
    if (m_widget->isWindow()) {
        const QSize extra = frameExtra(m_widget);
        w -= extra.width();
        h -= extra.height();
    }
    m_widget->resize(qMax(0, w), qMax(0, h));
}

QSize WidgetPlacementWindow::clientSize() const { return m_widget->size(); }

// A top-level widget counts as having no parent even when it has an owner widget.
bool WidgetPlacementWindow::hasParent() const { return !m_widget->isWindow() && m_widget->parentWidget(); }

QSize WidgetPlacementWindow::parentClientSize() const
{
    const QWidget* p = m_widget->parentWidget();
    return p ? p->size() : QSize();
}

bool WidgetPlacementWindow::isMainWindow() const { return m_widget == mainWindowSlot().data(); }

bool WidgetPlacementWindow::mainWindowGeometry(QRect& outer, QSize& client) const
{
    const QWidget* w = mainWindowSlot().data();
    // No main window, or the wrapped widget being the main window itself, yields false, so a
    // window is never placed against itself.
    if (!w || w == m_widget) return false;
    outer = w->frameGeometry();
    client = w->size();
    return true;
}

void WidgetPlacementWindow::scaleBy(int num, int den)
{
    if (den == 0 || num == den) return;
    scaleFont(m_widget, num, den);
    const QList<QWidget*> children = m_widget->findChildren<QWidget*>();
    for (QWidget* c : children) {
        // Separate windows among the descendants keep their own font and geometry.
        if (c->isWindow()) continue;
        // Children without a font of their own inherit the window's new font, so only fonts set
        // explicitly are scaled.
        if (c->testAttribute(Qt::WA_SetFont)) scaleFont(c, num, den);
        // Controls placed by a layout follow it; the others are scaled in place.
        const QWidget* p = c->parentWidget();
        if (p && !p->layout()) {
            const QRect g = c->geometry();
            c->setGeometry(scaled(g.x(), num, den), scaled(g.y(), num, den), qMax(0, scaled(g.width(), num, den)),
                           qMax(0, scaled(g.height(), num, den)));
        }
    }
    // The window's own size is scaled last: 400x300 at 144/96 becomes 600x450.
    m_widget->resize(qMax(0, scaled(m_widget->width(), num, den)), qMax(0, scaled(m_widget->height(), num, den)));
}

void WidgetPlacementWindow::scaleGrids(double factor)
{
    const QList<QTableView*> grids = m_widget->findChildren<QTableView*>();
    for (QTableView* g : grids) {
        try {
            scaleHeader(g->horizontalHeader(), factor);
            scaleHeader(g->verticalHeader(), factor);
        } catch (...) {
            // the next grid is scaled all the same
        }
    }
}

// ---- operations ---------------------------------------------------------------------------------------

void windowSettings_setMainWindow(QWidget* window) { mainWindowSlot() = window; }
QWidget* windowSettings_mainWindow() { return mainWindowSlot().data(); }

void windowSettings_loadWindowPos(const QString& appName, const QString& dialogName, QWidget* form, bool applySize,
                                  bool centreIfNone)
{
    if (!form) return;
    const bool wasScaled = windowSettings_isScaled(form);
    WidgetPlacementWindow w(form);
    windowSettings_loadWindowPos(appName, dialogName, w, applySize, centreIfNone);
    // The hook is connected only on the load that first marks the widget as scaled, so a widget
    // gets at most one connection. The lambda captures only the address, never the widget.
    if (!wasScaled && windowSettings_isScaled(form)) {
        // A later window at the same address is another window.
        QObject::connect(form, &QObject::destroyed, [id = static_cast<const void*>(form)] {
            windowSettings_forgetWindow(id);
        });
    }
}

void windowSettings_saveWindowPos(const QString& appName, const QString& dialogName, QWidget* form)
{
    if (!form) return;
    const WidgetPlacementWindow w(form);
    windowSettings_saveWindowPos(appName, dialogName, w);
}

void windowSettings_keepOnScreen(QWidget* control)
{
    if (!control) return;
    WidgetPlacementWindow w(control);
    windowSettings_keepOnScreen(w);
}

void windowSettings_centreOnForm(QWidget* form, QWidget* ownerForm)
{
    if (!form) return;
    WidgetPlacementWindow w(form);
    // A child widget is centred with empty owner geometry, and a top-level widget without an owner
    // stays where it is.
    if (w.hasParent() || !ownerForm) {
        if (w.hasParent()) windowSettings_centreOnForm(w, QRect(), QSize());
        return;
    }
    // The owner is passed as its frame rectangle and inner size, matching what geometry() reports.
    windowSettings_centreOnForm(w, ownerForm->frameGeometry(), ownerForm->size());
}
