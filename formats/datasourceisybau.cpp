/*
 * Reads an ISYBAU K file, a text file of fixed-column records, into three new read-only layers:
 * manholes as points, pipes as lines between manholes, and catchments without geometry. The
 * FieldDef tables map each record type's character range to a column of a layer, and addLayers
 * binds them into g_valueDefs before any line is read. Lines are then read in file order. A "KS 1"
 * or "KH 1" record starts an element, and the records of the same family after it add values to
 * that element. Manhole positions are kept in g_pointInfos by designation, so a pipe finds only
 * manholes defined on earlier lines. Both tables are module state: they are cleared when a load
 * starts and by datasourceIsybau_clear, and are kept until then.
 */
#include "formats/datasourceisybau.h"

#include "formats/formatpoints.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "formats/formatfiles.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <QHash>
#include <exception>
#include <vector>

namespace {

// Trace category for every message of this reader.
const QString kModule = QString::fromLatin1(datasourceIsybau_traceModule);

// ---- record layout -------------------------------------------------------------------------------

struct CodedValue {
    // code is the value as it stands in the record; descr becomes its description as a domain
    // value of the column.
    const char16_t* code;
    const char16_t* descr;
};

// A view of a static array of coded values; kNone, with no values and count 0, adds no domain
// values.
struct CodeList {
    const CodedValue* values;
    int count;
};

// Takes the count from the array's type, so codes(kShaftForm) gives a list of 2 values.
template <int N>
constexpr CodeList codes(const CodedValue (&values)[N])
{
    return CodeList{values, N};
}

// Position accuracy of the cover.
constexpr CodedValue kListL[] = {
    {u"0", u"terrestrische Vermessung nach \"Baufachliche Richtlinien Vermessung\" "},
    {u"1", u"Lage grafisch durch Digitalisierung aus Plänen im Massstab grösser 1:2000 bestimmt "},
    {u"2", u"Lage grafisch durch Digitalisierung aus Plänen im Massstab kleiner 1:2000 bis 1:5000 bestimmt "},
    {u"3", u"topografischer Bildflug "},
    {u"4", u"Kataster - Bildflug "},
    {u"5", u"terrestrische Vermessung ohne \"Baufachliche Richtlinien Vermessung\" "},
    {u"6", u"Digitalisierung nach \"Baufachliche Richtlinien Vermessung\""},
    {u"9", u"Wenn keine der aufgeführten Quellen zutrifft"},
};

// Height accuracy of the cover.
constexpr CodedValue kListH[] = {
    {u"0", u"Höhe durch Nivellement bestimmt nach \"Baufachliche Richtlinien Vermessung\""},
    {u"1", u"Höhe trigonometrisch bestimmt "},
    {u"2", u"Höhe aus Bestandsunterlagen entnommen "},
    {u"3", u"Höhe mit Messlatte von nivellitisch bestimmter Deckelhöhe abgeleitet (nur bei Sohlhöhe) "},
    {u"4", u"Höhe mit Messlatte von trigonometrisch bestimmter Deckelhöhe abgeleitet (nur bei Sohlhöhe) "},
    {u"5", u"Höhe grafisch aus Höhenplan bestimmt (nur bei Deckelhöhe) "},
    {u"6", u"Höhe durch Nivellement bestimmt ohne \"Baufachliche Richtlinien Vermessung\""},
    {u"9", u"Wenn keine der aufgeführten Quellen zutrifft"},
};

// Materials.
constexpr CodedValue kListM[] = {
    {u"AZ", u"Asbestzement"},
    {u"B", u"Beton"},
    {u"CNS", u"Edelstahl"},
    {u"FZ", u"Faserzement"},
    {u"GFK", u"Glasfaserverstärkter Kunststoff"},
    {u"GG", u"Grauguss (Gusseisen mit Lamellengraphit)"},
    {u"GGG", u"duktiler Guss"},
    {u"ST", u"Stahl"},
    {u"MA", u"Mauerwerk"},
    {u"OB", u"Ortbeton"},
    {u"P", u"Porosit"},
    {u"PC", u"Polymerbeton"},
    {u"PCC", u"Polymermodifizierter Zementbeton"},
    {u"PEHD", u"Polyethylen (HD = High Density)"},
    {u"PH", u"Polyesterharz"},
    {u"PHB", u"Polyesterharzbeton"},
    {u"PP", u"Polypropylen"},
    {u"PVC", u"Polyvinylchlorid"},
    {u"PVCU", u"Polyvinylchlorid hart"},
    {u"SPB", u"Spannbeton"},
    {u"SB", u"Stahlbeton"},
    {u"STZ", u"Steinzeug"},
    {u"MIX", u"Es sind unterschiedliche Werkstoffe vorhanden"},
};

// Coded values of the manhole Status column, which is read from positions 59..59 of a KS 1 record.
constexpr CodedValue kManholeStatus[] = {
    {u"0", u"vorhanden"},
    {u"1", u"geplant"},
    {u"2", u"fiktiv (modelltechnische Gründe)"},
    {u"3", u"ausser Betrieb"},
    {u"4", u"verdämmt/verfüllt"},
};
constexpr CodedValue kCoverForm[] = {
    {u"R", u"rund "},
    {u"RV", u"rund, verschraubt"},
    {u"E", u"quadratisch rechteckig "},
    {u"EV", u"rechteckig, verschraubt"},
};
constexpr CodedValue kShaftForm[] = {{u"R", u"rund"}, {u"E", u"rechteckig"}};
constexpr CodedValue kBaseForm[] = {
    {u"R", u"rund"},
    {u"E", u"rechteckig"},
    {u"O", u"ohne Schachtunterteil, z.B. Tangentialschacht"},
};
constexpr CodedValue kChannelForm[] = {
    {u"0", u"Kreis bis Kämpfer"},
    {u"1", u"Kreis bis Scheitel"},
    {u"2", u"Rechteck bis Kämpfer"},
    {u"3", u"Rechteck bis Scheitel"},
    {u"4", u"geschlossenes Gerinne"},
    {u"5", u"Schussrinne"},
    {u"6", u"Kaskade"},
    {u"9", u"Wenn keine der aufgeführten Quellen zutrifft  "},
};
constexpr CodedValue kLadders[] = {{u"1", u"einläufig"}, {u"2", u"zweiläufig"}};
constexpr CodedValue kProfile[] = {
    {u"0", u"Kreisprofil"},
    {u"1", u"Eiprofil (H/B = 3/2)"},
    {u"2", u"Maulprofil (H/B = 1,66/2)"},
    {u"3", u"Rechteckprofil (geschlossen)"},
    {u"4", u"Kreisprofil, doppelwandig  "},
};
constexpr CodedValue kSewerKind[] = {
    {u"KM", u"Mischwasser"},
    {u"KS", u"Schmutzwasser"},
    {u"KR", u"Regenwasser\t"},
    {u"DM", u"Mischwasser Druckrohrleitung"},
    {u"DS", u"Schmutzwasser Druckrohrleitung"},
    {u"DR", u"Regenwasser Druckrohrleitung"},
};
constexpr CodedValue kMedium[] = {
    {u"0", u"häuslich"},
    {u"1", u"gewerblich"},
    {u"2", u"industriell (hier Sonderabwässer)"},
    {u"3", u"Abwasser mit wassergefährdenden Stoffen"},
    {u"4", u"Dränwasser"},
};
constexpr CodedValue kProtectionZone[] = {
    {u"0", u"ausserhalb einer Schutzzone"},
    {u"1", u"Schutzzone IIIb"},
    {u"2", u"Schutzzone IIIa"},
    {u"3", u"Schutzzone II"},
};
constexpr CodedValue kSoil[] = {
    {u"0", u"Sand, Kies"},
    {u"1", u"Feinsand, lehmiger Sand"},
    {u"2", u"sandiger Lehm, Löss"},
    {u"3", u"Lehm, Ton"},
};
constexpr CodedValue kGroundwater[] = {
    {u"0", u"Haltung oberhalb des Grundwasserleiters"},
    {u"1", u"Haltung in der Wechselzone"},
    {u"2", u"Haltung im Grundwasserleiter"},
};
constexpr CodedValue kSlope[] = {
    {u"1", u"1 %"}, {u"2", u"1 bis 4 %"}, {u"3", u"4 bis 10%"}, {u"4", u"10 bis 14%"}, {u"5", u"14%"},
};

// Positions are counted from 1 and include both ends, so 5..14 is ten characters, string indexes 4
// to 13.
struct FieldDef {
    const char16_t* ident;  // record type
    int fromPos;            // first character, counted from 1
    int toPos;              // last character, inclusive
    const char16_t* colName;
    CodeList codes;
};

constexpr CodeList kNone{nullptr, 0};

enum LayerSlot { slotManholes = 0, slotPipes = 1, slotCatchments = 2 };

// Some column names occur in several record types (Schachtbezeichnung in KS 1, 2 and 3;
// Bemerkungen in KS 1 and 2). addValueDef reuses the existing column for a repeated name, so a
// later record's non-empty value overwrites the earlier one.
constexpr FieldDef kManholeFields[] = {
    {u"KS 1", 5, 14, u"Schachtbezeichnung", kNone},
    {u"KS 1", 15, 24, u"SchachtbezeichnungAlt", kNone},
    {u"KS 1", 25, 35, u"RechtswertSchacht", kNone},
    {u"KS 1", 36, 46, u"HochwertSchacht", kNone},
    {u"KS 1", 47, 47, u"LagegenauigkeitsstufeDeckel", codes(kListL)},
    {u"KS 1", 49, 56, u"DeckelhoeheSchacht", kNone},
    {u"KS 1", 57, 57, u"HoehengenauigkeitsstufeDeckel", codes(kListH)},
    {u"KS 1", 59, 59, u"Status", codes(kManholeStatus)},
    {u"KS 1", 61, 80, u"Bemerkungen", kNone},
    {u"KS 2", 5, 14, u"Schachtbezeichnung", kNone},
    {u"KS 2", 15, 16, u"Deckelform", codes(kCoverForm)},
    {u"KS 2", 17, 17, u"Abdeckungsklasse", kNone},
    {u"KS 2", 18, 22, u"DeckelLaenge", kNone},
    {u"KS 2", 23, 27, u"Deckelbreite", kNone},
    {u"KS 2", 28, 28, u"Schachtform", codes(kShaftForm)},
    {u"KS 2", 29, 33, u"SchachtLaenge", kNone},
    {u"KS 2", 34, 38, u"Schachtbreite", kNone},
    {u"KS 2", 39, 39, u"Schachthals", kNone},
    {u"KS 2", 40, 40, u"Schachtunterteilform", codes(kBaseForm)},
    {u"KS 2", 41, 45, u"SchachtunterteilLaenge", kNone},
    {u"KS 2", 46, 50, u"Schachtunterteilbreite", kNone},
    {u"KS 2", 51, 55, u"Schachtunterteilhoehe", kNone},
    {u"KS 2", 56, 63, u"Schachtsohle", kNone},
    {u"KS 2", 64, 64, u"Gerinneform", codes(kChannelForm)},
    {u"KS 2", 65, 66, u"AnzahlAnschluesse", kNone},
    {u"KS 2", 67, 70, u"Baujahr", kNone},
    {u"KS 2", 71, 80, u"Bemerkungen", kNone},
    {u"KS 3", 5, 14, u"Schachtbezeichnung", kNone},
    {u"KS 3", 15, 18, u"BaustoffSchachthals", codes(kListM)},
    {u"KS 3", 20, 23, u"BaustoffSchachtoberteil", codes(kListM)},
    {u"KS 3", 25, 28, u"BaustoffSchachtunterteil", codes(kListM)},
    {u"KS 3", 30, 33, u"BaustoffGerinne", codes(kListM)},
    {u"KS 3", 35, 35, u"Steigeisengaenge", codes(kLadders)},
    {u"KS 3", 36, 36, u"Einstieghilfe", kNone},
    {u"KS 3", 38, 44, u"Innenschutz", kNone},
    {u"KS 3", 46, 46, u"Schachtuebergangsplatte", kNone},
    {u"KS 3", 47, 47, u"Abdeckplatte", kNone},
    {u"KS 3", 48, 48, u"HoehengenauigkeitsstufeSchachtsohle", kNone},
};

// Positions 25..34 and 35..44 of KH 1 are also read by readLine as the designations of the pipe's
// start and end manholes.
constexpr FieldDef kPipeFields[] = {
    {u"KH 1", 5, 14, u"Haltungsbezeichnung", kNone},
    {u"KH 1", 15, 24, u"alteHaltungsbezeichnung", kNone},
    {u"KH 1", 25, 34, u"VonSchachtNr", kNone},
    {u"KH 1", 35, 44, u"BisSchachtNr", kNone},
    {u"KH 1", 45, 52, u"SohlhoeheVonSchacht", kNone},
    {u"KH 1", 53, 60, u"SohlhoeheBisSchacht", kNone},
    {u"KH 1", 61, 61, u"HoehengenauigkeitsstufeVonSchacht", kNone},
    {u"KH 1", 62, 62, u"HoehengenauigkeitsstufeBisSchacht", kNone},
    {u"KH 1", 63, 64, u"Profilart", codes(kProfile)},
    {u"KH 1", 65, 68, u"Profilhoehe", kNone},
    {u"KH 1", 69, 72, u"Profilbreite", kNone},
    {u"KH 1", 74, 80, u"Haltungslaenge", kNone},
    {u"KH 2", 15, 15, u"Status", kNone},
    {u"KH 2", 16, 17, u"Kanalart", codes(kSewerKind)},
    {u"KH 2", 18, 19, u"AbwasserartMedium", codes(kMedium)},
    {u"KH 2", 21, 24, u"Materialkurzbezeichnung", kNone},
    {u"KH 2", 26, 29, u"Baujahr", kNone},
    {u"KH 2", 31, 60, u"Strassenname", kNone},
    {u"KH 2", 61, 61, u"Wasserschutzzone", codes(kProtectionZone)},
    {u"KH 2", 62, 62, u"Bodenart", codes(kSoil)},
    {u"KH 2", 63, 63, u"Grundwasserabstand", codes(kGroundwater)},
    {u"KH 3", 15, 19, u"TeileinzugsgebietsNr.", kNone},
    {u"KH 3", 20, 25, u"Haltungsflaechegesamt", kNone},
    {u"KH 3", 26, 31, u"Haltungsflaechebefestigt", kNone},
    {u"KH 3", 32, 37, u"HaltungsflaecheDach", kNone},
    {u"KH 3", 38, 38, u"Neigungsklasse", codes(kSlope)},
    {u"KH 3", 46, 50, u"konstSchmutzwasserZufluss", kNone},
    {u"KH 3", 51, 55, u"konstFremdwasserZufluss", kNone},
    {u"KH 3", 56, 60, u"konstRegenwasserZufluss", kNone},
    {u"KH 3", 61, 65, u"konstgewerblicherZufluss", kNone},
    {u"KH 3", 66, 70, u"konsthaeuslicherZufluss", kNone},
    {u"KH 3", 71, 75, u"konstindustriellerZufluss", kNone},
    {u"KH 3", 76, 80, u"konstTrockenwetterZufluss", kNone},
};

// KT 1 fields start at position 6, unlike the manhole and pipe records, which start at 5.
constexpr FieldDef kCatchmentFields[] = {
    {u"KT 1", 6, 10, u"TeileinzugsgebietsNr", kNone},
    {u"KT 1", 12, 17, u"Einwohnerdichte", kNone},
    {u"KT 1", 18, 23, u"Wasserverbrauch", kNone},
    {u"KT 1", 24, 28, u"Stundenmittel", kNone},
    {u"KT 1", 30, 36, u"Fremdwasseranteil ", kNone},
};

// ---- unit state ----------------------------------------------------------------------------------

// One field of a record type, bound to the layer and column of the current load.
struct TIsybauValueDef {
    // Record type as the upper-cased first four characters of a line, for example "KH 2".
    QString ident;
    QString colName;
    int fromPos = 0;
    int toPos = 0;
    // Layer of the current load; readRecordValues uses only the bindings of the layer it is given.
    int layerIndex = -1;
    int colIndex = -1;  // the column of the layer that receives the value
};

// Designation and position of a manhole, used to place the ends of later pipes.
struct TPointInfo {
    QString nbr;
    double x = 0;
    double y = 0;
};

// Field bindings of the current load. readKFile clears them first, so stale layer or column
// indexes from an earlier load are never applied.
std::vector<TIsybauValueDef> g_valueDefs;
// Manholes by designation; a designation defined twice keeps the last position.
QHash<QString, TPointInfo> g_pointInfos;

// Adds a field definition for the layer and its column (an existing column of that name is kept),
// then the field's coded values as domain values of that column.
void addValueDef(TGeoSet& geoSet, int layerIndex, const FieldDef& def)
{
    // The reference stays valid while columns are added, because the new column goes into this
    // layer and not into geoSet's list of layers.
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const QString colName = QString::fromUtf16(def.colName);
    // Looked up by name first, so a name repeated across record types keeps one column.
    int col = geoData_getColIndex(geoSet, layerIndex, colName);
    if (col < 0) {
        geoData_addColumn(layer, colName, QString());
        // The new column is appended, so its index is the last one.
        col = int(layer.aColumns.size()) - 1;
    }
    // Each code of the field's list becomes a domain value of the column, with its description; a
    // list of count 0 adds nothing.
    for (int k = 0; k < def.codes.count; ++k)
        geoData_addDomainValue(layer.aColumns[size_t(col)], QString::fromUtf16(def.codes.values[k].code),
                               QString::fromUtf16(def.codes.values[k].descr));
    // Records the column index found above, so readRecordValues needs no name lookup per line.
    g_valueDefs.push_back(TIsybauValueDef{QString::fromUtf16(def.ident), colName, def.fromPos, def.toPos, layerIndex, col});
}

template <int N>
void addValueDefs(TGeoSet& geoSet, int layerIndex, const FieldDef (&defs)[N])
{
    for (const FieldDef& def : defs)
        addValueDef(geoSet, layerIndex, def);
}

// A new layer is read-only for users and data, belongs to no group and has no data file name, so
// it cannot be reloaded from a file.
int addLayer(TGeoSet& geoSet, const QString& name, int graphicType)
{
    const int index = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(index)];
    layer.layerName = name;
    layer.tableName = name;
    layer.graphicType = graphicType;
    layer.isReadOnlyUserSet = true;
    layer.isReadOnlyData = true;
    layer.groupIndex = -1;
    layer.dataFilename.clear();
    return index;
}

// The text of positions from..to (counted from 1, inclusive) as far as the line reaches, trimmed.
QStringView fieldText(QStringView line, int fromPos, int toPos)
{
    // Worked example: the line "KS 1  ABC" (9 characters) with field 5..14 gives from 4 and len
    // min(10, 5) = 5, so the slice "  ABC" trims to "ABC".
    const qsizetype from = fromPos - 1;
    // A field that starts past the end of a short line is empty, so trailing fields may be
    // missing.
    if (from >= line.size()) return {};
    const qsizetype len = std::min<qsizetype>(toPos - fromPos + 1, line.size() - from);
    return strings_trimControlView(line.sliced(from, len));
}

// Stores the record's field values in the element; an empty field keeps what the column holds.
void readRecordValues(TGeoSet& geoSet, const QString& ident, int layerIndex, int elemIndex, QStringView line)
{
    // When the index does not resolve to an element, nothing is written.
    TElement* element = geoData_element(geoSet, layerIndex, elemIndex);
    if (!element) return;
    // Every binding is checked for each record; only those of this layer and record type are read.
    for (const TIsybauValueDef& def : g_valueDefs) {
        if (def.layerIndex != layerIndex || def.ident != ident) continue;
        const QStringView value = fieldText(line, def.fromPos, def.toPos);
        // A blank field does not erase the value written by an earlier record of the same element
        // into a shared column.
        if (value.isEmpty()) continue;
        geoData_setValue(*element, def.colIndex, value.toString());
    }
}

// An element whose attribute string holds every column of the layer, empty.
int addElement(TGeoSet& geoSet, int layerIndex)
{
    const int e = geoData_addElement(geoSet, layerIndex, false, 100);
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // The string is sized by the layer's column count at this moment, so addLayers must bind every
    // column before the first record is read.
    layer.aElements[size_t(e)].sColumnValues = QString(qsizetype(layer.aColumns.size()), u'#');
    return e;
}

// An empty field is rejected before parsing, so a blank coordinate leaves the manhole without a
// point.
bool readCoordinate(QStringView text, double& value)
{
    // Both separators are accepted: the files carry "." whatever the regional setting says.
    return !text.isEmpty() && strings_tryStrToFloat(text, value);
}

// One point is built per pair, in the given order, with height 0 and tagged with the element
// index; a pipe gets two points, start then end.
void setPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, std::initializer_list<std::pair<double, double>> xy)
{
    TPntArray pnts;
    pnts.reserve(xy.size());
    for (const auto& [x, y] : xy)
        pnts.push_back(TPnt{x, y, 0, false, elemIndex, 0});
    geoData_appendElementPoints(geoSet, layerIndex, elemIndex, pnts);
}

// One K file read into the three layers it fills: the manholes, the pipes and the catchments.
class KFileLoad
{
public:
    explicit KFileLoad(TGeoSet& geoSet) : m_geoSet(geoSet) {}

    void addLayers();
    // The file's text; empty, with the reason written, when it is missing or cannot be read.
    bool readText(const QString& fileName, QString& text) const;
    void readLines(const QStringList& lines);
    void finish();
    void reportCounts() const;

private:
    void readLine(const QString& ident, QStringView line);

    TGeoSet& m_geoSet;
    // Indexes of the three layers; they are set by addLayers, which must run before readLines.
    int m_manholes = -1;
    int m_pipes = -1;
    int m_catchments = -1;
    // The element started by the last KS 1 or KH 1 record. It stays -1 until one is met, so
    // continuation records before it are dropped.
    int m_manhole = -1;
    int m_pipe = -1;
};

void KFileLoad::addLayers()
{
    // Schachtbezeichnung is the first field of kManholeFields, so on a layer with no columns yet
    // it becomes column 0, the index the label uses.
    m_manholes = addLayer(m_geoSet, QStringLiteral("Schachtstammdaten"), gtPoint);
    {
        TLayer& l = m_geoSet.aLayers[size_t(m_manholes)];
        l.defaultSymbology.symbPoint.pointSize = 1.0;
        l.defaultSymbology.symbPoint.pointColor = 255;
        l.defaultSymbology.symbPoint.pointFillColor = 16777215;
        l.defaultSymbology.symbPoint.pointWidth = 100;
        l.labelTextColName = QStringLiteral("Schachtbezeichnung");
        l.labelTextColIdx = 0;
        l.labelXOffset = 1.0;
        l.labelYOffset = 2.0;
        l.labelHeight = 1.0;
        l.labelColor = 255;
    }
    addValueDefs(m_geoSet, m_manholes, kManholeFields);

    // The pipe label uses column 0 in the same way, from the first field of kPipeFields,
    // Haltungsbezeichnung.
    m_pipes = addLayer(m_geoSet, QStringLiteral("Haltungsstammdaten"), gtLine);
    {
        TLayer& l = m_geoSet.aLayers[size_t(m_pipes)];
        l.defaultSymbology.color = 255;
        l.defaultSymbology.width = 100;
        l.labelTextColName = QStringLiteral("Haltungsbezeichnung");
        l.labelTextColIdx = 0;
        l.labelXOffset = 0.0;
        l.labelYOffset = 1.0;
        l.labelHeight = 1.0;
        l.labelColor = 255;
        l.labelJustStr = QStringLiteral("CB");
    }
    addValueDefs(m_geoSet, m_pipes, kPipeFields);

    // Catchments have a line layer, but no record gives them coordinates, so their elements carry
    // values only.
    m_catchments = addLayer(m_geoSet, QStringLiteral("Teileinzugsgebiet"), gtLine);
    addValueDefs(m_geoSet, m_catchments, kCatchmentFields);
}

bool KFileLoad::readText(const QString& fileName, QString& text) const
{
    // A missing file is written at trace level 1 only; the caller still finishes the empty layers.
    const QString existing = fileFunc_findExistingFile(fileName);
    if (existing.isEmpty()) {
        debugMessage_write(kModule, 1, QStringLiteral("ISYBAU file %1 not found").arg(fileName));
        return false;
    }
    try {
        QString error;
        qint64 cutAt = -1;
        // An error still gives the bytes read before it; those bytes are decoded and loaded after
        // the error is reported.
        const QByteArray bytes = formatFiles_readTextBytes(existing, &error, &cutAt);
        if (!error.isEmpty())
            debugMessage_writeError(kModule, QStringLiteral("ISYBAU file %1: %2; the lines read before stay")
                                                 .arg(fileName, error));
        // The records before a NUL are read; the user is told where the file is damaged.
        if (cutAt >= 0) formatFiles_reportCutText(kModule, fileName, cutAt);
        // Decoded by its byte order mark when it has one.
        text = text_decodeWithBom(bytes);
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QStringLiteral("ISYBAU file %1 cannot be read: %2")
                                             .arg(fileName, QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

void KFileLoad::readLines(const QStringList& lines)
{
    // The progress maximum is the line count; the position is updated every 1000 lines.
    debugMessage_setProgressMax(int(lines.size()));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QStringView line = lines[n];
        // A line shorter than four characters has no record type and is skipped.
        if (line.size() < 4) continue;
        // Only the first four characters decide the record type, upper-cased, so "ks 1" is read as
        // "KS 1".
        readLine(text_upperAZ(line.first(4).toString()), line);
        if ((n + 1) % 1000 == 0) debugMessage_setProgressPosition(int(n + 1));
    }
}

// One record: a first record starts an element, the records after it add to that element.
void KFileLoad::readLine(const QString& ident, QStringView line)
{
    if (ident == u"KS 1") {
        m_manhole = addElement(m_geoSet, m_manholes);
        readRecordValues(m_geoSet, ident, m_manholes, m_manhole, line);
        double x = 0;
        double y = 0;
        // Both coordinates must parse. Otherwise the manhole stays without a point and is not
        // remembered, and a pipe naming it gets no line.
        if (readCoordinate(fieldText(line, 25, 35), x) && readCoordinate(fieldText(line, 36, 46), y)) {
            setPoints(m_geoSet, m_manholes, m_manhole, {{x, y}});
            const QString nbr = fieldText(line, 5, 14).toString();
            // The designation is stored as trimmed, so pipes must name it the same way; an empty
            // designation is stored too.
            g_pointInfos.insert(nbr, TPointInfo{nbr, x, y});
        }
    } else if (ident == u"KS 2" || ident == u"KS 3") {
        if (m_manhole >= 0) readRecordValues(m_geoSet, ident, m_manholes, m_manhole, line);
    } else if (ident == u"KH 1") {
        // A pipe element is added even when its ends are unknown; it then keeps its values but has
        // no geometry.
        m_pipe = addElement(m_geoSet, m_pipes);
        readRecordValues(m_geoSet, ident, m_pipes, m_pipe, line);
        // Exact, case-sensitive designations, as the record stores them.
        const auto from = g_pointInfos.constFind(fieldText(line, 25, 34).toString());
        const auto to = g_pointInfos.constFind(fieldText(line, 35, 44).toString());
        // Only manholes from earlier lines of this load are found; a manhole defined after the
        // pipe leaves the pipe without a line.
        if (from != g_pointInfos.cend() && to != g_pointInfos.cend())
            setPoints(m_geoSet, m_pipes, m_pipe, {{from->x, from->y}, {to->x, to->y}});
    } else if (ident == u"KH 2" || ident == u"KH 3") {
        if (m_pipe >= 0) readRecordValues(m_geoSet, ident, m_pipes, m_pipe, line);
    } else if (ident == u"KT 1") {
        // Catchments have no continuation records, so the new element is not remembered.
        const int e = addElement(m_geoSet, m_catchments);
        readRecordValues(m_geoSet, ident, m_catchments, e, line);
    }
}

void KFileLoad::finish()
{
    // Runs after a failed read too, so the three empty layers are processed like filled ones.
    for (int l : {m_manholes, m_pipes, m_catchments})
        geoData_processDataAfterLoad(m_geoSet, l, -1, -1);
}

void KFileLoad::reportCounts() const
{
    for (int l : {m_manholes, m_pipes, m_catchments}) {
        const TLayer& layer = m_geoSet.aLayers[size_t(l)];
        // One message per layer with its name and element count, at trace level 2.
        debugMessage_write(kModule, 2,
                           language_fmtLoadStr(608, {layer.layerName, layer.elementCount},
                                               QStringLiteral("Ebene %s: %d Objekte")));
    }
}

} // namespace

// Also releases the memory of both tables, not only their entries.
void datasourceIsybau_clear()
{
    g_valueDefs.clear();
    g_valueDefs.shrink_to_fit();
    g_pointInfos.clear();
    g_pointInfos.squeeze();
}

// Counts distinct designations with a readable position from the last load; manholes without
// coordinates and repeated designations are not counted.
int datasourceIsybau_manholeCount() { return int(g_pointInfos.size()); }

// The layers are added before the file is read, so even a missing file leaves three empty layers
// in geoSet.
void datasourceIsybau_readKFile(TGeoSet& geoSet, const QString& fileName)
{
    datasourceIsybau_clear();
    KFileLoad load(geoSet);
    load.addLayers();

    windowsFunc_processMessages();
    QString text;
    if (!load.readText(fileName, text)) {
        load.finish();
        return;
    }
    debugMessage_setProgressText(
        language_fmtLoadStr(602, {fileFunc_extractFileName(fileName)}, QStringLiteral("Lade Daten...  (%s)")));

    // The whole text is dropped once it is split, so only the lines stay in memory during the
    // read.
    const QStringList lines = text_splitLines(text);
    text.clear();
    load.readLines(lines);
    load.finish();
    load.reportCounts();
}

void datasourceIsybau_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    // Opened as for a whole file: the file named is read, whatever layer the call names.
    Q_UNUSED(layerIndex);
    // The opening uses layer -1, so a reload also adds three new layers instead of refilling the
    // named one.
    ReaderOpening open(geoSet, -1, fileName);
    if (open.refused())
        return;
    // The extension is lower-cased, so ".K" is read as ".k". An ".h" file only clears the module
    // state and adds no layers; other extensions do nothing.
    const QString ext = text_lowerAZ(fileFunc_extractFileExt(fileName));
    try {
        if (ext == u".k") {
            datasourceIsybau_readKFile(geoSet, fileName);
        } else if (ext == u".h") {
            datasourceIsybau_clear();
        }
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QStringLiteral("ISYBAU file %1: %2; the load ends here")
                                             .arg(fileName, QString::fromUtf8(e.what())));
    }
}
