#pragma once
// The node part of one imported inspection: the node inspection row, its assignment to a GIS node of
// the target, and the node damages of the inspection.

#include "importwizard/engine/importrun.h"
#include "importwizard/engine/valuemapping.h"

#include <QString>

// The node name of an inspection designation: the text before " (#" (the suffix that tells repeated
// designations apart in the selection list), trimmed; the whole designation when it has none.
QString nodeInspection_nodeName(const QString& designation);

// The result of looking up the GIS node of a node inspection.
struct NodeAssignment {
    QString referenceNode;   // globalid found through the structure references ('' when none)
    QString nameNode;        // globalid found by the node name ('' when none)
    QString node() const { return referenceNode.isEmpty() ? nameNode : referenceNode; }
};

// Looks up the node of the inspection (element index in "KEK.Untersuchung") in the GIS node and
// structure tables of the run: first by the Sia405 id in "abwasserbauwerkrefref", then by the global
// id in "abwasserbauwerkrefExtref" (which wins when given), each either directly on the node or
// through a structure whose globalid the node carries in "bauwerk_ref"; and by the node name.
NodeAssignment nodeInspection_findNode(ImportContext& ctx, int inspectionIndex);

// Writes the node inspection of the inspection and its node damages. The run's writeNodeInspection
// calls it. Returns false when a row could not be created or stored (the run then ends).
bool importNodeInspection(ImportRun& run, ImportContext& ctx, ValueMapping& mapping, int inspectionIndex);
