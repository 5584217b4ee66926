#pragma once
// Writing the pipe part of one inspection: its film (AWZ_FILM) when the transfer lists one, the
// pipe inspection row (awz_inspektion_haltung), its assignment to GIS pipes with the pipe-assignment
// dialog as fallback, and one link row (AWZR_INSPEKTION_HALTUNG) per assigned pipe. A derived run's
// writePipeInspection calls importPipeInspection; the damages follow separately.

#include "importwizard/engine/importrun.h"
#include "importwizard/engine/pipeassignment.h"
#include "importwizard/engine/pipematching.h"

#include <QString>
#include <functional>

class MediaSearch;

// What the pipe step needs besides the run; kept by the derived run for the whole import.
struct PipeInspectionSettings {
    // Media folder page: the root folder and its two switches. media may be null (no search).
    MediaSearch* media = nullptr;
    QString mediaRoot;
    bool searchFiles = true;
    bool absolutePaths = false;
    // The coded-value lookup (table, column, transfer value) -> target code; null writes no coded
    // column.
    std::function<QString(const QString&, const QString&, const QString&)> lookup;
    // The matcher of the run (its indexes stay built between inspections); must not be null.
    PipeMatcher* matcher = nullptr;
    // The dialog for inspections that match no pipe; null never asks.
    PipeAssignmentDialog* dialog = nullptr;
};

// What was written for the inspection (the damages refer to it).
struct PipeInspectionResult {
    qint64 filmOid = -1;
    QString filmGlobalId;
    qint64 inspectionOid = -1;
    QString inspectionGlobalId;
    double inspectedLength = 0;
    bool assigned = false;
    int direction = pdUnknown;
    TIntArray pipeOids;
    gdb::Row inspectionRow;
};

// The untersucher value: re-decoded as UTF-8 only when its Windows-1252 bytes form valid UTF-8
// holding a multi-byte sequence (text read as ANSI that was UTF-8); otherwise unchanged.
QString pipeInspection_repairUtf8(const QString& value);

// Writes film, inspection row, assignment and links of the inspection (element index in
// "KEK.Untersuchung"). False when a create or store failed (the run must end).
bool importPipeInspection(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings, int inspectionIndex,
                          PipeInspectionResult& result);
