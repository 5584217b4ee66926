/*
 * Keeps process-wide debug-guard state, switched on by per-user registry values, and appends
 * tab-separated trace lines to a per-process file. debugGuard_initialize must run first: it resets
 * the state and reads the four switches. Only when a switch is on does it compute the counter
 * offset, module name and trace file path, and any failure there leaves every guard off. An exit
 * guard, created only while the exit switch is on, writes an "Entry" line when constructed and an
 * "Exit" line when destroyed, each tagged with a guard id that rises strictly. Appending checks
 * the opened file, takes an exclusive lock and writes the header first when the file is empty.
 */
#include "foundation/debugguard.h"

#include "foundation/ansi.h"
#include "foundation/windowsfunc.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/safefile.h"
#include "platform/system.h"

#include <QDir>
#include <QLocale>
#include <QTimeZone>

#include <cerrno>
#include <chrono>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

struct GuardState {
    bool timeGuard = false;
    bool exitGuard = false;
    bool traceGuard = false;
    bool errorGuard = false;
    qint64 clockOffset = 0; // counter units from 1 January 2000 to the start
    // The last guard id handed out, kept so that the next one can be forced above it.
    qint64 lastId = 0;
    QString moduleName;
    QString traceFile;
};

// Function-local static shared by every function here; it is created on first use.
GuardState& state()
{
    static GuardState s;
    return s;
}

// The high-resolution counter: nanoseconds of the monotonic clock.
constexpr qint64 kCounterFrequency = 1000000000;

qint64 counterNow()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A new guard number: the counter plus the offset, and always above the one before.
qint64 nextGuardId()
{
    GuardState& s = state();
    qint64 id = counterNow() + s.clockOffset;
    // Two calls that read the same counter value still get distinct ids: the second one gets
    // lastId + 1.
    if (id <= s.lastId) id = s.lastId + 1;
    s.lastId = id;
    return id;
}

// Zero-padded to two digits, for example 7 becomes "07".
QString twoDigits(int n) { return QString::asprintf("%02d", n); }

// The folder of the trace file: the user's runtime folder, else a private folder in the cache.
QString traceFolder(const QString& moduleName)
{
    const QString runtime = platform_runtimeFolder();
    if (!runtime.isEmpty()) return runtime;
    const QString cache = platform_cacheFolder();
    QDir().mkpath(cache);
    // Without a module name a fixed folder name is used.
    const QString folder = cache + u'/' + (moduleName.isEmpty() ? QStringLiteral("kaveno") : moduleName);
    if (!platform_isPrivateFolder(folder)) {
        const int error = platform_makePrivateFolder(folder);
        // An empty result makes debugGuard_initialize give up and switch everything off.
        if (error != 0) return {};
    }
    return folder;
}

} // namespace

void debugGuard_readSwitches(bool& time, bool& exit, bool& trace, bool& error)
{
    // Everything is set off first, so every early return and every caught exception leaves the
    // switches false.
    time = exit = trace = error = false;
    try {
        RegistryStore store(RegistryRoot::CurrentUser);
        if (!store.openKeyReadOnly(QStringLiteral("SOFTWARE\\SYLVAR"))) return;
        // Only whether a value exists counts, never its content.
        time = store.valueExists(QStringLiteral("DebugTimeGuard"));
        exit = store.valueExists(QStringLiteral("DebugExitGuard"));
        trace = store.valueExists(QStringLiteral("DebugTraceGuard"));
        error = store.valueExists(QStringLiteral("DebugErrorGuard"));
    } catch (...) {
        time = exit = trace = error = false;
    }
}

QString debugGuard_getUserName() { return platform_userName(); }

QString debugGuard_getComputerName() { return windowsFunc_getComputerName(false); }

QString debugGuard_formatLine(const TDebugGuard& guard, const QString& info)
{
    const QDateTime now = platform_clock().currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // For 5 March at 9:04:07.031 the stamp is "03.05 09:04:07.031", without a year.
    const QString stamp = twoDigits(d.month()) + u'.' + twoDigits(d.day()) + u' ' + twoDigits(t.hour()) + u':' +
                          twoDigits(t.minute()) + u':' + twoDigits(t.second()) + u'.' +
                          QString::asprintf("%03d", t.msec());
    return stamp + u'\t' + state().moduleName + u'\t' + QString::number(guard.FGuardId) + u'\t' + guard.FGuardType +
           u'\t' + guard.FGuardTitle + u'\t' + info;
}

QString debugGuard_formatHeader(const TDebugGuard& /*guard*/)
{
    const QLocale locale = QLocale::system();
    const QString date = locale.toString(platform_clock().currentDateTime().date(), QLocale::ShortFormat);
    const QString crlf = QStringLiteral("\r\n");
    // Three lines: the header's column names, their values, then the column names that
    // debugGuard_formatLine fills.
    return QStringLiteral("Date\tComputerName\tUserName\tDecimalComma") + crlf + date + u'\t' +
           debugGuard_getComputerName() + u'\t' + debugGuard_getUserName() + u'\t' + locale.decimalPoint() + crlf +
           QStringLiteral("LogTime\tModule\tGuardId\tType\tTitle\tInfo") + crlf;
}

void debugGuard_appendLine(const TDebugGuard& guard, const QString& line)
{
    const QString fileName = state().traceFile;
    // The path is empty when initialization did not run, found no switch on, or failed, and then
    // nothing is written.
    if (fileName.isEmpty()) return;
    try {
        // Never through a symbolic link, and private to the user.
        SafeFile file(fileName, SafeFileMode::Append);
        if (!file) return;
        const int fd = file.handle();
        struct stat st {};
        // The write goes ahead only for a regular file owned by the effective user.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
        // Another process (a viewer) may hold the file: up to 50 attempts, 1 ms apart.
        bool locked = false;
        for (int attempt = 0; attempt < 50; ++attempt) {
            // LOCK_NB keeps each attempt from blocking; EWOULDBLOCK and EINTR lead to a retry, and
            // any other error drops the line.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
        // After about 50 ms without the lock the line is dropped.
        if (!locked) return;
        // The size is read again under the lock, so the header is written only by whichever
        // process finds the file empty while holding it.
        if (::fstat(fd, &st) != 0) return;
        QString text;
        if (st.st_size == 0) text = debugGuard_formatHeader(guard);
        text += line + QStringLiteral("\r\n");
        file.writeAll(ansi_encode(text));
        ::flock(fd, LOCK_UN);
    } catch (...) {
    }
}

TDebugExitGuard::TDebugExitGuard(const QString& title)
{
    // The id and fields are set before the Entry line, because debugGuard_formatLine reads them.
    FGuardId = nextGuardId();
    FGuardTitle = title;
    FGuardType = QStringLiteral("ExitGuard");
    debugGuard_appendLine(*this, debugGuard_formatLine(*this, QStringLiteral("Entry")));
}

TDebugExitGuard::~TDebugExitGuard()
{
    // An exception leaving a destructor would end the program, so any failure while writing the
    // Exit line is swallowed.
    try {
        debugGuard_appendLine(*this, debugGuard_formatLine(*this, QStringLiteral("Exit")));
    } catch (...) {
    }
}

void debugGuard_createExitGuard(const QString& title, IDebugExitGuard& guard)
{
    // The handle is cleared first, so a caller whose exit switch is off gets an empty handle.
    guard.reset();
    if (state().exitGuard) guard = std::make_shared<TDebugExitGuard>(title);
}

IDebugExitGuard debugGuard_createExitGuard(const QString& title)
{
    IDebugExitGuard guard;
    debugGuard_createExitGuard(title, guard);
    return guard;
}

bool debugGuard_exitGuardsOn() { return state().exitGuard; }

QString debugGuard_traceFileName() { return state().traceFile; }

void debugGuard_initialize()
{
    GuardState& s = state();
    // Resetting makes a second initialization start from the defaults.
    s = GuardState();
    debugGuard_readSwitches(s.timeGuard, s.exitGuard, s.traceGuard, s.errorGuard);
    if (!(s.timeGuard || s.exitGuard || s.traceGuard || s.errorGuard)) return;
    try {
        const QDateTime start = platform_clock().currentDateTime();
        // The offset is the whole seconds from midnight of 1 January 2000, in the start's own time
        // zone, to the start, scaled to counter units.
        const QDateTime epoch(QDate(2000, 1, 1), QTime(0, 0), start.timeZone());
        const qint64 seconds = epoch.secsTo(start);
        s.clockOffset = seconds * kCounterFrequency;
        s.moduleName = platform_programBaseName();
        const QString folder = traceFolder(s.moduleName);
        if (folder.isEmpty()) throw std::runtime_error("no trace folder");
        // For 5 March and process 4711 the name is "DebugGuard_0305_4711.txt"; %04lld pads the
        // process id to at least four digits.
        s.traceFile = folder + QStringLiteral("/DebugGuard_") + twoDigits(start.date().month()) +
                      twoDigits(start.date().day()) + u'_' +
                      QString::asprintf("%04lld", static_cast<long long>(platform_processId())) +
                      QStringLiteral(".txt");
    } catch (...) {
        // Any failure restores the defaults, so all four switches are off and no trace file is
        // set.
        s = GuardState();
    }
}
