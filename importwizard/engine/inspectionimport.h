#pragma once
// The import run of the wizard: the frame of ImportRun with the writing of each inspection. It keeps
// what lives for the whole run: the value mapping (loaded from the program's own ".ini" when the run
// starts), the pipe matcher with its indexes, the media search and the pipe-assignment dialog.

#include "importwizard/engine/importrun.h"
#include "importwizard/engine/pipedamages.h"
#include "importwizard/engine/pipeinspection.h"
#include "importwizard/engine/pipematching.h"
#include "importwizard/engine/valuemapping.h"

#include <QString>

class MediaSearch;
class PipeAssignmentDialog;

// The media folder page's choices and the dialog for inspections that match no pipe.
struct InspectionImportOptions {
    MediaSearch* media = nullptr;          // null: no media search
    QString mediaRoot;
    bool searchFiles = true;
    bool absolutePaths = false;
    PipeAssignmentDialog* dialog = nullptr; // null: never asks
    QString pipeNameColName;                // '' means "bezeichnung"
    // The map of the pipe dialog (null: none) and its table-name prefix, for the developer-mode
    // comparison of the table matching with the map matching.
    const TGeoSet* mapGeoSet = nullptr;
    QString mapTablePrefix;
};

class InspectionImport : public ImportRun {
public:
    // mapping is kept by reference; it is loaded afresh at the start of every run.
    InspectionImport(ImportContext& context, ImportUserInteraction& user, ValueMapping& mapping,
                     const InspectionImportOptions& options, int saveThreshold = kDefaultSaveThreshold);

    PipeMatcher& matcher() { return m_matcher; }
    ValueMapping& valueMapping() { return m_mapping; }
    // What the last pipe inspection wrote (film, inspection row, assigned pipes).
    const PipeInspectionResult& lastPipeInspection() const { return m_lastPipe; }

protected:
    bool importInspections() override;
    bool writePipeInspection(int inspectionIndex) override;
    bool writeNodeInspection(int inspectionIndex) override;

private:
    // Tells the pipe matcher and the node look-ups what the selected inspections will look up, so
    // that they read only that of the GIS tables.
    void expectGisLookups();

    ValueMapping& m_mapping;
    PipeMatcher m_matcher;
    PipeInspectionSettings m_pipeSettings;
    PipeInspectionResult m_lastPipe;
    PipeDamageLookups m_damageLookups;
};
