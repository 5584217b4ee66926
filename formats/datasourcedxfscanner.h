#pragma once
// The entity scanner shared by the entity pass and the block pass of the DXF reader: group-code/value
// pairs, sections, one entity record at a time, the points of each entity type, and the planes and
// placements of entities and block content.

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <limits>
#include <stdexcept>

#include "formats/datasourcedxffile.h"
#include "geodata/geodata.h"

namespace dxf {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A damaged pair (a group code or a number that cannot be read) ends the walk.
class DxfError : public std::runtime_error {
public:
    explicit DxfError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A placement of block content: a point p goes to L p + t (x' = a x + b y + tx, y' = c x + d y + ty).
// Texts turn by `rotation` and grow by `textScale` while every plane met is the drawing plane; once
// an insert lies in a plane of another direction (`turned`), their direction is the image of their
// own direction under `dirA`..`dirD` (the turns and plane changes without the scales).
struct Placement {
    double a = 1, b = 0, c = 0, d = 1;
    double tx = 0, ty = 0;
    double dirA = 1, dirB = 0, dirC = 0, dirD = 1;
    double rotation = 0;
    double textScale = 1;
    bool turned = false;

    void apply(double& x, double& y) const
    {
        const double px = x;
        x = a * px + b * y + tx;
        y = c * px + d * y + ty;
    }
    // This placement after `inner`: inner first, then this.
    Placement after(const Placement& inner) const;
    // The same placement moved by (dx, dy) after it.
    Placement shifted(double dx, double dy) const
    {
        Placement p = *this;
        p.tx += dx;
        p.ty += dy;
        return p;
    }
    // A text's angle (radians) from its own angle in the placed content.
    double textAngle(double own) const;
};

// Arc middle point of the bulge between P and C.
TPnt bulgeMiddle(const TPnt& p, double cx, double cy, double bulge);

// The plan images of an entity's object coordinate axes (the arbitrary-axis rule of its extrusion
// direction): a point (x, y) at height z of its plane lies at x * (ax, ay) + y * (bx, by) + z * (nx, ny).
struct ObjectPlane {
    double ax = 1, ay = 0, bx = 0, by = 1, nx = 0, ny = 0;
    bool isDrawingPlane = true;  // extrusion (0, 0, 1): object and world coordinates are the same

    void toPlan(double& x, double& y, double z) const
    {
        const double px = x;
        x = px * ax + y * bx + z * nx;
        y = px * ay + y * by + z * ny;
    }
    // The plan angle of a direction at `angle` in the plane (unchanged in the drawing plane).
    double planAngle(double angle) const;
};
ObjectPlane objectPlaneOf(const double extrusion[3]);

enum class Pass { Entities, Blocks };

// Entity types the scanner treats specially.
enum class EType {
    Other, Empty, Line, Point, Polyline, Vertex, Seqend, LwPolyline, Arc, Circle, Ellipse, Spline, Solid,
    Face3D, Text, MText, Insert, Hatch, Layer, Block, EndBlk, Section, EndSec, Image, Wipeout, AttDef, Attrib
};

struct DxfEntity {
    QString type;
    EType kind = EType::Empty;
    qsizetype startLine = 0;
    QString layerName;
    QByteArrayView handleRaw;  // group 5 as written (a view into the cached file)
    int colour = -1;
    QString lineType;
    double width = kNaN;
    QString name;  // group 2: block name of an INSERT or BLOCK, name of a LAYER record
    QString text;
    bool hasText = false;
    double textSize = 1.0;
    QString textJust = QStringLiteral("LB");
    QString attachment = QStringLiteral("LB");
    double xScale = 1.0;
    double yScale = 1.0;
    double rotation = 0;
    double radius = 0;
    double startAngle = 0;
    double endAngle = 0;
    double extrusion[3] = {0, 0, 1};  // groups 210, 220, 230
    double elevation = 0;             // group 30 or 38: the height of the entity's plane
    int polylineFlags = 0;            // group 70 of a POLYLINE itself
    // An INSERT's array: groups 70 (columns), 71 (rows), 44 and 45 (their spacing).
    int columns = 1;
    int rows = 1;
    double columnSpacing = 0;
    double rowSpacing = 0;
    // The coordinate registers of groups 10 to 13 (the x of the point that group 20 to 23 completes)
    // and the last y.
    double xs[4] = {0, 0, 0, 0};
    double y = 0;
    bool polylineMode = false;
    bool lwpolyline = false;
    bool closed = false;
    // A coordinate (groups 10 to 13, 20 to 23) was beyond the range of a double: its value is 0, and
    // the entity is left out.
    bool hasTooLargeCoordinate = false;
    int vertexCount = 0;
    bool hasPendingBulge = false;
    double pendingBulge = 0;
    double pendingAngle = 0;
    bool hasActiveBulge = false;
    double activeBulge = 0;
    double activeAngle = 0;
    TPntArray points;

    QString handle() const;
    // Whether the entity's coordinates lie in the plane of its extrusion direction (object
    // coordinates) rather than in world coordinates.
    bool hasObjectCoordinates() const;
};

// Entities left out because a coordinate of theirs is beyond the range of a double.
struct LeftOutEntities {
    int count = 0;
    qsizetype firstLine = 0; // the number (from 1) of the line that holds the first one's type name

    void note(const DxfEntity& rec)
    {
        if (count++ == 0 || rec.startLine < firstLine)
            firstLine = rec.startLine;
    }
    void add(const LeftOutEntities& other)
    {
        if (other.count > 0 && (count == 0 || other.firstLine < firstLine))
            firstLine = other.firstLine;
        count += other.count;
    }
};

// Puts the points (and a text's rotation) of an entity with object coordinates into world
// coordinates; other entities stay as they are.
void placeInWorld(DxfEntity& rec);
// The placement of an INSERT's content: its scales, its turn and its insertion point in its plane.
Placement insertPlacement(const DxfEntity& rec);
// Angles in radians from degrees; a huge value is taken modulo a full turn first, so that the result
// is always a number.
double radiansOf(double degrees);

// Walks the cached lines entity by entity and hands each entity to the consumer, which returns false to
// end the walk. Throws DxfError on a damaged pair.
class DxfScanner {
public:
    DxfScanner(const DxfFile& file, Pass pass);
    void walk(const std::function<bool(DxfEntity&)>& consumer);

    bool inEntities() const { return m_inEntities; }
    bool inBlocks() const { return m_inBlocks; }
    const QString& nextType() const { return m_nextType; }
    EType nextKind() const { return m_nextKind; }
    int lastCode() const { return m_lastCode; }
    // The line the walk reads next (after an error: the line after the one that failed).
    qsizetype lineIndex() const { return m_cur.line; }

private:
    struct Cursor {
        qsizetype pos = 0;
        qsizetype line = 0;
    };
    QByteArrayView readLine(Cursor& c) const;
    // Reads one pair at the cursor; false when fewer than two lines remain.
    bool readPair(Cursor& c, int& code, QByteArrayView& value) const;
    void setNextType(QByteArrayView value);
    // One group of the current entity; code 0 starts the next entity (and may read a section's
    // first pairs through c).
    void applyGroup(int code, QByteArrayView value, Cursor& c);
    void startNextEntity(QByteArrayView value, Cursor& c);
    void readSectionStart(Cursor& c);
    // Texts and names: 1 text, 2 name, 5 handle, 6 line type, 8 layer, 9 header variable.
    void applyTextGroup(int code, QByteArrayView value);
    // Points (10 to 13 with 20 to 23), the plane's height (30, 38) and extrusion (210, 220, 230).
    void applyCoordinateGroup(int code, QByteArrayView value);
    // Radius and text size, scales, bulge, width, array spacing, angles (40 to 45, 50, 51).
    void applyMeasureGroup(int code, QByteArrayView value);
    // 62 colour index, 420 true colour.
    void applyColourGroup(int code, QByteArrayView value);
    // 70 flags and array columns, 71 attachment and array rows, 72 and 73 justification.
    void applyFlagGroup(int code, QByteArrayView value);
    // A coordinate group's number (parseNumber); one beyond the range of a double marks the entity.
    double parseCoordinate(QByteArrayView value, int code);
    void addPoint(int corner);
    void readEntityHeader(Cursor c);
    void readCircle(Cursor& c);
    void readEllipse(Cursor& c);
    void readHatch(Cursor& c);
    // Resets the record for the entity whose type was read last; true when that entity has a reader
    // of its own (circle, ellipse, hatch).
    bool startRecord();
    void readOwnEntity();
    // The entity's groups, up to the next code 0 (or the end of a POLYLINE's vertices).
    void readGroups(qsizetype lineCount);
    QString layerNameOf(QByteArrayView value);
    void storeLayerColour(int colour);

    const DxfFile& m_file;
    const char* m_data;
    qsizetype m_size;
    Pass m_pass;
    Cursor m_cur;
    QString m_nextType;
    EType m_nextKind = EType::Empty;
    EType m_lastZeroKind = EType::Empty;
    int m_lastCode = 0;
    bool m_inEntities = false;
    bool m_inBlocks = false;
    bool m_awaitAcadVer = false;
    bool m_drawingIsUtf8 = false;
    QByteArray m_lastLayerBytes;
    QString m_lastLayerName;
    DxfEntity m_rec;
};

// The closing, SOLID, 3DFACE, TEXT and MTEXT point rules applied to an entity that is kept.
void applyFinalPointRules(DxfEntity& rec, bool closeHatch);
// Throws DxfError. A number beyond the range of a double reads as 0; tooLarge (when given) is set for
// one too large, and left as it is for one too small to tell from 0.
double parseNumber(QByteArrayView value, int code, bool* tooLarge = nullptr);
int parseInteger(QByteArrayView value, int code);
bool tryParseInteger(QByteArrayView value, int& result);
bool tryParseNumber(QByteArrayView value, double& result, bool* tooLarge = nullptr);

}  // namespace dxf
