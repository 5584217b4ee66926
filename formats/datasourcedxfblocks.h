#pragma once
// DXF blocks: the BLOCKS section read into the reader's block symbols, and the expansion of an INSERT,
// with the blocks it reaches and within the load's budget, into elements of the CAD layer.

#include <QHash>
#include <QString>
#include <vector>

#include "formats/datasourcedxfscanner.h"
#include "geodata/geodata.h"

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

namespace dxf {

// An INSERT inside a block: the inserted block, where it goes in the inserting block, and its array
// (columns and rows, each step already placed).
struct NestedInsert {
    int child = -1;
    Placement place;
    int columns = 1;
    int rows = 1;
    double columnStepX = 0, columnStepY = 0;
    double rowStepX = 0, rowStepY = 0;
};

// Per block: the inserts it holds that are expanded with it, and whether it gives points and texts
// at all (its own or through those inserts).
struct BlockContent {
    std::vector<NestedInsert> inserts;
    bool hasPoints = false;
    bool hasTexts = false;
};

// What the block inserts of one load may still add, and what happened when that was used up.
struct ExpansionLimit {
    qint64 elementsLeft = 0;
    qint64 pointsLeft = 0;
    DxfExpansionBudget budget;
    bool exceeded = false;
    int insertsCut = 0;  // inserts not or only partly expanded
    void reset(qint64 fileBytes)
    {
        budget = datasourceDxf_expansionBudget(fileBytes);
        elementsLeft = budget.elements;
        pointsLeft = budget.points;
        exceeded = false;
        insertsCut = 0;
    }
};

// The block symbols of the cached file and what the inserts of the current load have done.
struct BlockState {
    std::vector<TDxfBlockSymbol> blocks;
    // Parallel to blocks: nested inserts, resolved when the blocks are read.
    std::vector<BlockContent> blockContents;
    // Block name (A-Z lowered) to the first block of that name; valid while blocksChanged is false.
    QHash<QString, int> blockIndex;
    bool blocksChanged = true;
    // The group id of the next insert that adds elements.
    int groupCounter = 1;
    ExpansionLimit limit;
    // Entities of the blocks left out for a coordinate beyond the range of numbers.
    LeftOutEntities leftOut;
};
BlockState& blockState();
// Forgets the block symbols.
void clearBlocks();

// The placement and array of an INSERT.
NestedInsert insertOf(const DxfEntity& rec);
// Expands an insert of a block (every copy of its array) into the layer, within the load's budget.
void expandInsert(TGeoSet& geoSet, int layerIndex, const QString& blockName, const NestedInsert& insert, int colour);

}  // namespace dxf
