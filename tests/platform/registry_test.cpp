/*
 * Tests RegistryStore, which keeps keys and values in one INI-style file per root under the
 * configuration folder. Each test sets XDG_CONFIG_HOME to its own temporary folder, so every store
 * in it reads and writes only there. The tests cover case folding of key paths and value names,
 * persistence across store objects, rereading files changed by others, and deletion. They also
 * cover write limits and read faults from testfaults, under which the file must stay byte for byte
 * as it was.
 */
#include "platform/registry.h"

#include "tests/platform/platformtest.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A key with 250 values of 20 characters.
QByteArray manyValues()
{
    // At 31 to 33 bytes a line, the text is about 8150 bytes: well over the 4096-byte limit of the
    // full-disk test, and long enough for a read fault at 4096 to land inside it.
    QByteArray bytes = "[Software\\Sylvar]\n";
    for (int i = 0; i < 250; ++i)
        bytes += "\"value" + QByteArray::number(i) + "\"=\"" + QByteArray(20, 'x') + "\"\n";
    return bytes;
}

// Every test gets a configuration folder of its own.
class Registry : public testing::Test {
protected:
    TestDir dir;
    // Declared after dir, so it is destroyed first and restores the variable before the folder
    // goes.
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
};

TEST_F(Registry, storesOneFilePerRootInTheConfigurationFolder)
{
    // The file name depends only on the root.
    EXPECT_EQ(RegistryStore(RegistryRoot::CurrentUser).fileName(), dir.path() + "/kaveno/hkcu.ini");
    EXPECT_EQ(RegistryStore(RegistryRoot::LocalMachine).fileName(), dir.path() + "/kaveno/hklm.ini");

    // A default-constructed store uses the current-user root, since this write reaches only
    // hkcu.ini.
    RegistryStore hkcu;
    ASSERT_TRUE(hkcu.openKey("Software\\Sylvar", true));
    ASSERT_TRUE(hkcu.writeString("DefaultLanguage", "Deutsch"));
    RegistryStore hklm(RegistryRoot::LocalMachine);
    // Opening without create on a root that has no file fails and creates no file.
    EXPECT_FALSE(hklm.openKey("Software\\Sylvar", false));
    EXPECT_TRUE(QFile::exists(dir.path() + "/kaveno/hkcu.ini"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/kaveno/hklm.ini"));
}

TEST_F(Registry, keyPathsAndValueNamesFoldAToZ)
{
    {
        RegistryStore store;
        ASSERT_TRUE(store.openKey("SOFTWARE\\SYLVAR", true));
        ASSERT_TRUE(store.writeString("DebugExitGuard", "1"));
    }
    RegistryStore store;
    // Slashes and backslashes count alike, and leading, trailing or doubled separators are
    // ignored.
    for (const QString path : {"Software\\Sylvar", "software/sylvar", "\\SOFTWARE\\Sylvar\\", "/Software//SYLVAR"}) {
        ASSERT_TRUE(store.openKey(path, false)) << path.toStdString();
        EXPECT_TRUE(store.valueExists("debugexitguard"));
        EXPECT_EQ(store.readString("DEBUGEXITGUARD"), "1");
    }
    // Writing under another spelling changes the same value and keeps the first spelling.
    ASSERT_TRUE(store.openKey("software\\sylvar", true));
    // The spelling written first stays, so the file keeps a single section and a single value
    // line.
    ASSERT_TRUE(store.writeString("debugexitguard", "2"));
    EXPECT_EQ(store.currentPath(), "SOFTWARE\\SYLVAR");
    EXPECT_EQ(store.valueNames(), QStringList{"DebugExitGuard"});
    EXPECT_EQ(store.readString("DebugExitGuard"), "2");
    const QByteArray file = readFileBytes(store.fileName());
    EXPECT_EQ(file.count("[SOFTWARE\\SYLVAR]"), 1) << file.toStdString();
}

// Folding covers only ASCII letters: Ä and ä differ, while SOFTWARE matches Software.
TEST_F(Registry, onlyAToZFold)
{
    RegistryStore store;
    ASSERT_TRUE(store.openKey(QString::fromUtf8("Software\\Ärger"), true));
    EXPECT_FALSE(store.openKey(QString::fromUtf8("Software\\ärger"), false));
    EXPECT_TRUE(store.openKey(QString::fromUtf8("SOFTWARE\\Ärger"), false));
}

TEST_F(Registry, valuesSurviveAcrossStoresAndKeepTheirText)
{
    // Quotes, backslashes, separators, brackets, a newline, a tab and Cyrillic letters must all
    // come back unchanged.
    const QString awkward = QString::fromUtf8("a \"quoted\" C:\\path\\ with ; = [x]\nline two\tтекст ä");
    {
        RegistryStore store;
        ASSERT_TRUE(store.openKey("Software\\Polunder\\KavenoX\\WindowPos\\Inspex\\1920_1080\\Log_Inspex", true));
        ASSERT_TRUE(store.writeString("dialogXPos", "0"));
        ASSERT_TRUE(store.writeString("odd", awkward));
        // An empty value name is a value of its own.
        ASSERT_TRUE(store.writeString("", "default value"));
        ASSERT_TRUE(store.writeInteger("dialogScale", 2));
        ASSERT_TRUE(store.writeString("empty", ""));
    }
    RegistryStore again;
    // This store starts from the file alone, so every value read below was written to disk.
    ASSERT_TRUE(again.openKey("software\\polunder\\kavenox\\windowpos\\inspex\\1920_1080\\log_inspex", false));
    EXPECT_EQ(again.readString("dialogXPos"), "0");
    EXPECT_EQ(again.readString("odd"), awkward);
    EXPECT_EQ(again.readString(""), "default value");
    EXPECT_EQ(again.valueType("dialogScale"), RegistryValueType::Integer);
    // An integer reads back as text too, and text holding a number reads as an integer; other text
    // gives the fallback.
    EXPECT_EQ(again.readString("dialogScale"), "2");
    EXPECT_EQ(again.readInteger("dialogScale", -1), 2);
    EXPECT_EQ(again.readInteger("dialogXPos", -1), 0);
    EXPECT_EQ(again.readInteger("odd", -1), -1);
    EXPECT_TRUE(again.valueExists("empty"));
    EXPECT_FALSE(again.valueExists("missing"));
    EXPECT_EQ(again.readString("missing"), "");
    // Parent keys exist as well.
    EXPECT_TRUE(again.keyExists("Software\\Polunder\\KavenoX"));
    ASSERT_TRUE(again.openKey("Software\\Polunder\\KavenoX\\WindowPos", false));
    EXPECT_EQ(again.keyNames(), QStringList{"Inspex"});
}

TEST_F(Registry, readsWhatAnotherProgramWroteMeanwhile)
{
    RegistryStore store;
    ASSERT_TRUE(store.openKey("Software\\Sylvar", true));
    EXPECT_FALSE(store.valueExists("DebugTimeGuard"));
    QFile f(store.fileName());
    // The file is overwritten behind the open store, which sees the new content on its next read
    // without reopening the key. The unparsed line and the unknown kind are ignored.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("; edited by hand\n[Software\\Sylvar]\n\"DebugTimeGuard\"=\"\"\n\"Count\"=dword:0000000a\n"
            "broken line\n\"x\"=unknown:1\n");
    f.close();
    EXPECT_TRUE(store.valueExists("DebugTimeGuard"));
    EXPECT_EQ(store.readInteger("count"), 10);
    EXPECT_FALSE(store.valueExists("x"));
}

TEST_F(Registry, missingKeysAndValues)
{
    RegistryStore store;
    // After a failed openKey no key is current, so reads give empty text and writes fail. Empty,
    // separator-only and newline-containing paths are refused even with create, and none of this
    // creates the file.
    EXPECT_FALSE(store.openKey("Software\\Sylvar", false));
    EXPECT_FALSE(store.hasCurrentKey());
    EXPECT_EQ(store.readString("DefaultLanguage"), "");
    EXPECT_FALSE(store.writeString("DefaultLanguage", "x")); // no key open
    EXPECT_FALSE(store.openKey("", true));
    EXPECT_FALSE(store.openKey("\\//", true));
    EXPECT_FALSE(store.openKey("bad\nname", true));
    EXPECT_FALSE(QFile::exists(store.fileName()));
}

TEST_F(Registry, deletesValuesAndKeysWithTheirSubKeys)
{
    RegistryStore store;
    ASSERT_TRUE(store.openKey("Software\\Sylvar\\A\\B", true));
    ASSERT_TRUE(store.writeString("v", "1"));
    ASSERT_TRUE(store.openKey("Software\\Sylvar", true));
    ASSERT_TRUE(store.writeString("keep", "1"));
    ASSERT_TRUE(store.writeString("drop", "1"));
    // Deletion folds the name like lookup does; deleting again reports false.
    EXPECT_TRUE(store.deleteValue("DROP"));
    EXPECT_FALSE(store.deleteValue("drop"));
    EXPECT_EQ(store.valueNames(), QStringList{"keep"});
    // Deleting a key takes all its subkeys with it and leaves its parent; deleting it again
    // reports false.
    EXPECT_TRUE(store.deleteKey("software\\sylvar\\a"));
    EXPECT_FALSE(store.keyExists("Software\\Sylvar\\A\\B"));
    EXPECT_TRUE(store.keyExists("Software\\Sylvar"));
    EXPECT_FALSE(store.deleteKey("Software\\Sylvar\\A"));
    EXPECT_TRUE(RegistryStore().openKey("Software\\Sylvar", false));
}

// A disk that fills up during the write: no change reaches the file, which keeps every value byte for
// byte, and the store says which file it could not write and why.
TEST_F(Registry, aFullDiskKeepsEveryValueAndSaysTheChangeFailed)
{
    const QByteArray before = manyValues();
    dir.write("kaveno/hkcu.ini", before);
    RegistryStore store;
    ASSERT_TRUE(store.openKey("Software\\Sylvar", false));
    ASSERT_EQ(store.valueNames().size(), 250);
    const struct {
        const char* what;
        std::function<bool(RegistryStore&)> change;
    } cases[] = {
        {"a new value", [](RegistryStore& s) { return s.writeString("new", "value"); }},
        {"a changed value", [](RegistryStore& s) { return s.writeInteger("value7", 7); }},
        {"a removed value", [](RegistryStore& s) { return s.deleteValue("value1"); }},
        {"a new key", [](RegistryStore& s) { return s.openKey("Software\\Sylvar\\Sub", true); }},
    };
    for (const auto& c : cases) {
        bool changed = true;
        {
            // The limit lasts only for this change, so the checks after the scope read and write
            // normally.
            testfaults::FileSizeLimit limit(4096);
            changed = c.change(store);
        }
        EXPECT_FALSE(changed) << c.what;
        EXPECT_EQ(store.errorText(), QStringLiteral("Cannot write file \"%1\". %2")
                                         .arg(store.fileName(), testfaults::FileSizeLimit::errorText()))
            << c.what;
        EXPECT_EQ(readFileBytes(store.fileName()), before) << c.what;
        // A failed write leaves no temporary or backup file beside hkcu.ini.
        EXPECT_EQ(QDir(dir.path() + "/kaveno").entryList(QDir::Files | QDir::Hidden), QStringList{"hkcu.ini"});
    }
    // A new store rereads the file, so these checks see only what is on disk.
    RegistryStore again;
    ASSERT_TRUE(again.openKey("Software\\Sylvar", false));
    EXPECT_EQ(again.valueNames().size(), 250);
    EXPECT_EQ(again.readString("value249"), QString(20, u'x'));
    EXPECT_EQ(again.readString("value7"), QString(20, u'x'));
    EXPECT_FALSE(again.keyExists("Software\\Sylvar\\Sub"));
    // With room again, the change is written and the error gone.
    EXPECT_TRUE(again.writeString("new", "value"));
    EXPECT_EQ(again.errorText(), QString());
    EXPECT_EQ(store.readString("new"), "value");
}

// A share that fails while the file is read for a change (a read error at any byte, an open that
// fails): the change is not written over what the read did not reach; the file keeps every value byte
// for byte, and the store says which file it could not read and why.
TEST_F(Registry, aChangeIsNotWrittenAfterAReadThatFailed)
{
    const QByteArray before = manyValues();
    dir.write("kaveno/hkcu.ini", before);
    RegistryStore store;
    ASSERT_TRUE(store.openKey("Software\\Sylvar", false));
    // The faults hit the open, the first two bytes, byte 4096 and the last byte.
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(4096), qint64(before.size() - 1)}) {
        bool changed = true;
        {
            testfaults::ReadFault fault(QStringLiteral("hkcu.ini"), at);
            changed = store.writeString("new", "value");
        }
        EXPECT_FALSE(changed) << at;
        // The message must equal the one ReadFault gives for this file and position.
        EXPECT_EQ(store.errorText(), testfaults::ReadFault::reason(store.fileName(), at));
        EXPECT_EQ(readFileBytes(store.fileName()), before) << at;
    }
    // The share answers again: the change is written, with every value.
    ASSERT_TRUE(store.writeString("new", "value"));
    RegistryStore again;
    ASSERT_TRUE(again.openKey("Software\\Sylvar", false));
    // 250 values kept through every fault, plus the new one.
    EXPECT_EQ(again.valueNames().size(), 251);
}

// A file edited by hand (Latin-1 bytes, CR LF, comments, values of kinds the store does not know, a
// line it does not understand, a value named twice): each change edits the lines of what it changes,
// and every other line stays as it was, byte for byte.
TEST_F(Registry, changesKeepTheLinesTheStoreDoesNotUnderstand)
{
    // DefaultLanguage is decoded as Latin-1. Only DefaultLanguage and Count are listed: the hex
    // value and the broken line are skipped, and Count is listed once, reading as the dword.
    const QList<QByteArray> written = {
        "; Einstellungen, von Hand geschrieben",
        "# Kommentar",
        "",
        "[Software\\Sylvar]",
        "\"DefaultLanguage\"=\"Fran\xe7"
        "ais\"",
        "\"Blob\"=hex:01,02,ff",
        "broken line \xe4",
        "; comment inside",
        "\"Count\"=dword:0000000a",
        "\"Count\"=\"shadowed\"",
        "",
        "[Software\\Other]",
        "\"x\"=\"1\"",
    };
    // Lines end with CR LF, and the expected file is rebuilt the same way after every step.
    auto fileOf = [](QList<QByteArray> lines) { return lines.join("\r\n") + "\r\n"; };
    RegistryStore store;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/kaveno"));
    dir.write("kaveno/hkcu.ini", fileOf(written));
    ASSERT_TRUE(store.openKey("software\\sylvar", false));
    EXPECT_EQ(store.readString("DefaultLanguage"), QString::fromUtf8("Fran\u00e7ais"));
    EXPECT_EQ(store.valueNames(), (QStringList{"DefaultLanguage", "Count"}));
    EXPECT_EQ(store.readInteger("Count"), 10);

    // Each step edits expected to match its change, so the whole file is compared each time. A
    // changed value is replaced in place, and a new value goes after the key's last value line. A
    // removed key takes its header and lines, and a new key is appended at the end.
    QList<QByteArray> expected = written;
    // A value the store adds is written as UTF-8, while the hand-written Latin-1 line beside it
    // stays as it was.
    const struct {
        const char* what;
        std::function<bool()> change;
        std::function<void()> edit;
    } steps[] = {
        {"change a value", [&] { return store.writeInteger("count", 11); },
         [&] { expected[8] = "\"Count\"=dword:0000000b"; }},
        {"add a value", [&] { return store.writeString("Added", QString::fromUtf8("neu \u00e4")); },
         [&] { expected.insert(10, "\"Added\"=\"neu \xc3\xa4\""); }},
        {"remove a key", [&] { return store.deleteKey("SOFTWARE\\OTHER"); }, [&] { expected.remove(12, 2); }},
        {"add a key", [&] { return store.openKey("Software\\Sylvar\\Sub", true); },
         [&] { expected.append("[Software\\Sylvar\\Sub]"); }},
        {"remove a value named twice",
         [&] { return store.openKey("Software\\Sylvar", false) && store.deleteValue("COUNT"); },
         [&] { expected.remove(8, 2); }},
    };
    // The steps build on each other, so a failed change ends the test. The last step reopens the
    // first key because adding Sub made Sub current, and deleting COUNT removes both Count lines.
    for (const auto& step : steps) {
        ASSERT_TRUE(step.change()) << step.what << ": " << store.errorText().toStdString();
        step.edit();
        EXPECT_EQ(readFileBytes(store.fileName()).toStdString(), fileOf(expected).toStdString()) << step.what;
    }
    // Values no step touched still read the same.
    EXPECT_EQ(store.readString("DefaultLanguage"), QString::fromUtf8("Fran\u00e7ais"));
    EXPECT_EQ(store.valueNames(), (QStringList{"DefaultLanguage", "Added"}));
    EXPECT_TRUE(store.keyExists("Software\\Sylvar\\Sub"));
    EXPECT_FALSE(store.keyExists("Software\\Other"));
}

} // namespace
