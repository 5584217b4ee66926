#pragma once
// Basic types of the geodatabase layer: call status, field descriptions with the esri type codes,
// coded-value domains, subtypes and query filters. Nothing here depends on the library the layer is
// built on.

#include <QList>
#include <QString>
#include <QStringList>

namespace gdb {

// ---------------------------------------------------------------------------------------------
// Status of a call. Every operation of the layer reports one: either as its return value or
// through an optional out parameter, while the result itself keeps the "empty on failure" shape
// (a null handle, 0, '').

enum class StatusCode {
    Ok = 0,
    NotFound,          // no such workspace, table, field or row
    InvalidArgument,   // a bad index, an unusable value or path
    ConversionFailed,  // a value that does not fit the field type
    ReadOnly,          // the workspace or table cannot be written
    Locked,            // another program holds an edit or write lock
    NotEditing,        // an edit operation outside an edit session
    Unsupported,       // the workspace kind does not offer the operation
    DriverMissing,     // the needed driver is not available on this machine
    Failed,            // the underlying library reported an error
    DiskFull,          // the disk (or the user's quota) has no room for what was written
    Timeout,           // the database did not answer within the statement time limit
    ConnectionLost,    // the connection to the database server ended, and with it the open edit
                       // session: nothing since the last save is kept
    CommitUnknown,     // the connection ended during a save, and whether the server saved the
                       // session cannot be found out
    SavedPending,      // an edit session is saved, but the next open of the geodatabase puts it in place
    SavedByAnother,    // an edit session is saved, but another program took the geodatabase over once its
                       // save was recorded: that program (or the next open) completes the save, and this
                       // one writes nothing more
};

struct Status {
    StatusCode code = StatusCode::Ok;
    QString message;

    bool ok() const { return code == StatusCode::Ok; }
    explicit operator bool() const { return ok(); }

    static Status success() { return {}; }
    static Status error(StatusCode c, const QString& text) { return Status{c, text}; }
};

// Stores a status into an optional out parameter.
inline void setStatus(Status* out, const Status& s)
{
    if (out)
        *out = s;
}

// ---------------------------------------------------------------------------------------------
// Field types: the values of the esri field type enumeration.

enum class FieldType : int {
    SmallInteger = 0,
    Integer = 1,
    Single = 2,
    Double = 3,
    String = 4,
    Date = 5,
    OID = 6,
    Geometry = 7,
    Blob = 8,
    Raster = 9,
    GUID = 10,
    GlobalID = 11,
    XML = 12,
};

// "esriFieldTypeString" -> String; unknown names give -1 through ok=false.
FieldType fieldType_fromEsriName(const QString& name, bool* ok = nullptr);
QString fieldType_esriName(FieldType type);

struct Field {
    QString name;
    QString aliasName;
    FieldType type = FieldType::String;
    int length = 0;          // characters for strings, 38 for GUID and GlobalID, byte size otherwise
    bool nullable = true;
    QString domainName;      // coded-value or range domain of the field, '' for none
};

// Shape type of a table: the esri geometry type codes. Plain tables have None.
enum class ShapeType : int {
    None = 0,
    Point = 1,
    Multipoint = 2,
    Polyline = 3,
    Polygon = 4,
    MultiPatch = 9,
};

// ---------------------------------------------------------------------------------------------
// Coded-value domains and subtypes.

struct CodedValue {
    QString code;   // the code as text ("1", "B")
    QString name;   // its description
};

struct CodedDomain {
    QString name;
    QString description;
    FieldType fieldType = FieldType::String;
    QList<CodedValue> values;
    bool isNull() const { return name.isEmpty(); }
};

struct Subtype {
    int code = 0;
    QString name;
};

struct Subtypes {
    QString fieldName;          // '' when the table has no subtypes
    int defaultCode = 0;
    QList<Subtype> values;      // in the order of the table definition
    bool hasSubtype() const { return !fieldName.isEmpty(); }
};

// Reads the subtype field and the subtypes from a table definition XML (the form the geodatabase
// keeps per table). Missing or malformed parts give what could be read.
Subtypes subtypes_fromDefinitionXml(const QString& xml);

// ---------------------------------------------------------------------------------------------
// Query filter: a where clause in the attribute filter dialect of the workspace. The builders
// quote values as SQL string literals (every single quote doubled) and quote column names that
// are not plain identifiers, so that a value can never change the meaning of the clause. A filter
// built only from equality builders also remembers its conditions, so that a table with an
// in-memory index on one of the columns can answer it without a scan.
//
// String comparisons in the file geodatabase's filter dialect ignore the case of A-Z ("name='abc'"
// finds "ABC"), as the personal geodatabase did; the index follows the same rule.

class QueryFilter {
public:
    QueryFilter() = default;
    explicit QueryFilter(const QString& whereClause) : m_where(whereClause) {}

    const QString& whereClause() const { return m_where; }
    void setWhereClause(const QString& where);
    bool isEmpty() const { return m_where.trimmed().isEmpty(); }

    // col = 'value'
    static QueryFilter equals(const QString& column, const QString& value);
    // c1 = 'value' or c2 = 'value' or ...
    static QueryFilter equalsAny(const QStringList& columns, const QString& value);
    // Adds "and col = 'value'".
    QueryFilter& andEquals(const QString& column, const QString& value);

    // 'it''s' for it's.
    static QString quoteValue(const QString& value);
    // A plain identifier as it is; anything else in double quotes with doubled double quotes.
    static QString quoteColumn(const QString& column);

    // The rows whose text in one of the columns equals one of the values (compared as equals()
    // compares): "c1 in ('a', 'b') or c2 in ('a', 'b')"; no row for no column or no value. Meant for
    // long lists: the workspace answers it in one pass over the table (a file geodatabase reads only
    // the listed columns for it; an enterprise geodatabase binds the values as one array).
    static QueryFilter equalsAnyOf(const QStringList& columns, const QStringList& values);

    // The remembered equality conditions; empty for a hand-written clause. With anyOf set the
    // conditions are alternatives (or), otherwise they all must hold (and).
    struct Condition {
        QString column;
        QString value;
    };
    const QList<Condition>& conditions() const { return m_conditions; }
    bool conditionsAreAlternatives() const { return m_anyOf; }
    // The columns and values of equalsAnyOf (both empty for other filters).
    const QStringList& listColumns() const { return m_listColumns; }
    const QStringList& listValues() const { return m_listValues; }
    bool isValueList() const { return !m_listColumns.isEmpty(); }

    // The fields a cursor of the filter needs, as ArcObjects' SubFields: empty for every field. Rows
    // of such a cursor carry their object id and the named fields (the shape only when it is named);
    // the others may be left out (they then read as null), and such rows cannot be stored. Reading a
    // few columns of a large table is much cheaper than reading its whole rows. Names the table
    // lacks are ignored. (A hand-written clause that the file geodatabase evaluates reads whole rows.)
    void setSubFields(const QStringList& fields) { m_subFields = fields; }
    const QStringList& subFields() const { return m_subFields; }

private:
    QString m_where;
    QList<Condition> m_conditions;
    bool m_anyOf = false;
    QStringList m_listColumns;
    QStringList m_listValues;
    QStringList m_subFields;
};

// ---------------------------------------------------------------------------------------------
// Dates are kept as date-times of the engine: days since 30 December 1899 in the integer part, the
// time of day as the fraction.

// Reads "dd.mm.yyyy" (also d.m.yyyy, optionally followed by " hh:nn[:ss]"), "yyyymmdd" and
// "yyyy-mm-dd" (optionally with "Thh:nn:ss" or " hh:nn:ss"). Returns false for anything else or an
// invalid calendar date.
bool date_fromText(const QString& text, double* dateTime);
// "dd.mm.yyyy", with " hh:nn:ss" only when the time of day is not midnight.
QString date_toText(double dateTime);
double date_encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                   int msec = 0);
void date_decode(double dateTime, int* year, int* month, int* day, int* hour, int* minute,
                 int* second, int* msec);

// ---------------------------------------------------------------------------------------------
// Trace hook. The layer writes its trace lines (module "gdb") through this function when one is
// installed; the start-up of a higher layer installs it. Passwords never reach it.

using TraceHook = void (*)(const QString& module, int level, const QString& text);
void setTraceHook(TraceHook hook);

} // namespace gdb
