#include "SegmentCommand.h"

#include <QLibrary>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "AtomicReplace.h"
#include "FileIO.h"
#include "PackageLoader.h"
#include "Portalis.h"

namespace quorix {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
constexpr const char* kUsage =
    "usage: quorix-host --segment IN OUT.json [--sparse] [--package DIR]  (IN: .npy, .foct, .oct, .ioct, .dcm or .mat)";

struct SegmentArguments {
    std::string input;
    std::string output;
    bool sparse = false;
    std::string packageDir;
};

int complain(int code, const std::string& message) {
    std::fprintf(stderr, "quorix-host: %s\n", message.c_str());
    return code;
}

std::optional<SegmentArguments> parse(int argc, char** argv) {
    SegmentArguments args;
    std::vector<std::string> positional;
    bool segment = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--segment") segment = true;
        else if (arg == "--sparse") args.sparse = true;
        else if (arg == "--package" && i + 1 < argc) args.packageDir = argv[++i];
        else if (arg.rfind("--package=", 0) == 0) args.packageDir = arg.substr(std::strlen("--package="));
        else if (arg.rfind("--", 0) == 0) return std::nullopt;
        else positional.push_back(arg);
    }
    if (!segment || positional.size() != 2) return std::nullopt;
    args.input = positional[0];
    args.output = positional[1];
    if (args.packageDir.empty()) args.packageDir = defaultPackageDir().toStdString();
    return args;
}

// An output that is the input volume itself, under another name or through a link, would
// destroy the volume with its own result.
bool isSameFile(const std::string& input, const std::string& output) {
    std::error_code ec;
    return std::filesystem::exists(output, ec) && std::filesystem::equivalent(input, output, ec);
}

// Segmentation walks every frame, row and A-scan: an empty axis leaves nothing to segment,
// next to huge extents it would still cost time and memory without end.
std::optional<std::string> volumeProblem(const std::string& input, const oculane::NdArray& volume) {
    if (volume.ndim() != 3)
        return input + ": the volume must be 3-D (frames, rows, A-scans), got shape " + volume.shapeText();
    for (const auto extent : volume.shape())
        if (extent < 1)
            return input + ": the volume must have at least one frame, row and A-scan, got shape " + volume.shapeText();
    return std::nullopt;
}

const oculane::SegmentationService* loadService(const std::string& packageDir, std::string& error) {
    const std::filesystem::path entry = std::filesystem::path(packageDir) / "libPortalis.so";
    if (!std::filesystem::is_regular_file(entry)) {
        error = "no libPortalis.so in package directory " + packageDir;
        return nullptr;
    }
    QLibrary library(QString::fromStdString(entry.string()));
    if (!library.load()) {
        error = "cannot load " + entry.string() + ": " + library.errorString().toStdString();
        return nullptr;
    }
    using ServiceFunction = const oculane::SegmentationService* (*)();
    auto service = reinterpret_cast<ServiceFunction>(library.resolve(kSegmentationServiceSymbol));
    if (!service) error = entry.string() + " has no " + kSegmentationServiceSymbol;
    return service ? service() : nullptr;
}

// IN by its extension: ".npy" as the host reads it, anything else through the main window's
// built-in OCT reader in the package.
oculane::NdArray readInput(const std::string& input, const std::string& packageDir) {
    if (std::filesystem::path(input).extension() == ".npy") return FileIO::read_npy(input);
    // The window's reader gives nothing for a missing file or what is not a regular file,
    // which would read as a kind of file it does not take; the window says which, as here.
    std::error_code ec;
    if (!std::filesystem::exists(input, ec)) throw std::invalid_argument(input + ": no such file");
    if (!std::filesystem::is_regular_file(input, ec)) throw std::invalid_argument(input + ": not a regular file");
    const std::filesystem::path library = std::filesystem::path(packageDir) / "libOculane.so";
    QLibrary oculane(QString::fromStdString(library.string()));
    using Reader = bool (*)(const char*, oculane::NdArray*, std::string*);
    auto read = reinterpret_cast<Reader>(oculane.resolve("oculane_load_oct_file"));
    if (!read) throw std::invalid_argument("cannot use the OCT reader of " + library.string() + ": " +
                                           oculane.errorString().toStdString());
    oculane::NdArray volume;
    std::string error;
    if (!read(input.c_str(), &volume, &error)) throw std::invalid_argument(error);
    if (volume.isNull()) throw std::invalid_argument(input + ": not a file the OCT reader reads (.foct, .oct, .ioct, .dcm, .mat)");
    return volume;
}

}  // namespace

bool isSegmentCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--segment") == 0) return true;
    return false;
}

int runSegmentCommand(int argc, char** argv) {
    const auto args = parse(argc, argv);
    if (!args) return complain(kExitBadInput, kUsage);

    if (isSameFile(args->input, args->output))
        return complain(kExitBadInput, "the output " + args->output + " is the input volume " + args->input);
    // Checked before anything runs, so that no problem there shows up only after a long
    // segmentation.
    if (const auto problem = FileIO::replacement_problem(args->output)) return complain(kExitBadInput, *problem);

    oculane::NdArray volume;
    try {
        volume = readInput(args->input, args->packageDir);
    } catch (const std::exception& e) {
        return complain(kExitBadInput, e.what());
    }
    if (const auto problem = volumeProblem(args->input, volume)) return complain(kExitBadInput, *problem);

    std::string error;
    const oculane::SegmentationService* service = loadService(args->packageDir, error);
    if (!service) return complain(kExitBadInput, error);

    const int channels = args->sparse ? 1 : 3;
    try {
        auto session = service->get_model_session(true, -1, channels);
        auto result = service->run_retinal_layer_segmentation(session, volume, channels, "0,1,2", "None", 0, -1,
                                                               false, 0, 0);
        FileIO::write_curve_json(args->output, *result.curve_data);
    } catch (const std::invalid_argument& e) {
        return complain(kExitBadInput, e.what());
    } catch (const std::exception& e) {
        return complain(kExitFailed, e.what());
    }
    std::printf("Segmentation written to %s\n", args->output.c_str());
    return kExitOk;
}

}  // namespace quorix
