#include "importwizard/engine/importkeys.h"

#include "importwizard/engine/importcontext.h"
#include "importwizard/engine/importrows.h"
#include "importwizard/engine/nodeinspection.h"

#include "foundation/strings.h"

#include <QHash>
#include <QStringList>
#include <cmath>
#include <functional>

namespace {

// The values of one column of a layer, read by the column's place where the layer has it.
class Column {
public:
    Column(const TGeoSet& set, int layer, const QString& name)
        : m_set(set), m_layer(layer), m_name(name), m_index(layer < 0 ? -1 : geoData_getColIndex(set, layer, name))
    {
    }
    QString operator()(int element) const
    {
        if (m_layer < 0)
            return {};
        if (m_index >= 0) {
            const TElement* e = geoData_element(m_set, m_layer, element);
            return e ? geoData_getValue(*e, m_index) : QString();
        }
        return geoData_getValueByName(m_set, m_layer, element, m_name); // a joined value
    }

private:
    const TGeoSet& m_set;
    int m_layer;
    QString m_name;
    int m_index;
};

// The TIDs some damage of a layer refers to.
QSet<QString> referredTids(const TGeoSet& set, const char* layerName)
{
    QSet<QString> tids;
    const int layer = geoData_getLayerIndex(set, QString::fromLatin1(layerName), true);
    if (layer < 0)
        return tids;
    const Column reference(set, layer, QStringLiteral("UntersuchungRefRef"));
    for (int e = 0; e < set.aLayers[size_t(layer)].elementCount; ++e)
        if (const QString ref = reference(e); !ref.isEmpty())
            tids.insert(ref);
    return tids;
}

// Where a key column's value comes from in the transfer.
enum class Source { Tid, NodeName, Time, Length };

// A key column of a table, as the target has it.
struct KeyColumn {
    int index = -1;
    gdb::Field field;
    Source source = Source::Tid;
};

// A value as the column keeps it, from the text the import writes into it (frmInspex5_setFieldValue,
// importRows_setDateField): a text cut to the column's length, a number as the column holds it, a time
// to the second; '' where the import writes nothing (or an empty value, which is null but in texts).
QString kept(const gdb::Field& field, const QString& text, bool isTime)
{
    using gdb::FieldType;
    if (isTime) {
        // (A time is written only into a date column.)
        const TDateTime t = frmInspex5_parseDate(text);
        return field.type == FieldType::Date && t > 0 && std::isfinite(t) ? QString::number(std::llround(t * 86400.0))
                                                                          : QString();
    }
    if (text.isEmpty())
        return QString();
    switch (field.type) {
    case FieldType::String:
    case FieldType::GUID:
        return ARC_cutToFieldLength(text, field.length);
    case FieldType::SmallInteger:
    case FieldType::Integer: {
        int n = 0;
        return strings_tryStrToInt(text, n) ? QString::number(n) : QString();
    }
    case FieldType::Single:
    case FieldType::Double: {
        double d = 0;
        if (!importRows_parseNumber(text, d))
            return QString();
        return QString::number(field.type == FieldType::Single ? double(float(d)) : d, 'g', 15);
    }
    case FieldType::Date:
        return QString(); // a text the date column takes; no key column
    default:
        return text;
    }
}

// The same value as a row of the target holds it.
QString kept(const gdb::Row& row, const KeyColumn& c)
{
    using gdb::FieldType;
    if (row.isNullValue(c.index))
        return QString();
    switch (c.field.type) {
    case FieldType::Date: {
        const double t = row.valueDate(c.index);
        return t > 0 && std::isfinite(t) ? QString::number(std::llround(t * 86400.0)) : QString();
    }
    case FieldType::Single:
    case FieldType::Double:
        return QString::number(row.value(c.index).toDouble(), 'g', 15);
    default:
        return row.valueText(c.index);
    }
}

// The key columns of one inspection table, as the target has them: the TID always.
struct KeyTable {
    gdb::Table table;
    QList<KeyColumn> columns; // the TID first
    bool usable() const { return !table.isNull() && !columns.isEmpty(); }

    // The key of an inspection of the transfer, as the row the import writes for it holds it.
    QString key(const std::function<QString(Source)>& source) const
    {
        QString k;
        for (const KeyColumn& c : columns)
            k += kept(c.field, source(c.source), c.source == Source::Time) + QChar(0x1F);
        return k;
    }
    QString key(const gdb::Row& row) const
    {
        QString k;
        for (const KeyColumn& c : columns)
            k += kept(row, c) + QChar(0x1F);
        return k;
    }
};

KeyTable keyTable(const gdb::Workspace& ws, const QString& qualifier, const QString& tableName,
                  const QList<QPair<const char*, Source>>& columns, gdb::Status* status)
{
    KeyTable k;
    gdb::Status s;
    k.table = ws.openTable(importRun_qualifierPrefix(qualifier) + tableName, &s);
    if (k.table.isNull()) {
        // A table that is not there holds nothing; one that cannot be opened cannot be asked.
        if (s.code != gdb::StatusCode::NotFound)
            *status = s;
        return k;
    }
    for (const auto& [name, source] : columns) {
        const int index = k.table.findField(QString::fromLatin1(name));
        if (index >= 0)
            k.columns.append({index, k.table.field(index), source});
        else if (source == Source::Tid)
            return k; // without the TID nothing is recognised
    }
    return k;
}

// Marks the TIDs of the keys wanted that the table holds: one pass over the rows of those TIDs.
bool findKeys(const KeyTable& k, const QHash<QString, QString>& wanted, const QSet<QString>& tidTexts,
              QSet<QString>* heldTids, gdb::Status* status)
{
    if (wanted.isEmpty() || !k.usable())
        return true;
    const QStringList columns = {k.columns.first().field.name};
    gdb::QueryFilter filter = gdb::QueryFilter::equalsAnyOf(columns, QStringList(tidTexts.begin(), tidTexts.end()));
    QStringList fields;
    for (const KeyColumn& c : k.columns)
        fields << c.field.name;
    filter.setSubFields(fields);
    gdb::Status s;
    gdb::Cursor cursor = k.table.search(filter, &s);
    if (cursor.isNull() || !s.ok()) {
        *status = s.ok() ? gdb::Status::error(gdb::StatusCode::Failed, k.table.name()) : s;
        return false;
    }
    for (;;) {
        const gdb::Row row = cursor.next(&s);
        if (!s.ok()) {
            *status = s;
            return false;
        }
        if (row.isNull())
            return true;
        const auto found = wanted.constFind(k.key(row));
        if (found != wanted.constEnd())
            heldTids->insert(*found);
    }
}

} // namespace

HeldInspections importKeys_held(const gdb::Workspace& workspace, const QString& qualifier, const TGeoSet& transfer,
                                const QSet<int>& asked)
{
    HeldInspections held;
    const int layer = geoData_getLayerIndex(transfer, QStringLiteral("KEK.Untersuchung"), true);
    if (layer < 0 || asked.isEmpty() || workspace.isNull())
        return held;
    const Column tidOf(transfer, layer, QStringLiteral("tid"));
    const Column nameOf(transfer, layer, QStringLiteral("bezeichnung"));
    const Column timeOf(transfer, layer, QStringLiteral("zeitpunkt"));
    const Column lengthOf(transfer, layer, QStringLiteral("Inspizierte_Laenge"));
    const int count = transfer.aLayers[size_t(layer)].elementCount;

    // The TIDs asked for, and every inspection of the transfer with one of them (a repeated TID is one
    // inspection of the target, whichever of its inspections was imported).
    QSet<QString> tids;
    for (const int e : asked)
        if (e >= 0 && e < count)
            if (const QString tid = tidOf(e); !tid.isEmpty())
                tids.insert(tid);
    if (tids.isEmpty())
        return held;
    const QSet<QString> pipeTids = referredTids(transfer, "KEK.kanalschaden");
    const QSet<QString> nodeTids = referredTids(transfer, "KEK.normschachtschaden");

    gdb::Status status;
    // The pipe inspection's designation and manholes are not in its key: the user may correct them in
    // the pipe-assignment dialog on the way; its inspected length is.
    const KeyTable pipes =
        keyTable(workspace, qualifier, QStringLiteral("awz_inspektion_haltung"),
                 {{"vsakek_id", Source::Tid}, {"insp_datum", Source::Time}, {"insp_laenge", Source::Length}}, &status);
    const KeyTable nodes =
        keyTable(workspace, qualifier, QStringLiteral("awz_inspektion_knoten"),
                 {{"vsakek_id", Source::Tid}, {"knoten", Source::NodeName}, {"insp_datum", Source::Time}}, &status);
    // The key of each inspection with one of those TIDs, as each table would hold it: key -> TID; and
    // the TIDs as the tables keep them.
    QHash<QString, QString> pipeKeys;
    QHash<QString, QString> nodeKeys;
    QSet<QString> pipeTidTexts;
    QSet<QString> nodeTidTexts;
    // The pipe inspections first: the node inspections are asked for only where an inspection has no
    // pipe part, or the target holds its pipe part (where it does not, the inspection is not held
    // whatever the node inspections say).
    const auto keysOf = [&](bool nodePart, const QSet<QString>& heldPipes) {
        for (int e = 0; e < count && status.ok(); ++e) {
            const QString tid = tidOf(e);
            if (tid.isEmpty() || nameOf(e).isEmpty() || !tids.contains(tid))
                continue;
            const auto source = [&](Source s) {
                switch (s) {
                case Source::Tid:
                    return tid;
                case Source::NodeName:
                    return nodeInspection_nodeName(nameOf(e));
                case Source::Time:
                    return timeOf(e);
                case Source::Length:
                    return lengthOf(e);
                }
                return QString();
            };
            const bool pipe = pipes.usable() && pipeTids.contains(tid);
            if (!nodePart && pipe) {
                pipeKeys.insert(pipes.key(source), tid);
                pipeTidTexts.insert(kept(pipes.columns.first().field, tid, false));
            }
            if (nodePart && nodes.usable() && nodeTids.contains(tid) && (!pipe || heldPipes.contains(tid))) {
                nodeKeys.insert(nodes.key(source), tid);
                nodeTidTexts.insert(kept(nodes.columns.first().field, tid, false));
            }
        }
    };
    QSet<QString> heldPipes;
    QSet<QString> heldNodes;
    keysOf(false, heldPipes);
    if (status.ok() && findKeys(pipes, pipeKeys, pipeTidTexts, &heldPipes, &status)) {
        keysOf(true, heldPipes);
        findKeys(nodes, nodeKeys, nodeTidTexts, &heldNodes, &status);
    }
    if (!status.ok()) {
        held.read = false;
        held.problem = status.message.isEmpty() ? QStringLiteral("unbekannter Fehler") : status.message;
        return held;
    }
    // Held where the target holds each part the import writes of it (it writes both in one save).
    for (const int e : asked) {
        if (e < 0 || e >= count)
            continue;
        const QString tid = tidOf(e);
        const bool pipe = pipes.usable() && pipeTids.contains(tid);
        const bool node = nodes.usable() && nodeTids.contains(tid);
        if ((pipe || node) && (!pipe || heldPipes.contains(tid)) && (!node || heldNodes.contains(tid)))
            held.elements.insert(e);
    }
    return held;
}
