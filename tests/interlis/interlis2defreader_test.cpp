// The INTERLIS 2 model reader: type grammar, model files with imports, structures, classes,
// associations, and applying a model to the columns of a geo set.

#include "interlis/interlis2defreader.h"

#include "foundation/frmlog.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fstream>
#include <string>

namespace {

// Returns a pointer into m.aTables for the first table whose unqualified tableName matches
// exactly, or nullptr; the pointer stays valid only while aTables is not resized.
const TIli2DefTableDescr* table(const TIli2DefModelDescr& m, const QString& name)
{
    for (const TIli2DefTableDescr& t : m.aTables)
        if (t.tableName == name) return &t;
    return nullptr;
}

// Accepts a null table and then returns nullptr, so calls can be chained as attr(table(model,
// ...), ...) without a check in between.
const TIli2DefAttributeDescr* attr(const TIli2DefTableDescr* t, const QString& name)
{
    if (!t) return nullptr;
    for (const TIli2DefAttributeDescr& a : t->aAttributes)
        if (a.name == name) return &a;
    return nullptr;
}

// Counts the attributes with exactly this name, 0 for a null table; used to prove an association
// role was added to a table once and not twice.
int countAttr(const TIli2DefTableDescr* t, const QString& name)
{
    int n = 0;
    if (t)
        for (const TIli2DefAttributeDescr& a : t->aAttributes) n += a.name == name ? 1 : 0;
    return n;
}

// Lists attribute names in stored order, so tests can check the order in which inherited and
// flattened attributes were appended; empty for a null table.
QStringList attrNames(const TIli2DefTableDescr* t)
{
    QStringList r;
    if (t)
        for (const TIli2DefAttributeDescr& a : t->aAttributes) r << a.name;
    return r;
}

TEST(Ili2DefReader, TypeGrammar)
{
    // The model is built by hand with two variable definitions at indices 0 and 1, so named types
    // can be resolved without reading any file.
    TIli2DefModelDescr model;
    TIli2DefVariableDescr date;
    date.name = "INTERLIS_1_DATE";
    date.variableType = ili2TypeNumeric;
    date.numOfValues = 1;
    // The definition's geometryType of -1 comes back unchanged for an attribute typed
    // "INTERLIS_1_DATE", while every built-in type yields 0 or more; this shows the attribute
    // copies the definition's values.
    date.geometryType = -1;
    model.aVariableDefs.push_back(date);
    TIli2DefVariableDescr farbe;
    farbe.name = "Farbe";
    farbe.modellName = "Base";
    farbe.variableType = ili2TypeEnum;
    farbe.numOfValues = 1;
    // This length of 1 is what "Base.Farbe" yields, copied from the definition and not computed
    // from the two values.
    farbe.attrCharLength = 1;
    farbe.slValues = TStringList{"rot", "blau"};
    model.aVariableDefs.push_back(farbe);

    // Each row holds the expected variableType, geometryType, numOfValues, attrCharLength and
    // digitsAfterComma after ili2Def_parseType, plus the column type string that
    // ili2Def_getColumnType derives from them.
    struct Case {
        const char* text;
        int code;
        int geometry;
        int values;
        int length;
        int decimals;
        const char* colType;
    } cases[] = {
        {"TEXT*40", 10, 0, 1, 40, 0, "char(40)"},
        {"MTEXT", 10, 0, 1, 0, 0, "char(0)"},
        {"0.00 .. 999.99", 2, 0, 1, 6, 2, "float"},
        {"[0 .. 100]", 2, 0, 1, 3, 0, "longint"},
        {"-5 .. 5", 2, 0, 1, 2, 0, "longint"},
        {"(a, b (b1, b2), c)", 1, 0, 1, 1, 0, "longint"},
        {"(a1,a2,a3,a4,a5,a6,a7,a8,a9,a10)", 1, 0, 1, 2, 0, "longint"},
        {"POLYLINE WITH (STRAIGHTS, ARCS) VERTEX Koord", 14, 3, 0, 0, 0, "geometry_line"},
        {"SURFACE WITH (STRAIGHTS) VERTEX Koord", 14, 2, 0, 0, 0, "geometry_area"},
        {"AREA WITH (STRAIGHTS) VERTEX Koord", 14, 1, 2, 0, 3, "geometry_areanet"},
        {"COORD2 480000.000 .. 850000.000 70000.000 .. 310000.000", 3, 0, 2, 10, 3, ""},
        {"COORD3 1 .. 2 3 .. 4 5.5 .. 600", 4, 0, 3, 3, 1, ""},
        {"DIM1 0 .. 10", 5, 0, 1, 2, 0, "longint"},
        {"degrees 0.0 .. 359.9", 7, 0, 1, 5, 1, "float"},
        {"HALIGNMENT", 12, 0, 1, 1, 0, "longint"},
        {"boolean", 18, 0, 1, 1, 0, ""},
        {"DATE", 16, 0, 1, 0, 0, "date"},
        {"INTERLIS_1_DATE", 2, -1, 1, 0, 0, "longint"},
        {"Base.Farbe", 1, 0, 1, 1, 0, "longint"},
        {"BLOB", 0, 0, 0, 0, 0, ""},
    };
    // Lengths come from the widest bound and the decimals from the longest fraction: "999.99"
    // gives 6 and 2, "100" gives 3, "-5" gives 2, "850000.000" gives 10 and 3. For COORD3, "600"
    // gives 3 and "5.5" gives 1. An enumeration with ten items gives 2, and one with four
    // flattened items gives 1. Ranges with decimals map to "float" and whole-number ranges to
    // "longint".
    for (const Case& c : cases) {
        TIli2DefAttributeDescr a;
        ili2Def_parseType(model, c.text, false, a);
        EXPECT_EQ(a.variableType, c.code) << c.text;
        EXPECT_EQ(a.geometryType, c.geometry) << c.text;
        EXPECT_EQ(a.numOfValues, c.values) << c.text;
        EXPECT_EQ(a.attrCharLength, c.length) << c.text;
        EXPECT_EQ(a.digitsAfterComma, c.decimals) << c.text;
        EXPECT_EQ(ili2Def_getColumnType(a), c.colType) << c.text;
    }

    TIli2DefAttributeDescr a;
    // A nested group is flattened into dotted paths to its leaves at every depth, so "b2 (x)"
    // yields "b.b2.x" and no entry "b.b2" remains.
    ili2Def_parseType(model, "(a, b (b1, b2 (x)), c)", false, a);
    EXPECT_EQ(a.slValues.items(), (QStringList{"a", "b.b1", "b.b2.x", "c"}));
    TIli2DefAttributeDescr d;
    // A plain type name resolves to its position in aVariableDefs.
    ili2Def_parseType(model, "INTERLIS_1_DATE", false, d);
    EXPECT_EQ(d.varDefIndex, 0);
    TIli2DefAttributeDescr f;
    // The unqualified name "Farbe" finds the definition even though it belongs to model Base, and
    // the attribute takes over its enumeration values.
    ili2Def_parseType(model, "Farbe", false, f);
    EXPECT_EQ(f.varDefIndex, 1);
    EXPECT_EQ(f.slValues.items(), (QStringList{"rot", "blau"}));
    // A domain may not be typed by another domain's name.
    TIli2DefAttributeDescr dom;
    // With the third argument true, the result keeps variableType 0.
    ili2Def_parseType(model, "Farbe", true, dom);
    EXPECT_EQ(dom.variableType, 0);
    TIli2DefAttributeDescr r;
    // For a reference, the qualified target after "(EXTERNAL)" is kept whole in joinTableName, and
    // the column type becomes "id".
    ili2Def_parseType(model, "REFERENCE TO (EXTERNAL) Base.Topic.X", false, r);
    EXPECT_EQ(r.variableType, 15);
    EXPECT_EQ(r.joinTableName, "Base.Topic.X");
    EXPECT_EQ(ili2Def_getColumnType(r), "id");
}

// Words are counted from 0 after skipping leading blanks. A parenthesised word stays one word, and
// '=' or ':' ends a word even without a blank, as "Name=TEXT;" shows. An index past the last word,
// or empty text, gives an empty string.
TEST(Ili2DefReader, Words)
{
    struct Case {
        const char* text;
        int n;
        const char* word;
    } cases[] = {
        {"  CLASS Bauwerk (ABSTRACT) EXTENDS Basis =", 0, "CLASS"},
        {"CLASS Bauwerk (ABSTRACT) EXTENDS Basis =", 2, "(ABSTRACT)"},
        {"CLASS Bauwerk (ABSTRACT) EXTENDS Basis =", 4, "Basis"},
        {"Name=TEXT;", 0, "Name"},
        {"Name: TEXT;", 0, "Name"},
        {"MODEL X", 5, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ili2Def_getWord(c.text, c.n), c.word) << c.text << " " << c.n;
}

TEST(Ili2DefReader, PreparedLines)
{
    TestDir dir;
    // The file puts two statements on one line, trails a "!!" comment, has a line of only a tab, a
    // comment-only line, and tabs around '='.
    const QString f = dir.write("p.ili", "  A: TEXT; B: TEXT;  !! two in one\n\t\n!! only comment\nC\t=\t1;D\n");
    // Each statement ends at its ';' and becomes its own entry. Comments and blank lines are
    // dropped, and tabs become single spaces. Text after the last semicolon ("D") is still
    // returned.
    EXPECT_EQ(ili2Def_prepareLines(f).items(), (QStringList{"A: TEXT;", "B: TEXT;", "C = 1;", "D"}));
    // A file that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(ili2Def_prepareLines(dir.file("none.ili")).isEmpty());
}

// The bytes this process has read from files and pipes so far ("rchar" of /proc/self/io); -1 where
// the system does not tell.
qint64 bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    // Stream extraction reads each key together with its colon, hence the comparison with
    // "rchar:". A missing file, or a value that is not a number, ends the loop and gives -1.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// Writes two model files into a temporary folder. Main.ili lies in models and imports Base, which
// lies in models/sub and imports Main back, so reading Main must both search subfolders and cope
// with the import cycle.
class Ili2DefModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Base supplies the domains, the structure Adresse and a self-association on Knoten that
        // Main's classes use.
        dir.write("models/sub/Base.ili",
                  "INTERLIS 2.3;\n"
                  "MODEL Base (de) AT \"http://x\" VERSION \"1\" =\n"
                  "  IMPORTS UNQUALIFIED INTERLIS;\n"
                  "  IMPORTS Main;   !! back to the importer: read once\n"
                  "  DOMAIN\n"
                  "    Farbe = (rot, gruen (hell, dunkel), blau);\n"
                  "    Tiefe = 0.0 .. 20.0;\n"
                  "  STRUCTURE Adresse =\n"
                  "    Strasse: TEXT*60;\n"
                  "    Ort: MANDATORY TEXT*30;\n"
                  "  END Adresse;\n"
                  "  TOPIC Netz =\n"
                  "    CLASS Knoten =\n"
                  "      Name: TEXT*10;\n"
                  "    END Knoten;\n"
                  "    ASSOCIATION KnotenKnoten =\n"
                  "      Von -- {0..1} Knoten;\n"
                  "      Nach -- {0..*} Knoten;\n"
                  "    END KnotenKnoten;\n"
                  "  END Netz;\n"
                  "END Base.\n");
        // Main exercises a multi-line enumeration, a structure-typed attribute, an unknown type, a
        // UNIQUE line, a parent class that does not exist, and imports of a relative path and of a
        // name no file declares.
        main = dir.write("models/Main.ili",
                         "INTERLIS 2.3;\n"
                         "MODEL Main (de) AT \"http://x\" VERSION \"1\" =\n"
                         "  IMPORTS UNQUALIFIED Base, ../evil,\n"
                         "    Missing;\n"
                         "  DOMAIN\n"
                         "    Datum = INTERLIS_1_DATE;\n"
                         "  UNIT\n"
                         "    Meter [m];\n"
                         "  TOPIC Kanal =\n"
                         "    CLASS Bauwerk (ABSTRACT) =\n"
                         "      Bezeichnung: MANDATORY TEXT*40;\n"
                         "      Hoehe: 0.00 .. 999.99;\n"
                         "      Anzahl: [0 .. 100];\n"
                         "      Art: (a,\n"
                         "            b (b1, b2), c);\n"
                         "      Geometrie: POLYLINE WITH (STRAIGHTS, ARCS) VERTEX Koord;\n"
                         "      Baujahr: INTERLIS_1_DATE;\n"
                         "      Farbe: Base.Farbe;\n"
                         "      Adr: Adresse;\n"
                         "      Bild: BLOB;\n"
                         "      UNIQUE Bezeichnung;\n"
                         "      Spaeter: TEXT;\n"
                         "    END Bauwerk;\n"
                         "    CLASS Schacht EXTENDS Bauwerk =\n"
                         "      Tiefe: Tiefe;\n"
                         "    END Schacht;\n"
                         "    CLASS Leitung EXTENDS Nichts =\n"
                         "    END Leitung;\n"
                         "    ASSOCIATION SchachtLeitung =\n"
                         "      SchachtRef -- {0..1} Schacht;\n"
                         "      LeitungRef -<> {0..*} Leitung;\n"
                         "    END SchachtLeitung;\n"
                         "  END Kanal;\n"
                         "END Main.\n");
    }
    // Each test gets its own temporary folder, and main holds the path that write returned for
    // Main.ili.
    TestDir dir;
    QString main;
};

TEST_F(Ili2DefModelTest, ReadsModelWithImports)
{
    // Collects trace lines so the assertions at the end can check messages that never become model
    // errors.
    TraceRecorder rec;
    TIli2DefModelDescr model;
    ili2Def_readModel(model, main);

    QStringList vars;
    for (const TIli2DefVariableDescr& v : model.aVariableDefs) vars << v.modellName + u'.' + v.name;
    // The predefined date definition comes first, and Base's domains come before Main's own, so
    // imports are read before the importer's definitions. The UNIT entry is stored as a variable
    // definition too.
    EXPECT_EQ(vars, (QStringList{"INTERLIS.INTERLIS_1_DATE", "Base.Farbe", "Base.Tiefe", "Main.Datum", "Main.Meter"}));
    EXPECT_EQ(model.aVariableDefs[0].rangeLowValue, 18000101);
    EXPECT_EQ(model.aVariableDefs[0].rangeHighValue, 20991231);
    EXPECT_EQ(model.aVariableDefs[1].slValues.items(), (QStringList{"rot", "gruen.hell", "gruen.dunkel", "blau"}));
    EXPECT_EQ(model.aVariableDefs[1].definitionString, "(rot, gruen (hell, dunkel), blau)");
    // Datum is typed by the name of another domain, so it keeps type 0 and produces the "Domain:
    // unknown type" error checked below.
    EXPECT_EQ(model.aVariableDefs[3].variableType, 0);
    EXPECT_EQ(model.aVariableDefs[4].variableType, ili2TypeUnit);

    // The cycle Main -> Base -> Main is read once: each table exists once.
    QStringList tables;
    for (const TIli2DefTableDescr& t : model.aTables) tables << t.modellName + u'.' + t.topicName + u'.' + t.tableName;
    EXPECT_EQ(tables, (QStringList{"Base.Netz.Knoten", "Main.Kanal.Bauwerk", "Main.Kanal.Schacht", "Main.Kanal.Leitung"}));

    const TIli2DefTableDescr* bauwerk = table(model, "Bauwerk");
    ASSERT_NE(bauwerk, nullptr);
    // ABSTRACT in parentheses gives tableProperty "abstract", while a plain or extending class
    // gives "class".
    EXPECT_EQ(bauwerk->tableProperty, "abstract");
    // "Adr: Adresse" is replaced by the structure's attributes Strasse and Ort, in place. Bild
    // stays although its type is reported unknown, and Spaeter, which follows the UNIQUE line, is
    // not in the list.
    EXPECT_EQ(attrNames(bauwerk), (QStringList{"Bezeichnung", "Hoehe", "Anzahl", "Art", "Geometrie", "Baujahr",
                                               "Farbe", "Strasse", "Ort", "Bild"}));
    const TIli2DefAttributeDescr* bez = attr(bauwerk, "Bezeichnung");
    EXPECT_TRUE(bez->isRequired);
    EXPECT_EQ(bez->variableType, 10);
    EXPECT_EQ(bez->typeStr, "char(40)");
    EXPECT_EQ(attr(bauwerk, "Hoehe")->typeStr, "float");
    EXPECT_EQ(attr(bauwerk, "Anzahl")->typeStr, "longint");
    EXPECT_EQ(attr(bauwerk, "Art")->slValues.items(), (QStringList{"a", "b.b1", "b.b2", "c"}));
    EXPECT_EQ(attr(bauwerk, "Geometrie")->typeStr, "geometry_line");
    EXPECT_EQ(attr(bauwerk, "Baujahr")->varDefIndex, 0);
    EXPECT_EQ(attr(bauwerk, "Baujahr")->typeStr, "longint");
    EXPECT_EQ(attr(bauwerk, "Farbe")->varDefIndex, 1);
    EXPECT_TRUE(attr(bauwerk, "Ort")->isRequired);
    EXPECT_EQ(attr(bauwerk, "Strasse")->typeStr, "char(60)");

    const TIli2DefTableDescr* schacht = table(model, "Schacht");
    ASSERT_NE(schacht, nullptr);
    EXPECT_EQ(schacht->tableProperty, "class");
    // Schacht extends Bauwerk, so the inherited attributes come first, in the parent's order,
    // before its own Tiefe.
    EXPECT_EQ(attrNames(schacht).mid(0, 3), (QStringList{"Bezeichnung", "Hoehe", "Anzahl"}));
    EXPECT_EQ(attr(schacht, "Tiefe")->typeStr, "float");
    // Each role becomes an attribute of the class that the role names, typed as a reference to the
    // class of the other role.
    EXPECT_EQ(attr(schacht, "SchachtRef")->typeStr, "reference:Leitung");
    EXPECT_EQ(attr(table(model, "Leitung"), "LeitungRef")->typeStr, "reference:Schacht");

    // Associations read in an imported file are resolved again by the importer without duplicates.
    const TIli2DefTableDescr* knoten = table(model, "Knoten");
    // Von and Nach both target Knoten, so both land on Knoten, each with a count of 1.
    EXPECT_EQ(countAttr(knoten, "Von"), 1);
    EXPECT_EQ(countAttr(knoten, "Nach"), 1);
    EXPECT_EQ(attr(knoten, "Von")->typeStr, "reference:Knoten");

    // An import is looked up as "<name>.ili" beside the importing file, and that path appears in
    // the error. Errors keep the order in which they were met while reading.
    const QString missing = dir.file("models/Missing.ili");
    EXPECT_EQ(model.aErrors.items(),
              (QStringList{"File not found: \"" + missing + "\".", "Domain: unknown type for attributdef 'Datum'.",
                           "Unknown attr type: BLOB", "Structure not found: \"Nichts\"."}));
    // The relative path "../evil" never becomes a file error; it is only traced as skipped.
    EXPECT_TRUE(rec.contains("ili2Def", "Import skipped, not a model name: ../evil"));
    // The ".." prefix is expected on the trace of a file read through an import.
    EXPECT_TRUE(rec.contains("ili2Def", "..ili2Def_readModelFromFile: "));
    EXPECT_TRUE(rec.contains("ili2Def", "Variabledef: Farbe  modell:Base  topic:  (" ));
}

TEST_F(Ili2DefModelTest, FindsModelFileByDeclaration)
{
    // The file's name and upper-case extension differ from the model it declares, and its
    // declaration starts with "TYPE MODEL".
    dir.write("models/other/x.ILI", "TYPE MODEL Typen (de) =\nEND Typen.\n");
    // The folder is searched recursively by the MODEL declaration inside each file, not by file
    // name.
    EXPECT_EQ(ili2Def_findModelFile(dir.file("models"), "Base"), dir.file("models/sub/Base.ili"));
    EXPECT_EQ(ili2Def_findModelFile(dir.file("models"), "Typen"), dir.file("models/other/x.ILI"));
    EXPECT_EQ(ili2Def_findModelFile(dir.file("models"), "base"), "");  // exact case
    EXPECT_EQ(ili2Def_findModelFile(dir.file("nowhere"), "Base"), "");
    // A link back to a parent folder is not followed.
    ASSERT_TRUE(QFile::link(dir.file("models"), dir.file("models/sub/loop")));
    EXPECT_EQ(ili2Def_findModelFile(dir.file("models"), "Typen"), dir.file("models/other/x.ILI"));
}

TEST_F(Ili2DefModelTest, ImportsFindTheirFilesInOneReadingOfTheFolder)
{
    // 30 models beside the importer (some in a subfolder) and 1000 imports no file declares.
    TestDir models;
    qint64 folderBytes = 0;
    // Builds 30 models of 20 classes each. Models with k divisible by 3 go into sub, so M3 is
    // found only by searching subfolders.
    for (int k = 0; k < 30; ++k) {
        QByteArray text = "INTERLIS 2.3;\nMODEL M" + QByteArray::number(k) + " (de) AT \"http://x\" VERSION \"1\" =\n"
                          "  TOPIC T" + QByteArray::number(k) + " =\n";
        for (int c = 0; c < 20; ++c)
            text += "    CLASS C" + QByteArray::number(k) + "_" + QByteArray::number(c) + " =\n      Name: TEXT*20;\n"
                    "      Hoehe: 0.00 .. 999.99;\n    END C" + QByteArray::number(k) + "_" + QByteArray::number(c) + ";\n";
        text += "  END T" + QByteArray::number(k) + ";\nEND M" + QByteArray::number(k) + ".\n";
        folderBytes += text.size();
        models.write((k % 3 == 0 ? "sub/file" : "file") + QString::number(k) + ".ili", text);
    }
    // That makes 1003 imports: M3 and M29 exist, "m17" differs from "M17" in case, and none of
    // Gone0 to Gone999 is declared anywhere.
    QByteArray imports = "  IMPORTS M3, m17";
    for (int k = 0; k < 1000; ++k) imports += ", Gone" + QByteArray::number(k);
    imports += ", M29;\n";
    const QByteArray mainText = "INTERLIS 2.3;\nMODEL Haupt (de) AT \"http://x\" VERSION \"1\" =\n" + imports + "END Haupt.\n";
    folderBytes += mainText.size();
    const QString mainFile = models.write("Haupt.ili", mainText);

    const qint64 before = bytesReadSoFar();
    TIli2DefModelDescr model;
    ili2Def_readModel(model, mainFile);
    const qint64 read = bytesReadSoFar() - before;

    // M3 (in the subfolder) and M29 are read; "m17" names no model (names are exact), nor do the 1000.
    EXPECT_NE(table(model, "C3_19"), nullptr);
    EXPECT_NE(table(model, "C29_0"), nullptr);
    // Two models of 20 classes each give the 40 tables. The 1001 errors are one for m17 plus one
    // for each Gone name, in import order.
    EXPECT_EQ(model.aTables.size(), 40u);
    ASSERT_EQ(model.aErrors.count(), 1001);
    EXPECT_EQ(model.aErrors[0], "File not found: \"" + models.file("m17.ili") + "\".");
    EXPECT_EQ(model.aErrors[1000], "File not found: \"" + models.file("Gone999.ili") + "\".");
    // The folder's files are read once for all the imports, and the imported ones once more.
    if (before < 0) GTEST_SKIP() << "the system does not count the bytes read";
    // One reading of all files, plus the two imported files and Haupt read again, stays within
    // twice the folder's size. Scanning the folder once per import would read it about a thousand
    // times.
    EXPECT_LE(read, 2 * folderBytes);
}

TEST_F(Ili2DefModelTest, QualifiedTableNames)
{
    TIli2DefModelDescr model;
    ili2Def_readModel(model, main);
    struct Case {
        const char* name;
        const char* table;
    } cases[] = {{"Schacht", "Schacht"},      {"Main.Kanal.Schacht", "Schacht"}, {"main.kanal.schacht", "Schacht"},
                 {"Main.Schacht", nullptr},   {"Other.Kanal.Schacht", nullptr},   {"Nope", nullptr},
                 {"", nullptr}};
    for (const Case& c : cases) {
        // Returns an index into aTables, or -1. A bare table name matches, and so does the full
        // "Model.Topic.Table" in any letter case. Two parts, a wrong model or an empty name do
        // not.
        const int k = ili2Def_findTableByQualifiedName(model, c.name);
        if (c.table) {
            ASSERT_GE(k, 0) << c.name;
            EXPECT_EQ(model.aTables[size_t(k)].tableName, c.table);
        } else {
            EXPECT_EQ(k, -1) << c.name;
        }
    }
}

TEST_F(Ili2DefModelTest, AppliesColumnTypesAndEnumerations)
{
    TIli2DefModelDescr model;
    ili2Def_readModel(model, main);
    TGeoSet geoSet;
    const int s = geoData_addLayer(geoSet);
    // Layers name their table as "Topic.Table", without the model.
    geoSet.aLayers[size_t(s)].tableName = "Kanal.Schacht";
    // Column names are matched ignoring case, so "ART" is matched to the attribute Art. "Fremd"
    // has no attribute in Schacht or its parent Bauwerk.
    for (const char* c : {"tid", "Bezeichnung", "ART", "Hoehe", "Fremd"}) geoData_addColumn(geoSet.aLayers[size_t(s)], c, "");
    const int l = geoData_addLayer(geoSet);
    geoSet.aLayers[size_t(l)].tableName = "Kanal.Leitung";
    geoData_addColumn(geoSet.aLayers[size_t(l)], "TID", "char(10)");
    ili2Def_applyModelToGeoSet(geoSet, model);

    const std::vector<TColumn>& cols = geoSet.aLayers[size_t(s)].aColumns;
    // The column "tid" is expected to receive "char(40)", the same type as Bezeichnung.
    EXPECT_EQ(cols[0].colType, "char(40)");
    EXPECT_EQ(cols[1].colType, "char(40)");
    EXPECT_EQ(cols[2].colType, "longint");
    QStringList domain;
    for (const TDomainValue& d : cols[2].aDomainValues) domain << d.value + u' ' + d.descr;
    // Enumeration items become domain values numbered from 0 in flattened order, each described by
    // its dotted path.
    EXPECT_EQ(domain, (QStringList{"0 a", "1 b.b1", "2 b.b2", "3 c"}));
    EXPECT_EQ(cols[3].colType, "float");
    // A column without a matching attribute keeps its empty type.
    EXPECT_EQ(cols[4].colType, "");
    // A TID column that already has a type keeps it.
    EXPECT_EQ(geoSet.aLayers[size_t(l)].aColumns[0].colType, "char(10)");
}

// Keeps each line that the log window would show, so the test can check what the reader wrote
// there.
struct RecordingLogView : TLogView {
    QStringList lines;
    void showLine(const QString& line) override { lines << line; }
};

TEST_F(Ili2DefModelTest, StepsReachTheLogWindow)
{
    RecordingLogView view;
    frmLog_setView(&view);
    TIli2DefModelDescr model;
    ili2Def_readModel(model, main);
    // The view lives on this stack frame, so it is unset before the test returns; otherwise later
    // log lines would reach a destroyed object.
    frmLog_setView(nullptr);
    EXPECT_TRUE(view.lines.contains("ili2Def_readModelFromFile: " + main));
    EXPECT_TRUE(view.lines.contains("Domain: unknown type for attributdef 'Datum'."));
    EXPECT_TRUE(view.lines.contains("..>>>model:Base"));
}

TEST(Ili2DefReader, NestedStructuresAreFlattenedWithinALimit)
{
    // S0 has two attributes; every further structure uses the one before twice, so structure k
    // flattens to 2^(k+1) attributes. The class C uses the last one, D extends C.
    auto model = [](int levels) {
        // S0 holds a TEXT*1 attribute a and a TEXT*2 attribute b, so each flattened structure
        // repeats a and b alternately.
        QByteArray text = "MODEL M =\nTOPIC T =\nSTRUCTURE S0 =\na: TEXT*1;\nb: TEXT*2;\nEND S0;\n";
        for (int k = 1; k < levels; ++k)
            text += QStringLiteral("STRUCTURE S%1 =\nx: S%2;\ny: S%2;\nEND S%1;\n").arg(k).arg(k - 1).toUtf8();
        text += QStringLiteral("CLASS C =\nc: S%1;\nEND C;\nCLASS D EXTENDS C =\nd: TEXT*3;\nEND D;\n"
                               "END T;\nEND M.\n").arg(levels - 1).toUtf8();
        return text;
    };
    auto held = [](const TIli2DefModelDescr& m) {
        size_t n = 0;
        for (const TIli2DefTableDescr& t : m.aTables) n += t.aAttributes.size();
        for (const TIli2DefStructureDescr& st : m.aStructures) n += st.aAttributes.size();
        return n;
    };
    // The error format written for every structure or class that was cut.
    const QString cut = QStringLiteral("Too many attributes (more than 50000 in the model): \"%1\" is incomplete.");
    struct Case {
        int levels;
        QStringList errors;
    };
    const Case cases[] = {
        // Within the limit everything is flattened.
        {4, {}},
        // A model of about 900 bytes. S0 to S13 hold 2^15 - 2 attributes, so S14 is cut; every
        // structure or class that uses or extends an incomplete one is incomplete as well.
        {22, {cut.arg("S14"), cut.arg("S15"), cut.arg("S16"), cut.arg("S17"), cut.arg("S18"), cut.arg("S19"),
              cut.arg("S20"), cut.arg("S21"), cut.arg("C"), cut.arg("D")}},
    };
    TestDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        TIli2DefModelDescr m;
        ili2Def_readModel(m, dir.write("nested.ili", model(c.levels)));
        // The structures and both classes still exist when cut.
        ASSERT_EQ(m.aStructures.size(), size_t(c.levels));
        ASSERT_EQ(m.aTables.size(), 2u);
        EXPECT_EQ(m.aErrors.items(), c.errors);
        // The structures below the limit are complete, in order.
        for (int k = 0; k < std::min(c.levels, 14); ++k) {
            const std::vector<TIli2DefAttributeDescr>& a = m.aStructures[size_t(k)].aAttributes;
            // Structure k is expected to hold 2 << k attributes, that is 2^(k+1): 2 for S0 and
            // 16384 for S13.
            ASSERT_EQ(a.size(), size_t(2) << k) << k;
            size_t alternating = 0;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i].name == (i % 2 ? u"b" : u"a") && a[i].typeStr == (i % 2 ? u"char(2)" : u"char(1)"))
                    ++alternating;
            EXPECT_EQ(alternating, a.size()) << k;
        }
        // With four levels, C holds the 16 attributes of S3, and D holds those 16 plus its own d,
        // appended last.
        if (c.errors.isEmpty()) {
            const size_t flat = size_t(2) << (c.levels - 1);
            EXPECT_EQ(m.aTables[0].aAttributes.size(), flat);
            ASSERT_EQ(m.aTables[1].aAttributes.size(), flat + 1);
            EXPECT_EQ(m.aTables[1].aAttributes.back().name, "d");
        } else {
            // C is left empty, and the structures and tables together hold exactly the limit. The
            // attributes beyond the 32766 of S0 to S13, that is 17234, sit in the cut structures
            // and D.
            EXPECT_EQ(held(m), 50000u);
            EXPECT_TRUE(m.aTables[0].aAttributes.empty());
        }
    }
}

// Models type their change dates with the predefined domain by its plain name or qualified with the
// model INTERLIS, in any letter case; both are the same domain.
TEST(Ili2DefReader, ThePredefinedDateDomainIsKnownByItsQualifiedName)
{
    TestDir dir;
    const QString f = dir.write("Kanal.ili", "INTERLIS 2.3;\n"
                                             "MODEL Kanal (de) AT \"http://x\" VERSION \"1\" =\n"
                                             "  IMPORTS UNQUALIFIED INTERLIS;\n"
                                             "  TOPIC Netz =\n"
                                             "    CLASS Schacht =\n"
                                             "      Letzte_Aenderung: MANDATORY INTERLIS.INTERLIS_1_DATE;\n"
                                             "      Erfasst: Interlis.INTERLIS_1_DATE;\n"
                                             "      Baujahr: INTERLIS_1_DATE;\n"
                                             "    END Schacht;\n"
                                             "  END Netz;\n"
                                             "END Kanal.\n");
    TraceRecorder rec;
    TIli2DefModelDescr model;
    ili2Def_readModel(model, f);
    // Neither the upper-case nor the mixed-case qualified name may produce an error, and the
    // message text is printed if one does.
    EXPECT_TRUE(model.aErrors.isEmpty()) << model.aErrors.text().toStdString();
    const TIli2DefTableDescr* schacht = table(model, "Schacht");
    ASSERT_NE(schacht, nullptr);
    for (const char* name : {"Letzte_Aenderung", "Erfasst", "Baujahr"}) {
        SCOPED_TRACE(name);
        const TIli2DefAttributeDescr* a = attr(schacht, name);
        ASSERT_NE(a, nullptr);
        // All three spellings resolve to index 0, the predefined definition, and take its numeric
        // type and "longint" column.
        EXPECT_EQ(a->varDefIndex, 0);
        EXPECT_EQ(a->variableType, ili2TypeNumeric);
        EXPECT_EQ(a->typeStr, QStringLiteral("longint"));
    }
    EXPECT_TRUE(attr(schacht, "Letzte_Aenderung")->isRequired);
    // The predefined definition is traced as belonging to model INTERLIS, with an empty definition
    // string.
    EXPECT_TRUE(rec.contains("ili2Def", "Variabledef: INTERLIS_1_DATE  modell:INTERLIS  topic:  ()"));
}

TEST(Ili2DefReader, MissingAndMalformedModels)
{
    TestDir dir;
    TIli2DefModelDescr model;
    // A missing top-level file still yields the predefined date definition and reports no error,
    // unlike a missing import.
    ili2Def_readModel(model, dir.file("none.ili"));
    ASSERT_EQ(model.aVariableDefs.size(), 1u);
    EXPECT_EQ(model.aVariableDefs[0].name, "INTERLIS_1_DATE");
    EXPECT_TRUE(model.aTables.empty());
    EXPECT_TRUE(model.aErrors.isEmpty());

    const char* bad[] = {
        "CLASS",                                // a keyword alone
        "CLASS A =\n  x: TEXT",                 // no END, no semicolon
        "DOMAIN\nD = (a, (b, c;\nE = ;",        // broken enumeration and an empty type
        "STRUCTURE S =\nS1: S;\nEND S;\nCLASS C =\ns: S;\nEND C;",  // a structure using itself
        "ASSOCIATION\nEND;",
        "ASSOCIATION A =\n-- {} ;\n>;\nEND A;",
        "IMPORTS",
        "IMPORTS ,,,;",
        "TYPE\nDATA\nMODEL\nTOPIC\nUNIT\nDOMAIN",
        "x: (((((((((((a)))))))))));",
    };
    // Only checks that reading each malformed text returns and keeps the predefined definition;
    // the errors it reports are not compared.
    for (const char* b : bad) {
        const QString f = dir.write("bad.ili", b);
        TIli2DefModelDescr m;
        ili2Def_readModel(m, f);
        EXPECT_GE(m.aVariableDefs.size(), 1u) << b;
    }
    // An unnamed association role makes the resolution report the missing table.
    TIli2DefModelDescr m;
    // Neither X nor Y is a table, so each role yields one "Table not found" error, in role order.
    ili2Def_readModel(m, dir.write("a.ili", "ASSOCIATION A =\nr1 -- {0..1} X;\nr2 -- {0..1} Y;\nEND A;"));
    EXPECT_EQ(m.aErrors.items(), (QStringList{"Table not found: \"X\".", "Table not found: \"Y\"."}));
}

}  // namespace
