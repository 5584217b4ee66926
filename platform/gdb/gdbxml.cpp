// Reading of the table definition XML that a geodatabase keeps per table: field list with esri
// types, lengths and domains, the object id, shape and GlobalID field names, and subtypes. Two
// field list forms occur: Fields/FieldArray/Field with Type (written by ArcGIS) and
// GPFieldInfoExs/GPFieldInfoEx with FieldType (written by GDAL).

#include "platform/gdb/gdbprivate.h"

#include <QXmlStreamReader>
#include <vector>

namespace gdb {

namespace {

// Turns the XML text of a table definition or a coded domain into DefinitionInfo, Subtypes and
// CodedDomain values. parseXml first builds a small tree of XmlNode elements that keeps only the
// local names and the character data of each element. The readers then look values up by child
// name, so namespace prefixes play no part. Empty or malformed XML gives a default-constructed
// result rather than an error.
struct XmlNode {
    QString name;   // local name
    // Holds all character data directly inside the element, untrimmed, including whitespace
    // between child elements; readers trim it.
    QString text;
    std::vector<XmlNode> children;

    const XmlNode* child(const QString& local) const
    {
        for (const XmlNode& c : children)
            if (c.name == local)
                return &c;
        return nullptr;
    }
    QString childText(const QString& local) const
    {
        const XmlNode* c = child(local);
        return c ? c->text.trimmed() : QString();
    }
    // The first node of that name below this one (depth first).
    const XmlNode* find(const QString& local) const
    {
        for (const XmlNode& c : children) {
            if (c.name == local)
                return &c;
            if (const XmlNode* f = c.find(local))
                return f;
        }
        return nullptr;
    }
};

// Fills root with the first element and its descendants. Returns false when no element was read,
// when the reader reported an error, or when nesting went deeper than 64 elements.
bool parseXml(const QString& xml, XmlNode* root)
{
    QXmlStreamReader r(xml);
    // Holds only the open path from the root down, so a push_back into a parent's children, which
    // may move earlier siblings, leaves every pointer held here valid.
    QList<XmlNode*> stack;
    bool haveRoot = false;
    int depth = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            if (++depth > 64)
                return false;
            if (!haveRoot) {
                root->name = r.name().toString();
                stack.append(root);
                haveRoot = true;
            } else {
                XmlNode* parent = stack.last();
                parent->children.push_back(XmlNode{r.name().toString(), QString(), {}});
                stack.append(&parent->children.back());
            }
        } else if (r.isEndElement()) {
            --depth;
            if (!stack.isEmpty())
                stack.removeLast();
        } else if (r.isCharacters() && !stack.isEmpty()) {
            // Text may arrive in several pieces (entities, CDATA), so it is appended; text outside
            // any element is dropped.
            stack.last()->text += r.text();
        }
    }
    return haveRoot && !r.hasError();
}

Field fieldFromNode(const XmlNode& node)
{
    Field f;
    f.name = node.childText(QStringLiteral("Name"));
    // ArcGIS entries name the type in Type and GDAL ones in FieldType; an unknown or absent name
    // makes the field a String.
    QString typeName = node.childText(QStringLiteral("Type"));
    if (typeName.isEmpty())
        typeName = node.childText(QStringLiteral("FieldType"));
    bool ok = false;
    f.type = fieldType_fromEsriName(typeName, &ok);
    if (!ok)
        f.type = FieldType::String;
    bool lenOk = false;
    const int len = node.childText(QStringLiteral("Length")).toInt(&lenOk);
    // A missing or non-numeric Length gives 0. A String keeps that 0, while any other type with a
    // length of 0 or less takes fieldType_defaultLength.
    f.length = lenOk ? len : 0;
    if (f.length <= 0 && f.type != FieldType::String)
        f.length = fieldType_defaultLength(f.type);
    // GUID and GlobalID always get 38, the length of the braced text form of a GUID, whatever the
    // XML says.
    if ((f.type == FieldType::GUID || f.type == FieldType::GlobalID) && f.length != 38)
        f.length = 38;
    // The field is nullable unless IsNullable reads exactly false, so a missing element means
    // nullable.
    f.nullable = node.childText(QStringLiteral("IsNullable")) != QLatin1String("false");
    f.aliasName = node.childText(QStringLiteral("AliasName"));
    // DomainName is searched at any depth below the field, not only as a direct child.
    if (const XmlNode* d = node.find(QStringLiteral("DomainName")))
        f.domainName = d->text.trimmed();
    return f;
}

// Anything not listed, including an empty or missing ShapeType, gives None.
ShapeType shapeTypeFromName(const QString& s)
{
    if (s == QLatin1String("esriGeometryPoint"))
        return ShapeType::Point;
    if (s == QLatin1String("esriGeometryMultipoint"))
        return ShapeType::Multipoint;
    if (s == QLatin1String("esriGeometryPolyline") || s == QLatin1String("esriGeometryLine"))
        return ShapeType::Polyline;
    if (s == QLatin1String("esriGeometryPolygon"))
        return ShapeType::Polygon;
    if (s == QLatin1String("esriGeometryMultiPatch"))
        return ShapeType::MultiPatch;
    return ShapeType::None;
}

Subtypes subtypesFromRoot(const XmlNode& root)
{
    Subtypes st;
    st.fieldName = root.childText(QStringLiteral("SubtypeFieldName"));
    st.defaultCode = root.childText(QStringLiteral("DefaultSubtypeCode")).toInt();
    if (const XmlNode* list = root.child(QStringLiteral("Subtypes"))) {
        for (const XmlNode& s : list->children) {
            if (s.name != QLatin1String("Subtype"))
                continue;
            bool ok = false;
            Subtype sub;
            sub.code = s.childText(QStringLiteral("SubtypeCode")).toInt(&ok);
            sub.name = s.childText(QStringLiteral("SubtypeName"));
            if (ok)
                st.values.append(sub);
        }
    }
    // Without a subtype field the list is dropped, so non-empty values always come with a field
    // name.
    if (st.fieldName.isEmpty())
        st.values.clear();
    return st;
}

} // namespace

DefinitionInfo parseDefinitionXml(const QString& xml)
{
    DefinitionInfo info;
    XmlNode root;
    // On empty or unparsable XML the info is returned untouched, so valid keeps its initial value.
    if (xml.trimmed().isEmpty() || !parseXml(xml, &root))
        return info;
    info.valid = true;
    info.name = root.childText(QStringLiteral("Name"));
    info.aliasName = root.childText(QStringLiteral("AliasName"));
    info.oidFieldName = root.childText(QStringLiteral("OIDFieldName"));
    info.shapeFieldName = root.childText(QStringLiteral("ShapeFieldName"));
    info.globalIdFieldName = root.childText(QStringLiteral("GlobalIDFieldName"));
    info.shapeType = shapeTypeFromName(root.childText(QStringLiteral("ShapeType")));

    const XmlNode* list = nullptr;
    // Fields/FieldArray is preferred. GPFieldInfoExs is used only when that pair is absent, which
    // includes a Fields element that has no FieldArray.
    if (const XmlNode* fields = root.child(QStringLiteral("Fields")))
        list = fields->child(QStringLiteral("FieldArray"));
    if (!list)
        list = root.child(QStringLiteral("GPFieldInfoExs"));
    if (list) {
        for (const XmlNode& n : list->children) {
            // Other child elements of the list are ignored, and entries with an empty Name are not
            // kept.
            if (n.name != QLatin1String("Field") && n.name != QLatin1String("GPFieldInfoEx"))
                continue;
            Field f = fieldFromNode(n);
            if (!f.name.isEmpty())
                info.fields.append(f);
        }
    }
    // Names given at the root win. An empty one is filled from the first field of type GlobalID,
    // OID or Geometry respectively; with no OIDFieldName and OID fields A then B, the result is A.
    for (const Field& f : info.fields) {
        if (info.globalIdFieldName.isEmpty() && f.type == FieldType::GlobalID)
            info.globalIdFieldName = f.name;
        if (info.oidFieldName.isEmpty() && f.type == FieldType::OID)
            info.oidFieldName = f.name;
        if (info.shapeFieldName.isEmpty() && f.type == FieldType::Geometry)
            info.shapeFieldName = f.name;
    }
    info.subtypes = subtypesFromRoot(root);
    info.versioned = platform_sameAZ(root.childText(QStringLiteral("Versioned")), QStringLiteral("true"));
    return info;
}

// Empty or unparsable text, or text without a CodedValues element, gives a default CodedDomain
// with no name set.
CodedDomain parseCodedDomainXml(const QString& xml)
{
    CodedDomain d;
    XmlNode root;
    if (xml.trimmed().isEmpty() || !parseXml(xml, &root))
        return d;
    const XmlNode* values = root.child(QStringLiteral("CodedValues"));
    if (!values)
        return d;
    bool ok = false;
    d.fieldType = fieldType_fromEsriName(root.childText(QStringLiteral("FieldType")), &ok);
    if (!ok)
        d.fieldType = FieldType::String;
    d.description = root.childText(QStringLiteral("Description"));
    for (const XmlNode& v : values->children) {
        if (v.name != QLatin1String("CodedValue"))
            continue;
        // Codes stay text in document order, duplicates included; they are not converted to
        // fieldType.
        d.values.append({v.childText(QStringLiteral("Code")), v.childText(QStringLiteral("Name"))});
    }
    d.name = root.childText(QStringLiteral("DomainName"));
    return d;
}

// Reads only the subtype part of a definition, by the same rules as parseDefinitionXml.
Subtypes subtypes_fromDefinitionXml(const QString& xml)
{
    XmlNode root;
    if (xml.trimmed().isEmpty() || !parseXml(xml, &root))
        return Subtypes();
    return subtypesFromRoot(root);
}

} // namespace gdb
