#pragma once
// The start of a map view benchmark program: an offscreen GUI application (the font database needs
// one), the modules started, the benchmarks run; then whatever the program prints of its own.

#include "mapview/init.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

template <typename AfterRun>
int bench_runMapViewBenchmarks(int argc, char** argv, AfterRun afterRun)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const EngineStartup engine(mapview_module);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    afterRun();
    return 0;
}

inline int bench_runMapViewBenchmarks(int argc, char** argv)
{
    return bench_runMapViewBenchmarks(argc, argv, [] {});
}
