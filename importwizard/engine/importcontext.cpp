/*
 * Builds the names and values the import steps read from a run's shared ImportContext: qualified
 * table names, column names and dates that depend on the data model, and row references. It also
 * looks up transfer columns and values through caches kept per layer, so names and attribute
 * strings are resolved once and not per read. It indexes the files of the damage layers by damage
 * "tid". Where exports repeat a TID, that TID's files are shared out to its damages by place or by
 * order. indexDamageFiles relies on the layer indexes and filesByObject being filled before it is
 * called.
 */
#include "importwizard/engine/importcontext.h"
#include "importwizard/engine/importsteps.h"

#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"

#include <algorithm>

namespace {

// Pads to at least two digits with a leading zero: 7 gives "07", 12 stays "12".
QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

QString importRun_tableName(ImportTable table)
{
    // Indexed by the ImportTable value, so this array must keep the enum's order.
    static const char* const names[kImportTableCount] = {
        "awz_auftrag",  "awz_inspektion_haltung", "awz_inspektion_knoten", "AWZ_ZUSTAND_HALTUNG",
        "AWZ_ZUSTAND_Knoten", "AWZ_FILM", "AWK_HALTUNG", "AWK_Abwasserknoten", "AWK_Abwasserbauwerk",
        "AWZR_INSPEKTION_HALTUNG"};
    return QLatin1String(names[int(table)]);
}

QString importRun_qualifierPrefix(const QString& qualifier)
{
    if (qualifier.isEmpty())
        return {};
    QString prefix = qualifier + u'.';
    prefix.replace(QStringLiteral(".."), QStringLiteral("."));
    return prefix;
}

QString importRun_codingSystemCode(const QString& choice)
{
    const int sep = choice.indexOf(QStringLiteral(" - "));
    const QString code = sep < 0 ? QString() : choice.left(sep).trimmed();
    return code.isEmpty() ? QStringLiteral("5") : code;
}

// ---- ImportContext ---------------------------------------------------------------------------------

QString ImportContext::tableName(ImportTable t) const
{
    return importRun_qualifierPrefix(qualifier) + importRun_tableName(t);
}

QString ImportContext::dateText(TDateTime date) const
{
    // A zero date stands for no date and gives an empty text, not a formatted zero day.
    if (date == 0)
        return {};
    int y = 0, m = 0, d = 0;
    decodeDate(date, y, m, d);
    const QString year = QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0'));
    // The year is padded to four digits. For day 5 and month 3, the current model gives
    // "05.03.<year>" and the older one gives "<year>0305".
    return currentModel ? twoDigits(d) + u'.' + twoDigits(m) + u'.' + year : year + twoDigits(m) + twoDigits(d);
}

QString ImportContext::createdUserColumn() const
{
    return currentModel ? QStringLiteral("KV_CREATED_USER") : QStringLiteral("USER_CREATED");
}

QString ImportContext::createdDateColumn() const
{
    return currentModel ? QStringLiteral("KV_CREATED_DATE") : QStringLiteral("DATE_CREATED");
}

QString ImportContext::orderCatalogueColumn() const
{
    return currentModel ? QStringLiteral("katalog") : QStringLiteral("katalog_ref");
}

QString ImportContext::referenceTo(qint64 oid, const QString& globalId) const
{
    // A negative oid means no row was written, so the reference stays empty.
    if (currentModel)
        return globalId;
    return oid < 0 ? QString() : QString::number(oid);
}

int ImportContext::transferColumn(int layer, const QString& column) const
{
    // A missing transfer or a layer out of range gives -1, the same answer as a column the layer
    // lacks.
    if (!transfer || layer < 0 || layer >= int(transfer->aLayers.size()))
        return -1;
    // The caches grow lazily to the layer count on first use, so a context can be built before the
    // transfer is known.
    if (transferColumns.size() < transfer->aLayers.size()) {
        transferColumns.resize(transfer->aLayers.size());
        transferColumnsByPlace.resize(transfer->aLayers.size());
    }
    QHash<const QChar*, TransferColumnByPlace>& places = transferColumnsByPlace[size_t(layer)];
    const auto atPlace = places.constFind(column.constData());
    // The fast path is keyed by the address of the name's characters. The name is still compared,
    // because another string may later occupy the same address.
    if (atPlace != places.constEnd() && atPlace->name == column)
        return atPlace->index;
    QHash<QString, int>& columns = transferColumns[size_t(layer)];
    // Each name is looked up with geoData_getColIndex once per layer, and a -1 result is cached
    // too.
    auto known = columns.constFind(column);
    if (known == columns.constEnd())
        known = columns.insert(column, geoData_getColIndex(*transfer, layer, column));
    // Names made on the fly come and go at changing places: the table of places stays small.
    if (places.size() >= 1024)
        places.clear();
    places.insert(column.constData(), {column, *known});
    return *known;
}

int ImportContext::transferColumn(int layer, const char* column) const
{
    if (!transfer || layer < 0 || layer >= int(transfer->aLayers.size()))
        return -1;
    if (transferColumnsByText.size() < transfer->aLayers.size())
        transferColumnsByText.resize(transfer->aLayers.size());
    QHash<const char*, TransferColumnByText>& columns = transferColumnsByText[size_t(layer)];
    // Keyed by the literal's address. The stored text is compared because the address alone does
    // not prove the same characters.
    const auto known = columns.constFind(column);
    if (known != columns.constEnd() && known->text == column)
        return known->index;
    // Falls back to the QString overload, so a literal and a built name of equal text share one
    // index.
    const int index = transferColumn(layer, QString::fromLatin1(column));
    columns.insert(column, {QByteArray(column), index});
    return index;
}

QString ImportContext::transferValue(int layer, int element, int column) const
{
    // An element the layer does not hold, or a negative column, gives an empty value.
    const TElement* e = transfer ? geoData_element(*transfer, layer, element) : nullptr;
    if (!e || column < 0)
        return {};
    if (elementValues.size() < transfer->aLayers.size())
        elementValues.resize(transfer->aLayers.size());
    ElementValues& known = elementValues[size_t(layer)];
    const QString& text = e->sColumnValues.text();
    // The scan is repeated only when the element, its text buffer or its length changed. Reading
    // many columns of one element in a row then costs a single scan.
    if (known.element != e || known.text != text.constData() || known.size != text.size()) {
        known.element = e;
        known.text = text.constData();
        known.size = text.size();
        known.starts.clear();
        known.starts.push_back(0);
        known.escaped = false;
        const QChar* chars = text.constData();
        // Each '#' records the start of the next value. "a#bc#" gives starts {0,2,5}, so column 0
        // is "a", column 1 is "bc" and column 2 is empty. Any '&' marks the element as holding
        // escapes.
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (chars[at] == u'#')
                known.starts.push_back(at + 1);
            else if (chars[at] == u'&')
                known.escaped = true;
        }
    }
    const qsizetype separators = qsizetype(known.starts.size()) - 1;
    // A column past the last separator has no value in this element.
    if (column > separators)
        return {};
    const qsizetype start = known.starts[size_t(column)];
    // The last character is never taken: a value ends at its separator or before the text's end.
    const qsizetype end = column < separators ? known.starts[size_t(column) + 1] - 1 : text.size() - 1;
    if (end <= start)
        return {};
    const QString v = text.mid(start, end - start);
    // Decoding runs only when the element has an escape and this value contains one. Plain values
    // are returned as cut.
    return known.escaped && v.contains(u'&') ? geoData_decodeValue(v) : v;
}

QList<int> ImportContext::filmsOf(const QString& tid, const QString& objId) const
{
    // Films named by the OBJ_ID are added and the list is sorted back into layer order, so the
    // first entry stays the earliest film. An OBJ_ID equal to the TID is not added twice.
    QList<int> films = tid.isEmpty() ? QList<int>() : filmsByObject.value(tid);
    if (!objId.isEmpty() && objId != tid) {
        films += filmsByObject.value(objId);
        std::sort(films.begin(), films.end());
    }
    return films;
}

const QStringList& ImportContext::copyColumnsOf(int layer) const
{
    static const QStringList kNone;
    if (!transfer || layer < 0 || layer >= int(transfer->aLayers.size()))
        return kNone;
    if (copyColumnNames.size() < transfer->aLayers.size())
        copyColumnNames.resize(transfer->aLayers.size());
    QStringList& names = copyColumnNames[size_t(layer)];
    const std::vector<TColumn>& columns = transfer->aLayers[size_t(layer)].aColumns;
    // The list is rebuilt only when the layer's column count changed. The reference stays valid as
    // long as the context does.
    if (names.size() != int(columns.size())) {
        names.clear();
        for (const TColumn& c : columns)
            names << QStringLiteral("U_") + c.name;
    }
    return names;
}

QString ImportContext::carrierPathOf(int file) const
{
    // Without a file layer or any carrier paths, no lookup is attempted.
    if (fileLayer < 0 || carrierPaths.isEmpty())
        return {};
    return carrierPaths.value(importsteps::value(*this, fileLayer, file, "DatentraegerRefRef"));
}

QList<int> ImportContext::filesOfDamage(const DamageFiles& damages, int damage) const
{
    if (damages.layer < 0)
        return {};
    const QString tid = importsteps::value(*this, damages.layer, damage, "tid");
    if (tid.isEmpty())
        return {};
    // A repeated TID cannot name one damage, so the files shared out to this damage element by
    // indexDamageFiles are returned.
    if (damages.repeatedTids.contains(tid))
        return damages.filesOfShared.value(damage);
    return filesByObject.value(tid);
}

int ImportContext::damageOfFile(const DamageFiles& damages, int file) const
{
    if (damages.layer < 0 || fileLayer < 0)
        return -1;
    const QString object = importsteps::value(*this, fileLayer, file, "objekt");
    if (object.isEmpty())
        return -1;
    // For a repeated TID, the damage comes from the sharing. A file of such a TID that was never
    // shared out gives -1.
    if (damages.repeatedTids.contains(object))
        return damages.damageOfShared.value(file, -1);
    return damages.damageByTid.value(object, -1);
}

namespace {

// Where a file element lies as the transfer says it: its data carrier, and its folder ("Relativpfad"
// and a folder written in front of the name), compared with "\" and "/" alike and A to Z folded.
QString filePlace(const ImportContext& c, int file)
{
    // Used only as a key for comparing places. Two files match when their carrier reference and
    // folder agree after folding case and slashes.
    const auto v = [&](const char* column) { return importsteps::value(c, c.fileLayer, file, column); };
    const QString name = fileFunc_toSlashes(strings_trimControl(v("bezeichnung")));
    QStringList parts = {fileFunc_toSlashes(strings_trimControl(v("Relativpfad"))), fileFunc_extractFileDir(name)};
    // Empty parts are dropped, so a missing Relativpfad or a bare name adds no stray '/'.
    parts.removeAll(QString());
    const QString folder = fileFunc_normalizedFolder(parts.join(u'/'));
    return text_upperAZ(v("DatentraegerRefRef")) + u'|' + text_upperAZ(folder);
}

} // namespace

namespace {

// The damages of a layer by their "tid": those given once, and those given more than once.
void indexDamageTids(const ImportContext& c, int layer, ImportContext::DamageFiles& damages)
{
    // Reset first, so that a second call starts from an empty index.
    damages = ImportContext::DamageFiles();
    damages.layer = layer;
    if (!c.transfer || layer < 0)
        return;
    const int count = c.transfer->aLayers[size_t(layer)].elementCount;
    for (int e = 0; e < count; ++e) {
        const QString tid = importsteps::value(c, layer, e, "tid");
        if (tid.isEmpty())
            continue;
        // The second sighting of a TID moves it from damageByTid into repeatedTids with both
        // elements, and records it in repeatedOrder. Later sightings only append the element.
        if (const auto repeated = damages.repeatedTids.find(tid); repeated != damages.repeatedTids.end()) {
            repeated->append(e);
        } else if (const auto once = damages.damageByTid.constFind(tid); once != damages.damageByTid.constEnd()) {
            damages.repeatedTids.insert(tid, {*once, e});
            damages.repeatedOrder << tid;
            damages.damageByTid.erase(once);
        } else {
            damages.damageByTid.insert(tid, e);
        }
    }
}

// The places (filePlace) of the files that belong to an inspection beyond doubt, by the inspection's
// "tid": its films and other files (named by its TID or OBJ_ID) and the files of its damages whose
// TIDs are given once.
QHash<QString, QSet<QString>> inspectionPlaces(const ImportContext& c)
{
    QHash<QString, QSet<QString>> places;
    if (!c.transfer || c.fileLayer < 0 || c.inspectionLayer < 0)
        return places;
    // A TID takes precedence over an equal OBJ_ID of another inspection. Among equal OBJ_IDs, the
    // first inspection keeps it.
    QHash<QString, QString> inspectionOf;   // a TID or OBJ_ID -> the inspection's TID
    const int inspections = c.transfer->aLayers[size_t(c.inspectionLayer)].elementCount;
    for (int e = 0; e < inspections; ++e) {
        const QString tid = importsteps::value(c, c.inspectionLayer, e, "tid");
        const QString objId = importsteps::value(c, c.inspectionLayer, e, "obj_id");
        if (!tid.isEmpty())
            inspectionOf.insert(tid, tid);
        if (!tid.isEmpty() && !objId.isEmpty() && !inspectionOf.contains(objId))
            inspectionOf.insert(objId, tid);
    }
    for (auto it = c.filesByObject.constBegin(); it != c.filesByObject.constEnd(); ++it) {
        QString inspection = inspectionOf.value(it.key());
        for (const ImportContext::DamageFiles* damages : {&c.pipeDamageFiles, &c.nodeDamageFiles}) {
            // Only an object that names no inspection is tried as a damage TID given once. Once
            // the pipe layer has found it, the node layer is skipped. Files of repeated TIDs fall
            // through and are not counted, since their inspection is in doubt.
            const int damage = inspection.isEmpty() ? damages->damageByTid.value(it.key(), -1) : -1;
            if (damage >= 0)
                inspection = importsteps::value(c, damages->layer, damage, "UntersuchungRefRef");
        }
        if (inspection.isEmpty())
            continue;
        QSet<QString>& at = places[inspection];
        for (const int file : it.value())
            at.insert(filePlace(c, file));
    }
    return places;
}

// Shares the files of each repeated TID out to its damages: a run of files of one place goes to the
// one damage whose inspection has other files at that place, when that decides every run; otherwise
// run by run in order when there is one run per damage, else in equal consecutive shares.
void shareRepeatedFiles(const ImportContext& c, const QHash<QString, QSet<QString>>& places,
                        ImportContext::DamageFiles& damages)
{
    for (const QString& tid : std::as_const(damages.repeatedOrder)) {
        const QList<int>& owners = damages.repeatedTids[tid];
        const QList<int> files = c.filesByObject.value(tid);
        if (files.isEmpty())
            continue;
        // The runs of files of the same place, in layer order, and the damage each goes to by place.
        QList<int> runStarts{0};
        QStringList runPlaces{filePlace(c, files[0])};
        for (int k = 1; k < files.size(); ++k) {
            const QString place = filePlace(c, files[k]);
            if (place != runPlaces.last()) {
                runStarts << k;
                runPlaces << place;
            }
        }
        QList<int> byPlace;
        for (const QString& place : std::as_const(runPlaces)) {
            int owner = -1;
            // The owner is -1 when no damage's inspection has files at the place, the damage's
            // position when exactly one does, and -2 when several do. The loop stops at -2.
            for (int j = 0; j < owners.size() && owner != -2; ++j)
                if (places.value(importsteps::value(c, damages.layer, owners[j], "UntersuchungRefRef")).contains(place))
                    owner = owner == -1 ? j : -2;
            byPlace << owner;
        }
        // Places are used only when every run has exactly one owner. Otherwise the whole TID falls
        // back to order, so ownership is never mixed.
        const bool placesDecide = !byPlace.contains(-1) && !byPlace.contains(-2);
        const qsizetype n = owners.size();
        const qsizetype m = files.size();
        for (qsizetype k = 0, run = 0; k < m; ++k) {
            while (run + 1 < runStarts.size() && runStarts[run + 1] <= k)
                ++run;
            // With 2 damages, 5 files and 3 runs, neither places nor runs decide. k*n/m then gives
            // owners 0,0,0,1,1 for k=0 to 4. With one run per damage, run r goes to damage r.
            const qsizetype owner = placesDecide ? byPlace[run] : runStarts.size() == n ? run : k * n / m;
            damages.filesOfShared[owners[owner]].append(files[k]);
            damages.damageOfShared.insert(files[k], owners[owner]);
        }
    }
}

} // namespace

// The damage layers, fileLayer, inspectionLayer and filesByObject must be set before this call.
// Both indexes are rebuilt from scratch.
void ImportContext::indexDamageFiles()
{
    indexDamageTids(*this, pipeDamageLayer, pipeDamageFiles);
    indexDamageTids(*this, nodeDamageLayer, nodeDamageFiles);
    // Without repeated TIDs there is nothing to share, and the place scan over all files is
    // skipped.
    if (pipeDamageFiles.repeatedTids.isEmpty() && nodeDamageFiles.repeatedTids.isEmpty())
        return;
    const QHash<QString, QSet<QString>> places = inspectionPlaces(*this);
    shareRepeatedFiles(*this, places, pipeDamageFiles);
    shareRepeatedFiles(*this, places, nodeDamageFiles);
}
