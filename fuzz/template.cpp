// The template evaluator: an input is a label template expanded for an element of a small geo set
// (pipes with values and a line, a street table that the look-up functions search, a query layer),
// with values from name=value lines and without data; it is also evaluated as a condition and as an
// arithmetic expression.
//
// Checks: evaluating twice gives the same text; a condition and its negation never both hold.

#include <QString>
#include <cmath>

#include "foundation/textfold.h"
#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"
#include "geodata/geofunctionparser.h"

namespace {

constexpr size_t kMaxInput = 4096;

TGeoSet g_set;
int g_pipes = -1;
int g_pipe = -1;

int addLayer(const QString& table, const QStringList& columns)
{
    const int l = geoData_addLayer(g_set);
    TLayer& layer = g_set.aLayers[size_t(l)];
    layer.tableName = table;
    for (const QString& c : columns) geoData_addColumn(layer, c, QString());
    return l;
}

int addElement(int layer, const QStringList& values)
{
    const int e = geoData_addElement(g_set, layer, false, 10);
    TElement& el = g_set.aLayers[size_t(layer)].aElements[size_t(e)];
    for (int c = 0; c < values.size(); ++c) geoData_setValue(el, c, values[c]);
    return e;
}

void buildSet()
{
    geoData_initGeoSet(g_set);
    g_pipes = addLayer(QStringLiteral("haltung"), {"len", "name", "nr", "note", "id", "datum"});
    g_set.aLayers[size_t(g_pipes)].dataFilename = QStringLiteral("/nonexistent/kanal.sqlite");
    g_pipe = addElement(g_pipes, {"12.5", "Kanal 7", "7", "a[[b]]", "7", "20240131.1230"});
    TPntArray line(2);
    line[0].x = 2600000.5;
    line[0].y = 1200000.25;
    line[1].x = 2600003.5;
    line[1].y = 1200004.25;
    geoData_setElemPoints(g_set, g_pipes, g_pipe, line, true);
    addElement(g_pipes, {});

    const int streets = addLayer(QStringLiteral("strasse"), {"id", "name"});
    g_set.aLayers[size_t(streets)].layerName = QStringLiteral("Strassen");
    addElement(streets, {"1", "Bahnhofstr"});
    addElement(streets, {"2", "Seeweg"});
    const int old = addElement(streets, {"3", "Alt"});
    g_set.aLayers[size_t(streets)].aElements[size_t(old)].isDeleted = true;

    const int query = addLayer(QStringLiteral("quer"), {"id", "name"});
    g_set.aLayers[size_t(query)].isQueryLayer = true;
    addElement(query, {"1", "Abfrage"});
}

// True when every ")" closes an earlier "(" and all are closed: then "not (" + text + ")" negates the
// whole condition.
bool balanced(const QString& text)
{
    int depth = 0;
    for (QChar c : text) {
        if (c == u'(') ++depth;
        else if (c == u')' && --depth < 0) return false;
    }
    return depth == 0;
}

} // namespace

void fuzzsupport::setUp()
{
    buildSet();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QString text = QString::fromUtf8(fuzzsupport::bytes(data, size));
    // The write-access test creates and removes a file in the folder it is given; not while fuzzing.
    if (text_indexOfFolded(text, u"writeaccess") >= 0) return -1;

    const QString row = geoFunctionParser_parseLabelStringRow(g_set, text, g_pipes, g_pipe);
    FUZZ_CHECK(geoFunctionParser_parseLabelStringRow(g_set, text, g_pipes, g_pipe) == row, text);
    geoFunctionParser_parseLabelStringRow(g_set, text, g_pipes, 1);
    geoFunctionParser_parseLabelStringRow(g_set, text, -1, -1);

    const TStringList values{QStringLiteral("Name=Kanal"), QStringLiteral("nr=7"), QStringLiteral("br=x]]y")};
    geoFunctionParser_parseLabelStringValues(text, values);
    geoFunctionParser_parseString(text);

    const bool holds = geoFunctionParser_booleanCondition(text);
    if (balanced(text)) {
        const bool negation = geoFunctionParser_booleanCondition(QStringLiteral("not (") + text + u')');
        // A condition that cannot be evaluated is false, and so may be its negation; never both true.
        FUZZ_CHECK(!(holds && negation), text);
    }
    parseBooleanOperations(text);

    const long double value = mathFunctionParser_evaluate(text);
    const long double again = mathFunctionParser_evaluate(text);
    FUZZ_CHECK(value == again || (std::isnan(value) && std::isnan(again)), text);
    QString before, inner, after;
    geoFunctionParser_splitParentheses(text, before, inner, after);
    return 0;
}
