// The entity scanner shared by the entity pass and the block pass of the DXF reader: group-code/value
// pairs, sections, one entity record at a time, and the points of each entity type (bulges, arcs,
// circles, ellipses, hatch boundaries).

#include "formats/datasourcedxfscanner.h"

#include "formats/datasourcedxftext.h"

#include "foundation/ansi.h"
#include "foundation/textfold.h"
#include "geodata/geometry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <numbers>

namespace dxf {

namespace {

constexpr double kPi = std::numbers::pi;

// Only blanks and tabs are cut; readLine has already removed the line break.
QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
    while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
    return v.sliced(b, e - b);
}

// An exact, case-sensitive match against the table. An empty text gives Empty, and any unlisted
// name gives Other.
EType kindOf(QByteArrayView t)
{
    struct Name {
        const char* text;
        EType kind;
    };
    static const Name names[] = {
        {"LINE", EType::Line},         {"POINT", EType::Point},     {"POLYLINE", EType::Polyline},
        {"VERTEX", EType::Vertex},     {"SEQEND", EType::Seqend},   {"LWPOLYLINE", EType::LwPolyline},
        {"ARC", EType::Arc},           {"CIRCLE", EType::Circle},   {"ELLIPSE", EType::Ellipse},
        {"SPLINE", EType::Spline},     {"SOLID", EType::Solid},     {"3DFACE", EType::Face3D},
        {"TEXT", EType::Text},         {"MTEXT", EType::MText},     {"INSERT", EType::Insert},
        {"HATCH", EType::Hatch},       {"LAYER", EType::Layer},     {"BLOCK", EType::Block},
        {"ENDBLK", EType::EndBlk},     {"SECTION", EType::Section}, {"ENDSEC", EType::EndSec},
        {"IMAGE", EType::Image},       {"WIPEOUT", EType::Wipeout}, {"ATTDEF", EType::AttDef},
        {"ATTRIB", EType::Attrib},
    };
    if (t.isEmpty()) return EType::Empty;
    for (const Name& n : names)
        if (t == QByteArrayView(n.text)) return n.kind;
    return EType::Other;
}

// The type names as shared strings, so that an entity does not allocate its type text.
QString typeText(QByteArrayView t, EType kind)
{
    // Built once on the first call, keyed by kind, from the same names that kindOf knows.
    static const QHash<int, QString> texts = [] {
        QHash<int, QString> h;
        const char* names[] = {"LINE",  "POINT", "POLYLINE", "VERTEX", "SEQEND", "LWPOLYLINE", "ARC",
                               "CIRCLE", "ELLIPSE", "SPLINE", "SOLID", "3DFACE", "TEXT", "MTEXT",
                               "INSERT", "HATCH", "LAYER", "BLOCK", "ENDBLK", "SECTION", "ENDSEC",
                               "IMAGE", "WIPEOUT", "ATTDEF", "ATTRIB"};
        for (const char* n : names) h.insert(int(kindOf(QByteArrayView(n))), QString::fromLatin1(n));
        return h;
    }();
    if (kind == EType::Empty) return QString();
    // Only the listed kinds share a string; an Other type is decoded from its bytes on each call.
    if (kind != EType::Other) return texts.value(int(kind));
    return ansi_decode(t);
}

constexpr double kTwoPi = 2 * kPi;

// An angle brought into [0, 2 pi) (an angle in that range stays as it is); false for one that is no
// number. fmod is exact, so a huge angle ends up where it points.
bool wrapAngle(double& a)
{
    // Example: -pi/2 is outside the range; fmod leaves -pi/2, and adding 2 pi gives 3 pi/2.
    if (!std::isfinite(a)) return false;
    if (a < 0 || a >= kTwoPi) {
        a = std::fmod(a, kTwoPi);
        if (a < 0) a += kTwoPi;
        // A tiny negative remainder plus 2 pi can round up to exactly 2 pi, which is outside the
        // range, so it becomes 0.
        if (!(a < kTwoPi)) a = 0;
    }
    return true;
}

// Start angle, end angle and arc point rule of the ELLIPSE reader for a circle of the major axis'
// length; also used for elliptic edges of hatch boundaries. False (no points) for angles or an axis
// that are no numbers.
bool circleArcOfEllipse(TPntArray& pts, double cx, double cy, double mx, double my, double start, double end,
                        int seq)
{
    const double r = std::hypot(mx, my);
    if (!std::isfinite(r) || !wrapAngle(start) || !wrapAngle(end)) return false;
    // m is the direction of the major axis. The start and end angles are mirrored (2 pi - angle)
    // and turned by m, so the points run clockwise in the plan.
    const double m = geometry_getAngle(mx, my);
    double mid = (start + end) / 2;
    if (end < start) mid += kPi;
    double s = kTwoPi - start + m;
    if (s < 0) s += kTwoPi;
    // Example with m = 0, start 0 and end pi/2: s = 2 pi and e = 3 pi/2, which becomes 7 pi/2; mid
    // = pi/4 gives h = 7 pi/4. The points lie at 0, -45 and -90 degrees.
    double e = kTwoPi - end + m;
    // Both lie in (m, m + 2 pi]: one turn brings e behind s.
    if (e < s) e += kTwoPi;
    const double h = kTwoPi - mid + m;
    auto norm = [](double a) {
        wrapAngle(a);
        return a;
    };
    // 0.01 degrees in radians.
    const double tol = 0.01 * kPi / 180;
    const double diff = std::fabs(norm(s) - norm(e));
    auto add = [&](double a, bool arc) {
        TPnt p;
        p.x = cx + r * std::cos(a);
        p.y = cy + r * std::sin(a);
        p.isArcPnt = arc;
        p.seqIndex = seq;
        pts.push_back(p);
    };
    // Equal angles, or angles a full turn apart, give a whole circle: five points a quarter turn
    // apart from s + pi/2 to s + 5 pi/2. The first and last points meet, and the second and fourth
    // are flagged as arc points.
    if (diff < tol || std::fabs(diff - kTwoPi) < tol) {
        for (int k = 1; k <= 5; ++k) add(s + k * kPi / 2, k == 2 || k == 4);
    } else {
        // A partial arc gives its start, the flagged middle h and its end.
        add(s, false);
        add(h, true);
        add(e, false);
    }
    return true;
}

// A true ellipse (minor-to-major ratio below 1) from parameter p1 to p2 (radians, counter-clockwise),
// sampled every 5 degrees of the parameter. False (no points) when the sweep is no number.
bool sampleEllipse(TPntArray& pts, double cx, double cy, double mx, double my, double ratio, double p1, double p2,
                   int seq)
{
    // The sweep is taken before p1 is wrapped, so wrapping p1 does not change it.
    double sweep = p2 - p1;
    if (!std::isfinite(sweep) || !wrapAngle(p1) || !std::isfinite(mx) || !std::isfinite(my)) return false;
    // A sweep of zero, or within 1e-9 of a full turn, is drawn as the whole ellipse.
    if (!(std::fabs(sweep) > 1e-12) || std::fabs(std::fabs(sweep) - kTwoPi) < 1e-9) sweep = kTwoPi;
    // Example: p1 = 3 pi/2 and p2 = pi/2 give a sweep of -pi, which becomes pi.
    if (sweep < 0) sweep += kTwoPi;
    if (sweep < 0 || sweep > kTwoPi) {
        sweep = std::fmod(sweep, kTwoPi);
        if (sweep < 0) sweep += kTwoPi;
        if (!(sweep > 1e-12)) sweep = kTwoPi;
    }
    // Steps of at most 5 degrees of the parameter, and at least 2 of them. A full turn gives 72
    // steps and 73 points.
    const int n = std::max(2, int(std::ceil(sweep / (5 * kPi / 180))));
    // The minor axis is the major axis turned a quarter turn counter-clockwise and scaled by
    // ratio.
    const double nx = -my * ratio, ny = mx * ratio;
    for (int i = 0; i <= n; ++i) {
        const double t = p1 + sweep * i / n;
        TPnt p;
        p.x = cx + std::cos(t) * mx + std::sin(t) * nx;
        p.y = cy + std::cos(t) * my + std::sin(t) * ny;
        p.seqIndex = seq;
        pts.push_back(p);
    }
    return true;
}

// The sweep of an ARC from its start to its end angle, counter-clockwise, in [0, 2 pi].
bool arcSweep(double start, double end, double& sweep)
{
    // Example: start 350 degrees and end 10 degrees give -340 degrees, which becomes 20 degrees.
    // Equal angles give a sweep of 0.
    sweep = end - start;
    if (!std::isfinite(sweep)) return false;
    if (sweep < 0) sweep += kTwoPi;
    if (sweep < 0 || sweep > kTwoPi) {
        sweep = std::fmod(sweep, kTwoPi);
        if (sweep < 0) sweep += kTwoPi;
    }
    return true;
}

// A ratio at or above 1 - 1e-9, and any ratio that is not positive (NaN included), is drawn as a
// circle.
bool isCircleRatio(double ratio) { return !(ratio < 1 - 1e-9) || !(ratio > 0); }

// The colour of a group 62 (colour index) or 420 (true colour) value; an unreadable value counts as 0.
int groupColour(int code, QByteArrayView value)
{
    // Note that 0 is also what an unreadable value becomes before it is mapped.
    int v = 0;
    if (!tryParseInteger(value, v)) v = 0;
    return code == 420 ? datasourceDxf_trueColor(v) : datasourceDxf_colorOfNumber(v);
}

// Whether a number beyond the range of a double is too large rather than too small: the C library's
// reading of it (in the C locale, whatever the process's) is then an infinity, else 0 or next to it.
bool isTooLarge(QByteArrayView t)
{
    // The locale is created once. strtod_l then reads '.' as the decimal point whatever the
    // process locale is.
    static const locale_t cLocale = ::newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return std::isinf(::strtod_l(t.toByteArray().constData(), nullptr, cLocale));
}

}  // namespace

bool tryParseNumber(QByteArrayView value, double& result, bool* tooLarge)
{
    // A leading '+' is removed because from_chars does not accept it.
    QByteArrayView t = trimmed(value);
    if (!t.isEmpty() && t[0] == '+') t = t.sliced(1);
    if (t.isEmpty()) return false;
    // from_chars takes "nan" and "inf", which are no DXF numbers.
    const char c0 = t[0] == '-' && t.size() > 1 ? t[1] : t[0];
    // Example: "1e999" overflows, so the result is 0 and *tooLarge is true. "1e-999" underflows,
    // so the result is 0 and *tooLarge is false. Both return true, because the whole text was
    // read.
    if (!((c0 >= '0' && c0 <= '9') || c0 == '.')) return false;
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, result);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow and underflow: the text is a number, only too large or too small. The value is 0;
        // tooLarge tells the two apart.
        result = 0;
        if (tooLarge && r.ptr == end)
            *tooLarge = isTooLarge(t);
        return r.ptr == end;
    }
    return r.ec == std::errc() && r.ptr == end;
}

// A leading '+' is removed as for numbers. A value outside the int range, or any trailing text,
// fails.
bool tryParseInteger(QByteArrayView value, int& result)
{
    QByteArrayView t = trimmed(value);
    if (!t.isEmpty() && t[0] == '+') t = t.sliced(1);
    if (t.isEmpty()) return false;
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, result);
    return r.ec == std::errc() && r.ptr == end;
}

// The error shows at most the first 40 characters of the trimmed value.
double parseNumber(QByteArrayView value, int code, bool* tooLarge)
{
    double v = 0;
    if (!tryParseNumber(value, v, tooLarge))
        throw DxfError(QStringLiteral("'%1' is not a valid floating point value (group %2)")
                           .arg(ansi_decode(trimmed(value).first(std::min<qsizetype>(40, trimmed(value).size()))))
                           .arg(code));
    return v;
}

int parseInteger(QByteArrayView value, int code)
{
    int v = 0;
    if (!tryParseInteger(value, v))
        throw DxfError(
            QStringLiteral("'%1' is not a valid integer value (group %2)").arg(ansi_decode(trimmed(value).first(std::min<qsizetype>(40, trimmed(value).size())))).arg(code));
    return v;
}

QString DxfEntity::handle() const { return ansi_decode(handleRaw); }

// The test is also true for NaN and infinities, which fmod turns into NaN. Example: 1e20 degrees
// is reduced into (-360, 360) before it is converted.
double radiansOf(double degrees)
{
    // Beyond this the fraction of a turn is lost anyway; fmod keeps the turn the value points to.
    if (!(std::fabs(degrees) <= 1e15)) degrees = std::fmod(degrees, 360.0);
    return degrees * kPi / 180;
}

bool DxfEntity::hasObjectCoordinates() const
{
    // Only these kinds go through the object plane. Every other kind is taken as world
    // coordinates.
    switch (kind) {
    case EType::LwPolyline: case EType::Circle: case EType::Arc: case EType::Text: case EType::Insert:
    case EType::Solid: case EType::Hatch:
        return true;
    case EType::Polyline:
        // 3D polylines (8), polygon meshes (16) and polyface meshes (64) are in world coordinates.
        return (polylineFlags & (8 | 16 | 64)) == 0;
    default:
        return false;
    }
}

// The arbitrary-axis rule: the object x axis is the world y axis (when the extrusion direction is
// close to the world z axis) or the world z axis crossed with the direction; the object y axis
// completes the right-handed system.
ObjectPlane objectPlaneOf(const double extrusion[3])
{
    // A zero or non-finite extrusion, and one pointing straight up the world z axis, keep the
    // default plane.
    ObjectPlane plane;
    double nx = extrusion[0], ny = extrusion[1], nz = extrusion[2];
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > 0) || !std::isfinite(length)) return plane;
    nx /= length;
    ny /= length;
    nz /= length;
    if (nx == 0 && ny == 0 && nz > 0) return plane;
    double ax, ay, az;
    // Example: the extrusion (0, 0, -1) is within 1/64 of the z axis. That gives A = (-1, 0, 0)
    // and B = (0, 1), a plane whose x axis is mirrored.
    if (std::fabs(nx) < 1.0 / 64 && std::fabs(ny) < 1.0 / 64) {
        ax = nz;  // world y x direction
        ay = 0;
        az = -nx;
    } else {
        ax = -ny;  // world z x direction
        ay = nx;
        az = 0;
    }
    const double al = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= al;
    ay /= al;
    az /= al;
    plane.ax = ax;
    plane.ay = ay;
    // B = N x A; its z is dropped because only the plan position is needed.
    plane.bx = ny * az - nz * ay;
    plane.by = nz * ax - nx * az;
    plane.nx = nx;
    plane.ny = ny;
    plane.isDrawingPlane = false;
    return plane;
}

// The direction (cos, sin) in the object plane is carried into the plan through A and B and
// measured again, in [0, 2 pi). In the mirrored plane, 0 becomes pi.
double ObjectPlane::planAngle(double angle) const
{
    if (isDrawingPlane) return angle;
    const double c = std::cos(angle), s = std::sin(angle);
    double a = std::atan2(c * ay + s * by, c * ax + s * bx);
    if (a < 0) a += kTwoPi;
    return a;
}

void placeInWorld(DxfEntity& r)
{
    // An INSERT is placed through insertPlacement instead, so that its points are not moved twice.
    if (!r.hasObjectCoordinates() || r.kind == EType::Insert) return;
    const ObjectPlane plane = objectPlaneOf(r.extrusion);
    if (plane.isDrawingPlane) return;
    for (TPnt& p : r.points) plane.toPlan(p.x, p.y, r.elevation);
    if (r.kind == EType::Text) r.rotation = plane.planAngle(r.rotation);
}

Placement insertPlacement(const DxfEntity& r)
{
    const ObjectPlane plane = objectPlaneOf(r.extrusion);
    const double c = std::cos(r.rotation), s = std::sin(r.rotation);
    Placement p;
    // In the insert's plane: p -> R (S p) + insertion point; then the plane into the plan.
    const double ra = c * r.xScale, rb = -s * r.yScale, rc = s * r.xScale, rd = c * r.yScale;
    p.a = plane.ax * ra + plane.bx * rc;
    p.b = plane.ax * rb + plane.bx * rd;
    p.c = plane.ay * ra + plane.by * rc;
    p.d = plane.ay * rb + plane.by * rd;
    p.dirA = plane.ax * c + plane.bx * s;
    p.dirB = -plane.ax * s + plane.bx * c;
    p.dirC = plane.ay * c + plane.by * s;
    p.dirD = -plane.ay * s + plane.by * c;
    // An insert without points is placed at the origin of its plane.
    double x = r.points.empty() ? 0 : r.points[0].x;
    double y = r.points.empty() ? 0 : r.points[0].y;
    plane.toPlan(x, y, r.elevation);
    p.tx = x;
    p.ty = y;
    p.rotation = r.rotation;
    p.textScale = r.xScale;
    p.turned = !plane.isDrawingPlane;
    return p;
}

// The result applies in first and then this placement: the matrices are multiplied, rotations
// added, text scales multiplied, and it is turned when either one is.
Placement Placement::after(const Placement& in) const
{
    Placement p;
    p.a = a * in.a + b * in.c;
    p.b = a * in.b + b * in.d;
    p.c = c * in.a + d * in.c;
    p.d = c * in.b + d * in.d;
    p.tx = a * in.tx + b * in.ty + tx;
    p.ty = c * in.tx + d * in.ty + ty;
    p.dirA = dirA * in.dirA + dirB * in.dirC;
    p.dirB = dirA * in.dirB + dirB * in.dirD;
    p.dirC = dirC * in.dirA + dirD * in.dirC;
    p.dirD = dirC * in.dirB + dirD * in.dirD;
    p.rotation = rotation + in.rotation;
    p.textScale = textScale * in.textScale;
    p.turned = turned || in.turned;
    return p;
}

double Placement::textAngle(double own) const
{
    // Without a plane turn, the angles simply add. Otherwise the text's direction is mapped
    // through the dir matrix and measured again, in [0, 2 pi).
    if (!turned) return rotation + own;
    const double c = std::cos(own), s = std::sin(own);
    double angle = std::atan2(dirC * c + dirD * s, dirA * c + dirB * s);
    if (angle < 0) angle += kTwoPi;
    return angle;
}

// The middle of the arc from p to (cx, cy): the chord's middle moved across the chord (at d -
// pi/2) by bulge times half the chord. Example: a chord of 2 with bulge 1 moves 1, the radius of a
// half circle.
TPnt bulgeMiddle(const TPnt& p, double cx, double cy, double bulge)
{
    const double c = std::hypot(cx - p.x, cy - p.y);
    const double d = geometry_getAngle(cx - p.x, cy - p.y);
    TPnt m;
    m.x = (p.x + cx) / 2 + (bulge * c / 2) * std::cos(d - kPi / 2);
    m.y = (p.y + cy) / 2 + (bulge * c / 2) * std::sin(d - kPi / 2);
    m.isArcPnt = true;
    m.seqIndex = p.seqIndex;
    return m;
}

DxfScanner::DxfScanner(const DxfFile& file, Pass pass)
    : m_file(file), m_data(file.bytes.constData()), m_size(file.bytes.size()), m_pass(pass)
{}

// A line ends at CR, LF or CR LF, and each counts as one break. The last line may have no break.
// The cursor moves behind the break, and its line counter goes up by one.
QByteArrayView DxfScanner::readLine(Cursor& c) const
{
    const qsizetype start = c.pos;
    qsizetype p = start;
    while (p < m_size && m_data[p] != '\n' && m_data[p] != '\r') ++p;
    const QByteArrayView line(m_data + start, p - start);
    if (p < m_size) {
        if (m_data[p] == '\r' && p + 1 < m_size && m_data[p + 1] == '\n')
            p += 2;
        else
            ++p;
    }
    c.pos = p;
    ++c.line;
    return line;
}

bool DxfScanner::readPair(Cursor& c, int& code, QByteArrayView& value) const
{
    // A pair needs two lines, so it stops when fewer than two remain. A code that is no integer
    // throws DxfError with its 1-based line.
    if (c.line >= m_file.lineCount - 1) return false;
    const qsizetype codeLine = c.line;
    const QByteArrayView codeText = readLine(c);
    if (!tryParseInteger(codeText, code))
        throw DxfError(QStringLiteral("'%1' is not a valid group code (line %2)")
                           .arg(ansi_decode(trimmed(codeText).first(std::min<qsizetype>(40, trimmed(codeText).size()))))
                           .arg(codeLine + 1));
    value = readLine(c);
    return true;
}

void DxfScanner::setNextType(QByteArrayView value)
{
    const QByteArrayView t = trimmed(value);
    m_nextKind = kindOf(t);
    m_nextType = typeText(t, m_nextKind);
}

QString DxfScanner::layerNameOf(QByteArrayView value)
{
    // Entities follow each other on the same layer: the decoded name is reused while the bytes repeat.
    if (value != QByteArrayView(m_lastLayerBytes) || m_lastLayerBytes.isNull()) {
        m_lastLayerBytes = value.toByteArray();
        if (m_lastLayerBytes.isNull()) m_lastLayerBytes = QByteArray("");
        m_lastLayerName = datasourceDxf_repairUtf8(ansi_decode(value));
    }
    return m_lastLayerName;
}

void DxfScanner::storeLayerColour(int colour)
{
    // Only a LAYER record's colour is stored, under its A-Z-lowered name, for the entities that
    // follow.
    if (m_rec.kind == EType::Layer) loadTables().layerColours.insert(text_lowerAZ(m_rec.name), colour);
}

double DxfScanner::parseCoordinate(QByteArrayView value, int code)
{
    // A coordinate beyond the range of a double reads as 0, and a too-large one marks the record.
    bool tooLarge = false;
    const double v = parseNumber(value, code, &tooLarge);
    if (tooLarge)
        m_rec.hasTooLargeCoordinate = true;
    return v;
}

void DxfScanner::addPoint(int corner)
{
    DxfEntity& r = m_rec;
    // IMAGE corners never become points.
    if (r.kind == EType::Image) return;
    if (r.lwpolyline) {
        // An LWPOLYLINE's bulge belongs to the vertex before it. It waits until the next vertex's
        // y arrives, and then an arc middle goes between the two.
        r.hasActiveBulge = r.hasPendingBulge;
        r.activeBulge = r.pendingBulge;
        r.activeAngle = r.pendingAngle;
        r.hasPendingBulge = false;
    }
    const double x = r.xs[corner];
    if (r.hasActiveBulge && !r.points.empty()) r.points.push_back(bulgeMiddle(r.points.back(), x, r.y, r.activeBulge));
    // In polyline mode the POLYLINE's own 10/20 (vertexCount 0) is no point; only the vertices
    // give points.
    if (!r.polylineMode || r.vertexCount > 0) {
        TPnt p;
        p.x = x;
        p.y = r.y;
        r.points.push_back(p);
    }
}

void DxfScanner::applyGroup(int code, QByteArrayView value, Cursor& c)
{
    // Codes not listed here leave the record as it is.
    switch (code) {
    case 0:
        startNextEntity(value, c);
        break;
    case 1: case 2: case 5: case 6: case 8: case 9:
        applyTextGroup(code, value);
        break;
    case 10: case 11: case 12: case 13: case 20: case 21: case 22: case 23: case 30: case 38:
    case 210: case 220: case 230:
        applyCoordinateGroup(code, value);
        break;
    case 40: case 41: case 42: case 43: case 44: case 45: case 50: case 51:
        applyMeasureGroup(code, value);
        break;
    case 62: case 420:
        applyColourGroup(code, value);
        break;
    case 70: case 71: case 72: case 73:
        applyFlagGroup(code, value);
        break;
    default:
        break;
    }
}

void DxfScanner::startNextEntity(QByteArrayView value, Cursor& c)
{
    DxfEntity& r = m_rec;
    setNextType(value);
    m_lastZeroKind = m_nextKind;
    // Inside a POLYLINE each group 0 counts a vertex, so the first VERTEX makes vertexCount 1.
    if (r.polylineMode) ++r.vertexCount;
    // A bulge read on the previous VERTEX becomes active when the next VERTEX or SEQEND starts.
    if (m_nextKind == EType::Vertex || m_nextKind == EType::Seqend) {
        r.hasActiveBulge = r.hasPendingBulge;
        r.activeBulge = r.pendingBulge;
        r.activeAngle = r.pendingAngle;
        r.hasPendingBulge = false;
    }
    // SEQEND ends the polyline, and so does ENDSEC, so that a polyline with no SEQEND cannot
    // swallow what follows.
    if (m_nextKind == EType::Seqend || m_nextKind == EType::EndSec) r.polylineMode = false;
    if (m_nextKind == EType::Section) readSectionStart(c);
}

// It reads the section's name pair and then the pair after it. m_lastCode and the next type come
// from that second pair, so readGroups stops there when it is a group 0.
void DxfScanner::readSectionStart(Cursor& c)
{
    int code = 0;
    QByteArrayView value;
    if (!readPair(c, code, value)) return;
    if (code == 2) {
        const QByteArrayView name = trimmed(value);
        if (name == "ENTITIES") m_inEntities = true;
        if (name == "BLOCKS") m_inBlocks = true;
    }
    if (!readPair(c, code, value)) return;
    m_lastCode = code;
    setNextType(value);
    m_lastZeroKind = m_nextKind;
    // The HEADER section starts with its first variable name.
    if (code == 9) m_awaitAcadVer = trimmed(value) == "$ACADVER";
}

void DxfScanner::applyTextGroup(int code, QByteArrayView value)
{
    DxfEntity& r = m_rec;
    switch (code) {
    case 1:
        r.text = decodeGroup1(value, m_drawingIsUtf8);
        r.hasText = !value.isEmpty();
        if (m_awaitAcadVer) {
            m_awaitAcadVer = false;
            const QByteArrayView v = trimmed(value);
            // AC1021 (AutoCAD 2007) and later write their texts in UTF-8.
            m_drawingIsUtf8 = v.size() >= 6 && v.startsWith("AC") && QByteArray(v.data(), v.size()) >= "AC1021";
        }
        break;
    case 2:
        r.name = ansi_decode(trimmed(value));
        if (r.kind == EType::Layer) r.name = datasourceDxf_repairUtf8(r.name);
        break;
    case 5:
        // The vertices of a POLYLINE have handles of their own; the element keeps the POLYLINE's.
        if (!(r.polylineMode && r.vertexCount > 0)) r.handleRaw = value;
        break;
    case 6: {
        const QString t = ansi_decode(trimmed(value));
        // "Continuous" in any case is stored as no line type.
        r.lineType = text_sameText(t, u"continuous") ? QString() : t;
        break;
    }
    case 8:
        r.layerName = layerNameOf(value);
        break;
    case 9:
        m_awaitAcadVer = trimmed(value) == "$ACADVER";
        break;
    default:
        break;
    }
}

void DxfScanner::applyCoordinateGroup(int code, QByteArrayView value)
{
    DxfEntity& r = m_rec;
    // Only SOLID and 3DFACE use the third and fourth corners (12/22, 13/23); other kinds ignore
    // those codes.
    const bool fourCorners = r.kind == EType::Solid || r.kind == EType::Face3D;
    switch (code) {
    case 12:
    case 13:
        if (!fourCorners) break;
        [[fallthrough]];
    case 10:
    case 11:
        // Each x waits in the register of its code for the y of the same point (20 for 10, 21 for 11
        // ...), whatever the order of the codes.
        r.xs[code - 10] = parseCoordinate(value, code);
        break;
    case 22:
    case 23:
        if (!fourCorners) break;
        [[fallthrough]];
    case 20:
    case 21:
        r.y = parseCoordinate(value, code);
        // Each y adds the point, taking the x from its own register (21 takes xs[1]).
        addPoint(code - 20);
        break;
    case 30:
    case 38: {
        // The height of the entity's plane (only entities in object coordinates use it).
        double v = 0;
        if (tryParseNumber(value, v)) r.elevation = v;
        break;
    }
    case 210:
    case 220:
    case 230: {
        double v = 0;
        if (!tryParseNumber(value, v)) v = 0;
        // A vertex's extrusion is ignored, so the POLYLINE keeps its own.
        if (!(r.polylineMode && r.vertexCount > 0)) r.extrusion[(code - 210) / 10] = v;
        break;
    }
    default:
        break;
    }
}

void DxfScanner::applyMeasureGroup(int code, QByteArrayView value)
{
    DxfEntity& r = m_rec;
    switch (code) {
    case 40: {
        const double v = parseNumber(value, code);
        r.radius = v;
        // Group 40 fills both the radius and the text size; the record's kind decides which one is
        // read later.
        r.textSize = v * 1.7;
        break;
    }
    case 41:
        r.xScale = parseNumber(value, code);
        break;
    case 42: {
        const double v = parseNumber(value, code);
        r.yScale = v;
        // A bulge counts only in a polyline or a closed record, and only when it is not 0. The
        // included angle is 4 atan(bulge): bulge 1 gives pi, a half circle.
        if ((r.polylineMode || r.lwpolyline || r.closed) && v != 0) {
            r.hasPendingBulge = true;
            r.pendingBulge = v;
            r.pendingAngle = 4 * std::atan(v);
        }
        break;
    }
    case 43:
        r.width = parseNumber(value, code);
        break;
    case 44:
    case 45: {
        double v = 0;
        // Array spacing is kept only for an INSERT; an unreadable value leaves it unchanged.
        if (r.kind == EType::Insert && tryParseNumber(value, v)) (code == 44 ? r.columnSpacing : r.rowSpacing) = v;
        break;
    }
    case 50: {
        const double v = radiansOf(parseNumber(value, code));
        r.startAngle = v;
        // Group 50 is both an arc's start angle and a text's or insert's rotation.
        r.rotation = v;
        break;
    }
    case 51:
        r.endAngle = radiansOf(parseNumber(value, code));
        break;
    default:
        break;
    }
}

void DxfScanner::applyColourGroup(int code, QByteArrayView value)
{
    m_rec.colour = groupColour(code, value);
    storeLayerColour(m_rec.colour);
}

void DxfScanner::applyFlagGroup(int code, QByteArrayView value)
{
    DxfEntity& r = m_rec;
    const int v = parseInteger(value, code);
    switch (code) {
    case 70:
        if (v & 1) r.closed = true;
        // A VERTEX whose flags are exactly 16 takes back the point its coordinates just added.
        if (m_lastZeroKind == EType::Vertex && v == 16 && !r.points.empty()) r.points.pop_back();
        // Only the POLYLINE header's flags are kept, not the vertices'.
        if (r.kind == EType::Polyline && r.vertexCount == 0) r.polylineFlags = v;
        // For an INSERT, 70 and 71 are its column and row counts, at least 1.
        if (r.kind == EType::Insert) r.columns = std::max(v, 1);
        break;
    case 71: {
        static const char* const att[] = {"LT", "CT", "RT", "LC", "CC", "RC", "LB", "CB", "RB"};
        // Values 1 to 9 map to a two-letter attachment; 5, for example, gives "CC". Other values
        // keep the default.
        if (v >= 1 && v <= 9) r.attachment = QString::fromLatin1(att[v - 1]);
        if (r.kind == EType::Insert) r.rows = std::max(v, 1);
        break;
    }
    case 72:
        // textJust holds a horizontal letter, then a vertical one, starting from "LB": 72 = 2
        // gives "RB", and 73 = 3 then gives "RT".
        if (v == 1) r.textJust[0] = u'C';
        if (v == 2) r.textJust[0] = u'R';
        break;
    case 73:
        if (v == 2) r.textJust[1] = u'C';
        if (v == 3) r.textJust[1] = u'T';
        break;
    default:
        break;
    }
}

// It takes the cursor by value: it looks ahead over the entity's groups up to the next group 0 and
// leaves m_cur where it was, so the kind's own reader reads the same groups again.
void DxfScanner::readEntityHeader(Cursor c)
{
    int code = 0;
    QByteArrayView value;
    bool hasElevation = false;
    while (readPair(c, code, value)) {
        if (code == 0) break;
        // The plane: the first height (the centre's, or the elevation point's of a HATCH) and the
        // extrusion direction.
        double v = 0;
        if (code == 30 && !hasElevation && tryParseNumber(value, v)) {
            m_rec.elevation = v;
            hasElevation = true;
        }
        if (code == 210 || code == 220 || code == 230) m_rec.extrusion[(code - 210) / 10] = tryParseNumber(value, v) ? v : 0;
        if (code == 5) m_rec.handleRaw = value;
        if (code == 8) m_rec.layerName = layerNameOf(value);
        if (code == 62 || code == 420) m_rec.colour = groupColour(code, value);
    }
}

// Without both centre coordinates, or without a positive radius, the circle gets no points.
void DxfScanner::readCircle(Cursor& c)
{
    double cx = kNaN, cy = kNaN, radius = 0;
    int code = 0;
    QByteArrayView value;
    while (readPair(c, code, value)) {
        if (code == 0) {
            setNextType(value);
            break;
        }
        if (code == 10) cx = parseCoordinate(value, code);
        if (code == 20) cy = parseCoordinate(value, code);
        if (code == 40) radius = parseNumber(value, code);
        // Group 39 is parsed only so that an unreadable value throws like the others.
        if (code == 39) parseNumber(value, code);
    }
    if (std::isnan(cx) || std::isnan(cy) || !(radius > 0)) return;
    // East, south, west, north and east again: a closed ring whose second and fourth points are
    // flagged as arc points.
    const double xs[] = {cx + radius, cx, cx - radius, cx, cx + radius};
    const double ys[] = {cy, cy - radius, cy, cy + radius, cy};
    for (int i = 0; i < 5; ++i) {
        TPnt p;
        p.x = xs[i];
        p.y = ys[i];
        p.isArcPnt = i == 1 || i == 3;
        m_rec.points.push_back(p);
    }
}

void DxfScanner::readEllipse(Cursor& c)
{
    double cx = kNaN, cy = kNaN, mx = kNaN, my = kNaN, start = 0, end = 0;
    double ratio = 1, p1 = 0, p2 = 2 * kPi;
    int code = 0;
    QByteArrayView value;
    while (readPair(c, code, value)) {
        if (code == 0) {
            setNextType(value);
            break;
        }
        switch (code) {
        case 10: cx = parseCoordinate(value, code); break;
        case 20: cy = parseCoordinate(value, code); break;
        case 11: mx = parseCoordinate(value, code); break;
        case 21: my = parseCoordinate(value, code); break;
        case 40: ratio = parseNumber(value, code); break;
        case 41: p1 = parseNumber(value, code); break;
        case 42: p2 = parseNumber(value, code); break;
        case 50: start = radiansOf(parseNumber(value, code)); break;
        case 51: end = radiansOf(parseNumber(value, code)); break;
        case 39: parseNumber(value, code); break;
        default: break;
        }
    }
    // Without both the centre and the major axis end, the ellipse gets no points.
    if (std::isnan(cx) || std::isnan(cy) || std::isnan(mx) || std::isnan(my)) return;
    // An ellipse whose angles or parameters are no numbers gets no points.
    if (isCircleRatio(ratio))
        circleArcOfEllipse(m_rec.points, cx, cy, mx, my, start, end, 0);
    else
        sampleEllipse(m_rec.points, cx, cy, mx, my, ratio, p1, p2, 0);
}

namespace {

// The boundary paths of a HATCH as they are read: each path is one part of the points, made of
// polyline vertices or line edges (with bulges) and elliptic arc edges; a path is closed when it ends.
struct HatchBoundary {
    explicit HatchBoundary(TPntArray& points) : pts(points) {}

    // It writes straight into the record's points; seqIndex carries the part number.
    TPntArray& pts;
    int part = 0;
    size_t partStart = 0;
    int edgeKind = -1;
    double x = kNaN, y = kNaN, x2 = kNaN, y2 = kNaN, bulge = kNaN, start = 0, ratio = 1;

    void closePart()
    {
        // A part with an edge kind and at least one point is closed when its last point lies more
        // than 0.001 from its first: an arc middle is added first if a bulge is pending. The next
        // part then starts behind it.
        if (edgeKind >= 0 && pts.size() > partStart) {
            const TPnt first = pts[partStart];
            const TPnt last = pts.back();
            if (std::hypot(first.x - last.x, first.y - last.y) > 0.001) {
                if (!std::isnan(bulge)) pts.push_back(bulgeMiddle(last, first.x, first.y, bulge));
                TPnt p = first;
                p.isArcPnt = false;
                pts.push_back(p);
            }
        }
        ++part;
        partStart = pts.size();
        edgeKind = -1;
        bulge = kNaN;
    }

    // A vertex or edge start without its x (no group 10 before) adds no point.
    void addVertex()
    {
        // Only edge kinds 0 and 1 add vertices. The bulge is used up by the vertex whether it was
        // drawn or not.
        if ((edgeKind == 0 || edgeKind == 1) && !std::isnan(x)) {
            const bool hadPoint = pts.size() > partStart;
            if (!std::isnan(bulge) && hadPoint) pts.push_back(bulgeMiddle(pts.back(), x, y, bulge));
            TPnt p;
            p.x = x;
            p.y = y;
            p.seqIndex = part;
            pts.push_back(p);
        }
        bulge = kNaN;
    }

    void addEllipseEdge(double end)
    {
        // The end angle (51) completes an elliptic edge. The centre and major axis are reset so
        // that they cannot feed the next edge.
        if (edgeKind != 3) return;
        if (!std::isnan(x) && !std::isnan(y) && !std::isnan(x2) && !std::isnan(y2)) {
            if (isCircleRatio(ratio))
                circleArcOfEllipse(pts, x, y, x2, y2, start, end, part);
            else
                sampleEllipse(pts, x, y, x2, y2, ratio, start, end, part);
        }
        x = y = x2 = y2 = kNaN;
    }
};

// An ARC's centre becomes three or five points along it; an arc without a sweep is dropped.
void sampleArc(DxfEntity& r)
{
    double sweep = 0;
    double start = r.startAngle;
    // An ARC record holds only its centre. A sweep up to pi gives 3 points and a larger one gives
    // 5, with the odd ones flagged as arc points. Example: start 0 and sweep 3 pi/2 give points at
    // 0, 3 pi/8, 3 pi/4, 9 pi/8 and 3 pi/2.
    if (r.points.size() == 1 && arcSweep(r.startAngle, r.endAngle, sweep) && wrapAngle(start)) {
        const TPnt centre = r.points[0];
        r.points.clear();
        const int n = sweep <= kPi ? 2 : 4;
        for (int i = 0; i <= n; ++i) {
            const double a = start + i * sweep / n;
            TPnt p;
            p.x = centre.x + r.radius * std::cos(a);
            p.y = centre.y + r.radius * std::sin(a);
            p.isArcPnt = i % 2 == 1;
            r.points.push_back(p);
        }
    } else {
        // Any other number of points, or angles that are no numbers, empty the record's type, so
        // it reaches the consumer as Empty.
        r.type.clear();
        r.kind = EType::Empty;
    }
}

}  // namespace

void DxfScanner::readHatch(Cursor& c)
{
    HatchBoundary h(m_rec.points);
    int code = 0;
    QByteArrayView value;
    while (readPair(c, code, value)) {
        switch (code) {
        case 0:
        // A group 0 and a group 97 both close the current path.
        case 97:
            h.closePart();
            break;
        case 72:
            h.edgeKind = parseInteger(value, code);
            h.ratio = 1;
            break;
        case 10: h.x = parseCoordinate(value, code); break;
        case 11: h.x2 = parseCoordinate(value, code); break;
        case 21:
            h.y2 = parseCoordinate(value, code);
            // A group 21 drops any pending bulge.
            h.bulge = kNaN;
            break;
        case 20:
            h.y = parseCoordinate(value, code);
            h.addVertex();
            break;
        case 40:
            if (h.edgeKind == 3) h.ratio = parseNumber(value, code);
            break;
        case 42: {
            const double v = parseNumber(value, code);
            // A bulge under 0.0001 is treated as a straight edge.
            h.bulge = std::fabs(v) < 0.0001 ? kNaN : v;
            break;
        }
        case 50: h.start = radiansOf(parseNumber(value, code)); break;
        case 51: h.addEllipseEdge(radiansOf(parseNumber(value, code))); break;
        default:
            break;
        }
        // The closing group 0 names the next entity, and reading stops there.
        if (code == 0) {
            setNextType(value);
            break;
        }
    }
}

// It returns true for CIRCLE, ELLIPSE and HATCH, which have readers of their own; every other kind
// is read group by group.
bool DxfScanner::startRecord()
{
    DxfEntity& r = m_rec;
    // Reset the record; radius, angles, text size and the coordinate registers carry over.
    r.type = m_nextType;
    r.kind = m_nextKind;
    r.startLine = m_cur.line;
    r.layerName.clear();
    r.handleRaw = QByteArrayView();
    r.colour = -1;
    r.lineType.clear();
    r.width = kNaN;
    r.name.clear();
    r.text.clear();
    r.hasText = false;
    r.textJust = QStringLiteral("LB");
    r.attachment = QStringLiteral("LB");
    r.xScale = r.yScale = 1.0;
    r.rotation = 0;
    // The default extrusion (0, 0, 1) is the drawing plane itself.
    r.extrusion[0] = r.extrusion[1] = 0;
    r.extrusion[2] = 1;
    r.elevation = 0;
    r.polylineFlags = 0;
    r.columns = r.rows = 1;
    r.columnSpacing = r.rowSpacing = 0;
    r.polylineMode = r.lwpolyline = r.closed = false;
    r.hasTooLargeCoordinate = false;
    r.vertexCount = 0;
    r.hasPendingBulge = r.hasActiveBulge = false;
    r.points.clear();

    switch (r.kind) {
    case EType::Polyline:
        r.polylineMode = true;
        break;
    case EType::LwPolyline:
        r.lwpolyline = true;
        break;
    case EType::Circle:
    case EType::Ellipse:
    case EType::Hatch:
        return true;
    case EType::Spline:
    case EType::Solid:
    case EType::Face3D:
        r.closed = true;
        break;
    case EType::Text:
        r.textSize = 1.0;
        break;
    default:
        break;
    }
    return false;
}

void DxfScanner::readOwnEntity()
{
    // The header pass and the kind's reader both start from the entity's first group.
    readEntityHeader(m_cur);
    if (m_rec.kind == EType::Circle)
        readCircle(m_cur);
    else if (m_rec.kind == EType::Ellipse)
        readEllipse(m_cur);
    else
        readHatch(m_cur);
    // Those readers stop on a group 0 and have already read the next type, so the record ends
    // there.
    m_lastCode = 0;
    m_lastZeroKind = m_nextKind;
}

void DxfScanner::readGroups(qsizetype lineCount)
{
    // It reads until a group 0 ends the record. In polyline mode the VERTEX and SEQEND records are
    // folded into the POLYLINE until SEQEND ends the mode.
    do {
        int code = 0;
        QByteArrayView value;
        if (!readPair(m_cur, code, value)) break;
        m_lastCode = code;
        applyGroup(code, value, m_cur);
    } while ((m_lastCode != 0 || m_rec.polylineMode) && m_cur.line < lineCount - 1);
}

void DxfScanner::walk(const std::function<bool(DxfEntity&)>& consumer)
{
    m_cur = Cursor();
    m_cur.pos = std::min(m_file.start, m_size);
    // A byte-order mark makes the texts UTF-8 whatever $ACADVER says.
    if (m_file.start > 0) m_drawingIsUtf8 = true;
    const qsizetype lineCount = m_file.lineCount;
    // Each pass of the loop builds one record in m_rec and hands it to the consumer; false from
    // the consumer stops the walk.
    while (m_cur.line < lineCount - 1) {
        if (startRecord())
            readOwnEntity();
        else
            readGroups(lineCount);
        if (m_rec.kind == EType::Arc) sampleArc(m_rec);
        if (!consumer(m_rec)) return;
        // The section flags are cleared only after the consumer has seen the record before ENDSEC.
        if (m_lastCode == 0 && m_nextKind == EType::EndSec) m_inEntities = m_inBlocks = false;
    }
}

void applyFinalPointRules(DxfEntity& r, bool closeHatch)
{
    TPntArray& pts = r.points;
    const bool closable =
        r.kind == EType::Polyline || r.kind == EType::LwPolyline || (closeHatch && r.kind == EType::Hatch);
    // A closed polyline (or a hatch, when asked) gets its first point again at its end. The
    // closing arc's radius is half the chord over sin(angle/2); bulge 1 (angle pi) gives half the
    // chord.
    if (r.closed && closable && !pts.empty()) {
        const TPnt first = pts.front();
        if (r.hasPendingBulge) {
            const TPnt last = pts.back();
            const double radius =
                (std::hypot(first.x - last.x, first.y - last.y) / 2) / std::cos(kPi / 2 - r.pendingAngle / 2);
            double x = 0, y = 0;
            if (datasourceDxf_getArcPointFromRadius(x, y, last.x, last.y, first.x, first.y, -radius)) {
                TPnt m;
                m.x = x;
                m.y = y;
                m.isArcPnt = true;
                pts.push_back(m);
            }
        }
        TPnt p = first;
        p.isArcPnt = false;
        pts.push_back(p);
    }
    if (r.kind == EType::Solid && pts.size() == 4) {
        const TPnt p0 = pts[0], p1 = pts[1], p2 = pts[2], p3 = pts[3];
        // The third and fourth corners of a SOLID are swapped, so the outline runs round. It is
        // closed back to p0 unless the original third corner lies within 0.001 of p0.
        pts = {p0, p1, p3, p2};
        if (std::hypot(p2.x - p0.x, p2.y - p0.y) > 0.001) pts.push_back(p0);
    }
    if (r.kind == EType::Face3D && pts.size() == 4) pts.push_back(pts[0]);
    // A TEXT with a second point keeps only that second point.
    if (r.kind == EType::Text && pts.size() > 1) {
        const TPnt second = pts[1];
        pts.assign(1, second);
    }
    if (r.kind == EType::MText && pts.size() > 1) {
        // An MTEXT's second point is a direction: it becomes the rotation, and only the insertion
        // point is kept.
        r.rotation = geometry_getAngle(pts[1].x, pts[1].y);
        pts.resize(1);
    }
}

}  // namespace dxf
