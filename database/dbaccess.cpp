// Connection definitions, opening and small SQL routines.

#include "database/dbaccess.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "platform/sqltext.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>

// Set only when a .kds file is opened, so that relative file names resolve against its directory.
// It is cleared by dbAccess_openConnection whether or not that open succeeds.
QString dbAccess_currentDefinitionFile;
bool dbAccess_doTrace = true;

namespace {

void sleepPause(int milliseconds)
{
    // Negative durations are clamped to zero before the unsigned conversion.
    QThread::msleep(static_cast<unsigned long>(std::max(0, milliseconds)));
}

// The wait between open attempts. It can be replaced through dbAccess_setPause, and is restored by
// dbAccess_initialize.
TDbAccessPause g_pause = &sleepPause;
TDbAccessWriteUsageRow g_writeUsageRow = nullptr;
TDbAccessConnectionHook g_afterOpen = nullptr;
TDbAccessConnectionHook g_metaInfoChanged = nullptr;

// The loop runs attempts 0 through 5: up to six opens, with five one-second pauses between them.
const int openAttempts = 5;
const int openPauseMs = 1000;

// What a definition resolves to. readOnlyKind marks drivers that cannot write, which makes a write
// open fail.
struct Target {
    sql::ConnectParams params;
    QString kindName;
    QString displayName;
    bool readOnlyKind = false;
};

// Replaces every occurrence of name (ignoring A-Z case) in text by value.
QString replaceIgnoringCase(QString text, const QString& name, const QString& value)
{
    const QString lowerName = text_lowerAZ(name);
    qsizetype from = 0;
    for (;;) {
        const qsizetype pos = text_lowerAZ(text).indexOf(lowerName, from);
        if (pos < 0)
            return text;
        text.replace(pos, name.size(), value);
        // Searching resumes after the inserted value, so a value that contains the name is not
        // replaced again.
        from = pos + value.size();
    }
}

QString resolveFile(const QString& file)
{
    // Without a .kds being opened, the file name is used as written.
    if (dbAccess_currentDefinitionFile.isEmpty() || file.isEmpty())
        return file;
    return fileFunc_findFileInPaths(file, fileFunc_extractFileDir(dbAccess_currentDefinitionFile), true);
}

QString definitionLine(const QString& key, const QString& value)
{
    // Produces key="value". The caller must already have XML-encoded the value.
    return key + QStringLiteral("=\"") + value + u'"';
}

} // namespace

void dbAccess_setPause(TDbAccessPause pause)
{
    // A null pause puts back the sleeping pause rather than leaving no pause.
    g_pause = pause ? pause : &sleepPause;
}

void dbAccess_setHooks(TDbAccessWriteUsageRow writeUsageRow, TDbAccessConnectionHook afterOpen,
                       TDbAccessConnectionHook metaInfoChanged)
{
    g_writeUsageRow = writeUsageRow;
    g_afterOpen = afterOpen;
    g_metaInfoChanged = metaInfoChanged;
}

void dbAccess_initialize()
{
    // Clears all three hooks together with the trace flag, the definition file and the pause.
    dbAccess_setHooks(nullptr, nullptr, nullptr);
    dbAccess_doTrace = true;
    dbAccess_currentDefinitionFile.clear();
    g_pause = &sleepPause;
}

void dbAccess_trace(const QString& text)
{
    if (text.isEmpty())
        return;
    // Passwords are masked before any output, in the trace and in the error log alike.
    const QString masked = stringCoding_maskPasswords(text);
    if (dbAccess_doTrace)
        debugMessage_write(QStringLiteral("DBAccess"), 4, masked);
    // Text starting with "Error" always reaches the error log, even when dbAccess_doTrace is off.
    if (masked.startsWith(QLatin1String("Error")))
        debugMessage_writeError(QStringLiteral("DBAccess"), masked);
}

QString dbAccess_getDefinitionValue(const QString& key, const QString& definition)
{
    if (key.isEmpty())
        return {};
    const QString lower = text_lowerAZ(definition);
    const QString lowerKey = text_lowerAZ(key);
    // The double-quoted form is tried first, so key="a" wins over key='b' wherever each stands.
    // The key is found ignoring A-Z case.
    for (const QChar quote : {QChar(u'"'), QChar(u'\'')}) {
        const QString pattern = lowerKey + u'=' + quote;
        const qsizetype pos = lower.indexOf(pattern);
        if (pos < 0)
            continue;
        const qsizetype start = pos + pattern.size();
        // A missing closing quote makes the value run to the end of the definition.
        qsizetype end = definition.indexOf(quote, start);
        if (end < 0)
            end = definition.size();
        return strings_decodeXmlChars(QStringView(definition).mid(start, end - start));
    }
    return {};
}

QString dbAccess_definitionWithoutPassword(const QString& definition)
{
    // Removes each password="..." or password='...' pair with the blanks before it, also when the
    // closing quote is missing.
    static const QRegularExpression pair(QStringLiteral("\\s*password=(\"[^\"]*(\"|$)|'[^']*('|$))"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString result = definition;
    result.remove(pair);
    return result;
}

namespace {

// The definition of a database file (.mdb, .accdb, .sqlite); '' for any other extension.
QString databaseFileDefinition(const QString& fileName)
{
    const QString ext = text_lowerAZ(fileFunc_extractFileExt(fileName));
    if (ext != QLatin1String(".mdb") && ext != QLatin1String(".accdb") && ext != QLatin1String(".sqlite"))
        return {};
    // ".mdb" gives type "access", while ".accdb" and ".sqlite" keep their extension as the type.
    // "a.sqlite" gives type="sqlite" file="a.sqlite".
    const QString type = ext.mid(1) == QLatin1String("mdb") ? QStringLiteral("access") : ext.mid(1);
    return definitionLine(QStringLiteral("type"), type) + u' '
        + definitionLine(QStringLiteral("file"), strings_encodeXmlChars(fileName));
}

} // namespace

bool dbAccess_openFileReadOnly(sql::Connection& connection, const QString& fileName)
{
    // Opens a database file read-only without the stage and role checks, the retries and the hooks
    // of dbAccess_openConnection.
    if (fileName.isEmpty() || !fileFunc_fileExists(fileName))
        return false;
    const QString definition = databaseFileDefinition(fileName);
    sql::ConnectParams params;
    QString displayName;
    if (definition.isEmpty() || !dbAccess_connectParamsOf(definition, params, displayName))
        return false;
    params.readOnly = true;
    return connection.open(params);
}

bool dbAccess_openConnectionFromFile(sql::Connection& connection, const QString& fileName)
{
    // The definition file is cleared first, so a failed or non-.kds open leaves no stale directory
    // for resolveFile.
    dbAccess_currentDefinitionFile.clear();
    if (fileName.isEmpty() || !fileFunc_fileExists(fileName))
        return false;
    QString definition = databaseFileDefinition(fileName);
    // A .kds file holds either dbtype and db... keys, or a complete definition on its first line.
    if (definition.isEmpty() && text_sameText(fileFunc_extractFileExt(fileName), u".kds")) {
        TStringList lines;
        lines.setText(ansi_readFile(fileName));
        if (lines.count() == 0)
            return false;
        const QString dbType = lines.value(u"dbtype");
        if (!dbType.isEmpty()) {
            definition = definitionLine(QStringLiteral("type"), strings_encodeXmlChars(dbType));
            static const char* const keys[] = {"file", "source", "service", "catalog", "user", "provider", "password"};
            for (const char* key : keys) {
                const QString value = lines.value(QStringLiteral("db") + QLatin1String(key));
                if (!value.isEmpty())
                    definition += u' ' + definitionLine(QLatin1String(key), strings_encodeXmlChars(value));
            }
        } else {
            definition = lines.at(0);
        }
        // Set after the definition is built, so that resolveFile in buildFileTarget finds relative
        // files beside the .kds.
        dbAccess_currentDefinitionFile = fileName;
    } else if (definition.isEmpty()) {
        return false;
    }
    return dbAccess_openConnection(connection, definition, true);
}

namespace {

// The target of an Access or SQLite file; type becomes "accdb" for an Access file of that extension.
// False without a file name.
bool buildFileTarget(const QString& definition, QString& type, Target& target)
{
    const QString file = resolveFile(dbAccess_getDefinitionValue(QStringLiteral("file"), definition));
    // A definition of type access naming an .accdb file is switched to type accdb, and the
    // caller's type changes with it.
    if (type == QLatin1String("access") && text_lowerAZ(fileFunc_extractFileExt(file)) == QLatin1String(".accdb"))
        type = QStringLiteral("accdb");
    if (file.isEmpty())
        return false; // an empty name would give SQLite a throw-away database
    sql::ConnectParams& p = target.params;
    target.displayName = fileFunc_extractFileName(file);
    // File databases take no credentials, so any user or password of the definition is dropped.
    p.user.clear();
    p.password.clear();
    if (type == QLatin1String("sqlite")) {
        p.kind = sql::Kind::Sqlite;
        p.database = file;
    } else {
        // Access databases are read through the MDBTools ODBC driver, which cannot write.
        p.kind = sql::Kind::Odbc;
        p.database = QStringLiteral("DRIVER={MDBTools};DBQ=") + sql::odbcValue(file);
        target.readOnlyKind = true;
    }
    return true;
}

// The connection target of a definition; false with no kind.
bool buildTarget(const QString& definition, Target& target, QString& refusal)
{
    QString type = text_lowerAZ(dbAccess_getDefinitionValue(QStringLiteral("type"), definition));
    const QString user = dbAccess_getDefinitionValue(QStringLiteral("user"), definition);
    // The password may be stored encoded, and is decoded here before it is put into the
    // parameters.
    const QString password = stringCoding_decodeIfEncoded(dbAccess_getDefinitionValue(QStringLiteral("password"), definition));
    const QString service = dbAccess_getDefinitionValue(QStringLiteral("service"), definition);
    const QString catalog = dbAccess_getDefinitionValue(QStringLiteral("catalog"), definition);
    sql::ConnectParams& p = target.params;
    p.user = user;
    p.password = password;

    if (type == QLatin1String("access") || type == QLatin1String("accdb") || type == QLatin1String("sqlite")) {
        if (!buildFileTarget(definition, type, target))
            return false;
    } else if (type == QLatin1String("postgresql")) {
        p.kind = sql::Kind::PostgreSql;
        // The last colon separates host and port. "db1:5433" gives host db1 and port 5433. A port
        // that is not a number, or not in 1 to 65535, becomes 0; without a colon the port is left
        // as it is.
        const qsizetype colon = service.lastIndexOf(u':');
        p.host = colon >= 0 ? service.left(colon) : service;
        if (colon >= 0) {
            bool ok = false;
            const int port = service.mid(colon + 1).toInt(&ok);
            p.port = ok && port > 0 && port < 65536 ? port : 0;
        }
        p.database = catalog;
        target.displayName = service + u'.' + user;
    } else if (type == QLatin1String("oracle")) {
        p.kind = sql::Kind::Odbc;
        p.database = sql::odbcValue(service);
        target.displayName = service + u'.' + user;
    } else if (type == QLatin1String("sqlserver")) {
        target.displayName = service + u'.' + user;
        // A user of "winauth" sets a refusal, which the caller shows to the user instead of trying
        // to open.
        if (text_sameText(user, u"winauth")) {
            refusal = QStringLiteral("Windows authentication is not available for database \"%1\".").arg(service);
            return false;
        }
        p.kind = sql::Kind::Odbc;
        p.database = QStringLiteral("DRIVER=FreeTDS;SERVER=") + sql::odbcValue(service);
        if (!catalog.isEmpty())
            p.database += QStringLiteral(";DATABASE=") + sql::odbcValue(catalog);
    } else if (type == QLatin1String("odbc")) {
        const QString source = dbAccess_getDefinitionValue(QStringLiteral("source"), definition);
        p.kind = sql::Kind::Odbc;
        p.database = sql::odbcValue(source);
        target.displayName = source + u'.' + user;
    } else if (type == QLatin1String("providerstring")) {
        QString text = dbAccess_getDefinitionValue(QStringLiteral("provider"), definition);
        // $(filename) is removed. The other placeholders get ODBC-escaped values, and the
        // credentials then travel only inside the provider text.
        text = replaceIgnoringCase(text, QStringLiteral("$(filename)"), QString());
        text = replaceIgnoringCase(text, QStringLiteral("$(service)"), sql::odbcValue(service));
        text = replaceIgnoringCase(text, QStringLiteral("$(catalog)"), sql::odbcValue(catalog));
        text = replaceIgnoringCase(text, QStringLiteral("$(user)"), sql::odbcValue(user));
        text = replaceIgnoringCase(text, QStringLiteral("$(password)"), sql::odbcValue(password));
        p.kind = sql::Kind::Odbc;
        p.database = text;
        p.user.clear();
        p.password.clear();
        target.displayName = service + u'.' + user;
    } else {
        return false;
    }
    // A provider string has no kind name, so its label stays empty and dbAccess_getProviderType
    // gives ''.
    target.kindName = type == QLatin1String("providerstring") ? QString() : type;
    p.label = target.kindName;
    return true;
}

bool sameParams(const sql::ConnectParams& a, const sql::ConnectParams& b)
{
    // An open connection is reused only when every parameter matches, including readOnly and
    // label.
    return a.kind == b.kind && a.database == b.database && a.host == b.host && a.port == b.port && a.user == b.user
        && a.password == b.password && a.options == b.options && a.readOnly == b.readOnly && a.label == b.label;
}

bool passesGates(const QString& definition)
{
    const QString stage = dbAccess_getDefinitionValue(QStringLiteral("environmentStage"), definition);
    const QString envStage = strings_getEnvironmentVariable(u"environmentStage");
    // A stage mismatch refuses the open only when the definition and the environment both name a
    // stage.
    if (!stage.isEmpty() && !envStage.isEmpty() && !text_sameText(stage, envStage)) {
        debugMessage_showUserMessage(
            QStringLiteral("DB environmentStage is set to \"%1\", required is \"%2\".").arg(stage, envStage));
        return false;
    }
    const QString roles = text_lowerAZ(dbAccess_getDefinitionValue(QStringLiteral("roles"), definition));
    if (!roles.isEmpty()) {
        const QString activeRole = strings_getEnvironmentVariable(u"activeRole");
        const QString list = u';' + roles + u';';
        // The roles are matched as ";a;b;" against the active role, ignoring A-Z case. "*" admits
        // any role, but an active role must be set.
        const bool allowed = !activeRole.isEmpty()
            && (list.contains(QLatin1String(";*;")) || list.contains(u';' + text_lowerAZ(activeRole) + u';'));
        if (!allowed) {
            debugMessage_showUserMessage(QStringLiteral("No valid role identification to open Database."));
            return false;
        }
    }
    return true;
}

} // namespace

bool dbAccess_connectParamsOf(const QString& definition, sql::ConnectParams& params, QString& displayName)
{
    Target target;
    QString refusal;
    if (!buildTarget(definition, target, refusal))
        return false;
    params = target.params;
    displayName = target.displayName;
    return true;
}

bool dbAccess_openConnection(sql::Connection& connection, const QString& definitionIn, bool forWrite)
{
    bool result = false;
    QString definition = definitionIn;
    if (definition.isEmpty()) {
        dbAccess_currentDefinitionFile.clear();
        return false;
    }
    // An encoded definition is decoded, and its dbtype= key renamed to type= so that buildTarget
    // finds it.
    if (stringCoding_isEncoded(definition)) {
        definition = stringCoding_decode(definition);
        definition.replace(QStringLiteral("dbtype="), QStringLiteral("type="));
    }
    Target target;
    QString refusal;
    const bool known = buildTarget(definition, target, refusal);
    // A refusal is shown instead of the gates' own messages. No open is tried.
    if (!refusal.isEmpty()) {
        debugMessage_showUserMessage(refusal);
    } else if (passesGates(definition) && known) {
        if (connection.isOpen() && sameParams(connection.params(), target.params)) {
            result = true;
        } else {
            bool opened = false;
            for (int attempt = 0; attempt <= openAttempts && !opened; ++attempt) {
                if (attempt > 0)
                    g_pause(openPauseMs);
                opened = connection.open(target.params);
            }
            if (!opened) {
                debugMessage_showUserMessage(QStringLiteral("Can not open database '")
                                             + stringCoding_maskPasswords(dbAccess_definitionWithoutPassword(definition))
                                             + QStringLiteral("'.\r\rError: ")
                                             + stringCoding_maskPasswords(connection.lastError()));
            } else {
                // Read-only drivers, or a usage-row hook that returns false, make the connection
                // unusable for writing. A read-only open still succeeds.
                const bool writable = !target.readOnlyKind && (!g_writeUsageRow || g_writeUsageRow(connection));
                if (forWrite && !writable)
                    debugMessage_showUserMessage(
                        QStringLiteral("Can not open Database \"%1\" for write access.").arg(target.displayName));
                else
                    result = true;
            }
        }
        // The after-open hook runs whenever the connection ends up open: reused, newly opened, or
        // opened but refused for writing.
        if (connection.isOpen() && g_afterOpen)
            g_afterOpen(connection);
    }
    dbAccess_currentDefinitionFile.clear();
    return result;
}

QString dbAccess_getProviderType(const sql::Connection& connection)
{
    if (!connection.isOpen())
        return {};
    // The label is the definition's type, such as "postgresql" or "oracle".
    return connection.params().label;
}

bool dbAccess_isSingleStatement(const QString& text)
{
    return sql::isSingleStatement(text);
}

namespace {

// Traces a text about a statement of the connection. A statement may hold the connection's own
// password (as "alter role ... password '...'" does), and the database may quote it back in its
// message: it is taken out before the text is masked as every trace is.
void traceStatement(const sql::Connection& connection, const QString& text)
{
    QString masked = text;
    const QString password = connection.params().password;
    if (!password.isEmpty()) {
        // The doubled-quote form, as it stands inside an SQL literal, is masked first. For ab'c,
        // the text ab''c is replaced whole before the plain password is looked for.
        QString quoted = password;
        quoted.replace(u'\'', QStringLiteral("''"));
        masked.replace(quoted, QStringLiteral("***"));
        masked.replace(password, QStringLiteral("***"));
    }
    dbAccess_trace(masked);
}

bool refuseChained(const sql::Connection& connection, const QString& statement)
{
    // Statements that hold more than one command are traced with "Error", which sends them to the
    // error log, and are not run.
    if (dbAccess_isSingleStatement(statement))
        return false;
    traceStatement(connection, QStringLiteral("Error (more than one statement): ") + statement);
    return true;
}

} // namespace

QString dbAccess_getScalar(sql::Connection& connection, const QString& statement, const QVariantList& values)
{
    if (refuseChained(connection, statement))
        return {};
    sql::Rows rows;
    if (!connection.query(statement, values, rows)) {
        traceStatement(connection, QStringLiteral("Error (") + connection.lastError() + QStringLiteral("): ") + statement);
        return {};
    }
    // The first column of the first row, as text.
    return rows.text(0, 0);
}

TStringList dbAccess_getRows(sql::Connection& connection, const QString& statement, const QVariantList& values)
{
    TStringList list;
    if (refuseChained(connection, statement))
        return list;
    sql::Rows rows;
    const bool ok = connection.query(statement, values, rows);
    for (int r = 0; r < rows.count(); ++r) {
        QString line = rows.text(r, 0);
        // One line per row: the first column, then "=" and the rest joined by ";". The row (a,b,c)
        // gives "a=b;c".
        for (int c = 1; c < rows.rows.at(r).size(); ++c)
            line += (c == 1 ? u'=' : u';') + rows.text(r, c);
        list.add(line);
    }
    // The rows that came back are kept even when the query failed. The failure is traced after
    // them.
    if (!ok)
        traceStatement(connection, QStringLiteral("Error (") + connection.lastError() + QStringLiteral("): ") + statement);
    return list;
}

int dbAccess_execute(sql::Connection& connection, const QString& statement, const QVariantList& values)
{
    if (refuseChained(connection, statement))
        return -1;
    // The count of affected rows, or -1 on error. Successful statements are traced as well.
    const int affected = connection.execute(statement, values);
    if (affected < 0) {
        traceStatement(connection, QStringLiteral("Error (%1) in sql: %2").arg(connection.lastError(), statement));
        return -1;
    }
    traceStatement(connection, statement);
    // Statements that may change table structure call the meta-info hook, matched anywhere in the
    // lowercased text.
    const QString lower = text_lowerAZ(statement);
    if (g_metaInfoChanged
        && (lower.contains(QLatin1String("create table")) || lower.contains(QLatin1String("alter table"))
            || lower.contains(QLatin1String("add column")) || lower.contains(QLatin1String("drop column"))))
        g_metaInfoChanged(connection);
    return affected;
}

void dbAccess_getTableList(sql::Connection& connection, TStringList& list)
{
    list.clear();
    QStringList names;
    // Oracle's tables are taken from user_tables. Other kinds use the driver's own table list.
    if (dbAccess_getProviderType(connection) == QLatin1String("oracle")) {
        // The ODBC catalogue of Oracle lists every schema's tables; the user's own are wanted.
        sql::Rows rows;
        connection.query(QStringLiteral("select table_name from user_tables"), rows);
        for (int r = 0; r < rows.count(); ++r)
            names << rows.text(r, 0);
    } else {
        names = connection.tables();
    }
    // Sorted ignoring case, with text_compareText.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return text_compareText(a, b) < 0; });
    for (const QString& name : names)
        list.add(name);
}

bool dbAccess_tableExists(sql::Connection& connection, const QString& tableName)
{
    if (tableName.isEmpty())
        return false;
    TStringList list;
    dbAccess_getTableList(connection, list);
    // Names are compared ignoring A-Z case against the full, sorted table list.
    for (qsizetype i = 0; i < list.count(); ++i)
        if (text_sameText(list.at(i), tableName))
            return true;
    return false;
}
