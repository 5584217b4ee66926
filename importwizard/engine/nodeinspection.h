#pragma once
// The node part of one imported inspection: the node inspection row, its assignment to a GIS node of
// the target, and the node damages of the inspection.

#include "importwizard/engine/importrun.h"
#include "importwizard/engine/valuemapping.h"

#include <QSet>
#include <QString>
#include <memory>
#include <vector>

// The node name of an inspection designation: the text before " (#" (the suffix that tells repeated
// designations apart in the selection list), trimmed; the whole designation when it has none.
QString nodeInspection_nodeName(const QString& designation);

// The result of looking up the GIS node of a node inspection.
struct NodeAssignment {
    QString referenceNode;   // globalid found through the structure references ('' when none)
    QString nameNode;        // globalid found by the node name ('' when none)
    QString node() const { return referenceNode.isEmpty() ? nameNode : referenceNode; }
};

// The GIS node and structure lookups of a run. A table's key columns ("Sia405_id", "bauwerk_ref",
// "globalid", "bezeichnung", those it has as text columns) are read once, on the first lookup in the
// table, with the "globalid" of each row, in the order the table delivers its rows; a lookup is then
// a hash look-up instead of a query on the table. The import never writes these tables.
class NodeLookups {
public:
    NodeLookups();
    ~NodeLookups();
    NodeLookups(const NodeLookups&) = delete;
    NodeLookups& operator=(const NodeLookups&) = delete;

    // The "globalid" of the first row of the table whose column equals the value, as the query
    // "column='value'" finds it: texts compared without regard to the case of A-Z, null equal to
    // nothing, the first row in the order the table delivers its rows. '' for an empty value, when
    // no row matches, or when the column is missing. A column that is not read into memory is
    // queried.
    QString globalIdWhere(const gdb::Table& table, const QString& column, const QString& value);

    // What a run will look up (the structure references, global ids and node names of its node
    // inspections): the structure table is then read only for rows whose "Sia405_id" or "globalid"
    // is one of the references, and the node table only for rows that carry one of them, one of the
    // names, or in "bauwerk_ref" the "globalid" of a structure read; any other look-up queries the
    // table. Without it every row's key columns are read.
    void expectLookups(const gdb::Table& nodes, const gdb::Table& structures, const QSet<QString>& sia405Ids,
                       const QSet<QString>& globalIds, const QSet<QString>& nodeNames);
    // The rows read of the table (-1 when it was not read yet).
    int indexedRowCount(const gdb::Table& table) const;

private:
    struct TableIndex;
    struct Expected;
    TableIndex& indexOf(const gdb::Table& table);
    std::vector<std::unique_ptr<TableIndex>> m_tables;
    std::unique_ptr<Expected> m_expected;
};

// Looks up the node of the inspection (element index in "KEK.Untersuchung") in the GIS node and
// structure tables of the run: first by the Sia405 id in "abwasserbauwerkrefref", then by the global
// id in "abwasserbauwerkrefExtref" (which wins when given), each either directly on the node or
// through a structure whose globalid the node carries in "bauwerk_ref"; and by the node name. The
// lookups go through ctx.nodeLookups, made on the first call of a run.
NodeAssignment nodeInspection_findNode(ImportContext& ctx, int inspectionIndex);

// Writes the node inspection of the inspection and its node damages. The run's writeNodeInspection
// calls it. Returns false when a row could not be created or stored (the run then ends).
bool importNodeInspection(ImportRun& run, ImportContext& ctx, ValueMapping& mapping, int inspectionIndex);
