/*
 * These tests cover window placement: the module saves a window's position and size to the
 * registry store under a base key, an application name, a desktop-size key and a dialog name, and
 * restores them, keeping the window on screen, inside its parent, or centred when nothing is
 * stored. PlacementTest points the store at a temporary config folder through XDG_CONFIG_HOME,
 * clears the virtual screen variables, supplies a fixed 1920×1080 desktop, and resets the module
 * state before and after each test. FakeWindow implements PlacementWindow with plain fields and
 * logs its size, scale and grid calls so that tests can check which ones happened.
 */
#include "foundation/windowsettings.h"

#include <gtest/gtest.h>

#include <QFile>

#include "platform/registry.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

namespace {

// A window that records what is done to it.
class FakeWindow : public PlacementWindow {
public:
    // The "frm" prefix is stripped from this name, so the keys end in "Dialog" when no dialog name
    // is passed.
    QString name = QStringLiteral("frmDialog");
    // This default is what an earlier save stores, so a later read of dialogXPos gives "100".
    QRect rect{100, 50, 400, 300};
    bool parent = false;
    QSize parentClient;
    bool main = false;
    bool hasMain = false;
    QRect mainOuter;
    QSize mainClient;
    // Only setSize, scaleBy and scaleGrids append here, so moves are not logged.
    QStringList calls;

    QString componentName() const override { return name; }
    QRect geometry() const override { return rect; }
    void setPosition(int left, int top) override { rect.moveTo(left, top); }
    void setSize(int width, int height) override
    {
        calls.append(QStringLiteral("size %1x%2").arg(width).arg(height));
        rect.setSize(QSize(width, height));
    }
    QSize clientSize() const override { return rect.size(); }
    bool hasParent() const override { return parent; }
    QSize parentClientSize() const override { return parentClient; }
    bool isMainWindow() const override { return main; }
    bool mainWindowGeometry(QRect& outer, QSize& client) const override
    {
        outer = mainOuter;
        client = mainClient;
        return hasMain;
    }
    void scaleBy(int num, int den) override
    {
        calls.append(QStringLiteral("scale %1/%2").arg(num).arg(den));
        // Integer arithmetic: 400 * 200 / 100 gives 800.
        rect.setSize(QSize(rect.width() * num / den, rect.height() * num / den));
    }
    void scaleGrids(double factor) override { calls.append(QStringLiteral("grids %1").arg(factor)); }
    // Returning the object's address lets the module tell windows apart. The scale-once test
    // relies on this and on windowSettings_forgetWindow.
    const void* identity() const override { return this; }
};

const QString kBase = QStringLiteral("\\Software\\Polunder\\KavenoX\\WindowPos\\");

class PlacementTest : public ::testing::Test {
protected:
    // Initializing first drops the state an earlier test left behind, such as the first desktop
    // key and the windows already scaled.
    void SetUp() override
    {
        windowSettings_initialize();
        windowSettings_setDefaultAppName(QStringLiteral("Inspex"));
        windowSettings_setDesktopInfo(&desktop);
    }
    void TearDown() override { windowSettings_initialize(); }

    // The arguments come in the order x, y, height, width. The scale is written only when one is
    // passed.
    void store(const QString& key, const QString& x, const QString& y, const QString& h, const QString& w,
               const QString& scale = QString())
    {
        RegistryStore s;
        ASSERT_TRUE(s.openKey(key, true));
        s.writeString(QStringLiteral("dialogXPos"), x);
        s.writeString(QStringLiteral("dialogYPos"), y);
        s.writeString(QStringLiteral("dialogHeight"), h);
        s.writeString(QStringLiteral("dialogWidth"), w);
        if (!scale.isNull()) s.writeString(QStringLiteral("dialogScale"), scale);
    }
    QString read(const QString& key, const QString& value)
    {
        RegistryStore s;
        // This marker lets a test tell a key that does not exist from an empty value.
        if (!s.openKey(key, false)) return QStringLiteral("<no key>");
        return s.readString(value);
    }

    // Members are built in order, so dir exists before config uses its path. They are destroyed in
    // reverse, so the environment is restored before the folder goes away.
    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", QFile::encodeName(dir.path())};
    ScopedEnv noWidth{"virtualscreenwidth", ScopedEnv::unset};
    ScopedEnv noHeight{"virtualscreenheight", ScopedEnv::unset};
    FixedDesktopInfo desktop{QRect(0, 0, 1920, 1080)};
};

TEST_F(PlacementTest, SaveWritesBothKeysWithNegativePositionsAsZero)
{
    FakeWindow w;
    w.rect = QRect(-8, -3, 640, 480);
    // Empty names fall back to "Inspex" and "Dialog". Both the desktop-specific key and the
    // general key are written, and -8 and -3 are stored as 0.
    windowSettings_saveWindowPos(QString(), QString(), w);
    for (const QString& key : {kBase + QStringLiteral("Inspex\\1920_1080\\Dialog"), kBase + QStringLiteral("Inspex\\Dialog")}) {
        EXPECT_EQ(read(key, QStringLiteral("dialogXPos")), QStringLiteral("0")) << key.toStdString();
        EXPECT_EQ(read(key, QStringLiteral("dialogYPos")), QStringLiteral("0"));
        EXPECT_EQ(read(key, QStringLiteral("dialogHeight")), QStringLiteral("480"));
        EXPECT_EQ(read(key, QStringLiteral("dialogWidth")), QStringLiteral("640"));
        RegistryStore s;
        ASSERT_TRUE(s.openKey(key, false));
        EXPECT_TRUE(s.valueExists(QStringLiteral("dialogDockSettings")));
        EXPECT_FALSE(s.valueExists(QStringLiteral("dialogScale")));
    }
}

// A disk that fills up: the placement stored before stays, byte for byte, and the trace says why the
// new one was not saved.
TEST_F(PlacementTest, AFailedSaveKeepsTheStoredPlacementAndSaysWhy)
{
    FakeWindow w;
    windowSettings_saveWindowPos(QString(), QString(), w);
    // This is the file backing the store, compared byte for byte around the failed save.
    const QString file = RegistryStore().fileName();
    const QByteArray before = readFileBytes(file);
    w.rect = QRect(300, 200, 640, 480);
    TraceRecorder trace;
    {
        testfaults::FileSizeLimit limit(100);
        windowSettings_saveWindowPos(QString(), QString(), w);
    }
    EXPECT_EQ(readFileBytes(file), before);
    const QString why = QStringLiteral("window placement not saved: Cannot write file \"%1\". %2")
                            .arg(file, testfaults::FileSizeLimit::errorText());
    int reported = 0;
    for (const TraceRecorder::Message& m : trace.messages)
        if (m.module == QStringLiteral("WindowSettings") && m.level == 3 && m.text == why)
            ++reported;
    EXPECT_EQ(reported, 2); // once for each of the two keys
    EXPECT_EQ(read(kBase + QStringLiteral("Inspex\\Dialog"), QStringLiteral("dialogXPos")), QStringLiteral("100"));
}

TEST_F(PlacementTest, NothingIsSavedAfterTheDesktopChanged)
{
    // The first load records "1920_1080" as the first desktop key. After the desktop changes to
    // 1366×768, the save writes to neither key.
    const QString key = kBase + QStringLiteral("App\\1366_768\\Log");
    FakeWindow w;
    windowSettings_loadWindowPos(QStringLiteral("App"), QStringLiteral("Log"), w, true, false);
    EXPECT_EQ(windowSettings_firstDesktopKey(), QStringLiteral("1920_1080"));
    desktop.setDesktop(QRect(0, 0, 1366, 768));
    windowSettings_saveWindowPos(QStringLiteral("App"), QStringLiteral("Log"), w);
    EXPECT_EQ(read(key, QStringLiteral("dialogXPos")), QStringLiteral("<no key>"));
    EXPECT_EQ(read(kBase + QStringLiteral("App\\Log"), QStringLiteral("dialogXPos")), QStringLiteral("<no key>"));
}

TEST_F(PlacementTest, StoredPlacementIsRestoredAndKeptOnScreen)
{
    // The stored x of 2000 with a width of 400 is pulled back to 1920 - 400 = 1520.
    store(kBase + QStringLiteral("Inspex\\1920_1080\\Dialog"), QStringLiteral("2000"), QStringLiteral("100"),
          QStringLiteral("300"), QStringLiteral("400"));
    FakeWindow w;
    w.rect = QRect(10, 10, 200, 100);
    windowSettings_loadWindowPos(QString(), QString(), w, true, false);
    EXPECT_EQ(w.rect, QRect(1520, 100, 400, 300));

    // Without applySize only the position is taken.
    FakeWindow w2;
    w2.rect = QRect(10, 10, 200, 100);
    windowSettings_loadWindowPos(QString(), QString(), w2, false, false);
    // Without applySize the width stays 200, so x becomes 1920 - 200 = 1720.
    EXPECT_EQ(w2.rect, QRect(1720, 100, 200, 100));
}

TEST_F(PlacementTest, KeepOnScreenCases)
{
    struct Case {
        QRect in;
        QPoint expected;
    } cases[] = {
        {{2000, 0, 400, 300}, {1520, 0}},    // beyond the right edge
        {{-5, -7, 100, 100}, {0, 0}},        // negative
        {{100, 100, 3000, 2000}, {0, 0}},    // larger than the area ends at 0
        {{100, 900, 200, 200}, {100, 880}},  // below the bottom edge
        {{1520, 780, 400, 300}, {1520, 780}} // exactly inside
    };
    for (const Case& c : cases) {
        FakeWindow w;
        w.rect = c.in;
        windowSettings_keepOnScreen(w);
        EXPECT_EQ(w.rect.topLeft(), c.expected) << c.in.x() << "," << c.in.y();
    }
}

TEST_F(PlacementTest, EnvironmentScreenSizeCountsOnlyFromOneHundred)
{
    {
        ScopedEnv w("virtualscreenwidth", "50");
        ScopedEnv h("virtualscreenheight", "50");
        // Values below 100 are ignored and the desktop size is used. At 1000×800 the window at 900
        // with width 400 moves to 1000 - 400 = 600.
        EXPECT_EQ(windowSettings_screenArea(), QSize(1920, 1080));
    }
    {
        ScopedEnv w("virtualscreenwidth", "1000");
        ScopedEnv h("virtualscreenheight", "800");
        EXPECT_EQ(windowSettings_screenArea(), QSize(1000, 800));
        FakeWindow win;
        win.rect = QRect(900, 0, 400, 300);
        windowSettings_keepOnScreen(win);
        EXPECT_EQ(win.rect.x(), 600);
    }
}

TEST_F(PlacementTest, DesktopKeyUsesRightAndBottomEdges)
{
    // The key is built from the right and bottom edges, not the size: -1920 + 3840 gives 1920, so
    // the key is "1920_1200" rather than "3840_1200".
    desktop.setDesktop(QRect(-1920, 0, 3840, 1200));
    EXPECT_EQ(windowSettings_desktopKey(), QStringLiteral("1920_1200"));
    desktop.setDesktop(QRect(0, 0, 1920, 1080));
    EXPECT_EQ(windowSettings_desktopKey(), QStringLiteral("1920_1080"));
}

TEST_F(PlacementTest, ContentScaleIsClampedAndAppliedOncePerRun)
{
    const QString key = kBase + QStringLiteral("Inspex\\1920_1080\\Dialog");
    struct Case {
        QString stored;
        QString scale;
        QString grids;
    } cases[] = {
        {QStringLiteral("3"), QStringLiteral("scale 200/100"), QStringLiteral("grids 2")},
        {QStringLiteral("0.2"), QStringLiteral("scale 50/100"), QStringLiteral("grids 0.5")},
        {QStringLiteral("1,25"), QStringLiteral("scale 125/100"), QStringLiteral("grids 1.25")},
    };
    for (const Case& c : cases) {
        store(key, QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("300"), QStringLiteral("400"), c.stored);
        FakeWindow w;
        windowSettings_loadWindowPos(QString(), QString(), w, true, false);
        EXPECT_TRUE(w.calls.contains(c.scale)) << c.stored.toStdString();
        EXPECT_TRUE(w.calls.contains(c.grids)) << c.stored.toStdString();
        // After scaling, the stored outer size of 400×300 still applies.
        EXPECT_EQ(w.rect, QRect(10, 20, 400, 300)); // the outer size is kept

        w.calls.clear();
        windowSettings_loadWindowPos(QString(), QString(), w, true, false);
        EXPECT_FALSE(w.calls.contains(c.scale)) << "scaled twice";
        // Forgetting the window lets the next case scale a fresh window again.
        windowSettings_forgetWindow(&w);
    }
    // Not a number: no scaling.
    store(key, QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("300"), QStringLiteral("400"), QStringLiteral("big"));
    FakeWindow w;
    windowSettings_loadWindowPos(QString(), QString(), w, true, false);
    for (const QString& call : w.calls) EXPECT_FALSE(call.startsWith(QStringLiteral("scale")));
}

TEST_F(PlacementTest, OtherVendorSegmentsAreSearched)
{
    // Index 0 is the current base, index 1 is empty, 2 and 3 are the other vendor bases, and
    // anything out of range is empty.
    EXPECT_EQ(windowSettings_getRegistryBase(0), kBase);
    EXPECT_EQ(windowSettings_getRegistryBase(1), QString());
    EXPECT_EQ(windowSettings_getRegistryBase(2), QStringLiteral("\\Software\\Daelstrom\\KavenoX\\WindowPos\\"));
    EXPECT_EQ(windowSettings_getRegistryBase(3), QStringLiteral("\\Software\\Sylvar\\KavenoX\\WindowPos\\"));
    EXPECT_EQ(windowSettings_getRegistryBase(4), QString());
    EXPECT_EQ(windowSettings_getRegistryBase(-1), QString());

    // The placement is stored only under the base at index 3 and is still found. The height of 0
    // and the width "x" are rejected, so the size stays 400×300.
    store(QStringLiteral("\\Software\\Sylvar\\KavenoX\\WindowPos\\Inspex\\1920_1080\\Dialog"), QStringLiteral("30"),
          QStringLiteral("40"), QStringLiteral("0"), QStringLiteral("x"));
    FakeWindow w;
    windowSettings_loadWindowPos(QString(), QString(), w, true, false);
    EXPECT_EQ(w.rect, QRect(30, 40, 400, 300)); // size 0 and "x" are not applied

    // Once a vendor segment is set, indexes 2 and 3 list the other known bases, with the default
    // base moving to 3.
    windowSettings_setVendorSegment(QStringLiteral("Daelstrom"));
    EXPECT_EQ(windowSettings_getRegistryBase(2), QStringLiteral("\\Software\\Sylvar\\KavenoX\\WindowPos\\"));
    EXPECT_EQ(windowSettings_getRegistryBase(3), kBase);
    windowSettings_setVendorSegment(QStringLiteral("Other"));
    EXPECT_EQ(windowSettings_getRegistryBase(2), QStringLiteral("\\Software\\Daelstrom\\KavenoX\\WindowPos\\"));
    EXPECT_EQ(windowSettings_getRegistryBase(3), kBase);
}

TEST_F(PlacementTest, WithoutStoredValuesTheWindowKeepsOrIsCentred)
{
    desktop.setPrimary(QRect(0, 0, 1920, 1080));
    FakeWindow keep;
    keep.rect = QRect(64, 489, 820, 222);
    windowSettings_loadWindowPos(QString(), QString(), keep, true, false);
    // With the last argument false and nothing stored, the window is not moved.
    EXPECT_EQ(keep.rect, QRect(64, 489, 820, 222));

    FakeWindow mainWin;
    mainWin.main = true;
    mainWin.rect = QRect(0, 0, 801, 600);
    windowSettings_loadWindowPos(QString(), QString(), mainWin, true, true);
    // Centring on the 1920×1080 primary screen: (1920 - 801) / 2 = 559.5 is rounded down to 559,
    // and (1080 - 600) / 2 = 240.
    EXPECT_EQ(mainWin.rect.topLeft(), QPoint(559, 240));

    FakeWindow owned;
    owned.hasMain = true;
    owned.mainOuter = QRect(100, 200, 800, 600);
    owned.mainClient = QSize(790, 570);
    owned.rect = QRect(0, 0, 300, 200);
    windowSettings_loadWindowPos(QString(), QString(), owned, true, true);
    // A window with a main window is centred on the main window's client area, offset from its
    // outer top-left: (790 - 300) / 2 = 245 and (570 - 200) / 2 = 185.
    EXPECT_EQ(owned.rect.topLeft(), QPoint(100 + 245, 200 + 185));

    FakeWindow child;
    child.parent = true;
    child.parentClient = QSize(500, 400);
    child.rect = QRect(0, 0, 100, 51);
    windowSettings_loadWindowPos(QString(), QString(), child, true, true);
    // A child window is centred in its parent's client area: (500 - 100) / 2 = 200, and (400 - 51)
    // / 2 = 174.5 is rounded down to 174.
    EXPECT_EQ(child.rect.topLeft(), QPoint(200, 174));
}

TEST_F(PlacementTest, ChildWindowIsConfinedToItsParent)
{
    store(kBase + QStringLiteral("Inspex\\1920_1080\\Dialog"), QStringLiteral("450"), QStringLiteral("10"),
          QStringLiteral("500"), QStringLiteral("200"));
    FakeWindow child;
    child.parent = true;
    child.parentClient = QSize(500, 400);
    windowSettings_loadWindowPos(QString(), QString(), child, true, false);
    // The stored height of 500 is cut to the parent's 400, which forces y to 0, and x = 450 is
    // moved to 500 - 200 = 300.
    EXPECT_EQ(child.rect, QRect(300, 0, 200, 400));
}

TEST(PlacementNames, DialogAndApplicationNames)
{
    // A leading "frm" is stripped in any case ("FRMInspex1" gives "Inspex1"), and an explicit
    // dialog name wins over the window name.
    EXPECT_EQ(windowSettings_dialogName(QString(), QStringLiteral("frmLog")), QStringLiteral("Log"));
    EXPECT_EQ(windowSettings_dialogName(QString(), QStringLiteral("FRMInspex1")), QStringLiteral("Inspex1"));
    EXPECT_EQ(windowSettings_dialogName(QString(), QStringLiteral("Dialog")), QStringLiteral("Dialog"));
    EXPECT_EQ(windowSettings_dialogName(QStringLiteral("Log_Inspex"), QStringLiteral("frmLog")),
              QStringLiteral("Log_Inspex"));
    windowSettings_setDefaultAppName(QStringLiteral("Prog"));
    EXPECT_EQ(windowSettings_appName(QString()), QStringLiteral("Prog"));
    EXPECT_EQ(windowSettings_appName(QStringLiteral("Other")), QStringLiteral("Other"));
    // This test has no fixture, so it resets the default application name itself.
    windowSettings_initialize();
}

} // namespace
