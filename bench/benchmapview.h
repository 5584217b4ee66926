#pragma once
// The start of a map view benchmark program: an offscreen GUI application (the font database needs
// one), the modules started, the benchmarks run; then whatever the program prints of its own.

#include "foundation/init.h"
#include "geodata/geodata.h"
#include "mapview/init.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

template <typename AfterRun>
int bench_runMapViewBenchmarks(int argc, char** argv, AfterRun afterRun)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    foundation_initialize();
    geodata_initialize();
    mapview_initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    afterRun();
    mapview_finalize();
    return 0;
}

inline int bench_runMapViewBenchmarks(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv, [] {});
}
