#include "platform/registry.h"

#include "tests/platform/platformtest.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Every test gets a configuration folder of its own.
class Registry : public testing::Test {
protected:
    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
};

TEST_F(Registry, storesOneFilePerRootInTheConfigurationFolder)
{
    EXPECT_EQ(RegistryStore(RegistryRoot::CurrentUser).fileName(), dir.path() + "/kaveno/hkcu.ini");
    EXPECT_EQ(RegistryStore(RegistryRoot::LocalMachine).fileName(), dir.path() + "/kaveno/hklm.ini");

    RegistryStore hkcu;
    ASSERT_TRUE(hkcu.openKey("Software\\Sylvar", true));
    ASSERT_TRUE(hkcu.writeString("DefaultLanguage", "Deutsch"));
    RegistryStore hklm(RegistryRoot::LocalMachine);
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
    for (const QString path : {"Software\\Sylvar", "software/sylvar", "\\SOFTWARE\\Sylvar\\", "/Software//SYLVAR"}) {
        ASSERT_TRUE(store.openKey(path, false)) << path.toStdString();
        EXPECT_TRUE(store.valueExists("debugexitguard"));
        EXPECT_EQ(store.readString("DEBUGEXITGUARD"), "1");
    }
    // Writing under another spelling changes the same value and keeps the first spelling.
    ASSERT_TRUE(store.openKey("software\\sylvar", true));
    ASSERT_TRUE(store.writeString("debugexitguard", "2"));
    EXPECT_EQ(store.currentPath(), "SOFTWARE\\SYLVAR");
    EXPECT_EQ(store.valueNames(), QStringList{"DebugExitGuard"});
    EXPECT_EQ(store.readString("DebugExitGuard"), "2");
    const QByteArray file = readFileBytes(store.fileName());
    EXPECT_EQ(file.count("[SOFTWARE\\SYLVAR]"), 1) << file.toStdString();
}

TEST_F(Registry, onlyAToZFold)
{
    RegistryStore store;
    ASSERT_TRUE(store.openKey(QString::fromUtf8("Software\\Ärger"), true));
    EXPECT_FALSE(store.openKey(QString::fromUtf8("Software\\ärger"), false));
    EXPECT_TRUE(store.openKey(QString::fromUtf8("SOFTWARE\\Ärger"), false));
}

TEST_F(Registry, valuesSurviveAcrossStoresAndKeepTheirText)
{
    const QString awkward = QString::fromUtf8("a \"quoted\" C:\\path\\ with ; = [x]\nline two\tтекст ä");
    {
        RegistryStore store;
        ASSERT_TRUE(store.openKey("Software\\Polunder\\KavenoX\\WindowPos\\Inspex\\1920_1080\\Log_Inspex", true));
        ASSERT_TRUE(store.writeString("dialogXPos", "0"));
        ASSERT_TRUE(store.writeString("odd", awkward));
        ASSERT_TRUE(store.writeString("", "default value"));
        ASSERT_TRUE(store.writeInteger("dialogScale", 2));
        ASSERT_TRUE(store.writeString("empty", ""));
    }
    RegistryStore again;
    ASSERT_TRUE(again.openKey("software\\polunder\\kavenox\\windowpos\\inspex\\1920_1080\\log_inspex", false));
    EXPECT_EQ(again.readString("dialogXPos"), "0");
    EXPECT_EQ(again.readString("odd"), awkward);
    EXPECT_EQ(again.readString(""), "default value");
    EXPECT_EQ(again.valueType("dialogScale"), RegistryValueType::Integer);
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
    EXPECT_TRUE(store.deleteValue("DROP"));
    EXPECT_FALSE(store.deleteValue("drop"));
    EXPECT_EQ(store.valueNames(), QStringList{"keep"});
    EXPECT_TRUE(store.deleteKey("software\\sylvar\\a"));
    EXPECT_FALSE(store.keyExists("Software\\Sylvar\\A\\B"));
    EXPECT_TRUE(store.keyExists("Software\\Sylvar"));
    EXPECT_FALSE(store.deleteKey("Software\\Sylvar\\A"));
    EXPECT_TRUE(RegistryStore().openKey("Software\\Sylvar", false));
}

} // namespace
