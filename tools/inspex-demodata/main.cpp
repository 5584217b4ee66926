// inspex-demodata <folder>: makes the ready demo in <folder> (a target file geodatabase "demo.gdb"
// and a VSA-KEK transfer "demo.xtf" whose inspections name its pipes and manholes), reads both back
// and prints a short summary. Exit code 0 when everything could be made and read, 1 otherwise.

#include "database/datasourceesri.h"
#include "database/init.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"
#include "interlis/init.h"
#include "platform/gdb/gdbworkspace.h"
#include "tools/demodata/demodata.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

void out(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

QString value(const TGeoSet& gs, int layer, int element, const char* column)
{
    return geoData_getValueByName(gs, layer, element, QString::fromLatin1(column));
}

// The values of one column of every element of a layer.
QStringList columnValues(const TGeoSet& gs, int layer, const char* column)
{
    QStringList values;
    if (layer < 0) return values;
    for (int e = 0; e < gs.aLayers[size_t(layer)].elementCount; ++e) values << value(gs, layer, e, column);
    return values;
}

bool containsName(const QStringList& names, const QString& name)
{
    for (const QString& n : names)
        if (text_sameText(n, name)) return true;
    return false;
}

// How many elements of a layer refer to the object tid through column.
int countRefs(const TGeoSet& gs, int layer, const char* column, const QString& tid)
{
    int n = 0;
    for (const QString& v : columnValues(gs, layer, column))
        if (v == tid) ++n;
    return n;
}

int loadGisLayer(TGeoSet& gs, const QString& gdbFile, const QString& table)
{
    const int index = geoData_addLayer(gs);
    TLayer& layer = gs.aLayers[size_t(index)];
    layer.tableName = table;
    layer.layerName = table;
    layer.dataFilename = gdbFile;
    datasourceEsri_loadLayer(gs, index, gdbFile);
    return index;
}

// The transfer, read back as the import reads it, and its layers; false when it was not read whole.
bool reportTransfer(TGeoSet& gs, const QString& xtf)
{
    const TInterlis2LoadStatus st = datasourceInterlis2_loadLayer(gs, -1, xtf);
    out(QStringLiteral("\nTransferdatei / transfer: %1 (Modell / model %2)%3")
            .arg(QFileInfo(xtf).fileName(), demodata_demoModel(),
                 st == ilsOk ? QString() : QStringLiteral(" - FEHLER BEIM LESEN / READ ERROR")));
    out(QStringLiteral("  Ebenen / layers:"));
    for (const TLayer& l : gs.aLayers)
        out(QStringLiteral("    %1 %2 Elemente / elements").arg(l.tableName, -26).arg(l.elementCount, 3));
    return st == ilsOk;
}

// Each inspection of the transfer with its damages, films and photos, and whether the GIS has its pipe
// or manhole; false when the transfer has no inspections.
bool reportInspections(const TGeoSet& gs, const QStringList& pipeNames, const QStringList& manholeNames)
{
    const int insp = geoData_getLayerIndex(gs, QStringLiteral("KEK.Untersuchung"), false);
    const int pipeDamages = geoData_getLayerIndex(gs, QStringLiteral("KEK.Kanalschaden"), false);
    const int manholeDamages = geoData_getLayerIndex(gs, QStringLiteral("KEK.Normschachtschaden"), false);
    const int files = geoData_getLayerIndex(gs, QStringLiteral("KEK.Datei"), false);
    out(QStringLiteral("\n  Untersuchungen / inspections:"));
    if (insp < 0) {
        out(QStringLiteral("    keine / none"));
        return false;
    }
    for (int e = 0; e < gs.aLayers[size_t(insp)].elementCount; ++e) {
        const QString tid = value(gs, insp, e, "tid");
        const QString name = value(gs, insp, e, "Bezeichnung");
        const QString to = value(gs, insp, e, "BisPunktBezeichnung");
        const bool isManhole = to.isEmpty();
        const int damageLayer = isManhole ? manholeDamages : pipeDamages;
        const int damages = countRefs(gs, damageLayer, "UntersuchungRefREF", tid);
        const int films = countRefs(gs, files, "Objekt", tid);
        // Photos belong to the damages of the inspection.
        int photos = 0;
        for (int d = 0; damageLayer >= 0 && d < gs.aLayers[size_t(damageLayer)].elementCount; ++d)
            if (value(gs, damageLayer, d, "UntersuchungRefREF") == tid)
                photos += countRefs(gs, files, "Objekt", value(gs, damageLayer, d, "tid"));
        const bool inGis = isManhole ? containsName(manholeNames, name) : containsName(pipeNames, name);
        const QString what = isManhole ? QStringLiteral("Schacht / manhole")
                                       : QStringLiteral("%1 -> %2").arg(value(gs, insp, e, "VonPunktBezeichnung"), to);
        out(QStringLiteral("    %1 %2 %3 Sch\u00E4den / damages, %4 Film / film, %5 Foto / photo  %6")
                .arg(name, -5)
                .arg(what, -18)
                .arg(damages, 2)
                .arg(films)
                .arg(photos)
                .arg(inGis ? QStringLiteral("im GIS / in GIS")
                           : QStringLiteral("nicht im GIS / not in GIS")));
    }
    return true;
}

// The target tables of the import in the geodatabase; false when one is missing. *opened false: the
// geodatabase could not be opened.
bool reportTargetTables(const QString& gdbFile, bool* opened)
{
    gdb::Status gst;
    const gdb::Workspace ws = gdb::Workspace::open(gdbFile, &gst);
    out(QStringLiteral("\nGeodatenbank / geodatabase: %1%2")
            .arg(QFileInfo(gdbFile).fileName(),
                 ws ? QString() : QStringLiteral(" - NICHT GE\u00D6FFNET / NOT OPENED: ") + gst.message));
    *opened = bool(ws);
    if (!ws) return false;
    const QStringList tables = ws.tableNames();
    QStringList found, missing;
    for (const QString& t : demodata_targetTables()) (containsName(tables, t) ? found : missing) << t;
    out(QStringLiteral("  Zieltabellen / target tables (%1 of %2): %3")
            .arg(found.size())
            .arg(demodata_targetTables().size())
            .arg(found.join(QStringLiteral(", "))));
    if (missing.isEmpty()) return true;
    out(QStringLiteral("  fehlen / missing: ") + missing.join(QStringLiteral(", ")));
    return false;
}

int run(const QString& folder)
{
    QString xtf, gdbFile, error;
    if (!demodata_createDemo(folder, xtf, gdbFile, error)) {
        out(QStringLiteral("Fehler / error: ") + error);
        return 1;
    }
    out(QStringLiteral("Demo-Daten / demo data: ") + QFileInfo(folder).absoluteFilePath());
    TGeoSet gs;
    geoData_initGeoSet(gs);
    bool ok = reportTransfer(gs, xtf);

    // The GIS rows of the geodatabase, read through the geodatabase access.
    TGeoSet gis;
    geoData_initGeoSet(gis);
    const int pipes = loadGisLayer(gis, gdbFile, QStringLiteral("awk_haltung"));
    const int manholes = loadGisLayer(gis, gdbFile, QStringLiteral("awk_abwasserknoten"));
    const QStringList pipeNames = columnValues(gis, pipes, "bezeichnung");
    const QStringList manholeNames = columnValues(gis, manholes, "Bezeichnung");
    if (!reportInspections(gs, pipeNames, manholeNames)) ok = false;

    bool opened = false;
    if (!reportTargetTables(gdbFile, &opened)) ok = false;
    if (!opened) return 1;
    out(QStringLiteral("  Haltungen / pipes: %1, Sch\u00E4chte / manholes: %2")
            .arg(pipeNames.size())
            .arg(manholeNames.size()));
    out(QString());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("Aufruf / usage: inspex-demodata <folder>\n", stderr);
        return 2;
    }
    const EngineStartup engine(interlis_module, database_module);
    return run(QString::fromLocal8Bit(argv[1]));
}
