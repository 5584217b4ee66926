// libs: formats
// The curves of the network and delimited-text readers on files that stress their lookups and room:
// for each, generated files of growing size N, each load in a child process of its own (time and peak
// memory), and at the end a table of the time per item and the peak for every N. A reader that is
// linear in its file keeps its time per item flat as N doubles.
//   NEPLAN tab export of N distinct element types, one element each (at most 1000 make layers);
//   NEPLAN 360 XML: one record of N fields of the same name; N records of N distinct types (at most
//   1000 make layers);
//   STANET export of N tables, a definition and a data line each (at most 1000 make layers);
//   DGS export of N terminals placed by GPS, N lines and 2N cubicles joining them;
//   SQD file of N point records, each with a value line of a key of its own;
//   ALKIS file of N feature types of one feature each (at most 1000 make layers);
//   delimited text of one record and N lines, almost all empty (N in thousands).
// INSPEX_BENCH_QUICK: only the smallest size of each.

#include "bench/benchchild.h"
#include "bench/benchutil.h"
#include "formats/datasourcealkis.h"
#include "formats/datasourcedgs.h"
#include "formats/datasourceneplan.h"
#include "formats/datasourceneplanxml.h"
#include "formats/datasourcesqd.h"
#include "formats/datasourcestanet.h"
#include "formats/datasourcetxt.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "geodata/init.h"
#include "xml/init.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace {

QString g_dir;

struct Point {
    double ms = 0;
    double peakMb = 0;
    double fileKb = 0;
};
// Reader -> N -> the measured load.
std::map<std::string, std::map<long, Point>> g_curves;

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = g_dir + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

QByteArray n(long i) { return QByteArray::number(qlonglong(i)); }

// Loads in a child per iteration; the child checks the element count.
void measure(benchmark::State& state, const char* curve, const QString& file, long expected,
             const std::function<void(TGeoSet&)>& load)
{
    const double fileMb = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
    const double peak = bench_runInChildren(
        state,
        [&] {
            TGeoSet geoSet;
            geoData_initGeoSet(geoSet);
            QElapsedTimer t;
            t.start();
            load(geoSet);
            const double ms = bench_elapsedMs(t);
            long elements = 0;
            for (const TLayer& layer : geoSet.aLayers)
                elements += layer.elementCount;
            if (elements != expected) std::fprintf(stderr, "%s: %ld elements, not %ld\n", curve, elements, expected);
            return elements == expected ? ms : -1.0;
        },
        fileMb, "the load failed or gave another element count", false);
    const long size = long(state.range(0));
    if (peak >= 0) {
        Point& p = g_curves[curve][size];
        p.peakMb = peak;
        p.fileKb = fileMb * 1024.0;
    }
}

void BM_NeplanTypes(benchmark::State& state)
{
    const long size = long(state.range(0));
    QByteArray text = "ROOT_NET\tNet\r\n";
    for (long i = 0; i < size; ++i)
        text += "T" + n(i) + "\tn" + QByteArray(15, '\t') + n(i) + "\t2\r\n";
    const QString file = writeFile(QStringLiteral("types.cde"), text);
    measure(state, "NEPLAN tab, N types", file, std::min<long>(size, geoData_layersPerLoad),
            [&](TGeoSet& g) { datasourceNeplan_loadLayer(g, -1, file); });
}

void BM_NeplanXmlRepeatedNames(benchmark::State& state)
{
    const long size = long(state.range(0));
    QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ListXMLContainer>\r\n<Elements>\r\n"
                      "<Element><ElementType>Node</ElementType>";
    for (long i = 0; i < size; ++i)
        text += "<Name>" + n(i) + "</Name>";
    text += "</Element>\r\n</Elements>\r\n</ListXMLContainer>\r\n";
    const QString file = writeFile(QStringLiteral("names.xml"), text);
    measure(state, "NEPLAN XML, N repeated names", file, 1, [&](TGeoSet& g) { datasourceNeplanXml_loadLayer(g, -1, file); });
}

void BM_NeplanXmlTypes(benchmark::State& state)
{
    const long size = long(state.range(0));
    QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ListXMLContainer>\r\n<Elements>\r\n";
    for (long i = 0; i < size; ++i)
        text += "<Element><ElementType>T" + n(i) + "</ElementType><X>" + n(i) + "</X><Y>2</Y></Element>\r\n";
    text += "</Elements>\r\n</ListXMLContainer>\r\n";
    const QString file = writeFile(QStringLiteral("types.xml"), text);
    measure(state, "NEPLAN XML, N types", file, std::min<long>(size, geoData_layersPerLoad),
            [&](TGeoSet& g) { datasourceNeplanXml_loadLayer(g, -1, file); });
}

void BM_StanetTables(benchmark::State& state)
{
    const long size = long(state.range(0));
    QByteArray text;
    for (long i = 0; i < size; ++i)
        text += "FEL;T" + n(i) + ";1;KNAM\n";
    for (long i = 0; i < size; ++i)
        text += "T" + n(i) + ";N" + n(i) + "\n";
    const QString file = writeFile(QStringLiteral("tables.csv"), text);
    measure(state, "STANET, N tables", file, std::min<long>(size, geoData_layersPerLoad), [&](TGeoSet& g) {
        datasourceStanet_freeNodeTables();
        datasourceStanet_loadLayer(g, -1, file);
    });
}

void BM_DgsCubicles(benchmark::State& state)
{
    const long size = long(state.range(0));
    QByteArray text = "$$ElmTerm;ID;loc_name;gpslon;gpslat\n";
    for (long i = 0; i < size; ++i)
        text += "T" + n(i) + ";t;" + QByteArray::number(7.0 + double(i) / 1e5, 'f', 6) + ";47\n";
    text += "$$ElmLne;ID;loc_name\n";
    for (long i = 0; i < size; ++i)
        text += "L" + n(i) + ";l\n";
    text += "$$StaCubic;ID;fold_id;obj_id\n";
    for (long i = 0; i < size; ++i)
        text += "A" + n(i) + ";T" + n(i) + ";L" + n(i) + "\nB" + n(i) + ";T" + n((i + 1) % size) + ";L" + n(i) + "\n";
    const QString file = writeFile(QStringLiteral("net.dgs"), text);
    const QString vxm = g_dir + QStringLiteral("/net.vxm");
    measure(state, "DGS, N objects with 2N cubicles", file, 4 * size, [&](TGeoSet& g) {
        QFile::remove(vxm);  // converted anew every time
        datasourceDgs_loadLayer(g, -1, file);
    });
}

void BM_SqdKeys(benchmark::State& state)
{
    const long size = long(state.range(0));
    QByteArray text;
    for (long i = 0; i < size; ++i)
        text += "ETYP=PG STU=1 ENUM=" + n(i) + " EB=\nK" + n(i) + " v\n";
    text += "* end\n";
    const QString file = writeFile(QStringLiteral("keys.sqd"), text);
    measure(state, "SQD, N records of N keys", file, size, [&](TGeoSet& g) { datasourceSqd_loadLayer(g, -1, file); });
}

void BM_AlkisTypes(benchmark::State& state)
{
    const long size = long(state.range(0));
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AX_Bestandsdatenauszug xmlns:gml=\"x\">\n"
                      "<enthaelt><FeatureCollection>\n";
    for (long i = 0; i < size; ++i)
        text += "<gml:featureMember><AX_T" + n(i) + " gml:id=\"a" + n(i) + "\"><name>x</name><position><gml:Point>"
                "<gml:pos>" + n(i) + " 2</gml:pos></gml:Point></position></AX_T" + n(i) + "></gml:featureMember>\n";
    text += "</FeatureCollection></enthaelt></AX_Bestandsdatenauszug>\n";
    const QString file = writeFile(QStringLiteral("nas.xml"), text);
    measure(state, "ALKIS, N types", file, std::min<long>(size, geoData_layersPerLoad), [&](TGeoSet& g) {
        datasourceXmlAlkis_loadLayer(g, -1, file);
    });
}

void BM_TxtEmptyLines(benchmark::State& state)
{
    const long size = long(state.range(0));  // thousands of lines
    QByteArray text = "id;x;y\r\n1;2;3\r\n";
    text += QByteArray("\r\n").repeated(qsizetype(size) * 1000);
    const QString file = writeFile(QStringLiteral("empty.csv"), text);
    measure(state, "delimited text, N thousand lines, 1 record", file, 1, [&](TGeoSet& g) {
        datasourceTxt_loadLayer(g, -1, file);
    });
}

void sizes(benchmark::internal::Benchmark* b, long first)
{
    if (bench_quick()) {
        b->Arg(first / 8);
        return;
    }
    for (long s = first / 8; s <= first * 8; s *= 2)
        b->Arg(s);
}

BENCHMARK(BM_NeplanTypes)->Apply([](auto* b) { sizes(b, 2500); })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeplanXmlRepeatedNames)->Apply([](auto* b) { sizes(b, 500); })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeplanXmlTypes)->Apply([](auto* b) { sizes(b, 2500); })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StanetTables)->Apply([](auto* b) { sizes(b, 2500); })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DgsCubicles)->Apply([](auto* b) { sizes(b, 2500); })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqdKeys)->Apply([](auto* b) { sizes(b, 2500); })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlkisTypes)->Apply([](auto* b) { sizes(b, 2500); })->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TxtEmptyLines)->Apply([](auto* b) { sizes(b, 512); })->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps the median time of every run for the curves.
class CurveReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0 || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.function_name;
            const long size = std::stol(r.run_name.args);
            m_ms[name][size] = r.real_accumulated_time / double(r.iterations) * 1000.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<long, double>> m_ms;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const EngineStartup engine(xml_module, geodata_module);
    QTemporaryDir dir;
    g_dir = dir.path();
    benchmark::Initialize(&argc, argv);
    CurveReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The benchmarks are registered in the order of the curves; their names map to the curve names.
    const std::pair<const char*, const char*> names[] = {
        {"BM_NeplanTypes", "NEPLAN tab, N types"},
        {"BM_NeplanXmlRepeatedNames", "NEPLAN XML, N repeated names"},
        {"BM_NeplanXmlTypes", "NEPLAN XML, N types"},
        {"BM_StanetTables", "STANET, N tables"},
        {"BM_DgsCubicles", "DGS, N objects with 2N cubicles"},
        {"BM_SqdKeys", "SQD, N records of N keys"},
        {"BM_AlkisTypes", "ALKIS, N types"},
        {"BM_TxtEmptyLines", "delimited text, N thousand lines, 1 record"},
    };
    std::printf("\ncurves (time per N stays flat when a load is linear):\n");
    for (const auto& [bench, curve] : names) {
        const auto times = reporter.m_ms.find(bench);
        if (times == reporter.m_ms.end()) continue;
        std::printf("  %s\n", curve);
        for (const auto& [size, ms] : times->second) {
            const Point& p = g_curves[curve][size];
            std::printf("    N=%-6ld %9.1f ms  %8.2f us/N  peak %7.1f MB  file %8.1f KB\n", size, ms,
                        ms * 1000.0 / double(size), p.peakMb, p.fileKb);
        }
    }
    benchmark::Shutdown();
    return 0;
}
