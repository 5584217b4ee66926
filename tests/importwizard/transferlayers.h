#pragma once
// Transfer layers built in memory for the import tests (one string column per name, one element per
// row of values), and the context of a run over them.

#include "foundation/datetime.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importrun.h"

#include <QList>
#include <QStringList>

inline int addTransferLayer(TGeoSet& set, const QString& name, const QStringList& columns, const QList<QStringList>& rows)
{
    const int layer = geoData_addLayer(set);
    TLayer& l = set.aLayers[size_t(layer)];
    l.tableName = name;
    l.layerName = name;
    for (const QString& c : columns)
        geoData_addColumn(l, c, QStringLiteral("string"));
    for (const QStringList& row : rows) {
        const int e = geoData_addElement(set, layer, false, 4);
        for (int c = 0; c < row.size(); ++c)
            geoData_setValueByName(set, layer, e, columns[c], row[c]);
    }
    return layer;
}

// A run context on the geodatabase and the transfer, with a fixed user, date and order.
inline void prepareRunContext(ImportContext& ctx, const QString& gdbPath, TGeoSet& transfer, const QString& transferFile)
{
    ctx.workspace = gdb::Workspace::open(gdbPath);
    ctx.userName = QStringLiteral("tester");
    ctx.today = encodeDate(2024, 3, 7);
    ctx.order = {transferFile, QStringLiteral("A"), QString(), QStringLiteral("2 - x")};
    ctx.transfer = &transfer;
}
