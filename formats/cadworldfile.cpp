/*
 * Reads the CAD world sidecar of a drawing and turns it into a similarity transformation.
 * datasourceDxf_readCadWorldFile tries the ".wld" file first through readWld, which parses two
 * control-point links and passes them to datasourceDxf_getTransformFromControlPoints. Only when
 * that fails does it try the ".inf" file through readInf, which reads the six values by key.
 * Not-a-number marks a missing transformation: every field when no sidecar can be read, or pivotX
 * alone when the ".inf" file has no pivotx. The out-parameter overloads only unpack the struct.
 */
#include "formats/cadworldfile.h"

#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "geodata/geometry.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text before the first sep (all of it when there is none); rest receives what follows sep.
QString cutAt(const QString& text, QChar sep, QString& rest)
{
    // Example: cutAt("1,2 3,4", ',', rest) returns "1" and sets rest to "2 3,4".
    const qsizetype pos = text.indexOf(sep);
    if (pos < 0) {
        rest.clear();
        return text;
    }
    rest = text.mid(pos + 1);
    return text.left(pos);
}

// One link "x1,y1 x2,y2": drawing point and world point.
void parseLink(const QString& line, double& cx, double& cy, double& wx, double& wy)
{
    QString rest, rest2, rest3;
    // Trace for "10,20 1000,2000": cx 10, then cy 20, then wx 1000, then wy 2000. A missing or
    // non-numeric part gives 0.
    cx = strings_strToFloatDef(cutAt(line, u',', rest), 0);
    cy = strings_strToFloatDef(cutAt(rest, u' ', rest2), 0);
    wx = strings_strToFloatDef(cutAt(rest2, u',', rest3), 0);
    wy = strings_strToFloatDef(rest3, 0);
}

bool readWld(const QString& fileName, CadWorldTransform& t)
{
    const QString path = fileFunc_findExistingFile(fileName);
    if (path.isEmpty()) return false;
    try {
        TStringList lines;
        strings_loadAnsiTextFile(lines, path);
        // With fewer than two lines the caller falls back to the ".inf" file. Lines after the
        // second are ignored.
        if (lines.count() < 2) return false;
        double c1x, c1y, w1x, w1y, c2x, c2y, w2x, w2y;
        parseLink(lines[0], c1x, c1y, w1x, w1y);
        parseLink(lines[1], c2x, c2y, w2x, w2y);
        t = datasourceDxf_getTransformFromControlPoints(c1x, c1y, w1x, w1y, c2x, c2y, w2x, w2y);
        return true;
    } catch (...) {
        return false;
    }
}

bool readInf(const QString& fileName, CadWorldTransform& t)
{
    const QString path = fileFunc_findExistingFile(fileName);
    if (path.isEmpty()) return false;
    try {
        TStringList lines;
        strings_loadAnsiTextFile(lines, path);
        auto key = [&](const char* name, double missing) {
            // Looks up the value of the key=value line with that name; a missing key or a
            // non-number gives the stated default.
            return strings_strToFloatDef(lines.value(QString::fromLatin1(name)).trimmed(), missing);
        };
        // Without pivotx there is no transformation. A file that names the pivot but leaves out the
        // other keys (or writes no number) means no offset, no turn and the scale 1, not values that
        // would turn every coordinate and size into not-a-number.
        t = {key("pivotx", kNaN), key("pivoty", 0), key("offsetx", 0), key("offsety", 0), key("scale", 1),
             key("angle", 0)};
        // Returns true even without pivotx, so the caller returns this result with pivotX
        // not-a-number instead of trying further.
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

CadWorldTransform datasourceDxf_getTransformFromControlPoints(double c1x, double c1y, double w1x, double w1y,
                                                              double c2x, double c2y, double w2x, double w2y)
{
    CadWorldTransform t{0, 0, 0, 0, 1, 0};
    // d1 and d2 are the distances between the two drawing points and between the two world points.
    const double d1 = std::hypot(c2x - c1x, c2y - c1y);
    const double d2 = std::hypot(w2x - w1x, w2y - w1y);
    // A zero distance would divide by zero or give no direction, so the identity is kept.
    // Not-a-number inputs fail this test as well.
    if (d1 > 0 && d2 > 0) {
        t.pivotX = c1x;
        t.pivotY = c1y;
        // With the pivot at c1, the point c1 maps to c1 + (w1 - c1) = w1. Example: c1 (0,0), w1
        // (100,200), c2 (10,0), w2 (100,220) gives offset (100,200) and scale 20/10 = 2.
        t.offsetX = w1x - c1x;
        t.offsetY = w1y - c1y;
        t.scale = d2 / d1;
        t.angle = geometry_getAngle(w2x - w1x, w2y - w1y) - geometry_getAngle(c2x - c1x, c2y - c1y);
    }
    return t;
}

CadWorldTransform datasourceDxf_readCadWorldFile(const QString& fileName)
{
    // Starts as all not-a-number; readWld and readInf overwrite it only once their values are
    // complete.
    CadWorldTransform t{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    // An empty name yields no transformation without touching the file system.
    if (fileName.isEmpty()) return t;
    if (readWld(fileFunc_changeFileExt(fileName, QStringLiteral(".wld")), t)) return t;
    if (readInf(fileFunc_changeFileExt(fileName, QStringLiteral(".inf")), t)) return t;
    return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
}

void datasourceDxf_readCadWorldFile(const QString& fileName, double& pivotX, double& pivotY, double& offsetX,
                                    double& offsetY, double& scale, double& angle)
{
    const CadWorldTransform t = datasourceDxf_readCadWorldFile(fileName);
    pivotX = t.pivotX;
    pivotY = t.pivotY;
    offsetX = t.offsetX;
    offsetY = t.offsetY;
    scale = t.scale;
    angle = t.angle;
}

void datasourceDxf_getTransformFromControlPoints(double& pivotX, double& pivotY, double& offsetX, double& offsetY,
                                                 double& scale, double& angle, double c1x, double c1y, double w1x,
                                                 double w1y, double c2x, double c2y, double w2x, double w2y)
{
    const CadWorldTransform t = datasourceDxf_getTransformFromControlPoints(c1x, c1y, w1x, w1y, c2x, c2y, w2x, w2y);
    pivotX = t.pivotX;
    pivotY = t.pivotY;
    offsetX = t.offsetX;
    offsetY = t.offsetY;
    scale = t.scale;
    angle = t.angle;
}
