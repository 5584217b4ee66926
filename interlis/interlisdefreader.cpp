/*
 * Reads a model description into a TIliDefModelDescr: domains go to aVariableDefs in reading
 * order, and the tables of each topic (with their attributes) go to aTables. iliDef_readModel
 * empties the model and loads the file's lines; parseModel then removes comments, splits
 * statements and walks the lines in a fixed order: TRANSFER and MODEL names, a DOMAIN block before
 * the first TOPIC, each TOPIC with its own DOMAIN block and TABLE blocks, then a FORMAT FIX
 * statement. Types are parsed in one chain (keywords, geometry, enumeration, then an earlier
 * domain by name), so a domain must be read before anything uses it. Tables are added through
 * iliDef_addTable, which keeps the lookup that iliDef_findTable uses to return the first table of
 * each topic and name.
 */
#include "interlis/interlisdefreader.h"

#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecopy.h"
#include "foundation/filefunc.h"
#include "foundation/textfold.h"
#include "platform/system.h"

namespace {

const QString kModule = QStringLiteral("interlisDefReader");
// Set by iliDef_setProgramFolder; while empty, iliDef_programFolder falls back to
// platform_programFolder.
QString s_programFolder;

// Thrown by strictInt and caught as std::exception in iliDef_readModel, which ends reading of that
// file; whatever was parsed before the throw stays in the model.
struct MalformedNumber : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A whole decimal integer; raises MalformedNumber otherwise.
int strictInt(const QString& text)
{
    bool ok = false;
    // Blanks around the number are ignored, but "12a", "" and values beyond int range set ok to
    // false and throw.
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok) throw MalformedNumber("malformed number '" + text.toStdString() + "'");
    return v;
}

bool startsFolded(QStringView text, QStringView keyword) { return text_startsWithFolded(text, keyword); }

QStringList blankWords(const QString& text) { return text.split(u' ', Qt::SkipEmptyParts); }

// Length and decimals of the bounds after a numeric keyword.
void readBounds(QString text, int count, int& length, int& digits)
{
    // Turns "]", ";", "*" and ".." into blanks so that only the bound numbers remain as words.
    // ".." becomes two blanks, which keeps the single dot inside a decimal. For example, " 0.000
    // .. 1200.000 0.000 .. 1000.000]" gives four words.
    text.replace(u']', u' ').replace(u';', u' ').replace(u'*', u' ').replace(QStringLiteral(".."), QStringLiteral("  "));
    text.replace(u'\t', u' ');
    const QStringList words = blankWords(text);
    length = 0;
    digits = 0;
    // Only the first count words are read. Length is the widest word, including sign and dot;
    // digits is the most decimals found. For the four words above, length is 8 and digits is 3.
    for (int i = 0; i < count && i < words.size(); ++i) {
        const QString w = words[i].trimmed();
        length = std::max(length, int(w.size()));
        const qsizetype dot = w.indexOf(u'.');
        if (dot >= 0) digits = std::max(digits, int(w.size() - dot - 1));
    }
}

// Enumeration values of "(a, b (c, d), e)"; text starts after the opening '('.
TStringList readEnumeration(QStringView text)
{
    // Trace of "a, b (c, d), e);": the first "," adds a, and "(" pushes b as a parent. Then c and
    // d become b_c and b_d, and ")" pops b. The empty name before "," is skipped, and the final
    // ")" adds e and ends the list because no parent is open. The result is a, b_c, b_d, e. Only
    // the first 8 parent levels go into a prefix.
    TStringList values;
    QStringList parents;
    QString name;
    auto flush = [&]() {
        const QString n = name.trimmed();
        name.clear();
        if (n.isEmpty()) return;
        QString prefix;
        for (int i = 0; i < parents.size() && i < 8; ++i) prefix += parents[i] + u'_';
        values.add(prefix + n);
    };
    // The caller has already passed the outermost "(", so a ")" with no open parent closes the
    // list. A ";" also ends it.
    for (const QChar c : text) {
        if (c == u',') {
            flush();
        } else if (c == u'(') {
            parents.append(name.trimmed());
            name.clear();
        } else if (c == u')') {
            flush();
            if (parents.isEmpty()) break;
            parents.removeLast();
        } else if (c == u';') {
            flush();
            break;
        } else {
            name += c;
        }
    }
    return values;
}

struct TypeResult {
    int variableType = 0;
    int geometryType = 0;
    bool isGeom3d = false;
    // A type takes one row value unless it says otherwise. Attribute positions in readTable
    // advance by this count.
    int numOfValues = 1;
    int varDefIndex = -1;
    TStringList slValues;
    int digitsAfterComma = 0;
    int attrCharLength = 0;
    QString definitionString;
};

// The types named by a keyword alone or with bounds (coordinates, angles, alignments, numeric ranges,
// texts, dates, references); false when text starts with none of them.
bool parseKeywordType(const TIliDefModelDescr& model, const QString& text, TypeResult& r)
{
    // values is the number of row values the type takes; bounds is how many bound words readBounds
    // reads after the keyword (two per axis).
    struct Numeric {
        const char16_t* keyword;
        int type;
        int values;
        int bounds;
    };
    static const Numeric numerics[] = {
        {u"DIM1", idtDim1, 1, 2},       {u"DIM2", idtDim2, 2, 4},       {u"COORD2", idtCoord2, 2, 4},
        {u"COORD3", idtCoord3, 3, 6},   {u"degrees", idtDegrees, 1, 2}, {u"radians", idtRadians, 1, 2},
        {u"grads", idtGrads, 1, 2},
    };
    for (const Numeric& n : numerics) {
        const QStringView kw(n.keyword);
        if (startsFolded(text, kw)) {
            r.variableType = n.type;
            r.numOfValues = n.values;
            readBounds(text.mid(kw.size()), n.bounds, r.attrCharLength, r.digitsAfterComma);
            return true;
        }
    }
    // The keywords are matched as prefixes, so these also match the full words ending in T. Both
    // alignments take one character.
    if (startsFolded(text, u"HALIGNMEN")) {
        r.variableType = idtHAlignment;
        r.attrCharLength = 1;
    } else if (startsFolded(text, u"VALIGNMEN")) {
        r.variableType = idtVAlignment;
        r.attrCharLength = 1;
    } else if (text.startsWith(u'[')) {
        r.variableType = idtNumeric;
        readBounds(text.mid(1), 2, r.attrCharLength, r.digitsAfterComma);
    } else if (startsFolded(text, u"TEXT") && text.contains(u'*')) {
        r.variableType = idtText;
        QString n = text.mid(text.indexOf(u'*') + 1);
        const qsizetype end = n.indexOf(QRegularExpression(QStringLiteral("[ ;]")));
        if (end >= 0) n.truncate(end);
        r.attrCharLength = strictInt(n);
    } else if (startsFolded(text, u"DATE")) {
        r.variableType = idtDate;
    } else if (text.startsWith(QStringLiteral("->"))) {
        r.variableType = idtReference;
        // Uses the tidSize known at this point. parseModel later overwrites reference lengths with
        // the final tidSize.
        r.attrCharLength = model.tidSize;
    } else {
        return false;
    }
    return true;
}

// POLYLINE, SURFACE and AREA (3D when their VERTEX domain is COORD3); false for other types.
bool parseGeometryType(const TIliDefModelDescr& model, const QString& text, TypeResult& r)
{
    // POLYLINE and SURFACE take no row values. AREA takes two, with 3 decimals, so the attribute
    // after an AREA starts two positions later.
    if (startsFolded(text, u"POLYLINE")) {
        r.geometryType = igPolyline;
        r.numOfValues = 0;
    } else if (startsFolded(text, u"SURFACE")) {
        r.geometryType = igSurface;
        r.numOfValues = 0;
    } else if (startsFolded(text, u"AREA")) {
        r.geometryType = igArea;
        r.numOfValues = 2;
        r.digitsAfterComma = 3;
    } else {
        return false;
    }
    r.variableType = idtGeometry;
    // The VERTEX domain is the word after VERTEX, up to a blank or ";". The first domain of that
    // name decides 3D (only COORD3 counts). A missing VERTEX or an unknown name leaves the
    // geometry 2D.
    const qsizetype v = text_indexOfFolded(text, u"VERTEX");
    if (v >= 0) {
        QString name = text.mid(v + 6).trimmed();
        const qsizetype end = name.indexOf(QRegularExpression(QStringLiteral("[ ;]")));
        if (end >= 0) name.truncate(end);
        for (const TIliDefVariableDescr& d : model.aVariableDefs)
            if (text_sameText(d.name, name)) {
                r.isGeom3d = d.variableType == idtCoord3;
                break;
            }
    }
    return true;
}

// The type of a domain the model defined before, by its name; false when there is none of that name.
bool parseDomainType(const TIliDefModelDescr& model, const QString& text, TypeResult& r)
{
    // The name runs up to the first blank, else up to ";". For example, "Coord2D;" gives
    // "Coord2D".
    QString name = text;
    qsizetype end = name.indexOf(u' ');
    if (end < 0) end = name.indexOf(u';');
    if (end >= 0) name.truncate(end);
    // The first domain of the name wins, so a later duplicate is never used. Everything is copied
    // from it, including its index and definition text.
    for (size_t i = 0; i < model.aVariableDefs.size(); ++i) {
        const TIliDefVariableDescr& d = model.aVariableDefs[i];
        if (!name.isEmpty() && text_sameText(d.name, name)) {
            r.variableType = d.variableType;
            r.numOfValues = d.numOfValues;
            r.geometryType = d.geometryType;
            r.isGeom3d = d.isGeom3d;
            r.attrCharLength = d.attrCharLength;
            r.digitsAfterComma = d.digitsAfterComma;
            r.slValues = d.slValues;
            r.varDefIndex = int(i);
            r.definitionString = d.definitionString;
            return true;
        }
    }
    return false;
}

TypeResult parseType(const TIliDefModelDescr& model, QString text)
{
    TypeResult r;
    text = text.trimmed();
    // Keyword and geometry types are tried before enumerations and domain names.
    if (parseKeywordType(model, text, r) || parseGeometryType(model, text, r))
        return r;
    if (text.startsWith(u'(')) {
        r.variableType = idtEnum;
        r.slValues = readEnumeration(QStringView(text).mid(1));
        // Enumerations get length 1 for up to nine values and 2 beyond that; for example, 12
        // values give 2.
        r.attrCharLength = r.slValues.count() > 9 ? 2 : 1;
        return r;
    }
    if (!parseDomainType(model, text, r))
        r.numOfValues = 0;
    return r;
}

// What a type gives a domain or an attribute.
template <typename Descr>
void takeType(const TypeResult& r, Descr& d)
{
    // varDefIndex and definitionString are not copied; attributeOf sets them itself.
    d.variableType = r.variableType;
    d.geometryType = r.geometryType;
    d.isGeom3d = r.isGeom3d;
    d.numOfValues = r.numOfValues;
    d.slValues = r.slValues;
    d.digitsAfterComma = r.digitsAfterComma;
    d.attrCharLength = r.attrCharLength;
}

// The statement starting at line i: the lines up to the first holding ';', joined with blanks.
// last receives the index of the statement's last line.
QString statementAt(const TStringList& lines, int i, int& last)
{
    // Lines are read up to the first one holding ";". Without any ";" the statement runs to the
    // last line.
    QString s;
    last = i;
    for (int k = i; k < lines.count(); ++k) {
        if (k > i) s += u' ';
        s += lines[k];
        last = k;
        if (lines[k].contains(u';')) break;
    }
    return s;
}

bool beginsDomainEnd(const QString& line)
{
    // A domain block ends at the first TOPIC, TABLE or OPTIONAL line (OPTIONAL TABLE).
    return startsFolded(line, u"TOPIC") || startsFolded(line, u"TABLE") || startsFolded(line, u"OPTIONAL");
}

// Each statement "Name = type;" appends one domain, in order, so later domains and attributes can
// name it. The return value is the line that ended the block, or the line count.
int readDomains(TIliDefModelDescr& model, const TStringList& lines, int i, const QString& topic)
{
    while (i < lines.count() && !beginsDomainEnd(lines[i])) {
        int last = i;
        const QString st = statementAt(lines, i, last);
        TIliDefVariableDescr d;
        d.name = iliDef_getWord(st, 0);
        d.topicName = topic;
        const qsizetype eq = st.indexOf(u'=');
        const QString typeText = eq >= 0 ? st.mid(eq + 1) : QString();
        if (eq >= 0) {
            const qsizetype semi = st.indexOf(u';', eq);
            // The definition text is what lies between "=" and the first ";" after it, trimmed. A
            // statement without "=" gets an empty type, which is unknown and reported.
            d.definitionString = (semi >= 0 ? st.mid(eq + 1, semi - eq - 1) : st.mid(eq + 1)).trimmed();
        }
        const TypeResult r = parseType(model, typeText);
        takeType(r, d);
        if (r.variableType == idtUnknown)
            model.aErrors.add(QStringLiteral("Domain: unknown type for attributdef '") + d.name + QStringLiteral("'."));
        model.aVariableDefs.push_back(std::move(d));
        i = last + 1;
    }
    return i;
}

// Every table's first attribute, at row position 0. Callers pass 0; parseModel sets the final
// length of every ident attribute at its end.
TIliDefAttributeDescr gidAttribute(int tidSize)
{
    TIliDefAttributeDescr a;
    a.name = QStringLiteral("gid");
    a.variableType = idtIdent;
    a.numOfValues = 1;
    a.attrIndex = 0;
    a.attrCharLength = tidSize;
    return a;
}

// The attribute of a table that a statement ("name : [OPTIONAL] type;") defines, at position (its
// first value's index in the table's row).
TIliDefAttributeDescr attributeOf(const TIliDefModelDescr& model, const QString& st, int position)
{
    TIliDefAttributeDescr a;
    // The name is word 0, cut at a blank, ":", ";" or "=".
    a.name = iliDef_getWord(st, 0);
    const qsizetype colon = st.indexOf(u':');
    QString typeText = colon >= 0 ? st.mid(colon + 1).trimmed() : QString();
    if (startsFolded(typeText, u"OPTIONAL")) {
        a.isOptional = true;
        // mid(8) skips the eight letters of OPTIONAL.
        typeText = typeText.mid(8).trimmed();
    }
    const TypeResult r = parseType(model, typeText);
    takeType(r, a);
    a.varDefIndex = r.varDefIndex;
    a.definitionString = r.definitionString;
    // position is the row index of the attribute's first value, given by the sum of numOfValues of
    // the attributes before it.
    a.attrIndex = position;
    return a;
}

// What the attributes of a table say of the table of its area or surface geometry.
struct AreaTableInfo {
    QString areaName, surfaceName, lineAttrName;
    bool area3d = false, surface3d = false, hasArea = false, hasSurface = false, hasLineAttr = false;
};

// An AREA or SURFACE attribute: its name, and the line attribute its LINEATTR names (whose definition
// lines, up to their END, are passed over). i is the line after the statement.
int noteAreaAttribute(const TIliDefAttributeDescr& a, const QString& st, const TStringList& lines, int i,
                      AreaTableInfo& area)
{
    // The search is case-sensitive. The line attribute's name is taken after LINEATTR and its "=",
    // up to ":". For example, "LINEATTR = Kind : (a, b);" gives "Kind". The following lines,
    // through the first one whose first word is END, are skipped.
    const qsizetype la = st.indexOf(QStringLiteral("LINEATTR"));
    if (la >= 0) {
        QString rest = st.mid(la + 8);
        const qsizetype eq = rest.indexOf(u'=');
        if (eq >= 0) rest = rest.mid(eq + 1);
        const qsizetype c = rest.indexOf(u':');
        if (c >= 0) rest.truncate(c);
        area.lineAttrName = rest.trimmed();
        area.hasLineAttr = true;
        while (i < lines.count() && iliDef_getWord(lines[i], 0) != u"END") ++i;
        if (i < lines.count()) ++i;
    }
    // Only AREA and SURFACE reach this function, so the else branch is a surface. With several of
    // a kind in a table, the last one wins.
    if (a.geometryType == igArea) {
        area.hasArea = true;
        area.areaName = a.name;
        area.area3d = a.isGeom3d;
    } else {
        area.hasSurface = true;
        area.surfaceName = a.name;
        area.surface3d = a.isGeom3d;
    }
    return i;
}

// The table a reference attribute points to: one defined before in the topic (else an error).
void resolveReference(TIliDefModelDescr& model, TIliDefAttributeDescr& a, const QString& st, const QString& topic,
                      int tableIndex, const QString& tableName)
{
    // The target is the text after "->" up to ";", trimmed.
    QString target = st.mid(st.indexOf(QStringLiteral("->")) + 2);
    const qsizetype semi = target.indexOf(u';');
    if (semi >= 0) target.truncate(semi);
    target = target.trimmed();
    // The first table of that name in the topic; one found at tableIndex or later is none before it.
    const int k = iliDef_findTable(model, target, topic);
    // Requiring k < tableIndex rejects the table itself and any table that comes after it, so such
    // references are reported as unknown.
    if (k >= 0 && k < tableIndex) {
        a.joinTableName = model.aTables[size_t(k)].tableName;
        return;
    }
    model.aErrors.add(QStringLiteral("Table '") + tableName + QStringLiteral("': field '") + a.name +
                      QStringLiteral("' unknown table '") + target + QStringLiteral("'."));
}

// The table of a table's area or surface geometry ("<table>_<attribute>"): its gid, for a surface the
// reference to the table, and the line attribute.
void addAreaTable(TIliDefModelDescr& model, const QString& topic, const QString& name, const AreaTableInfo& area)
{
    TIliDefTableDescr g;
    g.topicName = topic;
    // For example, table Parcel with surface Shape gives "Parcel_Shape". When a table has both
    // kinds, the surface is used.
    g.tableName = name + u'_' + (area.hasSurface ? area.surfaceName : area.areaName);
    g.geomType = area.hasSurface ? igSurface : igArea;
    g.isGeom3d = area.hasSurface ? area.surface3d : area.area3d;
    g.aAttributes.push_back(gidAttribute(0));
    if (area.hasSurface) {
        TIliDefAttributeDescr ref;
        ref.name = QStringLiteral("reference");
        // Only surface tables point back to the main table, at position 1. The line attribute is
        // at position 2 in both cases.
        ref.attrIndex = 1;
        ref.variableType = idtReference;
        ref.numOfValues = 1;
        ref.joinTableName = name;
        g.aAttributes.push_back(ref);
    }
    if (area.hasLineAttr) {
        TIliDefAttributeDescr la;
        la.name = area.lineAttrName;
        la.attrIndex = 2;
        la.variableType = idtText;
        la.numOfValues = 1;
        la.isOptional = true;
        la.attrCharLength = 0;
        g.aAttributes.push_back(la);
    }
    // Nothing is added to aTables between the main table and this one, so this table directly
    // follows its main table.
    iliDef_addTable(model, std::move(g));
}

// Reads the table whose TABLE line is i; returns the index of the line after the table.
int readTable(TIliDefModelDescr& model, const TStringList& lines, int i, const QString& topic)
{
    // "OPTIONAL TABLE Name" puts the name in word 2; otherwise it is word 1.
    const bool optional = iliDef_getWord(lines[i], 0) == u"OPTIONAL";
    const QString name = iliDef_getWord(lines[i], optional ? 2 : 1);
    // A duplicate is reported but still added. The lookup keeps the first one, so iliDef_findTable
    // keeps returning that one.
    if (iliDef_findTable(model, name, topic) >= 0)
        model.aErrors.add(QStringLiteral("Table '") + topic + u'/' + name + QStringLiteral("' already defined."));
    int tableIndex = -1;
    {
        TIliDefTableDescr t;
        t.topicName = topic;
        t.tableName = name;
        t.isOptional = optional;
        t.aAttributes.push_back(gidAttribute(0));
        tableIndex = iliDef_addTable(model, std::move(t));
    }
    AreaTableInfo area;
    // Position 0 belongs to gid.
    int position = 1;
    ++i;
    while (i < lines.count()) {
        const QString w0 = iliDef_getWord(lines[i], 0);
        if (w0 == u"END") {
            ++i;
            break;
        }
        // An IDENT or NO IDENT section closes the attribute list. Lines up to and including the
        // next END are passed over, and that END ends the table.
        if (w0 == u"NO" || w0 == u"IDENT") {
            while (i < lines.count() && iliDef_getWord(lines[i], 0) != u"END") ++i;
            if (i < lines.count()) ++i;
            break;
        }
        int last = i;
        const QString st = statementAt(lines, i, last);
        i = last + 1;
        TIliDefAttributeDescr a = attributeOf(model, st, position);
        // For example, after a COORD2 attribute at position 3 the next one is at 5; a POLYLINE
        // adds nothing.
        position += a.numOfValues;
        if (a.geometryType == igArea || a.geometryType == igSurface) {
            i = noteAreaAttribute(a, st, lines, i, area);
        } else if (a.geometryType == igPolyline) {
            // The last polyline attribute decides the table's 3D flag.
            model.aTables[size_t(tableIndex)].geomType = igPolyline;
            model.aTables[size_t(tableIndex)].isGeom3d = a.isGeom3d;
        }
        if (a.variableType == idtReference)
            resolveReference(model, a, st, topic, tableIndex, name);
        if (a.variableType == idtUnknown)
            model.aErrors.add(QStringLiteral("Table '") + name + QStringLiteral("': unknown type for attributdef '") +
                              a.name + QStringLiteral("'.") + QStringLiteral("***") + st);
        // Attributes of unknown type are kept as well, so attribute indexes match the statement
        // order.
        model.aTables[size_t(tableIndex)].aAttributes.push_back(std::move(a));
    }
    // The geometry table is added after the main table's END, so it follows its main table.
    if (area.hasArea || area.hasSurface)
        addAreaTable(model, topic, name, area);
    return i;
}

int readTopic(TIliDefModelDescr& model, const TStringList& lines, int i)
{
    // Only a DOMAIN line directly after the TOPIC line starts the topic's domains.
    const QString topic = iliDef_getWord(lines[i], 1);
    ++i;
    if (i < lines.count() && iliDef_getWord(lines[i], 0) == u"DOMAIN") i = readDomains(model, lines, i + 1, topic);
    while (i < lines.count()) {
        const QString w0 = iliDef_getWord(lines[i], 0);
        // readTable consumes its own END, so the next END closes the topic. Lines that are neither
        // END nor TABLE are skipped.
        if (w0 == u"END") return i + 1;
        if (w0 == u"TABLE" || (w0 == u"OPTIONAL" && iliDef_getWord(lines[i], 1) == u"TABLE"))
            i = readTable(model, lines, i, topic);
        else
            ++i;
    }
    return i;
}

// Integer after key and its '=' in a statement, cut at ',', blank or ';'; -1 when key is missing.
int formatValue(const QString& st, QStringView key)
{
    // The search for key is case-sensitive. For example, "FORMAT FIX WITH LINESIZE = 80, TIDSIZE =
    // 16;" gives 80 for LINESIZE. A text that is not a number throws MalformedNumber.
    const qsizetype k = st.indexOf(key);
    if (k < 0) return -1;
    QString rest = st.mid(k + key.size());
    const qsizetype eq = rest.indexOf(u'=');
    if (eq >= 0) rest = rest.mid(eq + 1);
    rest = rest.trimmed();
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u',' && rest[end] != u' ' && rest[end] != u';') ++end;
    return strictInt(rest.left(end));
}

// Comment pass: "!!" ends a line, "// ... //" explanations are removed, also over several lines.
void removeComments(TStringList& lines)
{
    bool inExplanation = false;
    for (qsizetype n = 0; n < lines.count(); ++n) {
        QString s = lines[n];
        // Inside a "//" explanation, whole lines are cleared until one holds the closing "//".
        // Only the text after that "//" is kept.
        if (inExplanation) {
            const qsizetype p = s.indexOf(QStringLiteral("//"));
            if (p < 0) {
                lines[n].clear();
                continue;
            }
            s = s.mid(p + 2);
            inExplanation = false;
        }
        // "!!" cuts the rest of the line. Each "// ... //" pair on the line is removed, and the
        // loop repeats. An unclosed "//" cuts the line and carries the explanation on to the
        // following lines.
        for (;;) {
            const qsizetype bang = s.indexOf(QStringLiteral("!!"));
            if (bang >= 0) s.truncate(bang);
            const qsizetype p = s.indexOf(QStringLiteral("//"));
            if (p < 0) break;
            const qsizetype q = s.indexOf(QStringLiteral("//"), p + 2);
            if (q >= 0) {
                s = s.left(p) + s.mid(q + 2);
                continue;
            }
            s.truncate(p);
            inExplanation = true;
            break;
        }
        s.replace(u'\t', u' ');
        lines[n] = s.trimmed();
    }
    // Empty lines are removed from the back so that the indexes still to be visited stay valid.
    for (qsizetype n = lines.count() - 1; n >= 0; --n)
        if (lines[n].isEmpty()) lines.removeAt(n);
}

void splitStatements(TStringList& lines)
{
    // Each line is cut after its first ";". The rest is inserted as the next line and handled in
    // the next pass, so "a; b; c;" becomes three lines.
    for (qsizetype n = 0; n < lines.count(); ++n) {
        const QString s = lines[n];
        const qsizetype p = s.indexOf(u';');
        if (p >= 0 && p < s.size() - 1) {
            const QString rest = s.mid(p + 1).trimmed();
            lines[n] = s.left(p + 1);
            if (!rest.isEmpty()) lines.insert(n + 1, rest);
        }
    }
}

void parseModel(TIliDefModelDescr& model, TStringList& lines)
{
    // Comments must go before splitting, so that a ";" inside a comment does not split a line.
    removeComments(lines);
    splitStatements(lines);
    int cur = 0;
    // Keywords are found as case-sensitive line prefixes. MODEL is searched only from the TRANSFER
    // line on, and parsing continues after it.
    const int transfer = iliDef_findKeyword(lines, u"TRANSFER", 0);
    if (transfer >= 0) {
        model.transferName = iliDef_getWord(lines[transfer], 1);
        const int m = iliDef_findKeyword(lines, u"MODEL", transfer);
        if (m >= 0) {
            model.modelName = iliDef_getWord(lines[m], 1);
            cur = m + 1;
        }
    }
    const int domain = iliDef_findKeyword(lines, u"DOMAIN", cur);
    const int topic = iliDef_findKeyword(lines, u"TOPIC", cur);
    // The top-level DOMAIN block is read only when it comes before the first TOPIC.
    if (domain >= 0 && (topic < 0 || domain < topic)) cur = readDomains(model, lines, domain + 1, QString());
    if (cur < lines.count() && iliDef_getWord(lines[cur], 0) != u"TOPIC") {
        const int t = iliDef_findKeyword(lines, u"TOPIC", cur);
        if (t >= 0) cur = t;
    }
    while (cur < lines.count() && iliDef_getWord(lines[cur], 0) == u"TOPIC") cur = readTopic(model, lines, cur);

    // FORMAT is searched only after the last topic, so its sizes reach the tables only through the
    // loop below.
    const int format = iliDef_findKeyword(lines, u"FORMAT", cur);
    if (format >= 0) {
        int last = format;
        const QString st = statementAt(lines, format, last);
        if (iliDef_getWord(st, 1) == u"FIX") {
            const int lineSize = formatValue(st, u"LINESIZE");
            // A LINESIZE below 10 becomes 1000; for example, 0 gives 1000 and 80 stays 80.
            if (lineSize >= 0) model.lineSize = lineSize < 10 ? 1000 : lineSize;
            const int tidSize = formatValue(st, u"TIDSIZE");
            if (tidSize >= 0) model.tidSize = tidSize;
        }
    }
    // Ident and reference lengths are set to the final tidSize, because FORMAT is read after all
    // tables.
    for (TIliDefTableDescr& t : model.aTables)
        for (TIliDefAttributeDescr& a : t.aAttributes)
            if (a.variableType == idtIdent || a.variableType == idtReference) a.attrCharLength = model.tidSize;
}

}  // namespace

bool iliDef_isIliName(QStringView name)
{
    // One ASCII letter, then ASCII letters, digits or "_". For example, "a_1" is accepted, while
    // "_a", "1a" and "" are not.
    if (name.isEmpty()) return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        const bool digit = c >= u'0' && c <= u'9';
        if (!(letter || (i > 0 && (digit || c == u'_')))) return false;
    }
    return true;
}

// Leading blanks are skipped. Each earlier word is passed over up to a blank, ";" or ":", then the
// blanks and tabs after it. The word then ends at a blank, tab, ":", ";" or "=". A ":" or ";" is
// not passed over, so in "a:b" word 1 is empty. "TABLE Parcel =" gives "Parcel" as word 1.
QString iliDef_getWord(QStringView line, int n)
{
    const qsizetype len = line.size();
    qsizetype i = 0;
    while (i < len && line[i] == u' ') ++i;
    for (int k = 0; k < n; ++k) {
        while (i < len && line[i] != u' ' && line[i] != u';' && line[i] != u':') ++i;
        while (i < len && (line[i] == u' ' || line[i] == u'\t')) ++i;
    }
    qsizetype j = i;
    while (j < len && line[j] != u'\t' && line[j] != u' ' && line[j] != u':' && line[j] != u';' && line[j] != u'=')
        ++j;
    return line.mid(i, j - i).toString();
}

void iliDef_getWord(QStringView line, int n, QString& word) { word = iliDef_getWord(line, n); }

int iliDef_findKeyword(const TStringList& lines, QStringView keyword, int start)
{
    // A negative start means not found, so results of earlier searches can be passed straight in.
    if (start < 0) return -1;
    for (qsizetype i = start; i < lines.count(); ++i)
        if (lines[i].startsWith(keyword)) return int(i);
    return -1;
}

void iliDef_readModel(TIliDefModelDescr& model, const QString& fileName)
{
    // The model is emptied first, so a missing file or empty name leaves an empty model.
    model = TIliDefModelDescr();
    if (fileName.isEmpty() || !fileFunc_fileExists(fileName)) return;
    try {
        TStringList lines;
        lines.setText(text_readFileWithBom(fileName));
        parseModel(model, lines);
    } catch (const std::exception&) {
        // A failure is only logged. Tables and domains read before it stay in the model.
        debugMessage_write(kModule, 0, QStringLiteral("Exception reading interlis def file \"%1\".").arg(fileName));
    }
}

void iliDef_setProgramFolder(const QString& folder) { s_programFolder = folder; }
QString iliDef_programFolder() { return s_programFolder.isEmpty() ? platform_programFolder() : s_programFolder; }

QString iliDef_findModelFile(const QString& modelName, const QString& transferFileName)
{
    // Search order: the transfer file with extension ".ili"; "<program>/<model>.ili";
    // "<program>/interlis/<model>.ili" (program folders only for INTERLIS names); then any ".ili"
    // in the transfer file's folder that declares the model. If all of these fail, the first path
    // is returned even when it does not exist.
    const QString own = fileFunc_changeFileExt(transferFileName, QStringLiteral(".ili"));
    if (!transferFileName.isEmpty() && fileFunc_fileExists(own)) return own;
    if (iliDef_isIliName(modelName)) {
        const QString program = iliDef_programFolder();
        const QString inProgram = program + u'/' + modelName + QStringLiteral(".ili");
        if (fileFunc_fileExists(inProgram)) return inProgram;
        const QString inSub = program + QStringLiteral("/interlis/") + modelName + QStringLiteral(".ili");
        if (fileFunc_fileExists(inSub)) return inSub;
    } else if (!modelName.isEmpty()) {
        debugMessage_write(kModule, 1, QStringLiteral("Model name \"%1\" is not an INTERLIS name; not searched.").arg(modelName));
    }
    if (!transferFileName.isEmpty()) {
        QString found;
        const TStringList files = fileCopy_listFiles(fileFunc_extractFileDir(transferFileName), false, false);
        // Each candidate is read fully. found is overwritten on each match, so the last matching
        // file in listing order wins.
        for (const QString& f : files) {
            if (!text_endsWithFolded(f, u".ili")) continue;
            TIliDefModelDescr m;
            iliDef_readModel(m, f);
            if (text_sameText(m.modelName, modelName)) found = f;
        }
        if (!found.isEmpty()) return found;
    }
    return own;
}

void iliDef_findModelFile(const QString& modelName, const QString& transferFileName, QString& iliFileName)
{
    iliFileName = iliDef_findModelFile(modelName, transferFileName);
}

QString iliDef_getColumnType(const TIliDefModelDescr& model, int tableIndex, int attributeIndex)
{
    // An index out of range gives "".
    if (tableIndex < 0 || size_t(tableIndex) >= model.aTables.size()) return QString();
    const auto& attrs = model.aTables[size_t(tableIndex)].aAttributes;
    if (attributeIndex < 0 || size_t(attributeIndex) >= attrs.size()) return QString();
    const TIliDefAttributeDescr& a = attrs[size_t(attributeIndex)];
    switch (a.variableType) {
    case idtText: return QStringLiteral("char(%1)").arg(a.attrCharLength);
    case idtEnum:
    case idtHAlignment:
    case idtVAlignment: return QStringLiteral("longint");
    case idtReference:
    case idtIdent: return QStringLiteral("id");
    case idtNumeric:
    case idtDim1:
    case idtDim2:
    case idtDegrees:
    case idtRadians:
    // Numeric kinds with no decimals give longint, e.g. [0 .. 100]; [0.0 .. 1.5] gives float.
    // COORD2 and COORD3 are not listed, so their text comes from the geometry switch below.
    case idtGrads: return a.digitsAfterComma < 1 ? QStringLiteral("longint") : QStringLiteral("float");
    case idtDate: return QStringLiteral("date");
    default: break;
    }
    switch (a.geometryType) {
    case igArea: return QStringLiteral("geometry_areanet");
    case igSurface: return QStringLiteral("geometry_area");
    case igPolyline: return QStringLiteral("geometry_line");
    default: return QString();
    }
}

int iliDef_findTable(const TIliDefModelDescr& model, const QString& tableName, const QString& topicName)
{
    const TIliDefTableLookup& lookup = model.tableLookup;
    size_t from = 0;
    // The lookup holds the first table index for each lowercased (topic, name) pair among the
    // first covered tables. A miss there leaves only tables appended without iliDef_addTable to
    // scan. If covered exceeds the table count, the lookup is ignored and all tables are scanned.
    if (lookup.covered <= model.aTables.size()) {
        const auto it = lookup.first.constFind({text_lowerAZ(topicName), text_lowerAZ(tableName)});
        if (it != lookup.first.cend()) return *it;
        from = lookup.covered;
    }
    for (size_t i = from; i < model.aTables.size(); ++i)
        if (text_sameText(model.aTables[i].tableName, tableName) && text_sameText(model.aTables[i].topicName, topicName))
            return int(i);
    return -1;
}

int iliDef_addTable(TIliDefModelDescr& model, TIliDefTableDescr table)
{
    TIliDefTableLookup& lookup = model.tableLookup;
    // Tables appended another way are taken into the lookup first, so that it keeps the first of each name.
    if (lookup.covered > model.aTables.size()) {
        lookup.first.clear();
        lookup.covered = 0;
    }
    model.aTables.push_back(std::move(table));
    // Every table not yet covered, including ones pushed directly onto aTables, is indexed. An
    // existing key is never replaced.
    for (; lookup.covered < model.aTables.size(); ++lookup.covered) {
        const TIliDefTableDescr& t = model.aTables[lookup.covered];
        std::pair<QString, QString> key{text_lowerAZ(t.topicName), text_lowerAZ(t.tableName)};
        if (!lookup.first.contains(key)) lookup.first.insert(std::move(key), int(lookup.covered));
    }
    // The index of the table just appended.
    return int(model.aTables.size()) - 1;
}

int iliDef_findAttribute(const TIliDefModelDescr& model, int tableIndex, const QString& attributeName)
{
    if (tableIndex < 0 || size_t(tableIndex) >= model.aTables.size()) return -1;
    const auto& attrs = model.aTables[size_t(tableIndex)].aAttributes;
    // The first attribute of that name; gid is index 0.
    for (size_t i = 0; i < attrs.size(); ++i)
        if (text_sameText(attrs[i].name, attributeName)) return int(i);
    return -1;
}
