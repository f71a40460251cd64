// Model provisioning: verifying the full model file (against the md5sum program on the same
// file) and rebuilding it from a local chunk set.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fardelix.h"

// `environ` is the current process environment; passing it to posix_spawnp runs md5sum with the
// same variables as the benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using oculane::fardelix::ModelFileManager;

// 112 MiB over 4 chunks is 28 MiB a chunk, so the 1 MiB write loop below fills each chunk with
// exactly 28 blocks.
constexpr std::int64_t kModelBytes = 112ll * 1024 * 1024;
constexpr int kChunks = 4;

// A package with a chunked 112 MiB model and an empty cache, in a temporary directory that
// lives as long as the program.
struct ModelTree {
    fs::path root;
    QJsonObject metadata;

    // Each block is written to its chunk file and fed to both the chunk's MD5 and the whole
    // model's MD5, so the digests in the metadata match the files on disk.
    ModelTree() {
        char pattern[] = "/tmp/bench_fardelix_XXXXXX";
        // mkdtemp replaces the XXXXXX of the writable pattern with a unique name and creates that
        // directory.
        root = ::mkdtemp(pattern);
        const fs::path chunks = root / "pkg" / "model" / "chunks";
        fs::create_directories(chunks);
        QCryptographicHash whole(QCryptographicHash::Md5);
        QJsonArray entries;
        std::vector<char> block(1 << 20);
        std::uint32_t state = 12345;
        for (int c = 0; c < kChunks; ++c) {
            const std::string name = "layersegmodel.enc.part" + std::to_string(c + 1);
            std::ofstream out(chunks / name, std::ios::binary);
            QCryptographicHash part(QCryptographicHash::Md5);
            for (std::int64_t written = 0; written < kModelBytes / kChunks; written += block.size()) {
                // The generator state starts from a fixed seed and carries across blocks and
                // chunks, so every run writes the same bytes but no two chunks are alike.
                for (char& b : block) b = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                part.addData(QByteArrayView(block.data(), static_cast<qsizetype>(block.size())));
                whole.addData(QByteArrayView(block.data(), static_cast<qsizetype>(block.size())));
            }
            // Each chunk's entry pairs its file name with its MD5 in lowercase hex text.
            entries.append(QJsonObject{{"filename", QString::fromStdString(name)}, {"md5", QString(part.result().toHex())}});
        }
        metadata = QJsonObject{{"original_filename", "layersegmodel.enc"},
                               {"original_size", static_cast<qint64>(kModelBytes)},
                               {"original_md5", QString(whole.result().toHex())},
                               {"total_chunks", kChunks},
                               {"chunks", entries}};
        // The same metadata is written beside the chunks for the manager to find and kept in
        // memory for the verification benchmark.
        std::ofstream(chunks / "layersegmodel.meta.json") << QJsonDocument(metadata).toJson().toStdString();
    }
    // Runs at program exit, since tree() holds the only instance as a function-local static, and
    // removes chunks and cache alike.
    ~ModelTree() { fs::remove_all(root); }

    ModelFileManager& manager() {
        // One manager for the whole program, built on first use over the package and cache
        // directories of the one tree.
        static ModelFileManager instance(root / "pkg", root / "cache");
        return instance;
    }
};

ModelTree& tree() {
    static ModelTree instance;
    return instance;
}

// Keeps the provisioning messages out of the benchmark's report.
class QuietStdout {
public:
    // stdout is duplicated before the redirect so the destructor can restore it, and flushed so
    // text already buffered reaches the real output rather than /dev/null.
    QuietStdout() : saved_(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

// A rebuilt model file for the verification to read.
const fs::path& builtModel() {
    // Built on first call with output silenced, so whichever benchmark calls builtModel first pays
    // the reassembly before its timed loop.
    static const fs::path path = [] {
        const QuietStdout quiet;
        ModelFileManager& manager = tree().manager();
        manager.reassemble_model_file(true, false);
        return manager.model_file;
    }();
    return path;
}

double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB; dividing by 1024 gives MiB. It is the process's peak since
    // start and is never reset.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

static void BM_VerifyModel(benchmark::State& state) {
    // Makes sure the model file exists before timing, so the loop measures verification alone.
    builtModel();
    const QuietStdout quiet;
    for (auto _ : state)
        if (!tree().manager()._verify_reassembled_file(tree().metadata)) state.SkipWithError("verification failed");
    // Counting the model's size per iteration gives a throughput directly comparable with
    // BM_Md5sumCommand.
    state.SetBytesProcessed(state.iterations() * kModelBytes);
}
BENCHMARK(BM_VerifyModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The md5sum program on the same file, for comparison.
static void BM_Md5sumCommand(benchmark::State& state) {
    const std::string file = builtModel().string();
    for (auto _ : state) {
        // The dup2 file action points the child's stdout at this descriptor, keeping md5sum's
        // digest line out of the report.
        const int null = ::open("/dev/null", O_WRONLY);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, null, 1);
        char* argv[] = {const_cast<char*>("md5sum"), const_cast<char*>(file.c_str()), nullptr};
        pid_t pid = 0;
        int status = 0;
        // A failed spawn skips waitpid through short-circuiting; a failed wait or nonzero exit
        // status also marks the run as errored.
        if (posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) < 0 ||
            status != 0)
            state.SkipWithError("md5sum failed");
        posix_spawn_file_actions_destroy(&actions);
        ::close(null);
    }
    state.SetBytesProcessed(state.iterations() * kModelBytes);
}
BENCHMARK(BM_Md5sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full rebuild from the package's chunk set: every chunk digested, appended, and the result
// verified. The peak resident size stays far below one chunk.
static void BM_ReassembleModel(benchmark::State& state) {
    builtModel();
    const QuietStdout quiet;
    // Taken before the loop because the peak includes the earlier build and any benchmark run
    // before; a loop that stays under that peak leaves the two counters equal.
    const double before = peakResidentMegabytes();
    for (auto _ : state)
        if (!tree().manager().reassemble_model_file(true, false)) state.SkipWithError("reassembly failed");
    state.SetBytesProcessed(state.iterations() * kModelBytes);
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.counters["peak_rss_before_MB"] = before;
}
BENCHMARK(BM_ReassembleModel)->Unit(benchmark::kMillisecond)->UseRealTime();
