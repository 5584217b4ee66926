// Lengths along lines with circular arcs, the point at a distance and the piece between two distances.
//
// A point flagged isArcPnt that has a successor is the middle point of a circular arc from its
// predecessor to its successor. Three points on one line (or a repeated point) describe no circle; such
// an "arc" is measured and walked as its two straight legs. A point with a coordinate that is not a
// finite number is no place: every measure leaves it out, so that its neighbours join directly.

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include "foundation/debugmessages.h"
#include "geodata/geodata.h"
#include "geodata/geodata_internal.h"
#include "geodata/geometry.h"

namespace {

constexpr double kPi = std::numbers::pi;

struct Arc {
    double cx = 0, cy = 0, r = 0;
    double start = 0, end = 0, sweep = 0;
    bool circle = false;
    bool isCircle() const { return circle; }
};

// The circle through three points, unless they lie on one line: then (and for a repeated point) there
// is no usable circle. Points that turn by less than about 1e-9 radians count as being on one line;
// their legs and the arc differ by far less than the coordinates can tell.
Arc arcThrough(const TPnt& a, const TPnt& b, const TPnt& c)
{
    Arc arc;
    const long double ux = (long double)b.x - a.x, uy = (long double)b.y - a.y;
    const long double vx = (long double)c.x - b.x, vy = (long double)c.y - b.y;
    const long double cross = ux * vy - uy * vx;
    const long double legs = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
    if (!(std::fabs(cross) > 1e-9L * legs)) return arc;
    geometry_getCircleFrom3Points(a.x, a.y, b.x, b.y, c.x, c.y, arc.cx, arc.cy, arc.r);
    if (!(arc.r > 0) || !std::isfinite(arc.r)) return arc;
    geometry_getArcAngles(a.x, a.y, b.x, b.y, c.x, c.y, arc.start, arc.end, arc.sweep);
    arc.circle = true;
    return arc;
}

double distance(const TPnt& a, const TPnt& b) { return std::hypot(b.x - a.x, b.y - a.y); }

constexpr double kMiddleTolerance = 0.005 * kPi / 180;

// The angle from the arc's start to its middle point m, walked in the arc's turn: in [0, 2pi).
double sweepToMiddle(const Arc& arc, const TPnt& m)
{
    const double toMiddle = geometry_getAngle(m.x - arc.cx, m.y - arc.cy);
    double span = arc.sweep < 0 ? arc.start - toMiddle : toMiddle - arc.start;
    if (span < 0)
        span += 2 * kPi;
    return span;
}

// Walks the pieces of a run of points in order: the arc through p[i], p[j] and p[k] where p[j] is an arc
// point on a true circle, else the straight segment from p[i] to p[j], with j and k the next points
// after i and j that are places (points with a non-finite coordinate are passed over). A change of
// seqIndex starts a new part; no piece joins two parts. visit(i, j, arc or nullptr, piece length).
template <typename Visit>
void forEachPiece(const TPnt* p, int n, Visit&& visit)
{
    const auto next = [&](int k) {
        do
            ++k;
        while (k < n && !geoData_isFinitePoint(p[k]));
        return k;
    };
    int i = next(-1);
    for (int j = next(i); j < n; j = next(i)) {
        if (p[i].seqIndex != p[j].seqIndex) {
            i = j;
            continue;
        }
        if (p[j].isArcPnt) {
            const int k = next(j);
            if (k < n) {
                const Arc arc = arcThrough(p[i], p[j], p[k]);
                if (arc.isCircle()) {
                    visit(i, j, &arc, std::fabs(arc.sweep * arc.r));
                    i = k;
                    continue;
                }
            }
        }
        visit(i, j, nullptr, distance(p[i], p[j]));
        i = j;
    }
}

double lengthOf(const TPnt* p, int n)
{
    double len = 0;
    forEachPiece(p, n, [&](int, int, const Arc*, double L) { len += L; });
    return len;
}

// The walk of the point-at-distance queries; foldAngle folds the arc angle into [0, 2pi] as the array
// variant does.
bool pointAtDist(double& x, double& y, double& angle, int& segIndex, const TPnt* p, int n, double dist,
                 bool foldAngle)
{
    x = y = angle = 0;
    segIndex = -1;
    bool found = false;
    double acc = 0;
    forEachPiece(p, n, [&](int i, int j, const Arc* arc, double L) {
        if (arc) {
            if (acc < dist && dist <= acc + L) {
                double a = arc->start + (dist - acc) * arc->sweep / L;
                if (foldAngle && a > 2 * kPi) a -= 2 * kPi;
                x = arc->cx + arc->r * std::cos(a);
                y = arc->cy + arc->r * std::sin(a);
                // The tangent in the direction of travel.
                angle = a + (arc->sweep < 0 ? -kPi / 2 : kPi / 2);
                // Past the middle point (or within 0.005 degree before it) the point lies on the arc's
                // second segment. Compared as angles walked from the start in the arc's own turn, so
                // that clockwise arcs and spans of half a circle or more decide alike.
                const double walked = (dist - acc) / arc->r;
                segIndex = walked >= sweepToMiddle(*arc, p[j]) - kMiddleTolerance ? j : i;
                found = true;
            }
        } else if (L > 0 && acc <= dist && dist <= acc + L) {
            const double q = (dist - acc) / L;
            x = p[i].x + q * (p[j].x - p[i].x);
            y = p[i].y + q * (p[j].y - p[i].y);
            angle = geometry_getAngle(p[j].x - p[i].x, p[j].y - p[i].y);
            segIndex = i;
            found = true;
        }
        acc += L;
    });
    return found;
}

} // namespace

double geoData_getLength(const TPntArray& pnts) { return lengthOf(pnts.data(), int(pnts.size())); }

double geoData_getElemLength(const TGeoSet& geoSet, int layerIndex, int elemIndex)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    int s, t;
    if (!layer || !geodata_internal::elementRun(*layer, elemIndex, s, t)) return 0;
    return lengthOf(layer->aPoints.data() + s, t - s + 1);
}

bool geoData_getPointAtDist(double& x, double& y, double& angle, int& segIndex, const TGeoSet& geoSet,
                            int layerIndex, int elemIndex, double dist)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    int s, t;
    if (!layer || !geodata_internal::elementRun(*layer, elemIndex, s, t)) {
        x = y = angle = 0;
        segIndex = -1;
        return false;
    }
    return pointAtDist(x, y, angle, segIndex, layer->aPoints.data() + s, t - s + 1, dist, false);
}

bool geoData_getPointAtDistInArray(double& x, double& y, double& angle, int& segIndex, const TPntArray& pnts,
                                   double dist)
{
    return pointAtDist(x, y, angle, segIndex, pnts.data(), int(pnts.size()), dist, true);
}

void geoData_getGeomPartByAlongDist(const TPntArray& pnts, TPntArray& part, double fromDist, double toDist)
{
    part.clear();
    try {
        const double len = geoData_getLength(pnts);
        if (fromDist < 0) fromDist = 0;
        if (toDist > len) toDist = len;
        if (toDist < fromDist) std::swap(fromDist, toDist);
        if (!(toDist - fromDist > 0)) return;

        double sx, sy, sa, ex, ey, ea;
        int s1, s2;
        bool startFound = geoData_getPointAtDistInArray(sx, sy, sa, s1, pnts, fromDist);
        const auto first = std::find_if(pnts.begin(), pnts.end(), geoData_isFinitePoint);
        if (!startFound && fromDist == 0 && first != pnts.end()) {
            sx = first->x;
            sy = first->y;
            s1 = int(first - pnts.begin());
            startFound = true;
        }
        const bool endFound = geoData_getPointAtDistInArray(ex, ey, ea, s2, pnts, toDist);
        if (!startFound || !endFound || s1 < 0 || s2 < s1) return;

        TPnt S;
        S.x = sx;
        S.y = sy;
        part.push_back(S);
        for (int i = s1 + 1; i <= s2 && size_t(i) < pnts.size(); ++i)
            if (geoData_isFinitePoint(pnts[size_t(i)]))
                part.push_back(pnts[size_t(i)]);
        part[0].seqIndex = part.size() > 1 ? part[1].seqIndex : 0;
        TPnt E;
        E.x = ex;
        E.y = ey;
        E.seqIndex = part.back().seqIndex;
        part.push_back(E);
    } catch (const std::exception& e) {
        debugMessage_write(QStringLiteral("geoData"), 3,
                           QStringLiteral("Exception in geoData_getGeomPartByAlongDist: ") + QString::fromUtf8(e.what()));
    }
}
