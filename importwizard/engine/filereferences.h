#pragma once
// The account of the file references ("KEK.Datei") of the inspections a run imported: every file
// element whose "objekt" is a ticked inspection (its TID or OBJ_ID) or one of its damages is either
// written into a row (ImportContext::storedFiles: a film, a photo of a pipe damage) or named in one
// validation line with the reason, whatever its "klasse". Files of inspections that were not ticked
// are not named; files of objects the transfer lacks are named by the run's reference lines.
//
// What counts is what the target holds: after a run that was stopped or failed, the files of the
// inspections of the chunks saved (ImportContext::writtenParts, savedParts), and of the ticked
// inspections not imported that the run had passed by its last save (savedWalk); the others are
// named when the rest of the transfer is imported.

#include "importwizard/engine/importcontext.h"

#include <QStringList>
#include <functional>

// The lines for the files left out, in the order of "KEK.Datei". isTicked tells whether an inspection
// (element index of "KEK.Untersuchung") was ticked for the import.
QStringList fileReferences_leftOutLines(const ImportContext& ctx, const std::function<bool(int)>& isTicked);

// How the lines name an inspection that is not imported: Untersuchung "<name>", with
// (von "<from>" bis "<to>") when it names a manhole.
QString fileReferences_inspectionSubject(const ImportContext& ctx, int inspection);
