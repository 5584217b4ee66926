// The CAD workspace: a drawing opened with GDAL's DGN and CAD drivers, its features sorted into the
// five classes, their fields, style attributes, colours and shapes.

#include "platform/gdb/gdbcad.h"
#include "platform/gdb/gdbprivate.h"
#include "platform/gdb/gdbruntime.h"

#include "platform/wholefile.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <ogr_featurestyle.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace gdb {

namespace {

// When not empty, open asks GDAL for these drivers instead of DGN and CAD and lets them read the
// path themselves, and cad_isDrawingName accepts any path.
QStringList g_testDrivers;
// Counts every feature fetched by next across all drawings, including features that fall in no
// class; read by cad_featureReadCount.
qint64 g_featureReads = 0;

// --- style ---------------------------------------------------------------------------------------

// What a feature's style says about its colour and text.
struct FeatureStyle {
    bool hasColor = false;
    int color = 0;   // red + 256 green + 65536 blue
    bool isLabel = false;
    QString text;
    QString font;
    bool hasSize = false;
    double size = 0;
    bool hasAngle = false;
    double angle = 0;   // degrees
    int anchor = 0;     // 1 to 12, 0 = not given
};

// Parses a style colour string with the tool's own parser and packs it as red + 256 green + 65536
// blue, dropping the alpha. It returns false and leaves color unchanged for null or empty text or
// a string the parser rejects. Example: 255, 128, 0 gives 255 + 32768 = 33023.
bool colorFromText(OGRStyleTool* tool, const char* text, int& color)
{
    if (!text || !*text)
        return false;
    int r = 0, g = 0, b = 0, a = 0;
    if (!tool->GetRGBFromString(text, r, g, b, a))
        return false;
    color = r + 256 * g + 65536 * b;
    return true;
}

// The colours a style gives, by the tool that gives them.
struct StyleColors {
    // Each flag records the first colour of its kind; later tools of the same kind are ignored, so
    // the first pen, label or brush colour wins.
    bool hasPen = false, hasLabel = false, hasBrush = false;
    int pen = 0, label = 0, brush = 0;
};

// Marks the style as a label and copies only the parameters the label states explicitly; each
// getter sets isDefault anew, so one flag serves every call. The label's fore colour is kept only
// when no earlier label gave one.
void readLabel(OGRStyleLabel* label, FeatureStyle& style, StyleColors& colors)
{
    GBool isDefault = TRUE;
    style.isLabel = true;
    const char* t = label->TextString(isDefault);
    if (!isDefault && t)
        style.text = QString::fromUtf8(t);
    const double size = label->Size(isDefault);
    if (!isDefault) {
        style.hasSize = true;
        style.size = size;
    }
    const char* f = label->FontName(isDefault);
    if (!isDefault && f)
        style.font = QString::fromUtf8(f);
    const double angle = label->Angle(isDefault);
    if (!isDefault) {
        style.hasAngle = true;
        style.angle = angle;
    }
    const int anchor = label->Anchor(isDefault);
    if (!isDefault)
        style.anchor = anchor;
    const char* c = label->ForeColor(isDefault);
    if (!isDefault && !colors.hasLabel)
        colors.hasLabel = colorFromText(label, c, colors.label);
}

// Walks the parts of the feature's style string and collects label details and the first pen,
// label and brush colours. A feature with no style string, or one the manager cannot parse, gets
// the empty style, so hasColor stays false and the caller falls back to the Color field.
FeatureStyle readStyle(OGRFeature* feature)
{
    FeatureStyle style;
    if (!feature->GetStyleString())
        return style;
    OGRStyleMgr manager;
    if (!manager.InitFromFeature(feature))
        return style;
    StyleColors colors;
    for (int i = 0; i < manager.GetPartCount(); ++i) {
        // GetPart hands back a new tool that the caller owns; the unique_ptr deletes it on each
        // pass.
        std::unique_ptr<OGRStyleTool> tool(manager.GetPart(i));
        if (!tool)
            continue;
        // Asks for measures in ground units at scale 1, so label sizes come back in drawing units
        // rather than in the tool's default unit.
        tool->SetUnit(OGRSTUGround, 1.0);
        GBool isDefault = TRUE;
        switch (tool->GetType()) {
        case OGRSTCPen: {
            auto* pen = static_cast<OGRStylePen*>(tool.get());
            const char* c = pen->Color(isDefault);
            if (!isDefault && !colors.hasPen)
                colors.hasPen = colorFromText(pen, c, colors.pen);
            break;
        }
        case OGRSTCBrush: {
            auto* brush = static_cast<OGRStyleBrush*>(tool.get());
            const char* c = brush->ForeColor(isDefault);
            if (!isDefault && !colors.hasBrush)
                colors.hasBrush = colorFromText(brush, c, colors.brush);
            break;
        }
        case OGRSTCLabel:
            readLabel(static_cast<OGRStyleLabel*>(tool.get()), style, colors);
            break;
        default:
            break;
        }
    }
    style.hasColor = colors.hasPen || colors.hasLabel || colors.hasBrush;
    // Pen beats label beats brush whatever order the parts come in; a style with a brush part and
    // then a pen part takes the pen colour.
    style.color = colors.hasPen ? colors.pen : colors.hasLabel ? colors.label : colors.hasBrush ? colors.brush : 0;
    return style;
}

// The CAD driver gives the entity colour as a field "Color" holding the list R, G, B.
void rgbFromField(OGRFeature* feature, FeatureStyle& style)
{
    // Used only when the style gave no colour. Any list that is not exactly three integers, each 0
    // to 255, is ignored and leaves the style without a colour.
    const int i = feature->GetFieldIndex("Color");
    if (i < 0 || !feature->IsFieldSetAndNotNull(i) || feature->GetFieldDefnRef(i)->GetType() != OFTIntegerList)
        return;
    int count = 0;
    const int* rgb = feature->GetFieldAsIntegerList(i, &count);
    if (!rgb || count != 3)
        return;
    for (int k = 0; k < 3; ++k)
        if (rgb[k] < 0 || rgb[k] > 255)
            return;
    style.hasColor = true;
    style.color = rgb[0] + 256 * rgb[1] + 65536 * rgb[2];
}

// Horizontal justification of an OGR label anchor (1-3 bottom, 4-6 centre, 7-9 top, 10-12 baseline;
// left, centre, right within each).
QString justificationText(int anchor)
{
    // Anchors outside 1 to 12, including 0 for not given, count as Left. Example: anchor 5 gives
    // (5 - 1) % 3 = 1, Center; 9 gives 2, Right; 10 gives 0, Left.
    if (anchor < 1 || anchor > 12)
        return QStringLiteral("Left");
    switch ((anchor - 1) % 3) {
    case 1:
        return QStringLiteral("Center");
    case 2:
        return QStringLiteral("Right");
    default:
        return QStringLiteral("Left");
    }
}

QString fieldText(OGRFeature* feature, const char* name)
{
    // An absent field and a field that is unset or null both give the empty string, so callers
    // cannot tell them apart.
    const int i = feature->GetFieldIndex(name);
    if (i < 0 || !feature->IsFieldSetAndNotNull(i))
        return QString();
    return QString::fromUtf8(feature->GetFieldAsString(i));
}

// --- classes and shapes --------------------------------------------------------------------------

bool isPointLikeLine(const OGRGeometry* g)
{
    // A line string with at least one vertex whose vertices all share the first vertex's X and Y;
    // Z is not compared, so a single-vertex line counts.
    if (wkbFlatten(g->getGeometryType()) != wkbLineString)
        return false;
    const OGRLineString* line = g->toLineString();
    if (line->getNumPoints() < 1)
        return false;
    for (int i = 1; i < line->getNumPoints(); ++i)
        if (line->getX(i) != line->getX(0) || line->getY(i) != line->getY(0))
            return false;
    return true;
}

// The class of a geometry; -1 for none.
int classOf(const OGRGeometry* g, bool hasText)
{
    // Null and empty geometries have no class. Points, multipoints and lines that collapse to one
    // spot become Annotation when the feature has text, otherwise Point.
    if (!g || g->IsEmpty())
        return -1;
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    if (t == wkbPoint || t == wkbMultiPoint || isPointLikeLine(g))
        return int(hasText ? CadClass::Annotation : CadClass::Point);
    switch (t) {
    case wkbLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiLineString:
    case wkbMultiCurve:
        return int(CadClass::Polyline);
    case wkbPolygon:
    case wkbCurvePolygon:
    case wkbMultiPolygon:
    case wkbMultiSurface:
        return int(CadClass::Polygon);
    case wkbPolyhedralSurface:
    case wkbTIN:
    case wkbTriangle:
        return int(CadClass::MultiPatch);
    default:
        break;
    }
    // A collection takes the class of its first member that has one, tried in order with hasText
    // false, so text never makes a collection an annotation.
    if (OGR_GT_IsSubClassOf(t, wkbGeometryCollection)) {
        const OGRGeometryCollection* collection = g->toGeometryCollection();
        for (int i = 0; i < collection->getNumGeometries(); ++i) {
            const int c = classOf(collection->getGeometryRef(i), false);
            if (c >= 0)
                return c;
        }
    }
    return -1;
}

// Flattens a geometry into shapes: a multipoint becomes one multipoint shape, surfaces and
// collections are split into their members recursively, and other types are converted directly.
// Null and empty geometries add nothing.
void appendShapes(const OGRGeometry* g, QList<Geometry>& shapes)
{
    if (!g || g->IsEmpty())
        return;
    const OGRwkbGeometryType t = wkbFlatten(g->getGeometryType());
    switch (t) {
    case wkbMultiPoint: {
        // Empty members are no points.
        const OGRMultiPoint* multipoint = g->toMultiPoint();
        QList<Point> points;
        for (const OGRPoint* p : *multipoint)
            if (!p->IsEmpty())
                points.append(geometryFromOgr(p).points().value(0));
        shapes.append(Geometry::multipoint(points));
        return;
    }
    case wkbPoint:
    case wkbLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiLineString:
    case wkbMultiCurve:
    case wkbPolygon:
    case wkbCurvePolygon:
    case wkbTriangle:
    case wkbMultiPolygon:
    case wkbMultiSurface:
        shapes.append(geometryFromOgr(g));
        return;
    case wkbPolyhedralSurface:
    case wkbTIN: {
        const OGRPolyhedralSurface* surface = g->toPolyhedralSurface();
        for (int i = 0; i < surface->getNumGeometries(); ++i)
            appendShapes(surface->getGeometryRef(i), shapes);
        return;
    }
    default:
        break;
    }
    if (OGR_GT_IsSubClassOf(t, wkbGeometryCollection)) {
        const OGRGeometryCollection* collection = g->toGeometryCollection();
        for (int i = 0; i < collection->getNumGeometries(); ++i)
            appendShapes(collection->getGeometryRef(i), shapes);
        return;
    }
    // Any other type is tried in its linear form; getLinearGeometry returns a new geometry owned
    // here.
    std::unique_ptr<OGRGeometry> linear(g->getLinearGeometry());
    // Recursing only when the type changed stops endless recursion on a type that linearizes to
    // itself; such a geometry adds no shape.
    if (linear && wkbFlatten(linear->getGeometryType()) != t)
        appendShapes(linear.get(), shapes);
}

bool meet(const Point& a, const Point& b)
{
    // Exact comparison with no tolerance, so ends that differ by rounding do not meet.
    return a.x == b.x && a.y == b.y;
}

// The components of a complex chain as one part when each starts where the one before ends.
void joinChain(QList<Geometry>& shapes)
{
    QList<Part> parts;
    for (const Geometry& shape : shapes) {
        if (shape.type() != Geometry::Type::Polyline)
            return;
        for (const Part& part : shape.parts())
            if (!part.segments.isEmpty())
                parts.append(part);
    }
    if (parts.size() < 2)
        return;
    Part chain = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (!meet(parts[i].segments.first().from, chain.segments.last().to))
            return;
        chain.segments.append(parts[i].segments);
    }
    shapes = {Geometry::polyline(QList<Part>{chain})};
}

QList<Geometry> shapesOf(const OGRGeometry* g, CadClass featureClass, bool isChain)
{
    QList<Geometry> shapes;
    // A point or annotation drawn as a collapsed line becomes a single point at its first vertex.
    if ((featureClass == CadClass::Point || featureClass == CadClass::Annotation) && isPointLikeLine(g)) {
        const OGRLineString* line = g->toLineString();
        shapes.append(Geometry::point(Point(line->getX(0), line->getY(0))));
        return shapes;
    }
    appendShapes(g, shapes);
    // Only chains of the Polyline class are joined; other classes keep their separate shapes.
    if (featureClass == CadClass::Polyline && isChain)
        joinChain(shapes);
    return shapes;
}

// --- fields --------------------------------------------------------------------------------------

// Where a field's value comes from.
enum class Source { Field, Layer, Color, Text, Height, Font, Angle, Just };

struct ClassField {
    QString name;
    QByteArray driverName;   // Field only
    Source source = Source::Field;
};

// Names are compared with platform_sameAZ, so the first field of a given name wins and later ones
// are dropped.
bool hasField(const std::vector<ClassField>& fields, const QString& name)
{
    for (const ClassField& f : fields)
        if (platform_sameAZ(f.name, name))
            return true;
    return false;
}

// Every class gets the union of the fields of all layers, in layer order, followed by the derived
// attributes. A derived attribute is added only if no driver field already has its name, so a
// driver field called Color stays a Field and hides the derived colour.
std::vector<ClassField> fieldsOf(GDALDataset& ds, CadClass featureClass)
{
    std::vector<ClassField> fields;
    for (OGRLayer* layer : ds.GetLayers()) {
        const OGRFeatureDefn* defn = layer->GetLayerDefn();
        for (int i = 0; i < defn->GetFieldCount(); ++i) {
            const char* driverName = defn->GetFieldDefn(i)->GetNameRef();
            const QString name = QString::fromUtf8(driverName);
            if (!hasField(fields, name))
                fields.push_back({name, QByteArray(driverName), Source::Field});
        }
    }
    auto addAttribute = [&](const char* name, Source source) {
        if (!hasField(fields, QString::fromLatin1(name)))
            fields.push_back({QString::fromLatin1(name), QByteArray(), source});
    };
    addAttribute("Layer", Source::Layer);
    addAttribute("Color", Source::Color);
    if (featureClass == CadClass::Annotation) {
        addAttribute("Text", Source::Text);
        addAttribute("Height", Source::Height);
        addAttribute("TxtFont", Source::Font);
        addAttribute("TxtAngle", Source::Angle);
        addAttribute("TxtJust", Source::Just);
    }
    return fields;
}

// Produces one value per field, in the order of the class's field list.
QVariant valueOf(const ClassField& field, OGRFeature* feature, const FeatureStyle& style, const QString& textField,
                 const QString& layerName)
{
    switch (field.source) {
    case Source::Field:
        return fieldText(feature, field.driverName.constData());
    case Source::Layer:
        // When the layer defines a Level field its value is used even if unset, giving the empty
        // string, rather than falling back to the layer name.
        return feature->GetFieldIndex("Level") >= 0 ? fieldText(feature, "Level") : layerName;
    case Source::Color:
        return fieldText(feature, "ColorIndex");
    case Source::Text:
        // The Text field takes precedence over the label's text string.
        return textField.isEmpty() ? style.text : textField;
    case Source::Height:
        // Height and angle are null values, not zero, when the label does not give them.
        return style.hasSize ? QVariant(style.size) : QVariant();
    case Source::Font:
        return style.font;
    case Source::Angle:
        return style.hasAngle ? QVariant(style.angle) : QVariant();
    case Source::Just:
        return justificationText(style.anchor);
    }
    // Reached only for a value outside the enumeration.
    return QVariant();
}

} // namespace

// --- the drawing -----------------------------------------------------------------------------------

// A file of GDAL's memory file system holding the bytes of a drawing, removed with it.
struct MemoryFile {
    // Empty when no memory file was created; the destructor then removes nothing. Copying is
    // deleted so the file is removed once.
    QByteArray name;
    MemoryFile() = default;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile()
    {
        if (!name.isEmpty())
            VSIUnlink(name.constData());
    }
};

struct CadDrawing::Impl {
    // Declared before the dataset: removed after it is closed.
    std::unique_ptr<MemoryFile> memory;
    std::unique_ptr<GDALDataset, GdalDatasetCloser> ds;
    QString readFailure; // why the drawing's file could not be read to its end; empty when it was
    // Built once at open, one list per class; fieldNames and the values read by next both follow
    // this order.
    std::vector<ClassField> fields[cadClassCount];
    // The sum of the layers' counts, with a negative (unknown) count taken as zero.
    qint64 featureCount = 0;
    // Counts every feature fetched, including those read returns false for.
    qint64 featuresRead = 0;
    // The layer cursor for next: layerStarted says whether the current layer was reset and its
    // name taken.
    int layerIndex = 0;         // the layer read now
    bool layerStarted = false;
    QString layerName;

    // The feature as a feature of its class; false when it belongs to none.
    bool read(OGRFeature* feature, const QString& layerName, CadFeature* out) const;
};

bool CadDrawing::Impl::read(OGRFeature* feature, const QString& layerName, CadFeature* out) const
{
    const OGRGeometry* geometry = feature->GetGeometryRef();
    FeatureStyle style = readStyle(feature);
    if (!style.hasColor)
        rgbFromField(feature, style);
    const QString textField = fieldText(feature, "Text");
    // A feature counts as text when its label has a non-empty string or its Text field is
    // non-empty.
    const bool hasText = (style.isLabel && !style.text.isEmpty()) || !textField.isEmpty();
    const int featureClass = classOf(geometry, hasText);
    if (featureClass < 0)
        return false;
    out->oid = feature->GetFID();
    out->featureClass = CadClass(featureClass);
    out->color = style.hasColor ? style.color : 0;
    out->values.clear();
    for (const ClassField& field : fields[featureClass])
        out->values.append(valueOf(field, feature, style, textField, layerName));
    // A Type field whose text is exactly 12 marks the feature as a chain whose components are
    // joined.
    out->shapes = shapesOf(geometry, out->featureClass, fieldText(feature, "Type") == u"12");
    return true;
}

CadDrawing CadDrawing::open(const QString& path, Status* status)
{
    runtime_bind();
    ensureGdal();
    std::vector<QByteArray> names;
    // The driver list must end with a null pointer for GDALOpenEx; names holds the bytes the
    // pointers refer to, so it must outlive the open call.
    for (const QString& d : g_testDrivers.isEmpty() ? QStringList{QStringLiteral("DGN"), QStringLiteral("CAD")}
                                                    : g_testDrivers)
        names.push_back(d.toLatin1());
    std::vector<const char*> drivers;
    for (const QByteArray& n : names)
        drivers.push_back(n.constData());
    drivers.push_back(nullptr);
    // A drawing of the real drivers is read whole through the one whole-file read, so that a read
    // error at any byte is seen (the drivers take a short read for the end of the drawing); the
    // drivers read it from memory. The drivers of the tests read their files themselves.
    auto memory = std::make_unique<MemoryFile>();
    QString readFailure;
    QByteArray openName = path.toUtf8();
    if (g_testDrivers.isEmpty()) {
        PlatformFileRead read = platform_readWholeFile(path);
        // A file that cannot be opened fails at once; a file read only in part is still opened,
        // and the failure text is kept for readFailure.
        if (!read.opened) {
            setStatus(status, Status::error(StatusCode::Failed, platform_readFailureText(path, read)));
            return CadDrawing();
        }
        readFailure = platform_readFailureText(path, read);
        // The counter gives each open its own memory path, even for files of the same name opened
        // at the same time.
        static QAtomicInteger<quint64> counter;
        memory->name = QByteArrayLiteral("/vsimem/inspexcad/") + QByteArray::number(++counter) + '/'
                     + QFileInfo(path).fileName().toUtf8();
        const vsi_l_offset length = vsi_l_offset(read.bytes.size());
        // At least one byte is allocated so an empty file still gets a buffer.
        auto* copy = static_cast<GByte*>(VSIMalloc(std::max<size_t>(size_t(length), 1)));
        if (!copy) {
            // Clearing the name stops the destructor from removing a file that was never created.
            memory->name.clear();
            setStatus(status, Status::error(StatusCode::Failed, QStringLiteral("Out of memory reading \"%1\"").arg(path)));
            return CadDrawing();
        }
        std::memcpy(copy, read.bytes.constData(), size_t(length));
        // The TRUE flag hands the buffer to the memory file system, which frees it when the file
        // is removed; closing the handle leaves the file in place.
        VSIFCloseL(VSIFileFromMemBuffer(memory->name.constData(), copy, length, TRUE));
        openName = memory->name;
    }
    // Errors during the open are silenced; the last message is taken before the handler is
    // restored and is added to the failure text.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    GDALDatasetH handle =
        GDALOpenEx(openName.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers.data(), nullptr, nullptr);
    const QString reason = QString::fromUtf8(CPLGetLastErrorMsg());
    CPLPopErrorHandler();
    if (!handle) {
        QStringList missing;
        // DGN and CAD are checked whatever drivers were asked for, so the message names the real
        // drivers that are missing.
        for (const char* d : {"DGN", "CAD"})
            if (!runtime_hasDriver(QString::fromLatin1(d)))
                missing << QString::fromLatin1(d);
        setStatus(status, Status::error(StatusCode::Failed,
                                        QStringLiteral("GDAL reads MicroStation DGN V7 and AutoCAD DWG R2000 "
                                                       "drawings only%1%2")
                                            .arg(missing.isEmpty() ? QString()
                                                                   : QStringLiteral(" (drivers missing: %1)")
                                                                         .arg(missing.join(u", ")),
                                                 reason.isEmpty() ? QString() : QStringLiteral(": ") + reason)));
        return CadDrawing();
    }
    auto impl = std::make_shared<Impl>();
    // Moving the memory file into the Impl keeps it alive as long as the dataset; on the failure
    // paths above it goes out of scope and the file is removed.
    impl->memory = std::move(memory);
    impl->ds.reset(GDALDataset::FromHandle(handle));
    impl->readFailure = readFailure;
    for (int c = 0; c < cadClassCount; ++c)
        impl->fields[c] = fieldsOf(*impl->ds, CadClass(c));
    for (OGRLayer* layer : impl->ds->GetLayers())
        impl->featureCount += std::max<GIntBig>(0, layer->GetFeatureCount(TRUE));
    CadDrawing drawing;
    drawing.m_impl = std::move(impl);
    setStatus(status, Status::success());
    return drawing;
}

QStringList CadDrawing::fieldNames(CadClass featureClass) const
{
    QStringList names;
    if (m_impl)
        for (const ClassField& f : m_impl->fields[int(featureClass)])
            names << f.name;
    return names;
}

QString CadDrawing::readFailure() const
{
    return m_impl ? m_impl->readFailure : QString();
}

qint64 CadDrawing::featureCount() const
{
    return m_impl ? m_impl->featureCount : 0;
}

qint64 CadDrawing::featuresRead() const
{
    return m_impl ? m_impl->featuresRead : 0;
}

// Resumes at the layer and position left by the previous call, skipping features with no class.
// Once every layer is done it returns false, and keeps returning false because layerIndex stays at
// the layer count.
bool CadDrawing::next(CadFeature* feature)
{
    if (!m_impl)
        return false;
    Impl& d = *m_impl;
    while (d.layerIndex < d.ds->GetLayerCount()) {
        OGRLayer* layer = d.ds->GetLayer(d.layerIndex);
        if (!d.layerStarted) {
            layer->ResetReading();
            d.layerStarted = true;
            d.layerName = QString::fromUtf8(layer->GetName());
        }
        // The fetched feature is owned here and deleted after conversion.
        std::unique_ptr<OGRFeature> f(layer->GetNextFeature());
        if (!f) {
            // An exhausted layer moves the cursor on; the next layer is reset and named on the
            // following pass of the loop.
            ++d.layerIndex;
            d.layerStarted = false;
            continue;
        }
        ++g_featureReads;
        ++d.featuresRead;
        if (d.read(f.get(), d.layerName, feature))
            return true;
    }
    return false;
}

bool cad_isDrawingName(const QString& path)
{
    // With test drivers set, any path counts as a drawing; otherwise only names ending in .dgn or
    // .dwg, matched with platform_endsWithAZ.
    if (!g_testDrivers.isEmpty())
        return true;
    return platform_endsWithAZ(path, u".dgn") || platform_endsWithAZ(path, u".dwg");
}

qint64 cad_featureReadCount()
{
    return g_featureReads;
}

void cad_setDriversForTests(const QStringList& drivers)
{
    // Affects later calls of open and cad_isDrawingName; an empty list restores the DGN and CAD
    // drivers and reading through memory.
    g_testDrivers = drivers;
}

} // namespace gdb
