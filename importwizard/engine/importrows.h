#pragma once
// Row and edit-session helpers of the import: reading and writing a field of a row by its name with
// the conversion chosen by the field's type, reading a field of the first row that meets a where
// clause, reading the dates of a transfer file, and bracketing the writes in an edit session.
//
// Two groups: the ARC_ routines are generic geodatabase helpers that know nothing of the import; the
// frmInspex5_ routines belong to the import and report into its validation list.
//
// The ArcGIS desktop editor (the host application's editing extension) does not exist on this
// platform: ARC_FindApplicationExtension and ARC_GetEditorExtension always give nil, so edit
// sessions always go directly through the workspace, and start results are 0, 1 or 3.
//
// Trace lines use the module "Inspex".

#include "foundation/datetime.h"
#include "platform/gdb/gdb.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// ---- reading and writing a field by name ----------------------------------------------------------

// The field's value as text ('' when the row is null, the field is missing or its value is null):
// integers in decimal, numbers with "." as separator, dates "dd.mm.yyyy" (with " hh:nn:ss" when the
// time is not midnight), texts unchanged.
void ARC_GetFieldValue(const gdb::Row& row, const QString& fieldName, QString& value);

// Writes the text into the field with the conversion of its type:
//   ''                            stored as an empty value (null on non-text fields), never reported
//   small integer, integer        the whole text as a 32-bit integer ("12", not "12.0" or "1 2")
//   single, double                the first "," and the first "." taken as decimal separators; so
//                                 "12,5" and "12.5" both give 12.5, "1,234.5" is no number
//   string, GUID                  cut to the field's length in characters (length 0: no limit)
//   other types                   the text as it is; date fields take "dd.mm.yyyy", "yyyymmdd" and
//                                 "yyyy-mm-dd"
// A text that is no number, and a value the field does not take, leave the field as it was. The
// status says why (NotFound for a missing field, ConversionFailed for a text that is no number).
// The caller decides whether to report it; the generic routine says nothing.
gdb::Status ARC_SetFieldValue(gdb::Row& row, const QString& fieldName, const QString& value);

// The first length characters of text (a character outside the basic plane counts as one and is
// never split); the whole text for a length of 0 or less, which stands for a text column without a
// width.
QString ARC_cutToFieldLength(const QString& text, int length);
// A number as the import reads it from a transfer: the first "," and the first "." each taken as the
// decimal separator. False for no number.
bool importRows_parseNumber(const QString& text, double& value);

// ---- the import's writes with warnings ------------------------------------------------------------

// What the import's field writes report into, for one import run.
struct FrmInspex5RowState {
    // Keys "table.column" (lower case, A-Z folded) of columns for which no missing-column warning is
    // given (any longer). The run presets the keys of columns that may be missing without a word;
    // frmInspex5_setFieldValue adds every column it has warned about.
    QSet<QString> slWarnedColumns;
    // Appends a line to the validation list of the run; may be empty (lines are then only logged).
    std::function<void(const QString&)> addValidationLine;
    // The designation of the inspection whose rows are being written ('' for the order), named in the
    // line of a text cut to its column.
    QString inspection;

    // Adds the key of a table and column (any case; an owner before the table name is dropped).
    void presetWarnedColumn(const QString& tableName, const QString& columnName);
    bool isWarnedColumn(const QString& tableName, const QString& columnName) const;
    // Forgets the warned columns and the columns looked up (a new run).
    void reset();

    // A column of a table as the writes find it: looked up once per table and name, then kept.
    struct Column {
        QString name;            // as asked for
        int index = -1;          // field index; -1 when the table lacks the column
        gdb::Field field;
        QString warnedKey;       // "table.column" of a missing column
        bool warned = false;     // its key is in slWarnedColumns
        QString missing;         // the status message of a missing column
    };
    Column& column(const gdb::Table& table, const QString& name);
    QString tableNameOf(const gdb::Table& table);

private:
    struct TableColumns {
        gdb::Table table;
        QString tableName;       // as the warnings give it
        std::vector<std::unique_ptr<Column>> columns;
        QHash<QString, Column*> byName;
        // By where the characters of the name asked for are: the writes name their columns with
        // literals, which stay in place, so that most look-ups need no hash of the text.
        QHash<const QChar*, Column*> byText;
    };
    TableColumns& columnsOf(const gdb::Table& table);
    std::vector<std::unique_ptr<TableColumns>> m_tables;
};

// The table name as the warnings give it: the dataset name with everything up to and including its
// last "." removed (an owner or database qualifier is dropped).
QString frmInspex5_tableNameOf(const QString& datasetName);
// The key of a table and column in FrmInspex5RowState::slWarnedColumns.
QString frmInspex5_warnedColumnKey(const QString& tableName, const QString& columnName);

// ARC_SetFieldValue with reports:
//   - a missing column gives, once per table and column and run (never for a preset key), the
//     validation line 'WARNING: column "<column>" does not exist in table "<table>".';
//   - a value that cannot be stored (no number for a numeric field, a value the geodatabase does not
//     take) gives, every time, the validation line
//     'WARNING: can not store value "<value>" in table "<table>", column "<column>".', which is also
//     shown in the log;
//   - a text stored cut to the length of its string or GUID column gives, every time, the validation
//     line 'WARNUNG: Wert "<whole value>" in Tabelle "<table>", Spalte "<column>" auf <length> Zeichen
//     gekürzt (Untersuchung "<inspection>").' (without the part in brackets for the order's row).
// An empty value is never reported. Returns the status of the write (Ok when the value is stored).
// The table's columns are looked up once per state (run) and name.
gdb::Status frmInspex5_setFieldValue(FrmInspex5RowState& state, gdb::Row& row, const QString& fieldName,
                                     const QString& value);

// The field's value (as ARC_GetFieldValue) of the first row that meets the where clause; '' when
// the table is null, the clause is empty, no row meets it or the search fails (the status then says
// why). Values in the clause must be SQL string literals (gdb::QueryFilter::quoteValue); the filter
// form takes the equality builders of gdb::QueryFilter, which tables with an index answer without
// a scan.
void frmInspex5_getFirstRowValue(const gdb::Table& table, const QString& fieldName,
                                 const QString& whereClause, QString& value,
                                 gdb::Status* status = nullptr);
void frmInspex5_getFirstRowValue(const gdb::Table& table, const QString& fieldName,
                                 const gdb::QueryFilter& filter, QString& value,
                                 gdb::Status* status = nullptr);

// A date of the transfer file: "yyyymmdd" (from 19000101 on), "d.m.yyyy", "d/m/yyyy", "yyyy-m-d",
// and the ISO date-time "yyyy-mm-ddThh:mm[:ss[.fff]]" (also with a blank instead of "T"), which
// keeps its time of day. 0 means no date (an empty text, another form, an invalid date, a number
// with a fraction such as "20230115.1030").
TDateTime frmInspex5_parseDate(const QString& text);

// A transfer date straight into a date field of the row, without text conversion and without a
// warning for a missing field; a text that is no date leaves the field as it is. A date the field
// does not take gives the can-not-store line of frmInspex5_setFieldValue with the transfer's text.
void importRows_setDateField(FrmInspex5RowState& state, gdb::Row& row, const QString& column, const QString& text);

// A video counter "hh:mm:ss:cc" (longer than 10 characters, holding a ":") into the columns
// "videozaehler_ms" (milliseconds) and "videozaehler" (whole seconds); nothing is written when a part
// is no whole number.
void importRows_setVideoCounter(FrmInspex5RowState& state, gdb::Row& row, const QString& counter);

// ---- edit sessions ----------------------------------------------------------------------------------

// An extension of the host desktop application. None exists on this platform.
class ArcApplicationExtension {
public:
    virtual ~ArcApplicationExtension() = default;
};

// The host application's extension of the ProgID; nil when the program does not run inside a
// desktop application, which is always the case here.
ArcApplicationExtension* ARC_FindApplicationExtension(const QString& progId);
// The desktop editor ("esriEditor.Editor"); nil (see above).
ArcApplicationExtension* ARC_GetEditorExtension();

// Start results, later handed back to ARC_StopEditSession as its mode.
enum ArcEditStart : int {
    ArcEditStart_Nothing = 0,          // nothing was started
    ArcEditStart_OperationOnly = 1,    // the workspace was already being edited: only an operation
    ArcEditStart_EditorMoved = 2,      // (desktop editor only) the editor moved to this workspace
    ArcEditStart_SessionStarted = 3,   // an edit session and an operation were started
};

// Starts editing the workspace: when it is already being edited, only an edit operation (1);
// otherwise an edit session without undo and redo, whatever withUndoRedo says, and an edit
// operation (3). 0 when the workspace is null or cannot be edited (read only), or the session
// cannot be started (another program holds a lock); the status says why. A session started with
// something for the user to know (no record of it can be kept) gives Ok with that message.
int ARC_StartEditSession(gdb::Workspace& workspace, bool withUndoRedo, gdb::Status* status = nullptr);

// Ends what a start did, the start result given as mode: mode 1 ends the edit operation only (the
// session stays with whoever opened it); mode 3 ends the operation and saves the session; other
// modes do nothing. abort is only meaningful with a desktop editor and is ignored here. Returns 3
// (callers do not read it); the status tells whether the save succeeded: a save that fails (e.g.
// because another program took a lock) leaves the session open, and the caller must report it and
// save again or discard the session. A save that succeeded may carry a message (Ok with a text:
// something it left behind that the user should know of).
int ARC_StopEditSession(const gdb::Workspace& workspace, int mode, const QString& operationName, bool abort,
                        gdb::Status* status = nullptr);
