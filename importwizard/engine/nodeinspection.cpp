/*
 * Writes node inspection rows and their damage rows, and finds the node each inspection belongs
 * to. NodeLookups answers "the globalid of the first row whose column equals a value" for the GIS
 * node and structure tables from per-table indexes. Each index is read on first use. When the run
 * announced its expected values through expectLookups, an index reads only the rows carrying those
 * values. Any other value falls back to a direct query. importNodeInspection stores the inspection
 * row before writing its damages, because each damage refers to the stored inspection.
 */
#include "importwizard/engine/nodeinspection.h"
#include "importwizard/engine/importsteps.h"
#include "importwizard/engine/pipeinspection.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "platform/textfold.h"

#include <QHash>


using namespace importsteps;

namespace {

const QString kModule = QStringLiteral("Inspex");
const QString kNodeInspectionTable = QStringLiteral("awz_inspektion_knoten");

// Every trace goes to the "Inspex" debug channel at level 2.
void trace(const QString& text)
{
    debugMessage_write(kModule, 2, text);
}

// Validation lines are both traced and kept in the context.
void addLine(ImportContext& ctx, const QString& line)
{
    trace(line);
    ctx.validationLines << line;
}

// The shared NodeLookups object is created on first use, so all lookups of a context share its
// indexes.
QString globalIdWhere(ImportContext& ctx, ImportTable table, const QString& column, const QString& v)
{
    if (!ctx.nodeLookups)
        ctx.nodeLookups = std::make_shared<NodeLookups>();
    return ctx.nodeLookups->globalIdWhere(ctx.table(table), column, v);
}

// The node whose key column equals the reference, else the node of the structure whose key column
// equals it.
QString nodeByReference(ImportContext& ctx, const QString& keyColumn, const QString& reference)
{
    QString node = globalIdWhere(ctx, ImportTable::GisNode, keyColumn, reference);
    if (node.isEmpty()) {
        // When no node matches, the structure lookup runs. If it finds nothing, its empty globalid
        // makes the bauwerk_ref lookup return empty at once.
        const QString structure = globalIdWhere(ctx, ImportTable::GisStructure, keyColumn, reference);
        node = globalIdWhere(ctx, ImportTable::GisNode, QStringLiteral("bauwerk_ref"), structure);
    }
    return node;
}

// The node damage (its photos the target does not take).
bool writeNodeDamage(ImportRun& run, ImportContext& ctx, int damage, const QString& inspectionReference)
{
    // A null row means the target table could not take a new row; the caller stops on false.
    gdb::Row row = run.createRow(ImportTable::NodeDamage);
    if (row.isNull())
        return false;
    trace(QStringLiteral("Neuer Schacht-Schaden: oid=%1").arg(row.oid()));
    const int layer = ctx.nodeDamageLayer;
    const auto v = [&](const char* column) { return value(ctx, layer, damage, column); };
    FrmInspex5RowState& st = ctx.rowState;
    frmInspex5_setFieldValue(st, row, QStringLiteral("auftrag_ref"), ctx.orderReference());
    frmInspex5_setFieldValue(st, row, QStringLiteral("insp_knoten_ref"), inspectionReference);
    frmInspex5_setFieldValue(st, row, QStringLiteral("vsakek_id"), v("tid"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("bemerkung"), v("anmerkung"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("distanz"), v("distanz"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("verbindung"), v("verbindung"));
    importRows_setVideoCounter(st, row, v("Videozaehlerstand"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("streckenschaden"), v("streckenschaden"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("vonpos"), v("SchadenlageAnfang"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("bispos"), v("SchadenlageEnde"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("QUANT1NUM"), v("Quantifizierung1"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("QUANT2NUM"), v("Quantifizierung2"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("INSP_CODE_LANG"), v("Schachtschadencode"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("SCHACHTBEREICH"), v("Schachtbereich"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("ANSICHTSPARAMETER"), v("Ansichtsparameter"));
    importRows_setDateField(st, row, QStringLiteral("kv_last_edited_date"), v("Letzte_Aenderung"));
    // copyColumns runs after the named fields are set, before the stamp and the store.
    copyColumns(ctx, row, layer, damage);
    run.writeCreationStamp(row);
    return run.storeRow(row, ImportTable::NodeDamage);
}

} // namespace

// ---- lookups ---------------------------------------------------------------------------------------

namespace {

const QString kGlobalId = QStringLiteral("globalid");

// Only text-like fields (String, GUID, GlobalID) are indexed as key columns.
bool isTextField(const gdb::Field& field)
{
    return field.type == gdb::FieldType::String || field.type == gdb::FieldType::GUID
           || field.type == gdb::FieldType::GlobalID;
}

} // namespace

// The key columns of one table: per column (by field index), the folded value -> the globalid of
// the first row carrying it. With expected values for a column only the rows carrying one of them
// are read; a value outside them is queried.
struct NodeLookups::TableIndex {
    gdb::Table table;
    QHash<int, QHash<QString, QString>> firstByValue;
    bool expectedOnly = false;
    QHash<int, QSet<QString>> expected;   // folded values per column read for them
    int rows = 0;
    QSet<QString> globalIds;              // folded "globalid" of every row read

    // An index answers a value only when its column was read. Without expectations every row was
    // read, so a value not in firstByValue is known to be absent and gives an empty globalid
    // without a query. With expectations, only the expected values of that column are covered, and
    // any other value returns false here.
    bool holds(int field, const QString& folded) const
    {
        if (!firstByValue.contains(field))
            return false;
        if (!expectedOnly)
            return true;
        const auto values = expected.constFind(field);
        return values != expected.constEnd() && values->contains(folded);
    }
};

// The look-ups a run announced, by table (folded values).
struct NodeLookups::Expected {
    gdb::Table nodes;
    gdb::Table structures;
    QSet<QString> sia405Ids;
    QSet<QString> globalIds;
    QSet<QString> nodeNames;
};

NodeLookups::NodeLookups() = default;
NodeLookups::~NodeLookups() = default;

namespace {

// Empty values are dropped and A to Z lowered, the same folding used for the index keys.
QSet<QString> foldedSet(const QSet<QString>& values)
{
    QSet<QString> r;
    for (const QString& v : values)
        if (!v.isEmpty())
            r.insert(platform_lowerAZ(v));
    return r;
}

} // namespace

void NodeLookups::expectLookups(const gdb::Table& nodes, const gdb::Table& structures, const QSet<QString>& sia405Ids,
                                const QSet<QString>& globalIds, const QSet<QString>& nodeNames)
{
    // Clearing the indexes makes every table be read again under the new expectations.
    m_tables.clear();
    m_expected = std::make_unique<Expected>();
    m_expected->nodes = nodes;
    m_expected->structures = structures;
    m_expected->sia405Ids = foldedSet(sia405Ids);
    m_expected->globalIds = foldedSet(globalIds);
    m_expected->nodeNames = foldedSet(nodeNames);
}

// -1 tells that the table has not been indexed yet; 0 means it was indexed and read no rows.
int NodeLookups::indexedRowCount(const gdb::Table& table) const
{
    for (const auto& idx : m_tables)
        if (idx->table == table)
            return idx->rows;
    return -1;
}

NodeLookups::TableIndex& NodeLookups::indexOf(const gdb::Table& table)
{
    for (const auto& idx : m_tables)
        if (idx->table == table)
            return *idx;
    // The values expected per key column of this table, when the run announced them.
    QHash<QString, QSet<QString>> expected;
    // Only the announced node and structure tables are read selectively. Any other table is
    // indexed with every row.
    if (m_expected && (table == m_expected->structures || table == m_expected->nodes)) {
        expected.insert(QStringLiteral("Sia405_id"), m_expected->sia405Ids);
        expected.insert(kGlobalId, m_expected->globalIds);
        if (table == m_expected->nodes) {
            expected.insert(QStringLiteral("bezeichnung"), m_expected->nodeNames);
            // Nodes refer to the structures read for the references.
            expected.insert(QStringLiteral("bauwerk_ref"),
                            m_expected->structures.isNull() ? QSet<QString>() : indexOf(m_expected->structures).globalIds);
        }
    }
    auto idx = std::make_unique<TableIndex>();
    idx->table = table;
    // An announced table counts as selective even when all its expected sets are empty. Its
    // columns are then all skipped, nothing is read, and every lookup falls back to a query.
    idx->expectedOnly = !expected.isEmpty();
    const int globalIdField = table.findField(kGlobalId);
    QList<int> keys;
    QStringList keyNames;
    QSet<QString> wanted;
    for (const char* column : {"Sia405_id", "bauwerk_ref", "globalid", "bezeichnung"}) {
        const QString name = QLatin1String(column);
        const int field = table.findField(name);
        // A column missing, not text-like, or resolving to a field index already taken is not
        // indexed.
        if (field < 0 || !isTextField(table.field(field)) || keys.contains(field))
            continue;
        // Only the columns something is expected in are read.
        if (idx->expectedOnly && expected.value(name).isEmpty())
            continue;
        keys << field;
        keyNames << name;
        idx->firstByValue.insert(field, {});
        if (idx->expectedOnly) {
            idx->expected.insert(field, expected.value(name));
            wanted += expected.value(name);
        }
    }
    // The filter takes rows where any key column equals any wanted value of any column. This can
    // read rows matched through another column's value. holds() still limits answers to each
    // column's own expected set.
    gdb::QueryFilter filter = idx->expectedOnly ? gdb::QueryFilter::equalsAnyOf(keyNames, wanted.values()) : gdb::QueryFilter();
    // Only the key columns and globalid are fetched.
    filter.setSubFields(keyNames + QStringList{kGlobalId});
    // Nothing expected: nothing to read.
    const bool read = !keys.isEmpty() && (!idx->expectedOnly || !wanted.isEmpty());
    gdb::Cursor cursor = read ? table.search(filter) : gdb::Cursor();
    while (cursor) {
        const gdb::Row row = cursor.next();
        if (!row)
            break;
        ++idx->rows;
        // Rows are still indexed when the table has no globalid field; their values then map to an
        // empty globalid.
        const QString globalId = globalIdField < 0 ? QString() : row.valueText(globalIdField);
        if (!globalId.isEmpty())
            idx->globalIds.insert(platform_lowerAZ(globalId));
        for (int field : keys) {
            // A null never equals a value; an empty text is never looked up.
            const QString key = platform_lowerAZ(row.valueText(field));
            if (key.isEmpty())
                continue;
            QHash<QString, QString>& first = idx->firstByValue[field];
            // The first row read wins. For example, nodes "S1" then "s1" both fold to "s1", so the
            // globalid of the "S1" row is kept.
            if (!first.contains(key))
                first.insert(key, globalId);
        }
    }
    m_tables.push_back(std::move(idx));
    return *m_tables.back();
}

QString NodeLookups::globalIdWhere(const gdb::Table& table, const QString& column, const QString& value)
{
    if (value.isEmpty() || table.isNull())
        return {};
    const int field = table.findField(column);
    if (field < 0)
        return {};
    const TableIndex& idx = indexOf(table);
    const QString folded = platform_lowerAZ(value);
    // The index is keyed by the folded value; the fallback query below compares the unfolded
    // value.
    if (idx.holds(field, folded))
        return idx.firstByValue.constFind(field)->value(folded);
    QString result;
    frmInspex5_getFirstRowValue(table, kGlobalId, gdb::QueryFilter::equals(column, value), result);
    return result;
}

QString nodeInspection_nodeName(const QString& designation)
{
    // Drops a " (#" suffix and what follows, then trims: "S12 (#3)" gives "S12". A designation
    // without it is returned unchanged.
    const qsizetype suffix = designation.indexOf(QStringLiteral(" (#"));
    return suffix < 0 ? designation : designation.left(suffix).trimmed();
}

NodeAssignment nodeInspection_findNode(ImportContext& ctx, int inspectionIndex)
{
    NodeAssignment a;
    const int layer = ctx.inspectionLayer;
    // Sia405 reference first, then the extref reference. A non-empty extref replaces the Sia405
    // result, even when its own lookup finds nothing.
    const QString sia405 = value(ctx, layer, inspectionIndex, QStringLiteral("abwasserbauwerkrefref"));
    if (!sia405.isEmpty())
        a.referenceNode = nodeByReference(ctx, QStringLiteral("Sia405_id"), sia405);
    const QString extref = value(ctx, layer, inspectionIndex, QStringLiteral("abwasserbauwerkrefExtref"));
    if (!extref.isEmpty())
        a.referenceNode = nodeByReference(ctx, QStringLiteral("globalid"), extref);
    const QString name = nodeInspection_nodeName(value(ctx, layer, inspectionIndex, QStringLiteral("bezeichnung")));
    a.nameNode = globalIdWhere(ctx, ImportTable::GisNode, QStringLiteral("bezeichnung"), name);
    return a;
}

bool importNodeInspection(ImportRun& run, ImportContext& ctx, ValueMapping& mapping, int inspectionIndex)
{
    // Without a transfer or an inspection layer there is nothing to write. This counts as success,
    // not failure.
    if (!ctx.transfer || ctx.inspectionLayer < 0)
        return true;
    gdb::Row row = run.createRow(ImportTable::NodeInspection);
    if (row.isNull())
        return false;
    const qint64 oid = row.oid();
    trace(QStringLiteral("Neuer Knoten: oid=%1").arg(oid));
    QString globalId;
    // The globalid is read from the new row before it is stored, so that the damages written
    // afterwards can refer to this inspection.
    ARC_GetFieldValue(row, QStringLiteral("globalid"), globalId);

    const int layer = ctx.inspectionLayer;
    const auto v = [&](const char* column) { return value(ctx, layer, inspectionIndex, column); };
    FrmInspex5RowState& st = ctx.rowState;
    const QString designation = v("bezeichnung");
    frmInspex5_setFieldValue(st, row, QStringLiteral("auftrag_ref"), ctx.orderReference());
    frmInspex5_setFieldValue(st, row, QStringLiteral("vsakek_id"), v("tid"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("knoten"), nodeInspection_nodeName(designation));
    importRows_setDateField(st, row, QStringLiteral("insp_datum"), v("zeitpunkt"));
    // The transfer's weather value is translated through the value mapping for this table and
    // column.
    frmInspex5_setFieldValue(st, row, QStringLiteral("wetter"),
                             mapping.getLookp(kNodeInspectionTable, QStringLiteral("wetter"), v("witterung")));
    // Current transfers carry neither "operateur" nor "Anmerkung" on the inspection: their inspector
    // is "ausfuehrender" and their remark "Bemerkung", which the pipe inspection takes as well.
    QString inspector = v("operateur");
    if (inspector.isEmpty())
        inspector = v("ausfuehrender");
    // pipeInspection_repairUtf8 is applied to the inspector name on both sources.
    frmInspex5_setFieldValue(st, row, QStringLiteral("untersucher"), pipeInspection_repairUtf8(inspector));
    frmInspex5_setFieldValue(st, row, QStringLiteral("insp_verfahren"),
                             mapping.getLookp(kNodeInspectionTable, QStringLiteral("insp_verfahren"), v("Erfassungsart")));
    frmInspex5_setFieldValue(st, row, QStringLiteral("insp_art"),
                             mapping.getLookp(kNodeInspectionTable, QStringLiteral("insp_art"), v("art")));
    frmInspex5_setFieldValue(st, row, QStringLiteral("Fahrzeug"), v("Fahrzeug"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("Geraet"), v("Geraet"));
    frmInspex5_setFieldValue(st, row, QStringLiteral("Kosten"), v("Kosten"));
    QString remark = v("Anmerkung");
    if (remark.isEmpty())
        remark = v("Bemerkung");
    frmInspex5_setFieldValue(st, row, QStringLiteral("Bemerkung"), remark);
    importRows_setDateField(st, row, QStringLiteral("kv_last_edited_date"), v("Letzte_Aenderung"));
    copyColumns(ctx, row, layer, inspectionIndex);

    const NodeAssignment a = nodeInspection_findNode(ctx, inspectionIndex);
    // Reported whenever the two differ, including when only one of them was found.
    if (a.nameNode != a.referenceNode)
        addLine(ctx, QStringLiteral("Different Nodes \"%1\" <> \"%2\".").arg(a.nameNode, a.referenceNode));
    const QString node = a.node();
    // An inspection without a node is still stored, with knoten_ref left unset, and counted as not
    // assigned.
    if (node.isEmpty()) {
        addLine(ctx, QStringLiteral("Knoten \"%1\" nicht gefunden.").arg(designation));
        ++ctx.counters.nodeInspectionsNotAssigned;
    } else {
        frmInspex5_setFieldValue(st, row, QStringLiteral("knoten_ref"), node);
    }
    run.writeCreationStamp(row);
    // The inspection must be stored before its damages, which carry its reference.
    if (!run.storeRow(row, ImportTable::NodeInspection))
        return false;

    // The target keeps no files of node inspections and their damages: they are named at the end of
    // the run.
    const QString tid = v("tid");
    const QString reference = ctx.referenceTo(oid, globalId);
    // Damages are grouped by the inspection's tid. The first damage that fails to write ends the
    // import of this inspection with false.
    for (int damage : ctx.nodeDamagesByInspection.value(tid)) {
        if (!writeNodeDamage(run, ctx, damage, reference))
            return false;
    }
    return true;
}
