/*
 * Locates, reads, parses and writes back the wizard's key=value settings file, and sets up the
 * run's log file from its values. The file is the first argument if given, else the program's .ini
 * beside it when writable, else a per-user copy. Loading parses the lines into ImportSettings with
 * defaults. Saving changes only the four remembered keys, on a fresh read. An EFileError on read
 * or save is traced at level 0 and turned into defaults or a false result, and the log setup turns
 * logPath into a time-stamped file with a header.
 */
#include "importwizard/engine/importsettings.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/frmlog.h"
#include "foundation/strings.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The source name under which every trace of this file is written.
const QString kModule = QStringLiteral("Inspex");

QString key(const char16_t* name) { return QString::fromUtf16(name); }

// The position of the extension's "." in the last path segment (either separator), -1 when none.
qsizetype extensionDot(const QString& path)
{
    // Both separators count, so Windows paths work too: for "C:\a.b\prog" the dot is at 4 and the
    // last backslash at 6, so the dot belongs to a folder and -1 is returned.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash ? dot : -1;
}

QString baseNameOf(const QString& path)
{
    // With no separator, slash is -1 and mid(0) keeps the whole path; only the last dot is cut, so
    // "Inspex.tar.gz" gives "Inspex.tar".
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.left(dot) : name;
}

// Pads to at least two digits with zeros: 7 becomes "07", while 123 keeps all three digits.
QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

} // namespace

QString importSettings_programIniName(const QString& programPath)
{
    const qsizetype dot = extensionDot(programPath);
    // Only an extension in the last segment is replaced: "/opt/v1.2/Inspex" has none there and
    // becomes "/opt/v1.2/Inspex.ini".
    return (dot >= 0 ? programPath.left(dot) : programPath) + QStringLiteral(".ini");
}

QString importSettings_userIniName(const QString& programPath, const QString& configFolder)
{
    // Only the base name is kept, so programs of the same name in different folders share one
    // per-user file.
    return configFolder + QStringLiteral("/Inspex/") + baseNameOf(programPath) + QStringLiteral(".ini");
}

bool importSettings_isWritableLocation(const QString& fileName)
{
    const QFileInfo info(fileName);
    // An existing path must be a regular file the process may write; a folder of that name counts
    // as not writable.
    if (info.exists())
        return info.isFile() && ::access(QFile::encodeName(fileName).constData(), W_OK) == 0;
    const QString folder = info.absolutePath();
    // A missing file needs its immediate folder to exist and allow writing and search; a missing
    // folder gives false here, so the per-user place is chosen instead.
    return QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

QString importSettings_programIniLocation(const QString& programPath, const QString& configFolder,
                                          const std::function<bool(const QString&)>& writable)
{
    const QString beside = importSettings_programIniName(programPath);
    if (writable(beside))
        return beside;
    return importSettings_userIniName(programPath, configFolder);
}

QString importSettings_settingsFileName(const QStringList& arguments, const QString& programPath,
                                        const QString& configFolder,
                                        const std::function<bool(const QString&)>& writable)
{
    // value(1) gives an empty string when there is no such argument, so a missing and an empty
    // first parameter both fall through to the program's .ini.
    const QString given = arguments.value(1);
    if (!given.isEmpty())
        return given;
    return importSettings_programIniLocation(programPath, configFolder, writable);
}

TStringList importSettings_readLines(const QString& fileName)
{
    TStringList lines;
    // An empty name reads nothing, and parsing the empty list then yields every default.
    if (fileName.isEmpty())
        return lines;
    // Missing only when the open says nothing is there: a file that a failing share cannot even show
    // (its stat failing) is no missing file, whose place a write could take.
    bool missing = false;
    lines.setText(text_readFileWithBom(fileName, nullptr, &missing));
    return lines;
}

TStringList importSettings_rewriteLines(const QString& fileName, const std::function<void(TStringList&)>& change)
{
    return text_rewriteLines(fileName, change, text_decodeWithBom);
}

ImportSettings importSettings_parse(const TStringList& lines)
{
    namespace k = importSettingsKeys;
    ImportSettings s;
    s.kavenodatabase = lines.value(k::kavenodatabase);
    s.qualifier = lines.value(k::qualifier);
    s.codingsystem = lines.value(k::codingsystem);
    s.videopath = lines.value(k::videopath);
    s.importxtf = lines.value(k::importxtf);
    const QString colName = lines.value(k::pipeNameColName);
    // An empty or missing column name keeps the default "bezeichnung" rather than clearing it.
    if (!colName.isEmpty())
        s.pipeNameColName = colName;
    // Not trimmed: only exactly "0" switches the comparison off, so a missing key or " 0" leaves
    // it on.
    s.compareWithGisData = lines.value(k::compareWithGisData) != u"0";
    s.nodeWhereclause = lines.value(k::nodeWhereclause);
    s.pipeWhereclause = lines.value(k::pipeWhereclause);
    s.logPath = lines.value(k::logPath);
    s.debugLevel = strings_strToInt(lines.value(k::debuglevel));
    // Trimmed first, so " , " selects a comma; any other text, such as ";", falls back to '.'.
    s.decimalSeparator = lines.value(k::decimalSeparator).trimmed() == u"," ? u',' : u'.';
    return s;
}

ImportSettings importSettings_load(const QString& fileName)
{
    // Only EFileError is caught here; any other exception reaches the caller.
    try {
        return importSettings_parse(importSettings_readLines(fileName));
    } catch (const EFileError& e) {
        // Level 0 reaches the log window: the fields then show the defaults, not the remembered inputs.
        debugMessage_write(kModule, 0, QStringLiteral("Einstellungen nicht lesbar: ") + e.message());
        return ImportSettings();
    }
}

void importSettings_applyRemembered(TStringList& lines, const ImportSettingsRemembered& values)
{
    namespace k = importSettingsKeys;
    // Only these four keys are written; importxtf, logPath and the other keys are only ever read.
    lines.setValue(key(k::kavenodatabase), values.kavenodatabase);
    lines.setValue(key(k::qualifier), values.qualifier);
    lines.setValue(key(k::codingsystem), values.codingsystem);
    lines.setValue(key(k::videopath), values.videopath);
}

bool importSettings_save(const QString& fileName, const ImportSettingsRemembered& values, QString* failure)
{
    // An empty name saves nothing and returns false without a trace or failure text.
    if (fileName.isEmpty())
        return false;
    try {
        const QString folder = QFileInfo(fileName).absolutePath();
        // The folder is made first so that a per-user place can be written on its first save; a
        // failing mkpath becomes an EFileError, handled like any write error.
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            throw EFileError(QStringLiteral("Ordner kann nicht erstellt werden: ") + folder);
        // Read again, whole, at the moment of the write: the lines others wrote during the run (or while
        // this save runs) stay, and a file that cannot be read whole is not written (it throws).
        importSettings_rewriteLines(fileName, [&values](TStringList& lines) { importSettings_applyRemembered(lines, values); });
        return true;
    } catch (const EFileError& e) {
        // Level 0 reaches the log window and the log file: the remembered inputs are lost otherwise
        // without a word.
        const QString line = QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") + e.message();
        debugMessage_write(kModule, 0, line);
        if (failure)
            *failure = line;
        return false;
    }
}

QString importSettings_logFolder(const QString& logPath, const QString& programFolder)
{
    // Only exactly "." stands for the program folder; "./logs" goes on as a relative name.
    const QString folder = logPath == u"." ? programFolder : logPath;
    // An empty logPath means no log file, and the empty result tells setUpLog to name none.
    if (folder.isEmpty())
        return QString();
    return fileFunc_findFolderInPaths(folder, programFolder, true);
}

QString importSettings_logFileName(const QString& folder, const QString& programBaseName, const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    // Year padded to four digits, the rest to two: month 3, day 7 and 9:05:02 give "0307_090502"
    // after the year.
    const QString stamp = QString::number(d.year()).rightJustified(4, u'0') + twoDigits(d.month())
        + twoDigits(d.day()) + u'_' + twoDigits(t.hour()) + twoDigits(t.minute()) + twoDigits(t.second());
    return folder + u'/' + programBaseName + u'_' + stamp + QStringLiteral(".txt");
}

QStringList importSettings_logHeaderLines(const QString& programBaseName, const QString& fileVersion,
                                          const QString& userName, const QString& computerName)
{
    return {programBaseName, QStringLiteral("Version: ") + fileVersion, QStringLiteral("User: ") + userName,
            QStringLiteral("Comp: ") + computerName, QString()};
}

QString importSettings_setUpLog(const ImportSettings& settings, const QString& programFolder,
                                const QString& programBaseName, const QString& fileVersion,
                                const QDateTime& time)
{
    QString logFile;
    const QString folder = importSettings_logFolder(settings.logPath, programFolder);
    if (!folder.isEmpty()) {
        logFile = importSettings_logFileName(folder, programBaseName, time);
        // The log file is named before the header is traced, so the header lines are the first
        // traces after that file is set.
        frmLog_setLogFileName(logFile);
        const QStringList header = importSettings_logHeaderLines(
            programBaseName, fileVersion, strings_getEnvironmentVariable(u"username"),
            strings_getEnvironmentVariable(u"computername"));
        for (const QString& line : header)
            debugMessage_write(kModule, 3, line);
    }
    // A zero or negative debugLevel leaves the window's maximum level as it is, whether or not a
    // log folder was found.
    if (settings.debugLevel > 0)
        frmLog_setMaxLevel(settings.debugLevel);
    return logFile;
}
