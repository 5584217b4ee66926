#pragma once
// The log: the sink of the trace messages meant for the user. Lines go to the log window (when one
// exists: the user interface installs it as the log view) and to the per-run log file, with a time
// stamp in front. The process-wide debug mode makes the finer trace lines visible too, with their
// module word and level.
//
// Log file: text in Windows-1252, each line ended by CR LF, reading
//     yyyymmdd.hhnnss.zzz<3 blanks><text>
// Outside debug mode the file is held open between lines and closed and opened again after more than
// 500 lines or more than 2000 ms since it was opened; in debug mode every line opens, writes and
// closes the file. Lines are handed to the operating system as they are written, so a program that
// dies loses none. The file is created for the user alone (mode 0600) and a symbolic link at its path
// is not followed. No error of the log file is ever reported: a line that cannot be written is lost
// and the next line tries again.

#include "platform/safefile.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Where the log window takes its lines. showLine makes the window visible when it is hidden and adds
// the line (already cut to 1000 characters) at the end. Must not throw.
class TLogView {
public:
    virtual ~TLogView() = default;
    virtual void showLine(const QString& line) = 0;
};

// One log file, as the log keeps it. Usable on its own (the log owns the process-wide one).
class TLogFile {
public:
    TLogFile() = default;
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Closes a file held open, then takes the new name ("\" accepted as separator); empty: no file.
    void setFileName(const QString& fileName);
    const QString& fileName() const { return m_fileName; }

    // Appends one line (stamp added unless the line already begins with today's date and a point).
    // heldOpen false: open, write and close for this line (debug mode).
    void writeLine(const QString& line, bool heldOpen);
    // Closes a file held open (errors ignored).
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    int linesSinceOpen() const { return m_lines; }
    // How often the file was opened since its name was set.
    qint64 openCount() const { return m_openCount; }

    static constexpr int kMaxLinesPerOpen = 500;
    static constexpr qint64 kMaxMsPerOpen = 2000;

private:
    bool open();

    QString m_fileName;
    SafeFile m_file;
    int m_lines = 0;
    qint64 m_openedMs = 0;
    qint64 m_openCount = 0;
};

// "yyyymmdd.hhnnss.zzz" of the clock's current time.
QString frmLog_timeStamp();
// The line as the log file gets it: stamp + 3 blanks + line, unless the line already begins with the
// first nine characters of the stamp (the date and the point).
QString frmLog_stampLine(const QString& line, const QString& stamp);
// The first 1000 characters of line (999 when the 1000th would split a surrogate pair).
QString frmLog_cutLine(const QString& line);
// The head of a debug line: module + " [" + level + "]", padded with blanks to 20 characters.
QString frmLog_messageHead(const QString& moduleName, int msgLevel);

// Level 0: frmLog_showLine(msgStr). A higher level only in debug mode, up to the maximum level, and
// for modules not excluded: frmLog_showLine(head + ": " + msgStr). Otherwise nothing.
void frmLog_writeMessage(const QString& moduleName, int msgLevel, const QString& msgStr);
// Shows the line in the log window (its first 1000 characters) and, with a log file name set, writes
// the whole line to the log file.
void frmLog_showLine(const QString& line);
// Appends the line to the log file when a log file name is set.
void frmLog_writeLogFile(const QString& line);
// The routing of the application's trace-message handler: frmLog_writeMessage, then, for a level
// above 0 outside debug mode, the bare text to the log file. (The handler lets events run after it.)
void frmLog_routeTraceMessage(const QString& moduleName, int msgLevel, const QString& msgStr);

void frmLog_setLogFileName(const QString& fileName);
QString frmLog_logFileName();
void frmLog_setMaxLevel(int level);
int frmLog_maxLevel();
bool frmLog_isDebugMode();
// Switching debug mode on closes a file held open.
void frmLog_setDebugMode(bool on);
// Switches debug mode and tells the user "Debug mode on." or "Debug mode off." in a message box.
void frmLog_toggleDebugMode();
// Modules whose messages above level 0 are not shown in debug mode (names compared with A to Z
// folded). Empty at start.
void frmLog_setExcludedModules(const QStringList& modules);
QStringList frmLog_excludedModules();

// The log window; nullptr: none (lines then only reach the log file). The caller keeps ownership.
void frmLog_setView(TLogView* view);
TLogView* frmLog_view();

// The process-wide log file (for inspection).
const TLogFile& frmLog_logFile();

// Module state at start: debug mode off, maximum level 4, no log file, no window, no exclusions.
void frmLog_initialize();
// End of the program: the file held open is closed.
void frmLog_finalize();
