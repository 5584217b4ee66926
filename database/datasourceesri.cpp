// The one open geodatabase workspace of the process, the file test and the value lists of columns.

#include "database/datasourceesri.h"

#include "database/arcgisinitialize.h"
#include "database/sdeconnection.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/textfold.h"

#include <QHash>

namespace {

const QString kModule = QStringLiteral("datasourceEsri");

// One value list read for the wizard; no list when the column has none.
struct TLookupDef {
    QString tablename;  // as asked, A-Z lower-cased
    QString colname;    // as asked, A-Z lower-cased
    // No value means the column was looked up and has no list. That miss is cached like a found
    // list.
    std::optional<TStringList> slValues;
};

// All module state lives in one function-local static. initialize and finalize reset it by
// assigning a fresh instance.
struct EsriState {
    gdb::Workspace workspace;
    QString workspaceFile;   // as the caller gave it
    // Later names are compared with this after resolveOnDisk, so a differently cased path to the
    // same workspace reuses it.
    QString workspaceKey;    // the path it resolved to, for finding it again
    QString qualifier;
    // Why the last real open attempt failed. It is cleared at the start of each attempt and left
    // unchanged when an open workspace is reused.
    QString lastOpenError;
    // A status message from a successful open (tables were set back or noted). It is cleared
    // whenever a workspace is reused or opened again.
    QString lastOpenNote;
    gdb::Table lookupTable;
    std::vector<TLookupDef> lookupDefs;
    // Keyed by the resolved path. Answers are cached for the rest of the state's life, false ones
    // included.
    QHash<QString, bool> isEsriFileCache;
    // Makes bindRuntime be requested at most once per state from here.
    bool runtimeRequested = false;
    // 0 means the version has not been read yet or is unavailable. Only a positive value is kept.
    double arcGisVersion = 0;
};

EsriState& state()
{
    static EsriState s;
    return s;
}

bool isActiveName(const QString& fileName)
{
    // The active name stands for the open workspace whatever its path. Names are compared with
    // text_sameText.
    return text_sameText(fileName, QStringView(datasourceEsri_activeName));
}

// The name as the file system spells it (letter-case fallback per segment); the name itself when
// nothing exists there.
QString resolveOnDisk(const QString& fileName)
{
    if (fileName.isEmpty())
        return fileName;
    // A file is tried first, then a folder, because a .gdb workspace is a folder.
    QString found = fileFunc_findExistingFile(fileName);
    if (found.isEmpty())
        found = fileFunc_findExistingFolder(fileName);
    return found.isEmpty() ? fileName : found;
}

QString lowerExt(const QString& fileName)
{
    return text_lowerAZ(fileFunc_extractFileExt(fileName));
}

QString usedLanguage()
{
    // Language may be null, and an empty language falls back to "de".
    const QString lang = Language ? Language->UsedLanguage() : QString();
    return lang.isEmpty() ? QStringLiteral("de") : lang;
}

QString stripOwner(const QString& tableName)
{
    // Everything up to the last dot is dropped: "owner.table" gives "table" and "a.b.c" gives "c".
    const qsizetype dot = tableName.lastIndexOf(u'.');
    return dot >= 0 ? tableName.mid(dot + 1) : tableName;
}

// A table of the open workspace by name, and failing that qualifier + "." + name.
gdb::Table openQualifiedTable(const QString& name)
{
    EsriState& s = state();
    if (s.workspace.isNull() || name.isEmpty())
        return gdb::Table();
    // The plain name is tried first. The qualified name is tried only when that fails and a
    // qualifier is set; qualifier "gis" with "kv_lookup" tries "gis.kv_lookup".
    gdb::Table t = s.workspace.openTable(name);
    if (t.isNull() && !s.qualifier.isEmpty())
        t = s.workspace.openTable(s.qualifier + u'.' + name);
    return t;
}

QString rowText(const gdb::Row& row, int fieldIndex)
{
    // A missing field index and a failed read both give ''.
    if (fieldIndex < 0)
        return QString();
    gdb::Status st;
    const QString v = row.valueText(fieldIndex, &st);
    return st.ok() ? v : QString();
}

// The columns of kv_lookup.
struct LookupColumns {
    // Each index is -1 when kv_lookup lacks that field, and rowText then reads it as ''.
    int dataTable = -1, dataRef = -1, lookupTable = -1, lookupRef = -1, lookupDescription = -1, languageCode = -1;
    explicit LookupColumns(const gdb::Table& t)
    {
        dataTable = t.findField(QStringLiteral("data_table"));
        dataRef = t.findField(QStringLiteral("data_ref"));
        lookupTable = t.findField(QStringLiteral("lookup_table"));
        lookupRef = t.findField(QStringLiteral("lookup_ref"));
        lookupDescription = t.findField(QStringLiteral("lookup_description"));
        languageCode = t.findField(QStringLiteral("language_code"));
    }
};

// Walks every row of a table; false (with the status) when the walk failed.
template <class F>
bool forEachRow(const gdb::Table& table, const gdb::QueryFilter& filter, gdb::Status& status, F&& f)
{
    gdb::Cursor cursor = table.search(filter, &status);
    // A null cursor ends the walk as failed, with the status set by search.
    if (cursor.isNull())
        return false;
    for (;;) {
        gdb::Row row = cursor.next(&status);
        // A null row ends the walk. Its status tells a normal end from a failed read.
        if (row.isNull())
            return status.ok();
        f(row);
    }
}

// The pairs code "=" description of a lookup table, rows with an empty part left out.
bool readLookupPairs(const gdb::Table& table, const QString& refName, const QString& descrName,
                     std::vector<std::pair<QString, QString>>& pairs, gdb::Status& status)
{
    // A missing field gives index -1 and so '' for every row, which drops all rows.
    const int refIdx = table.findField(refName);
    const int descrIdx = table.findField(descrName);
    return forEachRow(table, gdb::QueryFilter(), status, [&](const gdb::Row& row) {
        const QString code = rowText(row, refIdx);
        const QString descr = rowText(row, descrIdx);
        if (!code.isEmpty() && !descr.isEmpty())
            pairs.emplace_back(code, descr);
    });
}

// The value list of a column from the coded-value domain of its field: lines of code "=" description
// in the order of the domain, entries with an empty code or description left out. No value when the
// table, the field or a domain with entries is missing. "owner.table" falls back to the plain name.
std::optional<TStringList> domainLookupList(const QString& tableName, const QString& colName)
{
    gdb::Table table = openQualifiedTable(tableName);
    const QString strippedTable = stripOwner(tableName);
    if (table.isNull() && strippedTable != tableName)
        table = openQualifiedTable(strippedTable);
    if (table.isNull())
        return std::nullopt;
    const int fieldIndex = table.findField(colName);
    if (fieldIndex < 0)
        return std::nullopt;
    TStringList list;
    // Entries keep the domain's order, and only entries with both code and name are added.
    for (const gdb::CodedValue& cv : table.fieldDomain(fieldIndex).values)
        if (!cv.code.isEmpty() && !cv.name.isEmpty())
            list.add(cv.code + u'=' + cv.name);
    // An empty list is reported as no list, so the caller keeps no empty result.
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

} // namespace

std::vector<TEsriChangeBuffer> datasourceEsri_changeBuffer;

void datasourceEsri_clearChangeBuffer()
{
    datasourceEsri_changeBuffer.clear();
}

void datasourceEsri_initialize()
{
    // Assigning a fresh state drops the workspace, the lookup table and every cache at once.
    state() = EsriState();
    datasourceEsri_changeBuffer.clear();
}

void datasourceEsri_finalize()
{
    state() = EsriState();
    datasourceEsri_changeBuffer.clear();
}

double datasourceEsri_getArcGisVersion()
{
    EsriState& s = state();
    // While the version is 0 it is read again on every call, so a missing runtime is asked for
    // each time. A positive version is cached.
    if (!(s.arcGisVersion > 0))
        s.arcGisVersion = arcGisInitialize_getInstalledVersion();
    return s.arcGisVersion;
}

void datasourceEsri_getWorkspace(const QString& fileName, gdb::Workspace& workspace)
{
    workspace = gdb::Workspace();
    EsriState& s = state();
    try {
        // With no runtime version the workspace stays null and no error is recorded.
        if (!(datasourceEsri_getArcGisVersion() > 0))
            return;
        if (!s.runtimeRequested) {
            debugMessage_setProgressText(QStringLiteral("Initialize ArcGIS..."));
            s.runtimeRequested = true;
            // The binding is requested once per state, and its result is not checked here.
            arcGisInitialize_bindRuntime();
        }
        const QString key = resolveOnDisk(fileName);
        if (!s.workspace.isNull() && (isActiveName(fileName) || key == s.workspaceKey)) {
            // Already open: nothing was done to it now.
            s.lastOpenNote.clear();
            workspace = s.workspace;
            return;
        }

        debugMessage_setProgressText(QStringLiteral("Open Workspace..."));
        // Only one workspace is open at a time. Opening another first closes the current one
        // together with its value-list cache.
        datasourceEsri_closeWorkspace();
        s.lastOpenError.clear();
        s.lastOpenNote.clear();

        const QString ext = lowerExt(fileName);
        if (ext == QLatin1String(".sde")) {
            TSdeConnection connection;
            QString error;
            // An .sde file is read as connection settings, and a read failure becomes the open
            // error with no workspace.
            if (!sdeConnection_read(key, connection, &error)) {
                s.lastOpenError = error;
            } else {
                const gdb::PostgresConnection pg = connection.postgres(fileName);
                gdb::Status status;
                s.workspace = gdb::Workspace::openPostgres(pg, &status);
                if (s.workspace.isNull()) {
                    s.lastOpenError = status.message;
                } else {
                    // Tables are named with the owner in front: the schema, else the user.
                    s.qualifier = connection.qualifier();
                    // The database opened, and a run of this program that ended during an edit
                    // session on it is told of, with what it had saved: the user is told.
                    if (!status.message.isEmpty()) {
                        s.lastOpenNote = status.message;
                        debugMessage_write(kModule, 0, status.message);
                    }
                }
            }
        } else if (ext == QLatin1String(".gdb") || ext == QLatin1String(".gdbtable") || ext == QLatin1String(".shp")
                   || ext == QLatin1String(".mdb")) {
            gdb::Status status;
            // File-based workspaces open from the resolved path.
            s.workspace = gdb::Workspace::open(key, &status);
            if (s.workspace.isNull())
                s.lastOpenError = status.message;
            else if (!status.message.isEmpty()) {
                // The geodatabase opened, but something was done to it first (tables of an edit
                // session a killed process left behind were set back): the user is told.
                s.lastOpenNote = status.message;
                debugMessage_write(kModule, 0, status.message);
            }
        } else {
            // Any other extension is an error, and the workspace stays null.
            s.lastOpenError = QStringLiteral("No geodatabase workspace for %1").arg(fileName);
        }
        if (!s.lastOpenError.isEmpty())
            debugMessage_write(kModule, 3, QStringLiteral("Open workspace \"%1\" failed: %2").arg(fileName, s.lastOpenError));

        if (!s.workspace.isNull()) {
            // kv_lookup is opened with each new workspace. A missing one is only noted in the
            // trace.
            s.lookupTable = openQualifiedTable(QStringLiteral("kv_lookup"));
            debugMessage_write(kModule, 4, QStringLiteral("Workspace \"%1\" opened%2")
                                               .arg(s.workspace.pathName(),
                                                    s.lookupTable.isNull() ? QStringLiteral(" (no kv_lookup)") : QString()));
        }
        workspace = s.workspace;
        // The name and key are recorded even after a failed open. The reuse test above also needs
        // a non-null workspace, so the next call tries again.
        s.workspaceFile = fileName;
        s.workspaceKey = key;
    } catch (...) {
        // After an exception the caller gets whatever workspace the state holds, which may be
        // null.
        workspace = s.workspace;
    }
}

void datasourceEsri_openWorkspace(const QString& fileName)
{
    gdb::Workspace ignored;
    datasourceEsri_getWorkspace(fileName, ignored);
}

void datasourceEsri_closeWorkspace()
{
    EsriState& s = state();
    // Everything tied to the workspace is cleared, including the cached value lists read from its
    // tables. The file cache and the runtime state are kept.
    s.lookupTable = gdb::Table();
    s.workspace = gdb::Workspace();
    s.lookupDefs.clear();
    s.qualifier.clear();
    s.workspaceFile.clear();
    s.workspaceKey.clear();
}

void datasourceEsri_getActiveWorkspace(gdb::Workspace& workspace)
{
    workspace = state().workspace;
}

QString datasourceEsri_getWorkspaceFile()
{
    return state().workspaceFile;
}

QString datasourceEsri_getQualifier()
{
    return state().qualifier;
}

QString datasourceEsri_getLastOpenError()
{
    return state().lastOpenError;
}

QString datasourceEsri_getLastOpenNote()
{
    return state().lastOpenNote;
}

bool datasourceEsri_isEsriFile(const QString& fileName)
{
    EsriState& s = state();
    // The active name is answered by whether a workspace is open, and that answer is not cached.
    if (isActiveName(fileName))
        return !s.workspace.isNull();
    const QString key = resolveOnDisk(fileName);
    const auto cached = s.isEsriFileCache.constFind(key);
    if (cached != s.isEsriFileCache.constEnd())
        return cached.value();

    bool r = false;
    try {
        const QString ext = lowerExt(fileName);
        if (ext == QLatin1String(".mdb")) {
            // A personal geodatabase is an Access file that the geodatabase layer opens; other Access
            // files (and machines without the driver) give false.
            if (fileFunc_fileExists(key)) {
                gdb::Status status;
                r = !gdb::Workspace::open(key, &status).isNull();
            }
        } else if (ext == QLatin1String(".sde") || ext == QLatin1String(".gdbtable") || ext == QLatin1String(".shp")) {
            // These extensions are accepted by extension alone, without checking that the file
            // exists.
            r = true;
        } else if (ext == QLatin1String(".gdb")) {
            r = fileFunc_folderExists(key);
        }
        // Every positive answer also needs a runtime version. The answer is cached, false
        // included, so a runtime that appears later in the run is not seen for that path.
        r = r && datasourceEsri_getArcGisVersion() > 0;
    } catch (...) {
        r = false;
    }
    s.isEsriFileCache.insert(key, r);
    debugMessage_write(kModule, 5, QStringLiteral("datasourceEsri_isEsriFile(%1) -> %2")
                                       .arg(fileName, r ? QStringLiteral("true") : QStringLiteral("false")));
    return r;
}

std::optional<TStringList> datasourceEsri_getLookupList(const QString& tableName, const QString& colName)
{
    EsriState& s = state();
    std::optional<TStringList> result;
    // Without a workspace the result is no list, and nothing is cached.
    if (s.workspace.isNull())
        return result;
    const QString lowerTable = text_lowerAZ(tableName);
    const QString lowerCol = text_lowerAZ(colName);
    // The cache is keyed by A-Z lower-cased names, and a cached miss is returned as no list.
    for (const TLookupDef& def : s.lookupDefs)
        if (def.tablename == lowerTable && def.colname == lowerCol)
            return def.slValues;
    // The entry is added before reading, so an empty or failed read is cached as well. It is held
    // by index and written through defIndex.
    s.lookupDefs.push_back(TLookupDef{lowerTable, lowerCol, std::nullopt});
    const size_t defIndex = s.lookupDefs.size() - 1;
    try {
        const QString language = usedLanguage();
        const QString strippedTable = stripOwner(tableName);
        const gdb::Table lookup = s.lookupTable;
        const LookupColumns cols(lookup);
        gdb::Status status;
        QString failure;
        // A missing kv_lookup counts as a successful walk with no matching rows, which leads to
        // the domain fallback below.
        const bool ok = lookup.isNull() || forEachRow(lookup, gdb::QueryFilter(), status, [&](const gdb::Row& row) {
            // A row must match the table name without owner, the used language and the column,
            // each compared with text_sameText.
            if (!text_sameText(rowText(row, cols.dataTable), strippedTable)
                || !text_sameText(rowText(row, cols.languageCode), language)
                || !text_sameText(rowText(row, cols.dataRef), colName))
                return;
            const gdb::Table values = openQualifiedTable(rowText(row, cols.lookupTable));
            if (values.isNull())
                return;
            std::vector<std::pair<QString, QString>> pairs;
            gdb::Status readStatus;
            if (!readLookupPairs(values, rowText(row, cols.lookupRef), rowText(row, cols.lookupDescription), pairs,
                                 readStatus))
                failure = readStatus.message;
            TStringList list;
            for (const auto& [code, descr] : pairs)
                list.add(code + u'=' + descr);
            // Each matching row replaces the list, so the last match wins. After a failed read,
            // the pairs read so far are still stored.
            s.lookupDefs[defIndex].slValues = list;
            result = list;
        });
        if (!ok)
            failure = status.message;
        if (!failure.isEmpty())
            debugMessage_write(kModule, 0, QStringLiteral("Error: datasourceEsri_getLookupList ") + failure);
        // A column without a list in kv_lookup (or a workspace without kv_lookup) offers the codes
        // of its field's coded-value domain.
        if (!result) {
            // The fallback result, possibly no list, is cached as well.
            result = domainLookupList(tableName, colName);
            s.lookupDefs[defIndex].slValues = result;
        }
    } catch (...) {
        debugMessage_write(kModule, 0, QStringLiteral("Error: datasourceEsri_getLookupList"));
    }
    return result;
}

// Fills the domain values of the layer's columns, first from kv_lookup and then from the table's
// coded-value domains and subtypes. A column that already has values is never changed.
void readLookupsForTable(TGeoSet& geoSet, int layerIndex, const gdb::Table& table)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer || table.isNull())
        return;
    EsriState& s = state();

    // Pass 1: kv_lookup.
    if (!s.lookupTable.isNull()) {
        try {
            const QString language = usedLanguage();
            const QString strippedTable = stripOwner(layer->tableName);
            const LookupColumns cols(s.lookupTable);
            gdb::Status status;
            QString failure;
            const bool ok = forEachRow(s.lookupTable, gdb::QueryFilter(), status, [&](const gdb::Row& row) {
                if (!text_sameText(rowText(row, cols.dataTable), strippedTable)
                    || !text_sameText(rowText(row, cols.languageCode), language))
                    return;
                const int colIndex = geoData_getColIndex(geoSet, layerIndex, rowText(row, cols.dataRef));
                // A column that already has values is skipped, so here the first matching
                // kv_lookup row wins.
                if (colIndex < 0 || !layer->aColumns[size_t(colIndex)].aDomainValues.empty())
                    return;
                const gdb::Table values = openQualifiedTable(rowText(row, cols.lookupTable));
                if (values.isNull())
                    return;
                std::vector<std::pair<QString, QString>> pairs;
                gdb::Status readStatus;
                if (!readLookupPairs(values, rowText(row, cols.lookupRef), rowText(row, cols.lookupDescription),
                                     pairs, readStatus))
                    failure = readStatus.message;
                auto& domain = layer->aColumns[size_t(colIndex)].aDomainValues;
                // A read that failed part way still adds the pairs read before the failure.
                domain.reserve(pairs.size());
                for (const auto& [code, descr] : pairs)
                    domain.push_back(TDomainValue{code, descr});
            });
            if (!ok)
                failure = status.message;
            if (!failure.isEmpty())
                debugMessage_write(kModule, 0, QStringLiteral("Error: readLookupsForTable ") + failure);
        } catch (...) {
            debugMessage_write(kModule, 0, QStringLiteral("Error: readLookupsForTable"));
        }
    }

    // Pass 2: coded-value domains and subtypes of the geodatabase.
    const gdb::Subtypes subtypes = table.subtypes();
    // The subtype field applies only when the table has subtypes. Otherwise every column goes to
    // the domain branch.
    const QString subtypeField = subtypes.hasSubtype() ? subtypes.fieldName : QString();
    for (TColumn& column : layer->aColumns) {
        if (!column.aDomainValues.empty())
            continue;
        if (subtypeField.isEmpty() || !text_sameText(column.name, subtypeField)) {
            // Columns other than the subtype field get the coded values of their field's domain,
            // in the domain's order.
            const int fieldIndex = table.findField(column.name);
            if (fieldIndex < 0)
                continue;
            const gdb::CodedDomain domain = table.fieldDomain(fieldIndex);
            for (const gdb::CodedValue& cv : domain.values)
                column.aDomainValues.push_back(TDomainValue{cv.code, cv.name});
        } else {
            // The subtype column gets pairs of code number and name, stopping at the first
            // negative code or empty name.
            for (const gdb::Subtype& st : subtypes.values) {
                if (st.code < 0 || st.name.isEmpty())
                    break;
                column.aDomainValues.push_back(TDomainValue{QString::number(st.code), st.name});
            }
        }
    }
}
