#pragma once
// What the entity pass and the block inserts of the DXF reader write into the CAD layer: the attribute
// row of an element and its points.

#include <QByteArrayView>
#include <QString>

#include "geodata/geodata.h"

namespace dxf {

// Growth step of the element array: 10000, less for a small file (a step is made at once); set for
// each load.
int& elementGrowth();

// The layer's append position behind its last used point, the free slots after it cut off, so that
// storeElementPoints can append.
void prepareLayerPoints(TGeoSet& geoSet, int layerIndex);
// Writes the points of a new element behind the layer's used points (the layer's free slots were cut
// off at the start of the load).
void storeElementPoints(TGeoSet& geoSet, int layerIndex, int elemIndex, TPntArray& pts);
// A number with three decimals.
QString fixed3(double v);

// Builds an attribute string: each value escaped where it needs it, then "#". The text is built in a
// scratch string that keeps its room from row to row; row() gives a copy of exactly its size.
class RowBuilder {
public:
    explicit RowBuilder(QString& scratch) : m_row(scratch) { m_row.resize(0); }
    void add(const QString& value);
    // ANSI bytes of the file.
    void addRaw(QByteArrayView bytes);
    void addInt(qint64 value);
    void addLatin1(const char* text);
    // prefix (plain) followed by value.
    void addPrefixed(const char* prefix, const QString& value);
    void addEmpty(int count = 1);
    QString row() const { return QString(m_row.constData(), m_row.size()); }

private:
    QString& m_row;
};

}  // namespace dxf
