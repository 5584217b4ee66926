/*
 * Implements the helpers of testsupport.h: temporary folders, scoped environment variables, a
 * recorder of engine trace output, a locale that writes a decimal comma, and a private
 * configuration folder. TraceRecorder objects form a stack through g_recorder and each recorder's
 * m_previous, and the two free callbacks forward into whichever recorder is on top.
 * DecimalCommaLocale gets its locale from commaLocaleFolder, which runs localedef at most once per
 * process, and points LOCPATH at it only while setlocale loads it. ScopedEnv, TraceRecorder and
 * PrivateConfigHome change process-wide state, so nested objects have to end in the reverse order
 * of their creation.
 */
#include "tests/support/testsupport.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace {
// The recorder on top of the stack, or null when none lives; the callbacks then drop what they
// get.
TraceRecorder* g_recorder = nullptr;

// Plain functions, because debugMessage_set...Callback takes function pointers; they reach the
// current recorder only through g_recorder.
void recordMessage(const QString& module, int level, const QString& text)
{
    if (g_recorder) g_recorder->messages.push_back({module, level, text});
}

void recordProgress(int percent, const QString& text)
{
    if (g_recorder) g_recorder->progress.push_back({percent, text});
}
} // namespace

TestDir::TestDir() { EXPECT_TRUE(m_dir.isValid()); }

// QTemporaryDir replaces the trailing XXXXXX with a unique suffix, so several TestDirs in the same
// parent do not collide.
TestDir::TestDir(const QString& parent) : m_dir(parent + QStringLiteral("/inspex-test-XXXXXX"))
{
    EXPECT_TRUE(m_dir.isValid()) << m_dir.errorString().toStdString();
}

// Keeps both the value and whether the variable existed, because qgetenv returns an empty array
// both for an unset and for an empty variable; the destructor needs the flag to tell the two
// apart.
ScopedEnv::ScopedEnv(const char* name)
    : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
{
}

ScopedEnv::ScopedEnv(const char* name, const QString& value) : ScopedEnv(name, value.toLocal8Bit()) {}

ScopedEnv::ScopedEnv(const char* name, const char* value) : ScopedEnv(name, QByteArray(value)) {}

// Delegating first records the old state before qputenv overwrites it.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name)
{
    qputenv(name, value);
}

ScopedEnv::ScopedEnv(const char* name, Unset) : ScopedEnv(name) { qunsetenv(name); }

ScopedEnv::~ScopedEnv()
{
    if (m_wasSet)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

// mkpath makes every missing folder on the way, so "a/b/c.txt" creates a and a/b first; a failed
// open or short write fails the test, but the path is still returned.
QString TestDir::write(const QString& relative, const QByteArray& bytes) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
    return path;
}

// Remembers the recorder it displaces, so that recorder records again once this one ends.
TraceRecorder::TraceRecorder() : m_previous(g_recorder)
{
    g_recorder = this;
    debugMessage_setMessageCallback(recordMessage);
    debugMessage_setProgressCallback(recordProgress);
}

// Hands the callbacks back to the previous recorder, or clears them when this was the outermost;
// this relies on recorders ending in the reverse order of their creation.
TraceRecorder::~TraceRecorder()
{
    g_recorder = m_previous;
    debugMessage_setMessageCallback(g_recorder ? recordMessage : nullptr);
    debugMessage_setProgressCallback(g_recorder ? recordProgress : nullptr);
}

// The module must match exactly, but the text only as a substring: a message "open failed: x.gdb"
// matches the text "failed".
bool TraceRecorder::contains(const QString& module, const QString& text) const
{
    for (const Message& m : messages)
        if (m.module == module && m.text.contains(text)) return true;
    return false;
}

void TraceRecorder::clear()
{
    messages.clear();
    progress.clear();
}

namespace {

const char* const kCommaLocale = "de_DE.ISO-8859-1";

// The folder of the built locale, made at the first call; '' with the reason in *error when
// localedef cannot build it.
QString commaLocaleFolder(QString* error)
{
    // Both statics live until the process ends, so localedef runs at most once; later calls get
    // the built folder or the stored failure without a retry.
    static std::unique_ptr<TestDir> folder;
    static QString failure;
    if (!folder && failure.isEmpty()) {
        auto dir = std::make_unique<TestDir>();
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                         QStringLiteral("ISO-8859-1"), dir->file(QLatin1String(kCommaLocale))});
        // waitForFinished takes milliseconds, so localedef gets one minute, and a timeout counts
        // as a failure.
        const bool finished = localedef.waitForFinished(60000);
        // With merged channels this holds localedef's own error text, which the failure message
        // prefers over Qt's error string.
        const QString output = QString::fromLocal8Bit(localedef.readAll()).trimmed();
        if (!finished || localedef.exitStatus() != QProcess::NormalExit || localedef.exitCode() != 0)
            failure = QStringLiteral("localedef -i de_DE -f ISO-8859-1 failed (packages libc-bin and locales): ")
                    + (output.isEmpty() ? localedef.errorString() : output);
        else
            folder = std::move(dir);
    }
    *error = failure;
    return folder ? folder->path() : QString();
}

} // namespace

// setlocale with a null name only queries; the result is copied at once because the returned
// string may be overwritten by the next setlocale call.
DecimalCommaLocale::DecimalCommaLocale() : m_previous(std::setlocale(LC_NUMERIC, nullptr))
{
    const QString folder = commaLocaleFolder(&m_error);
    if (folder.isEmpty())
        return;
    {
        // The C library looks the locale up in LOCPATH while it is being set.
        const ScopedEnv path{"LOCPATH", folder};
        // LOCPATH is only needed while setlocale loads the locale, so the ScopedEnv restores it
        // when this block ends.
        if (!std::setlocale(LC_NUMERIC, kCommaLocale)) {
            m_error = QStringLiteral("setlocale(LC_NUMERIC, \"%1\") failed").arg(QLatin1String(kCommaLocale));
            return;
        }
    }
    // Checks the effect and not just setlocale's success: "%.1f" of 1.5 must come out as "1,5". On
    // a mismatch the locale stays set and the destructor still restores the previous one.
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    if (QByteArray(text) != "1,5")
        m_error = QStringLiteral("the locale writes 1.5 as ") + QString::fromLatin1(text);
}

DecimalCommaLocale::~DecimalCommaLocale()
{
    std::setlocale(LC_NUMERIC, m_previous.constData());
}

// With a comma as the separator, "v1.5 at 2.0." becomes "v1,5 at 2,0."; the final dot has no digit
// after it and stays. The loop runs from 1 to size-2, so both neighbours of each checked character
// exist.
QString withDecimalSeparator(QString text)
{
    const QChar separator = strings_getDecimalSeparator();
    for (qsizetype i = 1; i + 1 < text.size(); ++i)
        if (text[i] == u'.' && text[i - 1].isDigit() && text[i + 1].isDigit()) text[i] = separator;
    return text;
}

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    // An unreadable file and an empty file both give an empty array.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Depth 2 gives "<e><e></e></e>"; zero or a negative depth gives an empty string.
QString xmlNestedElements(int depth)
{
    QString s;
    for (int i = 0; i < depth; ++i) s += QStringLiteral("<e>");
    for (int i = 0; i < depth; ++i) s += QStringLiteral("</e>");
    return s;
}

std::vector<std::string> testtext::u8(const TStringList& list)
{
    std::vector<std::string> r;
    for (const QString& s : list) r.push_back(s.toStdString());
    return r;
}

// A child test process sees INSPEX_TEST_CONFIG_HOME set by its parent and keeps the parent's
// folder; m_folder then stays empty and the destructor removes nothing. A failed mkdtemp leaves it
// empty as well.
PrivateConfigHome::PrivateConfigHome()
{
    if (!qEnvironmentVariableIsEmpty("INSPEX_TEST_CONFIG_HOME"))
        return;
    // mkdtemp replaces the XXXXXX in place, so the buffer has to be a writable QByteArray and not
    // a temporary.
    QByteArray folder = QDir::tempPath().toLocal8Bit() + "/inspex-config-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return;
    m_folder = QString::fromLocal8Bit(folder);
    qputenv("XDG_CONFIG_HOME", folder);
    qputenv("INSPEX_TEST_CONFIG_HOME", folder);
}

PrivateConfigHome::~PrivateConfigHome()
{
    // Only an object that made its own folder removes it and clears the marker, so a child process
    // never deletes its parent's folder.
    if (m_folder.isEmpty())
        return;
    QDir(m_folder).removeRecursively();
    qunsetenv("INSPEX_TEST_CONFIG_HOME");
}
