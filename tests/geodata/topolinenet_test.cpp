// Line-network topology: nodes and connections from line and point layers, merging within 0.001,
// and the searches by position, id and name.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geodata/geotopolinenet.h"
#include "geodata_testutil.h"

using topoLineNet::TConnection;
using topoLineNet::TNode;
using topoLineNet::TNodeOrder;

namespace {

// A geo set with a layer "lines" (column name) whose elements are the given point lists.
struct NetFixture {
    // g holds one layer; layer is its index, which stays -1 until the constructor has run.
    TGeoSet g;
    int layer = -1;

    // Each point list becomes one element, in order. Its name is taken from names at the same
    // index, and is empty when names is shorter, because QStringList::value returns a default past
    // the end.
    explicit NetFixture(const std::vector<TPntArray>& elements, const QStringList& names = {})
    {
        ModelSwitchesGuard guard;
        geoData_isLoading = true;
        geoData_initGeoSet(g);
        layer = addLayerWithColumns(g, QStringLiteral("lines"), {QStringLiteral("name")});
        for (size_t i = 0; i < elements.size(); ++i) {
            const int e = addElementWithValues(g, layer, {names.value(qsizetype(i))});
            // An empty list leaves the element without geometry, which lets tests check elements
            // that have no points.
            if (!elements[i].empty()) geoData_setElemPoints(g, layer, e, elements[i], true);
        }
    }
    // The reference points into the element vector, so it must not be kept while elements are
    // added.
    TElement& element(int e) { return g.aLayers[size_t(layer)].aElements[size_t(e)]; }
};

// A node with a negative mainNodeId was not merged into another node. The pointers are valid only
// while set.aNodes is left unchanged.
std::vector<const TNode*> mainNodes(const TTopoLineSet& set)
{
    std::vector<const TNode*> out;
    for (const TNode& n : set.aNodes)
        if (n.mainNodeId < 0) out.push_back(&n);
    return out;
}

// Records every call on the progress form: how often it was shown and closed, the last text, range
// and position, and the current visibility.
class FakeProgress : public TopoProgressSink {
public:
    bool visible = false;
    int shows = 0, closes = 0;
    QString text;
    int minimum = -1, maximum = -1, position = -1;
    bool isVisible() const override { return visible; }
    void show() override { visible = true; ++shows; }
    void close() override { visible = false; ++closes; }
    void setStatusText(const QString& t) override { text = t; }
    void setRange(int lo, int hi) override { minimum = lo; maximum = hi; }
    void setPosition(int p) override { position = p; }
};

} // namespace

TEST(TopoLineNet, PipesMeetingWithinATolerancePointToOneMainNode)
{
    // The first line ends at 100.0004 and the second starts at (100.0001, 200.0003). Both round to
    // (100, 200), so the four nodes become three main nodes.
    NetFixture f({{pnt(0, 200), pnt(100.0004, 200)}, {pnt(100.0001, 200.0003), pnt(200, 200)}});
    TTopoLineSet set;
    topoLineNet_addLineLayer(set, f.g, f.layer);
    ASSERT_EQ(set.aNodes.size(), 4u);
    ASSERT_EQ(set.aConnections.size(), 2u);
    topoLineNet_buildTopology(set);
    const auto mains = mainNodes(set);
    ASSERT_EQ(mains.size(), 3u);
    const TNode* joint = nullptr;
    for (const TNode* n : mains)
        if (n->connectionCount == 2) joint = n;
    ASSERT_NE(joint, nullptr);
    // The joint takes the rounded position, not either of the raw end points.
    EXPECT_DOUBLE_EQ(joint->x, 100);
    EXPECT_DOUBLE_EQ(joint->y, 200);
    EXPECT_EQ(joint->aLineElemIndecies, std::vector<int>({0, 1}));
    EXPECT_EQ(joint->aLineLayerIndecies, std::vector<int>({f.layer, f.layer}));
    // Connections sorted by start node: element 0 starts at node 1.
    EXPECT_EQ(set.aConnections[0].elementIndex2, 0);
    EXPECT_EQ(set.aConnections[0].endNodeId, joint->nodeId);
    EXPECT_EQ(set.aConnections[1].startNodeId, joint->nodeId);
    // After building, the nodes are back in id order, and ids start at 1.
    EXPECT_EQ(set.aNodes[0].nodeId, 1);  // left in id order
}

TEST(TopoLineNet, MergingUsesRoundedPositionsAndIsNotTransitive)
{
    struct Case {
        const char* name;
        std::vector<double> xs;
        int mainCount;
    };
    // Positions are rounded to 0.001 and merged only when one step apart. 0.0004 rounds to 0 and
    // 0.0024 rounds to 0.002, which is two steps from 0. In the chain, 0.002 is two steps from the
    // main node at 0, so it stays apart.
    const Case cases[] = {
        {"0 and 0.0004 round together, 0.0024 stays apart", {0, 0.0004, 0.0024}, 2},
        {"exactly 0.001 apart after rounding merge", {5, 5.001}, 1},
        {"0.0015 rounds to 0.002: two steps apart", {0, 0.0015}, 2},
        {"a chain of 0.001 steps: the third node is not gathered", {0, 0.001, 0.002}, 2},
        {"large coordinates", {2600000.0004, 2600000.0001, 2600000.0026}, 2},
    };
    for (const Case& c : cases) {
        TTopoLineSet set;
        for (double x : c.xs) topoLineNet_addNode(set, QString(), x, 1200000);
        topoLineNet_buildTopology(set);
        EXPECT_EQ(int(mainNodes(set).size()), c.mainCount) << c.name;
        // Building again gives the same result.
        topoLineNet_buildTopology(set);
        EXPECT_EQ(int(mainNodes(set).size()), c.mainCount) << c.name;
        int counted = 0;
        // Each added node adds one to the connectionCount of its main node, so the sum over the
        // main nodes equals the number of nodes added.
        for (const TNode* n : mainNodes(set)) counted += n->connectionCount;
        EXPECT_EQ(counted, int(c.xs.size())) << c.name;
    }
}

TEST(TopoLineNet, NamesPassBetweenMergedNodes)
{
    TTopoLineSet set;
    topoLineNet_addNode(set, QString(), 1, 1);
    topoLineNet_addNode(set, QStringLiteral("S1"), 1.0004, 1);
    topoLineNet_addNode(set, QStringLiteral("S2"), 7, 7);
    topoLineNet_buildTopology(set);
    // The merged pair shares the name of its named member, and nodes added directly carry layer
    // index -1.
    EXPECT_EQ(set.aNodes[0].nodeName, QStringLiteral("S1"));
    EXPECT_EQ(set.aNodes[1].nodeName, QStringLiteral("S1"));
    EXPECT_EQ(set.aNodes[1].mainNodeId, 1);
    EXPECT_EQ(set.aNodes[0].connectionCount, 2);
    EXPECT_EQ(set.aNodes[0].aLineLayerIndecies, std::vector<int>({-1, -1}));
}

TEST(TopoLineNet, LineLayerSkipsShortDeletedAndUnselectedElements)
{
    // Element 1 has only one point, element 2 has no points, element 3 is deleted and element 4 is
    // selected, so only elements 0 and 4 can become lines.
    NetFixture f({{pnt(0, 0), pnt(1, 0), pnt(2, 0)}, {pnt(5, 5)}, {}, {pnt(3, 3), pnt(4, 4)}, {pnt(6, 0), pnt(7, 0)}});
    f.element(3).isDeleted = true;
    f.element(4).isSelected = true;
    struct Case {
        const char* name;
        TTopoLineLayerOptions options;
        int nodes;
        std::vector<int> elements;
    };
    // The option fields are, in order: inner vertices, selected only, progress. The inner vertex
    // of element 0 adds the fifth node.
    const Case cases[] = {
        {"ends only", {}, 4, {0, 4}},
        {"with inner vertices", {true, false, nullptr}, 5, {0, 4}},
        {"only selected", {false, true, nullptr}, 2, {4}},
    };
    for (const Case& c : cases) {
        TTopoLineSet set;
        topoLineNet_addLineLayer(set, f.g, f.layer, c.options);
        EXPECT_EQ(int(set.aNodes.size()), c.nodes) << c.name;
        std::vector<int> elements;
        for (const TConnection& conn : set.aConnections) elements.push_back(conn.elementIndex2);
        EXPECT_EQ(elements, c.elements) << c.name;
    }
    TTopoLineSet inner;
    topoLineNet_addLineLayer(inner, f.g, f.layer, {true, false, nullptr});
    // Inner-vertex nodes exist but are not connected: element 0 runs from node 1 to node 3.
    EXPECT_EQ(inner.aConnections[0].startNodeId, 1);
    EXPECT_EQ(inner.aConnections[0].endNodeId, 3);
    // Node 2 is the inner vertex at x 1, which no connection uses.
    EXPECT_EQ(inner.aNodes[1].x, 1);
    TTopoLineSet none;
    // Layer 9 does not exist, so nothing is added.
    topoLineNet_addLineLayer(none, f.g, 9);
    EXPECT_TRUE(none.aNodes.empty());
}

TEST(TopoLineNet, PointLayerNodesAreNamedAndConnectedToThemselves)
{
    // The name column is given as "NAME" and still finds "name". Without allPoints, only element 0
    // (a single point) counts. With allPoints, element 1 gives nodes 2 and 3, but its only
    // connection loops from node 2 to node 2.
    NetFixture f({{pnt(1, 1)}, {pnt(2, 2), pnt(3, 3)}, {}}, {"M1", "M2", "M3"});
    TTopoLineSet single;
    TTopoPointLayerOptions options;
    options.nameColName = QStringLiteral("NAME");
    topoLineNet_addPointLayer(single, f.g, f.layer, options);
    ASSERT_EQ(single.aNodes.size(), 1u);
    EXPECT_EQ(single.aNodes[0].nodeName, QStringLiteral("M1"));
    EXPECT_EQ(single.aNodes[0].originLineElemIndex, 0);
    ASSERT_EQ(single.aConnections.size(), 1u);
    EXPECT_EQ(single.aConnections[0].startNodeId, 1);
    EXPECT_EQ(single.aConnections[0].endNodeId, 1);

    TTopoLineSet all;
    options.allPoints = true;
    topoLineNet_addPointLayer(all, f.g, f.layer, options);
    ASSERT_EQ(all.aNodes.size(), 3u);
    EXPECT_EQ(all.aNodes[2].nodeName, QStringLiteral("M2"));
    ASSERT_EQ(all.aConnections.size(), 2u);
    EXPECT_EQ(all.aConnections[1].startNodeId, 2);
    EXPECT_EQ(all.aConnections[1].endNodeId, 2);
}

// B at 0.001 is merged into A, so only A and C can be found.
TEST(TopoLineNet, FindNodeReturnsOnlyMainNodesWithinTheTolerance)
{
    TTopoLineSet set;
    topoLineNet_addNode(set, "A", 0, 0);
    topoLineNet_addNode(set, "B", 0.001, 0);  // merged into A
    topoLineNet_addNode(set, "C", 10, 10);
    topoLineNet_buildTopology(set);
    struct Case {
        double x, y, tolerance;
        QString name;  // empty: none
    };
    // The distance is measured in the plane: (10.0008, 10.0008) is about 0.00113 from C, which is
    // beyond 0.001. (0.0015, 0) is within the tolerance only of B, which is not a main node. With
    // a large tolerance, the first main node in x order wins.
    const Case cases[] = {
        {0.0005, 0, 0.001, "A"},
        {0.0015, 0, 0.001, ""},  // only the merged node is that close
        {10, 10.0009, 0.001, "C"},
        {10.0008, 10.0008, 0.001, ""},
        {5, 5, 10, "A"},  // the first in x order, not the nearest
        {0, 0, -1, ""},
    };
    for (const Case& c : cases) {
        const int k = topoLineNet_findNode(set, c.x, c.y, c.tolerance);
        if (c.name.isEmpty()) {
            EXPECT_EQ(k, -1) << c.x << "," << c.y;
        } else {
            ASSERT_GE(k, 0) << c.x << "," << c.y;
            EXPECT_EQ(set.aNodes[size_t(k)].nodeName, c.name);
            EXPECT_LT(set.aNodes[size_t(k)].mainNodeId, 0);
        }
    }
    EXPECT_EQ(set.nodeOrder, TNodeOrder::ByX);
    TTopoLineSet empty;
    EXPECT_EQ(topoLineNet_findNode(empty, 0, 0, 1), -1);
}

TEST(TopoLineNet, FindByIdAndName)
{
    TTopoLineSet set;
    topoLineNet_addNode(set, "b", 0, 0);
    topoLineNet_addNode(set, "a", 1, 0);
    topoLineNet_addNode(set, "B", 2, 0);
    topoLineNet_addNode(set, "a", 3, 0);
    // Ids are 1-based in the order nodes were added, so 0, negative ids and ids past the count all
    // give -1.
    EXPECT_EQ(topoLineNet_findNodeById(set, 0), -1);
    EXPECT_EQ(topoLineNet_findNodeById(set, -3), -1);
    EXPECT_EQ(topoLineNet_findNodeById(set, 9), -1);
    const int k = topoLineNet_findNodeById(set, 3);
    ASSERT_GE(k, 0);
    EXPECT_EQ(set.aNodes[size_t(k)].nodeName, QStringLiteral("B"));

    // Searching by name sorts the set by name, even for an empty name that finds nothing.
    EXPECT_EQ(topoLineNet_findNodeByName(set, QString()), -1);
    EXPECT_EQ(set.nodeOrder, TNodeOrder::ByName);  // sorted even so
    const int a = topoLineNet_findNodeByName(set, "a");
    ASSERT_GE(a, 0);
    // Of the two nodes named "a", the one added first (x 1) is returned.
    EXPECT_EQ(set.aNodes[size_t(a)].x, 1);  // the first of the two, in their order
    EXPECT_EQ(topoLineNet_findNodeByName(set, "A"), -1);  // exact comparison
    EXPECT_GE(topoLineNet_findNodeByName(set, "B"), 0);
}

TEST(TopoLineNet, EachSetKeepsItsOwnOrder)
{
    TTopoLineSet one, two;
    // The nodes of set one are added with falling x and set two with rising x, and the searches
    // below alternate between the sets, so each set's order flag must be its own.
    for (int i = 0; i < 20; ++i) {
        topoLineNet_addNode(one, QStringLiteral("n%1").arg(19 - i), 19 - i, 0);
        topoLineNet_addNode(two, QStringLiteral("m%1").arg(i), i, 5);
    }
    // Interleaved searches in two sets, and a node added after a name sort, are all found.
    for (int i = 0; i < 20; ++i) {
        EXPECT_GE(topoLineNet_findNodeByName(one, QStringLiteral("n%1").arg(i)), 0) << i;
        EXPECT_GE(topoLineNet_findNode(two, i, 5, 0.001), 0) << i;
    }
    topoLineNet_addNode(one, QStringLiteral("a-new"), -1, 0);
    EXPECT_GE(topoLineNet_findNodeByName(one, QStringLiteral("a-new")), 0);
    topoLineNet_addNode(two, QStringLiteral("x"), -7, 5);
    EXPECT_GE(topoLineNet_findNode(two, -7, 5, 0.001), 0);

    // A partial sort leaves the set unsorted; the next search sorts the whole array.
    topoLineNet_sortNodesByName(one, 0, 3);
    EXPECT_EQ(one.nodeOrder, TNodeOrder::None);
    EXPECT_GE(topoLineNet_findNodeByName(one, QStringLiteral("n0")), 0);
    // A range past the end of the array changes nothing, and the ByName order stays.
    topoLineNet_sortNodesByX(one, 5, 100);  // outside the array: nothing
    EXPECT_EQ(one.nodeOrder, TNodeOrder::ByName);

    // Clearing removes the nodes and also resets the order flag.
    topoLineNet_clear(one);
    EXPECT_TRUE(one.aNodes.empty());
    EXPECT_EQ(one.nodeOrder, TNodeOrder::None);
}

TEST(TopoLineNet, ProgressFormShowsTheTextAndGoesBackToItsVisibility)
{
    NetFixture f({{pnt(0, 0), pnt(1, 0)}, {pnt(1, 0), pnt(2, 0)}});
    // The form is shown once either way, but closed only when it was hidden before, so it ends in
    // its earlier visibility. The maximum is the element count, 2.
    for (bool visibleBefore : {false, true}) {
        FakeProgress progress;
        progress.visible = visibleBefore;
        TTopoLineSet set;
        TTopoLineLayerOptions options;
        options.progress = &progress;
        topoLineNet_addLineLayer(set, f.g, f.layer, options);
        EXPECT_EQ(progress.text, QStringLiteral("Build Net Topology..."));
        EXPECT_EQ(progress.maximum, 2);
        EXPECT_EQ(progress.position, 0);
        EXPECT_EQ(progress.shows, 1);
        EXPECT_EQ(progress.visible, visibleBefore);
        EXPECT_EQ(progress.closes, visibleBefore ? 0 : 1);
        EXPECT_EQ(set.aConnections.size(), 2u);
    }
}

TEST(TopoLineNet, MissingCoordinatesDoNotDisturbTheNetwork)
{
    // Nodes with a NaN coordinate neither merge with nor are found by position. The connection
    // refers to node 3, which merges into node 2, and to id 99, which does not exist and ends up
    // as -1. That leaves three main nodes: x, a and y.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TTopoLineSet set;
    topoLineNet_addNode(set, "x", nan, 0);
    topoLineNet_addNode(set, "a", 1, 1);
    topoLineNet_addNode(set, "b", 1.0002, 1);
    topoLineNet_addNode(set, "y", 1, nan);
    set.aConnections.push_back({0, 0, 3, 99});
    topoLineNet_buildTopology(set);
    EXPECT_EQ(set.aConnections[0].startNodeId, 2);  // node 3 ("b") was merged into node 2 ("a")
    EXPECT_EQ(set.aConnections[0].endNodeId, -1);   // no node with that id
    EXPECT_EQ(int(mainNodes(set).size()), 3);
    EXPECT_GE(topoLineNet_findNode(set, 1, 1, 0.001), 0);
    EXPECT_EQ(topoLineNet_findNode(set, nan, 1, 0.001), -1);
}
