#pragma once
// A small geo set for the template tests: a pipe layer with values and geometry, and a street table
// that the look-up functions search.

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "geodata/geofunctionparser.h"
#include "geodata_testutil.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

struct TemplateCase {
    const char* tmpl;
    const char* expected;
};

// Layer 0 "haltung": columns len, name, nr, note, id.
//   element 0: 12.5, "Kanal 7", 7, "a[[b]]", 7; a line (2600000.5, 1200000.25) -> (+3, +4)
//   element 1: no values, no geometry
// Layer 1 "strasse" (layer name "Strassen"): id, name; elements 1 Bahnhofstr, 2 Seeweg, 3 Alt
// (deleted), 2 Zweiter.
// Layer 2: a query layer with the table name "quer".
class TemplateFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        geoData_initGeoSet(g);
        pipes = addLayerWithColumns(g, QStringLiteral("haltung"),
                                    {QStringLiteral("len"), QStringLiteral("name"), QStringLiteral("nr"),
                                     QStringLiteral("note"), QStringLiteral("id")});
        g.aLayers[size_t(pipes)].dataFilename = QStringLiteral("/data/kanal.sqlite");
        pipe = addElementWithValues(g, pipes,
                                    {QStringLiteral("12.5"), QStringLiteral("Kanal 7"), QStringLiteral("7"),
                                     QStringLiteral("a[[b]]"), QStringLiteral("7")});
        TPntArray line{pnt(2600000.5, 1200000.25), pnt(2600003.5, 1200004.25)};
        geoData_setElemPoints(g, pipes, pipe, line, true);
        bare = addElementWithValues(g, pipes, {});

        streets = addLayerWithColumns(g, QStringLiteral("strasse"), {QStringLiteral("id"), QStringLiteral("name")});
        g.aLayers[size_t(streets)].layerName = QStringLiteral("Strassen");
        addElementWithValues(g, streets, {QStringLiteral("1"), QStringLiteral("Bahnhofstr")});
        addElementWithValues(g, streets, {QStringLiteral("2"), QStringLiteral("Seeweg")});
        const int old = addElementWithValues(g, streets, {QStringLiteral("3"), QStringLiteral("Alt")});
        g.aLayers[size_t(streets)].aElements[size_t(old)].isDeleted = true;
        addElementWithValues(g, streets, {QStringLiteral("2"), QStringLiteral("Zweiter")});

        const int query = addLayerWithColumns(g, QStringLiteral("quer"), {QStringLiteral("id"), QStringLiteral("name")});
        g.aLayers[size_t(query)].isQueryLayer = true;
        addElementWithValues(g, query, {QStringLiteral("1"), QStringLiteral("Abfrage")});

        platform_setClock(&clock);
    }
    void TearDown() override
    {
        platform_setClock(nullptr);
        geoFunctionParser_sqlCallback = nullptr;
        geoFunctionParser_functionCallback = nullptr;
    }

    QString row(const QString& tmpl) const { return geoFunctionParser_parseLabelStringRow(g, tmpl, pipes, pipe); }

    void expectRowTable(const std::vector<TemplateCase>& cases) const
    {
        for (const TemplateCase& c : cases) {
            SCOPED_TRACE(c.tmpl);
            EXPECT_EQ(row(QString::fromUtf8(c.tmpl)), QString::fromUtf8(c.expected));
        }
    }

    TGeoSet g;
    int pipes = -1;
    int pipe = -1;
    int bare = -1;
    int streets = -1;
    ManualClock clock;  // 31 January 2024
};
