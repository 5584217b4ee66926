// DXF blocks: the BLOCKS section read into the reader's block symbols (points joined, nested inserts
// resolved), and the expansion of an INSERT into elements of the CAD layer.

#include "formats/datasourcedxf.h"

#include "formats/datasourcedxf_internal.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geometry.h"

#include <QSet>
#include <climits>
#include <cmath>
#include <numbers>

namespace dxf {
void storeElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pts);
QString fixed3(double v);
}  // namespace dxf

using namespace dxf;

namespace {

// An INSERT met while reading blocks.
struct TBlockInBlockInfo {
    QString parentBlockName;
    QString insertBlockName;
    double insertX = 0;
    double insertY = 0;
    double insertScaleX = 1;
    double insertScaleY = 1;
    double insertRotation = 0;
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

int lastBlockNamed(const std::vector<TDxfBlockSymbol>& blocks, const QString& name)
{
    for (int i = int(blocks.size()) - 1; i >= 0; --i)
        if (blocks[size_t(i)].blockName == name) return i;
    return -1;
}

// Copies the inserted block into the inserting one: a child point p lands at R(rot) (S p) + insert -
// parent base in the parent's coordinates; texts take the same placement, the rotation and the x scale.
void copyBlockInto(std::vector<TDxfBlockSymbol>& blocks, const std::vector<BlockBase>& bases, int parent, int child,
                   const TBlockInBlockInfo& rec)
{
    TDxfBlockSymbol& p = blocks[size_t(parent)];
    const TDxfBlockSymbol c = blocks[size_t(child)];
    const BlockBase base = bases[size_t(parent)];
    const int eOff = p.aBlockPoints.empty() ? 0 : p.aBlockPoints.back().elemIndex + 1;
    const int sOff = p.aBlockPoints.empty() ? 0 : p.aBlockPoints.back().seqIndex2 + 1;
    auto place = [&](double& x, double& y) {
        x *= rec.insertScaleX;
        y *= rec.insertScaleY;
        geometry_rotateVector(x, y, rec.insertRotation);
        x += rec.insertX - base.x;
        y += rec.insertY - base.y;
    };
    for (TDxfBlockPnt q : c.aBlockPoints) {
        q.elemIndex += eOff;
        q.seqIndex2 += sOff;
        place(q.x, q.y);
        p.aBlockPoints.push_back(std::move(q));
    }
    for (TDxfBlockText t : c.aBlockTexts) {
        place(t.x, t.y);
        t.labelRotate += rec.insertRotation;
        t.labelSize *= rec.insertScaleX;
        p.aBlockTexts.push_back(std::move(t));
    }
}

void resolveNestedInserts(std::vector<TDxfBlockSymbol>& blocks, const std::vector<BlockBase>& bases,
                          std::vector<TBlockInBlockInfo>& records)
{
    bool copied = true;
    while (copied) {
        copied = false;
        QSet<QString> parents;
        for (const auto& r : records)
            if (!r.parentBlockName.isEmpty()) parents.insert(text_lowerAZ(r.parentBlockName));
        for (auto& r : records) {
            if (r.parentBlockName.isEmpty()) continue;
            if (parents.contains(text_lowerAZ(r.insertBlockName))) continue;
            const int parent = lastBlockNamed(blocks, r.parentBlockName);
            const int child = lastBlockNamed(blocks, r.insertBlockName);
            if (parent < 0 || child < 0) {
                r.parentBlockName.clear();
                r.insertBlockName.clear();
                continue;
            }
            if (r.parentBlockName != r.insertBlockName) {
                copyBlockInto(blocks, bases, parent, child, r);
                r.parentBlockName.clear();
                r.insertBlockName.clear();
                copied = true;
            }
        }
    }
}

QString hierarchyText(const QString& h, const QString& blockName)
{
    if ((text_lowerAZ(h) + u'>').startsWith(text_lowerAZ(blockName) + u'>')) return h;
    return blockName + u':' + h;
}

}  // namespace

const std::vector<TDxfBlockSymbol>& datasourceDxf_blockSymbols() { return unit().blocks; }

int datasourceDxf_createBlocksFromDxfFile(const QString& fileName)
{
    DecimalSeparatorScope separator(u'.');
    DxfUnit& u = unit();
    std::vector<TBlockInBlockInfo> records;
    if (!text_sameText(u.file.fileName, fileName) || u.file.fileName.isEmpty()) {
        u.file.clear();
        if (!fileName.isEmpty()) readFileIntoCache(fileName, false);
    }
    debugMessage_setProgressMax(int(std::min<qsizetype>(u.file.lineCount, INT_MAX)));
    debugMessage_setProgressText(QStringLiteral("Create blocksymbols from dxf file"));

    std::vector<TDxfBlockSymbol>& blocks = u.blocks;
    std::vector<BlockBase> bases(blocks.size());
    int opened = 0;
    int open = -1;
    int elemCounter = 0, partCounter = 0;
    DxfScanner scanner(u.file, Pass::Blocks);

    auto store = [&](DxfEntity& r) {
        TDxfBlockSymbol& b = blocks[size_t(open)];
        const BlockBase base = bases[size_t(open)];
        int colour = r.colour == -1 ? getLayerColor(r.layerName) : r.colour;
        const QString handle = r.handle();
        const double xSign = r.extrusionZ == -1 ? -1.0 : 1.0;
        if (r.kind == EType::Text || r.kind == EType::MText) {
            if (r.points.empty()) return;
            TDxfBlockText t;
            t.dxfLayername2 = r.layerName;
            t.dxfBlocknameHierarchy = b.blockName;
            t.x = xSign * r.points[0].x - base.x;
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
            return;
        }
        if (r.points.size() < 2) return;
        if (colour < 0) colour = 0;
        const int fill = (r.kind == EType::Solid || r.kind == EType::Hatch) ? colour : -1;
        const double width = r.kind == EType::LwPolyline && !std::isnan(r.width) ? r.width : 0.001;
        const int style = lineStyleNumber(r.lineType);
        for (const TPnt& p : r.points) {
            TDxfBlockPnt q;
            q.dxfLayername2 = r.layerName;
            q.dxfBlocknameHierarchy = b.blockName;
            q.x = xSign * p.x - base.x;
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
    };

    try {
        if (!u.file.fileName.isEmpty()) {
            scanner.walk([&](DxfEntity& r) {
                if (r.kind == EType::Insert) {
                    TBlockInBlockInfo info;
                    if (open >= 0) info.parentBlockName = blocks[size_t(open)].blockName;
                    info.insertBlockName = r.name;
                    if (!r.points.empty()) {
                        info.insertX = r.points[0].x;
                        info.insertY = r.points[0].y;
                    }
                    info.insertScaleX = r.xScale;
                    info.insertScaleY = r.yScale;
                    info.insertRotation = r.rotation;
                    records.push_back(info);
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
                debugMessage_setProgressPosition(int(std::min<qsizetype>(scanner.lineIndex(), INT_MAX)));
                return !(scanner.lastCode() == 0 && scanner.nextKind() == EType::EndSec && scanner.inBlocks());
            });
        }
    } catch (const std::exception&) {
        datasourceDxf_log(0, QStringLiteral("Error reading DXF file blocks (line %1).").arg(std::max<qsizetype>(scanner.lineIndex() - 1, 0)));
    }
    // The blocks read before a damage are complete: they are joined and resolved like the others.
    for (TDxfBlockSymbol& b : blocks) joinPoints(b.aBlockPoints);
    resolveNestedInserts(blocks, bases, records);
    for (TDxfBlockSymbol& b : blocks) std::reverse(b.aBlockPoints.begin(), b.aBlockPoints.end());
    u.blocksChanged = true;
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
    return opened;
}

void insertBlockAsGraphic(TGeoSet& geoSet, int layerIndex, const QString& blockName, double insertX, double insertY,
                          double scaleX, double scaleY, double rotation, int colour)
{
    DxfUnit& u = unit();
    if (u.blocksChanged) {
        // Drawings with dimensions hold thousands of anonymous blocks: inserts find theirs by name.
        u.blockIndex.clear();
        for (int i = 0; i < int(u.blocks.size()); ++i) {
            const QString key = text_lowerAZ(u.blocks[size_t(i)].blockName);
            if (!u.blockIndex.contains(key)) u.blockIndex.insert(key, i);
        }
        u.blocksChanged = false;
    }
    const auto found = u.blockIndex.constFind(text_lowerAZ(blockName));
    const TDxfBlockSymbol* block = found == u.blockIndex.constEnd() ? nullptr : &u.blocks[size_t(found.value())];
    if (!block || !geoData_layer(geoSet, layerIndex)) return;
    try {
        const QString group = QString::number(u.groupCounter);
        QString scratch;
        auto placed = [&](double x, double y, TPnt& p) {
            x *= scaleX;
            y *= scaleY;
            geometry_rotateVector(x, y, rotation);
            p.x = x + insertX;
            p.y = y + insertY;
        };
        const std::vector<TDxfBlockPnt>& pts = block->aBlockPoints;
        TPntArray run;
        for (int i = int(pts.size()) - 1; i >= 0;) {
            int j = i;
            while (j > 0 && pts[size_t(j - 1)].elemIndex == pts[size_t(i)].elemIndex) --j;
            const TDxfBlockPnt& f = pts[size_t(j)];
            const int e = geoData_addElement(geoSet, layerIndex, false, u.elementGrowth);
            if (e < 0) return;
            RowBuilder row(scratch);
            row.add(f.dxfLayername2);
            row.addInt(f.color);
            row.addInt(f.fillColor);
            row.add(strings_floatToStrPoint(f.width / 1000.0));
            row.addInt(f.lineStyleNum);
            row.addEmpty();
            row.addLatin1("1.0");
            row.addLatin1("1.0");
            row.addEmpty(6);
            row.add(group);
            row.addInt(f.dxfLineNum);
            row.addPrefixed("INSERT,", f.dxfElementtype);
            row.add(hierarchyText(f.dxfBlocknameHierarchy, blockName));
            row.add(f.dxfRef);
            geoSet.aLayers[size_t(layerIndex)].aElements[size_t(e)].sColumnValues = row.row();
            run.clear();
            for (int k = j; k <= i; ++k) {
                TPnt p;
                placed(pts[size_t(k)].x, pts[size_t(k)].y, p);
                p.isArcPnt = pts[size_t(k)].isArcPnt;
                p.seqIndex = pts[size_t(k)].seqIndex2;
                p.elemIndex = e;
                run.push_back(p);
            }
            datasourceDxf_cleanPoints(run);
            storeElementPoints(geoSet, layerIndex, e, run);
            i = j - 1;
        }
        for (const TDxfBlockText& t : block->aBlockTexts) {
            const int e = geoData_addElement(geoSet, layerIndex, false, u.elementGrowth);
            if (e < 0) return;
            const int c = colour > 0 && t.dxfLayername2 == u"0" ? colour : t.color;
            RowBuilder row(scratch);
            row.add(t.dxfLayername2);
            row.addInt(c);
            row.addEmpty();
            row.addLatin1("0.001");
            row.addEmpty(2);
            row.addLatin1("1.0");
            row.addLatin1("1.0");
            row.add(fixed3((rotation + t.labelRotate) * 180 / std::numbers::pi));
            row.add(t.labelText);
            row.add(fixed3(scaleX * t.labelSize));
            row.add(t.labelJust);
            row.addEmpty(2);
            row.add(group);
            row.addInt(t.dxfLineNum);
            row.addPrefixed("INSERT,", t.dxfElementtype);
            row.add(hierarchyText(t.dxfBlocknameHierarchy, blockName));
            row.add(t.dxfRef);
            geoSet.aLayers[size_t(layerIndex)].aElements[size_t(e)].sColumnValues = row.row();
            TPntArray one(1);
            placed(t.x, t.y, one[0]);
            one[0].elemIndex = e;
            storeElementPoints(geoSet, layerIndex, e, one);
        }
        ++u.groupCounter;
    } catch (const std::exception& ex) {
        datasourceDxf_log(0, QStringLiteral("Error in function \"insertBlockAsGraphic\", insert block \"%1\": %2")
                                 .arg(blockName, QString::fromLocal8Bit(ex.what())));
    }
}
