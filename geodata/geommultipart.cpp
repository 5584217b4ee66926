/*
 * Edits point arrays in which each part is a run of consecutive TPnt with the same seqIndex; parts
 * are found by a change of seqIndex between neighbours, and many functions renumber them 0, 1, 2
 * in array order afterwards. Cleaning runs fixed steps in order: crossing vertices are inserted,
 * short loops are split off and optionally deleted, one-point parts are dropped, and parts are
 * chained end to end with close neighbours joined. Clipping first asks whether anything touches
 * the rectangle, then clips polygon rings side by side or cuts lines at the border. Wherever a
 * point's neighbours change, its isArcPnt flag is cleared.
 */
#include "geodata/geommultipart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geodata/geometry.h"

namespace {

double dist(const TPnt& a, const TPnt& b) { return std::hypot(b.x - a.x, b.y - a.y); }
double dist(const TPnt& a, double x, double y) { return std::hypot(x - a.x, y - a.y); }

// One part: the half-open index range [begin, end) of a run of equal seqIndex.
struct Run {
    size_t begin;
    size_t end;
};

// Splits wherever neighbours differ in seqIndex, so one value in two places gives two runs:
// 0,0,1,1,1,0 gives [0,2), [2,5), [5,6). An empty array gives none.
std::vector<Run> runsOf(const TPntArray& pnts)
{
    std::vector<Run> runs;
    size_t i = 0;
    while (i < pnts.size()) {
        size_t j = i + 1;
        while (j < pnts.size() && pnts[j].seqIndex == pnts[i].seqIndex) ++j;
        runs.push_back({i, j});
        i = j;
    }
    return runs;
}

// First run of points with seqIndex s; false when there is none.
bool firstRun(const TPntArray& pnts, int s, size_t& begin, size_t& end)
{
    for (size_t i = 0; i < pnts.size(); ++i) {
        if (pnts[i].seqIndex != s) continue;
        size_t j = i + 1;
        while (j < pnts.size() && pnts[j].seqIndex == s) ++j;
        begin = i;
        end = j;
        return true;
    }
    return false;
}

bool samePoint(const TPnt& a, const TPnt& b) { return a.x == b.x && a.y == b.y; }

// Inserts a copy of pnts[from] moved to (x, y) at position at, with its arc flag cleared.
void insertCopyAt(TPntArray& pnts, size_t at, size_t from, double x, double y)
{
    // The other fields, seqIndex included, come from pnts[from], so the new point joins that
    // point's part.
    TPnt p = pnts[from];
    p.x = x;
    p.y = y;
    p.isArcPnt = false;
    pnts.insert(pnts.begin() + std::ptrdiff_t(at), p);
}

// Starts inverted, so the first point sets every bound; for an empty array it stays inverted and
// holds no point.
struct Box {
    double xl = std::numeric_limits<double>::infinity();
    double yl = std::numeric_limits<double>::infinity();
    double xh = -std::numeric_limits<double>::infinity();
    double yh = -std::numeric_limits<double>::infinity();
};

Box boxOf(const TPntArray& pnts)
{
    Box b;
    for (const TPnt& p : pnts) {
        b.xl = std::min(b.xl, p.x);
        b.yl = std::min(b.yl, p.y);
        b.xh = std::max(b.xh, p.x);
        b.yh = std::max(b.yh, p.y);
    }
    return b;
}

bool inRect(double x, double y, double xl, double yl, double xh, double yh)
{
    return x >= xl && x <= xh && y >= yl && y <= yh;
}

// Inside the clip rectangle, widened by the tolerance.
bool insideClip(const TPnt& p, double xl, double yl, double xh, double yh)
{
    const double t = geom_sameTolerance;
    return !(p.x > xh + t || p.y > yh + t || p.x < xl - t || p.y < yl - t);
}

// One polygon ring clipped against one side of the rectangle (Sutherland-Hodgman). side: 0 x >= v,
// 1 x <= v, 2 y >= v, 3 y <= v. isNew marks points made at the border.
void clipRingSide(std::vector<TPnt>& ring, std::vector<bool>& isNew, int side, double v)
{
    if (ring.empty()) return;
    const double t = geom_sameTolerance;
    auto inside = [&](const TPnt& p) {
        switch (side) {
        case 0: return p.x >= v - t;
        case 1: return p.x <= v + t;
        case 2: return p.y >= v - t;
        default: return p.y <= v + t;
        }
    };
    auto crossing = [&](const TPnt& a, const TPnt& b) {
        TPnt r = a;
        r.isArcPnt = false;
        if (side < 2) {
            // Only called for an edge with one end inside and one outside, so the ends differ on
            // this axis and f's divisor is not zero. Example for side 0, v = 0: a (-2,0), b (2,4)
            // give f = 0.5 and (0, 2).
            const double f = (v - a.x) / (b.x - a.x);
            r.x = v;
            r.y = a.y + (b.y - a.y) * f;
        } else {
            const double f = (v - a.y) / (b.y - a.y);
            r.x = a.x + (b.x - a.x) * f;
            r.y = v;
        }
        return r;
    };
    std::vector<TPnt> out;
    std::vector<bool> outNew;
    const size_t n = ring.size();
    for (size_t k = 0; k < n; ++k) {
        const TPnt& cur = ring[k];
        const TPnt& prev = ring[(k + n - 1) % n];
        const bool curIn = inside(cur);
        const bool prevIn = inside(prev);
        if (curIn != prevIn) {
            out.push_back(crossing(prev, cur));
            outNew.push_back(true);
        }
        if (curIn) {
            out.push_back(cur);
            outNew.push_back(isNew[k]);
        }
    }
    ring.swap(out);
    isNew.swap(outNew);
}

void clipPolygonToRect(TPntArray& pnts, double xl, double yl, double xh, double yh)
{
    TPntArray result;
    for (const Run& r : runsOf(pnts)) {
        std::vector<TPnt> ring(pnts.begin() + std::ptrdiff_t(r.begin), pnts.begin() + std::ptrdiff_t(r.end));
        const TPnt& first = ring.front();
        const TPnt& last = ring.back();
        // A closed ring drops its repeated end before clipping, because the wrap-around in
        // clipRingSide already supplies the closing edge; the end is put back afterwards.
        const bool closed = ring.size() > 1 && std::fabs(last.x - first.x) < geom_sameTolerance &&
                            std::fabs(last.y - first.y) < geom_sameTolerance;
        if (closed) ring.pop_back();
        bool allInside = true;
        for (const TPnt& p : ring) allInside = allInside && insideClip(p, xl, yl, xh, yh);
        if (allInside) {
            // Untouched ring: kept exactly, only its end set onto its start as a closed ring.
            const size_t at = result.size();
            result.insert(result.end(), pnts.begin() + std::ptrdiff_t(r.begin),
                          pnts.begin() + std::ptrdiff_t(r.end));
            if (closed) {
                result.back().x = result[at].x;
                result.back().y = result[at].y;
            }
            continue;
        }
        std::vector<bool> isNew(ring.size(), false);
        clipRingSide(ring, isNew, 0, xl);
        clipRingSide(ring, isNew, 1, xh);
        clipRingSide(ring, isNew, 2, yl);
        clipRingSide(ring, isNew, 3, yh);
        if (ring.size() < 3) continue;  // nothing of the ring's area lies in the rectangle
        const size_t n = ring.size();
        // An arc needs its original neighbours; points next to a border point lose the flag.
        for (size_t k = 0; k < n; ++k) {
            if (isNew[k] || isNew[(k + 1) % n] || isNew[(k + n - 1) % n]) ring[k].isArcPnt = false;
        }
        if (closed) {
            ring.front().isArcPnt = false;
            ring.push_back(ring.front());
        }
        result.insert(result.end(), ring.begin(), ring.end());
    }
    pnts.swap(result);
    // Points keep their ring's seqIndex, so dropped rings leave gaps that renumbering closes.
    geom_renumberParts(pnts);
}

void clipLineToRect(TPntArray& pnts, double xl, double yl, double xh, double yh)
{
    // Points where the segments cross the border.
    const double edges[4][4] = {{xl, yl, xh, yl}, {xh, yl, xh, yh}, {xh, yh, xl, yh}, {xl, yh, xl, yl}};
    for (const auto& e : edges) {
        size_t k = 0;
        while (k + 1 < pnts.size()) {
            if (pnts[k].seqIndex != pnts[k + 1].seqIndex) {
                ++k;
                continue;
            }
            double x = 0, y = 0;
            // Each edge runs over the whole array, so later edges also see points added by earlier
            // ones; a crossing within tolerance of a segment end adds nothing. Example: rectangle
            // 0..2 and segment (-1,1)-(1,1) get (0,1) from the left edge.
            if (geometry_intersectSegments(pnts[k].x, pnts[k].y, pnts[k + 1].x, pnts[k + 1].y, e[0], e[1], e[2],
                                           e[3], x, y) &&
                dist(pnts[k], x, y) > geom_sameTolerance && dist(pnts[k + 1], x, y) > geom_sameTolerance) {
                pnts[k].isArcPnt = false;
                pnts[k + 1].isArcPnt = false;
                insertCopyAt(pnts, k + 1, k, x, y);
                k += 2;  // the piece after the new point does not cross this edge again
                continue;
            }
            ++k;
        }
    }
    // A part that ends where it starts is closed exactly.
    for (const Run& r : runsOf(pnts)) {
        TPnt& last = pnts[r.end - 1];
        const TPnt& first = pnts[r.begin];
        if (std::fabs(last.x - first.x) < geom_sameTolerance && std::fabs(last.y - first.y) < geom_sameTolerance) {
            last.x = first.x;
            last.y = first.y;
        }
    }
    // Outside points are dropped; each stretch inside becomes a part of its own.
    TPntArray result;
    result.reserve(pnts.size());
    int seq = -1;
    for (const Run& r : runsOf(pnts)) {
        bool prevKept = false;
        for (size_t i = r.begin; i < r.end; ++i) {
            if (!insideClip(pnts[i], xl, yl, xh, yh)) {
                // The ends of a kept stretch lose the arc flag, since their neighbours across the
                // border are gone.
                if (prevKept) result.back().isArcPnt = false;
                prevKept = false;
                continue;
            }
            TPnt p = pnts[i];
            if (!prevKept) {
                ++seq;
                p.isArcPnt = false;
            }
            p.seqIndex = seq;
            result.push_back(p);
            prevKept = true;
        }
        if (prevKept) result.back().isArcPnt = false;
    }
    pnts.swap(result);
}

} // namespace

// The first point gets fixed defaults and startNewPart has no effect on it; later points copy
// every field of the last point, isArcPnt included, and stay in its part unless startNewPart
// raises seqIndex by one.
void geom_appendPoint(TPntArray& pnts, bool startNewPart, double x, double y)
{
    TPnt p;
    if (pnts.empty()) {
        p.z = 0;
        p.isArcPnt = false;
        p.elemIndex = -1;
        p.seqIndex = 0;
    } else {
        p = pnts.back();
        if (startNewPart) ++p.seqIndex;
    }
    p.x = x;
    p.y = y;
    pnts.push_back(p);
}

void geom_insertPoint(TPntArray& pnts, int index, double x, double y)
{
    // index must name an existing point, so this cannot append.
    if (index < 0 || size_t(index) >= pnts.size()) return;
    const size_t i = size_t(index);
    insertCopyAt(pnts, i, i, x, y);
    pnts[i + 1].isArcPnt = false;
    if (i > 0) pnts[i - 1].isArcPnt = false;
}

void geom_renumberParts(TPntArray& pnts)
{
    // Each change of seqIndex between neighbours starts the next number: 5,5,2,2,5 becomes
    // 0,0,1,1,2.
    int counter = 0;
    int prevOld = 0;
    for (size_t i = 0; i < pnts.size(); ++i) {
        const int old = pnts[i].seqIndex;
        if (i > 0 && old != prevOld) ++counter;
        prevOld = old;
        pnts[i].seqIndex = counter;
    }
}

// Matches across separate runs too: first is the earliest matching point, last the latest; without
// a match all four are 0.
bool geom_getPartEnds(int seqIndex, const TPntArray& pnts, double& firstX, double& firstY, double& lastX,
                      double& lastY)
{
    firstX = firstY = lastX = lastY = 0;
    bool found = false;
    for (const TPnt& p : pnts) {
        if (p.seqIndex != seqIndex) continue;
        if (!found) {
            firstX = p.x;
            firstY = p.y;
            found = true;
        }
        lastX = p.x;
        lastY = p.y;
    }
    return found;
}

// The copy spans from the first to the last matching point with whatever lies between them; no
// match leaves part empty.
void geom_extractPart(const TPntArray& pnts, int seqIndex, TPntArray& part)
{
    part.clear();
    size_t first = pnts.size(), last = 0;
    for (size_t i = 0; i < pnts.size(); ++i) {
        if (pnts[i].seqIndex != seqIndex) continue;
        first = std::min(first, i);
        last = i;
    }
    if (first < pnts.size()) part.assign(pnts.begin() + std::ptrdiff_t(first), pnts.begin() + std::ptrdiff_t(last + 1));
}

void geom_reversePoints(TPntArray& pnts) { std::reverse(pnts.begin(), pnts.end()); }

void geom_addPart(TPntArray& pnts, const TPntArray& addPnts)
{
    // Offsetting by the largest seqIndex plus one keeps the added parts apart from the existing
    // ones until renumbering.
    int m = 0;
    for (const TPnt& p : pnts) m = std::max(m, p.seqIndex);
    pnts.reserve(pnts.size() + addPnts.size());
    for (TPnt p : addPnts) {
        p.seqIndex += m + 1;
        pnts.push_back(p);
    }
    geom_renumberParts(pnts);
}

void geom_addPartToGeomEnd(TPntArray& pnts, const TPntArray& source, int seqIndex)
{
    size_t b = 0, e = 0;
    if (!firstRun(source, seqIndex, b, e)) return;
    TPntArray run(source.begin() + std::ptrdiff_t(b), source.begin() + std::ptrdiff_t(e));
    if (pnts.empty()) {
        for (TPnt& p : run) p.seqIndex = 0;
        pnts = std::move(run);
        return;
    }
    // Later matches override earlier ones, so Prepend wins when several ends match; without a
    // match the run is appended as it is. The shared point ends up twice. Example: pnts ending at
    // (5,0) and run (7,0),(5,0) give AppendReversed, appending (5,0),(7,0).
    enum { Append, AppendReversed, PrependReversed, Prepend } mode = Append;
    if (samePoint(pnts.back(), run.front())) mode = Append;
    if (samePoint(pnts.back(), run.back())) mode = AppendReversed;
    if (samePoint(pnts.front(), run.front())) mode = PrependReversed;
    if (samePoint(pnts.front(), run.back())) mode = Prepend;
    if (mode == AppendReversed || mode == PrependReversed) std::reverse(run.begin(), run.end());
    if (mode == Append || mode == AppendReversed) {
        const int s = pnts.back().seqIndex;
        for (TPnt& p : run) p.seqIndex = s;
        pnts.insert(pnts.end(), run.begin(), run.end());
    } else {
        const int s = pnts.front().seqIndex;
        for (TPnt& p : run) p.seqIndex = s;
        pnts.insert(pnts.begin(), run.begin(), run.end());
    }
}

void geom_deletePart(TPntArray& pnts, int seqIndex)
{
    size_t b = 0, e = 0;
    if (firstRun(pnts, seqIndex, b, e)) pnts.erase(pnts.begin() + std::ptrdiff_t(b), pnts.begin() + std::ptrdiff_t(e));
}

void geom_sortMultiPartsByCoord(TPntArray& pnts)
{
    if (pnts.empty()) return;
    // The parts are the runs of the array, numbered 0, 1, 2 ... in array order.
    std::vector<TPntArray> rest;
    for (const Run& r : runsOf(pnts))
        rest.emplace_back(pnts.begin() + std::ptrdiff_t(r.begin), pnts.begin() + std::ptrdiff_t(r.end));
    // Greedy chaining: each step takes the part with the end nearest to either chain end, the
    // earlier part on ties. Example: chain (0,0)-(1,0) and part (3,0)-(2,0) match end to end at
    // distance 1, case 3, so the part is added as (2,0),(3,0).
    std::vector<TPntArray> chain;
    chain.push_back(std::move(rest.front()));
    rest.erase(rest.begin());
    TPnt chainStart = chain.front().front();
    TPnt chainEnd = chain.front().back();
    while (!rest.empty()) {
        size_t best = 0;
        int bestCase = 0;
        double bestDist = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < rest.size(); ++k) {
            const double d[4] = {dist(chainStart, rest[k].front()), dist(chainStart, rest[k].back()),
                                 dist(chainEnd, rest[k].front()), dist(chainEnd, rest[k].back())};
            int c = 0;
            for (int q = 1; q < 4; ++q)
                if (d[q] < d[c]) c = q;
            if (k == 0 || d[c] < bestDist) {
                best = k;
                bestCase = c;
                bestDist = d[c];
            }
        }
        TPntArray part = std::move(rest[best]);
        rest.erase(rest.begin() + std::ptrdiff_t(best));
        // 0 start-start, 1 start-end, 2 end-start, 3 end-end.
        bool reversePart = bestCase == 0 || bestCase == 3;
        // Case 2 appends the part as it is, case 3 reversed; after flipping the chain, case 0
        // needs it unreversed and case 1 reversed, hence the toggle.
        if (bestCase == 0 || bestCase == 1) {
            // At the chain's start: the whole chain turns round and the part goes to its new end.
            reversePart = !reversePart;
            std::reverse(chain.begin(), chain.end());
            for (TPntArray& c : chain) std::reverse(c.begin(), c.end());
        }
        if (reversePart) std::reverse(part.begin(), part.end());
        chain.push_back(std::move(part));
        chainStart = chain.front().front();
        chainEnd = chain.back().back();
    }
    TPntArray result;
    result.reserve(pnts.size());
    // Chain order may run opposite to the input order.
    int seq = 0;
    for (TPntArray& c : chain) {
        for (TPnt& p : c) {
            p.seqIndex = seq;
            result.push_back(p);
        }
        ++seq;
    }
    pnts.swap(result);
}

// Parts are not renumbered, so removed ones leave gaps.
bool geom_deleteOnePointParts(TPntArray& pnts)
{
    bool any = false;
    TPntArray result;
    result.reserve(pnts.size());
    for (const Run& r : runsOf(pnts)) {
        if (r.end - r.begin == 1) {
            any = true;
            continue;
        }
        result.insert(result.end(), pnts.begin() + std::ptrdiff_t(r.begin), pnts.begin() + std::ptrdiff_t(r.end));
    }
    if (any) pnts.swap(result);
    return any;
}

bool geom_markLoopsAsParts(TPntArray& pnts, double tolerance, double maxLoopLength)
{
    if (pnts.size() <= 2) return false;
    bool any = false;
    size_t i = 0;
    while (i + 1 < pnts.size()) {
        const int s = pnts[i].seqIndex;
        size_t taken = 0;
        // A loop needs a point between its ends; two neighbouring points close together are no loop.
        for (size_t d = i + 2; d + 1 < pnts.size() && pnts[d].seqIndex == s; ++d) {
            // The first later point of the part within tolerance closes the loop; with a non-zero
            // maxLoopLength the stretch's geoData_getLength must also be below it, or the search
            // goes on.
            if (!(dist(pnts[d], pnts[i]) < tolerance)) continue;
            if (maxLoopLength != 0) {
                const TPntArray loop(pnts.begin() + std::ptrdiff_t(i), pnts.begin() + std::ptrdiff_t(d + 1));
                if (!(geoData_getLength(loop) < maxLoopLength)) continue;
            }
            taken = d;
            break;
        }
        if (taken == 0) {
            ++i;
            continue;
        }
        any = true;
        const size_t d = taken;
        // Copies of the loop's ends close the part before and open the part after it.
        TPnt before = pnts[i];
        TPnt after = pnts[d];
        before.isArcPnt = after.isArcPnt = false;
        pnts[i].isArcPnt = pnts[d].isArcPnt = false;
        // The copy after d goes in first so that i and d still name the loop ends. Example: A B C
        // A2 D with A2 near A becomes A A B C A2 A2 D; the lone A before the loop is a one-point
        // part, which cleaning removes.
        pnts.insert(pnts.begin() + std::ptrdiff_t(d + 1), after);
        pnts.insert(pnts.begin() + std::ptrdiff_t(i), before);
        // Now: [.. i] part s, [i+1 .. d+1] the loop, [d+2 ..] the rest of the part, later parts + 2.
        for (size_t k = i + 1; k <= d + 1; ++k) pnts[k].seqIndex = s + 1;
        size_t k = d + 2;
        for (; k < pnts.size() && pnts[k].seqIndex == s; ++k) pnts[k].seqIndex = s + 2;
        for (; k < pnts.size(); ++k) pnts[k].seqIndex += 2;
        i = d + 3;  // the second point of the part after the loop
    }
    return any;
}

bool geom_deleteRingLoops(TPntArray& pnts, double tolerance, double maxLoopLength)
{
    bool any = false;
    TPntArray result;
    result.reserve(pnts.size());
    int removed = 0;
    for (const Run& r : runsOf(pnts)) {
        const TPntArray part(pnts.begin() + std::ptrdiff_t(r.begin), pnts.begin() + std::ptrdiff_t(r.end));
        // A one-point part has equal ends and counts as a ring. Subtracting the count removed
        // keeps the numbering consecutive when it was consecutive before.
        const bool ring = dist(part.front(), part.back()) < tolerance;
        if (ring && (maxLoopLength == 0 || geoData_getLength(part) < maxLoopLength)) {
            ++removed;
            any = true;
            continue;
        }
        for (TPnt p : part) {
            p.seqIndex -= removed;
            result.push_back(p);
        }
    }
    if (any) pnts.swap(result);
    return any;
}

bool geom_joinCloseParts(TPntArray& pnts, double joinTolerance)
{
    bool any = false;
    int shift = 0;
    int prevOld = pnts.empty() ? 0 : pnts.front().seqIndex;
    for (size_t i = 1; i < pnts.size(); ++i) {
        const int old = pnts[i].seqIndex;
        // Each close boundary lowers every later seqIndex by one more: parts 0, 1, 2 with 0 and 1
        // close become 0, 0, 1. This assumes consecutive numbering; both near points stay.
        if (old != prevOld && dist(pnts[i - 1], pnts[i]) <= joinTolerance) {
            ++shift;
            any = true;
        }
        prevOld = old;
        pnts[i].seqIndex = old - shift;
    }
    return any;
}

bool geom_deleteIdentPoints(TPntArray& pnts, double tolerance)
{
    if (pnts.empty()) return false;
    bool any = false;
    size_t w = 0;  // the point being compared with its successors
    for (size_t r = 1; r < pnts.size(); ++r) {
        TPnt& cur = pnts[w];
        const TPnt& next = pnts[r];
        // Later points are compared with the merged point, so chains collapse: x 0, 1, 2 with
        // tolerance 1.5 give 0.5, then 1.25.
        if (cur.seqIndex == next.seqIndex && dist(cur, next) <= tolerance) {
            cur.x = (cur.x + next.x) / 2;
            cur.y = (cur.y + next.y) / 2;
            cur.isArcPnt = false;
            any = true;
            continue;
        }
        ++w;
        // Kept points move down over merged ones; the array is cut to w + 1 afterwards.
        if (w != r) pnts[w] = pnts[r];
    }
    pnts.resize(w + 1);
    return any;
}

bool geom_createVerticesBySelfIntersections(TPntArray& pnts)
{
    // Every pair of segments crosses at most once, and each crossing adds at most two points.
    const size_t n0 = pnts.size();
    const size_t maxInserted = n0 * n0 + 2;
    size_t inserted = 0;
    bool any = false;
    size_t i = 0;
    while (i + 1 < pnts.size() && inserted < maxInserted) {
        if (pnts[i].seqIndex != pnts[i + 1].seqIndex) {
            ++i;
            continue;
        }
        bool again = false;
        // Starting at i + 2 skips the neighbouring segment sharing pnts[i + 1]; segments of other
        // parts are tested too.
        for (size_t j = i + 2; j + 1 < pnts.size(); ++j) {
            if (pnts[j].seqIndex != pnts[j + 1].seqIndex) continue;
            double rx = 0, ry = 0;
            if (!geometry_intersectSegmentsInBox(pnts[i].x, pnts[i].y, pnts[i + 1].x, pnts[i + 1].y, pnts[j].x,
                                                 pnts[j].y, pnts[j + 1].x, pnts[j + 1].y, rx, ry))
                continue;
            size_t jj = j;
            // A crossing within tolerance of a segment end adds nothing, so touching at a vertex
            // or an already inserted crossing does not repeat.
            if (dist(pnts[i], rx, ry) > geom_sameTolerance && dist(pnts[i + 1], rx, ry) > geom_sameTolerance) {
                geom_insertPoint(pnts, int(i + 1), rx, ry);
                ++jj;
                ++inserted;
                again = true;
            }
            if (dist(pnts[jj], rx, ry) > geom_sameTolerance && dist(pnts[jj + 1], rx, ry) > geom_sameTolerance) {
                geom_insertPoint(pnts, int(jj + 1), rx, ry);
                ++inserted;
                again = true;
            }
            if (again) break;
        }
        if (again) {
            any = true;
            continue;  // the same segment again: it now ends at the crossing
        }
        ++i;
    }
    return any;
}

void geom_cleanGeometry(TPntArray& pnts, bool deleteRingLoops, bool joinParts, double tolerance,
                        double joinTolerance)
{
    if (pnts.empty()) return;
    // Crossing vertices come first so loops can close on a shared vertex. The loop limit is half
    // the length after that, and a zero length gives 0, which the loop steps read as no limit.
    // Renumbering before deleteRingLoops and joinCloseParts gives them consecutive numbers.
    // Sorting puts near part ends next to each other, since joining only compares neighbouring
    // parts, and deleteIdentPoints then merges the doubled point at each join.
    geom_createVerticesBySelfIntersections(pnts);
    const double maxLoopLength = geoData_getLength(pnts) / 2;
    geom_markLoopsAsParts(pnts, tolerance, maxLoopLength);
    geom_deleteOnePointParts(pnts);
    geom_renumberParts(pnts);
    if (deleteRingLoops) geom_deleteRingLoops(pnts, tolerance, maxLoopLength);
    geom_renumberParts(pnts);
    geom_sortMultiPartsByCoord(pnts);
    if (joinParts) {
        geom_joinCloseParts(pnts, joinTolerance);
        geom_deleteIdentPoints(pnts, tolerance);
    }
    geom_deleteOnePointParts(pnts);
}

bool geom_isPointInPolygon(const TPntArray& pnts, double x, double y)
{
    if (pnts.empty()) return false;
    const Box b = boxOf(pnts);
    if (!inRect(x, y, b.xl, b.yl, b.xh, b.yh)) return false;
    // Even-odd ray cast towards +x over edges within parts, so a ring inside a ring is a hole, and
    // a closing edge counts only when a ring repeats its first point. Example: square
    // (0,0),(2,0),(2,2),(0,2),(0,0) and (1,1): only the edge at x = 2 lies to the right, so the
    // point is inside.
    bool inside = false;
    for (size_t k = 0; k + 1 < pnts.size(); ++k) {
        const TPnt& a = pnts[k];
        const TPnt& c = pnts[k + 1];
        if (a.seqIndex != c.seqIndex) continue;
        if ((a.y > y) == (c.y > y)) continue;  // half-open: a vertex on the ray counts for one edge only
        // The edge spans y, so a.y != c.y; a point exactly on the edge is not counted.
        const double cx = a.x + (c.x - a.x) * (y - a.y) / (c.y - a.y);
        if (cx > x) inside = !inside;
    }
    return inside;
}

bool geom_intersectsRect(const TPntArray& pnts, bool isPolygon, double xl, double yl, double xh, double yh)
{
    if (pnts.empty()) return false;
    if (pnts.size() == 1) return inRect(pnts[0].x, pnts[0].y, xl, yl, xh, yh);
    const double edges[4][4] = {{xl, yl, xh, yl}, {xl, yh, xh, yh}, {xl, yl, xl, yh}, {xh, yl, xh, yh}};
    for (size_t k = 0; k + 1 < pnts.size(); ++k) {
        const TPnt& a = pnts[k];
        const TPnt& c = pnts[k + 1];
        // Any vertex inside decides at once; a segment whose box misses the rectangle skips the
        // four edge tests.
        if (inRect(a.x, a.y, xl, yl, xh, yh) || inRect(c.x, c.y, xl, yl, xh, yh)) return true;
        if (std::max(a.x, c.x) < xl || std::min(a.x, c.x) > xh || std::max(a.y, c.y) < yl ||
            std::min(a.y, c.y) > yh)
            continue;
        for (const auto& e : edges) {
            double x = 0, y = 0;
            if (geometry_intersectSegmentsInBox(a.x, a.y, c.x, c.y, e[0], e[1], e[2], e[3], x, y)) return true;
        }
    }
    // With no segment touching, a closed polygon may still contain the whole rectangle; one corner
    // decides that.
    if (isPolygon && dist(pnts.front(), pnts.back()) < geom_sameTolerance)
        return geom_isPointInPolygon(pnts, xl, yl);
    return false;
}

void geom_clipToRect(TPntArray& pnts, bool isPolygon, double xl, double yl, double xh, double yh)
{
    if (!geom_intersectsRect(pnts, true, xl, yl, xh, yh)) {
        pnts.clear();
        return;
    }
    if (isPolygon)
        clipPolygonToRect(pnts, xl, yl, xh, yh);
    else
        clipLineToRect(pnts, xl, yl, xh, yh);
}
