// libs: formats
// Loading an IFC building model: load time and peak memory on a generated file, every load in a
// child process of its own (bench/benchchild.h) so that each peak is its own.
//   A model of N building elements (N = 70000, about 100 MB): every other one a wall drawn as an
//   extruded profile, the others slabs drawn as faceted boundary representations (a box of six
//   faces); each with two properties in a property set, placed relative to a storey placed relative
//   to a building.
//   BM_IfcLoad: the whole file as new layers (parse, geometry, two class layers).
//   BM_IfcReload: after a whole load, the reload of the Wall layer from the kept parsed file.
// INSPEX_BENCH_QUICK: N = 1400 (about 2 MB).
// Counters: "peak_mb" (the child's peak resident size less that of a child that does nothing),
// "file_mb", "peak_vs_file".

#include "bench/benchchild.h"
#include "bench/benchutil.h"
#include "formats/datasourceifc.h"
#include "geodata/geodata.h"
#include "geodata/init.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QString g_ifc;
qint64 g_elements = 0;

double fileMb(const QString& path) { return double(QFileInfo(path).size()) / (1024.0 * 1024.0); }

QByteArray num(double v) { return QByteArray::number(v, 'f', 3); }

// The statements of a model's data section, numbered upwards.
struct StepStatements {
    QByteArray out;
    qint64 id = 100;

    static QByteArray ref(qint64 i) { return "#" + QByteArray::number(i); }
    // Adds a statement under the next number and returns the number.
    qint64 add(const QByteArray& body)
    {
        const qint64 i = ++id;
        out += ref(i) + "=" + body + ";\n";
        return i;
    }
    qint64 point(double x, double y, double z)
    {
        return add("IFCCARTESIANPOINT((" + num(x) + "," + num(y) + "," + num(z) + "))");
    }
};

// A wall's body: a rectangle swept upwards.
qint64 sweptWallBody(StepStatements& s)
{
    const auto ref = StepStatements::ref;
    const qint64 a = s.point(0, 0, 0), b = s.point(10, 0, 0), c = s.point(10, 0.3, 0), d = s.point(0, 0.3, 0);
    const qint64 line = s.add("IFCPOLYLINE((" + ref(a) + "," + ref(b) + "," + ref(c) + "," + ref(d) + "," + ref(a) + "))");
    const qint64 profile = s.add("IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$," + ref(line) + ")");
    const qint64 position = s.add("IFCAXIS2PLACEMENT3D(" + ref(a) + ",$,$)");
    return s.add("IFCEXTRUDEDAREASOLID(" + ref(profile) + "," + ref(position) + ",#2,2.8)");
}

// A slab's body: a box of six faces.
qint64 facetedSlabBody(StepStatements& s)
{
    const auto ref = StepStatements::ref;
    qint64 v[8];
    for (int k = 0; k < 8; ++k) v[k] = s.point((k & 1) ? 10 : 0, (k & 2) ? 8 : 0, (k & 4) ? 0.25 : 0);
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    QByteArray faceRefs;
    for (const auto& fc : faces) {
        const qint64 loop = s.add("IFCPOLYLOOP((" + ref(v[fc[0]]) + "," + ref(v[fc[1]]) + "," + ref(v[fc[2]]) + "," +
                                  ref(v[fc[3]]) + "))");
        const qint64 bound = s.add("IFCFACEOUTERBOUND(" + ref(loop) + ",.T.)");
        const qint64 face = s.add("IFCFACE((" + ref(bound) + "))");
        faceRefs += (faceRefs.isEmpty() ? "" : ",") + ref(face);
    }
    const qint64 shell = s.add("IFCCLOSEDSHELL((" + faceRefs + "))");
    return s.add("IFCFACETEDBREP(" + ref(shell) + ")");
}

// Writes the model: a building and a storey placement, then the elements.
void generateIfc(qint64 n)
{
    g_elements = n;
    QFile f(g_ifc);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(g_ifc));
        std::exit(1);
    }
    StepStatements s;
    s.out = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
            "FILE_SCHEMA(('IFC2X3'));\nENDSEC;\nDATA;\n"
            "#1=IFCCARTESIANPOINT((2600000.,1200000.,0.));\n#2=IFCDIRECTION((0.,0.,1.));\n"
            "#3=IFCDIRECTION((1.,0.,0.));\n#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n#5=IFCLOCALPLACEMENT($,#4);\n"
            "#6=IFCCARTESIANPOINT((0.,0.,3.));\n#7=IFCAXIS2PLACEMENT3D(#6,$,$);\n#8=IFCLOCALPLACEMENT(#5,#7);\n";
    const auto ref = StepStatements::ref;
    for (qint64 e = 0; e < n; ++e) {
        const double x0 = double(e % 300) * 12.0, y0 = double(e / 300) * 12.0;
        const qint64 product = e % 2 == 0 ? sweptWallBody(s) : facetedSlabBody(s);
        const qint64 rep = s.add("IFCSHAPEREPRESENTATION($,'Body','" + QByteArray(e % 2 ? "Brep" : "SweptSolid") +
                                 "',(" + ref(product) + "))");
        const qint64 shape = s.add("IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(rep) + "))");
        const qint64 location = s.point(x0, y0, 0);
        const qint64 axis = s.add("IFCAXIS2PLACEMENT3D(" + ref(location) + ",$,$)");
        const qint64 placement = s.add("IFCLOCALPLACEMENT(#8," + ref(axis) + ")");
        const QByteArray guid = "'" + QByteArray::number(e, 36).rightJustified(22, '0') + "'";
        const qint64 element =
            e % 2 == 0 ? s.add("IFCWALL(" + guid + ",$,'Wand " + QByteArray::number(e) + "',$,$," + ref(placement) + ","
                               + ref(shape) + ",'W" + QByteArray::number(e) + "')")
                       : s.add("IFCSLAB(" + guid + ",$,'Decke " + QByteArray::number(e) + "',$,$," + ref(placement) + ","
                               + ref(shape) + ",$,.FLOOR.)");
        const qint64 p1 = s.add("IFCPROPERTYSINGLEVALUE('Material',$,IFCLABEL('Beton C30/37'),$)");
        const qint64 p2 =
            s.add("IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(." + QByteArray(e % 3 ? "F" : "T") + ".),$)");
        const qint64 set =
            s.add("IFCPROPERTYSET('s" + QByteArray::number(e) + "',$,'Pset_Common',$,(" + ref(p1) + "," + ref(p2) + "))");
        s.add("IFCRELDEFINESBYPROPERTIES('r" + QByteArray::number(e) + "',$,$,$,(" + ref(element) + ")," + ref(set) + ")");
        if (s.out.size() > (1 << 20)) {
            f.write(s.out);
            s.out.truncate(0);
        }
    }
    s.out += "ENDSEC;\nEND-ISO-10303-21;\n";
    f.write(s.out);
}

qint64 elementCount(const TGeoSet& geoSet)
{
    qint64 n = 0;
    for (const TLayer& layer : geoSet.aLayers) n += layer.elementCount;
    return n;
}

void runInChild(benchmark::State& state, const std::function<double()>& work)
{
    bench_runInChildren(state, work, fileMb(g_ifc), "the load failed or gave another element count");
}

void BM_IfcLoad(benchmark::State& state)
{
    runInChild(state, [] {
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        QElapsedTimer t;
        t.start();
        datasourceIfc_loadLayer(geoSet, -1, g_ifc);
        const double ms = bench_elapsedMs(t);
        return elementCount(geoSet) == g_elements && geoSet.aLayers.size() == 2 ? ms : -1.0;
    });
}
BENCHMARK(BM_IfcLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IfcReload(benchmark::State& state)
{
    runInChild(state, [] {
        TGeoSet geoSet;
        geoData_initGeoSet(geoSet);
        datasourceIfc_loadLayer(geoSet, -1, g_ifc);
        if (geoSet.aLayers.size() != 2) return -1.0;
        const int parses = datasourceIfc_parseCount();
        TLayer& wall = geoSet.aLayers[0];
        const int walls = wall.elementCount;
        wall.aElements.clear();
        wall.elementCount = 0;
        wall.aPoints.clear();
        wall.pointCount = 0;
        QElapsedTimer t;
        t.start();
        datasourceIfc_loadLayer(geoSet, 0, QString());
        const double ms = bench_elapsedMs(t);
        return geoSet.aLayers[0].elementCount == walls && datasourceIfc_parseCount() == parses ? ms : -1.0;
    });
}
BENCHMARK(BM_IfcReload)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const EngineStartup engine(geodata_module);
    QTemporaryDir dir;
    g_ifc = dir.path() + QStringLiteral("/model.ifc");
    generateIfc(bench_quick() ? 1400 : 70000);
    std::printf("IFC %.1f MB, %lld elements\n", fileMb(g_ifc), static_cast<long long>(g_elements));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
