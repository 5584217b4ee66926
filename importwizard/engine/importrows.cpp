/*
 * Writes import text into geodatabase rows and reads values back, choosing the conversion by each
 * field's type, and brackets those writes in workspace edit sessions. findFieldOfRow resolves a
 * field name to an index and a field description, and setFieldByType then converts the text into
 * that field. ARC_SetFieldValue takes that path without reporting anything.
 * frmInspex5_setFieldValue goes through a FrmInspex5RowState, which caches each table's columns by
 * name and keeps the run's set of missing-column keys already warned about. The date, date-field
 * and video-counter helpers end in the same row writes, and ARC_StartEditSession's result is
 * handed back to ARC_StopEditSession as its mode.
 */
#include "importwizard/engine/importrows.h"

#include "foundation/debugguard.h"
#include "foundation/debugmessages.h"
#include "foundation/frmlog.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <QRegularExpression>

namespace {

const QString kModule = QStringLiteral("Inspex");

// The index and description of a field of the row's table.
gdb::Status findFieldOfRow(const gdb::Row& row, const QString& fieldName, int& index, gdb::Field& field)
{
    // Set to -1 before any check, so every failing return leaves the caller a negative index.
    index = -1;
    if (row.isNull())
        return gdb::Status::error(gdb::StatusCode::InvalidArgument, QStringLiteral("no row"));
    const gdb::Table table = row.table();
    if (table.isNull())
        return gdb::Status::error(gdb::StatusCode::NotFound, QStringLiteral("the row has no table"));
    // A negative result from findField means the table has no such field; field is not filled in
    // that case.
    index = table.findField(fieldName);
    if (index < 0)
        return gdb::Status::error(gdb::StatusCode::NotFound,
                                  QStringLiteral("no field \"%1\" in table \"%2\"").arg(fieldName, table.name()));
    field = table.field(index);
    return gdb::Status::success();
}

// The number text with the first "," and then the first "." each taken as the decimal separator.
bool parseDecimal(const QString& text, double& value)
{
    QString t = text;
    const QChar sep = strings_getDecimalSeparator();
    // Example with sep ".": "12,5" becomes "12.5" and parses, while "1,234.5" becomes "1.234.5"
    // with two separators and fails.
    qsizetype i = t.indexOf(u',');
    if (i >= 0)
        t[i] = sep;
    i = t.indexOf(u'.');
    if (i >= 0)
        t[i] = sep;
    // The parser takes "," and "." alike; a text with two separators is no number.
    return strings_tryStrToFloat(t, value);
}

gdb::Status setFieldByType(gdb::Row& row, int index, const gdb::Field& field, const QString& value)
{
    if (value.isEmpty()) {
        // Stored as an empty value without conversion; a field that cannot be emptied keeps its
        // value, which is no failure of the import.
        const gdb::Status s = row.setText(index, QString());
        if (!s.ok())
            debugMessage_write(kModule, 2,
                               QStringLiteral("ARC_SetFieldValue: %1 not emptied: %2").arg(field.name, s.message));
        return gdb::Status::success();
    }
    using gdb::FieldType;
    switch (field.type) {
    case FieldType::SmallInteger:
    case FieldType::Integer: {
        int n = 0;
        // The whole text must parse. On failure the row is not touched, so the field keeps its
        // value and the status is ConversionFailed.
        if (!strings_tryStrToInt(value, n))
            return gdb::Status::error(gdb::StatusCode::ConversionFailed,
                                      QStringLiteral("\"%1\" is no integer").arg(value));
        return row.setInteger(index, n);
    }
    case FieldType::Single:
    case FieldType::Double: {
        double d = 0;
        if (!parseDecimal(value, d))
            return gdb::Status::error(gdb::StatusCode::ConversionFailed,
                                      QStringLiteral("\"%1\" is no number").arg(value));
        return row.setDouble(index, d);
    }
    case FieldType::String:
    case FieldType::GUID:
        // ARC_cutToFieldLength returns the text unchanged when the field length is 0 or less.
        return row.setText(index, ARC_cutToFieldLength(value, field.length));
    default:
        // Dates and all other types get the raw text; any conversion is up to row.setText.
        return row.setText(index, value);
    }
}

} // namespace

// ---- reading and writing a field by name ----------------------------------------------------------

bool importRows_parseNumber(const QString& text, double& value)
{
    return parseDecimal(text, value);
}

QString ARC_cutToFieldLength(const QString& text, int length)
{
    // A size() that fits means the character count fits as well, since a character never takes
    // fewer than one UTF-16 unit.
    if (length <= 0 || text.size() <= length)
        return text;
    qsizetype pos = 0;
    int chars = 0;
    // pos walks UTF-16 units while chars counts characters, and a matched surrogate pair advances
    // two units as one character. Example: length 2 and "a" followed by one character outside the
    // basic plane is three units, so it passes the early return. "a" gives pos 1, the pair gives
    // pos 3, and the whole text comes back uncut.
    while (pos < text.size() && chars < length) {
        if (text[pos].isHighSurrogate() && pos + 1 < text.size() && text[pos + 1].isLowSurrogate())
            pos += 2;
        else
            pos += 1;
        ++chars;
    }
    return text.left(pos);
}

void ARC_GetFieldValue(const gdb::Row& row, const QString& fieldName, QString& value)
{
    // Cleared first, so a missing row, table or field yields an empty value.
    value.clear();
    int index = -1;
    gdb::Field field;
    if (!findFieldOfRow(row, fieldName, index, field).ok())
        return;
    value = row.valueText(index);
}

gdb::Status ARC_SetFieldValue(gdb::Row& row, const QString& fieldName, const QString& value)
{
    int index = -1;
    gdb::Field field;
    const gdb::Status s = findFieldOfRow(row, fieldName, index, field);
    if (!s.ok())
        return s;
    return setFieldByType(row, index, field, value);
}

// ---- the import's writes with warnings ------------------------------------------------------------

QString frmInspex5_tableNameOf(const QString& datasetName)
{
    // Example: "owner.awz_film" and "db.owner.awz_film" both give "awz_film"; a name without a dot
    // comes back whole.
    const qsizetype dot = datasetName.lastIndexOf(u'.');
    return dot < 0 ? datasetName : datasetName.mid(dot + 1);
}

QString frmInspex5_warnedColumnKey(const QString& tableName, const QString& columnName)
{
    // Built from the stripped table name, so a qualified and an unqualified name of one table give
    // the same key; case is folded by text_lowerAZ.
    return text_lowerAZ(frmInspex5_tableNameOf(tableName) + u'.' + columnName);
}

void FrmInspex5RowState::presetWarnedColumn(const QString& tableName, const QString& columnName)
{
    slWarnedColumns.insert(frmInspex5_warnedColumnKey(tableName, columnName));
}

bool FrmInspex5RowState::isWarnedColumn(const QString& tableName, const QString& columnName) const
{
    return slWarnedColumns.contains(frmInspex5_warnedColumnKey(tableName, columnName));
}

void FrmInspex5RowState::reset()
{
    slWarnedColumns.clear();
    inspection.clear();
    // The cached columns go too, so a Column reference obtained from column() is only usable until
    // this call.
    m_tables.clear();
}

// A linear search from the newest entry, matching tables with ==; a table not found is appended.
// Each TableColumns sits behind its own unique_ptr, so references returned earlier survive the
// vector growing.
FrmInspex5RowState::TableColumns& FrmInspex5RowState::columnsOf(const gdb::Table& table)
{
    // A run writes a handful of tables; the one written last is asked again most of the time.
    for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it)
        if ((*it)->table == table)
            return **it;
    auto t = std::make_unique<TableColumns>();
    t->table = table;
    t->tableName = frmInspex5_tableNameOf(table.name());
    m_tables.push_back(std::move(t));
    return *m_tables.back();
}

QString FrmInspex5RowState::tableNameOf(const gdb::Table& table)
{
    return columnsOf(table).tableName;
}

FrmInspex5RowState::Column& FrmInspex5RowState::column(const gdb::Table& table, const QString& name)
{
    TableColumns& t = columnsOf(table);
    // The key is the address of the name's characters. A literal passed again yields the same
    // address, so this lookup needs no string hash.
    const auto atText = t.byText.constFind(name.constData());
    // The name is compared as well, because another string may later occupy an address once used
    // by a different name.
    if (atText != t.byText.constEnd() && (*atText)->name == name)
        return **atText;
    // On a miss by address the name hash decides; only a name seen for the first time creates a
    // Column.
    Column* c = t.byName.value(name);
    if (!c) {
        auto made = std::make_unique<Column>();
        made->name = name;
        // A missing column keeps index -1 and a default field. Its warning key and status message
        // are built once here and reused by every later write.
        made->index = table.findField(name);
        if (made->index >= 0) {
            made->field = table.field(made->index);
        } else {
            made->warnedKey = frmInspex5_warnedColumnKey(t.tableName, name);
            made->missing = QStringLiteral("no field \"%1\" in table \"%2\"").arg(name, t.tableName);
        }
        c = made.get();
        t.columns.push_back(std::move(made));
        t.byName.insert(name, c);
    }
    // Names made on the fly come and go at changing places: the table of places stays small.
    if (t.byText.size() >= 1024)
        t.byText.clear();
    // insert replaces whatever entry the address held, including one for an older name.
    t.byText.insert(name.constData(), c);
    return *c;
}

namespace {

// The line of a value the field did not take, into the validation list and the log.
void reportUnstoredValue(FrmInspex5RowState& state, const gdb::Table& table, const QString& fieldName,
                         const QString& value, const gdb::Status& why)
{
    const QString line = QStringLiteral("WARNING: can not store value \"%1\" in table \"%2\", column \"%3\".")
                             .arg(value, state.tableNameOf(table), fieldName);
    if (state.addValidationLine)
        state.addValidationLine(line);
    // This line also goes to the log window, whereas the cut-value line goes only to the
    // validation list and the trace.
    frmLog_showLine(line);
    debugMessage_write(kModule, 2, QStringLiteral("frmInspex5_setFieldValue: %1").arg(why.message));
}

// The line of a text stored cut to the length of its column, with the whole text.
void reportCutValue(FrmInspex5RowState& state, const gdb::Table& table, const QString& fieldName, const QString& value,
                    int length)
{
    QString line = QStringLiteral("WARNUNG: Wert \"%1\" in Tabelle \"%2\", Spalte \"%3\" auf %4 Zeichen gekürzt")
                       .arg(value, state.tableNameOf(table), fieldName, QString::number(length));
    // With no inspection set, as for the order's row, the line ends with a plain full stop.
    line += state.inspection.isEmpty() ? QStringLiteral(".")
                                       : QStringLiteral(" (Untersuchung \"%1\").").arg(state.inspection);
    if (state.addValidationLine)
        state.addValidationLine(line);
    debugMessage_write(kModule, 2, line);
}

} // namespace

gdb::Status frmInspex5_setFieldValue(FrmInspex5RowState& state, gdb::Row& row, const QString& fieldName,
                                     const QString& value)
{
    const gdb::Table table = row.table();
    if (table.isNull())
        return gdb::Status::error(gdb::StatusCode::InvalidArgument, QStringLiteral("no row"));
    // The lookup comes before the index check, so even a missing column is cached and its later
    // writes skip findField.
    FrmInspex5RowState::Column& column = state.column(table, fieldName);
    if (column.index < 0) {
        // column.warned makes the key check happen once per column and run, and slWarnedColumns
        // then decides. A preset key silences the line while the write still returns NotFound with
        // the cached message.
        if (!column.warned) {
            const QString tableName = state.tableNameOf(table);
            column.warned = true;
            if (!state.slWarnedColumns.contains(column.warnedKey)) {
                state.slWarnedColumns.insert(column.warnedKey);
                const QString line =
                    QStringLiteral("WARNING: column \"%1\" does not exist in table \"%2\".").arg(fieldName, tableName);
                if (state.addValidationLine)
                    state.addValidationLine(line);
            }
        }
        return gdb::Status::error(gdb::StatusCode::NotFound, column.missing);
    }
    // A conversion or store failure is reported every time it happens, with the original text.
    const gdb::Status s = setFieldByType(row, column.index, column.field, value);
    if (!s.ok()) {
        reportUnstoredValue(state, table, fieldName, value, s);
    } else if ((column.field.type == gdb::FieldType::String || column.field.type == gdb::FieldType::GUID)
               && column.field.length > 0 && value.size() > column.field.length
               && ARC_cutToFieldLength(value, column.field.length).size() < value.size()) {
        // Reported only after a successful store, and only when the cut really shortens the text.
        // With length 2 and "a" plus a character outside the basic plane, three units exceed 2 but
        // nothing is cut, so nothing is said.
        reportCutValue(state, table, fieldName, value, column.field.length);
    }
    return s;
}

void frmInspex5_getFirstRowValue(const gdb::Table& table, const QString& fieldName, const QString& whereClause,
                                 QString& value, gdb::Status* status)
{
    value.clear();
    // The status is set to success first, so a null table or an empty clause returns '' with Ok
    // rather than an error.
    gdb::setStatus(status, gdb::Status::success());
    if (table.isNull() || whereClause.isEmpty())
        return;
    // The clause is wrapped in a QueryFilter and the second overload does the search, repeating
    // the null and empty checks.
    frmInspex5_getFirstRowValue(table, fieldName, gdb::QueryFilter(whereClause), value, status);
}

void frmInspex5_getFirstRowValue(const gdb::Table& table, const QString& fieldName, const gdb::QueryFilter& filter,
                                 QString& value, gdb::Status* status)
{
    value.clear();
    gdb::setStatus(status, gdb::Status::success());
    if (table.isNull() || filter.isEmpty())
        return;
    gdb::Status s;
    gdb::Cursor cursor = table.search(filter, &s);
    gdb::Row row;
    // next is called only when the search succeeded and gave a cursor, so s holds the first
    // failure of either step.
    if (s.ok() && !cursor.isNull())
        row = cursor.next(&s);
    if (!s.ok()) {
        debugMessage_write(kModule, 1,
                           QStringLiteral("frmInspex5_getFirstRowValue: %1 where %2: %3")
                               .arg(table.name(), filter.whereClause(), s.message));
        gdb::setStatus(status, s);
        return;
    }
    // No row meeting the filter is not a failure: value stays '' and the status stays Ok. Only the
    // first row is read.
    if (!row.isNull())
        ARC_GetFieldValue(row, fieldName, value);
}

TDateTime frmInspex5_parseDate(const QString& text)
{
    // The dotted, slashed and dashed dates win over the plain number.
    const int dateNumber = strings_dateStringToInt(text);
    // The integer from strings_dateStringToInt is handed on as decimal text to
    // floatDateTimeStringToDateTime.
    if (dateNumber > 0)
        return floatDateTimeStringToDateTime(QString::number(dateNumber), QStringLiteral("frmInspex5_parseDate"));
    // ISO date-time "yyyy-mm-ddThh:mm[:ss[.fff]]" of newer transfers.
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{1,2})-(\\d{1,2})[T ](\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3})\\d*)?)?$"));
    // The text is trimmed before matching, and the pattern is anchored at both ends, so trailing
    // text prevents a match.
    const QRegularExpressionMatch m = iso.match(text.trimmed());
    if (m.hasMatch()) {
        const int year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
        const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt(), second = m.captured(6).toInt();
        const QString fraction = m.captured(7);
        // Milliseconds come from up to three captured digits padded on the right: "5" gives 500,
        // "12" gives 120, and "123456" gives 123 since \d* drops the rest.
        const int msec = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
        // Years before 1900 and impossible dates or times, such as 2023-02-30, give 0 rather than
        // falling through to the number form.
        if (year < 1900 || !isValidDate(year, month, day) || !isValidTime(hour, minute, second, msec))
            return 0;
        return encodeDate(year, month, day) + encodeTime(hour, minute, second, msec);
    }
    int number = 0;
    // The last form is a whole number from 19000001 on. "20230115.1030" fails tryStrToInt and
    // gives 0, as does "1234".
    if (strings_tryStrToInt(text, number) && number >= 19000001)
        return floatDateTimeStringToDateTime(text, QStringLiteral("frmInspex5_parseDate"));
    return 0;
}

// ---- edit sessions ----------------------------------------------------------------------------------

ArcApplicationExtension* ARC_FindApplicationExtension(const QString& progId)
{
    Q_UNUSED(progId);
    return nullptr;
}

ArcApplicationExtension* ARC_GetEditorExtension()
{
    const IDebugExitGuard guard = debugGuard_createExitGuard(QStringLiteral("ARC_GetEditorExtension"));
    return ARC_FindApplicationExtension(QStringLiteral("esriEditor.Editor"));
}

int ARC_StartEditSession(gdb::Workspace& workspace, bool withUndoRedo, gdb::Status* status)
{
    Q_UNUSED(withUndoRedo); // the workspace path never keeps undo and redo
    const IDebugExitGuard guard = debugGuard_createExitGuard(QStringLiteral("ARC_StartEditSession"));
    // The status starts as Ok; later lines replace it only with a failure or with an Ok that
    // carries a message.
    gdb::setStatus(status, gdb::Status::success());
    if (workspace.isNull()) {
        gdb::setStatus(status, gdb::Status::error(gdb::StatusCode::InvalidArgument, QStringLiteral("no workspace")));
        return ArcEditStart_Nothing;
    }
    if (workspace.isReadOnly()) {
        gdb::setStatus(status, gdb::Status::error(gdb::StatusCode::ReadOnly,
                                                  QStringLiteral("Die Datenbank \"%1\" kann nicht bearbeitet werden: %2")
                                                      .arg(workspace.pathName(), workspace.readOnlyReason())));
        return ArcEditStart_Nothing;
    }
    gdb::Status s;
    int result = ArcEditStart_Nothing;
    if (workspace.isBeingEdited()) {
        // The session was opened elsewhere, so only an operation is added, and result 1 tells the
        // stop not to save it.
        s = workspace.startEditOperation();
        if (s.ok())
            result = ArcEditStart_OperationOnly;
    } else {
        s = workspace.startEditing(false);
        if (s.ok()) {
            // A session started with something to say keeps saying it.
            const QString said = s.message;
            // The operation's status replaces s, so the session's message is kept beforehand and
            // put back when the operation starts.
            s = workspace.startEditOperation();
            if (s.ok()) {
                result = ArcEditStart_SessionStarted;
                s.message = said;
            } else {
                // A session without its operation is of no use to the caller: take it back.
                workspace.stopEditing(false);
            }
        }
    }
    if (!s.ok())
        debugMessage_write(kModule, 1, QStringLiteral("ARC_StartEditSession: %1").arg(s.message));
    // An Ok status without a message leaves the success set at the start.
    if (!s.ok() || !s.message.isEmpty())
        gdb::setStatus(status, s);
    return result;
}

int ARC_StopEditSession(const gdb::Workspace& workspace, int mode, const QString& operationName, bool abort,
                        gdb::Status* status)
{
    Q_UNUSED(operationName);
    Q_UNUSED(abort);
    const IDebugExitGuard guard = debugGuard_createExitGuard(QStringLiteral("ARC_StopEditSession"));
    gdb::setStatus(status, gdb::Status::success());
    // A null workspace and modes 0 and 2 change nothing and leave the status Ok.
    if (workspace.isNull() || (mode != ArcEditStart_OperationOnly && mode != ArcEditStart_SessionStarted))
        return 3;
    gdb::Status s = gdb::Workspace(workspace).stopEditOperation();
    // The session is saved only for mode 3, and only after its operation ended without error; a
    // failed operation end leaves the session open.
    if (s.ok() && mode == ArcEditStart_SessionStarted)
        s = gdb::Workspace(workspace).stopEditing(true);
    if (!s.ok())
        debugMessage_write(kModule, 1, QStringLiteral("ARC_StopEditSession: %1").arg(s.message));
    // A save that succeeded may still have something to say.
    gdb::setStatus(status, s);
    return 3;
}

void importRows_setDateField(FrmInspex5RowState& state, gdb::Row& row, const QString& column, const QString& text)
{
    const TDateTime date = frmInspex5_parseDate(text);
    // A text that is no date leaves the field untouched and says nothing.
    if (date <= 0)
        return;
    const gdb::Table table = row.table();
    if (table.isNull())
        return;
    // Looked up through the run's column cache but without the missing-column warning of
    // frmInspex5_setFieldValue; a missing column just ends the call.
    const int field = state.column(table, column).index;
    if (field < 0)
        return;
    // setDate stores the TDateTime itself, with no text conversion.
    const gdb::Status s = row.setDate(field, date);
    if (!s.ok())
        reportUnstoredValue(state, table, column, text, s);
}

void importRows_setVideoCounter(FrmInspex5RowState& st, gdb::Row& row, const QString& counter)
{
    // "hh:mm:ss:cc" is 11 characters, so a text of 10 characters or fewer, or one without ":", is
    // skipped.
    if (counter.length() <= 10 || !counter.contains(u':'))
        return;
    bool ok[4] = {};
    // Each part is two digits at a fixed offset of 0, 3, 6 or 9; the separators between them are
    // not checked.
    const int h = counter.mid(0, 2).toInt(&ok[0]);
    const int m = counter.mid(3, 2).toInt(&ok[1]);
    const int s = counter.mid(6, 2).toInt(&ok[2]);
    const int c = counter.mid(9, 2).toInt(&ok[3]);
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return;
    // cc counts hundredths, so each one is 10 ms. Example: "01:02:03:45" gives 3600000 + 120000 +
    // 3000 + 450 = 3723450 ms and 3723 s.
    const qint64 ms = qint64(h) * 3600000 + qint64(m) * 60000 + qint64(s) * 1000 + qint64(c) * 10;
    const qint64 seconds = qint64(h) * 3600 + qint64(m) * 60 + s;
    // Both writes go through frmInspex5_setFieldValue, so a missing column is warned about once
    // per run.
    frmInspex5_setFieldValue(st, row, QStringLiteral("videozaehler_ms"), QString::number(ms));
    frmInspex5_setFieldValue(st, row, QStringLiteral("videozaehler"), QString::number(seconds));
}
