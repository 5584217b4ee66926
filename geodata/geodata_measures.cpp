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

namespace {

// One piece of a line as a walk along it meets it: the points at distances on it as pointAtDist gives
// them, and the box of a stretch of it.
struct PieceAt {
    const TPnt* p;
    int i, j; // its first and last point (points between are no places)
    const Arc* arc;
    double acc, L; // the distance at its start, its length

    // Whether pointAtDist takes the distance on this piece; where two pieces take one, the later wins.
    bool takes(double dist) const
    {
        if (arc)
            return acc < dist && dist <= acc + L;
        return L > 0 && acc <= dist && dist <= acc + L;
    }
    void at(double dist, double& x, double& y) const
    {
        if (arc) {
            const double a = arcAngle(dist);
            x = arc->cx + arc->r * std::cos(a);
            y = arc->cy + arc->r * std::sin(a);
            return;
        }
        const double q = (dist - acc) / L;
        x = p[i].x + q * (p[j].x - p[i].x);
        y = p[i].y + q * (p[j].y - p[i].y);
    }
    // The direction of travel at the distance: the tangent on an arc.
    double direction(double dist) const
    {
        if (arc)
            return arcAngle(dist) + (arc->sweep < 0 ? -kPi / 2 : kPi / 2);
        return geometry_getAngle(p[j].x - p[i].x, p[j].y - p[i].y);
    }
    double arcAngle(double dist) const { return arc->start + (dist - acc) * arc->sweep / L; }

    // Whether the stretch between two distances on the piece (from <= to) can come into the box. A
    // straight stretch lies in the box of its end points (the points at distances between are computed
    // by steps that keep their order); an arc of at most half a turn lies within its sagitta of its
    // chord, a longer one within its circle.
    bool meets(double from, double to, const TDistSteps& box) const
    {
        double x0, y0, x1, y1;
        at(from, x0, y0);
        at(to, x1, y1);
        double margin = 0;
        if (arc) {
            const double turn = std::fabs(arcAngle(to) - arcAngle(from));
            // Rounding of the cosines and sines of the points against those of the box.
            const double slack = 1e-12 * (arc->r + std::fabs(arc->cx) + std::fabs(arc->cy));
            if (turn <= kPi) {
                margin = arc->r * (1 - std::cos(turn / 2)) + slack;
            } else {
                x0 = x1 = arc->cx;
                y0 = y1 = arc->cy;
                margin = arc->r + slack;
            }
        }
        return !(std::max(x0, x1) + margin < box.xl || std::min(x0, x1) - margin > box.xh
                 || std::max(y0, y1) + margin < box.yl || std::min(y0, y1) - margin > box.yh);
    }
};

bool insideBox(double x, double y, const TDistSteps& box)
{
    return !(x < box.xl || x > box.xh || y < box.yl || y > box.yh);
}

// Stretches of at most this many taken distances are walked point by point; longer ones are halved
// until their box shows whether they come into the box at all.
constexpr double kStepsPerStretch = 64;

} // namespace

void geoData_forEachPointAtDistSteps(const TGeoSet& geoSet, int layerIndex, int elemIndex, const TDistSteps& steps,
                                     const std::function<void(double x, double y, double angle)>& visit)
{
    const TLayer* layer = geoData_layer(geoSet, layerIndex);
    int s, t;
    if (!layer || !geodata_internal::elementRun(*layer, elemIndex, s, t))
        return;
    const TPnt* p = layer->aPoints.data() + s;
    const int n = t - s + 1;
    const double len = lengthOf(p, n);
    const double spacing = steps.every * steps.step;
    if (!(len > 0) || !(steps.step > 0) || !(steps.every >= 1) || !std::isfinite(spacing))
        return;
    // The j-th taken distance.
    const auto distOf = [&](double j) { return steps.first + (j * steps.every) * steps.step; };

    // A point at the end of a piece, held back while a later piece may take its distance instead.
    struct Point {
        double dist, x, y, angle;
    };
    bool held = false;
    Point last{};
    const auto give = [&](const Point& q) {
        if (q.dist < len)
            visit(q.x, q.y, q.angle);
    };

    std::vector<std::pair<double, double>> stretches; // ranges of j still to look at, the next one last
    double acc = 0;
    forEachPiece(p, n, [&](int i, int j, const Arc* arc, double L) {
        const PieceAt piece{p, i, j, arc, acc, L};
        const double end = acc + L;
        acc = end;
        if (held) {
            if (piece.takes(last.dist))
                held = false;
            else if (end != last.dist) {
                give(last);
                held = false;
            }
        }
        if (!(L > 0) || !std::isfinite(end))
            return;
        // One more on either side against rounding; the piece decides which distances it takes.
        const double jLow = std::max(0.0, std::floor((piece.acc - steps.first) / spacing) - 1);
        const double jHigh = std::ceil((end - steps.first) / spacing) + 1;
        if (!(jLow <= jHigh))
            return;
        stretches.assign(1, {jLow, jHigh});
        while (!stretches.empty()) {
            const auto [j0, j1] = stretches.back();
            stretches.pop_back();
            const double from = std::clamp(distOf(j0), piece.acc, end);
            const double to = std::clamp(distOf(j1), piece.acc, end);
            if (!piece.meets(from, to, steps))
                continue;
            const double mid = std::floor(j0 + (j1 - j0) / 2);
            if (j1 - j0 > kStepsPerStretch && mid > j0 && mid < j1) {
                stretches.emplace_back(mid + 1, j1);
                stretches.emplace_back(j0, mid);
                continue;
            }
            // Beyond the precision of j (too many distances for a double to count) only the two ends.
            const double count = j1 - j0 > kStepsPerStretch ? 1 : j1 - j0;
            for (double k = 0; k <= count; ++k) {
                Point q{distOf(k < count ? j0 + k : j1), 0, 0, 0};
                if (!piece.takes(q.dist) || !(q.dist < len))
                    continue;
                piece.at(q.dist, q.x, q.y);
                if (!insideBox(q.x, q.y, steps))
                    continue;
                q.angle = piece.direction(q.dist);
                if (q.dist == end) {
                    last = q;
                    held = true;
                } else {
                    give(q);
                }
            }
        }
    });
    if (held)
        give(last);
}
