#pragma once
// Geometry of the geodatabase layer: points, multipoints, and lines and polygons made of parts of
// segments, where a circular arc keeps its true parameters (centre, radius, start angle and signed
// central angle). Spatial references come from WKT, an EPSG code or a .prj file, and a geometry can
// be projected from its spatial reference into another.

#include "platform/gdb/gdbtypes.h"

#include <QList>
#include <QString>
#include <cmath>
#include <limits>
#include <memory>

namespace gdb {

struct Point {
    double x = std::numeric_limits<double>::quiet_NaN();
    double y = std::numeric_limits<double>::quiet_NaN();
    // NaN for a two-dimensional geometry.
    double z = std::numeric_limits<double>::quiet_NaN();

    Point() = default;
    Point(double px, double py) : x(px), y(py) {}
    Point(double px, double py, double pz) : x(px), y(py), z(pz) {}
    bool isEmpty() const { return std::isnan(x) || std::isnan(y); }
    bool hasZ() const { return !std::isnan(z); }
};

enum class SegmentKind {
    Line = 13,         // the esri geometry type codes of segments
    CircularArc = 14,
};

struct Segment {
    SegmentKind kind = SegmentKind::Line;
    Point from;
    Point to;
    // Circular arcs only. An arc through three collinear points is "a line" (isLine): it has no
    // centre and no radius, and its middle is the middle of from and to.
    Point center;
    double radius = 0;
    double fromAngle = 0;       // radians, counter-clockwise from the x axis
    double centralAngle = 0;    // signed: positive counter-clockwise, +-2*pi for a full circle
    bool isLine = false;

    static Segment line(const Point& a, const Point& b);
    // The arc from a through m to b; a == b gives a full circle with m opposite a.
    static Segment arcThrough(const Point& a, const Point& m, const Point& b);

    bool isArc() const { return kind == SegmentKind::CircularArc && !isLine; }
    double length() const;
    // The point at the ratio 0..1 of the segment's length (clamped); z interpolated linearly.
    Point queryPoint(double ratio) const;
    // The middle point: of the arc for a true arc, else of the straight segment.
    Point middle() const { return queryPoint(0.5); }
};

struct Part {
    QList<Segment> segments;
    // The vertices: the from point of the first segment and the to point of every segment.
    QList<Point> vertices() const;
};

class SpatialReference;

class Geometry {
public:
    enum class Type {
        Null = 0,
        Point = 1,
        Multipoint = 2,
        Polyline = 3,
        Polygon = 4,
    };

    Geometry() = default;

    static Geometry point(const Point& p);
    static Geometry multipoint(const QList<Point>& points);
    static Geometry polyline(const QList<Part>& parts);
    static Geometry polygon(const QList<Part>& rings);
    // A polyline of one part through the given vertices.
    static Geometry polyline(const QList<Point>& vertices);
    // From WKT (also curves: CIRCULARSTRING, COMPOUNDCURVE, MULTICURVE, CURVEPOLYGON, MULTISURFACE).
    static Geometry fromWkt(const QString& wkt, Status* status = nullptr);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isEmpty() const;

    // Points of a point or a multipoint (one for a point).
    const QList<Point>& points() const { return m_points; }
    // Parts of a polyline, rings of a polygon.
    const QList<Part>& parts() const { return m_parts; }
    int partCount() const { return int(m_type == Type::Polyline || m_type == Type::Polygon ? m_parts.size() : m_points.size()); }

    double length() const;
    QString toWkt() const;

    // The spatial reference the coordinates are in; null when unknown.
    const SpatialReference& spatialReference() const;
    void setSpatialReference(const SpatialReference& sr);
    // Projects the coordinates into target. Fails when either reference is null or the
    // transformation is not possible; the geometry is then unchanged. Arcs are projected through
    // their from, middle and to points and rebuilt as arcs through the projected points.
    Status project(const SpatialReference& target);

private:
    Type m_type = Type::Null;
    QList<Point> m_points;
    QList<Part> m_parts;
    std::shared_ptr<const SpatialReference> m_sr;
};

// A coordinate reference system. Values share their definition; a default-made one is null.
class SpatialReference {
public:
    SpatialReference() = default;

    // Reads an esri .prj file (WKT in the esri dialect, also plain WKT).
    static SpatialReference fromPrjFile(const QString& path, Status* status = nullptr);
    static SpatialReference fromWkt(const QString& wkt, Status* status = nullptr);
    static SpatialReference fromEpsg(int code, Status* status = nullptr);

    bool isNull() const { return !m_impl; }
    QString name() const;
    QString wkt() const;
    // EPSG code when one is known, else 0.
    int epsgCode() const;
    bool isSame(const SpatialReference& other) const;

    struct Impl;
    const std::shared_ptr<const Impl>& impl() const { return m_impl; }
    explicit SpatialReference(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}

private:
    std::shared_ptr<const Impl> m_impl;
};

// The arc of three points as used by the readers that need it without building a segment:
// centre, radius, start angle and signed central angle. False when the points are collinear or
// coincide.
bool arc_parameters(const Point& a, const Point& m, const Point& b, Point* center, double* radius,
                    double* fromAngle, double* centralAngle);

} // namespace gdb
