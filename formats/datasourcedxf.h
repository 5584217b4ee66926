#pragma once
// DXF reader: an AutoCAD DXF drawing (text form, group-code/value line pairs) becomes one CAD layer of a
// geo set (graphicType 6, the 19 CAD columns). Every supported entity of the ENTITIES section is one
// element; every INSERT is expanded into the elements of its block. The BLOCKS section is read first
// into the reader's own block symbols (datasourcedxfblocks.cpp); the entity walk is in
// datasourcedxfscanner.cpp, the colour, line type and text helpers in datasourcedxftext.cpp, the file
// cache in datasourcedxffile.cpp and the writing of elements in datasourcedxfelements.cpp.
//
// The bytes of the last file read are kept, with its block symbols, so that reloading single layers of
// the same unchanged file does not parse it again. Trace category "DatasourceDxf".

#include <QString>
#include <vector>

#include "geodata/geodata.h"

struct TGeoSet;

inline constexpr auto datasourceDxf_traceModule = "DatasourceDxf";

// ---- reader ------------------------------------------------------------------------------------------

// Loads a DXF file. layerIndex -1: a new CAD layer named after the file (without folder). layerIndex >= 0:
// that layer is filled from its own dataFilename (fileName is then ignored); the elements it holds stay
// and the new ones are appended. When the layer's tableName does not contain ".dxf", only the entities
// on the DXF layer of that name (A-Z folded) become elements; inserts are expanded whatever their layer.
// A file that does not exist adds no layer (index -1) and leaves the layer as it is (index >= 0).
void datasourceDxf_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// Forgets the cached file, so that the next load reads it again.
void datasourceDxf_clearFileCache();
// Makes a layer a CAD layer of fileName: the 19 CAD columns, the label and CAD column settings, read-only.
void datasourceDxf_initCadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName);
// A level-0 text goes to the trace with category "DatasourceDxf"; other levels are dropped.
void datasourceDxf_log(int level, const QString& text);
// 1 + the largest integer value of the "groupid" columns of every layer (deleted elements included).
int datasourceDxf_getNextGroupId(const TGeoSet& geoSet);
// Folder of "dxfsettings.set" (the line type to line style map). Empty (the default): the program folder.
void datasourceDxf_setSettingsFolder(const QString& folder);
// How many times a DXF file has been read from disk by this process (for tests of the file cache).
int datasourceDxf_fileReadCount();

// What the block inserts of one load may add at most: elements and points, a generous number per byte
// of the file between a floor and a cap. Nested inserts multiply (a block of ten inserts of a block of
// ten inserts ...), so a small file could otherwise ask for more than any machine holds. When the
// inserts of a load would add more, the load stops expanding them, tells the user and keeps
// everything it read.
struct DxfExpansionBudget {
    qint64 elements = 0;
    qint64 points = 0;
};
DxfExpansionBudget datasourceDxf_expansionBudget(qint64 fileBytes);

// ---- colours, line types, texts, points ------------------------------------------------------------

// The palette entry of an AutoCAD colour index as a Windows colour value (R + 256 G + 65536 B); 0 outside
// 0 .. 255.
int datasourceDxf_getAciColor(int index);
// The colour of a group 62 value: the palette entry, with white (16777215) given as 65793 and the
// near-white 16711422 as 131586, so that colours 0, 7 and 255 draw dark on a white map.
int datasourceDxf_colorOfNumber(int index);
// A group 420 true colour 0xRRGGBB as a Windows colour value.
int datasourceDxf_trueColor(int rgb);
// Repairs a text whose UTF-8 bytes were read as ANSI (seen by one of the umlaut pairs such as "Ã¤").
QString datasourceDxf_repairUtf8(const QString& text);
// Removes the "\f...;" font switches of a text.
QString datasourceDxf_removeFontCodes(const QString& text);
// Turns MTEXT formatting into plain text ("\P" a carriage return, "%%nnn" a character, ...).
QString datasourceDxf_decodeMText(const QString& text);
// Merges neighbouring points of one part that lie at most 0.00001 apart and drops parts of one point.
void datasourceDxf_cleanPoints(TPntArray& points);
// Middle point of the arc of radius r (sign: side) from (x1, y1) to (x2, y2); false when the points
// coincide or the radius is too short for the chord.
bool datasourceDxf_getArcPointFromRadius(double& x, double& y, double x1, double y1, double x2, double y2,
                                         double r);

// ---- blocks --------------------------------------------------------------------------------------------

// One point of a block, relative to the block's base point.
struct TDxfBlockPnt {
    QString dxfLayername2;
    QString dxfBlocknameHierarchy;
    double x = 0;
    double y = 0;
    bool isArcPnt = false;
    int elemIndex = 0;
    int seqIndex2 = 0;
    int color = 0;
    int fillColor = -1;
    int lineStyleNum = 0;
    int width = 0;  // thousandths of a drawing unit
    int dxfLineNum = 0;
    QString dxfRef;
    QString dxfElementtype;
};

// One text of a block, relative to the block's base point.
struct TDxfBlockText {
    QString dxfLayername2;
    QString dxfBlocknameHierarchy;
    double x = 0;
    double y = 0;
    int color = -1;
    QString labelText;
    double labelSize = 0;
    QString labelJust;
    double labelRotate = 0;  // radians
    QString labelFontName;
    QString labelFontstyle;
    int dxfLineNum = 0;
    QString dxfRef;
    QString dxfElementtype;
};

struct TDxfBlockSymbol {
    QString blockName;
    double blockScale = 1.0;
    std::vector<TDxfBlockPnt> aBlockPoints;
    std::vector<TDxfBlockText> aBlockTexts;
};

// Reads the BLOCKS section of the file (the cached file when its name matches, else the file is read)
// into the reader's block symbols, appending to them; returns the number of blocks opened. A block
// symbol holds the block's own entities; the inserts inside blocks are kept apart and expanded with
// the block that holds them, so that blocks no insert uses cost nothing.
int datasourceDxf_createBlocksFromDxfFile(const QString& fileName);
// The reader's block symbols (of the cached file).
const std::vector<TDxfBlockSymbol>& datasourceDxf_blockSymbols();
// Expands one insert of a block into layer layerIndex: placed at (insertX, insertY), scaled, rotated
// (radians, counter-clockwise); colour replaces the colour of the block's texts on the DXF layer "0".
// What the insert adds counts against the budget of the current load (datasourceDxf_expansionBudget).
void insertBlockAsGraphic(TGeoSet& geoSet, int layerIndex, const QString& blockName, double insertX, double insertY,
                          double scaleX, double scaleY, double rotation, int colour);
