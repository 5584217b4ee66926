#include "importwizard/engine/filereferences.h"
#include "importwizard/engine/importsteps.h"

#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "importwizard/engine/mediasearch.h"

#include <QFileInfo>

using namespace importsteps;

namespace {

// The end of the line for a file the search by name took from another folder than the transfer names
// (fileName, namedFolder as the transfer gives them, or the data carrier's folder; taken as stored):
// that folder lacks the file, or there is no such folder at all.
QString otherFolderText(MediaSearch::FoundFolder where, const QString& fileName, const QString& namedFolder,
                        const QString& taken, bool carriersFolder)
{
    const QString folder = QStringLiteral("Ordner \"%1\"%2")
                               .arg(namedFolder, carriersFolder ? QStringLiteral(" des Datenträgers") : QString());
    if (where == MediaSearch::FoundFolder::NamedIsMissing)
        return QStringLiteral(": Datei \"%1\": der %2 fehlt; verknüpft ist die gleichnamige Datei \"%3\".")
            .arg(fileName, folder, taken);
    return QStringLiteral(": Datei \"%1\" nicht im %2 gefunden; verknüpft ist die gleichnamige Datei \"%3\".")
        .arg(fileName, folder, taken);
}

// Whether the folder is one of the ";"-separated roots or lies below one of them.
bool liesBelowRoot(const QString& rootFolder, const QString& folder)
{
    const QString inside = QFileInfo(folder).canonicalFilePath();
    for (const QString& root : rootFolder.split(u';')) {
        const QString trimmed = strings_trimControl(root);
        const QString base = trimmed.isEmpty() ? QString() : QFileInfo(fileFunc_findExistingFolder(trimmed)).canonicalFilePath();
        if (!base.isEmpty() && !inside.isEmpty()
            && (inside == base || inside.startsWith(base.endsWith(u'/') ? base : base + u'/')))
            return true;
    }
    return false;
}

} // namespace

QString fileReferences_inspectionSubject(const ImportContext& ctx, int inspection)
{
    const int layer = ctx.inspectionLayer;
    const QString name = QStringLiteral("Untersuchung \"%1\"").arg(value(ctx, layer, inspection, "bezeichnung"));
    const QString from = value(ctx, layer, inspection, "vonpunktbezeichnung");
    const QString to = value(ctx, layer, inspection, "bispunktbezeichnung");
    if (from.isEmpty() && to.isEmpty())
        return name;
    return name + QStringLiteral(" (von \"%1\" bis \"%2\")").arg(from, to);
}

QStringList fileReferences_leftOutLines(const ImportContext& c, const std::function<bool(int)>& isTicked)
{
    QStringList lines;
    if (!c.transfer || c.fileLayer < 0 || c.inspectionLayer < 0)
        return lines;
    const TGeoSet& set = *c.transfer;
    // The ticked inspection each object names: by its TID the inspection that takes the TID's
    // damages and films, by its OBJ_ID the inspection itself (the TIDs first, as the films are found).
    const int inspections = set.aLayers[size_t(c.inspectionLayer)].elementCount;
    QHash<QString, int> inspectionOf;
    for (int e = 0; e < inspections; ++e) {
        const QString tid = value(c, c.inspectionLayer, e, "tid");
        if (isTicked(e) && !tid.isEmpty() && !inspectionOf.contains(tid))
            inspectionOf.insert(tid, c.firstInspectionByTid.value(tid, e));
    }
    for (int e = 0; e < inspections; ++e) {
        const QString objId = value(c, c.inspectionLayer, e, "obj_id");
        if (isTicked(e) && !objId.isEmpty() && !inspectionOf.contains(objId))
            inspectionOf.insert(objId, e);
    }
    // The pipe and node inspections the target holds: the parts of the chunks saved. A ticked
    // inspection that is not imported is named once the run has passed it for good.
    QSet<int> pipeSaved;
    QSet<int> nodeSaved;
    for (int i = 0; i < c.savedParts && i < c.writtenParts.size(); ++i)
        (c.writtenParts[i].node ? nodeSaved : pipeSaved).insert(c.writtenParts[i].inspection);
    // The inspection that took a damage, when the target holds it with its damages of the layer.
    const auto takerOf = [&](int layer, const QSet<int>& saved, int damage) {
        const int inspection = c.firstInspectionByTid.value(value(c, layer, damage, "UntersuchungRefRef"), -1);
        return inspection >= 0 && saved.contains(inspection) ? inspection : -1;
    };

    const int files = set.aLayers[size_t(c.fileLayer)].elementCount;
    for (int f = 0; f < files; ++f) {
        if (c.storedFiles.contains(f))
            continue;
        const QString object = value(c, c.fileLayer, f, "objekt");
        if (object.isEmpty())
            continue;
        // A photo of a damage, whatever its class (only the first of a pipe damage is written).
        if (const int damage = c.damageOfFile(c.pipeDamageFiles, f); damage >= 0) {
            if (const int inspection = takerOf(c.pipeDamageLayer, pipeSaved, damage); inspection >= 0)
                lines << pipeDamageSubject(c, damage, inspection)
                             + fileLeftOutText(c, f,
                                               QStringLiteral("nur das erste Foto eines Schadens wird übernommen"));
            continue;
        }
        if (const int damage = c.damageOfFile(c.nodeDamageFiles, f); damage >= 0) {
            if (const int inspection = takerOf(c.nodeDamageLayer, nodeSaved, damage); inspection >= 0)
                lines << QStringLiteral("Schaden \"%1\" Distanz %2 an Knoten-Untersuchung \"%3\"")
                                 .arg(value(c, c.nodeDamageLayer, damage, "Schachtschadencode"),
                                      value(c, c.nodeDamageLayer, damage, "distanz"),
                                      value(c, c.inspectionLayer, inspection, "bezeichnung"))
                             + fileLeftOutText(c, f,
                                               QStringLiteral("Fotos von Schachtschäden werden nicht übernommen"));
            continue;
        }
        // A file of the inspection itself.
        const int inspection = inspectionOf.value(object, -1);
        if (inspection < 0)
            continue;
        const bool pipePart = pipeSaved.contains(inspection);
        const bool nodePart = nodeSaved.contains(inspection);
        if (!pipePart && !nodePart) {
            // Imported in no part: not imported at all, once the run has passed it; or in a chunk
            // that was not saved, or not reached, so that it is named when it is imported again.
            const QString tid = value(c, c.inspectionLayer, inspection, "tid");
            const bool written = c.firstInspectionByTid.value(tid, -1) == inspection
                                 && (c.pipeDamagesByInspection.contains(tid) || c.nodeDamagesByInspection.contains(tid));
            if (!written && inspection < c.savedWalk)
                lines << fileReferences_inspectionSubject(c, inspection)
                             + fileLeftOutText(c, f, QStringLiteral("die Untersuchung wird nicht importiert"));
            continue;
        }
        // The film goes with the pipe inspection; a node inspection alone keeps none.
        const QString subject = pipePart ? pipeInspectionSubject(c, inspection)
                                         : QStringLiteral("Knoten-Untersuchung \"%1\"")
                                               .arg(value(c, c.inspectionLayer, inspection, "bezeichnung"));
        const QString klasse = value(c, c.fileLayer, f, "klasse");
        QString reason;
        if (klasse.compare(QStringLiteral("untersuchung"), Qt::CaseInsensitive) == 0)
            reason = pipePart ? QStringLiteral("nur der erste Film einer Untersuchung wird übernommen")
                              : QStringLiteral("Filme von Knoten-Untersuchungen werden nicht übernommen");
        else
            reason = QStringLiteral(
                         "sie verweist mit der Klasse \"%1\" auf die Untersuchung statt auf einen Schaden, und ")
                         .arg(klasse)
                   + (pipePart ? QStringLiteral("zu einer Haltungs-Untersuchung wird nur ihr Film (Klasse "
                                                "\"Untersuchung\") übernommen")
                               : QStringLiteral("zu einer Knoten-Untersuchung werden keine Dateien übernommen"));
        lines << subject + fileLeftOutText(c, f, reason);
    }
    return lines;
}

TransferFileFound fileReferences_findFile(const ImportContext& c, MediaSearch& media, const QString& mediaRoot,
                                          bool absolutePaths, int file)
{
    TransferFileFound found;
    const QString name = value(c, c.fileLayer, file, "bezeichnung");
    const QString folder = value(c, c.fileLayer, file, "Relativpfad");
    const auto take = [&](const QString& fullPath) {
        found.fullPath = fullPath;
        if (!fullPath.isEmpty())
            found.storedPath = MediaSearch::storedPath(fullPath, mediaRoot, absolutePaths);
        return !fullPath.isEmpty();
    };
    if (!strings_trimControl(folder).isEmpty()) {
        if (take(media.resolveMediaFile(mediaRoot, folder, name))) {
            const MediaSearch::FoundFolder where = MediaSearch::foundFolder(mediaRoot, folder, found.fullPath);
            if (where != MediaSearch::FoundFolder::Named)
                found.otherFolder = otherFolderText(where, name, folder, found.storedPath, false);
        }
        return found;
    }
    // No folder of its own: its data carrier's folder (with a folder written in front of the name).
    const QString path = fileFunc_toSlashes(strings_trimControl(name));
    const QString fileName = fileFunc_extractFileName(path);
    const QString carrier = c.carrierPathOf(file);
    const QString named = MediaSearch::combinePath(carrier, fileFunc_extractFileDir(path));
    if (named.isEmpty()) {
        // Nothing says where it lies: when the media root holds several files of the name, the one
        // taken may be another export's.
        if (take(media.resolveMediaFile(mediaRoot, QString(), name))) {
            const int count = media.sameNameCount(mediaRoot, fileName);
            if (count > 1)
                found.otherFolder =
                    QStringLiteral(": Datei \"%1\": die Interlis-Datei nennt keinen Ordner, und unter dem Verzeichnis "
                                   "Fotos / Videos liegen %2 Dateien dieses Namens; verknüpft ist die aus dem Ordner "
                                   "\"%3\".")
                        .arg(name, QString::number(count), fileFunc_extractFileDir(found.fullPath));
        }
        return found;
    }
    const QString place = MediaSearch::findFolder(mediaRoot, named);
    if (!place.isEmpty()
        && take(liesBelowRoot(mediaRoot, place) ? media.findFileInTree(place, fileName, MediaSearch::anyDepth)
                                                : MediaSearch::findFileInFolder(place, fileName)))
        return found;
    // No folder of the carrier's name here: the media folder chosen may be the carrier's folder itself
    // under another name. A file right where the name puts it in that folder (in the folder itself,
    // or in the folder written in front of the name) is taken from the place the transfer names.
    if (place.isEmpty() && !carrier.isEmpty())
        for (const QString& root : mediaRoot.split(u';')) {
            const QString trimmed = strings_trimControl(root);
            if (!trimmed.isEmpty()
                && take(MediaSearch::findFileInFolder(
                       MediaSearch::combinePath(trimmed, fileFunc_extractFileDir(path)), fileName)))
                return found;
        }
    if (take(media.resolveMediaFile(mediaRoot, QString(), name)))
        found.otherFolder = otherFolderText(place.isEmpty() ? MediaSearch::FoundFolder::NamedIsMissing
                                                            : MediaSearch::FoundFolder::Other,
                                            fileName, MediaSearch::databasePath(named), found.storedPath,
                                            !carrier.isEmpty());
    return found;
}
