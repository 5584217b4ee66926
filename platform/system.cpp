/*
 * Implements the system services on POSIX and Linux: environment access through Qt's environment
 * functions behind a name check, the user entry from getpwuid_r with environment fallbacks, the
 * program path from /proc/self/exe, XDG folders taken only when absolute, private folders verified
 * with lstat, memory use from mallinfo2 or /proc/self/statm, and child programs through QProcess.
 * The user-interface hooks live in file-scope globals that stay null until the interface installs
 * them. Until then platform_processMessages falls back to Qt's event processing, and the
 * busy-cursor calls do nothing.
 */
#include "platform/system.h"

#include "platform/textfold.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QProcess>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// The POSIX process environment as "NAME=value" C strings, read directly by
// platform_environmentNames.
extern char** environ;

namespace {

// An empty name, an "=" or a NUL cannot form an environment name, because entries split at the
// first "=" and C strings end at a NUL.
bool validVariableName(const QString& name) { return !name.isEmpty() && !name.contains(u'=') && !name.contains(QChar(0)); }

// The user database entry of the effective user: name and home folder.
bool lookupUser(QString* name, QString* home)
{
    // sysconf returns -1 when there is no fixed limit, so the search starts at 4096 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 4096;
    std::vector<char> buffer(size_t(size), 0);
    // Each ERANGE doubles the buffer. The eighth and last attempt uses 4096 * 2^7 = 524288 bytes,
    // and a further ERANGE gives false.
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd entry{};
        passwd* result = nullptr;
        const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // rc 0 with a null result means no entry exists for the effective uid.
        if (rc != 0 || !result) return false;
        if (name) *name = QString::fromLocal8Bit(entry.pw_name ? entry.pw_name : "");
        if (home) *home = QString::fromLocal8Bit(entry.pw_dir ? entry.pw_dir : "");
        return true;
    }
    return false;
}

// Empty or relative values give an empty text. cleanPath drops doubled and trailing slashes, so
// "/tmp//x/" becomes "/tmp/x".
QString absoluteEnvFolder(const char* variable)
{
    const QString value = qEnvironmentVariable(variable);
    if (value.startsWith(u'/')) return QDir::cleanPath(value);
    return {};
}

// All null until the user interface installs them through the setters below.
PlatformMessagePump g_messagePump = nullptr;
void (*g_beginBusy)() = nullptr;
void (*g_endBusy)() = nullptr;
PlatformWindowHooks g_windowHooks;

} // namespace

// ---- environment ----------------------------------------------------------------------------------

QString platform_getEnvironmentVariable(const QString& name, bool* found)
{
    // An invalid name reports not found rather than touching the environment.
    if (!validVariableName(name)) {
        if (found) *found = false;
        return {};
    }
    const QByteArray key = name.toLocal8Bit();
    const bool exists = qEnvironmentVariableIsSet(key.constData());
    if (found) *found = exists;
    // Together with found, a variable set to an empty value can be told apart from an unset one.
    return exists ? qEnvironmentVariable(key.constData()) : QString();
}

bool platform_setEnvironmentVariable(const QString& name, const QString& value)
{
    if (!validVariableName(name)) return false;
    return qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
}

bool platform_unsetEnvironmentVariable(const QString& name)
{
    if (!validVariableName(name)) return false;
    return qunsetenv(name.toLocal8Bit().constData());
}

QStringList platform_environmentNames()
{
    QStringList names;
    // An entry without "=" counts whole as a name, and an entry starting with "=" gives a zero
    // length and is skipped.
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        const char* eq = std::strchr(entry, '=');
        const qsizetype len = eq ? qsizetype(eq - entry) : qsizetype(std::strlen(entry));
        if (len > 0) names.append(QString::fromLocal8Bit(entry, len));
    }
    return names;
}

// ---- user, host, process --------------------------------------------------------------------------

QString platform_userName()
{
    QString name;
    // An empty name from the user database falls through to $USER, then $LOGNAME.
    if (lookupUser(&name, nullptr) && !name.isEmpty()) return name;
    name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("LOGNAME");
    return name;
}

QString platform_hostName()
{
    // The zeroed buffer and the size one short of it keep the text NUL-terminated even when
    // gethostname truncates.
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return QString::fromLocal8Bit(buffer);
}

qint64 platform_processId() { return qint64(getpid()); }

QString platform_homeFolder()
{
    // Order of preference: an absolute $HOME, then an absolute home from the user database, then
    // "/".
    const QString home = absoluteEnvFolder("HOME");
    if (!home.isEmpty()) return home;
    QString dir;
    if (lookupUser(nullptr, &dir) && dir.startsWith(u'/')) return QDir::cleanPath(dir);
    return QStringLiteral("/");
}

// ---- program --------------------------------------------------------------------------------------

QString platform_programPath()
{
    // readlink neither terminates the text nor reports truncation. A result that fills the buffer
    // may be cut, so the buffer grows fourfold, from 1024 up to 1048576 bytes on the sixth
    // attempt.
    std::vector<char> buffer(1024);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) break;
        if (size_t(n) < buffer.size()) return QString::fromLocal8Bit(buffer.data(), qsizetype(n));
        buffer.resize(buffer.size() * 4);
    }
    // Without an application object and without /proc, the path is empty.
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return {};
}

// For "/usr/bin/app" the result is "/usr/bin", and for "/app" it is "/". An empty path has no
// slash and gives the current folder.
QString platform_programFolder()
{
    const QString path = platform_programPath();
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return QDir::currentPath();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// For "/opt/x/tool.bin" the result is "tool". dot > 0 keeps a name like ".hidden" whole instead of
// emptying it.
QString platform_programBaseName()
{
    QString name = platform_programPath();
    name = name.mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0) name.truncate(dot);
    return name;
}

// ---- folders --------------------------------------------------------------------------------------

QString platform_tempBase()
{
    // As the environment names it, whether or not it exists yet (QDir::tempPath gives an empty text
    // for a missing folder).
    QString base = absoluteEnvFolder("TMPDIR");
    // For example, "/var/tmp" becomes "/var/tmp/".
    if (base.isEmpty()) base = QStringLiteral("/tmp");
    if (!base.endsWith(u'/')) base += u'/';
    return base;
}

QString platform_configFolder()
{
    const QString xdg = absoluteEnvFolder("XDG_CONFIG_HOME");
    if (!xdg.isEmpty()) return xdg;
    return platform_homeFolder() + QStringLiteral("/.config");
}

QString platform_cacheFolder()
{
    const QString xdg = absoluteEnvFolder("XDG_CACHE_HOME");
    if (!xdg.isEmpty()) return xdg;
    return platform_homeFolder() + QStringLiteral("/.cache");
}

QString platform_runtimeFolder()
{
    const QString dir = absoluteEnvFolder("XDG_RUNTIME_DIR");
    // An absolute folder that fails the ownership and mode check is treated as absent.
    if (dir.isEmpty() || !platform_isPrivateFolder(dir)) return {};
    return dir;
}

int platform_makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // An empty path encodes to nothing and is reported as ENOENT.
    if (native.isEmpty()) return ENOENT;
    // mkdir fails with EEXIST on any existing name, a symbolic link included, so a prepared folder
    // is never adopted. The EIO fallback keeps the failure result nonzero.
    if (::mkdir(native.constData(), 0700) != 0) return errno ? errno : EIO;
    // The umask may have taken bits away; the owner needs all three.
    if (::chmod(native.constData(), 0700) != 0) return errno ? errno : EIO;
    // The lstat check confirms the owner and mode of what now carries the name.
    if (!platform_isPrivateFolder(path)) return EPERM;
    return 0;
}

bool platform_isPrivateFolder(const QString& path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || ::lstat(native.constData(), &st) != 0) return false;
    // Because lstat does not follow links, a symbolic link to a folder fails S_ISDIR. Mask 077
    // covers every group and other permission bit.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// ---- memory ---------------------------------------------------------------------------------------

qint64 platform_usedMemory()
{
    // uordblks counts the heap bytes in use, and hblkhd counts the bytes in separately mapped
    // blocks.
    const struct mallinfo2 info = mallinfo2();
    const qint64 bytes = qint64(info.uordblks) + qint64(info.hblkhd);
    if (bytes > 0) return bytes;
    // Another allocator (a sanitizer's, for example) may bypass malloc's book-keeping: take the
    // process's data segment instead.
    std::ifstream statm("/proc/self/statm");
    // statm gives six page counts, and the sixth is data plus stack; the result is that count
    // times the page size.
    long long sizePages = 0, residentPages = 0, sharedPages = 0, textPages = 0, libPages = 0, dataPages = 0;
    if (statm >> sizePages >> residentPages >> sharedPages >> textPages >> libPages >> dataPages)
        return qint64(dataPages) * qint64(sysconf(_SC_PAGESIZE));
    return 0;
}

void platform_adviseHugePages(const void* data, size_t bytes)
{
    // begin rounds up and end rounds down to 2 MiB boundaries. For data at 1 MiB with 5 MiB of
    // bytes, begin is 2 MiB and end 6 MiB, so 4 MiB are advised. A block smaller than one aligned
    // 2 MiB page gets no call.
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// ---- locale ---------------------------------------------------------------------------------------

QString platform_localeLanguageCode()
{
    const QLocale locale = QLocale::system();
    // The first UI language (such as "de-CH") is preferred; the locale name (such as "de_CH") is
    // the fallback.
    QString name = locale.uiLanguages().value(0);
    if (name.isEmpty()) name = locale.name();
    QString code;
    // Leading characters are kept while they fold into a–z, up to two. "de-CH" gives "de", while
    // "C" stops at one letter and yields empty.
    for (QChar c : name) {
        const char16_t u = platform_lowerAZ(c.unicode());
        if (u < u'a' || u > u'z') break;
        code += QChar(u);
        if (code.size() == 2) break;
    }
    // The C and POSIX locales name no language.
    if (code.size() != 2) return {};
    return code;
}

// ---- starting programs ----------------------------------------------------------------------------

PlatformProgramResult platform_runProgram(const QString& program, const QStringList& arguments,
                                          const QString& workingFolder, bool wait, bool keepResponsive,
                                          const std::function<void()>& onStarted)
{
    PlatformProgramResult result;
    // With an empty program nothing starts, and started stays false.
    if (program.isEmpty()) {
        result.errorText = QStringLiteral("No program given");
        return result;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());

    if (!wait) {
        // Runs on its own (in a session of its own) and outlives this call.
        qint64 pid = 0;
        // startDetached runs before the channel mode and child modifier are set, so only the
        // program, arguments, folder and standard input apply. onStarted runs only on success.
        result.started = process.startDetached(&pid);
        if (!result.started) result.errorText = process.errorString();
        else if (onStarted) onStarted();
        return result;
    }

    // The child's output and errors go straight to this process's own output and error streams.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // setsid runs in the child before exec, putting it in a new session and process group of its
    // own.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.errorText = process.errorString();
        return result;
    }
    result.started = true;
    if (onStarted) onStarted();
    if (keepResponsive) {
        // Sleeps in short steps inside the process wait and lets the application handle its events
        // in between.
        while (process.state() != QProcess::NotRunning) {
            // 50 ms steps between event runs. The second state check catches a program that ended
            // while waitForFinished returned false.
            if (process.waitForFinished(50)) break;
            if (process.state() == QProcess::NotRunning) break;
            platform_processMessages();
        }
    } else {
        process.waitForFinished(-1);
    }
    result.finished = process.state() == QProcess::NotRunning;
    // A crash keeps exitCode at -1 even though finished is true.
    if (result.finished && process.exitStatus() == QProcess::NormalExit) result.exitCode = process.exitCode();
    return result;
}

// ---- hooks ----------------------------------------------------------------------------------------

void platform_setMessagePump(PlatformMessagePump pump) { g_messagePump = pump; }

namespace {
// Only platform_processMessages changes this, through its Depth guard.
int g_messagePumpDepth = 0;
} // namespace

void platform_processMessages()
{
    // Counted while the events run, so that work started by one of them can tell it runs inside.
    struct Depth {
        // The destructor lowers the count on every exit path, the early return after the installed
        // pump included.
        Depth() { ++g_messagePumpDepth; }
        ~Depth() { --g_messagePumpDepth; }
    } depth;
    if (g_messagePump) {
        g_messagePump();
        return;
    }
    // With neither a pump nor an application object, the call does nothing but adjust the depth.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int platform_messagePumpDepth() { return g_messagePumpDepth; }

void platform_setBusyCursorHooks(void (*begin)(), void (*end)())
{
    // The two hooks are replaced together. A null one makes its matching call do nothing.
    g_beginBusy = begin;
    g_endBusy = end;
}

void platform_beginBusyCursor()
{
    if (g_beginBusy) g_beginBusy();
}

void platform_endBusyCursor()
{
    if (g_endBusy) g_endBusy();
}

void platform_setWindowHooks(const PlatformWindowHooks& hooks) { g_windowHooks = hooks; }

// The reference stays valid and shows the hooks of the latest platform_setWindowHooks call, since
// the struct is held by value.
const PlatformWindowHooks& platform_windowHooks() { return g_windowHooks; }
