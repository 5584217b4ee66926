#pragma once
// The engine's shared geo data records and the routines that create, fill and read them.
//
// A TGeoSet is one loaded data set: layers (TLayer), each with its columns (TColumn), elements
// (TElement) and one flat array of points (TPnt), plus layer groups, queries, block symbols, named
// drawing styles, the view and the print settings. Readers fill these records, the map view draws
// them, the import reads them.
//
// Value semantics: arrays are std::vector, string lists are TStringList values (a list that the
// engine would leave "unset" is simply empty). Records are plain data; a record that is freshly
// created or appended to an array is all zero, empty and false, exactly as the loaders expect, except
// that an element starts without geometry (point range -1). The initialisers (geoData_initGeoSet, geoData_initLayer, geoData_initElement, ...) give the defaults.
// A TGeoSet can be moved but not copied, so that no one duplicates a whole data set by accident.
//
// Indexes: -1 means "none" everywhere (point range, column indexes, group, joined element, category).
// Every routine checks the indexes it is given and returns its stated fallback for bad ones.
//
// Geometry of an element: the run aPoints[startPointIndex .. endPointIndex] of its layer (both -1 =
// no geometry; a start of -1 means no geometry whatever the end holds). A slot whose elemIndex is -1
// is free. Consecutive points with equal seqIndex form one part; a point flagged isArcPnt is the
// middle point of a circular arc through its neighbours.
//
// The data model does not link the map view. Where it needs the view (text widths, picture sizes)
// it calls a hook declared here that the map view installs at start-up.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/stringlist.h"

// ---- markers and constants --------------------------------------------------------------------------

// Empty extent: xl = yl = geoData_emptyExtentLow, xh = yh = geoData_emptyExtentHigh, so that the first
// included point replaces all four.
inline constexpr double geoData_emptyExtentLow = 999999999.999;
inline constexpr double geoData_emptyExtentHigh = -999999999.999;
// A coordinate at or below this value counts as absent.
inline constexpr double geoData_missingCoordinate = -999999999.999;

// Layer geometry types (TLayer::graphicType). The codes are stored in files and must not change.
enum TGraphicType : int {
    gtAttr = 0,    // attributes only
    gtPoint = 1,   // one point per element
    gtLine = 2,    // polylines with parts and arcs
    gtShape = 3,   // polygons, each part one ring
    gtLabel = 4,   // texts at one point
    gtDim = 5,     // dimension lines, labelled on their first segment
    gtMt = 6,      // mixed CAD elements
    gtLegend = 7,  // legend items
};

// ---- points ---------------------------------------------------------------------------------------

struct TPnt {
    double x = 0;
    double y = 0;
    double z = 0;           // NaN when not given
    bool isArcPnt = false;  // middle point of a circular arc through its neighbours
    qint32 elemIndex = 0;   // owning element; -1 = free slot
    qint32 seqIndex = 0;    // part number within the element, from 0 upward

    bool operator==(const TPnt&) const = default;
};
using TPntArray = std::vector<TPnt>;

// A point whose x or y is not a finite number (NaN or infinite) stands for no place: the measures and
// the drawing leave it out, and its neighbours join as if it were not there.
inline bool geoData_isFinitePoint(const TPnt& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Stored form of a point (binary layer files, the geometry column of database layers): 40 bytes,
// little-endian: x at 0, y at 8, z at 16 (IEEE doubles), isArcPnt at 24 (one byte 0/1), padding 25-27,
// elemIndex at 28, seqIndex at 32 (signed 32-bit), padding 36-39. Written field by field with zero
// padding; reading takes any non-zero arc byte as true and ignores the padding.
inline constexpr int geoData_storedPntSize = 40;
void geoData_encodePnt(const TPnt& pnt, char* dest);
TPnt geoData_decodePnt(const char* src);
QByteArray geoData_encodePnts(const TPntArray& pnts);
// A trailing incomplete record is ignored.
TPntArray geoData_decodePnts(QByteArrayView bytes);

// ---- symbology and block symbols ------------------------------------------------------------------

// One point symbol: a circle, a block and up to two font glyphs. Widths in thousandths of a world
// unit, sizes and offsets in world units, colours red in the lowest byte (negative = none).
struct TSymbologyPoint {
    double pointSize = 0;
    int pointColor = 0;
    int pointFillColor = 0;
    int pointWidth = 0;
    QString pointBlockName;
    double pointBlockScale = 0;
    QString pointFontName1;
    double pointFontSize1 = 0;
    int pointFontSymbol1 = 0;
    int pointFontColor1 = 0;
    double pointFontXOffset1 = 0;
    double pointFontYOffset1 = 0;
    int pointFontGlyphYOffset1 = 0;  // thousandths of the glyph height
    QString pointFontName2;
    double pointFontSize2 = 0;
    int pointFontSymbol2 = 0;
    int pointFontColor2 = 0;
    double pointFontXOffset2 = 0;
    double pointFontYOffset2 = 0;
    int pointFontGlyphYOffset2 = 0;

    bool operator==(const TSymbologyPoint&) const = default;
};

// Drawing style of a layer, of a category, or a named style of a geo set.
struct TSymbology {
    int color = 0;
    int fillColor = 0;
    int style = 0;  // line style number, 0 = solid
    int width = 0;  // thousandths of a world unit
    int lineTopColor = 0;
    int lineTopWidth = 0;
    QString pattern;
    TSymbologyPoint symbPoint;
    TSymbologyPoint symbLineStartPoint;
    TSymbologyPoint symbLineMiddlePoint;
    TSymbologyPoint symbLineVertexPoint;
    TSymbologyPoint symbLineEndPoint;
    TSymbologyPoint symbLinePoint;
    int symbLinePointDist = 0;  // thousandths of a world unit

    bool operator==(const TSymbology&) const = default;
};

// A point of a block, in block units.
struct TBlockPnt {
    double x = 0;
    double y = 0;
    bool isArcPnt = false;
    int elemIndex = 0;  // consecutive points with equal elemIndex form one block element
    int seqIndex = 0;
    int color = 0;
    int fillColor = 0;
    int width = 0;  // thousandths of a block unit
};

struct TBlockText {
    double x = 0;
    double y = 0;
    int color = 0;
    QString labelText;  // may hold the parameter keys $1 to $9
    double labelSize = 0;
    QString labelJust;
    double labelRotate = 0;  // degrees
    QString labelFontName;
    QString labelFontstyle;
};

// The picture of a block (vector or raster). Its contents belong to the drawing side, which defines
// this type; the data model only carries the reference.
class TBlockPicture;

struct TBlockSymbol {
    QString blockName;  // key of the case-insensitive sort order of TGeoSet::aBlockSymbols
    QString blockCategory;
    double blockScale = 0;
    QString blockFilename;
    std::vector<TBlockPnt> aBlockPoints;
    std::vector<TBlockText> aBlockTexts;
    std::vector<TBlockPnt> aBlockSnapPoints;
    TStringList slBlockParams;
    bool isBlockXYScale = false;
    bool isBlockAlwaysZeroRot = false;
    std::shared_ptr<TBlockPicture> MetaFile;
    int MetaFileOriginHeight = 0;
    int MetaFileOriginWidth = 0;
    std::shared_ptr<TBlockPicture> Bitmap;
    int BitmapOriginHeight = 0;
    int BitmapOriginWidth = 0;
    int BitmapTransparentColor = 0;
    double xl = 0, yl = 0, xh = 0, yh = 0;
};

// ---- attribute string -----------------------------------------------------------------------------

// The attribute string of an element: every value in column order, each in escaped form (see
// geoData_encodeValue) and followed by "#". Readers that build the string themselves assign or append
// the raw (escaped) text.
//
// The text is kept as it is; the object also keeps the number of separators and remembers where the
// last column it was asked for starts, so that writing values in column order appends and reading
// them in order does not rescan the string from its start. Every change goes through the members
// below, which keep that bookkeeping right.
class TColumnValues {
public:
    TColumnValues() = default;
    explicit TColumnValues(const QString& text) { assign(text); }
    TColumnValues& operator=(const QString& text) { assign(text); return *this; }

    const QString& text() const { return m_text; }
    operator const QString&() const { return m_text; }
    qsizetype size() const { return m_text.size(); }
    bool isEmpty() const { return m_text.isEmpty(); }
    void clear();

    // Appends raw (already escaped) text.
    TColumnValues& operator+=(QStringView raw);
    TColumnValues& operator+=(QChar c);
    void append(QStringView raw) { *this += raw; }
    // Appends `separators` times "#", then raw text and one closing "#", growing the text at most once.
    void appendColumn(qsizetype separators, QStringView raw);

    // Number of "#" in the text.
    qsizetype separatorCount() const { return m_separators; }
    // Position where the text of column colIndex starts (just after its colIndex-th "#", 0 for column
    // 0), or -1 when the text has fewer separators or colIndex is negative.
    qsizetype columnStart(int colIndex) const;
    // Replaces len characters at pos by raw text (clamped to the text).
    void replace(qsizetype pos, qsizetype len, QStringView raw);

    bool operator==(const TColumnValues& o) const { return m_text == o.m_text; }

private:
    void assign(const QString& text);

    QString m_text;
    qsizetype m_separators = 0;
    // Start of the column last looked up (single-threaded use, like the rest of the data model).
    mutable int m_cacheCol = -1;
    mutable qsizetype m_cachePos = 0;
};

// ---- records ---------------------------------------------------------------------------------------

struct TDomainValue {
    QString value;  // stored code
    QString descr;  // its description
};

struct TColumn {
    QString name;
    QString colType;  // type text as the reader writes it; "autoinc" marks a numbered column
    QString colMetaInfo;
    std::vector<TDomainValue> aDomainValues;
    QString defaultValue;  // value of a new element
    QString relationTableName;
    QString relationColName;
    bool isReadOnlyAttribute = false;
    bool isHiddenAttribute = false;
};

struct TElement {
    int objectId = 0;
    bool isDisplay = false;
    bool isDeleted = false;  // also marks spare entries beyond elementCount
    bool isSelected = false;
    bool isModified = false;
    // Inclusive run in the layer's aPoints; -1 = no geometry. Unlike the other fields a fresh record
    // starts without geometry, so that a spare entry never claims a slot of another element.
    int startPointIndex = -1;
    int endPointIndex = -1;
    TColumnValues sColumnValues;
    double xl = 0, yl = 0, xh = 0, yh = 0;  // extent incl. label, block and picture boxes
    int joinedElemIndex = 0;
    int categoryDrawIndex = 0;  // index into the layer's aCategorySymbologies, -1 = default
    long double timebasedStart = 0;  // NaN = open
    long double timebasedEnd = 0;
    double pointRot = 0;  // degrees
    QString labelString;
    double labelRot = 0;  // degrees, counter-clockwise
    double labelX = 0;
    double labelY = 0;
    bool labelDoUseOffset = false;
    QString labelJust;
    double labelSize = 0;
    QString labelFontname;
    int tileId = 0;
};

struct TLayerGroup {
    QString groupName;
    bool isDisplay = false;
    bool isExpanded = false;
};

struct TQuery {
    QString name;
    QString tableName;
    QString attrName1, attrName2, attrName3;
    bool isSubStr1 = false, isSubStr2 = false, isSubStr3 = false;
};

// What the load of a layer's data file accounted for of that file (its identity as read, what it read
// whole); defined by the format readers and writers (formats/formatfiles.h), which alone use it.
struct FormatFileAccount;

struct TLayer {
    bool isQueryLayer = false;
    QString queryFilter;
    bool isReadOnlyUserSet = false;
    bool isReadOnlyData = false;
    bool isInvalidData = false;
    bool isDataProcessed = false;
    // Read for a save that changes no row: the processing after the load leaves the type and the
    // columns as the file holds them (no CAD text layer made of a point table, no columns added).
    bool isReadAsFile = false;
    QString tableName;
    TStringList slProperties;
    bool isGraphicTable = false;
    QString qualifier;
    QString objectIdColName;
    QString geometryColName;
    QString whereClause;
    QString specialOperatidValue1;
    QString specialOperatidValue2;
    QString specialOperatidValue3;
    QString specialOperatidValue4;
    QString dataFilename;
    // The account of the read of dataFilename that loaded the layer; nullptr when no reader of a
    // format with a saver loaded it. A save into a file asks it.
    std::shared_ptr<FormatFileAccount> fileAccount;
    QString dataFilenameOrigin;
    long double dataFileDate = 0;
    long double dataFileLoadTimeStamp = 0;
    bool isSqlDatabase = false;
    std::vector<TColumn> aColumns;
    int elementCount = 0;
    std::vector<TElement> aElements;  // entries from elementCount on are spares
    int pointCount = 0;               // append position of sequential loading
    TPntArray aPoints;
    TPntArray aPointsAlternativPos;
    bool isDataUnsaved = false;
    bool isLayerDrawRequest = false;
    bool wasDataModified = false;
    int groupIndex = 0;
    QString layerName;
    QString infoText;
    bool isDisplay = false;
    bool isSelectable = false;
    bool isSnapable = false;
    bool isHidden = false;
    bool isForegroundDrawLayer = false;
    bool isDynamicDrawLayer = false;
    bool isTransformEnabled = false;
    bool isRelaxDraw = false;
    int graphicType = 0;
    std::vector<int> aElementDrawOrderIndexies;  // empty = array order
    TSymbology defaultSymbology;
    std::vector<TSymbology> aCategorySymbologies;
    TStringList categoryStrings;
    TStringList categoryStringsDescr;
    QString categoryColName1;
    QString categoryColName2;
    int maxScale = 0;
    int minScale = 0;
    int printMode = 0;
    QString joinTablename;
    QString joinColLink1;
    QString joinColLink2;
    QString dataColLink1;
    QString dataColLink2;
    int pointRotColIdx = 0;
    QString pointRotColName;
    int pointRotMode = 0;
    double pointRotOffset = 0;
    int pointXCoordIdx = 0;
    QString pointXCoordName;
    int pointYCoordIdx = 0;
    QString pointYCoordName;
    int pointSizeColIdx = 0;
    QString pointSizeColName;
    int labelTextColIdx = 0;
    int labelAngleColIdx = 0;
    int labelJustColIdx = 0;
    int labelSizeColIdx = 0;
    int labelFontColIdx = 0;
    int labelPosXColIdx = 0;
    int labelPosYColIdx = 0;
    QString labelFormatString;
    QString labelTextColName;
    QString labelAngleColName;
    QString labelJustColName;
    QString labelSizeColName;
    QString labelFontColName;
    int labelPosition = 0;
    double labelXOffset = 0;
    double labelYOffset = 0;
    QString labelFontName;
    QString labelFontStyle;
    QString labelTextBorder;
    double labelHeight = 0;
    int labelColor = 0;
    bool labelColorSameAsSymbol = false;
    QString labelJustStr;
    double labelRotOffset = 0;
    bool labelIsReadableAngle = false;
    bool labelIsKavenoExpertJust = false;
    int labelMaxScale = 0;
    bool isCadLayer = false;
    int cadLayerColIdx = 0;
    int cadBlockNameColIdx = 0;
    int cadBlockXScaleColIdx = 0;
    int cadBlockYScaleColIdx = 0;
    int cadColorColIdx = 0;
    int cadWidthColIdx = 0;
    int cadFillColorColIdx = 0;
    int cadEndCapStyleColIdx = 0;
    int cadStyleColIdx = 0;
    bool doUseCadScales = false;
    int minPixelSize = 0;
    int maxPixelSize = 0;
    double gridRasterSize = 0;
    double fixedScalePixelToMeter = 0;
    int referenceScale = 0;
};

struct TGeoSet {
    TGeoSet() = default;
    TGeoSet(const TGeoSet&) = delete;
    TGeoSet& operator=(const TGeoSet&) = delete;
    TGeoSet(TGeoSet&&) = default;
    TGeoSet& operator=(TGeoSet&&) = default;

    bool doDrawInactiveAsSilver = false;
    QString geoSetName;
    double screenMinX = 0;
    double screenMinY = 0;
    int drawScreenXH = 0;
    int drawScreenYH = 0;
    double scalePixelToMeter = 0;
    double activeRotation = 0;  // radians
    int activeReferenceScale = 0;
    std::vector<TLayer> aLayers;
    std::vector<TLayerGroup> aGroups;
    std::vector<TQuery> aQueries;
    double queryDrawCircleSize = 0;
    int selectedElemColor = 0;
    int selectedElemWidth = 0;
    int selectedElemWidthMinPixel = 0;
    int selectedElemWidthRefScale = 0;
    bool queryDrawCirclePointsOnly = false;
    bool doDrawSelectedElemPoints = false;
    bool doShowPointCross = false;
    bool doDrawLinestyles = false;
    int colorBackground = 0;
    bool doCorrectBrighnessFromBackground = false;
    std::vector<TBlockSymbol> aBlockSymbols;  // sorted by blockName, A-Z folded
    std::vector<TSymbology> aSymbologyStyles;
    QStringList aSymbologyStyleNames;
    QString colNameEditStatus;
    TStringList slListDisabledCADLayerNames;
    TStringList slListInactiveCADLayerNames;
    bool doDrawTexts = false;
    bool doDrawLineTextPointSymbols = false;
    bool doDrawPics = false;
    bool isTransformed = false;  // shown with its transformation applied
    TStringList slLegendProperties;
    QString activeLoadedLegFilename;
    // A legend load that could not read its file whole (a read error after its open): where it stopped,
    // "Zeile <n> der Legende '<file>' kann nicht gelesen werden"; the layers its lines from there on
    // name are missing from the set. Empty while every legend loaded into the set was read whole.
    QString legendUnreadPart;
    bool isLegendChanged = false;
    int selectPixelTolerance = 0;
    int snapPixelTolerance = 0;
    bool doShowGridRaster = false;
    double gridRasterSize = 0;
    double gridRasterXOffset = 0;
    double gridRasterYOffset = 0;
    double gridRasterRotation = 0;  // degrees
    int gridDrawPixelSize = 0;
    int gridRasterDrawMode = 0;
    double minQueryZoomScale = 0;
    double generalCadBlockscale = 0;
    double generalCadTextscale = 0;
    double generalCadWidthscale = 0;
    int generalCadPrintReferenceScale = 0;
    double generalCadPrintReferenceCadScaleFactor = 0;
    TStringList slEnvVariables;
    bool doLoadStartCoord = false;
    double startCoordX = 0;
    double startCoordY = 0;
    int startCoordScale = 0;
    bool doLoadPrintCoord = false;
    double printCoordX = 0;
    double printCoordY = 0;
    int printCoordScale = 0;
    double printReferenceScaleFactor = 0;
    double printRotation = 0;
    int printBorderMode = 0;
    double printBorderOffsetLeftCm = 0;
    double printBorderOffsetTopCm = 0;
    double printBorderOffsetRightCm = 0;
    double printBorderOffsetBottomCm = 0;
    QString printTitleVxm;
    bool doShowTitle = false;
    QString printPrinterName;
    QString printPaperSize;
    QString printDocumentTitle;
    int printPortraitPaperMode = 0;
    int printTitelOrientation = 0;
    double printTitelOrientationAdjustPercent = 0;
    int printTitelOrientationAdjustMode = 0;
    double printTitelScaleFactor = 0;
    bool doShowFrame = false;
    double frameWidthMM = 0;
    int frameColor = 0;
    bool printAsJpg = false;
    int jpgWidth = 0;
    int jpgHeight = 0;
    int jpgPixelPerInch = 0;
    QString jpgFilename;
};

using TGeoSetPointer = TGeoSet*;

// Records of the rule engine; declared with their list, which nothing fills.
struct TRuleEngineAction {
    QString eventRelation;
    QString eventTable;
    QString eventAction;
    QString eventRule;
};
struct TRuleEngineDatabase {
    QString dbFilename;
    std::vector<TRuleEngineAction> aActions;
};
extern std::vector<TRuleEngineDatabase> ruleEngine_databases;
extern bool ruleEngine_isActive;

// ---- hooks to the map view ------------------------------------------------------------------------

// Font for measuring a text: the drawing side maps it to its own font objects.
struct TMeasureFont {
    QString name;
    int pixelHeight = 0;  // cell height (ascent + descent) in pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charSpacingPixels = 0;  // extra space after each character
    int escapementTenths = 0;   // text direction in tenths of a degree
};

// The canvas on which label widths are measured. The map view and the print-out implement it on
// their paint devices. Implementations must not throw.
class TTextMeasurer {
public:
    virtual ~TTextMeasurer() = default;
    // Unrotated width of one line of text in pixels.
    virtual double textWidthPixels(const QString& text, const TMeasureFont& font) = 0;
};

// Looks a picture up by name and gives its file and its size in pixels (0 when unknown). Installed by
// the map view's picture cache; must not throw.
using TPictureFileInfoProc = void (*)(const TGeoSet& geoSet, const QString& picName, QString& fileName,
                                      int& width, int& height, const QString& basePath);
void geoData_setPictureFileInfoCallback(TPictureFileInfoProc callback);
TPictureFileInfoProc geoData_pictureFileInfoCallback();
// Calls the installed lookup; without one the file is empty and both sizes are 0.
void geoData_getPictureFileInfo(const TGeoSet& geoSet, const QString& picName, QString& fileName, int& width,
                                int& height, const QString& basePath);

// View state that the print-out sets and both the data model and the drawing read.
extern int geoGraphics_fixedScaleNumber;         // when >= 1 it replaces the view's scale number
extern double geoGraphics_fixedScaleWidthFactor;  // factor in the size of layers with a fixed scale
extern bool geoGraphics_doExpandLabelVariables;   // expand $(name) in label texts

// ---- module state -----------------------------------------------------------------------------------

// Set by every reader while it loads a layer: writes then do not mark elements or layers modified.
extern bool geoData_isLoading;
// While set (and not loading), attribute and geometry writes mark elements and layers modified.
extern bool geoData_doMarkModified;
// Free point slots added when a layer's point array is full.
extern int geoData_pointGrowBy;
// Running number of geoData_initGeoSet.
extern int geoData_geoSetCounter;
// Bumped whenever layers of any geo set are created, removed or emptied (init, clear, add, delete). A
// drawing that lets events run in between compares it to stop before it touches a stale layer.
extern int geoData_structureCounter;
// Canvas on which label widths are measured; null = estimate. Not owned.
extern TTextMeasurer* geoData_measureCanvas;
// A reader would leave attribute strings empty while it is set; nothing sets it.
extern bool geoStructure_doSkipAttributeValues;

void geoData_setMeasureCanvas(TTextMeasurer* canvas);
TTextMeasurer* geoData_getMeasureCanvas();

// Sets the module state of the data model to its values at start (the transformation switch, the
// data-model state, the rule-engine list, the undo list, the view state above). Run by the start-up
// object after the foundation services (geodata/init.h).
void geodata_initialize();

// True when writes mark elements and layers modified (not loading, marking on).
inline bool geoData_isMarking() { return !geoData_isLoading && geoData_doMarkModified; }

// Sets geoData_isLoading for its lifetime and then restores the value it found, so that a load
// nested in another one (a reader calling another reader) leaves the flag set for the outer load.
class LoadingScope {
public:
    LoadingScope() : m_saved(geoData_isLoading) { geoData_isLoading = true; }
    ~LoadingScope() { geoData_isLoading = m_saved; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    bool m_saved;
};

// ---- lifecycle --------------------------------------------------------------------------------------

// Defaults of a fresh geo set; the name is "GeoSet" + the next running number.
void geoData_initGeoSet(TGeoSet& geoSet);
// Empties the set: layers, queries, groups; legend properties and CAD layer lists; the environment
// variables are emptied. Name, view, settings, isTransformed, block symbols and styles stay.
void geoData_clearGeoSet(TGeoSet& geoSet);
void geoData_initSymbologyPoint(TSymbologyPoint& point, double pointSize);
void geoData_initSymbology(TSymbology& symbology);
// Appends a layer with the layer defaults; returns its index.
int geoData_addLayer(TGeoSet& geoSet);
void geoData_initLayer(TGeoSet& geoSet, int layerIndex);
// Removes a layer; the following layers move down (their groupIndex is not changed). A bad index does
// nothing.
void geoData_deleteLayer(TGeoSet& geoSet, int layerIndex);
// Appends a group (displayed, expanded) named name, or name + " (2)", " (3)", ... when taken
// (A-Z folded); returns its index.
int geoData_addLayerGroup(TGeoSet& geoSet, const QString& name);
// Appends an element at elementCount, growing the element array by max(growBy, 1) spares when full;
// with withDefaults every column gets its default value and "autoinc" columns the next number.
// Returns the new index, -1 for a bad layer index.
int geoData_addElement(TGeoSet& geoSet, int layerIndex, bool withDefaults, int growBy);
void geoData_initElement(TGeoSet& geoSet, int layerIndex, int elemIndex);
// geoData_initElement on every used element of every layer; counts and points stay.
void geoData_resetAllElements(TGeoSet& geoSet);
// Copies a layer into an existing layer of another (or the same) set.
void geoData_copyLayer(const TGeoSet& src, int srcLayer, TGeoSet& dst, int dstLayer, bool noElements,
                       bool onlySelected, bool withPresentation);
void geoData_copyLayerPresentation(const TGeoSet& src, int srcLayer, TGeoSet& dst, int dstLayer);
// Copies the attribute values by column name (A-Z folded); "autoinc" columns are skipped.
void geoData_copyElementValues(const TGeoSet& src, int srcLayer, int srcElem, TGeoSet& dst, int dstLayer,
                               int dstElem);

// ---- attribute string and column access -------------------------------------------------------------
//
// Escaping: "#" becomes "&035" and "&" becomes "&038". Which of the two replacements runs is decided on
// the value before escaping, and "#" is replaced first, so a value holding both gets "&038035" for
// "#". Reading undoes "&038" first, then "&035". The encoding is not one-to-one: a value containing
// the text "&035" reads back with "#" in its place. Stored files of other programs depend on this exact
// form, so it stays as it is.

QString geoData_encodeValue(const QString& value);
QString geoData_decodeValue(const QString& text);
// Value of a column; '' for a negative index or a missing column. The last character of the string is
// never part of a value (a well-formed string ends with "#").
QString geoData_getValue(const TElement& element, int colIndex);
// Stores a value; missing columns before it are added empty. Marks the element modified when the
// stored text changes (see geoData_isMarking). A negative index does nothing.
void geoData_setValue(TElement& element, int colIndex, const QString& value);
// By column name; when the layer lacks the column and has a join, from the joined element.
QString geoData_getValueByName(const TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& colName);
// Stores a value by column name and marks the layer unsaved and due for drawing (when marking).
void geoData_setValueByName(TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& colName,
                            const QString& value);
// Value of a column of the joined element; a name "table.col" reads column col.
QString geoData_getJoinedValue(const TGeoSet& geoSet, int layerIndex, int elemIndex, const QString& colName);
// Index of the first column named colName (A-Z folded); -1 when none, for an empty name or a bad layer.
int geoData_getColIndex(const TGeoSet& geoSet, int layerIndex, const QString& colName);
// First non-query layer whose tableName equals name (A-Z folded); failing that, with alsoLayerName, the
// first whose layerName does; -1 when none or name is empty.
int geoData_getLayerIndex(const TGeoSet& geoSet, const QString& name, bool alsoLayerName);
// Appends a column unless one of that non-empty name exists; marks the layer unsaved and due for
// drawing whatever the marking switches say.
void geoData_addColumn(TLayer& layer, const QString& name, const QString& colType);
void geoData_addDomainValue(TColumn& column, const QString& value, const QString& descr);

// ---- element geometry storage -----------------------------------------------------------------------

void geoData_getElemPoints(const TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pnts);
TPntArray geoData_getElemPoints(const TGeoSet& geoSet, int layerIndex, int elemIndex);
// Replaces an element's geometry. Part numbers become 0, 1, 2, ... in order of appearance; a geometry
// no longer than the old run is written in place; an empty array removes the geometry; otherwise the
// points go to the append position (appendAtPointCount) or after the last used slot.
void geoData_setElemPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts,
                           bool appendAtPointCount);
// The same, renumbering the parts in the caller's array.
void geoData_setElemPointsVar(TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pnts,
                              bool appendAtPointCount);
// The two placement steps of geoData_setElemPoints, for an element without geometry (an old run is not
// freed). Places count points of pnts at the append position and advances it.
void geoData_appendPointsAtPointCount(TGeoSet& geoSet, int layerIndex, int elemIndex, int count,
                                      const TPntArray& pnts);
// Places count points of pnts after the last used slot; the append position stays.
void geoData_appendPointsAfterLastUsed(TGeoSet& geoSet, int layerIndex, int elemIndex, int count,
                                       const TPntArray& pnts);
// Gives an element without geometry the points (parts renumbered 0, 1, 2, ... in order of
// appearance; elemIndex set), the way sequential readers do: into the free slots from the append
// position (pointCount) on, growing the point array by what the layer holds (at least a few slots)
// when they run out. Unlike geoData_setElemPoints it never searches the array for room, so a reader
// that reserved room for a whole file pays nothing per element for the slots still free. Nothing for
// an empty array or a bad index. Throws std::length_error when the layer would hold more points than
// an int counts.
void geoData_appendElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, const TPntArray& pnts);
// Appends one point to an element; runs of other elements in the way move up one slot.
void geoData_addPointToElem(TGeoSet& geoSet, int layerIndex, int elemIndex, double x, double y, bool isArcPnt,
                            bool startNewPart);
// Appends n free slots, for a reader that then writes its points one after the other into the slots
// from pointCount on (a first load or a reload that adds objects to the layer). When a used slot lies
// at or behind pointCount (a run an edit placed after the last used slot), pointCount first moves
// behind the last used slot, so that the n slots from pointCount on are free.
void geoData_growPoints(TGeoSet& geoSet, int layerIndex, int n);
// Clears arc flags that cannot stand (ends of the element and of its parts, an arc point after an arc
// point, legs that do not fit the chord, almost straight corners).
void geoData_cleanArcFlags(TGeoSet& geoSet, int layerIndex, int elemIndex);
// Draw order from an integer column: elements that are not deleted and have geometry, by value.
void geoData_buildDrawOrder(TGeoSet& geoSet, int layerIndex, int colIndex);
// Removes deleted elements (order kept) and relinks the points.
void geoData_compactElements(TGeoSet& geoSet, int layerIndex, bool shrinkArray);
// Removes free point slots and relinks the element ranges.
void geoData_compactPoints(TGeoSet& geoSet, int layerIndex, bool shrinkArray);
// Point rotation in radians from the layer's rotation column (mode table of pointRotMode).
double geoData_getPointRotation(const TGeoSet& geoSet, int layerIndex, int elemIndex);
void geoData_setPointRotation(TGeoSet& geoSet, int layerIndex, int elemIndex, double radians);
// Appends a consistency report of the layer's element ranges and point array.
void geoData_checkLayer(const TGeoSet& geoSet, int layerIndex, TStringList& report);
// Writes the element's first point (in untransformed coordinates) into the layer's x/y columns without
// marking anything.
void geoData_writeElemCoordColumns(TGeoSet& geoSet, int layerIndex, int elemIndex);
// Length of an element's geometry over all its parts, arcs measured as arcs.
double geoData_getElemLength(const TGeoSet& geoSet, int layerIndex, int elemIndex);

// Stored value of a point rotation (degrees counter-clockwise from x) in a rotation mode, and back.
double geoData_rotationToStored(double degrees, int mode);
double geoData_rotationFromStored(double value, int mode);

// ---- line measures ------------------------------------------------------------------------------------

// Length of a point array with its arcs.
double geoData_getLength(const TPntArray& pnts);
// Point, direction (radians) and segment at a distance along an element; false when the distance is
// not on the line.
bool geoData_getPointAtDist(double& x, double& y, double& angle, int& segIndex, const TGeoSet& geoSet,
                            int layerIndex, int elemIndex, double dist);
bool geoData_getPointAtDistInArray(double& x, double& y, double& angle, int& segIndex, const TPntArray& pnts,
                                   double dist);
// Evenly spaced distances along an element, and the box their points are wanted in: the distances
// first + k * step for k = 0, 1, 2, ... below the element's length, of those only the ones whose k is a
// multiple of every, and of their points only those inside the box (edges included).
struct TDistSteps {
    double first = 0;
    double step = 0;  // above 0
    double every = 1; // a whole number, 1 or more
    double xl = 0, yl = 0, xh = 0, yh = 0;
};
// Gives visit(x, y, angle) the point and direction (radians) of each of those distances, in their order,
// as geoData_getPointAtDist gives them. One walk over the element's pieces: a piece that does not meet
// the box is passed over, and of a long piece only the stretch in the box is visited, so that the time
// follows the element's points and the points given, not the number of distances along it. Nothing
// when a step or the spacing of the taken distances is not a positive finite number.
void geoData_forEachPointAtDistSteps(const TGeoSet& geoSet, int layerIndex, int elemIndex, const TDistSteps& steps,
                                     const std::function<void(double x, double y, double angle)>& visit);
// The piece of a line between two distances (in either order).
void geoData_getGeomPartByAlongDist(const TPntArray& pnts, TPntArray& part, double fromDist, double toDist);

// ---- draw-order check ---------------------------------------------------------------------------------

// Checks a layer's draw order: every entry must name an element, and every element that is not deleted
// and has geometry must be listed (elements without geometry may be listed or not). On a fault the
// entries are traced and the order is rebuilt (from the "caddraworder" column when the layer has
// one, else by dropping bad entries and appending the missing elements). Does nothing for an empty
// draw order or when called from inside itself.
void debugCheckaElementDrawOrderIndexies(TGeoSet& geoSet, int layerIndex);

// ---- small helpers shared by the data-model modules ----------------------------------------------------

// The layer, or null for a bad index.
TLayer* geoData_layer(TGeoSet& geoSet, int layerIndex);
const TLayer* geoData_layer(const TGeoSet& geoSet, int layerIndex);
// The element of a layer, or null for a bad index (any entry of the element array).
TElement* geoData_element(TGeoSet& geoSet, int layerIndex, int elemIndex);
const TElement* geoData_element(const TGeoSet& geoSet, int layerIndex, int elemIndex);
