// libs: foundation
// File look-ups as the inspection import does them per film or photo reference: a depth-first search
// of a media tree, a search along search folders, the letter-case fallback, and path normalisation.
// Every benchmark reports "per_call", the time of one look-up.

#include "bench/benchutil.h"
#include "foundation/filefunc.h"
#include "foundation/init.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

namespace {

// A media tree: <root>/Project_<i>/Section_<j>/ with one film per section folder.
struct MediaTree {
    QTemporaryDir dir;
    QString root;
    QString lastFilm;
    int folders = 0;

    MediaTree()
    {
        const int projects = bench_quick() ? 5 : 100;
        const int sections = bench_quick() ? 4 : 100;
        root = dir.path() + QStringLiteral("/Media");
        for (int p = 0; p < projects; ++p) {
            for (int s = 0; s < sections; ++s) {
                const QString folder = QStringLiteral("%1/Project_%2/Section_%3").arg(root).arg(p).arg(s);
                QDir().mkpath(folder);
                ++folders;
                lastFilm = QStringLiteral("film_%1_%2.mpg").arg(p).arg(s);
                QFile f(folder + u'/' + lastFilm);
                f.open(QIODevice::WriteOnly);
            }
        }
        // A media tree is old when it is searched: let the folders' time stamps settle, so that the
        // folder listings may be remembered.
        if (!bench_quick()) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
};

MediaTree& tree()
{
    static MediaTree t;
    return t;
}

void BM_FolderTreeHitAtTheEnd(benchmark::State& state)
{
    MediaTree& t = tree();
    for (auto _ : state) benchmark::DoNotOptimize(fileFunc_findFileInFolderTree(t.lastFilm, t.root));
    state.SetLabel(QStringLiteral("%1 folders").arg(t.folders).toStdString());
    bench_reportPerCall(state);
}
BENCHMARK(BM_FolderTreeHitAtTheEnd);

void BM_FolderTreeMiss(benchmark::State& state)
{
    MediaTree& t = tree();
    for (auto _ : state) benchmark::DoNotOptimize(fileFunc_findFileInFolderTree(QStringLiteral("missing.mpg"), t.root));
    state.SetLabel(QStringLiteral("%1 folders").arg(t.folders).toStdString());
    bench_reportPerCall(state);
}
BENCHMARK(BM_FolderTreeMiss);

void BM_SearchFoldersWithCaseFallback(benchmark::State& state)
{
    MediaTree& t = tree();
    const QString name = QStringLiteral("C:\\Daten\\MEDIA\\project_0\\section_1\\FILM_0_1.MPG");
    for (auto _ : state) benchmark::DoNotOptimize(fileFunc_findFileInPaths(name, t.root, true));
    bench_reportPerCall(state);
}
BENCHMARK(BM_SearchFoldersWithCaseFallback);

void BM_SearchFoldersMiss(benchmark::State& state)
{
    MediaTree& t = tree();
    const QString name = QStringLiteral("C:\\Daten\\Media\\Project_0\\none.mpg");
    for (auto _ : state) benchmark::DoNotOptimize(fileFunc_findFileInPaths(name, t.root + "/Project_1/Section_2", true));
    bench_reportPerCall(state);
}
BENCHMARK(BM_SearchFoldersMiss);

void BM_NormalizePath(benchmark::State& state)
{
    const QString path = QStringLiteral("C:\\Daten\\\\Projekt\\Haltungen\\..\\Filme\\.\\film_0001.mpg");
    for (auto _ : state) benchmark::DoNotOptimize(fileFunc_normalizedPath(path));
    bench_reportPerCall(state);
}
BENCHMARK(BM_NormalizePath);

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, foundation_module); }
