// The main function of every benchmark program that needs no more than a Qt
// application object around its benchmarks. It sits alone in its file, so a
// program that brings its own main never links it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
