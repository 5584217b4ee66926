/*
 * Writes the pipe damages of one imported pipe inspection. importPipeDamages takes the
 * inspection's TID and passes each damage indexed under it in ctx.pipeDamagesByInspection to
 * writeDamage, which creates, fills and stores one damage row. Some damages also write columns of
 * the inspection row: a profile change gives clear height and width, and a code at the start of
 * the pipe gives profile type and material. These values are mapped through the "code=description"
 * lists that pipeDamages_readLookups reads from the workspace beforehand. The first damage whose
 * row cannot be created or stored, or whose inspection update fails, stops the loop with false.
 */
#include "importwizard/engine/pipedamages.h"
#include "importwizard/engine/filereferences.h"
#include "importwizard/engine/importsteps.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "importwizard/engine/mediasearch.h"

using namespace importsteps;

namespace {

// Debug output at level 2 under the "Inspex" channel.
void trace(const QString& text)
{
    debugMessage_write(QStringLiteral("Inspex"), 2, text);
}

// Damage codes at the start of the pipe and the description of the code list they stand for.
struct CodeDescription {
    const char* code;
    const char* description;
};

// Each entry maps a damage code to a description. The description, not the code, is then matched
// against the workspace's code list to find the target code.
constexpr CodeDescription kProfileCodes[] = {
    {"AECXA", "Rohrprofilwechsel"}, {"AECXB", "Eiprofil"},       {"AECXC", "Kreisprofil"},
    {"AECXD", "Maulprofil"},        {"AECXE", "offenes Profil"}, {"AECXF", "Rechteckprofil"},
    {"AECXG", "Spezialprofil"},     {"AECXH", "unbekanntes Profil"},
};

constexpr CodeDescription kMaterialCodes[] = {
    {"AEDXB", "Asbestzement"},      {"AEDXC", "Normalbeton"},         {"AEDXD", "Ortsbeton"},
    {"AEDXE", "Pressrohrbeton"},    {"AEDXF", "Spezialbeton"},        {"AEDXG", "Beton"},
    {"AEDXH", "Faserzement"},       {"AEDXI", "Gebrannte Steine"},    {"AEDXJ", "Duktiler Guss"},
    {"AEDXK", "Grauguss"},          {"AEDXL", "Epoxyd harz"},         {"AEDXM", "Hartpolyethylen"},
    {"AEDXN", "Polyester GUP"},     {"AEDXO", "Polyethylen"},         {"AEDXP", "Polypropylen"},
    {"AEDXQ", "Polyvinilchlorid"},  {"AEDXR", "Kunststoff unbekannt"}, {"AEDXS", "Stahl"},
    {"AEDXT", "Rostfreier Stahl"},  {"AEDXU", "Steinzeug"},           {"AEDXV", "Ton"},
    {"AEDXW", "unbekanntes Material"}, {"AEDXX", "Zement"},
};

// Matches the whole code exactly; a code missing from the table gives ''.
template <size_t N>
QString descriptionOf(const CodeDescription (&table)[N], const QString& damageCode)
{
    for (const CodeDescription& c : table)
        if (damageCode == QLatin1String(c.code))
            return QString::fromUtf8(c.description);
    return {};
}

// Writes a column of the inspection row, which is stored when its inspection is complete.
bool updateInspection(ImportRun& run, ImportContext& ctx, PipeInspectionResult& inspection, const QString& column,
                      const QString& text)
{
    Q_UNUSED(run);
    // Without an inspection row the column is skipped and the damage import goes on.
    if (inspection.inspectionRow.isNull())
        return true;
    setField(ctx, inspection.inspectionRow, column, text);
    return true;
}

// The path stored for the photo (the file element) of the damage.
QString photoPath(ImportContext& ctx, PipeInspectionSettings& settings, int inspectionIndex, int damage, int file)
{
    const QString fileName = value(ctx, ctx.fileLayer, file, QStringLiteral("bezeichnung"));
    const QString folder = value(ctx, ctx.fileLayer, file, QStringLiteral("Relativpfad"));
    trace(QStringLiteral("  ITF file=%1 path=%2").arg(fileName, folder));
    QString stored;
    // With file search on, the file is looked up only when a media search is set. A found file
    // returns its stored path, with a validation line when it lay in another folder. A file not
    // found is reported and stored as folder\name.
    if (settings.searchFiles) {
        const TransferFileFound found =
            settings.media ? fileReferences_findFile(ctx, *settings.media, settings.mediaRoot, settings.absolutePaths, file)
                           : TransferFileFound();
        if (!found.fullPath.isEmpty()) {
            // A found file's path is complete as it is (an absolute one keeps its leading separator).
            if (!found.otherFolder.isEmpty())
                validationLine(ctx, pipeDamageSubject(ctx, damage, inspectionIndex) + found.otherFolder);
            return found.storedPath;
        }
        // Here an empty folder gives the bare name. The branch without search always joins with a
        // backslash, so an empty folder there gives "\name", which the strip below turns back into
        // "name".
        stored = folder.isEmpty() ? fileName : folder + u'\\' + fileName;
        trace(QStringLiteral("  file not found!"));
        validationLine(ctx, pipeDamageSubject(ctx, damage, inspectionIndex)
                                + QStringLiteral(": Datei \"%1\" nicht gefunden.").arg(stored));
    } else {
        stored = folder + u'\\' + fileName;
    }
    // One leading backslash goes (an empty folder leaves the bare name); a network path keeps its two.
    stored = MediaSearch::databasePath(stored);
    // Example: "\Fotos\a.jpg" becomes "Fotos\a.jpg", while "\\srv\a.jpg" keeps both backslashes.
    // The check runs on the path after databasePath.
    if (stored.size() >= 2 && stored[0] == u'\\' && stored[1] != u'\\')
        stored.remove(0, 1);
    return stored;
}

// The photo of the damage: the first of its file elements (those whose "objekt" is its tid, shared
// out when the tid is repeated); the others are left out (named at the end of the run). Nothing is
// written when the transfer names none.
void writePhoto(ImportContext& ctx, PipeInspectionSettings& settings, int inspectionIndex, int damage, gdb::Row& row)
{
    // Without a file layer no file is looked up, and a damage without files writes no "fotodatei".
    const QList<int> files = ctx.fileLayer < 0 ? QList<int>() : ctx.filesOfDamage(ctx.pipeDamageFiles, damage);
    if (files.isEmpty())
        return;
    const QString photo = photoPath(ctx, settings, inspectionIndex, damage, files.first());
    trace(QStringLiteral("  Save to db file=%1").arg(photo));
    setField(ctx, row, QStringLiteral("fotodatei"), photo);
    // Only the file element used is recorded in ctx.storedFiles; the damage's other files stay out
    // of it.
    ctx.storedFiles.insert(files.first());
}

void writeQuantification(ImportContext& ctx, gdb::Row& row, const QString& text, const QString& numberColumn,
                         const QString& textColumn)
{
    // A number goes to the numeric column, formatted by floatToStr. Any other text, including a
    // number written with the other decimal separator, goes to the text column.
    double number = 0;
    if (pipeDamages_isNumber(text, number))
        setField(ctx, row, numberColumn, floatToStr(number));
    else
        setField(ctx, row, textColumn, text);
}

// A change of profile (code AEC): its clear height and width (quantifications 1 and 2) belong to the
// inspection. False when the inspection row could not be updated.
bool writeProfileChange(ImportRun& run, ImportContext& ctx, PipeInspectionResult& inspection, const QString& quant1,
                        const QString& quant2)
{
    double number = 0;
    // Only numeric quantifications reach the inspection; any other text is dropped.
    if (pipeDamages_isNumber(quant1, number)
        && !updateInspection(run, ctx, inspection, QStringLiteral("lichte_hoehe"), floatToStr(number)))
        return false;
    if (pipeDamages_isNumber(quant2, number)
        && !updateInspection(run, ctx, inspection, QStringLiteral("breite"), floatToStr(number)))
        return false;
    return true;
}

// A damage along a stretch: its kind (1 begin, 2 end), its number, and at its end the distance.
void writeStretch(ImportContext& ctx, gdb::Row& row, const QString& stretch, const QString& distance)
{
    QString kind;
    // Needs a non-empty stretch, which the caller checks. "A3" gives kind 1 and number "3"; "E3"
    // or "B3" give kind 2, number "3" and "distanzbis" set to the damage's distance. Any other
    // first letter writes an empty kind but still the number.
    if (stretch[0] == u'A')
        kind = QStringLiteral("1");
    else if (stretch[0] == u'E' || stretch[0] == u'B')
        kind = QStringLiteral("2");
    setField(ctx, row, QStringLiteral("streckenschaden"), kind);
    setField(ctx, row, QStringLiteral("streckenschadennr"), stretch.mid(1));
    if (kind == QLatin1String("2"))
        setField(ctx, row, QStringLiteral("distanzbis"), distance);
}

// A damage at the start of the pipe names its profile type or material, which the inspection takes.
// False when the inspection row could not be updated.
bool writeProfileAndMaterial(ImportRun& run, ImportContext& ctx, const PipeDamageLookups& lookups,
                             PipeInspectionResult& inspection, const QString& code)
{
    // An unknown code, or a description the lookup list lacks, writes nothing.
    const QString profile = descriptionOf(kProfileCodes, code);
    if (!profile.isEmpty()) {
        const QString target = pipeDamages_codeByDescription(lookups.profileTypes, profile);
        if (!target.isEmpty() && !updateInspection(run, ctx, inspection, QStringLiteral("profiltyp"), target))
            return false;
    }
    const QString material = descriptionOf(kMaterialCodes, code);
    if (!material.isEmpty()) {
        const QString target = pipeDamages_codeByDescription(lookups.materials, material);
        if (!target.isEmpty() && !updateInspection(run, ctx, inspection, QStringLiteral("material"), target))
            return false;
    }
    return true;
}

bool writeDamage(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings, const PipeDamageLookups& lookups,
                 int inspectionIndex, int damage, PipeInspectionResult& inspection)
{
    // A null row returns false, which ends the run.
    gdb::Row row = run.createRow(ImportTable::PipeDamage);
    if (row.isNull())
        return false;
    trace(QStringLiteral("Neuer Haltungs-Schaden: oid=%1").arg(row.oid()));
    const int layer = ctx.pipeDamageLayer;
    const auto v = [&](const char* column) { return value(ctx, layer, damage, column); };

    setField(ctx, row, QStringLiteral("auftrag_ref"), ctx.orderReference());
    // Links the damage to its inspection row through the inspection's oid or global id.
    setField(ctx, row, QStringLiteral("insp_haltung_ref"),
             ctx.referenceTo(inspection.inspectionOid, inspection.inspectionGlobalId));
    setField(ctx, row, QStringLiteral("vsakek_id"), v("tid"));
    const QString distance = v("distanz");
    setField(ctx, row, QStringLiteral("distanz"), distance);

    const QString code = v("kanalschadencode");
    // Example: "AECXB" gives insp_code "AEC", charakter1 "X" and charakter2 "B". A shorter code
    // leaves the missing characters empty.
    const QString mainCode = code.left(3);
    setField(ctx, row, QStringLiteral("insp_code_lang"), code);
    setField(ctx, row, QStringLiteral("insp_code"), mainCode);
    setField(ctx, row, QStringLiteral("charakter1"), code.mid(3, 1));
    setField(ctx, row, QStringLiteral("charakter2"), code.mid(4, 1));
    trace(QStringLiteral("  Code \"%1\" at distance=%2").arg(code, distance));

    setField(ctx, row, QStringLiteral("vonpos"), v("schadenlageanfang"));
    setField(ctx, row, QStringLiteral("bispos"), v("schadenlageende"));

    const QString quant1 = v("quantifizierung1");
    const QString quant2 = v("quantifizierung2");
    // For a profile change (AEC) both quantifications go to the inspection's "lichte_hoehe" and
    // "breite" instead of the damage row.
    if (mainCode != QLatin1String("AEC")) {
        writeQuantification(ctx, row, quant1, QStringLiteral("quant1num"), QStringLiteral("quant1text"));
        writeQuantification(ctx, row, quant2, QStringLiteral("quant2num"), QStringLiteral("quant2text"));
    } else if (!writeProfileChange(run, ctx, inspection, quant1, quant2)) {
        return false;
    }

    const QString singleClass = v("Einzelschadenklasse");
    if (!singleClass.isEmpty()) {
        // A class that pipeDamages_classNumber does not know writes nothing.
        const QString number = pipeDamages_classNumber(singleClass);
        if (!number.isEmpty())
            setField(ctx, row, QStringLiteral("kl_maxskeauto"), number);
    }
    setField(ctx, row, QStringLiteral("bemerkung"), v("anmerkung"));

    const QString stretch = v("streckenschaden");
    if (!stretch.isEmpty())
        writeStretch(ctx, row, stretch, distance);

    importRows_setVideoCounter(ctx.rowState, row, v("videozaehlerstand"));

    // A distance below 0.001 counts as the start of the pipe, and an empty or unreadable distance
    // reads as 0. Example: "AECXB" at distance 0 sets the inspection's profile type from the
    // description "Eiprofil".
    if (strings_strToFloatDef(distance, 0) < 0.001 && !writeProfileAndMaterial(run, ctx, lookups, inspection, code))
        return false;

    writePhoto(ctx, settings, inspectionIndex, damage, row);

    importRows_setDateField(ctx.rowState, row, QStringLiteral("kv_last_edited_date"), v("Letzte_Aenderung"));
    copyColumns(ctx, row, layer, damage);
    // The creation stamp is written before the row is stored, and the store result is returned.
    run.writeCreationStamp(row);
    return run.storeRow(row, ImportTable::PipeDamage);
}

// A missing table gives an empty list, so no profile type or material is mapped. Each row becomes
// "code=description_g".
TStringList readLookup(const ImportContext& ctx, const QString& tableName)
{
    TStringList list;
    gdb::Status status;
    const gdb::Table table = ctx.workspace.openTable(importRun_qualifierPrefix(ctx.qualifier) + tableName, &status);
    if (table.isNull())
        return list;
    gdb::Cursor cursor = table.search();
    while (gdb::Row row = cursor.next()) {
        QString code;
        QString description;
        ARC_GetFieldValue(row, QStringLiteral("code"), code);
        ARC_GetFieldValue(row, QStringLiteral("description_g"), description);
        list.append(code + u'=' + description);
    }
    return list;
}

} // namespace

PipeDamageLookups pipeDamages_readLookups(const ImportContext& ctx)
{
    PipeDamageLookups lookups;
    if (ctx.workspace.isNull())
        return lookups;
    // Both tables are opened under the run's qualifier prefix; without a workspace both lists stay
    // empty.
    lookups.profileTypes = readLookup(ctx, QStringLiteral("AWKS_PROFILTYP_HALTUNG"));
    lookups.materials = readLookup(ctx, QStringLiteral("AWZS_MATERIAL"));
    return lookups;
}

// Each line is split at its first '=', and lines without '=' are skipped. The loop does not stop
// at a match, so the last matching line wins: with {"1=Eiprofil", "2=Eiprofil"}, "Eiprofil" gives
// "2". No match gives ''.
QString pipeDamages_codeByDescription(const TStringList& list, const QString& description)
{
    QString code;
    for (const QString& line : list) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        if (strings_compareText(QStringView(line).mid(eq + 1), description) == 0)
            code = line.left(eq);
    }
    return code;
}

QString pipeDamages_classNumber(const QString& singleDamageClass)
{
    // "unbekannt" gives "0", and EZ4 to EZ0 give "1" to "5" by exact match (EZ2 gives "3").
    // Anything else gives ''.
    if (strings_compareText(singleDamageClass, u"unbekannt") == 0)
        return QStringLiteral("0");
    static const char* const kClasses[] = {"EZ4", "EZ3", "EZ2", "EZ1", "EZ0"};
    for (int i = 0; i < 5; ++i)
        if (singleDamageClass == QLatin1String(kClasses[i]))
            return QString::number(i + 1);
    return {};
}

bool pipeDamages_isNumber(const QString& text, double& value)
{
    // The reader takes "," and "." alike; the process format has one of them only.
    const QChar other = strings_getDecimalSeparator() == u',' ? u'.' : u',';
    if (text.contains(other))
        return false;
    return strings_tryStrToFloat(text, value);
}

bool importPipeDamages(ImportRun& run, ImportContext& ctx, PipeInspectionSettings& settings,
                       const PipeDamageLookups& lookups, int inspectionIndex, PipeInspectionResult& inspection)
{
    // Without a transfer, an inspection layer or a pipe damage layer there is nothing to write,
    // and this counts as success.
    if (!ctx.transfer || ctx.inspectionLayer < 0 || ctx.pipeDamageLayer < 0)
        return true;
    const QString tid = value(ctx, ctx.inspectionLayer, inspectionIndex, QStringLiteral("tid"));
    // Damages are written in the order of the index, and the first failure stops the rest.
    for (int damage : ctx.pipeDamagesByInspection.value(tid)) {
        if (!writeDamage(run, ctx, settings, lookups, inspectionIndex, damage, inspection))
            return false;
    }
    return true;
}
