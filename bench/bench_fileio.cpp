#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileIO.h"

using oculane::DType;
using oculane::NdArray;

namespace {

using Clock = std::chrono::steady_clock;

// A uint16 volume of `mib` MiB written once per run, beside the other temporary files.
std::string volumeFile(std::int64_t mib) {
    const auto dir = std::filesystem::temp_directory_path() / "oculane-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("volume-" + std::to_string(mib) + "MiB.npy");
    const std::int64_t frames = mib * 1024 * 1024 / (512 * 1024 * 2);
    NdArray volume = NdArray::full(DType::UInt16, {frames, 512, 1024}, 7.0);
    quorix::FileIO::write_npy(path.string(), volume);
    return path.string();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `cat FILE > /dev/null`: a plain reader of the cached file, which makes no pages of its own.
double catSeconds(const std::string& path) {
    const std::string command = "cat '" + path + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return secondsSince(start);
}

}  // namespace

// Reading a volume from the page cache into a fresh array, against cat of the same file. The
// two alternate, so both see the same load on a shared machine.
static void BM_LoadVolume(benchmark::State& state) {
    const std::string path = volumeFile(state.range(0));
    const double gib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 30);
    catSeconds(path);  // brings the file into the page cache
    double readTotal = 0, catTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        catTotal += catSeconds(path);
        state.ResumeTiming();
        const auto start = Clock::now();
        NdArray volume = quorix::FileIO::read_npy(path);
        const double seconds = secondsSince(start);
        benchmark::DoNotOptimize(volume.data<std::uint16_t>());
        state.SetIterationTime(seconds);
        readTotal += seconds;
    }
    std::filesystem::remove(path);
    const double rate = gib * static_cast<double>(state.iterations()) / readTotal;
    state.counters["GiB_per_s"] = rate;
    state.counters["ratio_to_cat"] = catTotal > 0 ? catTotal / readTotal : 0;
}
BENCHMARK(BM_LoadVolume)->Arg(1024)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
