#pragma once
// The synthetic network of the map view and print benchmarks: the four layers of the pipe-assignment
// map (manholes with labels, pipes, linear structures, other manholes) over a grid of manholes.

#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "importwizard/engine/pipemap.h"
#include "mapview/navigation.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

namespace bench_network {

// Appends a displayed element with the given points (x, y pairs) and one value in column col.
inline void addElement(TLayer& layer, const std::vector<double>& xy, int col = -1, const QString& value = {})
{
    const int e = int(layer.aElements.size());
    TElement el;
    el.isDisplay = true;
    el.startPointIndex = int(layer.aPoints.size());
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        TPnt p;
        p.x = xy[i];
        p.y = xy[i + 1];
        p.elemIndex = e;
        layer.aPoints.push_back(p);
    }
    el.endPointIndex = int(layer.aPoints.size()) - 1;
    if (col >= 0) geoData_setValue(el, col, value);
    layer.aElements.push_back(el);
    layer.elementCount = int(layer.aElements.size());
    layer.pointCount = int(layer.aPoints.size());
}

// Grid of the manholes: columns and spacing such that the grid fills a 16:9 area which the fitted
// 1920x1080 view shows at about 4 pixels per metre (scale 1:750), where the 1.2 m labels are 4.9 px
// high, just above the 4 px below which labels are left out, and within the labels' 1:1500 limit.
struct Grid {
    int cols;
    double step;
    double x(int i) const { return 2600000 + (i % cols) * step; }
    double y(int i) const { return 1200000 + (i / cols) * step; }
};

inline Grid gridFor(int manholes)
{
    const double areaW = 430, areaH = 240;
    const int cols = std::max(2, int(std::ceil(std::sqrt(manholes * areaW / areaH))));
    const int rows = (manholes + cols - 1) / cols;
    return Grid{cols, std::min(areaW / cols, areaH / std::max(rows, 1))};
}

// Fills the geo set with the four layers of the pipe-assignment map and fits the view (1920x1080) to
// all elements. pipes of 10 vertices each join a manhole to its right (or, at the row end, lower)
// neighbour with a small zigzag; a tenth as many linear structures (4 vertices) and other manholes
// lie between the grid points.
inline void buildNetwork(TGeoSet& g, int pipes, int manholes, int structures, int otherManholes)
{
    geoData_initGeoSet(g);
    const Grid grid = gridFor(manholes);
    g.drawScreenXH = 1920;
    g.drawScreenYH = 1080;

    const int nodes = geoData_addLayer(g);
    {
        TLayer& l = g.aLayers[size_t(nodes)];
        l.tableName = QStringLiteral("awk_abwasserknoten");
        l.graphicType = gtPoint;
        pipeMap_setPointStyle(l, 1.2);
        pipeMap_setLabelStyle(l, QStringLiteral("Bezeichnung"));
        geoData_addColumn(l, QStringLiteral("Bezeichnung"), QStringLiteral("string"));
        for (int i = 0; i < manholes; ++i)
            addElement(l, {grid.x(i), grid.y(i)}, 0, QStringLiteral("K%1").arg(10000 + i));
    }
    const int pipeLayer = geoData_addLayer(g);
    {
        TLayer& l = g.aLayers[size_t(pipeLayer)];
        l.tableName = QStringLiteral("awk_haltung");
        l.graphicType = gtLine;
        pipeMap_setLineStyle(l, false);
        pipeMap_setLabelStyle(l, QStringLiteral("displaylabel"));
        l.labelAngleColName = QStringLiteral("<linerotation>");
        l.labelPosition = 1;
        l.labelJustStr = QStringLiteral("CB");
        // The map labels only pipes of 10 m and more; these are all shorter, so the labels stay empty.
        geoData_addColumn(l, QStringLiteral("displaylabel"), QStringLiteral("string"));
        std::vector<double> xy(20);
        for (int i = 0; i < pipes; ++i) {
            const int from = i % manholes;
            int to = (from % grid.cols != grid.cols - 1) ? from + 1 : from + grid.cols;
            if (to >= manholes) to = from - grid.cols >= 0 ? from - grid.cols : (from + 1) % manholes;
            const double x0 = grid.x(from), y0 = grid.y(from), x1 = grid.x(to), y1 = grid.y(to);
            const double len = std::hypot(x1 - x0, y1 - y0);
            const double nx = len > 0 ? -(y1 - y0) / len : 0, ny = len > 0 ? (x1 - x0) / len : 0;
            for (int k = 0; k < 10; ++k) {
                const double t = k / 9.0, side = (k == 0 || k == 9) ? 0 : (k % 2 ? 0.1 : -0.1) * grid.step;
                xy[size_t(2 * k)] = x0 + t * (x1 - x0) + side * nx;
                xy[size_t(2 * k + 1)] = y0 + t * (y1 - y0) + side * ny;
            }
            addElement(l, xy, 0, QString());
        }
    }
    const int structureLayer = geoData_addLayer(g);
    {
        TLayer& l = g.aLayers[size_t(structureLayer)];
        l.tableName = QStringLiteral("awk_bauwerk_lin");
        l.graphicType = gtLine;
        pipeMap_setLineStyle(l, true);
        const double h = grid.step * 0.3;
        for (int i = 0; i < structures; ++i) {
            const int at = (i * 7) % manholes;
            const double x = grid.x(at) + grid.step / 2, y = grid.y(at) + grid.step / 2;
            addElement(l, {x - h, y - h, x + h, y - h, x + h, y + h, x - h, y + h});
        }
    }
    const int others = geoData_addLayer(g);
    {
        TLayer& l = g.aLayers[size_t(others)];
        l.tableName = QStringLiteral("awk_abwasserknoten2");
        l.graphicType = gtPoint;
        pipeMap_setPointStyle(l, 0.2);
        pipeMap_setLabelStyle(l, QString());
        for (int i = 0; i < otherManholes; ++i) {
            const int at = (i * 13) % manholes;
            addElement(l, {grid.x(at) + grid.step / 2, grid.y(at)});
        }
    }
    for (int l = 0; l < int(g.aLayers.size()); ++l) {
        geoData_prepareLayerLabels(g, l, 0, -1, false);
        geoData_updateElements(g, l, 0, -1, false);
    }
    geoNavigation_zoomToFullExtent(g);
}

} // namespace bench_network
