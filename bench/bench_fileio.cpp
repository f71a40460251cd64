#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <matio.h>

#include "FileIO.h"
#include "ReaderProcess.h"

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

// A MATLAB v7.3 file holding one uint8 volume of `frames` x 496 x 1024, written once per run:
// one contiguous dataset, or gzip chunks as MATLAB saves by default (`compression`).
std::string matVolumeFile(std::int64_t frames, matio_compression compression = MAT_COMPRESSION_NONE) {
    const auto dir = std::filesystem::temp_directory_path() / "oculane-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("volume-" + std::to_string(frames) + (compression == MAT_COMPRESSION_NONE ? "" : "-gzip") + ".mat");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(frames) * 496 * 1024);
    // Speckle-like bytes that compress about as an OCT scan does, not to nothing.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        data[i] = static_cast<std::uint8_t>((i / 1024 % 496) / 4 + (noise >> 28));
    }
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    size_t dims[3] = {static_cast<size_t>(frames), 496, 1024};
    matvar_t* var = Mat_VarCreate("oct", MAT_C_UINT8, MAT_T_UINT8, 3, dims, data.data(), MAT_F_DONT_COPY_DATA);
    Mat_VarWrite(mat, var, compression);
    Mat_VarFree(var);
    Mat_Close(mat);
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

// Reading a MATLAB v7.3 volume through the reader process against the same reader run in this
// process, alternating, from a warm page cache. The array is released outside the timing. The
// reader server starts once per session, on the first container read: here before the timing.
static void BM_LoadIsolated(benchmark::State& state) {
    const std::string path = matVolumeFile(state.range(0));
    quorix::FileIO::inprocess::read_mat_oct_file(path);  // brings the file into the page cache
    quorix::FileIO::read_mat_oct_file(path);             // starts the reader server
    double isolatedTotal = 0, inprocessTotal = 0;
    for (auto _ : state) {
        double seconds = 0;
        {
            const auto start = Clock::now();
            NdArray volume = quorix::FileIO::inprocess::read_mat_oct_file(path);
            inprocessTotal += secondsSince(start);
            benchmark::DoNotOptimize(volume.data<std::uint8_t>());
        }
        {
            const auto start = Clock::now();
            NdArray volume = quorix::FileIO::read_mat_oct_file(path);
            seconds = secondsSince(start);
            benchmark::DoNotOptimize(volume.data<std::uint8_t>());
        }
        state.SetIterationTime(seconds);
        isolatedTotal += seconds;
    }
    std::filesystem::remove(path);
    state.counters["ratio_to_inprocess"] = inprocessTotal > 0 ? isolatedTotal / inprocessTotal : 0;
}
BENCHMARK(BM_LoadIsolated)->Arg(1024)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Reading a gzip-compressed MATLAB v7.3 volume (a scan of `frames` x 496 x 1024) through the
// reader process, whose checks decode every chunk's stream once before HDF5 reads it.
static void BM_LoadCompressed(benchmark::State& state) {
    const std::string path = matVolumeFile(state.range(0), MAT_COMPRESSION_ZLIB);
    quorix::FileIO::read_mat_oct_file(path);  // the page cache and the reader server
    for (auto _ : state) {
        const auto start = Clock::now();
        NdArray volume = quorix::FileIO::read_mat_oct_file(path);
        state.SetIterationTime(secondsSince(start));
        benchmark::DoNotOptimize(volume.data<std::uint8_t>());
    }
    state.counters["MiB_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)) * 496 * 1024 / (1 << 20),
                                                      benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadCompressed)->Arg(128)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
