#pragma once
// Small builders shared by the data-model tests.

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "geodata/geodata.h"

// Restores the data-model switches that a test changes.
class ModelSwitchesGuard {
public:
    ModelSwitchesGuard()
        : m_loading(geoData_isLoading), m_mark(geoData_doMarkModified), m_growBy(geoData_pointGrowBy) {}
    ~ModelSwitchesGuard()
    {
        geoData_isLoading = m_loading;
        geoData_doMarkModified = m_mark;
        geoData_pointGrowBy = m_growBy;
    }

private:
    bool m_loading;
    bool m_mark;
    int m_growBy;
};

// A geo set with one layer of the given columns ("name" or "name:type").
inline int addLayerWithColumns(TGeoSet& g, const QString& tableName, const QStringList& columns)
{
    const int l = geoData_addLayer(g);
    TLayer& layer = g.aLayers[size_t(l)];
    layer.tableName = tableName;
    for (const QString& c : columns) {
        const qsizetype colon = c.indexOf(u':');
        geoData_addColumn(layer, colon < 0 ? c : c.left(colon), colon < 0 ? QString() : c.mid(colon + 1));
    }
    layer.isDataUnsaved = false;
    layer.isLayerDrawRequest = false;
    return l;
}

// Adds an element with the given values in column order; returns its index.
inline int addElementWithValues(TGeoSet& g, int layerIndex, const QStringList& values)
{
    const int e = geoData_addElement(g, layerIndex, false, 10);
    TElement& el = g.aLayers[size_t(layerIndex)].aElements[size_t(e)];
    for (int c = 0; c < values.size(); ++c) geoData_setValue(el, c, values[c]);
    el.isModified = false;
    return e;
}

inline TPnt pnt(double x, double y, int seq = 0, bool arc = false)
{
    TPnt p;
    p.x = x;
    p.y = y;
    p.seqIndex = seq;
    p.isArcPnt = arc;
    p.elemIndex = -1;
    return p;
}
