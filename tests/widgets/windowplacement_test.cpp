/*
 * Tests window placement through the window settings. It covers a stored scale applied once to a
 * window's content, centring on the main window, keeping a window on the desktop and a control
 * within its parent, and the desktop read from the real screens. The fixture sets a fixed 1920 by
 * 1080 desktop and a temporary config folder, and store() writes beforehand the placement a test
 * needs. TearDown clears the main window and resets the settings.
 */
#include "widgets/windowplacement.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QHeaderView>

#include "platform/registry.h"
#include "tests/support/testsupport.h"
#include "tests/widgets/widgetstest.h"

namespace {

class WidgetPlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowSettings_initialize();
        windowSettings_setDefaultAppName(QStringLiteral("Inspex"));
        windowSettings_setDesktopInfo(&desktop);
    }
    void TearDown() override
    {
        windowSettings_setMainWindow(nullptr);
        windowSettings_initialize();
    }
    // Writes a position of 100,100 and the given scale under the dialog's key for the fixed 1920
    // by 1080 desktop.
    void store(const QString& dialog, const QString& scale)
    {
        RegistryStore s;
        ASSERT_TRUE(s.openKey(QStringLiteral("\\Software\\Polunder\\KavenoX\\WindowPos\\Inspex\\1920_1080\\") + dialog, true));
        s.writeString(QStringLiteral("dialogXPos"), QStringLiteral("100"));
        s.writeString(QStringLiteral("dialogYPos"), QStringLiteral("100"));
        s.writeString(QStringLiteral("dialogScale"), scale);
    }

    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", QFile::encodeName(dir.path())};
    FixedDesktopInfo desktop{QRect(0, 0, 1920, 1080)};
};

TEST_F(WidgetPlacementTest, ContentOfARealWindowIsScaledOnce)
{
    // Stored as "Scaled" while the widget is named "frmScaled"; the position 100,100 taken below
    // shows that the load finds this key from the object name.
    store(QStringLiteral("Scaled"), QStringLiteral("2"));
    QWidget w;
    w.setObjectName(QStringLiteral("frmScaled"));
    w.resize(400, 300);
    QFont f = w.font();
    f.setPixelSize(11);
    w.setFont(f);
    auto* label = new QLabel(QStringLiteral("x"), &w);
    label->setGeometry(10, 20, 100, 30);
    auto* grid = new QTableWidget(3, 2, &w);
    grid->setGeometry(10, 60, 200, 100);
    grid->horizontalHeader()->setDefaultSectionSize(50);
    grid->horizontalHeader()->resizeSection(1, 70);

    // With scale 2 the content doubles while the outer size stays. The label goes from
    // 10,20,100,30 to 20,40,200,60, the font from 11 to 22 pixels, and the header sections from 50
    // and 70 to 100 and 140.
    windowSettings_loadWindowPos(QString(), QString(), &w, true, false);
    EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(100, 100));
    EXPECT_EQ(w.size(), QSize(400, 300)); // the outer size stays
    EXPECT_EQ(label->geometry(), QRect(20, 40, 200, 60));
    EXPECT_EQ(w.font().pixelSize(), 22);
    EXPECT_EQ(grid->horizontalHeader()->defaultSectionSize(), 100);
    EXPECT_EQ(grid->horizontalHeader()->sectionSize(1), 140);

    // A second load of the same window must not scale it again.
    windowSettings_loadWindowPos(QString(), QString(), &w, true, false);
    EXPECT_EQ(label->geometry(), QRect(20, 40, 200, 60));
    EXPECT_EQ(w.font().pixelSize(), 22);
}

TEST_F(WidgetPlacementTest, CentringAndKeepingOnScreen)
{
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 800, 600);
    windowSettings_setMainWindow(&mainWindow);
    QWidget dialog;
    dialog.resize(200, 100);
    // "NeverStored" has no key, so the dialog is centred on the main window.
    windowSettings_loadWindowPos(QString(), QStringLiteral("NeverStored"), &dialog, true, true);
    // Outer sizes count the frame the window will get.
    const QRect owner = WidgetPlacementWindow(&mainWindow).geometry();
    const QRect outer = WidgetPlacementWindow(&dialog).geometry();
    EXPECT_EQ(outer.topLeft(), QPoint(owner.x() + (800 - outer.width()) / 2, owner.y() + (600 - outer.height()) / 2));

    // Moved to 5000,-40, the dialog is pulled back so that its frame's right edge is at 1920 and
    // its top at 0.
    dialog.move(5000, -40);
    windowSettings_keepOnScreen(&dialog);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(1920 - outer.width(), 0));

    // A control inside a window is kept within its parent.
    QWidget parent;
    parent.resize(300, 200);
    QWidget child(&parent);
    // 280 + 50 overruns the parent's 300 pixels, so x becomes 250.
    child.setGeometry(280, 10, 50, 50);
    windowSettings_keepOnScreen(&child);
    EXPECT_EQ(child.pos(), QPoint(250, 10));
    // With no form given, the control is centred in its parent: (300 - 50) / 2 = 125 and (200 -
    // 50) / 2 = 75.
    windowSettings_centreOnForm(&child, nullptr);
    EXPECT_EQ(child.pos(), QPoint(125, 75));
}

TEST_F(WidgetPlacementTest, RealDesktopUsesTheScreens)
{
    // The desktop built from the real screens must be non-empty and contain the primary monitor.
    const QtDesktopInfo real;
    EXPECT_FALSE(real.virtualDesktop().isEmpty());
    EXPECT_TRUE(real.virtualDesktop().contains(real.primaryMonitor()));
}

} // namespace
