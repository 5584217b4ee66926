#pragma once
// The peer of the write benchmarks: GDAL's own ogr2ogr writing the same number of rows from a CSV
// file into a new table: of a new file geodatabase, or of any target ogr2ogr writes.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>

// Writes a CSV file of the header line and rows lines made by row(n) (each ending with a line
// break), outside the timing, then times ogr2ogr loading it, once per iteration, into what
// output(dir) names: the output arguments before the source (format, destination, layer name); dir
// is the iteration's temporary folder. Sets the counters "rows_per_s" and, when ourRowsPerSecond is
// above 0, "ours_vs_ogr2ogr"; returns ogr2ogr's rows per second (0 when it could not run: the
// benchmark is then skipped with the reason).
inline double bench_ogr2ogrFromCsvInto(benchmark::State& state, const QByteArray& header, qint64 rows,
                                       const std::function<QByteArray(qint64)>& row, double ourRowsPerSecond,
                                       const std::function<QStringList(const QTemporaryDir&)>& output)
{
    const QString ogr2ogr = QStandardPaths::findExecutable(QStringLiteral("ogr2ogr"));
    if (ogr2ogr.isEmpty()) {
        state.SkipWithError("ogr2ogr not installed");
        return 0;
    }
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        QFile csv(dir.filePath(QStringLiteral("rows.csv")));
        if (!csv.open(QIODevice::WriteOnly)) {
            state.SkipWithError("CSV file not written");
            return 0;
        }
        csv.write(header);
        for (qint64 n = 0; n < rows; ++n)
            csv.write(row(n));
        csv.close();
        const QStringList args = output(dir) + QStringList{csv.fileName(), QStringLiteral("-oo"),
                                                           QStringLiteral("AUTODETECT_TYPE=YES")};
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const int rc = QProcess::execute(ogr2ogr, args);
        totalMs += double(t.nsecsElapsed()) / 1e6;
        if (rc != 0) {
            state.SkipWithError("ogr2ogr failed");
            return 0;
        }
    }
    const double rowsPerSecond = double(rows) * double(state.iterations()) / (totalMs / 1000.0);
    state.counters["rows_per_s"] = rowsPerSecond;
    if (ourRowsPerSecond > 0)
        state.counters["ours_vs_ogr2ogr"] = ourRowsPerSecond / rowsPerSecond;
    return rowsPerSecond;
}

// The same into the table "zustand" of a new file geodatabase.
inline double bench_ogr2ogrFromCsv(benchmark::State& state, const QByteArray& header, qint64 rows,
                                   const std::function<QByteArray(qint64)>& row, double ourRowsPerSecond)
{
    return bench_ogr2ogrFromCsvInto(state, header, rows, row, ourRowsPerSecond, [](const QTemporaryDir& dir) {
        return QStringList{QStringLiteral("-f"), QStringLiteral("OpenFileGDB"), dir.filePath(QStringLiteral("out.gdb")),
                           QStringLiteral("-nln"), QStringLiteral("zustand")};
    });
}
