#pragma once
// The wizard's settings file: a plain key=value text file that remembers the inputs between runs and
// configures the comparison with GIS data, the map where clauses, the pipe-name column and the log
// file. Deliberately not QSettings: the file keeps its line order, its unknown lines and comments, and
// its keys are matched without regard to case (A to Z only); the first line of a key counts.

#include "foundation/stringlist.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// The values that the wizard reads from the settings file, with their defaults.
struct ImportSettings {
    QString kavenodatabase;                       // page 1 database path
    QString qualifier;                            // page 1 qualifier
    QString codingsystem;                         // text of page 4's coding-system box
    QString videopath;                            // page 4a media folder
    QString importxtf;                            // page 2 transfer file
    QString pipeNameColName = QStringLiteral("bezeichnung"); // `kavenoSewerPipe_nameColName`
    bool compareWithGisData = true;               // `CompareWithGisData`: only "0" switches it off
    QString nodeWhereclause;
    QString pipeWhereclause;
    QString logPath;                              // empty: no log file; ".": the program's folder
    int debugLevel = 0;                           // above 0: the log window's maximum trace level
    // `decimalSeparator`: the decimal separator of the numbers the program reads and writes (the
    // quantifications of the transfer, the lengths shown); "." or ",", "." when the key is missing,
    // empty or anything else. Transfers always write ".", so the default does not depend on the
    // machine's language settings.
    QChar decimalSeparator = u'.';
};

// The four values that the last page writes back.
struct ImportSettingsRemembered {
    QString kavenodatabase;
    QString qualifier;
    QString codingsystem;
    QString videopath;
};

// The key names in the program's spelling.
namespace importSettingsKeys {
inline constexpr char16_t kavenodatabase[] = u"kavenodatabase";
inline constexpr char16_t qualifier[] = u"qualifier";
inline constexpr char16_t codingsystem[] = u"codingsystem";
inline constexpr char16_t videopath[] = u"videopath";
inline constexpr char16_t importxtf[] = u"importxtf";
inline constexpr char16_t pipeNameColName[] = u"kavenoSewerPipe_nameColName";
inline constexpr char16_t compareWithGisData[] = u"CompareWithGisData";
inline constexpr char16_t nodeWhereclause[] = u"nodeWhereclause";
inline constexpr char16_t pipeWhereclause[] = u"pipeWhereclause";
inline constexpr char16_t logPath[] = u"logPath";
inline constexpr char16_t debuglevel[] = u"debuglevel";
inline constexpr char16_t decimalSeparator[] = u"decimalSeparator";
} // namespace importSettingsKeys

// ---- location -------------------------------------------------------------------------------------

// The program's path with its extension replaced by ".ini" (/opt/inspex/Inspex -> /opt/inspex/Inspex.ini,
// C:/Tools/Inspex.exe -> C:/Tools/Inspex.ini).
QString importSettings_programIniName(const QString& programPath);

// The per-user place of the program's ".ini" when the program folder cannot be written (an installed
// program under /usr or /opt): <configFolder>/Inspex/<program name without extension>.ini, where
// configFolder is $XDG_CONFIG_HOME, else ~/.config.
QString importSettings_userIniName(const QString& programPath, const QString& configFolder);

// True when fileName could be written: an existing file that is writable, or a missing file in a
// writable folder.
bool importSettings_isWritableLocation(const QString& fileName);

// Where the program's own ".ini" lives (also the file of the value-mapping lines): beside the program
// when that file can be written there, else the per-user place above. `writable` is the test of
// importSettings_isWritableLocation, replaceable for tests.
QString importSettings_programIniLocation(const QString& programPath, const QString& configFolder,
                                          const std::function<bool(const QString&)>& writable
                                          = importSettings_isWritableLocation);

// `frmInspex1_settingsFileName`: the first command-line parameter (arguments[1]) when it is given and
// not empty, else the program's own ".ini" as located above.
QString importSettings_settingsFileName(const QStringList& arguments, const QString& programPath,
                                        const QString& configFolder,
                                        const std::function<bool(const QString&)>& writable
                                        = importSettings_isWritableLocation);

// ---- reading and writing --------------------------------------------------------------------------

// The lines of the file, honouring a UTF-8 or UTF-16 byte-order mark (Windows-1252 without one),
// read whole; an empty list when nothing is at the path. Throws EFileError when the file cannot be
// read whole: its open fails for another reason, or a read fails at any byte.
TStringList importSettings_readLines(const QString& fileName);

// The file's lines with the change made to them, written over the file as it is at this moment: the
// one change of a file on a fresh whole read (platform_rewriteFile: under the file's lock, read whole
// right before the write, replaced in Windows-1252 with CR LF only when no other program wrote the file
// between that read and the rename, otherwise the change made again on a fresh read), so that what
// another program wrote (a copy of the wizard answering a value mapping, the settings of another run)
// stays. change may run more than once, each time on the lines of a fresh read. Gives the lines
// written. Throws EFileError, the file untouched, when it cannot be locked, read whole or written, or
// is written by another program at every one of three tries ("Datei '<name>' wird während des
// Speicherns fortlaufend von einem anderen Programm geändert").
TStringList importSettings_rewriteLines(const QString& fileName, const std::function<void(TStringList&)>& change);

// The settings held by the lines (missing or empty keys take their defaults).
ImportSettings importSettings_parse(const TStringList& lines);

// `frmInspex1_loadSettings` without the windows: reads the file (a missing or unreadable file gives
// the defaults; one that cannot be read whole is traced at level 0) and parses it.
ImportSettings importSettings_load(const QString& fileName);

// Sets the four remembered keys in the lines: an existing line of the key (any capitals) is replaced
// in place by the key in the program's spelling, "=" and the value; a new key is appended; an empty
// value removes the key's line. Every other line stays as it is.
void importSettings_applyRemembered(TStringList& lines, const ImportSettingsRemembered& values);

// `frmInspex1_saveSettings` without the windows: reads the file again, whole (keeping lines that
// others wrote during the run), applies the four keys and writes it in Windows-1252 with CR LF,
// creating the file and its folder when needed. A failure is traced at level 0 ("Einstellungen konnten
// nicht gespeichert werden: " and the reason), reported by the result and, with failure given, put
// there as that line; the file is not touched when it cannot be read whole (an open that fails, a read
// error at any byte).
// The write replaces the file as a whole (platform_replaceFile): after a kill or a power cut it is the
// old file or the new one, whole, and another reader meanwhile reads one of them, never a part.
bool importSettings_save(const QString& fileName, const ImportSettingsRemembered& values, QString* failure = nullptr);

// ---- log file -------------------------------------------------------------------------------------

// The folder of the log file for a `logPath` value: "." means the program's folder; the folder is
// resolved with fileFunc_findFolderInPaths (an existing absolute folder as it is, a relative one
// below the program folder and its parents, else the name as given). Empty: no log file.
QString importSettings_logFolder(const QString& logPath, const QString& programFolder);

// folder + "/" + programBaseName + "_" + time as yyyymmdd_hhnnss + ".txt" (one file per run).
QString importSettings_logFileName(const QString& folder, const QString& programBaseName, const QDateTime& time);

// The five lines that start each log file: the program name, "Version: ...", "User: ...",
// "Comp: ..." and an empty line.
QStringList importSettings_logHeaderLines(const QString& programBaseName, const QString& fileVersion,
                                          const QString& userName, const QString& computerName);

// Sets up the log for the settings: names the log file (when logPath gives a folder) and writes the
// header lines as level 3 traces of "Inspex"; raises the log window's maximum level when
// `debuglevel` is above 0. Returns the log file name (empty when there is none).
QString importSettings_setUpLog(const ImportSettings& settings, const QString& programFolder,
                                const QString& programBaseName, const QString& fileVersion,
                                const QDateTime& time);
