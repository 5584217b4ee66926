// Geometry model of the geodatabase layer and its conversion from and to OGR geometries, spatial
// references and projection.

#include "platform/gdb/gdbprivate.h"

#include <QFile>
#include <cmath>
#include <numbers>

#include <ogr_api.h>

namespace gdb {

namespace {

constexpr double kPi = std::numbers::pi;

// std::fmod keeps the sign of its first argument, so a negative remainder is shifted up by one
// turn; for example -pi/2 gives -pi/2 from fmod and then 3*pi/2.
double normalizeAngle(double a)   // into [0, 2*pi)
{
    a = std::fmod(a, 2 * kPi);
    if (a < 0)
        a += 2 * kPi;
    return a;
}

// Compares only x and y, and exactly; z plays no part, so two points at the same place but
// different heights count as the same.
bool samePoint(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}

// If either end lacks Z, the result is NaN. That is the same value project passes for a point
// without Z, so an interpolated point only carries Z when both ends do.
double lerpZ(const Point& a, const Point& b, double t)
{
    if (!a.hasZ() || !b.hasZ())
        return std::numeric_limits<double>::quiet_NaN();
    return a.z + (b.z - a.z) * t;
}

} // namespace

// --- arcs and segments -------------------------------------------------------------------------

bool arc_parameters(const Point& a, const Point& m, const Point& b, Point* center, double* radius,
                    double* fromAngle, double* centralAngle)
{
    // Returns false, leaving every output untouched, when any point is empty, when the points are
    // collinear, or when m or b coincides with a (but not both a and b). Each output pointer may
    // be null to skip that value.
    if (a.isEmpty() || m.isEmpty() || b.isEmpty())
        return false;
    Point c;
    double r = 0;
    double sweep = 0;
    // When the start and end coincide, the arc is taken as a full counterclockwise circle. Its
    // centre is the midpoint of a and m, and its sweep is +2*pi.
    if (samePoint(a, b)) {
        // A full circle: m lies opposite a.
        c = Point((a.x + m.x) / 2, (a.y + m.y) / 2);
        r = std::hypot(a.x - c.x, a.y - c.y);
        if (!(r > 0))
            return false;
        sweep = 2 * kPi;
    } else {
        // u and v are m and b relative to a. Their cross product is zero when the three points are
        // collinear.
        const double ux = m.x - a.x, uy = m.y - a.y;
        const double vx = b.x - a.x, vy = b.y - a.y;
        const double cross = ux * vy - uy * vx;
        const double scale = std::hypot(ux, uy) * std::hypot(vx, vy);
        // The collinearity test is scaled by |u|*|v|, so it rejects a near-zero sine of the angle
        // between u and v, whatever the size of the coordinates.
        if (!(scale > 0) || std::fabs(cross) <= 1e-12 * scale)
            return false;
        // Centre relative to a.
        const double uu = ux * ux + uy * uy;
        const double vv = vx * vx + vy * vy;
        const double d = 2 * cross;
        // Circumcentre relative to a. For a=(0,0), m=(1,1), b=(2,0): u=(1,1), v=(2,0), cross=-2,
        // uu=2, vv=4, d=-4. That gives cx=(0*2-1*4)/-4=1 and cy=(1*4-2*2)/-4=0, so the centre is
        // (1,0) and r=1.
        const double cx = (vy * uu - uy * vv) / d;
        const double cy = (ux * vv - vx * uu) / d;
        c = Point(a.x + cx, a.y + cy);
        r = std::hypot(cx, cy);
        const double a0 = std::atan2(a.y - c.y, a.x - c.x);
        const double am = std::atan2(m.y - c.y, m.x - c.x);
        const double ab = std::atan2(b.y - c.y, b.x - c.x);
        // Both angles are measured counterclockwise from a. If m comes before b on that way round,
        // the arc runs counterclockwise with a positive sweep; otherwise it runs clockwise with a
        // negative sweep. In the example above: a0=pi, am=pi/2, ab=0, so ccwToB=pi and
        // ccwToM=3*pi/2. m does not come first, so sweep=pi-2*pi=-pi.
        const double ccwToB = normalizeAngle(ab - a0);
        const double ccwToM = normalizeAngle(am - a0);
        sweep = (ccwToM < ccwToB) ? ccwToB : ccwToB - 2 * kPi;
    }
    if (center)
        *center = c;
    if (radius)
        *radius = r;
    if (fromAngle)
        *fromAngle = std::atan2(a.y - c.y, a.x - c.x);
    if (centralAngle)
        *centralAngle = sweep;
    return true;
}

Segment Segment::line(const Point& a, const Point& b)
{
    Segment s;
    s.kind = SegmentKind::Line;
    s.from = a;
    s.to = b;
    return s;
}

// When no circle passes through the three points, the segment keeps kind CircularArc but is
// flagged isLine, with the arc fields zeroed. The middle point is then lost and the segment runs
// straight from a to b.
Segment Segment::arcThrough(const Point& a, const Point& m, const Point& b)
{
    Segment s;
    s.kind = SegmentKind::CircularArc;
    s.from = a;
    s.to = b;
    s.isLine = !arc_parameters(a, m, b, &s.center, &s.radius, &s.fromAngle, &s.centralAngle);
    if (s.isLine) {
        s.center = Point();
        s.radius = 0;
        s.fromAngle = 0;
        s.centralAngle = 0;
    }
    return s;
}

double Segment::length() const
{
    // Arc length is the radius times the absolute sweep, so clockwise arcs count as positive too;
    // for r=1 and sweep=-pi the length is pi.
    if (isArc())
        return radius * std::fabs(centralAngle);
    return std::hypot(to.x - from.x, to.y - from.y);
}

Point Segment::queryPoint(double ratio) const
{
    // Clamps ratio to [0,1]; the negated test also sends NaN to 0.
    if (!(ratio > 0))
        ratio = 0;
    if (ratio > 1)
        ratio = 1;
    if (isArc()) {
        // The angle walks a fraction of the signed sweep from the start angle. For the arc in the
        // example above, ratio 0.5 gives phi = pi + (-pi)*0.5 = pi/2, which is the point (1,1).
        const double phi = fromAngle + centralAngle * ratio;
        return Point(center.x + radius * std::cos(phi), center.y + radius * std::sin(phi),
                     lerpZ(from, to, ratio));
    }
    return Point(from.x + (to.x - from.x) * ratio, from.y + (to.y - from.y) * ratio,
                 lerpZ(from, to, ratio));
}

// Assumes the segments chain end to start. It gives n+1 points for n segments, or none for an
// empty part, and an arc contributes only its end point, not its middle.
QList<Point> Part::vertices() const
{
    QList<Point> v;
    if (segments.isEmpty())
        return v;
    v.reserve(segments.size() + 1);
    v.append(segments.first().from);
    for (const Segment& s : segments)
        v.append(s.to);
    return v;
}

// --- geometry ----------------------------------------------------------------------------------

Geometry Geometry::point(const Point& p)
{
    Geometry g;
    g.m_type = Type::Point;
    g.m_points = {p};
    return g;
}

Geometry Geometry::multipoint(const QList<Point>& points)
{
    Geometry g;
    g.m_type = Type::Multipoint;
    g.m_points = points;
    return g;
}

Geometry Geometry::polyline(const QList<Part>& parts)
{
    Geometry g;
    g.m_type = Type::Polyline;
    g.m_parts = parts;
    return g;
}

Geometry Geometry::polygon(const QList<Part>& rings)
{
    Geometry g;
    g.m_type = Type::Polygon;
    g.m_parts = rings;
    return g;
}

// Each consecutive pair of vertices becomes a line segment. Fewer than two vertices still yields
// one part, but with no segments.
Geometry Geometry::polyline(const QList<Point>& vertices)
{
    Part p;
    for (qsizetype i = 1; i < vertices.size(); ++i)
        p.segments.append(Segment::line(vertices[i - 1], vertices[i]));
    return polyline(QList<Part>{p});
}

Geometry Geometry::fromWkt(const QString& wkt, Status* status)
{
    // The text is parsed by OGR without a spatial reference, so the result has none. On failure
    // the message quotes at most the first 80 characters, and a null Geometry is returned.
    ensureGdal();
    const QByteArray bytes = wkt.toUtf8();
    OGRGeometry* g = nullptr;
    gdalErrorReset();
    if (OGRGeometryFactory::createFromWkt(bytes.constData(), nullptr, &g) != OGRERR_NONE || !g) {
        setStatus(status, Status::error(StatusCode::InvalidArgument,
                                        QStringLiteral("Invalid WKT: %1").arg(wkt.left(80))));
        return Geometry();
    }
    // geometryFromOgr builds independent values, so the OGR geometry can be destroyed right after.
    Geometry r = geometryFromOgr(g);
    OGRGeometryFactory::destroyGeometry(g);
    setStatus(status, Status::success());
    return r;
}

bool Geometry::isEmpty() const
{
    // A Null geometry is always empty. A point type is empty when it has no point that is
    // non-empty. Any other type is empty when none of its parts has a segment.
    switch (m_type) {
    case Type::Null:
        return true;
    case Type::Point:
    case Type::Multipoint:
        for (const Point& p : m_points)
            if (!p.isEmpty())
                return false;
        return true;
    default:
        for (const Part& p : m_parts)
            if (!p.segments.isEmpty())
                return false;
        return true;
    }
}

double Geometry::length() const
{
    // Only parts contribute, so point geometries have length 0.
    double len = 0;
    for (const Part& p : m_parts)
        for (const Segment& s : p.segments)
            len += s.length();
    return len;
}

QString Geometry::toWkt() const
{
    QString error;
    // The conversion error text is discarded. A null or unconvertible geometry gives an empty
    // string, not an error.
    OGRGeometry* g = geometryToOgr(*this, &error);
    if (!g)
        return QString();
    char* text = nullptr;
    // ISO WKT writes Z and curve types explicitly. geometryToOgr always hands over multi types for
    // polylines and polygons, so the text starts with MULTILINESTRING, MULTICURVE, MULTIPOLYGON or
    // MULTISURFACE.
    g->exportToWkt(&text, wkbVariantIso);
    const QString r = QString::fromUtf8(text ? text : "");
    CPLFree(text);
    OGRGeometryFactory::destroyGeometry(g);
    return r;
}

const SpatialReference& Geometry::spatialReference() const
{
    // A function-local static lets callers get a reference even when no spatial reference is set.
    static const SpatialReference kNull;
    return m_sr ? *m_sr : kNull;
}

void Geometry::setSpatialReference(const SpatialReference& sr)
{
    // A null reference is stored as no pointer at all, so spatialReference() then returns the
    // static null instance.
    m_sr = sr.isNull() ? nullptr : std::make_shared<const SpatialReference>(sr);
}

namespace {

// The transformation of the last projection, kept for the next geometry between the same two
// references (a loader projects every shape of a table the same way): making one costs far more than
// transforming a shape. It is never freed, so that no transformation outlives the projection
// library's context at the end of the program.
struct LastTransformation {
    // These hold shared pointers to the implementations, which keeps them alive. Because of that,
    // a pointer comparison cannot be fooled by a new reference reusing a freed address.
    std::shared_ptr<const SpatialReference::Impl> source;
    std::shared_ptr<const SpatialReference::Impl> target;
    std::unique_ptr<OGRCoordinateTransformation> ct;
};

OGRCoordinateTransformation* transformationFor(const SpatialReference& source, const SpatialReference& target)
{
    // thread_local gives each thread its own cache, so concurrent projections never share a
    // transformation object.
    static thread_local LastTransformation* last = new LastTransformation;
    // The cache is matched by implementation identity, not by isSame. Two equal references built
    // separately therefore cause a new transformation to be made.
    if (!last->ct || last->source != source.impl() || last->target != target.impl()) {
        last->ct.reset(OGRCreateCoordinateTransformation(&source.impl()->srs, &target.impl()->srs));
        // After a failed creation both keys are cleared and ct is null, so the next call tries
        // again instead of reusing the failure.
        last->source = last->ct ? source.impl() : nullptr;
        last->target = last->ct ? target.impl() : nullptr;
    }
    // The pointer stays valid only until the next call on this thread with a different pair of
    // references.
    return last->ct.get();
}

} // namespace

Status Geometry::project(const SpatialReference& target)
{
    // A null geometry succeeds without getting the target reference.
    if (isNull())
        return Status::success();
    if (!m_sr || target.isNull())
        return Status::error(StatusCode::InvalidArgument,
                             QStringLiteral("Projection needs a source and a target spatial reference"));
    ensureGdal();
    gdalErrorReset();
    OGRCoordinateTransformation* ct = transformationFor(*m_sr, target);
    if (!ct)
        return Status::error(StatusCode::Failed, gdalErrorOr(QStringLiteral("No transformation")));
    bool ok = true;
    // Empty points pass through unchanged. A point without Z is transformed at z=0 and keeps NaN
    // for Z. Any failed point sets ok, but the loop goes on.
    auto tr = [&](const Point& p) {
        if (p.isEmpty())
            return p;
        double x = p.x, y = p.y, z = p.hasZ() ? p.z : 0.0;
        if (!ct->Transform(1, &x, &y, &z)) {
            ok = false;
            return p;
        }
        return Point(x, y, p.hasZ() ? z : std::numeric_limits<double>::quiet_NaN());
    };
    // Work is done on copies, and they are committed only if every point succeeded. A failure
    // therefore leaves the geometry and its reference unchanged.
    QList<Point> points = m_points;
    for (Point& p : points)
        p = tr(p);
    QList<Part> parts = m_parts;
    for (Part& part : parts) {
        for (Segment& s : part.segments) {
            if (s.isArc()) {
                // A projected circle is generally no circle, so the arc is rebuilt through its
                // projected start, middle and end. If those become collinear, arcThrough returns a
                // segment flagged as a line.
                const Point m = tr(s.middle());
                s = Segment::arcThrough(tr(s.from), m, tr(s.to));
            } else {
                const SegmentKind kind = s.kind;
                s = Segment::line(tr(s.from), tr(s.to));
                // A segment that was already a line-flagged arc gets back its CircularArc kind, so
                // it keeps the same form that arcThrough gives it.
                if (kind == SegmentKind::CircularArc) {
                    s.kind = SegmentKind::CircularArc;
                    s.isLine = true;
                }
            }
        }
    }
    if (!ok)
        return Status::error(StatusCode::Failed,
                             gdalErrorOr(QStringLiteral("A coordinate could not be projected")));
    m_points = points;
    m_parts = parts;
    setSpatialReference(target);
    return Status::success();
}

// --- OGR conversion ----------------------------------------------------------------------------

namespace {

Point pointOf(const OGRSimpleCurve* c, int i)
{
    OGRPoint p;
    c->getPoint(i, &p);
    // Z is taken only when the curve is 3D; any M value is dropped.
    return c->Is3D() ? Point(p.getX(), p.getY(), p.getZ()) : Point(p.getX(), p.getY());
}

void appendCurve(const OGRCurve* curve, Part* part)
{
    const OGRwkbGeometryType t = wkbFlatten(curve->getGeometryType());
    // Nested curves of a compound curve are flattened, in order, into the same part.
    if (t == wkbCompoundCurve) {
        const OGRCompoundCurve* cc = curve->toCompoundCurve();
        for (int i = 0; i < cc->getNumCurves(); ++i)
            appendCurve(cc->getCurve(i), part);
        return;
    }
    if (t == wkbCircularString) {
        const OGRSimpleCurve* sc = curve->toSimpleCurve();
        const int n = sc->getNumPoints();
        // Arcs are read from overlapping triples that share end points. Five points give the arcs
        // 0-1-2 and 2-3-4.
        for (int i = 0; i + 2 < n; i += 2)
            part->segments.append(Segment::arcThrough(pointOf(sc, i), pointOf(sc, i + 1), pointOf(sc, i + 2)));
        return;
    }
    if (t == wkbLineString || t == wkbLinearRing) {
        const OGRSimpleCurve* sc = curve->toSimpleCurve();
        const int n = sc->getNumPoints();
        // A one-point line string becomes a zero-length segment so that its vertex is kept. An
        // empty one adds nothing.
        if (n == 1)
            part->segments.append(Segment::line(pointOf(sc, 0), pointOf(sc, 0)));
        for (int i = 1; i < n; ++i)
            part->segments.append(Segment::line(pointOf(sc, i - 1), pointOf(sc, i)));
    }
}

Part partOf(const OGRCurve* curve)
{
    Part p;
    // A null curve yields a part with no segments.
    if (curve)
        appendCurve(curve, &p);
    return p;
}

void appendSurface(const OGRGeometry* g, QList<Part>* rings)
{
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    // The exterior ring comes first, then the interior rings. Rings of several polygons are
    // appended to one list, so only their order shows which polygon they came from.
    if (t == wkbPolygon || t == wkbCurvePolygon || t == wkbTriangle) {
        const OGRCurvePolygon* cp = g->toCurvePolygon();
        if (const OGRCurve* ext = cp->getExteriorRingCurve())
            rings->append(partOf(ext));
        for (int i = 0; i < cp->getNumInteriorRings(); ++i)
            rings->append(partOf(cp->getInteriorRingCurve(i)));
    }
}

} // namespace

Geometry geometryFromOgr(const OGRGeometry* g)
{
    if (!g)
        return Geometry();
    // wkbFlatten strips the Z and M flags, so 3D and measured variants take the same cases.
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    switch (t) {
    case wkbPoint: {
        const OGRPoint* p = g->toPoint();
        // An empty point still gives a Point geometry, holding an empty Point, not a null
        // geometry.
        if (p->IsEmpty())
            return Geometry::point(Point());
        return Geometry::point(p->Is3D() ? Point(p->getX(), p->getY(), p->getZ()) : Point(p->getX(), p->getY()));
    }
    case wkbMultiPoint: {
        const OGRMultiPoint* mp = g->toMultiPoint();
        QList<Point> pts;
        for (int i = 0; i < mp->getNumGeometries(); ++i) {
            const OGRPoint* p = mp->getGeometryRef(i);
            pts.append(p->Is3D() ? Point(p->getX(), p->getY(), p->getZ()) : Point(p->getX(), p->getY()));
        }
        return Geometry::multipoint(pts);
    }
    case wkbLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
        return Geometry::polyline(QList<Part>{partOf(g->toCurve())});
    case wkbMultiLineString:
    case wkbMultiCurve: {
        const OGRGeometryCollection* gc = g->toGeometryCollection();
        QList<Part> parts;
        for (int i = 0; i < gc->getNumGeometries(); ++i) {
            const OGRGeometry* sub = gc->getGeometryRef(i);
            // Only curve members of a multi-curve are kept; anything else in the collection is
            // skipped.
            if (sub && OGR_GT_IsCurve(sub->getGeometryType()))
                parts.append(partOf(sub->toCurve()));
        }
        return Geometry::polyline(parts);
    }
    case wkbPolygon:
    case wkbCurvePolygon:
    case wkbTriangle: {
        QList<Part> rings;
        appendSurface(g, &rings);
        return Geometry::polygon(rings);
    }
    case wkbMultiPolygon:
    case wkbMultiSurface: {
        const OGRGeometryCollection* gc = g->toGeometryCollection();
        QList<Part> rings;
        for (int i = 0; i < gc->getNumGeometries(); ++i)
            appendSurface(gc->getGeometryRef(i), &rings);
        return Geometry::polygon(rings);
    }
    // Other types, such as a generic geometry collection, give a null Geometry.
    default:
        return Geometry();
    }
}

namespace {

void addPoint(OGRSimpleCurve* c, const Point& p)
{
    if (p.hasZ())
        c->addPoint(p.x, p.y, p.z);
    else
        c->addPoint(p.x, p.y);
}

bool partHasArcs(const Part& part)
{
    for (const Segment& s : part.segments)
        if (s.isArc())
            return true;
    return false;
}

OGRLineString* lineStringOf(const Part& part, bool ring)
{
    // The caller owns the result. Only vertices are written, so it is used only for parts without
    // arcs.
    OGRLineString* ls = ring ? new OGRLinearRing() : new OGRLineString();
    const QList<Point> v = part.vertices();
    for (const Point& p : v)
        addPoint(ls, p);
    return ls;
}

OGRCurve* curveOf(const Part& part)
{
    if (!partHasArcs(part))
        return lineStringOf(part, false);
    // Consecutive segments of the same kind are grouped into one run: a line string for lines, a
    // circular string for arcs. For example, line, arc, arc gives a 2-point line string followed
    // by a 5-point circular string.
    auto* cc = new OGRCompoundCurve();
    OGRSimpleCurve* run = nullptr;
    bool runIsArc = false;
    auto flush = [&] {
        if (run) {
            // On success the compound curve owns the run. A run it rejects is deleted and left
            // out.
            if (cc->addCurveDirectly(run) != OGRERR_NONE)
                delete run;
            run = nullptr;
        }
    };
    for (const Segment& s : part.segments) {
        const bool arc = s.isArc();
        // A new run starts with the first segment's start, which repeats the previous run's end. A
        // compound curve needs its pieces to connect that way.
        if (!run || runIsArc != arc) {
            flush();
            run = arc ? static_cast<OGRSimpleCurve*>(new OGRCircularString())
                      : static_cast<OGRSimpleCurve*>(new OGRLineString());
            runIsArc = arc;
            addPoint(run, s.from);
        }
        if (arc)
            addPoint(run, s.queryPoint(0.5));
        addPoint(run, s.to);
    }
    flush();
    return cc;
}

} // namespace

// The caller owns the returned geometry. Polylines and polygons always come back as multi types.
OGRGeometry* geometryToOgr(const Geometry& g, QString* error)
{
    switch (g.type()) {
    case Geometry::Type::Null:
        return nullptr;
    case Geometry::Type::Point: {
        // A Point geometry without any point gives an empty OGR point.
        const Point p = g.points().value(0);
        if (p.isEmpty())
            return new OGRPoint();
        return p.hasZ() ? new OGRPoint(p.x, p.y, p.z) : new OGRPoint(p.x, p.y);
    }
    case Geometry::Type::Multipoint: {
        auto* mp = new OGRMultiPoint();
        for (const Point& p : g.points())
            mp->addGeometryDirectly(p.hasZ() ? new OGRPoint(p.x, p.y, p.z) : new OGRPoint(p.x, p.y));
        return mp;
    }
    case Geometry::Type::Polyline: {
        bool arcs = false;
        for (const Part& p : g.parts())
            arcs = arcs || partHasArcs(p);
        // One part with arcs is enough to make the whole collection a multi-curve. Parts without
        // segments are skipped.
        OGRGeometryCollection* coll = arcs ? static_cast<OGRGeometryCollection*>(new OGRMultiCurve())
                                           : static_cast<OGRGeometryCollection*>(new OGRMultiLineString());
        for (const Part& p : g.parts())
            if (!p.segments.isEmpty())
                coll->addGeometryDirectly(curveOf(p));
        return coll;
    }
    case Geometry::Type::Polygon: {
        bool arcs = false;
        for (const Part& p : g.parts())
            arcs = arcs || partHasArcs(p);
        if (arcs) {
            auto* poly = new OGRCurvePolygon();
            for (const Part& p : g.parts()) {
                if (p.segments.isEmpty())
                    continue;
                OGRCurve* c = curveOf(p);
                // A ring that is not closed is deleted and left out. The error text is set, but
                // the polygon is still returned without that ring.
                if (poly->addRingDirectly(c) != OGRERR_NONE) {
                    delete c;
                    if (error)
                        *error = QStringLiteral("A polygon ring is not closed");
                }
            }
            auto* ms = new OGRMultiSurface();
            ms->addGeometryDirectly(poly);
            return ms;
        }
        // All rings go into one polygon, the first as exterior and the rest as interior rings.
        auto* poly = new OGRPolygon();
        for (const Part& p : g.parts())
            if (!p.segments.isEmpty())
                poly->addRingDirectly(static_cast<OGRLinearRing*>(lineStringOf(p, true)));
        auto* mp = new OGRMultiPolygon();
        mp->addGeometryDirectly(poly);
        return mp;
    }
    }
    // Reached only for a type value outside the cases above.
    if (error)
        *error = QStringLiteral("Unknown geometry type");
    return nullptr;
}

// --- spatial references ------------------------------------------------------------------------

namespace {

std::shared_ptr<SpatialReference::Impl> newImpl()
{
    auto impl = std::make_shared<SpatialReference::Impl>();
    // Traditional GIS order keeps x as longitude or easting whatever the authority's axis order.
    // project relies on this, since it passes x and y to Transform as they are.
    impl->srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return impl;
}

} // namespace

SpatialReference spatialReferenceFromOgr(const OGRSpatialReference* srs)
{
    if (!srs)
        return SpatialReference();
    auto impl = newImpl();
    impl->srs = *srs;
    // Set again after the assignment, so the copy uses traditional order whatever the source had.
    impl->srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return SpatialReference(impl);
}

SpatialReference SpatialReference::fromWkt(const QString& wkt, Status* status)
{
    ensureGdal();
    auto impl = newImpl();
    const QByteArray bytes = wkt.toUtf8();
    gdalErrorReset();
    if (impl->srs.importFromWkt(bytes.constData()) != OGRERR_NONE) {
        // The ESRI import takes a null-terminated array of lines; here the whole text is passed as
        // its single line.
        char* lines[] = {const_cast<char*>(bytes.constData()), nullptr};
        if (impl->srs.importFromESRI(lines) != OGRERR_NONE) {
            setStatus(status, Status::error(StatusCode::InvalidArgument,
                                            gdalErrorOr(QStringLiteral("Unreadable spatial reference"))));
            return SpatialReference();
        }
    }
    setStatus(status, Status::success());
    return SpatialReference(impl);
}

SpatialReference SpatialReference::fromPrjFile(const QString& path, Status* status)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        setStatus(status, Status::error(StatusCode::NotFound,
                                        QStringLiteral("Cannot read %1").arg(path)));
        return SpatialReference();
    }
    // At most 1 MiB is read.
    const QByteArray bytes = f.read(1024 * 1024);
    ensureGdal();
    auto impl = newImpl();
    // esri .prj files: WKT in the esri dialect, possibly over several lines.
    QList<QByteArray> lines = bytes.split('\n');
    std::vector<char*> ptrs;
    for (QByteArray& l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
        // QByteArray keeps its data null-terminated, so each pointer is a C string. The lines list
        // outlives the import, which keeps the pointers valid.
        ptrs.push_back(l.data());
    }
    ptrs.push_back(nullptr);
    gdalErrorReset();
    if (impl->srs.importFromESRI(ptrs.data()) != OGRERR_NONE) {
        setStatus(status, Status::error(StatusCode::InvalidArgument,
                                        gdalErrorOr(QStringLiteral("Unreadable .prj file %1").arg(path))));
        return SpatialReference();
    }
    setStatus(status, Status::success());
    return SpatialReference(impl);
}

SpatialReference SpatialReference::fromEpsg(int code, Status* status)
{
    ensureGdal();
    auto impl = newImpl();
    gdalErrorReset();
    // Codes of zero or below are rejected before OGR is asked.
    if (code <= 0 || impl->srs.importFromEPSG(code) != OGRERR_NONE) {
        setStatus(status, Status::error(StatusCode::InvalidArgument,
                                        gdalErrorOr(QStringLiteral("Unknown EPSG code %1").arg(code))));
        return SpatialReference();
    }
    setStatus(status, Status::success());
    return SpatialReference(impl);
}

QString SpatialReference::name() const
{
    if (!m_impl)
        return QString();
    const char* n = m_impl->srs.GetName();
    return QString::fromUtf8(n ? n : "");
}

QString SpatialReference::wkt() const
{
    if (!m_impl)
        return QString();
    char* text = nullptr;
    // Exported in OGR's default WKT form. The buffer belongs to the caller and is freed with
    // CPLFree.
    m_impl->srs.exportToWkt(&text);
    const QString r = QString::fromUtf8(text ? text : "");
    CPLFree(text);
    return r;
}

int SpatialReference::epsgCode() const
{
    if (!m_impl)
        return 0;
    // Only the authority of the root node is read. The result is 0 when there is none or it is not
    // EPSG, and the name check ignores case.
    const char* auth = m_impl->srs.GetAuthorityName(nullptr);
    const char* code = m_impl->srs.GetAuthorityCode(nullptr);
    if (auth && code && EQUAL(auth, "EPSG"))
        return atoi(code);
    return 0;
}

bool SpatialReference::isSame(const SpatialReference& other) const
{
    // Two null references are the same; a null and a non-null are not. Otherwise OGR compares the
    // definitions, not the objects.
    if (!m_impl || !other.m_impl)
        return !m_impl && !other.m_impl;
    return m_impl->srs.IsSame(&other.m_impl->srs);
}

} // namespace gdb
