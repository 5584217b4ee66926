/*
 * Tests the log window frmLog: its captions and layout and how its controls follow a resize. It
 * checks that a written line shows the window, that Close and Escape only hide it and Clear only
 * empties it. It also checks that the window's placement is stored on close and restored, kept
 * within the desktop, on the next showing. The fixture resets the log and the window settings
 * before and after each test, sets a fixed 1920 by 1080 desktop and points XDG_CONFIG_HOME at the
 * test's temporary folder.
 */
#include "widgets/frmlogwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "foundation/windowsettings.h"
#include "platform/registry.h"
#include "tests/support/testsupport.h"
#include "tests/widgets/widgetstest.h"
#include "widgets/windowplacement.h"

namespace {

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window is created last, once the settings have their application name and the fixed
        // desktop.
        frmLog_initialize();
        windowSettings_initialize();
        windowSettings_setDefaultAppName(QStringLiteral("Inspex"));
        windowSettings_setDesktopInfo(&desktop);
        frmLog_createWindow();
    }
    void TearDown() override
    {
        // The window is destroyed before the log is reset, so frmLog is cleared for the next test.
        frmLog_destroyWindow();
        frmLog_initialize();
        windowSettings_initialize();
    }
    // The key of the stored placement: it contains the fixed desktop's size as 1920_1080 and ends
    // in the window's placement name.
    QString key() const
    {
        return QStringLiteral("\\Software\\Polunder\\KavenoX\\WindowPos\\Inspex\\1920_1080\\") + TfrmLog::placementName();
    }

    // Declared before config, which uses its path; members are built in declaration order.
    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", QFile::encodeName(dir.path())};
    FixedDesktopInfo desktop{QRect(0, 0, 1920, 1080)};
};

TEST_F(LogWindowTest, DesignAndCaptions)
{
    ASSERT_NE(frmLog, nullptr);
    EXPECT_EQ(frmLog_view(), frmLog);
    EXPECT_TRUE(frmLog->isHidden());
    EXPECT_EQ(frmLog->windowTitle(), QStringLiteral("10115Log"));
    EXPECT_EQ(frmLog->Button1->text(), QStringLiteral("10116Close"));
    EXPECT_EQ(frmLog->Button2->text(), QStringLiteral("10117Clear"));
    // The design size. The memo fills the width less one pixel; the two 75 by 25 buttons sit 4
    // pixels below it, 6 apart, with Close 8 pixels from the right edge.
    EXPECT_EQ(frmLog->size(), QSize(820, 222));
    EXPECT_EQ(frmLog->Memo1->geometry(), QRect(0, 0, 819, 192));
    EXPECT_EQ(frmLog->Button1->geometry(), QRect(737, 196, 75, 25));
    EXPECT_EQ(frmLog->Button2->geometry(), QRect(656, 196, 75, 25));
    // Anchors: the text box grows with the window, the buttons keep to the lower right corner.
    frmLog->show();
    frmLog->resize(1000, 400);
    // The window grew by 180 by 178, and the memo and the Close button grew or moved by exactly
    // that: 819 to 999, 192 to 370, 737 to 917, and 196 to 374.
    EXPECT_EQ(frmLog->Memo1->geometry(), QRect(0, 0, 999, 370));
    EXPECT_EQ(frmLog->Button1->geometry(), QRect(917, 374, 75, 25));
    EXPECT_EQ(TfrmLog::placementName().left(4), QStringLiteral("Log_"));
}

TEST_F(LogWindowTest, FirstLineShowsTheWindowAndCloseOnlyHidesIt)
{
    // Writing to the hidden window shows it.
    frmLog_writeMessage(QStringLiteral("m"), 0, QStringLiteral("first"));
    EXPECT_TRUE(frmLog->isVisible());
    EXPECT_EQ(frmLog->Memo1->toPlainText(), QStringLiteral("first"));

    frmLog->Button1->click();
    EXPECT_TRUE(frmLog->isHidden());
    // A line of 1500 characters is kept as 1000.
    frmLog_writeMessage(QStringLiteral("m"), 0, QString(1500, QLatin1Char('y')));
    EXPECT_TRUE(frmLog->isVisible());
    const QStringList lines = frmLog->Memo1->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].size(), 1000);

    // Clear empties the memo but leaves the window shown.
    frmLog->Button2->click();
    EXPECT_TRUE(frmLog->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(frmLog->isVisible());
}

TEST_F(LogWindowTest, EscapeClosesWithoutClearing)
{
    frmLog_showLine(QStringLiteral("kept"));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape sent to the memo rather than to the window still hides the window.
    QApplication::sendEvent(frmLog->Memo1, &esc);
    EXPECT_TRUE(frmLog->isHidden());
    EXPECT_EQ(frmLog->Memo1->toPlainText(), QStringLiteral("kept"));
}

TEST_F(LogWindowTest, PlacementIsStoredOnCloseAndRestoredOnShow)
{
    frmLog_showLine(QStringLiteral("a"));
    frmLog->move(300, 200);
    frmLog->resize(700, 250);
    frmLog->close();
    {
        RegistryStore s;
        ASSERT_TRUE(s.openKey(key(), false));
        // Closing stored the frame geometry, not the client geometry.
        EXPECT_EQ(s.readString(QStringLiteral("dialogXPos")), QString::number(frmLog->frameGeometry().x()));
        EXPECT_EQ(s.readString(QStringLiteral("dialogWidth")), QString::number(frmLog->frameGeometry().width()));
    }
    {
        RegistryStore s;
        ASSERT_TRUE(s.openKey(key(), true));
        // 2000 plus the width of 600 lies beyond 1920, so on the next showing the window is pulled
        // back to 1920 - 600 = 1320, while its size and y stay as stored.
        s.writeString(QStringLiteral("dialogXPos"), QStringLiteral("2000"));
        s.writeString(QStringLiteral("dialogYPos"), QStringLiteral("40"));
        s.writeString(QStringLiteral("dialogWidth"), QStringLiteral("600"));
        s.writeString(QStringLiteral("dialogHeight"), QStringLiteral("300"));
    }
    frmLog_showLine(QStringLiteral("b"));
    const QRect g = frmLog->frameGeometry();
    EXPECT_EQ(g.width(), 600);
    EXPECT_EQ(g.height(), 300);
    EXPECT_EQ(g.x(), 1920 - 600);
    EXPECT_EQ(g.y(), 40);
}

} // namespace
