#pragma once
// Writing the pipe part of one inspection: its film (AWZ_FILM) when the transfer lists one, the
// pipe inspection row (awz_inspektion_haltung), its assignment to GIS pipes with the pipe-assignment
// dialog as fallback, and one link row (AWZR_INSPEKTION_HALTUNG) per assigned pipe. A derived run's
// writePipeInspection calls importPipeInspection; the damages follow separately.
//
// The extended edition (ImportContext::extendedEdition) also writes the VORTA detail data into the
// inspection row and, from the newest inspection of each linked pipe in the run, the pipe's
// structural condition and rehabilitation need (AWK_HALTUNG).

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
    // The map of the pipe dialog (null: none) and the table-name prefix of its layers. In developer
    // mode each inspection is also matched on the map, to compare with the table matching.
    const TGeoSet* mapGeoSet = nullptr;
    QString mapTablePrefix;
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

// The value of the entry "<key>=" of an inspection's result text ("bauzst=z3;sanbed=kurzfristig"): the
// key is found without regard to A-Z case; the value is the text from there, trimmed, after its first
// "=" and up to the first ";", A-Z lower-cased. '' when the key is missing.
QString pipeInspection_resultEntry(const QString& result, const QString& key);
// The pipe's "baulicherzustand" for a "bauzst" entry (z0..z4 -> 100..104) and its
// "vsa_sanierungsbedarf" for a "sanbed" entry (dringend, kurzfristig, mittelfristig, langfristig,
// keiner -> 101..105); '' for any other value.
QString pipeInspection_conditionCode(const QString& entry);
QString pipeInspection_rehabilitationCode(const QString& entry);

// Writes film, inspection row, assignment and links of the inspection (element index in
// "KEK.Untersuchung"). False when a create or store failed (the run must end).
bool importPipeInspection(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings, int inspectionIndex,
                          PipeInspectionResult& result);
