/*
 * Formats log lines, stamps them, and sends them to an optional window and to one log file. All
 * state sits in one function-local LogState, and frmLog_initialize resets it to its start values.
 * frmLog_writeMessage filters by level, debug mode and module; frmLog_showLine then gives the view
 * a cut copy and frmLog_writeLogFile the whole line. That reaches TLogFile::writeLine, which holds
 * the file open outside debug mode and opens and closes it per line inside it.
 */
#include "foundation/frmlog.h"

#include "foundation/ansi.h"
#include "foundation/filefunc.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "platform/clock.h"

namespace {

// Only the window copy is cut to this many characters; the file always gets the whole line.
constexpr qsizetype kMaxShownChars = 1000;
// Example: "Net [3]" has 7 characters and gets 13 blanks; a head longer than this is kept whole,
// not cut.
constexpr int kHeadWidth = 20;

struct LogState {
    bool debugMode = false;
    int maxLevel = 4;
    QStringList excluded;
    TLogView* view = nullptr;
    TLogFile file;
};

LogState& state()
{
    // Built at the first call, so the state exists whichever log function runs first.
    static LogState s;
    return s;
}

QByteArray lineBytes(const QString& line)
{
    // The line is stamped before it is encoded, so a line that already carries today's date is
    // written as given.
    QByteArray bytes = ansi_encode(frmLog_stampLine(line, frmLog_timeStamp()));
    bytes.append("\r\n", 2);
    return bytes;
}

bool isExcluded(const QString& moduleName)
{
    // Linear scan with text_sameText, so names differing only in case still match.
    for (const QString& m : state().excluded)
        if (text_sameText(m, moduleName)) return true;
    return false;
}

} // namespace

// ---- TLogFile -------------------------------------------------------------------------------------

TLogFile::~TLogFile() { close(); }

void TLogFile::setFileName(const QString& fileName)
{
    // Releases a file held open under the old name before the name changes.
    close();
    m_fileName = fileFunc_toSlashes(fileName);
    // The open count restarts with each new name.
    m_openCount = 0;
}

bool TLogFile::open()
{
    if (m_fileName.isEmpty()) return false;
    if (!m_file.open(m_fileName, SafeFileMode::Append)) return false;
    // The line count and open time restart on each open, and writeLine compares against both.
    m_lines = 0;
    m_openedMs = platform_clock().monotonicMs();
    ++m_openCount;
    return true;
}

void TLogFile::close()
{
    m_file.close();
    m_lines = 0;
}

void TLogFile::writeLine(const QString& line, bool heldOpen)
{
    if (m_fileName.isEmpty()) return;
    const QByteArray bytes = lineBytes(line);
    // Debug-mode path: each line stands alone, so the file never stays open between lines.
    if (!heldOpen) {
        close();
        if (!open()) return;
        m_file.writeAll(bytes);
        close();
        return;
    }
    // Opens lazily here, which also retries after an earlier failed open or write.
    if (!m_file.isOpen() && !open()) return;
    if (!m_file.writeAll(bytes)) {
        // The line is lost; the next line opens the file again.
        close();
        return;
    }
    ++m_lines;
    // The result of the reopen is not checked; if it fails, the next line retries through the
    // isOpen test above.
    if (m_lines > kMaxLinesPerOpen || platform_clock().monotonicMs() - m_openedMs > kMaxMsPerOpen) {
        close();
        open();
    }
}

// ---- line texts -----------------------------------------------------------------------------------

QString frmLog_timeStamp()
{
    const QDateTime now = platform_clock().currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Every field is zero-padded, e.g. 9 h, 5 min and 7 ms give "09", "05" and "007", so the stamp
    // is always 19 characters.
    return QStringLiteral("%1%2%3.%4%5%6.%7")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(t.msec(), 3, 10, QLatin1Char('0'));
}

QString frmLog_stampLine(const QString& line, const QString& stamp)
{
    // The first nine characters are "yyyymmdd.", so only lines already stamped on the same day are
    // left alone.
    const QStringView datePart = QStringView(stamp).left(9);
    if (line.startsWith(datePart)) return line;
    return stamp + QStringLiteral("   ") + line;
}

QString frmLog_cutLine(const QString& line)
{
    if (line.size() <= kMaxShownChars) return line;
    qsizetype n = kMaxShownChars;
    // Example: for a 1500-character line whose characters 1000 and 1001 form a surrogate pair, n
    // drops to 999 so the pair is not split.
    if (line.at(n - 1).isHighSurrogate() && line.at(n).isLowSurrogate()) --n;
    return line.left(n);
}

QString frmLog_messageHead(const QString& moduleName, int msgLevel)
{
    return (moduleName + QStringLiteral(" [") + QString::number(msgLevel) + QLatin1Char(']'))
        .leftJustified(kHeadWidth, QLatin1Char(' '));
}

// ---- the log --------------------------------------------------------------------------------------

void frmLog_writeMessage(const QString& moduleName, int msgLevel, const QString& msgStr)
{
    // Level 0 bypasses debug mode, the maximum level and the exclusions, and is shown bare,
    // without a head.
    if (msgLevel == 0) {
        frmLog_showLine(msgStr);
        return;
    }
    LogState& s = state();
    // Outside debug mode every level above 0 stops here.
    if (!s.debugMode || msgLevel > s.maxLevel || isExcluded(moduleName)) return;
    frmLog_showLine(frmLog_messageHead(moduleName, msgLevel) + QStringLiteral(": ") + msgStr);
}

void frmLog_showLine(const QString& line)
{
    LogState& s = state();
    if (s.view) {
        // Exceptions from the view are swallowed so that the file write below always runs.
        try {
            s.view->showLine(frmLog_cutLine(line));
        } catch (...) {
            // The window is a convenience; the file still gets the line.
        }
    }
    frmLog_writeLogFile(line);
}

void frmLog_writeLogFile(const QString& line)
{
    LogState& s = state();
    // With no name there is no file work at all, not even the stamp.
    if (s.file.fileName().isEmpty()) return;
    try {
        // heldOpen is the inverse of debug mode.
        s.file.writeLine(line, !s.debugMode);
    } catch (...) {
        // Never reported: the line is lost.
    }
}

void frmLog_routeTraceMessage(const QString& moduleName, int msgLevel, const QString& msgStr)
{
    frmLog_writeMessage(moduleName, msgLevel, msgStr);
    // Outside debug mode, writeMessage dropped the message, so the bare text reaches only the
    // file, with no head and no window. In debug mode writeMessage already handled it, so it is
    // not written twice.
    if (msgLevel > 0 && !state().debugMode) frmLog_writeLogFile(msgStr);
}

void frmLog_setLogFileName(const QString& fileName) { state().file.setFileName(fileName); }
QString frmLog_logFileName() { return state().file.fileName(); }
void frmLog_setMaxLevel(int level) { state().maxLevel = level; }
int frmLog_maxLevel() { return state().maxLevel; }
bool frmLog_isDebugMode() { return state().debugMode; }

void frmLog_setDebugMode(bool on)
{
    LogState& s = state();
    s.debugMode = on;
    // In debug mode each write closes the file after its line, so a file held open from before is
    // released right away.
    if (on) s.file.close();
}

void frmLog_toggleDebugMode()
{
    frmLog_setDebugMode(!state().debugMode);
    // The state is read after switching, so the message names the new mode.
    windowsDialogs_showMessage(state().debugMode ? QStringLiteral("Debug mode on.")
                                                 : QStringLiteral("Debug mode off."));
}

void frmLog_setExcludedModules(const QStringList& modules) { state().excluded = modules; }
QStringList frmLog_excludedModules() { return state().excluded; }
void frmLog_setView(TLogView* view) { state().view = view; }
TLogView* frmLog_view() { return state().view; }
const TLogFile& frmLog_logFile() { return state().file; }

void frmLog_initialize()
{
    LogState& s = state();
    s.debugMode = false;
    s.maxLevel = 4;
    s.excluded.clear();
    s.view = nullptr;
    // An empty name closes any open file and turns file logging off.
    s.file.setFileName(QString());
}

void frmLog_finalize() { state().file.close(); }
