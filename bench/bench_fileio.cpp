#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <matio.h>
#include <unistd.h>

#include "BoundaryCatalogue.h"
#include "CurveJsonText.h"
#include "FileIO.h"
#include "PeakMemory.h"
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

namespace {

// The shapes a curve record of a given size can take, each within both of its bounds when
// scaled to the largest record (256 MiB, one list or object per 16 bytes at most): a record as
// written; zeros in one list; lists of k zeros (k from 0 to 15), one per 16 bytes at most,
// filled up with zeros in one list; lists nested 500 deep, one per 16 bytes, filled up with
// zeros; objects of seven zeros; lists of seven empty texts. Those of numbers are curves, whose
// arrays the reader builds too.
constexpr int kWrittenRecord = 0, kOneList = 1, kListsOfZeros = 2, kNested = 18, kObjects = 19, kTexts = 20;

std::string shapeName(int shape) {
    if (shape >= kListsOfZeros && shape < kNested)
        return "lists of " + std::to_string(shape - kListsOfZeros) + (shape - kListsOfZeros == 1 ? " zero" : " zeros") +
               ", filled up with zeros";
    switch (shape) {
    case kWrittenRecord: return "a record as written, of 1024 A-scans a frame";
    case kOneList: return "zeros in one list";
    case kNested: return "lists nested 500 deep, filled up with zeros";
    case kObjects: return "objects of seven zeros";
    case kTexts: return "lists of seven empty texts";
    }
    return "";
}

// `count` copies of `item` joined by commas.
std::string repeated(const std::string& item, std::uint64_t count) {
    std::string out;
    out.reserve((item.size() + 1) * count);
    for (std::uint64_t i = 0; i < count; ++i) (out += i ? "," : "") += item;
    return out;
}

// Zeros filling `bytes` bytes as the values of one list.
std::string zeros(std::uint64_t bytes) { return repeated("0", bytes / 2); }

// A record as write_curve_json writes it for a scan of 1024 A-scans a frame, of about `bytes`
// bytes: fourteen boundaries of float32 depths and a flatten offset of float64 values.
std::string writtenRecord(std::uint64_t bytes, const std::string& path) {
    const std::int64_t frames = static_cast<std::int64_t>(bytes / (1024 * 180)) + 1;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> depth(0, 496);
    oculane::CurveRecord record;
    for (const auto& info : oculane::boundaryCatalogue()) {
        NdArray curve = NdArray::empty(DType::Float32, {frames, 1024});
        for (std::int64_t i = 0; i < curve.size(); ++i) curve.data<float>()[i] = static_cast<float>(depth(random));
        record.curves.insert_or_assign(info.key, curve);
    }
    NdArray offset = NdArray::empty(DType::Float64, {frames, 1024});
    for (std::int64_t i = 0; i < offset.size(); ++i) offset.data<double>()[i] = depth(random) - 248;
    record.flatten_offset = offset;
    quorix::FileIO::write_curve_json(path, record);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A record of `shape` of about `size` bytes, at most that many.
std::string recordText(int shape, std::uint64_t size, const std::string& path) {
    const std::uint64_t bytes = size - 64;   // the braces and keys around the lists
    const std::uint64_t lists = bytes / 16 - 8;  // and their lists and objects
    if (shape >= kListsOfZeros && shape < kNested) {
        const auto k = static_cast<std::uint64_t>(shape - kListsOfZeros);
        std::string list(1, '[');
        (list += repeated("0", k)) += ']';
        const std::uint64_t count = std::min(lists, bytes / (list.size() + 1));
        return "{\"curves\": {\"ILM\": [" + repeated(list, count) + "], \"RPE\": [[" + zeros(bytes - (list.size() + 1) * count) +
               "]]}}";
    }
    switch (shape) {
    case kWrittenRecord: return writtenRecord(size, path);
    case kOneList: return "{\"curves\": {\"ILM\": [[" + zeros(bytes) + "]]}}";
    case kNested: {
        const std::string block = std::string(500, '[') + zeros(16 * 500 - 1001) + std::string(500, ']');
        return "{\"curves\": {}, \"nested\": [" + repeated(block, lists / 500) + "]}";
    }
    case kObjects:
        return "{\"curves\": {}, \"objects\": [" + repeated(R"({"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0})", bytes / 44) + "]}";
    case kTexts: return "{\"curves\": {}, \"texts\": [" + repeated(R"(["","","","","","",""])", bytes / 23) + "]}";
    }
    return {};
}

}  // namespace

// The most memory reading a curve record of each shape takes, at range(1) MiB: parsing its text
// (range(2) 0), or the window's road, which reads the file first (1). Run each alone in its
// process (--benchmark_filter=BM_CurveRecordMemory/SHAPE/MIB/ROAD/) for a clean peak;
// "MiB_at_bound" scales the peak linearly to the largest record, as it grows with the size.
static void BM_CurveRecordMemory(benchmark::State& state) {
    const auto shape = static_cast<int>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() / "oculane-bench";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ("record-" + std::to_string(::getpid()) + ".json")).string();
    std::string text = recordText(shape, static_cast<std::uint64_t>(state.range(1)) << 20, path);
    const bool fromFile = state.range(2) != 0;
    if (fromFile) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        std::string().swap(text);
    }
    const QByteArray json = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    const double bytes = static_cast<double>(fromFile ? std::filesystem::file_size(path) : text.size());
    for (auto _ : state) {
        const oculane::bench::PeakMemory peak;
        try {
            oculane::CurveRecord record =
                fromFile ? quorix::FileIO::read_curve_json_file(path) : quorix::FileIO::curve_record_from_json(json, path);
            benchmark::DoNotOptimize(record.curves.size());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.counters["peak_MiB"] = peak.mib();
    }
    std::filesystem::remove(path);
    state.SetLabel(shapeName(shape));
    state.counters["record_MiB"] = bytes / (1 << 20);
    state.counters["MiB_at_bound"] = state.counters["peak_MiB"] / bytes * static_cast<double>(quorix::FileIO::kMaxCurveRecordBytes);
}
BENCHMARK(BM_CurveRecordMemory)
    ->ArgsProduct({benchmark::CreateDenseRange(kWrittenRecord, kTexts, 1), {16, 32, 64}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
