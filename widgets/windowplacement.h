#pragma once
// Window placement (foundation/windowsettings.h) for real windows, and the desktop geometry of the
// running application.
//
// A top-level window is placed by its frame: the stored position is the frame's top-left corner and
// the stored size the outer size. A window whose frame margins are not known yet (before it was first
// shown) counts as having none.

#include <QString>

#include "foundation/windowsettings.h"

class QWidget;

// The desktop of the running application (all screens; the primary screen).
class QtDesktopInfo : public DesktopInfo {
public:
    QRect virtualDesktop() const override;
    QRect primaryMonitor() const override;
};

// A widget seen as a placement window. A widget "has a parent" when it is not a window of its own.
class WidgetPlacementWindow : public PlacementWindow {
public:
    explicit WidgetPlacementWindow(QWidget* widget) : m_widget(widget) {}
    QString componentName() const override;
    QRect geometry() const override;
    void setPosition(int left, int top) override;
    void setSize(int width, int height) override;
    QSize clientSize() const override;
    bool hasParent() const override;
    QSize parentClientSize() const override;
    bool isMainWindow() const override;
    bool mainWindowGeometry(QRect& outer, QSize& client) const override;
    void scaleBy(int num, int den) override;
    void scaleGrids(double factor) override;
    const void* identity() const override { return m_widget; }

private:
    QWidget* m_widget;
};

// The application's main window (the first wizard page); nullptr: none.
void windowSettings_setMainWindow(QWidget* window);
QWidget* windowSettings_mainWindow();

// The placement operations for widgets; a null widget does nothing.
void windowSettings_loadWindowPos(const QString& appName, const QString& dialogName, QWidget* form, bool applySize,
                                  bool centreIfNone);
void windowSettings_saveWindowPos(const QString& appName, const QString& dialogName, QWidget* form);
void windowSettings_keepOnScreen(QWidget* control);
void windowSettings_centreOnForm(QWidget* form, QWidget* ownerForm);
