#pragma once
// The CAD workspace of the geodatabase layer: a drawing (".dgn" MicroStation V7, ".dwg" AutoCAD R2000,
// read with GDAL's DGN and CAD drivers) seen as the five feature classes of a CAD workspace, read in one
// pass over the drawing.
//
// Classes: every feature of the drawing belongs to one class by its geometry: texts (a LABEL style or a
// text value at a point) to Annotation, points (and the zero-length lines DGN draws points with) to
// Point, lines and curves to Polyline, surfaces to Polygon, polyhedral surfaces and TINs to MultiPatch;
// a geometry collection to the class of its first member that has one. Features without geometry
// belong to none and are not read.
//
// Fields of a class: the fields of the drawing's layers (in their order, each name once, A-Z folded),
// then the drawing attributes a CAD class has, where the drivers give them under another name or
// inside the feature's style: "Layer" (the DGN level, or the drawing layer), "Color" (the colour
// index), for Annotation "Text", "Height", "TxtFont", "TxtAngle" and "TxtJust" (Left, Center or
// Right). A field the drivers already give is not added twice. Values are the drivers' field values
// as text (an empty text when unset), "Height" and "TxtAngle" as numbers (null when the style gives
// none).
//
// Colour: the colour the drivers resolve through the drawing's colour table: the feature style's
// colour (pen, else label, else brush), else the R, G, B list of a "Color" field.
//
// Shapes: a feature's geometry with true arcs (a circular string's arcs as arcs through its points);
// a collection (other than the multi types), a polyhedral surface and a TIN give the shapes of their
// members in order. A point drawn as a zero-length line is a point. The components of a DGN complex
// chain (element type 12), which the driver gives as parts of their own, are one part when they meet.

#include "platform/gdb/gdbgeometry.h"
#include "platform/gdb/gdbtypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace gdb {

enum class CadClass {
    Point = 0,
    Polyline,
    Polygon,
    MultiPatch,
    Annotation,
};
inline constexpr int cadClassCount = 5;

struct CadFeature {
    qint64 oid = 0;                         // the feature id
    CadClass featureClass = CadClass::Point;
    QVariantList values;                    // one per field of the class (CadDrawing::fieldNames)
    int color = 0;                          // red + 256 green + 65536 blue; 0 when the drawing gives none
    QList<Geometry> shapes;
};

// A drawing open for reading. Handles share the open drawing; a default-made one is null.
class CadDrawing {
public:
    CadDrawing() = default;

    // Opens a drawing read-only. Its file is read whole first (a file that cannot be opened gives a
    // null handle and Failed with the reason; a read error later is kept in readFailure). A drawing
    // the drivers cannot read (DGN V8, DWG of another version,
    // anything else) gives a null handle and Failed, with a message that says what can be read and,
    // where it applies, which drivers are missing and what the driver said.
    static CadDrawing open(const QString& path, Status* status = nullptr);

    bool isNull() const { return !m_impl; }
    // Why the drawing's file could not be read to its end ('Cannot read file "/d/plan.dgn" after byte
    // 4096. Input/output error'); empty when it was read whole. The drawing then holds the features of
    // the bytes read before the error.
    QString readFailure() const;
    QStringList fieldNames(CadClass featureClass) const;
    // The number of features of the drawing, of every class and of none.
    qint64 featureCount() const;
    // The features taken from the drawing so far, those of no class included.
    qint64 featuresRead() const;
    // The next feature of a class, in the drawing's order; false at the end.
    bool next(CadFeature* feature);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// True for the names a CAD workspace opens: ".dgn" and ".dwg" (any name while drivers are set for
// tests).
bool cad_isDrawingName(const QString& path);
// How many features have been taken from drawings since the start (for tests: a drawing is read once
// per load).
qint64 cad_featureReadCount();
// Test seam: opens drawings with these GDAL drivers instead (for example "CSV", to read geometries the
// DGN writer cannot make), whatever the file's extension. Empty: DGN and CAD.
void cad_setDriversForTests(const QStringList& drivers);

} // namespace gdb
