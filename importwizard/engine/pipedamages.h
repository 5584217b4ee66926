#pragma once
// Writing the damages of a pipe inspection (AWZ_ZUSTAND_HALTUNG) after its inspection row is stored:
// the damage code split into its parts, the single-damage class as the target's class number, the
// video counter, the photo resolved in the media folder. Damages at the start of the pipe that name a
// profile or material, and profile changes with clear height and width, complete the inspection row,
// which is stored again after each such write.

#include "foundation/stringlist.h"
#include "importwizard/engine/pipeinspection.h"

#include <QString>

// The code lists the damages look profile and material codes up in: lines "code=description".
struct PipeDamageLookups {
    TStringList profileTypes;   // AWKS_PROFILTYP_HALTUNG
    TStringList materials;      // AWZS_MATERIAL
};

// Reads the two lists from the columns "code" and "description_g" of the run's workspace (with the
// qualifier prefix); a missing table gives an empty list.
PipeDamageLookups pipeDamages_readLookups(const ImportContext& ctx);

// The code (before the first "=") of the last line whose description (after the first "=") equals
// the description, compared without regard to case; '' when none.
QString pipeDamages_codeByDescription(const TStringList& list, const QString& description);

// "kl_maxskeauto" for a single-damage class: "unbekannt" (any case) 0, EZ0..EZ4 (exactly) 5..1;
// '' for anything else.
QString pipeDamages_classNumber(const QString& singleDamageClass);

// True when the text is a decimal number in the process number format (its decimal separator only).
bool pipeDamages_isNumber(const QString& text, double& value);

// Writes every damage of the inspection (element index in "KEK.Untersuchung") in layer order. False
// when a create or store failed (the run must end).
bool importPipeDamages(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings,
                       const PipeDamageLookups& lookups, int inspectionIndex, PipeInspectionResult& inspection);
