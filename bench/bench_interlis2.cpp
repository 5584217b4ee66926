// libs: interlis
// Reading an INTERLIS 2 transfer into layers: a generated VSA-KEK-like transfer of N inspections, each
// with 10 pipe damages, 2 manhole damages and a file reference (about 15 lines per object), written
// into a temporary folder. Two benchmarks: the split into part files alone, and the whole load
// (split, parse, layers, post-load). Each reports MB/s ("bytes_per_second") and objects/s
// ("objects_per_second"). N = 10000 (about 60 MB; part continuations are exercised), 200 with
// INSPEX_BENCH_QUICK.

#include "bench/benchutil.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/init.h"
#include "geodata/geodata.h"
#include "interlis/datasourceinterlis2.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_file;
qint64 g_bytes = 0;
qint64 g_objects = 0;

QByteArray num(qint64 v) { return QByteArray::number(v); }

void generate(const QString& fileName, int inspections)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) return;
    QByteArray b;
    auto line = [&](const QByteArray& l) {
        b += l;
        b += "\r\n";
        if (b.size() > (1 << 20)) {
            f.write(b);
            b.clear();
        }
    };
    line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line("<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">");
    line("<HEADERSECTION SENDER=\"bench\" VERSION=\"2.3\">");
    line("<MODELS>");
    line("<MODEL NAME=\"BENCH_KEK\" VERSION=\"1\" URI=\"x\"/>");
    line("</MODELS>");
    line("</HEADERSECTION>");
    line("<DATASECTION>");
    line("<BENCH_KEK.KEK BID=\"b1\">");
    qint64 objects = 0;
    for (int i = 0; i < inspections; ++i) {
        const QByteArray u = "u" + num(i);
        line("<BENCH_KEK.KEK.Untersuchung TID=\"" + u + "\">");
        line("<Bezeichnung>H" + num(i) + " Stra\xC3\x9F" "e</Bezeichnung>");
        line("<VonPunktBezeichnung>S" + num(i) + "</VonPunktBezeichnung>");
        line("<BisPunktBezeichnung>S" + num(i + 1) + "</BisPunktBezeichnung>");
        line("<Inspizierte_Laenge>42.50</Inspizierte_Laenge>");
        line("<Zeitpunkt>2024-05-17T08:30:00</Zeitpunkt>");
        line("<Operateur>M. Muster</Operateur>");
        line("<Erfassungsart>Kanalfernsehen</Erfassungsart>");
        line("<Bemerkung>Erste Zeile");
        line("zweite Zeile</Bemerkung>");
        line("<AbwasserbauwerkRef REF=\"ab" + num(i) + "\"/>");
        line("</BENCH_KEK.KEK.Untersuchung>");
        ++objects;
        for (int d = 0; d < 10; ++d) {
            line("<BENCH_KEK.KEK.Kanalschaden TID=\"k" + num(i) + "_" + num(d) + "\">");
            line("<Distanz>" + num(d * 4) + ".25</Distanz>");
            line("<KanalSchadencode>BAB</KanalSchadencode>");
            line("<SchadenlageAnfang>3</SchadenlageAnfang>");
            line("<SchadenlageEnde>9</SchadenlageEnde>");
            line("<Quantifizierung1>5</Quantifizierung1>");
            line("<Einzelschadenklasse>EZ2</Einzelschadenklasse>");
            line("<Streckenschaden>A1</Streckenschaden>");
            line("<Videozaehlerstand>00:0" + num(d) + ":12</Videozaehlerstand>");
            line("<Anmerkung>Riss laengs</Anmerkung>");
            line("<UntersuchungRef REF=\"" + u + "\"/>");
            line("</BENCH_KEK.KEK.Kanalschaden>");
            ++objects;
        }
        for (int d = 0; d < 2; ++d) {
            line("<BENCH_KEK.KEK.Normschachtschaden TID=\"n" + num(i) + "_" + num(d) + "\">");
            line("<Distanz>0.00</Distanz>");
            line("<Schachtschadencode>DAB</Schachtschadencode>");
            line("<Schachtbereich>A</Schachtbereich>");
            line("<Verbindung>nein</Verbindung>");
            line("<UntersuchungRef REF=\"" + u + "\"/>");
            line("</BENCH_KEK.KEK.Normschachtschaden>");
            ++objects;
        }
        line("<BENCH_KEK.KEK.Datei TID=\"d" + num(i) + "\">");
        line("<Bezeichnung>video" + num(i) + ".mpg</Bezeichnung>");
        line("<Klasse>Untersuchung</Klasse>");
        line("<Objekt>" + u + "</Objekt>");
        line("<Relativpfad>videos</Relativpfad>");
        line("</BENCH_KEK.KEK.Datei>");
        ++objects;
    }
    line("</BENCH_KEK.KEK>");
    line("</DATASECTION>");
    line("</TRANSFER>");
    f.write(b);
    f.close();
    g_bytes = QFile(fileName).size();
    g_objects = objects;
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * g_bytes);
    state.counters["objects_per_second"] =
        benchmark::Counter(double(g_objects), benchmark::Counter::kIsIterationInvariantRate);
    bench_reportPerCall(state, double(g_objects));
}

void BM_Interlis2Split(benchmark::State& state)
{
    const QString folder = fileFunc_getTempFolder();
    for (auto _ : state) {
        const TStringList files = datasourceInterlis2_splitItf(g_file, folder, QString(), true);
        state.PauseTiming();
        for (const QString& f : files) QFile::remove(f);
        state.ResumeTiming();
    }
    report(state);
}
BENCHMARK(BM_Interlis2Split)->Unit(benchmark::kMillisecond);

void BM_Interlis2Load(benchmark::State& state)
{
    int elements = 0;
    for (auto _ : state) {
        TGeoSet gs;
        geoData_initGeoSet(gs);
        datasourceInterlis2_loadLayer(gs, -1, g_file);
        elements = 0;
        for (const TLayer& l : gs.aLayers) elements += l.elementCount;
        benchmark::DoNotOptimize(elements);
    }
    if (elements != g_objects) state.SkipWithError("not every object was read");
    report(state);
}
BENCHMARK(BM_Interlis2Load)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    foundation_initialize();
    geodata_initialize();
    datasourceInterlis2_initialize();
    QTemporaryDir dir;
    g_file = dir.path() + "/bench.xtf";
    generate(g_file, bench_quick() ? 200 : 10000);
    std::printf("transfer: %.1f MB, %lld objects\n", double(g_bytes) / 1e6, static_cast<long long>(g_objects));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    foundation_finalize();
    return 0;
}
