// DXF blocks: the BLOCKS section read into the reader's block symbols (points joined, the order and
// placement of nested inserts resolved), and the expansion of an INSERT, with the blocks it reaches
// and within the load's budget, into elements of the CAD layer.

#include "formats/datasourcedxfblocks.h"

#include "formats/datasourcedxfelements.h"
#include "formats/datasourcedxffile.h"
#include "formats/datasourcedxftext.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geometry.h"

#include <climits>
#include <cmath>
#include <numbers>

namespace dxf {

BlockState& blockState()
{
    static BlockState state;
    return state;
}

void clearBlocks()
{
    BlockState& u = blockState();
    u.blocks.clear();
    u.blockContents.clear();
    u.blocksChanged = true;
    u.leftOut = LeftOutEntities();
}

// The placement and array of an INSERT: its content is scaled, turned and moved in the insert's
// plane; the copies of an array step along the insert's turned axes by the column and row spacing.
NestedInsert insertOf(const DxfEntity& r)
{
    NestedInsert ins;
    ins.place = insertPlacement(r);
    ins.columns = std::max(r.columns, 1);
    ins.rows = std::max(r.rows, 1);
    ins.columnStepX = ins.place.dirA * r.columnSpacing;
    ins.columnStepY = ins.place.dirC * r.columnSpacing;
    ins.rowStepX = ins.place.dirB * r.rowSpacing;
    ins.rowStepY = ins.place.dirD * r.rowSpacing;
    return ins;
}

}  // namespace dxf

using namespace dxf;

namespace {

// An INSERT met while reading blocks: the block it was read in (empty outside blocks), the block it
// inserts, and its placement in the coordinates of the block it was read in (before that block's base
// point is taken off).
struct TBlockInBlockInfo {
    QString parentBlockName;
    QString insertBlockName;
    NestedInsert insert;
};

int lineStyleNumber(const QString& lineType)
{
    int n = 0;
    return strings_tryStrToInt(lineStyleText(lineType), n) ? n : 0;
}

int roundToInt(double v)
{
    if (!(v == v)) return 0;
    const double r = std::nearbyint(v);
    if (r >= double(INT_MAX)) return INT_MAX;
    if (r <= double(INT_MIN)) return INT_MIN;
    return int(r);
}

// Appends a point of the block unless it continues the last kept point: a point less than 0.001 from
// the last one kept, with the same layer, colours, style and width, is dropped and the rest of its run
// joins the element and part of the point kept.
void joinPoints(std::vector<TDxfBlockPnt>& pts)
{
    if (pts.size() < 2) return;
    size_t k = 0;
    for (size_t l = 1; l < pts.size(); ++l) {
        TDxfBlockPnt& a = pts[k];
        TDxfBlockPnt& b = pts[l];
        if (std::hypot(b.x - a.x, b.y - a.y) < 0.001 && a.dxfLayername2 == b.dxfLayername2 && a.color == b.color &&
            a.fillColor == b.fillColor && a.lineStyleNum == b.lineStyleNum && a.width == b.width) {
            const int e = b.elemIndex, s = b.seqIndex2;
            for (size_t m = l + 1; m < pts.size() && pts[m].elemIndex == e && pts[m].seqIndex2 == s; ++m) {
                pts[m].elemIndex = a.elemIndex;
                pts[m].seqIndex2 = a.seqIndex2;
            }
            continue;
        }
        ++k;
        if (k != l) pts[k] = std::move(pts[l]);
    }
    pts.resize(k + 1);
}

struct BlockBase {
    double x = 0;
    double y = 0;
};

constexpr int kNever = INT_MAX;

// The inserts read inside blocks as edges between block names (A-Z folded, as the passes compare them).
struct InsertGraph {
    QHash<QString, int> nodeOf;
    std::vector<std::vector<int>> edges;  // per node: the records of the inserts it holds
    std::vector<int> childNode;           // per record: the node it inserts, -1 outside blocks

    explicit InsertGraph(const std::vector<TBlockInBlockInfo>& records) : childNode(records.size(), -1)
    {
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].parentBlockName.isEmpty()) continue;
            const int parent = node(records[i].parentBlockName);
            childNode[i] = node(records[i].insertBlockName);
            edges[size_t(parent)].push_back(int(i));
        }
    }

    int node(const QString& name)
    {
        const QString key = text_lowerAZ(name);
        const auto it = nodeOf.constFind(key);
        if (it != nodeOf.constEnd()) return it.value();
        const int n = int(edges.size());
        nodeOf.insert(key, n);
        edges.emplace_back();
        return n;
    }

    // Each node's height (kNever in or above a cycle), by a depth-first walk with its own stack (chains
    // of blocks can be long).
    std::vector<int> heights() const
    {
        const size_t nodes = edges.size();
        std::vector<int> height(nodes, 0);
        std::vector<char> state(nodes, 0);  // 0 new, 1 on the walk's path, 2 done
        struct Step {
            int node;
            size_t next;
        };
        std::vector<Step> path;
        auto raise = [&](int n, int childHeight) {
            const int h = childHeight == kNever ? kNever : childHeight + 1;
            height[size_t(n)] = std::max(height[size_t(n)], h);
        };
        for (size_t start = 0; start < nodes; ++start) {
            if (state[start] != 0) continue;
            state[start] = 1;
            path.push_back({int(start), 0});
            while (!path.empty()) {
                Step& step = path.back();
                const std::vector<int>& out = edges[size_t(step.node)];
                if (step.next < out.size()) {
                    const int child = childNode[size_t(out[step.next++])];
                    if (state[size_t(child)] == 0) {
                        state[size_t(child)] = 1;
                        path.push_back({child, 0});
                    } else if (state[size_t(child)] == 1) {
                        height[size_t(step.node)] = kNever;  // a cycle
                    } else {
                        raise(step.node, height[size_t(child)]);
                    }
                    continue;
                }
                const int done = step.node;
                state[size_t(done)] = 2;
                path.pop_back();
                if (!path.empty()) raise(path.back().node, height[size_t(done)]);
            }
        }
        return height;
    }
};

// Each insert goes to the last block of its parent's name and inserts the last block of its own name
// (names compared as written); a block's inserts are ordered by the height of what they insert.
void placeInserts(const std::vector<TDxfBlockSymbol>& blocks, const std::vector<BlockBase>& bases,
                  const std::vector<TBlockInBlockInfo>& records, const InsertGraph& graph,
                  const std::vector<int>& height, std::vector<BlockContent>& contents)
{
    QHash<QString, int> lastOfName;
    for (int i = 0; i < int(blocks.size()); ++i) lastOfName.insert(blocks[size_t(i)].blockName, i);
    std::vector<std::vector<std::pair<int, size_t>>> ordered(blocks.size());  // (child height, record)
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].parentBlockName.isEmpty()) continue;
        const int h = height[size_t(graph.childNode[i])];
        if (h == kNever) continue;
        const int parent = lastOfName.value(records[i].parentBlockName, -1);
        const int child = lastOfName.value(records[i].insertBlockName, -1);
        if (parent < 0 || child < 0) continue;
        ordered[size_t(parent)].emplace_back(h, i);
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::vector<std::pair<int, size_t>>& list = ordered[b];
        std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [h, i] : list) {
            NestedInsert ins = records[i].insert;
            ins.child = lastOfName.value(records[i].insertBlockName);
            ins.place.tx -= bases[b].x;
            ins.place.ty -= bases[b].y;
            contents[b].inserts.push_back(ins);
        }
    }
}

// What each block gives, from the lowest blocks up (a block inserts only lower ones); inserts of blocks
// that give nothing are dropped, so that every insert expanded adds at least one element.
void markWhatBlocksGive(const std::vector<TDxfBlockSymbol>& blocks, const InsertGraph& graph,
                        const std::vector<int>& height, std::vector<BlockContent>& contents)
{
    auto heightOf = [&](size_t b) {
        const auto it = graph.nodeOf.constFind(text_lowerAZ(blocks[b].blockName));
        return it == graph.nodeOf.constEnd() ? 0 : height[size_t(it.value())];
    };
    std::vector<size_t> order(blocks.size());
    for (size_t b = 0; b < order.size(); ++b) order[b] = b;
    std::vector<int> blockHeight(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) blockHeight[b] = heightOf(b);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return blockHeight[x] < blockHeight[y]; });
    for (size_t b : order) {
        BlockContent& c = contents[b];
        c.hasPoints = !blocks[b].aBlockPoints.empty();
        c.hasTexts = !blocks[b].aBlockTexts.empty();
        std::erase_if(c.inserts, [&](const NestedInsert& ins) {
            const BlockContent& child = contents[size_t(ins.child)];
            return !child.hasPoints && !child.hasTexts;
        });
        for (const NestedInsert& ins : c.inserts) {
            c.hasPoints = c.hasPoints || contents[size_t(ins.child)].hasPoints;
            c.hasTexts = c.hasTexts || contents[size_t(ins.child)].hasTexts;
        }
    }
}

// Nested inserts are resolved as if, pass after pass, every block whose own inserts are all resolved
// were copied into the blocks that insert it: a block's content is its own entities, then the blocks
// it inserts in the order of the pass that resolved them and, within a pass, in file order. A block is
// resolved in the pass after the highest block it inserts (its height); blocks that insert themselves,
// take part in a cycle or insert such a block are never resolved, and inserts of them are ignored, as
// are inserts of blocks the file does not define. The heights come from one walk over the inserts, and
// nothing is copied: an insert of the drawing expands the blocks it reaches as it goes.
void resolveBlockInserts(const std::vector<TDxfBlockSymbol>& blocks, const std::vector<BlockBase>& bases,
                         const std::vector<TBlockInBlockInfo>& records, std::vector<BlockContent>& contents)
{
    contents.assign(blocks.size(), BlockContent());
    const InsertGraph graph(records);
    const std::vector<int> height = graph.heights();
    placeInserts(blocks, bases, records, graph, height, contents);
    markWhatBlocksGive(blocks, graph, height, contents);
}

QString hierarchyText(const QString& h, const QString& blockName)
{
    if ((text_lowerAZ(h) + u'>').startsWith(text_lowerAZ(blockName) + u'>')) return h;
    return blockName + u':' + h;
}

}  // namespace

const std::vector<TDxfBlockSymbol>& datasourceDxf_blockSymbols() { return blockState().blocks; }

DxfExpansionBudget datasourceDxf_expansionBudget(qint64 fileBytes)
{
    // A block of a few hundred entities inserted a few thousand times gives a few elements per byte
    // of the file; arrays of inserts give more. Beyond the cap the layer would take gigabytes.
    constexpr qint64 kElementsPerByte = 32, kElementsFloor = 50'000, kElementsCap = 2'000'000;
    constexpr qint64 kPointsPerByte = 320, kPointsFloor = 500'000, kPointsCap = 32'000'000;
    const qint64 bytes = std::clamp<qint64>(fileBytes, 0, kPointsCap);
    DxfExpansionBudget b;
    b.elements = std::clamp(bytes * kElementsPerByte, kElementsFloor, kElementsCap);
    b.points = std::clamp(bytes * kPointsPerByte, kPointsFloor, kPointsCap);
    return b;
}

namespace {

// One read of the BLOCKS section: each block's own entities become its points and texts, less its base
// point; the inserts met inside blocks are kept for resolving afterwards.
class BlockSectionRead {
public:
    BlockSectionRead(DxfFile& file, std::vector<TDxfBlockSymbol>& symbols)
        : blocks(symbols), bases(symbols.size()), scanner(file, Pass::Blocks)
    {
    }

    std::vector<TDxfBlockSymbol>& blocks;
    std::vector<BlockBase> bases;
    std::vector<TBlockInBlockInfo> records;
    int opened = 0;
    DxfScanner scanner;

    void walk()
    {
        scanner.walk([&](DxfEntity& r) {
            if (r.kind == EType::Insert && open >= 0) {
                // An insert at a point beyond the range of numbers is left out with what it inserts.
                if (r.hasTooLargeCoordinate)
                    blockState().leftOut.note(r);
                else
                    recordInsert(r);
            }
            if (scanner.inBlocks()) {
                applyFinalPointRules(r, false);
                if (r.kind == EType::Wipeout || r.kind == EType::AttDef || r.kind == EType::Attrib) r.points.clear();
                if (open >= 0) {
                    try {
                        store(r);
                    } catch (const std::exception&) {
                        datasourceDxf_log(0, QStringLiteral("Error reading DXF file blocks (line %1).").arg(scanner.lineIndex()));
                    }
                }
            }
            if (scanner.nextKind() == EType::EndBlk) {
                open = -1;
            } else if (open < 0 && r.kind == EType::Block && !r.name.isEmpty()) {
                openBlock(r);
            }
            debugMessage_setProgressPosition(int(std::min<qsizetype>(scanner.lineIndex(), INT_MAX)));
            return !(scanner.lastCode() == 0 && scanner.nextKind() == EType::EndSec && scanner.inBlocks());
        });
    }

private:
    int open = -1;
    int elemCounter = 0, partCounter = 0;

    void recordInsert(const DxfEntity& r)
    {
        TBlockInBlockInfo info;
        info.parentBlockName = blocks[size_t(open)].blockName;
        info.insertBlockName = r.name;
        info.insert = insertOf(r);
        records.push_back(std::move(info));
    }

    void openBlock(const DxfEntity& r)
    {
        TDxfBlockSymbol b;
        b.blockName = r.name;
        blocks.push_back(std::move(b));
        BlockBase base;
        if (!r.points.empty()) {
            base.x = r.points[0].x;
            base.y = r.points[0].y;
        }
        bases.push_back(base);
        open = int(blocks.size()) - 1;
        elemCounter = partCounter = 0;
        ++opened;
    }

    void store(DxfEntity& r)
    {
        const bool isText = r.kind == EType::Text || r.kind == EType::MText;
        if (isText ? r.points.empty() : r.points.size() < 2)
            return;
        // A coordinate beyond the range of numbers reads as 0: the entity is left out.
        if (r.hasTooLargeCoordinate) {
            blockState().leftOut.note(r);
            return;
        }
        TDxfBlockSymbol& b = blocks[size_t(open)];
        const BlockBase base = bases[size_t(open)];
        const int colour = r.colour == -1 ? getLayerColor(r.layerName) : r.colour;
        const QString handle = r.handle();
        placeInWorld(r);
        if (isText)
            storeText(r, b, base, colour, handle);
        else
            storePoints(r, b, base, std::max(colour, 0), handle);
    }

    static void storeText(const DxfEntity& r, TDxfBlockSymbol& b, BlockBase base, int colour, const QString& handle)
    {
        TDxfBlockText t;
        t.dxfLayername2 = r.layerName;
        t.dxfBlocknameHierarchy = b.blockName;
        t.x = r.points[0].x - base.x;
        t.y = r.points[0].y - base.y;
        t.color = colour;
        t.labelText = datasourceDxf_decodeMText(datasourceDxf_removeFontCodes(datasourceDxf_repairUtf8(r.text)));
        t.labelSize = r.textSize;
        t.labelJust = r.kind == EType::MText ? r.attachment : r.textJust;
        t.labelRotate = r.rotation;
        t.dxfLineNum = int(std::min<qsizetype>(r.startLine, INT_MAX));
        t.dxfRef = handle;
        t.dxfElementtype = r.type;
        b.aBlockTexts.push_back(std::move(t));
    }

    void storePoints(const DxfEntity& r, TDxfBlockSymbol& b, BlockBase base, int colour, const QString& handle)
    {
        const int fill = (r.kind == EType::Solid || r.kind == EType::Hatch) ? colour : -1;
        const double width = r.kind == EType::LwPolyline && !std::isnan(r.width) ? r.width : 0.001;
        const int style = lineStyleNumber(r.lineType);
        for (const TPnt& p : r.points) {
            TDxfBlockPnt q;
            q.dxfLayername2 = r.layerName;
            q.dxfBlocknameHierarchy = b.blockName;
            q.x = p.x - base.x;
            q.y = p.y - base.y;
            q.isArcPnt = p.isArcPnt;
            q.elemIndex = elemCounter;
            q.seqIndex2 = p.seqIndex + partCounter;
            q.color = colour;
            q.fillColor = fill;
            q.lineStyleNum = style;
            q.width = roundToInt(width * 1000);
            q.dxfLineNum = int(std::min<qsizetype>(r.startLine, INT_MAX));
            q.dxfRef = handle;
            q.dxfElementtype = r.type;
            b.aBlockPoints.push_back(std::move(q));
        }
        ++elemCounter;
        ++partCounter;
    }
};

}  // namespace

int datasourceDxf_createBlocksFromDxfFile(const QString& fileName)
{
    DecimalSeparatorScope separator(u'.');
    BlockState& u = blockState();
    DxfFile& file = cachedFile();
    if (!text_sameText(file.fileName, fileName) || file.fileName.isEmpty()) {
        file.clear();
        if (!fileName.isEmpty()) readFileIntoCache(fileName, false);
    }
    debugMessage_setProgressMax(int(std::min<qsizetype>(file.lineCount, INT_MAX)));
    debugMessage_setProgressText(QStringLiteral("Create blocksymbols from dxf file"));

    std::vector<TDxfBlockSymbol>& blocks = u.blocks;
    BlockSectionRead read(file, blocks);
    try {
        if (!file.fileName.isEmpty()) read.walk();
    } catch (const std::exception&) {
        datasourceDxf_log(0, QStringLiteral("Error reading DXF file blocks (line %1).").arg(std::max<qsizetype>(read.scanner.lineIndex() - 1, 0)));
    }
    // The blocks read before a damage are complete: they are joined and resolved like the others.
    for (TDxfBlockSymbol& b : blocks) joinPoints(b.aBlockPoints);
    try {
        resolveBlockInserts(blocks, read.bases, read.records, u.blockContents);
    } catch (const std::exception&) {
        u.blockContents.assign(blocks.size(), BlockContent());
        datasourceDxf_log(0, QStringLiteral("Error reading DXF file blocks (line %1).").arg(read.scanner.lineIndex()));
    }
    for (TDxfBlockSymbol& b : blocks) std::reverse(b.aBlockPoints.begin(), b.aBlockPoints.end());
    u.blocksChanged = true;
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
    return read.opened;
}

namespace dxf {

// Writes the elements of one block's own points or texts, placed; false when the load's budget does
// not leave room for the next element.
class BlockWriter {
public:
    BlockWriter(TGeoSet& geoSet, int layerIndex, const QString& blockName, int colour)
        : m_geoSet(geoSet), m_layer(layerIndex), m_blockName(blockName), m_colour(colour),
          m_group(QString::number(blockState().groupCounter))
    {}

    bool points(const TDxfBlockSymbol& block, const Placement& place)
    {
        const std::vector<TDxfBlockPnt>& pts = block.aBlockPoints;
        for (int i = int(pts.size()) - 1; i >= 0;) {
            int j = i;
            while (j > 0 && pts[size_t(j - 1)].elemIndex == pts[size_t(i)].elemIndex) --j;
            if (!take(qint64(i - j + 1))) return false;
            const TDxfBlockPnt& f = pts[size_t(j)];
            const int e = geoData_addElement(m_geoSet, m_layer, false, elementGrowth());
            if (e < 0) return false;
            ++m_added;
            RowBuilder row(m_scratch);
            row.add(f.dxfLayername2);
            row.addInt(f.color);
            row.addInt(f.fillColor);
            row.add(strings_floatToStrPoint(f.width / 1000.0));
            row.addInt(f.lineStyleNum);
            row.addEmpty();
            row.addLatin1("1.0");
            row.addLatin1("1.0");
            row.addEmpty(6);
            row.add(m_group);
            row.addInt(f.dxfLineNum);
            row.addPrefixed("INSERT,", f.dxfElementtype);
            row.add(hierarchyText(f.dxfBlocknameHierarchy, m_blockName));
            row.add(f.dxfRef);
            m_geoSet.aLayers[size_t(m_layer)].aElements[size_t(e)].sColumnValues = row.row();
            m_run.clear();
            for (int k = j; k <= i; ++k) {
                TPnt p;
                p.x = pts[size_t(k)].x;
                p.y = pts[size_t(k)].y;
                place.apply(p.x, p.y);
                p.isArcPnt = pts[size_t(k)].isArcPnt;
                p.seqIndex = pts[size_t(k)].seqIndex2;
                p.elemIndex = e;
                m_run.push_back(p);
            }
            datasourceDxf_cleanPoints(m_run);
            storeElementPoints(m_geoSet, m_layer, e, m_run);
            i = j - 1;
        }
        return true;
    }

    bool texts(const TDxfBlockSymbol& block, const Placement& place)
    {
        for (const TDxfBlockText& t : block.aBlockTexts) {
            if (!take(1)) return false;
            const int e = geoData_addElement(m_geoSet, m_layer, false, elementGrowth());
            if (e < 0) return false;
            ++m_added;
            const int c = m_colour > 0 && t.dxfLayername2 == u"0" ? m_colour : t.color;
            RowBuilder row(m_scratch);
            row.add(t.dxfLayername2);
            row.addInt(c);
            row.addEmpty();
            row.addLatin1("0.001");
            row.addEmpty(2);
            row.addLatin1("1.0");
            row.addLatin1("1.0");
            row.add(fixed3(place.textAngle(t.labelRotate) * 180 / std::numbers::pi));
            row.add(t.labelText);
            row.add(fixed3(place.textScale * t.labelSize));
            row.add(t.labelJust);
            row.addEmpty(2);
            row.add(m_group);
            row.addInt(t.dxfLineNum);
            row.addPrefixed("INSERT,", t.dxfElementtype);
            row.add(hierarchyText(t.dxfBlocknameHierarchy, m_blockName));
            row.add(t.dxfRef);
            m_geoSet.aLayers[size_t(m_layer)].aElements[size_t(e)].sColumnValues = row.row();
            TPntArray one(1);
            one[0].x = t.x;
            one[0].y = t.y;
            place.apply(one[0].x, one[0].y);
            one[0].elemIndex = e;
            storeElementPoints(m_geoSet, m_layer, e, one);
        }
        return true;
    }

    int added() const { return m_added; }

private:
    // Takes room for one element of `points` points from the load's budget.
    static bool take(qint64 points)
    {
        ExpansionLimit& limit = blockState().limit;
        if (limit.exceeded || limit.elementsLeft < 1 || limit.pointsLeft < points) {
            limit.exceeded = true;
            return false;
        }
        --limit.elementsLeft;
        limit.pointsLeft -= points;
        return true;
    }

    TGeoSet& m_geoSet;
    int m_layer;
    const QString& m_blockName;
    int m_colour;
    QString m_group;
    QString m_scratch;
    TPntArray m_run;
    int m_added = 0;
};

// Walks one copy of a block and every block it inserts (each copy of their arrays), depth first with
// its own stack, and writes either the points or the texts of each; false when the budget ran out.
bool expandBlock(BlockWriter& writer, int block, const Placement& place, bool texts)
{
    const BlockState& u = blockState();
    auto gives = [&](int b) {
        const BlockContent& c = u.blockContents[size_t(b)];
        return texts ? c.hasTexts : c.hasPoints;
    };
    auto write = [&](int b, const Placement& p) {
        return texts ? writer.texts(u.blocks[size_t(b)], p) : writer.points(u.blocks[size_t(b)], p);
    };
    struct Frame {
        int block;
        Placement place;
        size_t next = 0;     // the block's insert being expanded
        qint64 copy = 0;     // the next copy of its array
    };
    std::vector<Frame> stack;
    if (!gives(block)) return true;
    if (!write(block, place)) return false;
    stack.push_back({block, place});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const std::vector<NestedInsert>& inserts = u.blockContents[size_t(f.block)].inserts;
        if (f.next >= inserts.size()) {
            stack.pop_back();
            continue;
        }
        const NestedInsert& ins = inserts[f.next];
        const qint64 copies = qint64(ins.columns) * ins.rows;
        if (!gives(ins.child) || f.copy >= copies) {
            ++f.next;
            f.copy = 0;
            continue;
        }
        const qint64 row = f.copy / ins.columns, column = f.copy % ins.columns;
        ++f.copy;
        const Placement childPlace =
            f.place.after(ins.place.shifted(double(column) * ins.columnStepX + double(row) * ins.rowStepX,
                                            double(column) * ins.columnStepY + double(row) * ins.rowStepY));
        const int child = ins.child;
        if (!write(child, childPlace)) return false;
        stack.push_back({child, childPlace});
    }
    return true;
}

void expandInsert(TGeoSet& geoSet, int layerIndex, const QString& blockName, const NestedInsert& insert, int colour)
{
    BlockState& u = blockState();
    if (u.blocksChanged) {
        // Drawings with dimensions hold thousands of anonymous blocks: inserts find theirs by name.
        u.blockIndex.clear();
        for (int i = 0; i < int(u.blocks.size()); ++i) {
            const QString key = text_lowerAZ(u.blocks[size_t(i)].blockName);
            if (!u.blockIndex.contains(key)) u.blockIndex.insert(key, i);
        }
        if (u.blockContents.size() != u.blocks.size()) u.blockContents.assign(u.blocks.size(), BlockContent());
        u.blocksChanged = false;
    }
    const auto found = u.blockIndex.constFind(text_lowerAZ(blockName));
    if (found == u.blockIndex.constEnd() || !geoData_layer(geoSet, layerIndex)) return;
    const int block = found.value();
    if (u.limit.exceeded) {
        ++u.limit.insertsCut;
        return;
    }
    BlockWriter writer(geoSet, layerIndex, blockName, colour);
    try {
        // The points of every copy, then the texts.
        bool complete = true;
        const qint64 copies = qint64(insert.columns) * insert.rows;
        for (int pass = 0; pass < 2 && complete; ++pass) {
            // Every copy of a block that gives something adds an element, so the budget ends the copies.
            const BlockContent& content = u.blockContents[size_t(block)];
            if (!(pass == 0 ? content.hasPoints : content.hasTexts)) continue;
            for (qint64 k = 0; k < copies && complete; ++k) {
                const qint64 row = k / insert.columns, column = k % insert.columns;
                const Placement place =
                    insert.place.shifted(double(column) * insert.columnStepX + double(row) * insert.rowStepX,
                                         double(column) * insert.columnStepY + double(row) * insert.rowStepY);
                complete = expandBlock(writer, block, place, pass == 1);
            }
        }
        if (!complete) ++u.limit.insertsCut;
        if (writer.added() > 0) ++u.groupCounter;
    } catch (const std::exception& ex) {
        datasourceDxf_log(0, QStringLiteral("Error in function \"insertBlockAsGraphic\", insert block \"%1\": %2")
                                 .arg(blockName, QString::fromLocal8Bit(ex.what())));
    }
}

}  // namespace dxf

void insertBlockAsGraphic(TGeoSet& geoSet, int layerIndex, const QString& blockName, double insertX, double insertY,
                          double scaleX, double scaleY, double rotation, int colour)
{
    DxfEntity r;
    r.kind = EType::Insert;
    r.points.resize(1);
    r.points[0].x = insertX;
    r.points[0].y = insertY;
    r.xScale = scaleX;
    r.yScale = scaleY;
    r.rotation = rotation;
    expandInsert(geoSet, layerIndex, blockName, insertOf(r), colour);
}
