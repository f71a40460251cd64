#pragma once
// The one QApplication of the benchmark program, made by whichever benchmark needs it first.

#include <QApplication>
#include <cstdlib>

namespace oculane::bench {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "oculane-bench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets and VTK objects of the benchmarks may outlive static order.
    static QApplication* app = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Mesa's software rasteriser sizes its thread pool by the machine: fixed, so that CPU
        // counts of benchmarks on an X display compare across machines.
        ::setenv("LP_NUM_THREADS", "4", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace oculane::bench
