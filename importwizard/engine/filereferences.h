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

class MediaSearch;

#include <QStringList>
#include <functional>

// The lines for the files left out, in the order of "KEK.Datei". isTicked tells whether an inspection
// (element index of "KEK.Untersuchung") was ticked for the import.
QStringList fileReferences_leftOutLines(const ImportContext& ctx, const std::function<bool(int)>& isTicked);

// How the lines name an inspection that is not imported: Untersuchung "<name>", with
// (von "<from>" bis "<to>") when it names a manhole.
QString fileReferences_inspectionSubject(const ImportContext& ctx, int inspection);

// Where the media search finds the file of a file element below the media root, and what the
// validation list says when it is taken from a folder that is not the reference's own.
//  - A file with a folder of its own ("Relativpfad"): looked for in that folder first, then by name
//    (MediaSearch::resolveMediaFile); one found elsewhere is named with the folder it lacks.
//  - A file without one: the folder of its data carrier ("Pfad", with a folder written in front of
//    the name below it) is its own; the file is looked for below that folder (in it alone when it
//    lies outside the media root), then by name. One found elsewhere, or with the carrier's folder
//    missing here, is named with that folder.
//  - A file without a folder and without a carrier's path is looked for by name; when the media
//    root holds more than one file of that name, the one taken is named with its folder.
struct TransferFileFound {
    QString fullPath;    // '' when it is not found
    QString storedPath;  // the path stored for it (MediaSearch::storedPath)
    QString otherFolder; // the end of the validation line, after the subject; '' when it is its own
};
TransferFileFound fileReferences_findFile(const ImportContext& ctx, MediaSearch& media, const QString& mediaRoot,
                                          bool absolutePaths, int file);
