#include "formats/datasourceifc.h"

#include "formats/cadworldfile.h"
#include "formats/formatfiles.h"
#include "formats/stepfile.h"
#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/geometry.h"
#include "geodata/geotransform.h"
#include "geodata/layertransform.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The reader works on the statements of the file as the exchange structure reader gives them
// (formats/stepfile.h); names and values are decoded to text only for what the layers keep.

namespace {

using namespace step;

const QString kModule = QString::fromLatin1(datasourceIfc_traceModule);

// A chain of relative placements longer than this is taken as damaged and not followed further.
constexpr int kMaxPlacementDepth = 10000;

struct ElementClass {
    const char* className;  // layer and table name
    const char* entity;     // the IFC entity read for it
    const char* columns;    // the layer's first columns, comma-separated
    // Subtypes read into the same layer (models write most walls, slabs ... as their standard case).
    std::initializer_list<const char*> subtypes = {};
};

const char* const kColumnsA = "IfcId,GlobalId,OwnerHistory,Name,Description,ObjectType,ObjectPlacement,Representation,Tag,Data1";
const char* const kColumnsB =
    "IfcId,GlobalId,OwnerHistory,Name,Description,ObjectType,ObjectPlacement,Representation,Tag,PredefinedType";
const char* const kColumnsC =
    "IfcId,GlobalId,OwnerHistory,Name,Description,ObjectType,ObjectPlacement,Representation,Tag,OverallHeight,"
    "OverallWidth,PredefinedType,OperationType,UserDefinedOperationType";
const char* const kColumnsD = "IfcId,GlobalId,OwnerHistory,Name,Description,ObjectType,ObjectPlacement,Representation,"
                              "LongName,CompositionType,PredefinedType,ElevationWithFlooring";
const char* const kColumnsE = "IfcId,GlobalId,OwnerHistory,Name,Description,ObjectType,ObjectPlacement,Representation,"
                              "Tag,Data1,Data2,Data3,Data4,Data5";

// The column that names the entity an element was read from (a class or one of its subtypes).
const char* const kClassColumn = "IfcClass";

const ElementClass kClasses[] = {
    {"BuildingPart", "IFCBUILDINGELEMENTPART", kColumnsA},
    {"Wall", "IFCWALL", kColumnsB, {"IFCWALLSTANDARDCASE", "IFCWALLELEMENTEDCASE"}},
    {"CurtainWall", "IFCCURTAINWALL", kColumnsA},
    {"Covering", "IFCCOVERING", kColumnsA},
    {"Beam", "IFCBEAM", kColumnsA, {"IFCBEAMSTANDARDCASE"}},
    {"Door", "IFCDOOR", kColumnsC, {"IFCDOORSTANDARDCASE"}},
    {"Space", "IFCSPACE", kColumnsD},
    {"OpeningElement", "IFCOPENINGELEMENT", kColumnsA, {"IFCOPENINGSTANDARDCASE"}},
    {"Window", "IFCWINDOW", kColumnsE, {"IFCWINDOWSTANDARDCASE"}},
    {"Slab", "IFCSLAB", kColumnsA, {"IFCSLABSTANDARDCASE", "IFCSLABELEMENTEDCASE"}},
    {"Column", "IFCCOLUMN", kColumnsA, {"IFCCOLUMNSTANDARDCASE"}},
    {"VirtualElement", "IFCVIRTUALELEMENT", kColumnsA},
    {"FlowFitting", "IFCFLOWFITTING", kColumnsA},
    {"FlowSegment", "IFCFLOWSEGMENT", kColumnsA},
    {"FlowTerminal", "IFCFLOWTERMINAL", kColumnsA},
};

// Composite geometry passes, in the order in which geometry grows from points to product shapes;
// the extruded solids come between the two lists.
const char* const kCompositeBeforeSolids[] = {"IFCPOLYLINE",          "IFCPOLYLOOP",     "IFCFACEOUTERBOUND",
                                              "IFCFACEBOUND",         "IFCFACE",         "IFCCLOSEDSHELL",
                                              "IFCFACETEDBREP",       "IFCARBITRARYCLOSEDPROFILEDEF"};
const char* const kCompositeAfterSolids[] = {"IFCSHAPEREPRESENTATION", "IFCPRODUCTDEFINITIONSHAPE"};

// Property values of these types are stored without their type wrapper.
const char* const kUnwrappedTypes[] = {"IFCIDENTIFIER(",
                                       "IFCLABEL(",
                                       "IFCAREAMEASURE(",
                                       "IFCPLANEANGLEMEASURE(",
                                       "IFCPOSITIVERATIOMEASURE(",
                                       "IFCPOSITIVELENGTHMEASURE(",
                                       "IFCTHERMALTRANSMITTANCEMEASURE(",
                                       "IFCTHERMODYNAMICTEMPERATUREMEASURE("};

struct Property {
    QString name;
    QString value;
};

// A cartesian point in the plan (its height is dropped).
struct PlanPoint {
    double x = 0;
    double y = 0;
    TPnt pnt() const
    {
        TPnt p;
        p.x = x;
        p.y = y;
        p.z = 0;
        return p;
    }
};

// A composite geometry: the points and composites its arguments name, in order (a point as
// -1 - its index in the point store, a composite as its index); an extruded solid names its profile
// and is moved by its position.
struct GeometryNode {
    std::vector<int> items;
    qint64 placement = -1;
    bool shared = false;  // named by more than one composite or element: expanded once per load
};

// ---- the parsed file, kept for the process -----------------------------------------------------------

struct IfcModel : StepFile {
    QString fileName;                // as the caller named it; '' when no file is parsed
    PlatformFileStamp stamp;
    qint64 cutAt = -1;               // offset of the NUL byte at which the text ended early; -1: none
    bool endsEarly = false;          // the text ends before the end mark

    // Geometry of points and composite entities. A composite keeps what it is made of, not a copy of
    // the points: its points are put together when an element takes them, so that the points of a
    // face are not held again by its shell, its boundary representation and its shapes.
    std::vector<PlanPoint> points;
    IdMap pointById;
    std::vector<GeometryNode> geometries;
    IdMap geometryById;

    // Single-value properties attached to objects, per object sorted as the property index is.
    std::unordered_map<qint64, std::vector<Property>> propertiesByObject;

    void clear()
    {
        StepFile::clear();
        fileName.clear();
        stamp = PlatformFileStamp();
        cutAt = -1;
        endsEarly = false;
        std::vector<PlanPoint>().swap(points);
        pointById.reset(-1, 0);
        std::vector<GeometryNode>().swap(geometries);
        geometryById.reset(-1, 0);
        propertiesByObject.clear();
    }

    // The geometry item of an id (see GeometryNode::items); false when the id has none.
    bool geometryItem(qint64 id, int& item) const
    {
        int i = pointById.find(id);
        if (i >= 0) {
            item = -1 - i;
            return true;
        }
        i = geometryById.find(id);
        if (i < 0) return false;
        item = i;
        return true;
    }
};

// A turn about the origin followed by a shift: p -> R p + t.
struct PlaneMove {
    double c = 1, s = 0, tx = 0, ty = 0;
    void apply(double& x, double& y) const
    {
        const double px = x;
        x = c * px - s * y + tx;
        y = s * px + c * y + ty;
    }
    // `first`, then this.
    PlaneMove after(const PlaneMove& first) const
    {
        PlaneMove m;
        m.c = c * first.c - s * first.s;
        m.s = s * first.c + c * first.s;
        m.tx = c * first.tx - s * first.ty + tx;
        m.ty = s * first.tx + c * first.ty + ty;
        return m;
    }
};

// Moves points by placements and their chains of relative placements, for one load.
class PlacementMoves {
public:
    explicit PlacementMoves(const IfcModel& m) : m_model(m) {}
    void apply(TPntArray& pts, qint64 placementId);

private:
    PlaneMove moveOf(qint64 placementId);

    const IfcModel& m_model;
    std::unordered_map<qint64, PlaneMove> m_known;
    std::string m_scratch;
};

// Puts together the points of geometry items within the point budget of one load; shared items are
// expanded once and kept for the load. Each point an element takes is charged once, when collect
// appends it; what an item is made of is put together in arrays that the item's points then join
// whole, so none of them may grow beyond what the budget has left.
class GeometryExpander {
public:
    GeometryExpander(const IfcModel& m, qint64 budget)
        : m_model(m), m_left(budget), m_slot(m.geometries.size(), -1), m_moves(m)
    {}
    // Appends the points of an item (parts of what it is made of, in order) and charges them; false
    // when the budget does not hold them (out is then incomplete).
    bool collect(int item, TPntArray& out);
    bool exceeded() const { return m_exceeded; }
    PlacementMoves& moves() { return m_moves; }

private:
    // Appends the points of an item to out, which may hold at most limit points; false beyond it.
    bool append(int item, TPntArray& out, size_t limit);
    bool expand(int node, TPntArray& out, size_t limit);
    // Room left in the budget, as a limit of an array the points of one element make up.
    size_t room() const { return size_t(std::max<qint64>(m_left, 0)); }

    const IfcModel& m_model;
    qint64 m_left;
    bool m_exceeded = false;
    std::vector<int> m_slot;  // per geometry: its expansion in m_done, or -1
    std::vector<TPntArray> m_done;
    PlacementMoves m_moves;
};

// The CAD world file beside the drawing (".wld" or ".inf").
bool readCadWorldFile(const QString& drawingFileName, IfcWorldTransform& transform)
{
    const CadWorldTransform t = datasourceDxf_readCadWorldFile(drawingFileName);
    if (std::isnan(t.pivotX)) return false;
    transform = {t.pivotX, t.pivotY, t.offsetX, t.offsetY, t.scale, t.angle};
    return true;
}

std::unique_ptr<IfcModel> g_model;
TIfcWorldFileReader g_worldFileReader = readCadWorldFile;
int g_parseCount = 0;

IfcModel& model()
{
    if (!g_model) g_model = std::make_unique<IfcModel>();
    return *g_model;
}

// ---- geometry ----------------------------------------------------------------------------------------------

// Appends what an item contributes: its parts as new parts, or a single point to the last part.
void appendContribution(TPntArray& out, const TPnt* pts, size_t count)
{
    if (count == 0) return;
    if (count == 1) {
        TPnt p = pts[0];
        p.seqIndex = out.empty() ? 0 : out.back().seqIndex;
        p.elemIndex = 0;
        out.push_back(p);
        return;
    }
    // Room at once, growing geometrically, so that the points of deep geometry are not moved again
    // for each contribution.
    if (out.capacity() < out.size() + count) out.reserve(std::max(out.size() + count, 2 * out.capacity()));
    int seq = out.empty() ? 0 : out.back().seqIndex + 1;
    int previous = pts[0].seqIndex;
    for (size_t i = 0; i < count; ++i) {
        TPnt p = pts[i];
        if (p.seqIndex != previous) {
            ++seq;
            previous = p.seqIndex;
        }
        p.seqIndex = seq;
        p.elemIndex = 0;
        out.push_back(p);
    }
}

bool GeometryExpander::collect(int item, TPntArray& out)
{
    const size_t before = out.size();
    if (m_exceeded || !append(item, out, before + room())) {
        m_exceeded = true;
        return false;
    }
    m_left -= qint64(out.size() - before);
    return true;
}

bool GeometryExpander::append(int item, TPntArray& out, size_t limit)
{
    if (item < 0) {
        if (out.size() >= limit) return false;
        const TPnt p = m_model.points[size_t(-1 - item)].pnt();
        appendContribution(out, &p, 1);
        return true;
    }
    if (!m_model.geometries[size_t(item)].shared) return expand(item, out, limit);
    int slot = m_slot[size_t(item)];
    if (slot < 0) {
        // The expansion joins out whole, so it may not hold more than out has room for.
        TPntArray pts;
        if (!expand(item, pts, limit - std::min(limit, out.size()))) return false;
        slot = int(m_done.size());
        m_done.push_back(std::move(pts));
        m_slot[size_t(item)] = slot;
    }
    const TPntArray& pts = m_done[size_t(slot)];
    if (pts.size() > limit - std::min(limit, out.size())) return false;
    appendContribution(out, pts.data(), pts.size());
    return true;
}

bool GeometryExpander::expand(int item, TPntArray& out, size_t limit)
{
    const GeometryNode& node = m_model.geometries[size_t(item)];
    // What the item is made of is put together in an array of its own that then joins out, or in out
    // itself when out is empty (the parts are numbered the same). Each child's points join it as
    // appendContribution would have them join from an array of their own. Composites only name what
    // earlier passes built, so this ends after as many levels as there are passes.
    TPntArray own;
    const bool direct = out.empty();
    TPntArray& into = direct ? out : own;
    const size_t intoLimit = direct ? limit : limit - std::min(limit, out.size());
    for (int child : node.items)
        if (!append(child, into, intoLimit)) return false;
    m_moves.apply(into, node.placement);
    if (!direct) appendContribution(out, own.data(), own.size());
    return true;
}

void readPoints(IfcModel& m)
{
    const std::vector<int>& list = m.statementsOf("IFCCARTESIANPOINT");
    m.points.reserve(list.size());
    m.pointById.reset(m.maxId, m.statements.size());
    for (int i : list) {
        const Sv stmt = m.statements[size_t(i)];
        const qint64 id = idOf(stmt);
        // The coordinate list: x before the first comma, y up to the next one; a height is dropped.
        const Sv args = afterFirstParen(stmt);
        const size_t comma1 = args.find(',');
        Sv xs = args.substr(0, comma1);
        Sv ys;
        if (comma1 != Sv::npos) {
            const size_t comma2 = args.find(',', comma1 + 1);
            ys = args.substr(comma1 + 1, comma2 == Sv::npos ? Sv::npos : comma2 - comma1 - 1);
        }
        auto strip = [](Sv s) {
            while (!s.empty() && (s.front() == '(' || isBlank(s.front()))) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ')' || s.back() == ';' || isBlank(s.back()))) s.remove_suffix(1);
            return s;
        };
        PlanPoint p;
        p.x = numberOrZero(strip(xs));
        p.y = numberOrZero(strip(ys));
        m.pointById.insert(id, int(m.points.size()));
        m.points.push_back(p);
    }
}

// The x and y of an IFCCARTESIANPOINT placement location; false without both (a location needs
// its third coordinate, so that y ends at a comma) or with unreadable numbers.
bool placementLocation(const IfcModel& m, qint64 id, double& x, double& y, std::string& scratch)
{
    const Sv stmt = m.statement(id);
    std::string upper;
    if (entityNameOf(stmt, upper) != "IFCCARTESIANPOINT") return false;
    const std::vector<Sv> items = splitItems(afterFirstParen(stmt), true, &scratch);
    if (items.size() < 3) return false;
    return parseNumber(items[0], x) && parseNumber(items[1], y);
}

// Rotation angle of an IFCDIRECTION; false for none or unreadable numbers.
bool placementDirection(const IfcModel& m, qint64 id, double& angle, std::string& scratch)
{
    const Sv stmt = m.statement(id);
    std::string upper;
    if (entityNameOf(stmt, upper) != "IFCDIRECTION") return false;
    const std::vector<Sv> items = splitItems(afterFirstParen(stmt), true, &scratch);
    double dx = 0;
    double dy = 0;
    if (items.size() < 2 || !parseNumber(items[0], dx) || !parseNumber(items[1], dy)) return false;
    angle = geometry_getAngle(dx, dy);
    return true;
}

// The move of one placement alone: its axis placement turns the points about the origin by the angle
// of its reference direction, then shifts them by its location (each part only when readable). Also
// gives the placement it is relative to (-1 for none).
PlaneMove localMove(const IfcModel& m, qint64 id, qint64& relative, std::string& scratch)
{
    PlaneMove move;
    std::string upper;
    relative = -1;
    const Sv stmt = m.statement(id);
    const Sv name = entityNameOf(stmt, upper);
    qint64 axis = -1;
    if (name == "IFCLOCALPLACEMENT") {
        const std::vector<Sv> items = splitItems(afterFirstParen(stmt), true, &scratch);
        if (!items.empty()) relative = parseId(items[0]);
        if (items.size() > 1) axis = parseId(items[1]);
    } else if (name == "IFCAXIS2PLACEMENT3D") {
        axis = id;
    }
    if (axis < 0) return move;
    const Sv axisStmt = m.statement(axis);
    if (entityNameOf(axisStmt, upper) != "IFCAXIS2PLACEMENT3D") return move;
    const std::vector<Sv> items = splitItems(afterFirstParen(axisStmt), true, &scratch);
    if (items.size() != 3) return move;
    const qint64 location = parseId(items[0]);
    const qint64 refDirection = parseId(items[2]);
    double angle = 0;
    if (placementDirection(m, refDirection, angle, scratch)) {
        move.c = std::cos(angle);
        move.s = std::sin(angle);
    }
    double x = 0;
    double y = 0;
    if (placementLocation(m, location, x, y, scratch)) {
        move.tx = x;
        move.ty = y;
    }
    return move;
}

// The move of a placement (IFCLOCALPLACEMENT or IFCAXIS2PLACEMENT3D) and of each relative placement up
// its chain, innermost first. A placement met a second time ends the chain. Chains are kept for the
// load once followed to their end, so that elements sharing the placements of a storey do not follow
// them again.
PlaneMove PlacementMoves::moveOf(qint64 placementId)
{
    std::vector<std::pair<qint64, PlaneMove>> path;
    std::unordered_set<qint64> visited;
    PlaneMove rest;
    bool keep = true;
    for (qint64 id = placementId; id >= 0;) {
        const auto known = m_known.find(id);
        if (known != m_known.end()) {
            rest = known->second;
            break;
        }
        if (path.size() >= size_t(kMaxPlacementDepth) || !visited.insert(id).second) {
            debugMessage_write(kModule, 2,
                               QStringLiteral("IFC file %1: the placement chain of #%2 returns to #%3; it is not "
                                              "followed further.")
                                   .arg(m_model.fileName)
                                   .arg(placementId)
                                   .arg(id));
            keep = false;
            break;
        }
        qint64 relative = -1;
        path.emplace_back(id, localMove(m_model, id, relative, m_scratch));
        id = relative;
    }
    for (size_t k = path.size(); k-- > 0;) {
        rest = rest.after(path[k].second);
        if (keep) m_known.emplace(path[k].first, rest);
    }
    return rest;
}

void PlacementMoves::apply(TPntArray& pts, qint64 placementId)
{
    if (placementId < 0) return;
    const PlaneMove move = moveOf(placementId);
    for (TPnt& p : pts) move.apply(p.x, p.y);
}

// One geometry per entity of that name: the union of what its id arguments contribute. The new
// geometries join the index after the pass, so a pass finds only what earlier passes built.
void buildComposite(IfcModel& m, const char* entity)
{
    std::string scratch;
    std::vector<std::pair<qint64, int>> added;
    const std::vector<int>& list = m.statementsOf(entity);
    added.reserve(list.size());
    for (int i : list) {
        const Sv stmt = m.statements[size_t(i)];
        GeometryNode node;
        for (const Sv item : splitItems(afterFirstParen(stmt), true, &scratch)) {
            int g = 0;
            if (m.geometryItem(parseId(item), g)) node.items.push_back(g);
        }
        added.emplace_back(idOf(stmt), int(m.geometries.size()));
        m.geometries.push_back(std::move(node));
    }
    for (const auto& [id, index] : added)
        m.geometryById.insert(id, index);
}

// Extruded solids: the plan outline is the profile moved by the solid's position.
void buildExtrudedSolids(IfcModel& m)
{
    std::string scratch;
    std::vector<std::pair<qint64, int>> added;
    for (int i : m.statementsOf("IFCEXTRUDEDAREASOLID")) {
        const Sv stmt = m.statements[size_t(i)];
        const std::vector<Sv> items = splitItems(afterFirstParen(stmt), true, &scratch);
        GeometryNode node;
        int profile = 0;
        if (!items.empty() && m.geometryItem(parseId(items[0]), profile)) node.items.push_back(profile);
        if (items.size() > 1) node.placement = parseId(items[1]);
        added.emplace_back(idOf(stmt), int(m.geometries.size()));
        m.geometries.push_back(std::move(node));
    }
    for (const auto& [id, index] : added)
        m.geometryById.insert(id, index);
}

// ---- properties --------------------------------------------------------------------------------------------

// The stored value of a property's nominal value item.
QString propertyValue(Sv item)
{
    const size_t open = item.find('(');
    const size_t close = item.rfind(')');
    if (open != Sv::npos && close != Sv::npos && close > open) {
        const Sv inner = trimmed(item.substr(open + 1, close - open - 1));
        for (const char* type : kUnwrappedTypes) {
            if (!contains(item, type)) continue;
            return itemText(inner);
        }
        if (contains(item, "IFCBOOLEAN(") || contains(item, "IFCLOGICAL(")) {
            QString v = decodeStepText(inner);
            v.remove(QLatin1Char('.'));
            return v;
        }
    }
    return itemText(item);
}

void readProperties(IfcModel& m)
{
    // Single values by their id.
    std::vector<Property> singles;
    IdMap singleById;
    singleById.reset(m.maxId, m.statements.size());
    for (int i : m.statementsOf("IFCPROPERTYSINGLEVALUE")) {
        const Sv stmt = m.statements[size_t(i)];
        Sv args = afterFirstParen(stmt);
        const size_t close = args.rfind(')');
        if (close != Sv::npos) args = args.substr(0, close);
        const std::vector<Sv> items = splitItems(args, false);
        if (items.size() < 4) continue;
        singleById.insert(idOf(stmt), int(singles.size()));
        singles.push_back({itemText(items[0]), propertyValue(items[2])});
    }
    // Property sets: the ids of their last (list) argument.
    std::unordered_map<qint64, std::vector<int>> sets;
    for (int i : m.statementsOf("IFCPROPERTYSET")) {
        const Sv stmt = m.statements[size_t(i)];
        const size_t open = stmt.rfind('(');
        if (open == Sv::npos) continue;
        Sv list = stmt.substr(open + 1);
        list = list.substr(0, list.find(')'));
        std::vector<int>& props = sets[idOf(stmt)];
        for (const Sv item : splitItems(list, false)) {
            const int s = singleById.find(parseId(item));
            if (s >= 0) props.push_back(s);
        }
    }
    // Relations: related objects, then the property set as the last item.
    std::string scratch;
    for (int i : m.statementsOf("IFCRELDEFINESBYPROPERTIES")) {
        const Sv stmt = m.statements[size_t(i)];
        const size_t open = stmt.rfind('(');
        if (open == Sv::npos) continue;
        const std::vector<Sv> items = splitItems(stmt.substr(open + 1), true, &scratch);
        if (items.size() < 2) continue;
        const auto set = sets.find(parseId(items.back()));
        if (set == sets.end()) continue;
        for (size_t k = 0; k + 1 < items.size(); ++k) {
            const qint64 object = parseId(items[k]);
            if (object < 0) continue;
            std::vector<Property>& props = m.propertiesByObject[object];
            for (int s : set->second)
                props.push_back(singles[size_t(s)]);
        }
    }
    // Per object in the order of "name:value" without regard to case, so that columns appear in that
    // order and of two values of one name the later one wins.
    for (auto& [object, props] : m.propertiesByObject) {
        std::stable_sort(props.begin(), props.end(), [](const Property& a, const Property& b) {
            return text_compareText(QString(a.name + QLatin1Char(':') + a.value),
                                    QString(b.name + QLatin1Char(':') + b.value)) < 0;
        });
    }
}

// The statements of an element class and its subtypes, in file order.
std::vector<int> classStatements(const IfcModel& m, const ElementClass& cls)
{
    std::vector<int> list = m.statementsOf(cls.entity);
    for (const char* subtype : cls.subtypes) {
        const std::vector<int>& more = m.statementsOf(subtype);
        list.insert(list.end(), more.begin(), more.end());
    }
    if (cls.subtypes.size() > 0) std::sort(list.begin(), list.end());
    return list;
}

// Geometry that more than one composite or element names is expanded once per load and then copied.
void markSharedGeometry(IfcModel& m)
{
    std::vector<int> references(m.geometries.size(), 0);
    for (const GeometryNode& node : m.geometries)
        for (int item : node.items)
            if (item >= 0) ++references[size_t(item)];
    for (const ElementClass& cls : kClasses) {
        for (int i : classStatements(m, cls)) {
            // The Representation is the seventh argument.
            Sv args = afterFirstParen(m.statements[size_t(i)]);
            const std::vector<Sv> items = splitItems(args, false);
            int shape = 0;
            if (items.size() >= 8 && m.geometryItem(parseId(items[6]), shape) && shape >= 0) ++references[size_t(shape)];
        }
    }
    for (size_t g = 0; g < m.geometries.size(); ++g) m.geometries[g].shared = references[g] > 1;
}

// ---- building the cache --------------------------------------------------------------------------------------

void parseFile(IfcModel& m, const QString& fileName, const QString& existing)
{
    ++g_parseCount;
    m.fileName = fileName;
    m.stamp = platform_fileStamp(existing);
    QString readError;
    m.text = formatFiles_readTextBytes(existing, &readError, &m.cutAt);
    if (!readError.isEmpty()) {
        // What was read stands as a file cut where the read failed: its layers are read-only.
        formatFiles_reportReadError(kModule, fileName, readError);
        if (m.cutAt < 0)
            m.cutAt = m.text.size();
    } else if (m.cutAt >= 0) {
        formatFiles_reportCutText(kModule, fileName, m.cutAt);
    }
    normaliseStatements(m);
    // A file cut before its end mark (a copy that stopped, a share that went away) is read as far as it
    // goes, and the user is told that it is not whole; a file cut at a NUL byte was named above.
    m.endsEarly = m.cutAt < 0 && !hasEndMark(m);
    if (m.endsEarly) {
        const QString text =
            QStringLiteral("IFC-Datei '%1' endet vor END-ISO-10303-21; und ist unvollständig.").arg(fileName);
        debugMessage_write(kModule, 0, text);
        debugMessage_showUserMessage(text);
    }
    indexStatements(m);
    debugMessage_setProgressPosition(20);
    readPoints(m);
    m.geometryById.reset(m.maxId, m.statements.size());
    readProperties(m);
    debugMessage_setProgressPosition(40);
    for (const char* entity : kCompositeBeforeSolids)
        buildComposite(m, entity);
    buildExtrudedSolids(m);
    for (const char* entity : kCompositeAfterSolids)
        buildComposite(m, entity);
    markSharedGeometry(m);
    debugMessage_setProgressPosition(60);
    if (m.refusedIds > 0)
        debugMessage_write(kModule, 0,
                           QStringLiteral("IFC-Datei \"%1\": %2 Anweisungen mit einer Nummer über 64 Bit wurden nicht "
                                          "gelesen (die erste: %3).")
                               .arg(fileName)
                               .arg(m.refusedIds)
                               .arg(m.firstRefusedId));
}

// ---- class layers ----------------------------------------------------------------------------------------------

const ElementClass* classOfTable(const QString& tableName)
{
    for (const ElementClass& c : kClasses) {
        if (text_sameText(QStringView(tableName).left(7), QString::fromLatin1(c.className).left(7))) return &c;
    }
    return nullptr;
}

// Fills one class layer; false when the point budget of the load ended it (the elements read before
// stay).
bool loadElementClass(const IfcModel& m, GeometryExpander& expander, TGeoSet& geoSet, int layerIndex,
                      const ElementClass& cls)
{
    const QStringList columns = QString::fromLatin1(cls.columns).split(QLatin1Char(','));
    {
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        for (const QString& c : columns)
            geoData_addColumn(layer, c, QString());
        geoData_addColumn(layer, QString::fromLatin1(kClassColumn), QString());
    }
    const int fixedColumns = int(columns.size());
    const int classColumn = geoData_getColIndex(geoSet, layerIndex, QString::fromLatin1(kClassColumn));
    const std::vector<int> candidates = classStatements(m, cls);
    // Room for every entity of the class at once, so that the element array grows in one step.
    const int growBy = int(std::min<size_t>(candidates.size(), 10000));
    std::string upper;
    for (int i : candidates) {
        const Sv stmt = m.statements[size_t(i)];
        Sv args = afterFirstParen(stmt);
        args = args.size() >= 2 ? args.substr(0, args.size() - 2) : Sv();
        const std::vector<Sv> items = splitItems(args, false);
        if (items.size() < 8) continue;
        int shape = 0;
        if (!m.geometryItem(parseId(items[6]), shape)) continue;
        TPntArray pts;
        if (!expander.collect(shape, pts)) return false;
        expander.moves().apply(pts, parseId(items[5]));

        const int e = geoData_addElement(geoSet, layerIndex, false, growBy);
        if (e < 0) continue;
        TElement& element = geoSet.aLayers[size_t(layerIndex)].aElements[size_t(e)];
        QString values = geoData_encodeValue(QString::fromLatin1(trimmed(stmt.substr(0, stmt.find('='))))) + u'#';
        // Arguments beyond the class's columns are not kept: their places belong to the class and
        // property columns.
        for (size_t k = 0; k < items.size() && int(k) + 1 < fixedColumns; ++k)
            values += geoData_encodeValue(itemText(items[k])) + u'#';
        element.sColumnValues = values;
        TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
        geoData_setValue(layer.aElements[size_t(e)], classColumn, QString::fromLatin1(entityNameOf(stmt, upper)));

        const auto props = m.propertiesByObject.find(idOf(stmt));
        if (props != m.propertiesByObject.end()) {
            for (const Property& p : props->second) {
                int col = geoData_getColIndex(geoSet, layerIndex, p.name);
                if (col < 0) {
                    geoData_addColumn(layer, p.name, QString());
                    col = int(layer.aColumns.size()) - 1;
                }
                geoData_setValue(layer.aElements[size_t(e)], col, p.value);
            }
        }
        geoData_setElemPoints(geoSet, layerIndex, e, pts, true);
    }
    return true;
}

// The model of the file, parsed again unless a layer of it is loaded from the model already held.
void parseUnlessCached(IfcModel& m, ReaderOpening& open, int layerIndex)
{
    const QString& dataFile = open.dataFile();
    const QString& existing = open.existing();
    const bool cacheValid = layerIndex >= 0 && !m.fileName.isEmpty() && !existing.isEmpty() &&
                            text_sameText(m.fileName, dataFile) && platform_fileStamp(existing) == m.stamp;
    if (cacheValid) return;
    m.clear();
    if (existing.isEmpty()) return;
    open.showFileText(true);
    try {
        parseFile(m, dataFile, existing);
    } catch (const EFileError& e) {
        debugMessage_write(kModule, 1, e.message());
        m.clear();
    }
}

// A group named after the file with a layer per element class: the index of the first.
int addClassLayers(TGeoSet& geoSet, const IfcModel& m)
{
    const int group = geoData_addLayerGroup(geoSet, fileFunc_extractFileName(m.fileName));
    const int first = int(geoSet.aLayers.size());
    for (const ElementClass& c : kClasses) {
        const int l = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(l)];
        layer.groupIndex = group;
        layer.layerName = QString::fromLatin1(c.className);
        layer.tableName = layer.layerName;
        layer.dataFilename = m.fileName;
    }
    return first;
}

// Makes a layer that got elements ready; with a world file its elements are moved into the world. The
// layers of a model whose text ended early are read-only.
void finishFilledLayer(TGeoSet& geoSet, int l, const IfcWorldTransform* world, bool cut)
{
    TLayer& layer = geoSet.aLayers[size_t(l)];
    layer.isReadOnlyUserSet = cut;
    layer.isReadOnlyData = cut;
    geoData_processDataAfterLoad(geoSet, l, -1, -1);
    geoSet.aLayers[size_t(l)].isInvalidData = false;
    if (!world) return;
    const bool saved = geoTransform_doTransformPositionColumns;
    geoTransform_doTransformPositionColumns = true;
    transformLayer(geoSet, l, false, world->pivotX, world->pivotY, world->offsetX, world->offsetY, world->scale,
                   world->angle, false);
    geoTransform_doTransformPositionColumns = saved;
}


// Fills the layers first..last of their element classes while the expander's budget lasts; a layer
// left empty is deleted when deleteEmpty says so. Returns the number of elements read.
int loadClassLayers(TGeoSet& geoSet, const IfcModel& m, GeometryExpander& expander, int first, int last,
                    bool deleteEmpty, const IfcWorldTransform* world)
{
    int elementsRead = 0;
    for (int l = first; l <= last;) {
        TLayer* layer = geoData_layer(geoSet, l);
        if (!layer) break;
        if (const ElementClass* cls = classOfTable(layer->tableName)) {
            layer->graphicType = gtShape;
            // Once the budget is used up, the classes after it get nothing.
            if (!expander.exceeded()) loadElementClass(m, expander, geoSet, l, *cls);
            layer = geoData_layer(geoSet, l);
        }
        elementsRead += layer->elementCount;
        if (layer->elementCount > 0) {
            finishFilledLayer(geoSet, l, world, m.cutAt >= 0 || m.endsEarly);
            ++l;
        } else if (deleteEmpty) {
            geoData_deleteLayer(geoSet, l);
            --last;
        } else {
            ++l;
        }
    }
    return elementsRead;
}
} // namespace

void datasourceIfc_setWorldFileReader(TIfcWorldFileReader reader) { g_worldFileReader = reader; }

void datasourceIfc_clearCache()
{
    if (g_model) g_model->clear();
}

int datasourceIfc_parseCount() { return g_parseCount; }

qint64 datasourceIfc_pointBudget(qint64 fileBytes)
{
    // Plans of real models take a fraction of a point per byte; beyond the cap the layers and the
    // expanded shapes would take gigabytes.
    constexpr qint64 kPerByte = 64, kFloor = 1'000'000, kCap = 32'000'000;
    return std::clamp(std::clamp<qint64>(fileBytes, 0, kCap) * kPerByte, kFloor, kCap);
}

void datasourceIfc_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    debugMessage_setProgressMax(100);
    if (!open.hasLayer()) return;
    const QString& dataFile = open.dataFile();

    IfcModel& m = model();
    try {
        parseUnlessCached(m, open, layerIndex);

        int first = layerIndex;
        int last = layerIndex;
        if (layerIndex < 0) {
            // A file that cannot be read adds nothing.
            if (m.fileName.isEmpty()) {
                debugMessage_setProgressPosition(0);
                debugMessage_setProgressText(QString());
                return;
            }
            first = addClassLayers(geoSet, m);
            last = int(geoSet.aLayers.size()) - 1;
        }

        IfcWorldTransform world;
        const bool hasWorld = g_worldFileReader && !m.fileName.isEmpty() && g_worldFileReader(m.fileName, world) &&
                              !std::isnan(world.pivotX);

        const qint64 budget = datasourceIfc_pointBudget(m.text.size());
        GeometryExpander expander(m, budget);
        const int elementsRead =
            loadClassLayers(geoSet, m, expander, first, last, layerIndex < 0, hasWorld ? &world : nullptr);
        if (expander.exceeded())
            debugMessage_showUserMessage(
                QStringLiteral("Modell \"%1\": Die Geometrie ergibt mehr als %2 Punkte. Das Laden wurde abgebrochen; "
                               "%3 Objekte wurden gelesen.")
                    .arg(m.fileName)
                    .arg(budget)
                    .arg(elementsRead));
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 1, QStringLiteral("IFC file %1: %2").arg(dataFile, QString::fromLocal8Bit(e.what())));
    }
}
