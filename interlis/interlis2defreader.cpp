#include "interlis/interlis2defreader.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <functional>

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/frmlog.h"
#include "foundation/textfold.h"
#include "interlis/interlisdefreader.h"
#include "platform/wholefile.h"

namespace {

const QString kModule = QStringLiteral("ili2Def");

// Names of the models read or being read during one ili2Def_readModel, A-Z folded.
QSet<QString> g_visitedModels;
// ".." per import level in front of every trace line.
QString g_indent;

// Structures are flattened into every class and structure that uses or extends them, so a model of a
// few lines that nests structures doubling at each level would need an attribute list that grows
// exponentially. The classes and structures of one model hold together at most this many attributes
// (real models hold a few thousand); the rest is left out, and each class or structure that lost
// attributes, or took them from one that did, gets an error.
constexpr size_t kMaxModelAttributes = 50000;
// Attributes held by the classes and structures of the model being read, and the depth of imports.
size_t g_attributeCount = 0;
int g_fileDepth = 0;
// Indexes of the structures and classes of the model that are incomplete.
QSet<size_t> g_cutStructures;
QSet<size_t> g_cutTables;
// The model files of the folders searched for imports while one model is read: per folder, the
// first file (in the sorted listing of the folder and its subfolders) that declares each model name.
// Each folder is walked and each of its files read once per load; dropped when the load ends.
QHash<QString, QHash<QString, QString>> g_modelFilesByFolder;

void trace(const QString& text)
{
    const QString line = g_indent + text;
    debugMessage_write(kModule, 1, line);
    frmLog_showLine(line);
}

void error(TIli2DefModelDescr& model, const QString& text)
{
    const QString line = g_indent + text;
    debugMessage_write(kModule, 2, line);
    frmLog_showLine(line);
    model.aErrors.add(text);
}

bool isVisited(const QString& name) { return g_visitedModels.contains(text_upperAZ(name)); }

void markVisited(const QString& name) { g_visitedModels.insert(text_upperAZ(name)); }

// True when the first count characters of keyword start text (A-Z folded).
bool startsWithKeyword(QStringView text, QStringView keyword, qsizetype count)
{
    const QStringView k = keyword.first(std::min(count, keyword.size()));
    return text.size() >= k.size() && text_sameText(text.first(k.size()), k);
}

// Lines from lines[i] up to and including the first holding ";" (not past a line starting with the
// word END when stopAtEnd), joined with sep. i is left on the last line read.
QString readStatement(const TStringList& lines, qsizetype& i, const QString& sep, bool stopAtEnd)
{
    QString s = lines[i];
    while (!lines[i].contains(u';') && i + 1 < lines.count()) {
        if (stopAtEnd && text_sameText(ili2Def_getWord(lines[i + 1], 0), u"END")) break;
        ++i;
        s += sep + lines[i];
    }
    return s;
}

// Length and decimals from the first 2n (2 when n is 0) bound words of text.
void analyseNumbers(QString text, int n, int& length, int& decimals)
{
    text = text.trimmed();
    text.replace(QStringLiteral(".."), QStringLiteral("  "));
    for (QChar& c : text)
        if (c == u']' || c == u';' || c == u'*') c = u' ';
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    const int take = std::min<int>(int(words.size()), n <= 0 ? 2 : 2 * n);
    length = 0;
    decimals = 0;
    for (int k = 0; k < take; ++k) {
        const QString& w = words[k];
        length = std::max(length, int(w.size()));
        const qsizetype dot = w.indexOf(u'.');
        if (dot >= 0) decimals = std::max(decimals, int(w.size() - dot - 1));
    }
}

// The leaves of an enumeration "(a, b (b1, b2), c)" as dotted paths.
TStringList enumerationValues(const QString& text)
{
    TStringList values;
    std::vector<QString> parents;  // names of the open levels below the outermost
    int depth = 0;
    QString name;
    auto parentPath = [&]() {
        QString p;
        const size_t used = std::min<size_t>(parents.size(), 8);
        for (size_t k = 0; k < used; ++k) p += parents[k] + u'.';
        return p;
    };
    for (const QChar c : text) {
        if (c == u'(') {
            if (depth > 0) parents.push_back(name.trimmed());
            ++depth;
            name.clear();
        } else if (c == u',' || c == u')' || c == u';') {
            const QString leaf = name.trimmed();
            if (!leaf.isEmpty() && depth > 0) values.add(parentPath() + leaf);
            name.clear();
            if (c == u')') {
                --depth;
                if (depth <= 0) break;
                if (!parents.empty()) parents.pop_back();
            }
        } else {
            name += c;
        }
    }
    return values;
}

void copyFromDomain(const TIli2DefVariableDescr& v, int index, TIli2DefAttributeDescr& attr)
{
    attr.variableType = v.variableType;
    attr.geometryType = v.geometryType;
    attr.numOfValues = v.numOfValues;
    attr.slValues = v.slValues;
    attr.digitsAfterComma = v.digitsAfterComma;
    attr.attrCharLength = v.attrCharLength;
    attr.rangeLowValue = v.rangeLowValue;
    attr.rangeHighValue = v.rangeHighValue;
    attr.rangeLowValue2 = v.rangeLowValue2;
    attr.rangeHighValue2 = v.rangeHighValue2;
    attr.rangeLowValue3 = v.rangeLowValue3;
    attr.rangeHighValue3 = v.rangeHighValue3;
    attr.varDefIndex = index;
}

struct TFileState {
    QString modelName;
    QString topicName;
};

// The attribute list of the class or structure being read.
struct TAttributeTarget {
    std::vector<TIli2DefAttributeDescr>& attrs;
    QString owner;
    bool cut = false;
};

size_t attributeRoom() { return g_attributeCount < kMaxModelAttributes ? kMaxModelAttributes - g_attributeCount : 0; }

void reportCut(TIli2DefModelDescr& model, TAttributeTarget& target)
{
    if (target.cut) return;
    target.cut = true;
    error(model, QStringLiteral("Too many attributes (more than %1 in the model): \"").arg(kMaxModelAttributes) +
                     target.owner + QStringLiteral("\" is incomplete."));
}

// Appends copies of source to the target as far as the model's limit allows; sourceCut tells that
// the source itself is incomplete.
void appendAttributes(TIli2DefModelDescr& model, TAttributeTarget& target,
                      const std::vector<TIli2DefAttributeDescr>& source, bool sourceCut)
{
    const size_t take = std::min(attributeRoom(), source.size());
    target.attrs.insert(target.attrs.end(), source.begin(), source.begin() + std::ptrdiff_t(take));
    g_attributeCount += take;
    if (take < source.size() || sourceCut) reportCut(model, target);
}

void appendAttribute(TIli2DefModelDescr& model, TAttributeTarget& target, TIli2DefAttributeDescr&& attr)
{
    if (attributeRoom() == 0) {
        reportCut(model, target);
        return;
    }
    target.attrs.push_back(std::move(attr));
    ++g_attributeCount;
}

// Reads an attribute statement into attrs: a structure type appends the structure's attributes.
void readAttribute(TIli2DefModelDescr& model, const QString& statement, TAttributeTarget& target)
{
    const qsizetype colon = statement.indexOf(u':');
    QString typeText = colon >= 0 ? statement.mid(colon + 1).trimmed() : QString();
    bool required = false;
    if (startsWithKeyword(typeText, u"MANDATORY", 9)) {
        required = true;
        typeText = typeText.mid(9).trimmed();
    }
    // Structure type: flatten the structure into its user.
    QString typeName = typeText;
    const qsizetype semi = typeName.indexOf(u';');
    if (semi >= 0) typeName.truncate(semi);
    const qsizetype blank = typeName.indexOf(u' ');
    if (blank >= 0) typeName.truncate(blank);
    typeName = typeName.trimmed();
    for (size_t k = 0; k < model.aStructures.size(); ++k) {
        const TIli2DefStructureDescr& s = model.aStructures[k];
        if (!typeName.isEmpty() && text_sameText(s.structureName, typeName)) {
            appendAttributes(model, target, s.aAttributes, g_cutStructures.contains(k));
            return;
        }
    }
    TIli2DefAttributeDescr a;
    a.name = ili2Def_getWord(statement, 0);
    a.isRequired = required;
    if (semi >= 0) typeText.truncate(typeText.indexOf(u';'));
    ili2Def_parseType(model, typeText.trimmed(), false, a);
    if (a.variableType == ili2TypeUnknown)
        error(model, QStringLiteral("Unknown attr type: ") + typeText.trimmed());
    a.typeStr = ili2Def_getColumnType(a);
    appendAttribute(model, target, std::move(a));
}

// The body of a class or structure up to the line whose first word is END; i is left on that line.
void readBody(TIli2DefModelDescr& model, const TStringList& lines, qsizetype& i, TAttributeTarget& target,
              bool isStructure)
{
    const std::vector<TIli2DefAttributeDescr>& attrs = target.attrs;
    bool afterUnique = false;
    ++i;
    while (i < lines.count()) {
        const QString& line = lines[i];
        if (text_sameText(ili2Def_getWord(line, 0), u"END")) return;
        if (line.startsWith(u"ATTRIBUTE")) {
            ++i;
            continue;
        }
        if (line.startsWith(u"UNIQUE")) afterUnique = true;
        if (afterUnique) {
            ++i;
            continue;
        }
        const QString statement = readStatement(lines, i, QStringLiteral(" "), true);
        const size_t before = attrs.size();
        readAttribute(model, statement, target);
        if (isStructure) {
            for (size_t k = before; k < attrs.size(); ++k)
                trace(QStringLiteral("    Attr ") + attrs[k].name + QStringLiteral(" (") + attrs[k].typeStr + u')');
        } else {
            trace(QStringLiteral("  str: ") + statement);
        }
        ++i;
    }
}

void readClass(TIli2DefModelDescr& model, const TFileState& st, const TStringList& lines, qsizetype& i)
{
    const QString& line = lines[i];
    TIli2DefTableDescr t;
    t.modellName = st.modelName;
    t.topicName = st.topicName;
    t.tableName = ili2Def_getWord(line, 1);
    t.tableProperty = QStringLiteral("class");
    if (text_sameText(ili2Def_getWord(line, 2), u"(abstract)")) {
        t.tableProperty = QStringLiteral("abstract");
        trace(QStringLiteral("  Abstract Class"));
    }
    trace(QStringLiteral("  Class: ") + t.tableName);
    TAttributeTarget target{t.aAttributes, t.tableName};
    QString base;
    if (text_sameText(ili2Def_getWord(line, 2), u"extends")) base = ili2Def_getWord(line, 3);
    else if (text_sameText(ili2Def_getWord(line, 3), u"extends")) base = ili2Def_getWord(line, 4);
    if (!base.isEmpty()) {
        trace(QStringLiteral("    extends ") + base);
        bool found = false;
        for (size_t k = 0; k < model.aStructures.size(); ++k) {
            const TIli2DefStructureDescr& s = model.aStructures[k];
            if (text_sameText(s.structureName, base)) {
                appendAttributes(model, target, s.aAttributes, g_cutStructures.contains(k));
                found = true;
                break;
            }
        }
        if (!found) {
            for (size_t k = 0; k < model.aTables.size(); ++k) {
                const TIli2DefTableDescr& other = model.aTables[k];
                if (text_sameText(other.modellName + u'.' + other.tableName, base)) {
                    appendAttributes(model, target, other.aAttributes, g_cutTables.contains(k));
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            for (size_t k = 0; k < model.aTables.size(); ++k) {
                const TIli2DefTableDescr& other = model.aTables[k];
                if (text_sameText(other.tableName, base)) {
                    appendAttributes(model, target, other.aAttributes, g_cutTables.contains(k));
                    found = true;
                    break;
                }
            }
        }
        if (!found) error(model, QStringLiteral("Structure not found: \"") + base + QStringLiteral("\"."));
    }
    readBody(model, lines, i, target, false);
    if (target.cut) g_cutTables.insert(model.aTables.size());
    model.aTables.push_back(std::move(t));
}

void readStructure(TIli2DefModelDescr& model, const TFileState& st, const TStringList& lines, qsizetype& i)
{
    TIli2DefStructureDescr s;
    s.modellName = st.modelName;
    s.topicName = st.topicName;
    s.structureName = ili2Def_getWord(lines[i], 1);
    trace(QStringLiteral("  Structure: ") + s.structureName);
    TAttributeTarget target{s.aAttributes, s.structureName};
    readBody(model, lines, i, target, true);
    if (target.cut) g_cutStructures.insert(model.aStructures.size());
    model.aStructures.push_back(std::move(s));
}

void readAssociation(TIli2DefModelDescr& model, const TFileState& st, const TStringList& lines, qsizetype& i)
{
    TIli2DefAssociationDescr a;
    a.modellName = st.modelName;
    a.topicName = st.topicName;
    a.assocName = ili2Def_getWord(lines[i], 1);
    trace(QStringLiteral("  Association: ") + a.assocName);
    int roles = 0;
    ++i;
    while (i < lines.count()) {
        const QString& line = lines[i];
        if (text_sameText(ili2Def_getWord(line, 0), u"END")) break;
        if (roles < 2) {
            const qsizetype dash = line.indexOf(u'-');
            const QString role = (dash >= 0 ? line.left(dash) : line).trimmed();
            qsizetype from = -1;
            qsizetype p = line.indexOf(u'}');
            if (p >= 0) from = p + 1;
            else if ((p = line.indexOf(u'>')) >= 0) from = p + 1;
            else if ((p = line.indexOf(u"--")) >= 0) from = p + 2;
            QString cls = from >= 0 ? line.mid(from) : QString();
            const qsizetype semi = cls.indexOf(u';');
            if (semi >= 0) cls.truncate(semi);
            cls = cls.trimmed();
            if (roles == 0) {
                a.colName1 = role;
                a.tableName1 = cls;
            } else {
                a.colName2 = role;
                a.tableName2 = cls;
            }
            ++roles;
        }
        ++i;
    }
    model.aAssociation.push_back(std::move(a));
}

// Domains (isUnit false) or units, statement by statement from the line after the keyword, up to the
// next section. i is left on the last line read.
void readVariables(TIli2DefModelDescr& model, const TFileState& st, const TStringList& lines, qsizetype& i,
                   bool isUnit)
{
    while (i + 1 < lines.count()) {
        const QString& next = lines[i + 1];
        if (next.startsWith(u"TOPIC") || next.startsWith(u"CLASS") || next.startsWith(u"STRUCTURE") ||
            next.startsWith(u"ASSOCIATION") || next.startsWith(isUnit ? u"DOMAIN" : u"UNIT") ||
            text_sameText(ili2Def_getWord(next, 0), u"END"))
            return;
        ++i;
        const QString statement = readStatement(lines, i, QStringLiteral(" "), true);
        TIli2DefVariableDescr v;
        v.name = ili2Def_getWord(statement, 0);
        v.modellName = st.modelName;
        v.topicName = st.topicName;
        const qsizetype eq = statement.indexOf(u'=');
        QString typeText;
        if (eq >= 0) {
            typeText = statement.mid(eq + 1).trimmed();
            const qsizetype semi = statement.indexOf(u';', eq);
            v.definitionString = (semi >= 0 ? statement.mid(eq + 1, semi - eq - 1) : statement.mid(eq + 1)).trimmed();
        }
        TIli2DefAttributeDescr a;
        ili2Def_parseType(model, v.definitionString.isEmpty() ? typeText : v.definitionString, true, a);
        v.variableType = isUnit ? ili2TypeUnit : a.variableType;
        v.geometryType = a.geometryType;
        v.numOfValues = a.numOfValues;
        v.slValues = a.slValues;
        v.digitsAfterComma = a.digitsAfterComma;
        v.attrCharLength = a.attrCharLength;
        if (!isUnit && v.variableType == ili2TypeUnknown)
            error(model, QStringLiteral("Domain: unknown type for attributdef '") + v.name + QStringLiteral("'."));
        model.aVariableDefs.push_back(std::move(v));
    }
}

void addRoleAttribute(TIli2DefTableDescr& table, const QString& role, const QString& target)
{
    const QString typeStr = QStringLiteral("reference:") + target;
    for (TIli2DefAttributeDescr& a : table.aAttributes) {
        if (text_sameText(a.name, role) && a.typeStr.startsWith(u"reference:")) {
            a.typeStr = typeStr;  // resolved again (from an importing file): keep one attribute
            return;
        }
    }
    TIli2DefAttributeDescr a;
    a.name = role;
    a.typeStr = typeStr;
    table.aAttributes.push_back(std::move(a));
    ++g_attributeCount;
}

void resolveAssociations(TIli2DefModelDescr& model)
{
    for (TIli2DefAssociationDescr& a : model.aAssociation) {
        trace(QStringLiteral("check assoc: \"") + a.tableName1 + QStringLiteral("\" \"") + a.tableName2 + u'"');
        if (a.tableIndex1 < 0) a.tableIndex1 = ili2Def_findTableByQualifiedName(model, a.tableName1);
        if (a.tableIndex2 < 0) a.tableIndex2 = ili2Def_findTableByQualifiedName(model, a.tableName2);
        const QString name1 = a.tableIndex1 >= 0 ? model.aTables[size_t(a.tableIndex1)].tableName : QString();
        const QString name2 = a.tableIndex2 >= 0 ? model.aTables[size_t(a.tableIndex2)].tableName : QString();
        if (a.tableIndex1 >= 0) addRoleAttribute(model.aTables[size_t(a.tableIndex1)], a.colName1, name2);
        else error(model, QStringLiteral("Table not found: \"") + a.tableName1 + QStringLiteral("\"."));
        if (a.tableIndex2 >= 0) addRoleAttribute(model.aTables[size_t(a.tableIndex2)], a.colName2, name1);
        else error(model, QStringLiteral("Table not found: \"") + a.tableName2 + QStringLiteral("\"."));
    }
}

void readImports(TIli2DefModelDescr& model, const QString& fileName, const TStringList& lines, qsizetype& i)
{
    QString statement = readStatement(lines, i, QString(), false);
    statement = statement.mid(7).trimmed();  // behind "IMPORTS"
    if (statement.endsWith(u';')) statement[statement.size() - 1] = u',';
    const QString folder = fileFunc_extractFileDir(fileName);
    // The names are taken in place: a statement of thousands of names is not copied once per name.
    for (qsizetype from = 0;;) {
        const qsizetype comma = statement.indexOf(u',', from);
        if (comma < 0) break;
        QString name = QStringView(statement).sliced(from, comma - from).trimmed().toString();
        from = comma + 1;
        // "UNQUALIFIED" only changes how names of the import are written, not which model it is.
        if (startsWithKeyword(name, u"UNQUALIFIED ", 12)) name = name.mid(12).trimmed();
        if (name.isEmpty() || isVisited(name)) continue;
        if (name == u"INTERLIS") {
            // The predefined base model of the language has no file of its own.
            trace(QStringLiteral("Import of the predefined model INTERLIS"));
            continue;
        }
        trace(QStringLiteral("Import model:") + name);
        markVisited(name);
        if (!iliDef_isIliName(name)) {  // only such names build file paths
            trace(QStringLiteral("Import skipped, not a model name: ") + name);
            continue;
        }
        QString file = ili2Def_findModelFile(folder, name);
        if (file.isEmpty()) file = folder + u'/' + name + QStringLiteral(".ili");
        if (QFileInfo(file).isFile()) {
            trace(QStringLiteral("Import: ") + file);
            g_indent += QStringLiteral("..");
            ili2Def_readModelFromFile(model, file);
            g_indent.chop(2);
            trace(QStringLiteral("Import done (") + file + u')');
        } else {
            error(model, QStringLiteral("File not found: \"") + file + QStringLiteral("\"."));
        }
    }
}

QString normalisedLine(const QString& raw)
{
    QString line = raw;
    line.replace(QStringLiteral("  "), QStringLiteral(" "));
    if (line.startsWith(u"CONTRACTED TYPE MODEL"))
        line = QStringLiteral("CONTRACTED_TYPE_MODEL") + line.mid(21);
    return line;
}

}  // namespace

// ---- building blocks -------------------------------------------------------------------------------

namespace {

// Appends the prepared lines of one line of a model file: the "!!" comment cut, tabs as blanks,
// trimmed, nothing when empty, split after each ";" that more text follows.
void appendPreparedLines(QString line, TStringList& out)
{
    const qsizetype comment = line.indexOf(u"!!");
    if (comment >= 0) line.truncate(comment);
    line.replace(u'\t', u' ');
    // The rest is walked in place: a line of thousands of statements is not copied once per statement.
    QStringView rest = QStringView(line).trimmed();
    while (!rest.isEmpty()) {
        const qsizetype semi = rest.indexOf(u';');
        if (semi < 0 || semi + 1 >= rest.size()) {
            out.add(rest.toString());
            break;
        }
        out.add(rest.first(semi + 1).toString());
        rest = rest.sliced(semi + 1).trimmed();
    }
}

// The first count prepared lines of a model file (fewer when it has fewer), read only as far as they
// reach: the file is read in growing blocks and only its complete lines are prepared. After a read
// error the lines before it are prepared, the trace says why, and the line it cut is not.
TStringList preparedHead(const QString& fileName, qsizetype count)
{
    PlatformFileStream f(fileName);
    if (!f.open()) return {};
    QByteArray bytes;
    qint64 block = 16 * 1024;
    while (true) {
        bytes += f.read(block);
        const bool atEnd = f.atEnd();
        if (f.failed()) debugMessage_write(kModule, 1, f.failureText());
        QStringList lines = text_splitLines(text_decodeWithBom(bytes));
        // The last line may go on beyond the bytes read.
        if ((!atEnd || f.failed()) && !lines.isEmpty()) lines.removeLast();
        TStringList out;
        for (const QString& line : lines) {
            if (out.count() >= count) break;
            appendPreparedLines(line, out);
        }
        if (out.count() >= count || atEnd) {
            while (out.count() > count) out.removeAt(out.count() - 1);
            return out;
        }
        block = std::max<qint64>(block, bytes.size());
    }
}

}  // namespace

TStringList ili2Def_prepareLines(const QString& fileName)
{
    QString text;
    try {
        text = text_readFileWithBom(fileName);
    } catch (const EFileError&) {
        return {};
    }
    TStringList out;
    for (const QString& line : text_splitLines(text)) appendPreparedLines(line, out);
    return out;
}

QString ili2Def_getWord(const QString& text, int n) { return iliDef_getWord(text, n); }

namespace {

// Coordinates, angles, alignments and numeric ranges; false when the type is none of them.
bool parseNumberType(const QString& t, TIli2DefAttributeDescr& attr)
{
    struct Bounded {
        const char16_t* keyword;
        qsizetype count;
        int code;
        int values;
        int boundPairs;
    };
    static const Bounded bounded[] = {
        {u"DIM1", 4, ili2TypeDim1, 1, 1},       {u"DIM2", 4, ili2TypeDim2, 2, 2},
        {u"COORD2", 6, ili2TypeCoord2, 2, 2},   {u"COORD3", 6, ili2TypeCoord3, 3, 3},
        {u"degrees", 7, ili2TypeDegrees, 1, 1}, {u"radians", 7, ili2TypeRadians, 1, 1},
        {u"grads", 5, ili2TypeGrads, 1, 1},
    };
    for (const Bounded& b : bounded) {
        const QStringView kw(b.keyword);
        if (startsWithKeyword(t, kw, b.count)) {
            attr.variableType = b.code;
            attr.numOfValues = b.values;
            analyseNumbers(t.mid(kw.size()), b.boundPairs, attr.attrCharLength, attr.digitsAfterComma);
            return true;
        }
    }
    if (startsWithKeyword(t, u"HALIGNMENT", 9) || startsWithKeyword(t, u"VALIGNMENT", 9)) {
        attr.variableType = t.front() == u'H' || t.front() == u'h' ? ili2TypeHAlignment : ili2TypeVAlignment;
        attr.numOfValues = 1;
        attr.attrCharLength = 1;
        return true;
    }
    if (t.startsWith(u'[')) {
        attr.variableType = ili2TypeNumeric;
        attr.numOfValues = 1;
        analyseNumbers(t.mid(1), 1, attr.attrCharLength, attr.digitsAfterComma);
        return true;
    }
    if (t.indexOf(u"..", 1) >= 0) {
        attr.variableType = ili2TypeNumeric;
        attr.numOfValues = 1;
        analyseNumbers(t, 1, attr.attrCharLength, attr.digitsAfterComma);
        return true;
    }
    return false;
}

// The length of a TEXT*n or MTEXT*n type (0 when it gives none).
int textLength(const QString& t)
{
    const qsizetype star = t.indexOf(u'*');
    if (star < 0) return 0;
    qsizetype e = star + 1;
    while (e < t.size() && t[e] == u' ') ++e;
    const qsizetype s = e;
    while (e < t.size() && t[e] >= u'0' && t[e] <= u'9') ++e;
    bool ok = false;
    const int n = t.mid(s, e - s).toInt(&ok);
    return ok && n >= 0 ? n : 0;
}

// Texts, booleans, dates and references; false when the type is none of them.
bool parseValueType(const QString& t, TIli2DefAttributeDescr& attr)
{
    if (startsWithKeyword(t, u"TEXT", 4) || startsWithKeyword(t, u"MTEXT", 5)) {
        attr.variableType = ili2TypeText;
        attr.numOfValues = 1;
        attr.attrCharLength = textLength(t);
    } else if (startsWithKeyword(t, u"BOOLEAN", 4)) {
        attr.variableType = ili2TypeBoolean;
        attr.numOfValues = 1;
        attr.attrCharLength = 1;
    } else if (startsWithKeyword(t, u"DATE", 4)) {
        attr.variableType = ili2TypeDate;
        attr.numOfValues = 1;
    } else if (startsWithKeyword(t, u"REFERENCE", 9) || t.startsWith(u"->")) {
        attr.variableType = ili2TypeReference;
        attr.numOfValues = 1;
        QString target = t.startsWith(u"->") ? t.mid(2) : t.mid(9);
        target.remove(QStringLiteral(" TO "));
        target.remove(QStringLiteral("(EXTERNAL)"));
        target.remove(u';');
        attr.joinTableName = target.trimmed();
    } else {
        return false;
    }
    return true;
}

// POLYLINE, SURFACE and AREA; false for other types.
bool parseGeometryType(const QString& t, TIli2DefAttributeDescr& attr)
{
    if (startsWithKeyword(t, u"POLYLINE", 8)) {
        attr.geometryType = ili2GeomLine;
    } else if (startsWithKeyword(t, u"SURFACE", 7)) {
        attr.geometryType = ili2GeomArea;
    } else if (startsWithKeyword(t, u"AREA", 4)) {
        attr.geometryType = ili2GeomAreaNet;
        attr.numOfValues = 2;
        attr.digitsAfterComma = 3;
    } else {
        return false;
    }
    attr.variableType = ili2TypeGeometry;
    return true;
}

// A domain of the model (its plain or its model-qualified name) as the type; traced when there is none.
void parseDomainName(const TIli2DefModelDescr& model, const QString& t, TIli2DefAttributeDescr& attr)
{
    QString name = t;
    const qsizetype semi = name.indexOf(u';');
    if (semi >= 0) name.truncate(semi);
    name = name.trimmed();
    for (size_t k = 0; k < model.aVariableDefs.size(); ++k) {
        const TIli2DefVariableDescr& v = model.aVariableDefs[k];
        if (v.variableType == ili2TypeUnit) continue;
        if (text_sameText(v.name, name) || text_sameText(v.modellName + u'.' + v.name, name)) {
            copyFromDomain(v, int(k), attr);
            return;
        }
    }
    trace(QStringLiteral("Attrdef not found: ") + name + QStringLiteral(" (") + t + u')');
}

} // namespace

void ili2Def_parseType(const TIli2DefModelDescr& model, const QString& typeText,
                       bool isDomain, TIli2DefAttributeDescr& attr)
{
    const QString t = typeText.trimmed();
    attr.variableType = ili2TypeUnknown;
    attr.geometryType = ili2GeomNone;
    attr.numOfValues = 0;
    if (parseNumberType(t, attr) || parseValueType(t, attr) || parseGeometryType(t, attr))
        return;
    if (t.startsWith(u'(')) {
        attr.variableType = ili2TypeEnum;
        attr.numOfValues = 1;
        attr.slValues = enumerationValues(t);
        attr.attrCharLength = attr.slValues.count() > 9 ? 2 : 1;
        return;
    }
    if (isDomain || t.isEmpty()) return;
    parseDomainName(model, t, attr);
}

QString ili2Def_getColumnType(const TIli2DefAttributeDescr& attr)
{
    switch (attr.variableType) {
    case ili2TypeText:
        return QStringLiteral("char(") + QString::number(attr.attrCharLength) + u')';
    case ili2TypeEnum:
    case ili2TypeHAlignment:
    case ili2TypeVAlignment:
        return QStringLiteral("longint");
    case ili2TypeReference:
    case ili2TypeId:
        return QStringLiteral("id");
    case ili2TypeNumeric:
    case ili2TypeDim1:
    case ili2TypeDim2:
    case ili2TypeDegrees:
    case ili2TypeRadians:
    case ili2TypeGrads:
        return attr.digitsAfterComma < 1 ? QStringLiteral("longint") : QStringLiteral("float");
    case ili2TypeDate:
        return QStringLiteral("date");
    default:
        break;
    }
    switch (attr.geometryType) {
    case ili2GeomAreaNet:
        return QStringLiteral("geometry_areanet");
    case ili2GeomArea:
        return QStringLiteral("geometry_area");
    case ili2GeomLine:
        return QStringLiteral("geometry_line");
    default:
        return {};
    }
}

namespace {

// The model a prepared line declares ("MODEL name", "CONTRACTED_TYPE_MODEL name", "TYPE MODEL name",
// "DATA MODEL name"); empty for any other line.
QString declaredModel(const QString& preparedLine)
{
    const QString line = normalisedLine(preparedLine);
    const QString w0 = ili2Def_getWord(line, 0);
    if (w0 == u"MODEL" || w0 == u"CONTRACTED_TYPE_MODEL") return ili2Def_getWord(line, 1);
    if ((w0 == u"TYPE" || w0 == u"DATA") && ili2Def_getWord(line, 1) == u"MODEL") return ili2Def_getWord(line, 2);
    return {};
}

// Per model name (exact case), the first file of the sorted listing of the folder and its subfolders
// whose first 200 prepared lines declare it.
QHash<QString, QString> indexModelFiles(const QString& folder)
{
    QStringList files;
    // Symbolic links to folders are not followed, so the walk cannot loop.
    QDirIterator it(folder, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.isFile() && text_sameText(fi.suffix(), u"ili")) files.append(f);
    }
    files.sort();
    QHash<QString, QString> index;
    for (const QString& f : files) {
        for (const QString& line : preparedHead(f, 200)) {
            const QString name = declaredModel(line);
            if (!name.isEmpty() && !index.contains(name)) index.insert(name, f);
        }
    }
    return index;
}

}  // namespace

QString ili2Def_findModelFile(const QString& folder, const QString& modelName)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return {};
    // Outside a load the folder is searched for this one name.
    if (g_fileDepth == 0) return indexModelFiles(folder).value(modelName);
    auto known = g_modelFilesByFolder.constFind(folder);
    if (known == g_modelFilesByFolder.constEnd()) known = g_modelFilesByFolder.insert(folder, indexModelFiles(folder));
    return known->value(modelName);
}

int ili2Def_findTableByQualifiedName(const TIli2DefModelDescr& model, const QString& name)
{
    const QStringList parts = name.split(u'.');
    QString m, t, c;
    const bool qualified = parts.size() > 1;
    if (parts.size() >= 3) {
        m = parts[0];
        t = parts[1];
        c = parts[2];
    } else if (parts.size() == 2) {
        m = parts[0];
        c = parts[1];
    } else {
        c = name;
    }
    trace(QStringLiteral("  search \"") + m + QStringLiteral("\" \"") + t + QStringLiteral("\" \"") + c + u'"');
    for (size_t k = 0; k < model.aTables.size(); ++k) {
        const TIli2DefTableDescr& tab = model.aTables[k];
        if (!text_sameText(tab.tableName, c)) continue;
        if (qualified && (!text_sameText(tab.modellName, m) || !text_sameText(tab.topicName, t))) continue;
        return int(k);
    }
    trace(QStringLiteral("  not found."));
    return -1;
}

// ---- reading ---------------------------------------------------------------------------------------

void ili2Def_readModelFromFile(TIli2DefModelDescr& model, const QString& fileName)
{
    trace(QStringLiteral("ili2Def_readModelFromFile: ") + fileName);
    if (g_fileDepth == 0) {
        // Read into a model that may hold attributes already.
        g_attributeCount = 0;
        g_cutStructures.clear();
        g_cutTables.clear();
        for (const TIli2DefTableDescr& t : model.aTables) g_attributeCount += t.aAttributes.size();
        for (const TIli2DefStructureDescr& s : model.aStructures) g_attributeCount += s.aAttributes.size();
    }
    struct Depth {
        Depth() { ++g_fileDepth; }
        ~Depth()
        {
            if (--g_fileDepth == 0) g_modelFilesByFolder.clear();
        }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    } depth;
    TFileState st;
    if (!QFileInfo(fileName).isFile()) return;
    TStringList lines = ili2Def_prepareLines(fileName);
    qsizetype i = 0;
    while (i < lines.count()) {
        lines[i] = normalisedLine(lines[i]);
        const QString& line = lines[i];
        const QString word = ili2Def_getWord(line, 0);
        trace(u'[' + QString::number(i) + QStringLiteral("]: ") + line);
        trace(QStringLiteral("Ident: ") + word);
        const QString ident = text_upperAZ(word);
        if (ident == u"MODEL" || ident == u"CONTRACTED_TYPE_MODEL") {
            st.modelName = ili2Def_getWord(line, 1);
            markVisited(st.modelName);
            trace(QStringLiteral(">>>model:") + st.modelName);
        } else if (ident == u"TYPE" || ident == u"DATA") {
            if (text_sameText(ili2Def_getWord(line, 1), u"MODEL")) {
                st.modelName = ili2Def_getWord(line, 2);
                markVisited(st.modelName);
                trace(QStringLiteral(">>>model2:") + st.modelName);
            }
        } else if (ident == u"IMPORTS") {
            readImports(model, fileName, lines, i);
        } else if (ident == u"DOMAIN") {
            readVariables(model, st, lines, i, false);
        } else if (ident == u"UNIT") {
            readVariables(model, st, lines, i, true);
        } else if (ident == u"TOPIC") {
            st.topicName = ili2Def_getWord(line, 1);
        } else if (ident == u"CLASS") {
            readClass(model, st, lines, i);
        } else if (ident == u"STRUCTURE") {
            readStructure(model, st, lines, i);
        } else if (ident == u"ASSOCIATION") {
            readAssociation(model, st, lines, i);
        } else if (ident == u"INTERLIS" || ident == u"CONTRACT" || ident == u"DEPENDS" || ident == u"END") {
            // nothing to keep
        } else {
            trace(QStringLiteral("UNKNOWN IDENT: ") + word);
        }
        ++i;
    }
    resolveAssociations(model);
}

void ili2Def_readModel(TIli2DefModelDescr& model, const QString& iliFile)
{
    model = TIli2DefModelDescr();
    // The predefined domain belongs to the model INTERLIS: models type with it by its plain name and by
    // its qualified name INTERLIS.INTERLIS_1_DATE alike.
    TIli2DefVariableDescr date;
    date.name = QStringLiteral("INTERLIS_1_DATE");
    date.modellName = QStringLiteral("INTERLIS");
    date.variableType = ili2TypeNumeric;
    date.numOfValues = 1;
    date.geometryType = -1;
    date.rangeLowValue = 18000101;
    date.rangeHighValue = 20991231;
    model.aVariableDefs.push_back(date);
    g_visitedModels.clear();
    g_indent.clear();
    ili2Def_readModelFromFile(model, iliFile);
    g_visitedModels.clear();
    g_indent.clear();
    trace(QString());
    for (const TIli2DefVariableDescr& v : model.aVariableDefs)
        trace(QStringLiteral("Variabledef: ") + v.name + QStringLiteral("  modell:") + v.modellName +
              QStringLiteral("  topic:") + v.topicName + QStringLiteral("  (") + v.definitionString + u')');
}

// ---- applying to a geo set -------------------------------------------------------------------------

void ili2Def_applyModelToGeoSet(TGeoSet& geoSet, const TIli2DefModelDescr& model)
{
    for (const TIli2DefTableDescr& t : model.aTables) {
        const int li = geoData_getLayerIndex(geoSet, t.topicName + u'.' + t.tableName, true);
        if (li < 0 || li >= int(geoSet.aLayers.size())) continue;
        TLayer& layer = geoSet.aLayers[size_t(li)];
        for (const TIli2DefAttributeDescr& a : t.aAttributes) {
            for (TColumn& col : layer.aColumns) {
                if (!text_sameText(col.name, a.name)) continue;
                col.colType = ili2Def_getColumnType(a);
                if (!a.slValues.isEmpty()) {
                    col.aDomainValues.clear();
                    for (qsizetype k = 0; k < a.slValues.count(); ++k)
                        geoData_addDomainValue(col, QString::number(k), a.slValues[k]);
                    trace(QStringLiteral("  ") + a.name + u':' + a.slValues.items().join(u','));
                }
                break;
            }
        }
        for (TColumn& col : layer.aColumns) {
            if (text_sameText(col.name, u"tid") && col.colType.isEmpty()) col.colType = QStringLiteral("char(40)");
        }
    }
}
