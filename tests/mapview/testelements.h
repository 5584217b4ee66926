#pragma once
// Elements made point by point for the drawing tests.

#include "geodata/geodata.h"

#include <algorithm>
#include <vector>

struct P {
    double x, y;
    int part = 0;
    bool arc = false;
};

// Appends an element with the given points to the layer, its extent taken from the points; the
// element's index.
inline int mapviewTest_addElement(TLayer& layer, const std::vector<P>& pts)
{
    const int e = int(layer.aElements.size());
    TElement el;
    el.startPointIndex = int(layer.aPoints.size());
    el.xl = el.yl = 1e300;
    el.xh = el.yh = -1e300;
    for (const P& p : pts) {
        TPnt t;
        t.x = p.x;
        t.y = p.y;
        t.seqIndex = p.part;
        t.isArcPnt = p.arc;
        t.elemIndex = e;
        layer.aPoints.push_back(t);
        el.xl = std::min(el.xl, p.x);
        el.xh = std::max(el.xh, p.x);
        el.yl = std::min(el.yl, p.y);
        el.yh = std::max(el.yh, p.y);
    }
    el.endPointIndex = int(layer.aPoints.size()) - 1;
    layer.aElements.push_back(el);
    return e;
}
