// Tables, rows and cursors of the geodatabase layer.
//
// An OGR layer has one reading position. A cursor streams from the layer while nothing else needs
// it; when another cursor, a row count or an index build takes the layer over, the streaming cursor
// first collects the object ids it has still to deliver and then fetches its rows by id. So any
// number of cursors on one table stay independent.

#include "platform/gdb/gdbprivate.h"

#include <QDateTime>
#include <QFile>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

namespace gdb {

// --- TableImpl ---------------------------------------------------------------------------------

int TableImpl::findField(const QString& name) const
{
    // Writers look the same few names up for every row: the answers are kept, each with the number
    // of fields it was found among.
    const auto known = fieldLookup.constFind(name);
    // A cached answer counts only while the table still has the field count it was found with; an
    // entry {3, 10} is ignored once a field is added and the count is 11, and the name is searched
    // again.
    if (known != fieldLookup.constEnd() && known->second == fields.size())
        return known->first;
    // An exact match is looked for first, so with fields "Name" and "NAME" a lookup of "NAME"
    // returns the second field even though the case-insensitive loop would reach "Name" first.
    int found = -1;
    for (int i = 0; i < fields.size() && found < 0; ++i)
        if (fields[i].name == name)
            found = i;
    for (int i = 0; i < fields.size() && found < 0; ++i)
        if (platform_sameAZ(fields[i].name, name))
            found = i;
    // Misses are cached as -1 too; past 4096 names nothing more is cached and every further lookup
    // searches the fields.
    if (fieldLookup.size() < 4096)
        fieldLookup.insert(name, {found, int(fields.size())});
    return found;
}

// After a store of a new row, the row's fid waits in unsettledFid and is read back here before the
// layer serves anything else.
void TableImpl::settle()
{
    if (unsettledFid <= 0)
        return;
    const qint64 fid = unsettledFid;
    // Cleared before reading fields: readFields can reach claimLayer, which calls settle again,
    // and this stops that call at once.
    unsettledFid = 0;
    // An empty flag string un-ignores every field, so the row is read back whole.
    readFields(QByteArray());
    const OGRFeatureUniquePtr readBack(layer->GetFeature(fid));
}

// Builds one '0' or '1' per OGR field plus a last character for the geometry; with three OGR
// fields, naming the field at OGR index 1 and the shape gives "0101". An empty result means "all
// fields".
QByteArray TableImpl::fieldFlags(const QStringList& names) const
{
    if (names.isEmpty() || !layer)
        return QByteArray();
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    QByteArray flags(defn->GetFieldCount() + 1, '0');
    for (const QString& n : names) {
        const int fi = findField(n);
        // Unknown names are skipped, so a list naming no existing field yields all '0', which
        // hides every column, not none.
        if (fi < 0)
            continue;
        // Fields with a negative OGR index other than the shape, such as the object id, set no
        // flag; the id is always delivered by OGR.
        const int og = ogrIndex[fi];
        if (og >= 0 && og < defn->GetFieldCount())
            flags[og] = '1';
        else if (og == kShape)
            flags[flags.size() - 1] = '1';
    }
    return flags;
}

void TableImpl::readFields(const QByteArray& flags)
{
    // layerFields remembers what the layer was last told, so repeated reads with one set cost no
    // OGR call.
    if (flags == layerFields)
        return;
    // Changing the ignored fields under a streaming cursor that wants other fields would alter the
    // rows it still has to deliver, so it is first turned into a list of ids.
    if (streamingOwner && streamingOwner->fields != flags)
        claimLayer(nullptr);
    if (flags.isEmpty()) {
        layer->SetIgnoredFields(nullptr);
    } else {
        OGRFeatureDefn* defn = layer->GetLayerDefn();
        std::vector<const char*> ignored;
        // The last flag belongs to the geometry and is left out of this loop; a flag string
        // shorter than the field count leaves the remaining fields read.
        for (int i = 0; i < defn->GetFieldCount() && i < flags.size() - 1; ++i)
            if (flags[i] == '0')
                ignored.push_back(defn->GetFieldDefn(i)->GetNameRef());
        if (defn->GetGeomFieldCount() > 0 && flags.back() == '0')
            ignored.push_back("OGR_GEOMETRY");
        // SetIgnoredFields takes a null-terminated list of names.
        ignored.push_back(nullptr);
        layer->SetIgnoredFields(ignored.data());
    }
    layerFields = flags;
}

// Settles first so a freshly created row is read back before another reader moves the layer.
void TableImpl::claimLayer(CursorImpl* newOwner)
{
    settle();
    // Claiming for the cursor that already owns the layer keeps it streaming; any other owner
    // collects its remaining ids.
    if (streamingOwner && streamingOwner != newOwner) {
        CursorImpl* old = streamingOwner;
        // The owner is cleared before detach, whose settle and reading would otherwise find it
        // still registered as streaming.
        streamingOwner = nullptr;
        old->detach();
    }
    streamingOwner = newOwner;
}

// Keeps the set of indexed columns and only drops their contents; each is rebuilt on its next use
// by buildIndex.
void TableImpl::invalidateIndexes()
{
    if (indexes.isEmpty())
        return;
    for (auto it = indexes.begin(); it != indexes.end(); ++it) {
        it.value().built = false;
        it.value().fids.clear();
    }
}

// GDAL 3.6.2 can write a changed row over its neighbour when it puts the row into space that an
// earlier change of the table freed (GDAL's issue 7504, mended in 3.6.4): the row after it can then
// no longer be read, or another row's GlobalID is garbled. The free list only records such holes for
// reuse; without it GDAL appends changed rows at the end and the holes stay until the table is
// compacted. So the list is removed before a table's first store and after every change of a stored
// row: nothing is lost but some space.
void TableImpl::dropFreeList()
{
    // The path is worked out once per table; "-" records that there is none, so the catalog is not
    // read again on later stores.
    if (freeListPath.isEmpty()) {
        freeListPath = QStringLiteral("-");
        if (ws->kind == WorkspaceKind::FileGdb) {
            ws->readCatalog();
            // The name in the catalog is looked up A-Z folded; an unknown table gives 0 and no
            // file is removed.
            const int number = ws->tableFileNumbers.value(platform_lowerAZ(name), 0);
            if (number > 0)
                freeListPath = QStringLiteral("%1/a%2.freelist").arg(ws->realPath).arg(number, 8, 16, QLatin1Char('0'));
        }
    }
    if (freeListPath != QStringLiteral("-"))
        tableFile_remove(*ws, freeListPath);
}

Status TableImpl::reserveFid(qint64* fid)
{
    // nextFid is worked out on the first reservation only and then counted up in memory.
    if (nextFid <= 0) {
        // The next object id continues after every id the table has ever used: the total record
        // count of the table's index file, which counts deleted rows as well.
        qint64 next = 0;
        // Taking the layer and syncing it puts the rows written so far into the files before their
        // header is read.
        claimLayer(nullptr);
        layer->SyncToDisk();
        ws->readCatalog();
        const int number = ws->tableFileNumbers.value(platform_lowerAZ(name), 0);
        if (number > 0) {
            const SessionFile tablx(
                QStringLiteral("%1/a%2.gdbtablx").arg(ws->realPath).arg(number, 8, 16, QLatin1Char('0')));
            const QByteArray h = tablx.read(0, 16);
            if (h.size() == 16) {
                const auto* b = reinterpret_cast<const unsigned char*>(h.constData());
                // Both header words are little-endian; a count at bytes 8 to 11 of 05 00 00 00
                // gives total 5 and the next id 6.
                const quint32 version = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
                const qint32 total = qint32(quint32(b[8]) | quint32(b[9]) << 8 | quint32(b[10]) << 16
                                            | quint32(b[11]) << 24);
                if (version == 3 && total >= 0)
                    next = qint64(total) + 1;
            }
        }
        // The highest id in use, in case the index file could not be read (which reads every row: the
        // count of the index file already covers every id in use).
        const QByteArray sql = "SELECT MAX(FID) FROM \"" + name.toUtf8().replace("\"", "\"\"") + "\"";
        // The scan only runs when the header gave nothing usable.
        OGRLayer* r = next > 0 ? nullptr : ws->ds->ExecuteSQL(sql.constData(), nullptr, nullptr);
        if (r) {
            if (OGRFeatureUniquePtr f{r->GetNextFeature()})
                if (f->IsFieldSetAndNotNull(0))
                    next = std::max(next, f->GetFieldAsInteger64(0) + 1);
            ws->ds->ReleaseResultSet(r);
        }
        // Never below minNextFid and never below 1, even for an empty table whose count is 0.
        nextFid = std::max<qint64>({next, minNextFid, 1});
    }
    // Ids past the largest 32-bit signed value are refused; the check comes before the increment,
    // so 2147483647 is the last id handed out.
    if (nextFid > 0x7fffffff)
        return Status::error(StatusCode::Failed, QStringLiteral("No object id left in %1").arg(name));
    *fid = nextFid++;
    return Status::success();
}

namespace {

// Only these types take part in equality indexes and value lists, whose keys are compared as A-Z
// folded text.
bool isTextField(const Field& f)
{
    return f.type == FieldType::String || f.type == FieldType::GUID || f.type == FieldType::GlobalID;
}

// The text in UTF-8 for OGR, which copies it: texts of ASCII only (most of what is written) are
// turned in a buffer kept for the thread (one text at a time), others by Qt.
class Utf8Text {
public:
    // The pointer from constData stays valid until the next Utf8Text of the same thread overwrites
    // the buffer, so each must be used within one full expression.
    explicit Utf8Text(const QString& text)
    {
        thread_local std::string buffer;
        const QChar* chars = text.constData();
        const qsizetype size = text.size();
        buffer.resize(size_t(size));
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = chars[i].unicode();
            // A NUL character would end the C string early, so it goes through Qt's conversion
            // like any non-ASCII character.
            if (c >= 0x80 || c == 0) {
                m_other = text.toUtf8();
                m_text = m_other.constData();
                return;
            }
            // Below 0x80 a UTF-16 unit is the same byte in UTF-8.
            buffer[size_t(i)] = char(c);
        }
        // An empty text gives the buffer's empty C string.
        m_text = buffer.c_str();
    }
    const char* constData() const { return m_text; }

private:
    QByteArray m_other;
    const char* m_text = "";
};

} // namespace

// Maps each A-Z folded value of a text column to the fids that hold it, by reading the whole layer
// once; rows where the column is null are left out.
bool TableImpl::buildIndex(int field, Status* status)
{
    // QHash's operator[] adds an empty entry for a column that had none.
    EqualityIndex& idx = indexes[field];
    if (idx.built)
        return true;
    const int og = ogrIndex.value(field, kUnmapped);
    // Columns without an OGR field (object id, shape, unmapped) cannot be indexed.
    if (og < 0)
        return false;
    // The scan needs the reading position, so any streaming cursor gives it up first.
    claimLayer(nullptr);
    gdalErrorReset();
    // An attribute filter left by an earlier search would otherwise hide rows from the index.
    layer->SetAttributeFilter(nullptr);
    // Read only the indexed column.
    readFields(fieldFlags({fields[field].name}));
    layer->ResetReading();
    idx.fids.clear();
    while (OGRFeatureUniquePtr f{layer->GetNextFeature()}) {
        if (!f->IsFieldSetAndNotNull(og))
            continue;
        // "Main" and "MAIN" share the key "main", matching how conditions are folded.
        idx.fids[platform_lowerAZ(QString::fromUtf8(f->GetFieldAsString(og)))].append(f->GetFID());
    }
    // All fields are read again and the reading restarts, so the next reader is not left with the
    // one column or a used-up position.
    readFields(QByteArray());
    layer->ResetReading();
    idx.built = true;
    setStatus(status, Status::success());
    return true;
}

// Returns false whenever the filter cannot be answered from indexes, so the caller falls back to
// OGR's own filtering; true means ids holds the full answer.
bool TableImpl::idsFromIndex(const QueryFilter& filter, QVector<qint64>* ids, Status* status)
{
    if (indexes.isEmpty() || filter.conditions().isEmpty())
        return false;
    struct Cond {
        int field;
        QString folded;
    };
    QList<Cond> conds;
    for (const auto& c : filter.conditions()) {
        const int fi = findField(c.column);
        // Every condition must be on a text column with an OGR field, or no index is used at all.
        if (fi < 0 || !isTextField(fields[fi]) || ogrIndex[fi] < 0)
            return false;
        conds.append({fi, platform_lowerAZ(c.value)});
    }
    // For alternatives each column must be indexed, and the answer is the union: lists {4, 9} and
    // {2, 4} give {2, 4, 9}.
    if (filter.conditionsAreAlternatives()) {
        for (const Cond& c : conds)
            if (!indexes.contains(c.field))
                return false;
        QVector<qint64> all;
        for (const Cond& c : conds) {
            if (!buildIndex(c.field, status))
                return false;
            all += indexes[c.field].fids.value(c.folded);
        }
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        *ids = all;
        return true;
    }
    // For conditions that must all hold, the first one on an indexed column supplies the
    // candidates and every candidate is then checked against all conditions, the leading one
    // included.
    int lead = -1;
    for (int i = 0; i < conds.size() && lead < 0; ++i)
        if (indexes.contains(conds[i].field))
            lead = i;
    if (lead < 0 || !buildIndex(conds[lead].field, status))
        return false;
    const QVector<qint64> candidates = indexes[conds[lead].field].fids.value(conds[lead].folded);
    ids->clear();
    // Candidates are read by id with all fields, so every condition's column is present.
    settle();
    readFields(QByteArray());
    for (qint64 fid : candidates) {
        // With one condition the index answer is final and no row is read.
        if (conds.size() == 1) {
            ids->append(fid);
            continue;
        }
        OGRFeatureUniquePtr f{layer->GetFeature(fid)};
        // A candidate whose row is gone is skipped.
        if (!f)
            continue;
        bool all = true;
        for (const Cond& c : conds) {
            const int og = ogrIndex[c.field];
            all = all && f->IsFieldSetAndNotNull(og)
                  && platform_lowerAZ(QString::fromUtf8(f->GetFieldAsString(og))) == c.folded;
        }
        if (all)
            ids->append(fid);
    }
    return true;
}

// Answers a value-list filter with one scan: a row matches when any listed column, A-Z folded,
// equals any listed value; a row is added once however many columns match.
bool TableImpl::idsFromValueList(const QueryFilter& filter, QVector<qint64>* ids)
{
    QVector<int> ogr;
    for (const QString& c : filter.listColumns()) {
        const int fi = findField(c);
        // As for indexes, only text columns with an OGR field qualify; otherwise false lets the
        // caller use a where clause.
        if (fi < 0 || !isTextField(fields[fi]) || ogrIndex[fi] < 0)
            return false;
        ogr.append(ogrIndex[fi]);
    }
    // The values as the comparison sees them: A-Z folded, in UTF-8 (folding A-Z leaves the bytes of
    // other characters alone). Most texts of the table are told apart by their length already.
    std::unordered_set<std::string> wanted;
    // lengths[n] is true when some wanted value is n bytes long; for values "Ab" and "xyz" only
    // entries 2 and 3 are set, and a 5-byte text is skipped before any folding.
    std::vector<bool> lengths;
    wanted.reserve(size_t(filter.listValues().size()));
    for (const QString& v : filter.listValues()) {
        const QByteArray folded = platform_lowerAZ(v).toUtf8();
        if (size_t(folded.size()) >= lengths.size())
            lengths.resize(size_t(folded.size()) + 1, false);
        lengths[size_t(folded.size())] = true;
        wanted.emplace(folded.constData(), size_t(folded.size()));
    }
    // The scan needs the reading position, so a streaming cursor gives it up, and only the listed
    // columns are read.
    claimLayer(nullptr);
    gdalErrorReset();
    layer->SetAttributeFilter(nullptr);
    readFields(fieldFlags(filter.listColumns()));
    layer->ResetReading();
    ids->clear();
    std::string folded;
    while (OGRFeatureUniquePtr f{layer->GetNextFeature()}) {
        for (int og : std::as_const(ogr)) {
            if (!f->IsFieldSetAndNotNull(og))
                continue;
            const char* text = f->GetFieldAsString(og);
            const size_t size = std::strlen(text);
            // An empty value list leaves lengths empty, so nothing matches and the answer is zero
            // ids.
            if (size >= lengths.size() || !lengths[size])
                continue;
            folded.assign(text, size);
            // Only ASCII A-Z is folded, byte by byte, which leaves multi-byte UTF-8 characters
            // unchanged, as in the wanted set.
            for (char& c : folded)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            if (wanted.count(folded)) {
                ids->append(f->GetFID());
                // One match is enough for a row; the remaining columns are not checked.
                break;
            }
        }
    }
    // Fields stay restricted to the listed columns; the next reader's readFields sets its own.
    layer->ResetReading();
    return true;
}

// --- CursorImpl --------------------------------------------------------------------------------

CursorImpl::~CursorImpl()
{
    // Without this the table would later call detach on a cursor that no longer exists.
    if (table && table->streamingOwner == this)
        table->streamingOwner = nullptr;
}

// Turns a streaming cursor into a list cursor holding the ids it has not yet delivered, so it can
// carry on by reading rows by id.
void CursorImpl::detach()
{
    // List and finished cursors hold no reading position and need nothing.
    if (mode != Mode::Streaming)
        return;
    QVector<qint64> rest;
    table->settle();
    // Reading continues from the current position, so rows already delivered are not collected
    // again.
    while (OGRFeatureUniquePtr f{table->layer->GetNextFeature()})
        rest.append(f->GetFID());
    fids = rest;
    pos = 0;
    mode = Mode::List;
}

// --- Table -------------------------------------------------------------------------------------

QString Table::name() const
{
    return m_impl ? m_impl->name : QString();
}

QString Table::aliasName() const
{
    return m_impl ? m_impl->aliasName : QString();
}

Workspace Table::workspace() const
{
    return m_impl ? Workspace(m_impl->ws) : Workspace();
}

// A static empty list lets a reference be returned for a table without implementation.
const QList<Field>& Table::fields() const
{
    static const QList<Field> kNone;
    return m_impl ? m_impl->fields : kNone;
}

int Table::fieldCount() const
{
    return m_impl ? int(m_impl->fields.size()) : 0;
}

int Table::findField(const QString& name) const
{
    return m_impl ? m_impl->findField(name) : -1;
}

Field Table::field(int index) const
{
    if (!m_impl || index < 0 || index >= m_impl->fields.size())
        return Field();
    return m_impl->fields[index];
}

QString Table::oidFieldName() const
{
    return m_impl && m_impl->oidIndex >= 0 ? m_impl->fields[m_impl->oidIndex].name : QString();
}

QString Table::shapeFieldName() const
{
    return m_impl && m_impl->shapeIndex >= 0 ? m_impl->fields[m_impl->shapeIndex].name : QString();
}

QString Table::globalIdFieldName() const
{
    return m_impl && !m_impl->globalIdFields.isEmpty() ? m_impl->fields[m_impl->globalIdFields.first()].name
                                                       : QString();
}

ShapeType Table::shapeType() const
{
    return m_impl ? m_impl->shapeType : ShapeType::None;
}

SpatialReference Table::spatialReference() const
{
    return m_impl ? m_impl->sr : SpatialReference();
}

CodedDomain Table::fieldDomain(int fieldIndex) const
{
    if (!m_impl || fieldIndex < 0 || fieldIndex >= m_impl->fields.size())
        return CodedDomain();
    const QString dn = m_impl->fields[fieldIndex].domainName;
    if (dn.isEmpty())
        return CodedDomain();
    return Workspace(m_impl->ws).codedDomain(dn);
}

Subtypes Table::subtypes() const
{
    return m_impl ? m_impl->subtypes : Subtypes();
}

QString Table::definitionXml() const
{
    return m_impl ? m_impl->xml : QString();
}

// Counts in the same order as search looks for rows (index, value list, where clause), so a count
// matches what a search with the same filter delivers.
qint64 Table::rowCount(const QueryFilter& filter, Status* status) const
{
    if (!m_impl) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No table")));
        return -1;
    }
    TableImpl* t = m_impl.get();
    if (t->pg)
        return pg_rowCount(*t, filter, status);
    QVector<qint64> ids;
    Status s;
    // A filter served by an index or value list is counted as the size of its id list without
    // touching the layer's filter.
    if (t->idsFromIndex(filter, &ids, &s) || (filter.isValueList() && t->idsFromValueList(filter, &ids))) {
        setStatus(status, Status::success());
        return ids.size();
    }
    // The where clause and reading below need the layer, so any streaming cursor first collects
    // its ids; all fields are read so a clause can name any column.
    t->claimLayer(nullptr);
    t->readFields(QByteArray());
    gdalErrorReset();
    const QByteArray where = ogrWhereClause(filter.whereClause()).toUtf8();
    // A filter OGR cannot parse is reported with GDAL's message when one is pending, otherwise
    // with the clause itself.
    if (t->layer->SetAttributeFilter(filter.isEmpty() ? nullptr : where.constData()) != OGRERR_NONE) {
        setStatus(status, Status::error(StatusCode::InvalidArgument,
                                        gdalErrorOr(QStringLiteral("Invalid where clause: %1").arg(filter.whereClause()))));
        return -1;
    }
    qint64 n = 0;
    if (filter.isEmpty()) {
        // With no filter the driver is asked to count even if that is slow (TRUE), since no clause
        // can disagree.
        n = t->layer->GetFeatureCount(TRUE);
    } else {
        // Counted by reading: the driver's filtered count can disagree with what a search delivers.
        t->layer->ResetReading();
        while (OGRFeatureUniquePtr f{t->layer->GetNextFeature()})
            ++n;
        // Reset afterwards so the next reader starts from the first row.
        t->layer->ResetReading();
    }
    setStatus(status, Status::success());
    return n;
}

// Delivers rows either from a list of ids (index or value list) or by streaming the layer under
// OGR's attribute filter; only a streaming cursor takes the layer over.
Cursor Table::search(const QueryFilter& filter, Status* status) const
{
    if (!m_impl) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No table")));
        return Cursor();
    }
    TableImpl* t = m_impl.get();
    if (t->pg)
        return pg_search(m_impl, filter, status);
    auto c = std::make_shared<CursorImpl>();
    c->table = m_impl;
    // Only the requested subfields are read; rows of such a cursor are marked partial and cannot
    // be stored.
    c->fields = t->fieldFlags(filter.subFields());
    QVector<qint64> ids;
    Status s;
    if (t->idsFromIndex(filter, &ids, &s) || (filter.isValueList() && t->idsFromValueList(filter, &ids))) {
        // A list cursor reads each row by id when asked, so it never claims the layer.
        c->mode = CursorImpl::Mode::List;
        c->fids = ids;
        setStatus(status, Status::success());
        return Cursor(c);
    }
    // A clause that GDAL evaluates reads the columns it names: whole rows then.
    if (!filter.isEmpty())
        c->fields.clear();
    // Any other streaming cursor collects its ids before the filter and ignored fields change
    // under it.
    t->claimLayer(nullptr);
    t->readFields(c->fields);
    gdalErrorReset();
    const QByteArray where = ogrWhereClause(filter.whereClause()).toUtf8();
    if (t->layer->SetAttributeFilter(filter.isEmpty() ? nullptr : where.constData()) != OGRERR_NONE) {
        setStatus(status, Status::error(StatusCode::InvalidArgument,
                                        gdalErrorOr(QStringLiteral("Invalid where clause: %1").arg(filter.whereClause()))));
        return Cursor();
    }
    // The cursor starts at the first row matching the new filter.
    t->layer->ResetReading();
    c->mode = CursorImpl::Mode::Streaming;
    // Claimed last, after the filter is in place, so this cursor is the one other operations
    // detach.
    t->claimLayer(c.get());
    setStatus(status, Status::success());
    return Cursor(c);
}

Row Table::getRow(qint64 oid, Status* status) const
{
    if (!m_impl) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No table")));
        return Row();
    }
    if (m_impl->pg)
        return pg_getRow(m_impl, oid, status);
    gdalErrorReset();
    // A new row waiting to be read back is settled first; the row is read with all fields, so it
    // can be stored.
    m_impl->settle();
    m_impl->readFields(QByteArray());
    // Ids of zero or below are not looked up and give NotFound.
    OGRFeatureUniquePtr f{oid > 0 ? m_impl->layer->GetFeature(oid) : nullptr};
    if (!f) {
        setStatus(status, Status::error(StatusCode::NotFound,
                                        QStringLiteral("No row %1 in %2").arg(oid).arg(m_impl->name)));
        return Row();
    }
    auto r = std::make_shared<RowImpl>();
    r->table = m_impl;
    r->feature = std::move(f);
    setStatus(status, Status::success());
    return Row(r);
}

Status TableImpl::checkFiles() const
{
    if (ws->kind != WorkspaceKind::FileGdb)
        return Status::success();
    // The catalog gives the table's file number; a table without one is not checked.
    ws->readCatalog();
    const int number = ws->tableFileNumbers.value(platform_lowerAZ(name), 0);
    if (number <= 0)
        return Status::success();
    const QString stem = QStringLiteral("a%1").arg(number, 8, 16, QLatin1Char('0'));
    bool damaged = false;
    // tableFile_problem returns an empty text for sound files and sets damaged when the bytes
    // themselves are wrong rather than the file unreadable.
    const QString problem = tableFile_problem(ws->realPath, stem, &damaged);
    if (problem.isEmpty())
        return Status::success();
    trace(1, QStringLiteral("Table %1 of %2 is %3: %4")
                 .arg(name, ws->path, damaged ? QStringLiteral("damaged") : QStringLiteral("not readable"), problem));
    // Wrong bytes in files that another program changed since this process read them are what a
    // program that is writing them leaves midway.
    if (damaged && ws->tablesChangedOnDisk().contains(stem))
        return Status::error(StatusCode::Failed,
                             QStringLiteral("Die Tabelle %1 wird gerade von einem anderen Programm geändert und wird "
                                            "nicht beschrieben: %2. Bitte versuchen Sie es erneut, wenn das andere "
                                            "Programm fertig ist.")
                                 .arg(name, problem));
    // Damaged only when the bytes are; a file that cannot be opened now (too many open files, no
    // permission, moved away by another program) is named with the system's reason.
    return Status::error(StatusCode::Failed,
                         (damaged ? QStringLiteral("Die Tabelle %1 ist beschädigt und wird nicht beschrieben: %2.")
                                  : QStringLiteral("Die Tabelle %1 kann nicht gelesen werden und wird nicht "
                                                   "beschrieben: %2."))
                             .arg(name, problem));
}

// Checks in the order createRow and store do: read-only workspace, GlobalIDs that cannot be kept,
// then the table's files.
Status Table::checkWritable() const
{
    if (!m_impl)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No table"));
    const TableImpl& t = *m_impl;
    if (t.pg)
        return pg_checkWritable(t);
    if (t.ws->readOnly || !t.ws->ds)
        return Status::error(StatusCode::ReadOnly, Workspace(t.ws).readOnlyReason());
    if (!t.globalIdsKept)
        return Status::error(StatusCode::Unsupported,
                             QStringLiteral("The GlobalIDs of table %1 cannot be kept; it is not written").arg(t.name));
    return t.checkFiles();
}

// A new row gets its object id at once from reserveFid, so oid() is valid before it is stored; the
// id stays used even if the row is never stored.
Row Table::createRow(Status* status) const
{
    if (!m_impl) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No table")));
        return Row();
    }
    TableImpl* t = m_impl.get();
    if (t->pg)
        return pg_createRow(m_impl, status);
    // Each check runs only while the previous one passed, so the first failure is the one
    // reported.
    Status s = t->ws->ensureWritable();
    if (s.ok() && !t->globalIdsKept)
        s = Status::error(StatusCode::Unsupported,
                          QStringLiteral("The GlobalIDs of table %1 cannot be kept; it is not written").arg(t->name));
    qint64 fid = 0;
    if (s.ok())
        s = t->reserveFid(&fid);
    if (!s.ok()) {
        setStatus(status, s);
        return Row();
    }
    auto r = std::make_shared<RowImpl>();
    r->table = m_impl;
    r->feature.reset(new OGRFeature(t->layer->GetLayerDefn()));
    r->feature->SetFID(fid);
    for (int fi : t->globalIdFields)
        r->feature->SetField(t->ogrIndex[fi], Utf8Text(newGuid()).constData());
    r->isNew = true;
    setStatus(status, Status::success());
    return Row(r);
}

// Only marks or unmarks a text column with an OGR field; the index is built by the first query
// that needs it, and true only says the column qualified.
bool Table::setIndexedColumn(const QString& column, bool indexed)
{
    if (!m_impl)
        return false;
    const int fi = m_impl->findField(column);
    if (fi < 0 || !isTextField(m_impl->fields[fi]) || m_impl->ogrIndex[fi] < 0)
        return false;
    if (indexed) {
        // Marking an already marked column keeps its built index.
        if (!m_impl->indexes.contains(fi))
            m_impl->indexes.insert(fi, TableImpl::EqualityIndex());
    } else {
        m_impl->indexes.remove(fi);
    }
    return true;
}

// --- Cursor ------------------------------------------------------------------------------------

Row Cursor::next(Status* status)
{
    // Success is set first; reaching the end of a list or a finished cursor is not an error.
    setStatus(status, Status::success());
    if (!m_impl)
        return Row();
    CursorImpl* c = m_impl.get();
    if (c->pg)
        return pg_next(*c, status);
    TableImpl* t = c->table.get();
    OGRFeatureUniquePtr f;
    // A new row waiting to be read back is settled before this cursor reads.
    t->settle();
    if (c->mode != CursorImpl::Mode::Done)
        t->readFields(c->fields);
    if (c->mode == CursorImpl::Mode::Streaming) {
        gdalErrorReset();
        f.reset(t->layer->GetNextFeature());
        if (!f) {
            // At the end the cursor gives the layer up, so later operations need not detach it; an
            // error GDAL recorded while reading is reported with the empty row.
            c->mode = CursorImpl::Mode::Done;
            if (t->streamingOwner == c)
                t->streamingOwner = nullptr;
            if (!gdalLastError().isEmpty())
                setStatus(status, Status::error(StatusCode::Failed, gdalLastError()));
            return Row();
        }
    } else if (c->mode == CursorImpl::Mode::List) {
        // Ids whose rows no longer exist are skipped, so a list cursor delivers only rows still
        // present.
        while (!f && c->pos < c->fids.size())
            f.reset(t->layer->GetFeature(c->fids[c->pos++]));
        if (!f) {
            c->mode = CursorImpl::Mode::Done;
            return Row();
        }
    } else {
        // A finished cursor keeps returning empty rows.
        return Row();
    }
    auto r = std::make_shared<RowImpl>();
    r->table = c->table;
    r->feature = std::move(f);
    // A cursor restricted to subfields delivers partial rows that store refuses.
    r->partial = !c->fields.isEmpty();
    return Row(r);
}

// --- Row ---------------------------------------------------------------------------------------

namespace {

// The OGR index of a field that can take values, or a status.
Status valueField(const RowImpl* r, int index, int* og)
{
    // Gives the OGR index of a field, which can be negative for the object id, the shape or an
    // unmapped field; callers deal with those cases.
    if (!r)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No row"));
    if (index < 0 || index >= r->table->fields.size())
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("Field index %1 out of range").arg(index));
    *og = r->table->ogrIndex[index];
    return Status::success();
}

// Adds to valueField that the field must have an OGR field, so the object id and shape cannot be
// set through the value setters; the shape goes through setShape.
Status settableField(const RowImpl* r, int index, int* og, const Field** field)
{
    Status s = valueField(r, index, og);
    if (!s.ok())
        return s;
    *field = &r->table->fields[index];
    if (*og < 0)
        return Status::error(StatusCode::InvalidArgument,
                             QStringLiteral("Field %1 cannot be set").arg((*field)->name));
    return Status::success();
}

Status conversionFailed(const Field& f, const QString& value)
{
    // Long values are cut to 100 characters in the message.
    return Status::error(StatusCode::ConversionFailed,
                         QStringLiteral("Value \"%1\" does not fit field %2").arg(value.left(100), f.name));
}

} // namespace

qint64 Row::oid() const
{
    return m_impl ? m_impl->feature->GetFID() : -1;
}

Table Row::table() const
{
    return m_impl ? Table(m_impl->table) : Table();
}

bool Row::isNew() const
{
    return m_impl && m_impl->isNew;
}

QVariant Row::value(int index, Status* status) const
{
    int og = 0;
    const Status s = valueField(m_impl.get(), index, &og);
    setStatus(status, s);
    if (!s.ok())
        return QVariant();
    OGRFeature* f = m_impl->feature.get();
    if (og == TableImpl::kOid) {
        const qint64 fid = f->GetFID();
        // Ids that fit an int are given as int, larger ones as qlonglong.
        return fid >= INT_MIN && fid <= INT_MAX ? QVariant(int(fid)) : QVariant(qlonglong(fid));
    }
    if (og < 0 || !f->IsFieldSetAndNotNull(og))
        return QVariant();
    switch (f->GetFieldDefnRef(og)->GetType()) {
    case OFTInteger:
        return QVariant(f->GetFieldAsInteger(og));
    case OFTInteger64:
        return QVariant(qlonglong(f->GetFieldAsInteger64(og)));
    case OFTReal:
        return QVariant(f->GetFieldAsDouble(og));
    case OFTDate:
    case OFTDateTime:
    case OFTTime: {
        // The time zone flag is read but not used; the QDateTime is built in local time.
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, tz = 0;
        float sec = 0;
        f->GetFieldAsDateTime(og, &y, &mo, &d, &h, &mi, &sec, &tz);
        const int isec = int(sec);
        // Fractional seconds become milliseconds: 12.3456 gives 12 seconds and 346 ms; a fraction
        // that rounds up to 1000 is held at 999.
        const int ms = int(std::lround((sec - isec) * 1000));
        return QVariant(QDateTime(QDate(y, mo, d), QTime(h, mi, isec, std::min(ms, 999))));
    }
    case OFTBinary: {
        int n = 0;
        const GByte* b = f->GetFieldAsBinary(og, &n);
        return QVariant(QByteArray(reinterpret_cast<const char*>(b), n));
    }
    // Other OGR types, texts included, are given as the UTF-8 string OGR makes of them.
    default:
        return QVariant(QString::fromUtf8(f->GetFieldAsString(og)));
    }
}

bool Row::isNullValue(int index) const
{
    int og = 0;
    // An invalid index counts as null.
    if (!valueField(m_impl.get(), index, &og).ok())
        return true;
    // The object id always has a value.
    if (og == TableImpl::kOid)
        return false;
    return og < 0 || !m_impl->feature->IsFieldSetAndNotNull(og);
}

double Row::valueDate(int index, Status* status) const
{
    int og = 0;
    const Status s = valueField(m_impl.get(), index, &og);
    setStatus(status, s);
    // Errors, null values and non-date fields all give 0, so a 0 alone does not tell them apart.
    if (!s.ok() || og < 0 || !m_impl->feature->IsFieldSetAndNotNull(og))
        return 0;
    const OGRFieldType t = m_impl->feature->GetFieldDefnRef(og)->GetType();
    // OFTTime fields, unlike in value(), give 0 here.
    if (t != OFTDate && t != OFTDateTime)
        return 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, tz = 0;
    float sec = 0;
    m_impl->feature->GetFieldAsDateTime(og, &y, &mo, &d, &h, &mi, &sec, &tz);
    const int isec = int(sec);
    return date_encode(y, mo, d, h, mi, isec, std::min(999, int(std::lround((sec - isec) * 1000))));
}

QString Row::valueText(int index, Status* status) const
{
    const QVariant v = value(index, status);
    if (!v.isValid() || v.isNull())
        return QString();
    const Field& f = m_impl->table->fields[index];
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        // Single fields show 7 significant digits, others 15.
        return formatNumber(v.toDouble(), f.type == FieldType::Single ? 7 : 15);
    case QMetaType::QDateTime:
        // Dates go through valueDate so their text is made by date_toText.
        return date_toText(valueDate(index));
    case QMetaType::QByteArray:
        // Binary values have no text and give an empty string.
        return QString();
    default:
        return v.toString();
    }
}

Status Row::setNull(int index)
{
    int og = 0;
    const Field* f = nullptr;
    const Status s = settableField(m_impl.get(), index, &og, &f);
    if (!s.ok())
        return s;
    // A GlobalID field cannot be emptied.
    if (f->type == FieldType::GlobalID)
        return conversionFailed(*f, QString());
    m_impl->feature->SetFieldNull(og);
    return Status::success();
}

Status Row::setInteger(int index, qint64 value)
{
    int og = 0;
    const Field* f = nullptr;
    const Status s = settableField(m_impl.get(), index, &og, &f);
    if (!s.ok())
        return s;
    OGRFeature* feat = m_impl->feature.get();
    switch (f->type) {
    case FieldType::SmallInteger:
        // SmallInteger takes -32768 to 32767; 40000 is refused with the value in the message.
        if (value < -32768 || value > 32767)
            return conversionFailed(*f, QString::number(value));
        feat->SetField(og, int(value));
        return Status::success();
    case FieldType::Integer:
        if (value < INT_MIN || value > INT_MAX)
            return conversionFailed(*f, QString::number(value));
        // An Integer field may be backed by a 64-bit OGR field, which takes the 64-bit setter.
        if (feat->GetFieldDefnRef(og)->GetType() == OFTInteger64)
            feat->SetField(og, GIntBig(value));
        else
            feat->SetField(og, int(value));
        return Status::success();
    case FieldType::Single:
    case FieldType::Double:
        feat->SetField(og, double(value));
        return Status::success();
    case FieldType::String:
    case FieldType::XML:
        // Text fields take the decimal digits of the number.
        feat->SetField(og, QByteArray::number(value).constData());
        return Status::success();
    default:
        return conversionFailed(*f, QString::number(value));
    }
}

Status Row::setDouble(int index, double value)
{
    int og = 0;
    const Field* f = nullptr;
    const Status s = settableField(m_impl.get(), index, &og, &f);
    if (!s.ok())
        return s;
    // NaN and infinities are refused for every field type.
    if (!std::isfinite(value))
        return conversionFailed(*f, formatNumber(value));
    switch (f->type) {
    case FieldType::Single:
    case FieldType::Double:
        m_impl->feature->SetField(og, value);
        return Status::success();
    case FieldType::SmallInteger:
    case FieldType::Integer:
        // Integer fields take only whole numbers up to 2147483647 in magnitude: 3.0 is stored as 3
        // through setInteger, which also checks the SmallInteger range, while 3.5 is refused.
        if (value != std::trunc(value) || std::fabs(value) > 2147483647.0)
            return conversionFailed(*f, formatNumber(value));
        return setInteger(index, qint64(value));
    case FieldType::String:
    case FieldType::XML:
        // Text fields take the number as formatNumber writes it.
        m_impl->feature->SetField(og, formatNumber(value).toUtf8().constData());
        return Status::success();
    default:
        return conversionFailed(*f, formatNumber(value));
    }
}

Status Row::setDate(int index, double dateTime)
{
    int og = 0;
    const Field* f = nullptr;
    const Status s = settableField(m_impl.get(), index, &og, &f);
    if (!s.ok())
        return s;
    if (!std::isfinite(dateTime))
        return conversionFailed(*f, QStringLiteral("NAN"));
    if (f->type == FieldType::String || f->type == FieldType::XML) {
        // Text fields take the date as date_toText writes it.
        m_impl->feature->SetField(og, date_toText(dateTime).toUtf8().constData());
        return Status::success();
    }
    if (f->type != FieldType::Date)
        return conversionFailed(*f, date_toText(dateTime));
    int y, mo, d, h, mi, se, ms;
    date_decode(dateTime, &y, &mo, &d, &h, &mi, &se, &ms);
    // Only years 1 to 9999 are accepted for a Date field.
    if (y < 1 || y > 9999)
        return conversionFailed(*f, date_toText(dateTime));
    // Milliseconds go into OGR's float seconds; the last argument is OGR's time zone flag, here 0.
    m_impl->feature->SetField(og, y, mo, d, h, mi, float(se + ms / 1000.0), 0);
    return Status::success();
}

Status Row::setText(int index, const QString& value)
{
    int og = 0;
    const Field* f = nullptr;
    const Status s = settableField(m_impl.get(), index, &og, &f);
    if (!s.ok())
        return s;
    OGRFeature* feat = m_impl->feature.get();
    // String and XML fields keep the text as given, an empty text included.
    if (f->type == FieldType::String || f->type == FieldType::XML) {
        feat->SetField(og, Utf8Text(value).constData());
        return Status::success();
    }
    // For all other types an empty text clears the field, which setNull refuses for GlobalID
    // fields.
    if (value.isEmpty())
        return setNull(index);
    switch (f->type) {
    case FieldType::GUID:
    case FieldType::GlobalID: {
        // A text normalizeGuid cannot read gives an empty string and is refused.
        const QString g = normalizeGuid(value);
        if (g.isEmpty())
            return conversionFailed(*f, value);
        feat->SetField(og, Utf8Text(g).constData());
        return Status::success();
    }
    case FieldType::SmallInteger:
    case FieldType::Integer: {
        qint64 v = 0;
        // Numbers are parsed strictly and then go through setInteger or setDouble, so their range
        // checks apply to text as well.
        if (!parseIntegerStrict(value, &v))
            return conversionFailed(*f, value);
        return setInteger(index, v);
    }
    case FieldType::Single:
    case FieldType::Double: {
        double v = 0;
        if (!parseDoubleStrict(value, &v))
            return conversionFailed(*f, value);
        return setDouble(index, v);
    }
    case FieldType::Date: {
        double dt = 0;
        if (!date_fromText(value, &dt))
            return conversionFailed(*f, value);
        return setDate(index, dt);
    }
    default:
        return conversionFailed(*f, value);
    }
}

Status Row::setValue(int index, const QVariant& value)
{
    // An invalid or null variant clears the field.
    if (!value.isValid() || value.isNull())
        return setNull(index);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
        return setInteger(index, value.toLongLong());
    case QMetaType::Bool:
        // A bool is stored as 1 or 0 through setInteger.
        return setInteger(index, value.toBool() ? 1 : 0);
    case QMetaType::Double:
    case QMetaType::Float:
        return setDouble(index, value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        const QTime t = dt.time();
        // The QDateTime's own date and time fields are encoded as they are; its time zone is not
        // applied.
        return setDate(index, date_encode(dt.date().year(), dt.date().month(), dt.date().day(), t.hour(),
                                          t.minute(), t.second(), t.msec()));
    }
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        return setDate(index, date_encode(d.year(), d.month(), d.day()));
    }
    case QMetaType::QByteArray: {
        int og = 0;
        const Field* f = nullptr;
        const Status s = settableField(m_impl.get(), index, &og, &f);
        if (!s.ok())
            return s;
        // Byte arrays go only into Blob fields, and only this branch writes binary values.
        if (f->type != FieldType::Blob)
            return conversionFailed(*f, QStringLiteral("<binary>"));
        const QByteArray b = value.toByteArray();
        m_impl->feature->SetField(og, int(b.size()), reinterpret_cast<const GByte*>(b.constData()));
        return Status::success();
    }
    default:
        // Any other variant type is set through its text, with setText's parsing and checks.
        return setText(index, value.toString());
    }
}

Geometry Row::shape(Status* status) const
{
    if (!m_impl) {
        setStatus(status, Status::error(StatusCode::InvalidArgument, QStringLiteral("No row")));
        return Geometry();
    }
    setStatus(status, Status::success());
    Geometry g = geometryFromOgr(m_impl->feature->GetGeometryRef());
    // An empty geometry is returned without a spatial reference.
    if (!g.isNull())
        g.setSpatialReference(m_impl->table->sr);
    return g;
}

Status Row::setShape(const Geometry& geometry)
{
    if (!m_impl)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No row"));
    if (m_impl->table->shapeIndex < 0)
        return Status::error(StatusCode::Unsupported,
                             QStringLiteral("Table %1 has no shape").arg(m_impl->table->name));
    QString error;
    OGRGeometry* g = geometryToOgr(geometry, &error);
    // On an error the geometry that was made is deleted, since ownership has not passed to the
    // feature.
    if (!error.isEmpty()) {
        delete g;
        return Status::error(StatusCode::InvalidArgument, error);
    }
    const OGRSpatialReference* srs =
        m_impl->table->pg ? pg_spatialReference(*m_impl->table) : m_impl->table->layer->GetSpatialRef();
    // Geometries take the layer's spatial reference; OGR reference-counts it, hence the cast.
    if (g && srs)
        g->assignSpatialReference(const_cast<OGRSpatialReference*>(srs));
    // The feature takes ownership of the geometry; a null geometry clears the shape.
    m_impl->feature->SetGeometryDirectly(g);
    return Status::success();
}

Status Row::store()
{
    if (!m_impl)
        return Status::error(StatusCode::InvalidArgument, QStringLiteral("No row"));
    TableImpl* t = m_impl->table.get();
    // A row read with a subset of its fields has its other fields unset in the feature, so storing
    // it is refused.
    if (m_impl->partial)
        return Status::error(StatusCode::InvalidArgument,
                             QStringLiteral("Row %1 of %2 was read with a subset of its fields; it is not stored")
                                 .arg(oid())
                                 .arg(t->name));
    if (t->pg)
        return pg_store(m_impl);
    Status s = t->ws->ensureWritable();
    if (s.ok() && !t->globalIdsKept)
        s = Status::error(StatusCode::Unsupported,
                          QStringLiteral("The GlobalIDs of table %1 cannot be kept; it is not written").arg(t->name));
    // Before the first write of the table in an edit session its files are checked whole.
    if (s.ok() && t->ws->editing && t->filesCheckedInSession != t->ws->sessionsStarted) {
        s = t->checkFiles();
        if (s.ok())
            t->filesCheckedInSession = t->ws->sessionsStarted;
    }
    if (!s.ok())
        return s;
    gdalErrorReset();
    // A list left by another program, or put back by a discarded session, goes before the first
    // write; GDAL makes a new one only when it moves a changed row.
    if (!t->freeListDropped) {
        t->dropFreeList();
        t->freeListDropped = true;
    }
    OGRErr err;
    // All fields are un-ignored so every field of the feature reaches the layer.
    t->readFields(QByteArray());
    if (m_impl->isNew) {
        err = t->layer->CreateFeature(m_impl->feature.get());
        if (err == OGRERR_NONE) {
            m_impl->isNew = false;
            // The new row is read back when the layer is next used, through settle.
            t->unsettledFid = m_impl->feature->GetFID();
        }
    } else {
        // A new row still waiting to be read back is read back before this update.
        t->settle();
        err = t->layer->SetFeature(m_impl->feature.get());
        t->dropFreeList();
    }
    // Indexes are dropped even when the write failed, since what is in the table can no longer be
    // assumed.
    t->invalidateIndexes();
    t->ws->headers.noteWritten(t->name, &t->notedForSync);
    // Outside an edit session every store is on disk at once, as other readers expect.
    if (err == OGRERR_NONE && !t->ws->editing)
        t->ws->headers.sync(t->ws->ds.get());
    // An update of a row deleted meanwhile is reported as NotFound rather than as a write failure.
    if (err == OGRERR_NON_EXISTING_FEATURE)
        return Status::error(StatusCode::NotFound,
                             QStringLiteral("Row %1 of %2 no longer exists").arg(oid()).arg(t->name));
    if (err != OGRERR_NONE)
        return t->ws->writeFailure(gdalErrorOr(QStringLiteral("Row %1 of %2 could not be stored").arg(oid()).arg(t->name)));
    return Status::success();
}

} // namespace gdb
