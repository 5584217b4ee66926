#pragma once
// Height data: clouds of surveyed points (x y z per text line) shown on the map as small squares
// coloured by height. A process-wide list of data sets, each described by a settings file next to the
// data file (same name, extension ".inf"); the points are read at once or on first draw, indexed by a
// three-level quadtree cell number (111 .. 444) and drawn for the view of a geo set.
//
// Only the view fields of the geo set are used; the data sets are not stored in it.

#include "geodata/geodata.h"
#include "platform/canvas.h"

#include <QString>
#include <cstdint>
#include <vector>

struct THPoint {
    double x = 0;
    double y = 0;
    double z = 0;
    int quadTreeId = 0;
};

// The inclusive range of the points of one quadtree cell in the point array.
struct TZDataQuadTreeInfo {
    int quadTreeId = 0;
    int startposIndex = 0;
    int endposIndex = 0;
};

struct TZDataSet {
    QString name;
    QString downloadlink;
    QString filename;
    std::vector<THPoint> aHeights;
    bool loadWhenUse = false;  // points are read on first draw
    bool isDisplay = false;
    double minZ = 0, maxZ = 0;                  // height range of the points
    double minZShowColor = 0, maxZShowColor = 0;  // heights of the two end colours
    int minColor = 0, maxColor = 0;               // 0x00BBGGRR
    double xl = 0, yl = 0, xh = 0, yh = 0;
    double gridSize = 0;  // point spacing in world units
    int pointCount = 0;   // expected number of points (settings file)
    std::vector<TZDataQuadTreeInfo> aQuadTreeIndex;
};

// The data sets; only appended, so an index stays valid for the whole run.
extern std::vector<TZDataSet> geoZData_zDataSets;
// Incremented by every geoZData_drawHeights; a running draw stops when it changes.
extern int geoZData_drawCounter;
// Seed of the spacing sample: fixed, so that gridSize (written to the settings file) and the square
// size are the same on every run.
extern std::uint32_t geoZData_randomSeed;

// Start values (no data sets, fixed seed) and release at shut-down.
void geoZData_initialize();
void geoZData_finalize();

// Appends a data set for a height file and reads its settings file; the points are read now unless the
// settings defer them. Index of the new set, -1 when the file does not exist or on an error.
int geoZData_addHeightFile(TGeoSet& geoSet, const QString& fileName);
// Draws the displayed sets that meet the view (not for a rotated view).
void geoZData_drawHeights(const TGeoSet& geoSet, Canvas& canvas);
// Reads the points when the set has none.
void geoZData_loadHeights(int index);
void geoZData_resetDataSet(int index);
void geoZData_readInfFile(int index, const QString& fileName);
void geoZData_writeInfFile(int index, const QString& fileName);
void geoZData_computeStatistics(int index, bool recompute);
void geoZData_buildQuadTree(int index);
int geoZData_getQuadTreeId(int index, double x, double y);
// First and last point index of a cell; -1, -1 when absent.
void geoZData_findQuadTreeCell(int& startIndex, int& endIndex, int index, int cellNumber);
void geoZData_sortByQuadTreeId(int index, int first, int last);
void geoZData_sortByX(int index, int first, int last);

// Parses one line of a height file: x, y and z separated by one or more spaces (no other separator),
// "." or "," as decimal separator. False for lines that do not parse.
bool geoZData_parseLine(QStringView line, double& x, double& y, double& z);
