#pragma once
// The GDAL peer of the format benchmarks: one of GDAL's drivers reading every feature of a file.

#include <QString>
#include <gdal.h>
#include <ogr_api.h>

// Opens the file with GDAL's driver of that name only and reads every feature of every layer. The
// number of features read (only those with a geometry when withGeometryOnly); -1 when the driver is
// missing or cannot open the file.
inline qint64 bench_gdalReadEveryFeature(const QString& path, const char* driver, bool withGeometryOnly)
{
    GDALAllRegister();
    if (!GDALGetDriverByName(driver)) return -1;
    const QByteArray name = path.toUtf8();
    const char* drivers[] = {driver, nullptr};
    GDALDatasetH ds = GDALOpenEx(name.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    if (!ds) return -1;
    qint64 n = 0;
    for (int l = 0; l < GDALDatasetGetLayerCount(ds); ++l) {
        OGRLayerH layer = GDALDatasetGetLayer(ds, l);
        OGR_L_ResetReading(layer);
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            n += !withGeometryOnly || OGR_F_GetGeometryRef(f) != nullptr;
            OGR_F_Destroy(f);
        }
    }
    GDALClose(ds);
    return n;
}
