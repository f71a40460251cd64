#pragma once
// The most memory a step held at once beyond what the process held before it: the resident set's
// high-water mark, reset when the step starts (Linux). Memory the process freed before is handed
// back first, or the step would reuse it without counting it.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <string>

namespace oculane::bench {

// A field of /proc/self/status in MiB.
inline double statusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}

class PeakMemory {
public:
    PeakMemory() {
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
        before_ = statusMiB("VmRSS:");
    }
    double mib() const { return statusMiB("VmHWM:") - before_; }
    void report(benchmark::State& state) const { state.counters["peak_MB"] = mib(); }

private:
    double before_;
};

}  // namespace oculane::bench
