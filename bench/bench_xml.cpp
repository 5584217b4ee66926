// libs: xml
// Reading XML into a definition tree, against bare expat with empty handlers on the same file.
// A transfer-like document of about 50 MB (1 MB with INSPEX_BENCH_QUICK) is generated into a
// temporary folder and removed afterwards. Each benchmark reports MB/s ("bytes_per_second") and
// the time per element ("per_element"); the ratio of the two rates is printed at the end.

#include "bench/benchutil.h"
#include "foundation/init.h"
#include "xml/defreaderxml.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

// g_file, g_bytes and g_elements describe the generated document. The two second counts stay 0
// until a pass succeeds, and main prints the ratio only when both are above 0.
QString g_file;
qint64 g_bytes = 0;
qint64 g_elements = 0;
double g_treeSeconds = 0; // best time of one pass
double g_expatSeconds = 0;

// Inspection objects with attributes, texts (some with entities), references and coordinates.
qint64 generate(const QString& path, qint64 targetBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 0;
    QByteArray chunk;
    // The header opens six elements: TRANSFER, HEADERSECTION, MODELS, MODEL, DATASECTION and
    // KEK.KEK, hence the count starts at 6.
    chunk += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\n"
             "<HEADERSECTION SENDER=\"bench\" VERSION=\"2.3\"><MODELS><MODEL NAME=\"KEK\" VERSION=\"1\" URI=\"x\"/></MODELS></HEADERSECTION>\n"
             "<DATASECTION>\n<KEK.KEK BID=\"b1\">\n";
    qint64 written = 0;
    qint64 elements = 6;
    // The loop stops once written plus buffered bytes reach the target, so the file ends slightly
    // above the target by the closing tags.
    for (qint64 i = 0; written + chunk.size() < targetBytes; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Each record adds ten elements: the damage element, Distanz, KanalSchadencode, Anmerkung,
        // Streckenschaden, UntersuchungRef, Lage, COORD, C1 and C2.
        chunk += "<KEK.KEK.Kanalschaden TID=\"s" + n + "\">\n"
                 "  <Distanz>" + QByteArray::number(i % 1000) + ".25</Distanz>\n"
                 "  <KanalSchadencode>BAB" + QByteArray::number(i % 7) + "</KanalSchadencode>\n"
                 "  <Anmerkung>Rohr &amp; Schacht, Riss bei " + n + " m \xC3\xA4hnlich wie oben</Anmerkung>\n"
                 "  <Streckenschaden>A" + QByteArray::number(i % 3) + "</Streckenschaden>\n"
                 "  <UntersuchungRef REF=\"u" + QByteArray::number(i / 10) + "\"/>\n"
                 "  <Lage><COORD><C1>2600000." + QByteArray::number(i % 100) + "</C1><C2>1200000.5</C2></COORD></Lage>\n"
                 "</KEK.KEK.Kanalschaden>\n";
        elements += 10;
        // The buffer is flushed past 1 MiB, so memory stays near that size however large the
        // target.
        if (chunk.size() > 1 << 20) {
            file.write(chunk);
            written += chunk.size();
            chunk.clear();
        }
    }
    chunk += "</KEK.KEK>\n</DATASECTION>\n</TRANSFER>\n";
    file.write(chunk);
    written += chunk.size();
    // Returning 0 on an open failure makes main exit with 1.
    g_elements = elements;
    return written;
}

// SetBytesProcessed yields bytes_per_second. The inverted rate over g_elements gives the time per
// element.
void reportRates(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * g_bytes);
    state.counters["per_element"] = benchmark::Counter(
        double(g_elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_definitionTree(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TDefReaderXml reader(false, true);
        TDefTreeNode* root = nullptr;
        reader.ParseFile(g_file, root);
        // On failure, any partial tree is deleted and the loop ends after marking the benchmark
        // skipped.
        if (!root || !reader.FailedDocuments().isEmpty()) {
            state.SkipWithError("the document was not read");
            delete root;
            break;
        }
        benchmark::DoNotOptimize(root);
        delete root;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Only the fastest pass is kept, which main uses for the printed rates.
        if (g_treeSeconds == 0 || s < g_treeSeconds) g_treeSeconds = s;
    }
    reportRates(state);
}

// The handlers do nothing, so expat's own parsing is all that is measured.
void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

void BM_bareExpat(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFile file(g_file);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the document");
            break;
        }
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, noStart, noEnd);
        XML_SetCharacterDataHandler(parser, noText);
        bool ok = true;
        for (;;) {
            // The file is read straight into expat's own 64 KiB buffer. A read of 0 or less marks
            // the final call.
            void* buffer = XML_GetBuffer(parser, 64 * 1024);
            const qint64 got = file.read(static_cast<char*>(buffer), 64 * 1024);
            if (XML_ParseBuffer(parser, int(got), got <= 0) != XML_STATUS_OK) {
                ok = false;
                break;
            }
            if (got <= 0) break;
        }
        // The parser is freed before the error check, so it is released on both paths.
        XML_ParserFree(parser);
        if (!ok) {
            state.SkipWithError("expat failed");
            break;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (g_expatSeconds == 0 || s < g_expatSeconds) g_expatSeconds = s;
    }
    reportRates(state);
}

} // namespace

int main(int argc, char** argv)
{
    const EngineStartup engine(foundation_module);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    g_file = dir.filePath(QStringLiteral("bench.xml"));
    // The target size is 1 MiB in quick mode and 50 MiB otherwise.
    g_bytes = generate(g_file, bench_quick() ? (1 << 20) : 50ll * (1 << 20));
    if (g_bytes <= 0) return 1;

    const int iterations = bench_quick() ? 1 : 3;
    // Both benchmarks are registered only after the document exists and g_bytes is known.
    benchmark::RegisterBenchmark("BM_definitionTree", BM_definitionTree)->Iterations(iterations)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_bareExpat", BM_bareExpat)->Iterations(iterations)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // For example, 50 MiB read in 2.0 s by the tree and 0.5 s by expat gives 25 and 100 MB/s: a
    // ratio of 0.25, and the tree takes 4 times as long.
    const double mb = double(g_bytes) / (1024.0 * 1024.0);
    if (g_treeSeconds > 0 && g_expatSeconds > 0) {
        const double tree = mb / g_treeSeconds;
        const double expat = mb / g_expatSeconds;
        std::printf("%.1f MB, %lld elements: definition tree %.1f MB/s, bare expat %.1f MB/s, ratio %.2f "
                    "(definition tree takes %.1f times as long)\n",
                    mb, static_cast<long long>(g_elements), tree, expat, tree / expat, expat / tree);
    }
    return 0; // the temporary folder and the document go with dir
}
