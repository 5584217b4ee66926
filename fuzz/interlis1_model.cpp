// Reading an INTERLIS 1 data model (.ili), then building the layer columns of every model table.
//
// Checks: every table starts with its "gid" attribute; a table and an attribute are found again by
// their names; the columns of a table are the values of its attributes.

#include <QString>

#include "fuzz/support/fuzzsupport.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/interlis1_shared.h"
#include "interlis/interlisdefreader.h"

namespace {

constexpr size_t kMaxInput = 128 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    const QString file = fuzzsupport::writeFile(QStringLiteral("model.ili"), fuzzsupport::bytes(data, size));

    TIliDefModelDescr model;
    iliDef_readModel(model, file);
    FUZZ_CHECK(model.lineSize > 0, QString::number(model.lineSize));

    TGeoSet geoSet;
    geoData_initGeoSet(geoSet);
    for (int t = 0; t < int(model.aTables.size()); ++t) {
        const TIliDefTableDescr& table = model.aTables[size_t(t)];
        FUZZ_CHECK(!table.aAttributes.empty() && table.aAttributes[0].name == u"gid",
                   table.topicName + u'/' + table.tableName);
        const int found = iliDef_findTable(model, table.tableName, table.topicName);
        FUZZ_CHECK(found >= 0 && found <= t, table.topicName + u'/' + table.tableName);

        int values = 0;
        for (int a = 0; a < int(table.aAttributes.size()); ++a) {
            const TIliDefAttributeDescr& attr = table.aAttributes[size_t(a)];
            iliDef_getColumnType(model, t, a);
            const int again = iliDef_findAttribute(model, t, attr.name);
            FUZZ_CHECK(again >= 0 && again <= a, table.tableName + u'.' + attr.name);
            FUZZ_CHECK(attr.varDefIndex >= -1 && attr.varDefIndex < int(model.aVariableDefs.size()),
                       attr.name + QStringLiteral(" domain %1").arg(attr.varDefIndex));
            if (attr.numOfValues > 0) values += attr.numOfValues;
        }
        // Bounded: a model may declare absurd value counts; the columns follow them one by one.
        if (values > 10000) continue;

        const int layer = geoData_addLayer(geoSet);
        datasourceInterlis_createColumns(geoSet, layer, model, t);
        const TLayer& l = geoSet.aLayers[size_t(layer)];
        FUZZ_CHECK(int(l.aColumns.size()) <= values,
                   QStringLiteral("%1 columns for %2 values").arg(l.aColumns.size()).arg(values));
        const int pointColumn = datasourceInterlis_getPointColumnIndex(model, t);
        if (l.graphicType == gtPoint)
            FUZZ_CHECK(pointColumn >= 0 && l.pointXCoordIdx == pointColumn && l.pointYCoordIdx == pointColumn + 1 &&
                           size_t(pointColumn + 1) < l.aColumns.size(),
                       QStringLiteral("point columns %1/%2 of %3").arg(l.pointXCoordIdx).arg(pointColumn).arg(l.aColumns.size()));
    }
    return 0;
}
