// Custom loaders: shared libraries the user picked, speaking the C interface of quorix_loader.h.
#include <dlfcn.h>

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "FileIO.h"
#include "quorix_loader.h"

namespace quorix::FileIO {

using oculane::CurveRecord;
using oculane::DType;
using oculane::HostValue;
using oculane::LoaderFunction;
using oculane::LoaderTable;
using oculane::NdArray;
using oculane::Shape;

namespace {

Q_LOGGING_CATEGORY(loaderLog, "quorix.utils.fileio.loaders")

constexpr std::uint32_t kMaxFunctions = 4096;
constexpr int kMaxDims = 32;

// Every failure names the library or folder it came from and is thrown as FileFormatError, the
// same error the loader functions themselves throw.
[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw FileFormatError("Cannot load loaders from " + path + ": " + why);
}

// What one call of a loader function hands over. Every callback catches everything: no
// exception may unwind through the library's C frames.
class Sink {
public:
    // `host` points back at this object so that each static callback can find its Sink, so the
    // table that c() hands out is only good while this Sink stays where it is.
    Sink() {
        c_.host = this;
        c_.volume = &Sink::volume;
        c_.curve = &Sink::curve;
        c_.volume_size = &Sink::volumeSize;
        c_.entry = &Sink::entry;
        c_.fail = &Sink::failed;
    }
    const quorix_loader_sink* c() const { return &c_; }

    const std::string& problem() const { return problem_; }
    bool refused() const { return !problem_.empty(); }

    // Handing over both kinds throws std::runtime_error, which wrap rewords as a FileFormatError;
    // handing over nothing gives an empty HostValue, and the record is copied into a new shared
    // object.
    HostValue result() const {
        if (volume_ && record_) throw std::runtime_error("handed over both a volume and a curve record");
        if (volume_) return volume_;
        if (record_) return std::make_shared<CurveRecord>(*record_);
        return {};
    }

private:
    static Sink& self(const quorix_loader_sink* s) { return *static_cast<Sink*>(s->host); }

    // Only the first reason is kept, so a chain of refusals reports its cause and not the calls
    // that failed after it.
    void refuse(std::string why) {
        if (problem_.empty()) problem_ = std::move(why);
    }

    // Returns the buffer the library fills, or nullptr after recording why not. The byte count is
    // checked one axis at a time before it is multiplied: for Float32 of shape {2, 3} it goes 4,
    // 8, 24.
    static void* volume(const quorix_loader_sink* s, int dtype, int ndim, const std::int64_t* shape) noexcept {
        Sink& sink = self(s);
        try {
            if (sink.volume_) return sink.refuse("volume() called twice"), nullptr;
            if (dtype < QUORIX_UINT8 || dtype > QUORIX_FLOAT64) return sink.refuse("unknown element type"), nullptr;
            if (ndim < 1 || ndim > kMaxDims || !shape) return sink.refuse("volume with a bad number of axes"), nullptr;
            const auto type = static_cast<DType>(dtype);
            std::uint64_t bytes = oculane::dtypeSize(type);
            for (int i = 0; i < ndim; ++i) {
                if (shape[i] < 0) return sink.refuse("negative axis length"), nullptr;
                const auto d = static_cast<std::uint64_t>(shape[i]);
                // bytes * d exceeds the int64 limit exactly when bytes exceeds limit / d. An axis
                // of length 0 skips the check and makes the volume empty, which is allowed.
                if (d && bytes > std::numeric_limits<std::int64_t>::max() / d)
                    return sink.refuse("volume too large"), nullptr;
                bytes *= d;
            }
            // The buffer starts zeroed, so elements the library never writes read as 0.
            sink.volume_ = NdArray::zeros(type, Shape(shape, shape + ndim));
            return oculane::visitDType(type, [&](auto tag) -> void* { return sink.volume_.data<decltype(tag)>(); });
        } catch (const std::exception& e) {
            sink.refuse(std::string("cannot allocate the volume: ") + e.what());
        } catch (...) {
            sink.refuse("cannot allocate the volume");
        }
        return nullptr;
    }

    // Returns 0 when the curve is kept and 1 after recording a refusal; every curve goes into the
    // one lazily made record.
    static int curve(const quorix_loader_sink* s, const char* key, std::int64_t frames, std::int64_t ascans,
                     const double* depths) noexcept {
        Sink& sink = self(s);
        try {
            if (!key || !*key) return sink.refuse("curve without a key"), 1;
            // The test keeps frames * ascans * 8 bytes within int64. With frames 0 the division is
            // skipped, so it never divides by zero.
            if (frames < 0 || ascans < 0 || (frames && ascans > std::numeric_limits<std::int64_t>::max() / 8 / frames))
                return sink.refuse(std::string("curve ") + key + " has a bad size"), 1;
            // With no values to copy, depths may be null: copy_n below then copies nothing.
            if (frames * ascans > 0 && !depths) return sink.refuse(std::string("curve ") + key + " without depths"), 1;
            CurveRecord& record = sink.record();
            if (record.curves.contains(key)) return sink.refuse(std::string("curve ") + key + " given twice"), 1;
            NdArray values = NdArray::empty(DType::Float64, {frames, ascans});
            std::copy_n(depths, frames * ascans, values.data<double>());
            record.curves.insert_or_assign(key, values);
            return 0;
        } catch (const std::exception& e) {
            sink.refuse(std::string("cannot keep a curve: ") + e.what());
        } catch (...) {
            sink.refuse("cannot keep a curve");
        }
        return 1;
    }

    // No earlier size is checked here: a second call replaces the first.
    static int volumeSize(const quorix_loader_sink* s, std::int64_t frames, std::int64_t rows, std::int64_t ascans) noexcept {
        Sink& sink = self(s);
        try {
            if (frames < 0 || rows < 0 || ascans < 0) return sink.refuse("negative volume size"), 1;
            sink.record().volume_size = std::vector<std::int64_t>{frames, rows, ascans};
            return 0;
        } catch (...) {
            sink.refuse("cannot keep the volume size");
        }
        return 1;
    }

    // A null key becomes the empty name, which is then refused as unknown. Only "permute" and
    // "flip" are taken, and a repeat replaces the earlier value.
    static int entry(const quorix_loader_sink* s, const char* key, const char* value) noexcept {
        Sink& sink = self(s);
        try {
            const std::string k = key ? key : "";
            if (!value) return sink.refuse("entry " + k + " without a value"), 1;
            if (k == "permute") sink.record().permute = value;
            else if (k == "flip") sink.record().flip = value;
            else return sink.refuse("unknown record entry '" + k + "'"), 1;
            return 0;
        } catch (...) {
            sink.refuse("cannot keep a record entry");
        }
        return 1;
    }

    // refuse keeps the first reason, so a failure reported after another refusal does not replace
    // it.
    static void failed(const quorix_loader_sink* s, const char* message) noexcept {
        try {
            self(s).refuse(message && *message ? message : "failed without a reason");
        } catch (...) {
        }
    }

    // Any curve, entry or size call creates the record, so combining one with volume() makes
    // result() refuse both.
    CurveRecord& record() {
        if (!record_) record_.emplace();
        return *record_;
    }

    quorix_loader_sink c_{};
    NdArray volume_;
    std::optional<CurveRecord> record_;
    std::string problem_;
};

using Library = std::shared_ptr<void>;

// The library handle is captured in each function, so the library stays open until the last copy
// of every function made from it is gone. Each call gets a fresh Sink.
LoaderFunction wrap(Library library, quorix_loader_fn load, std::string module, std::string name) {
    return [library = std::move(library), load, module = std::move(module), name = std::move(name)](
               const std::string& path) -> HostValue {
        // An empty field names no file; the library is not asked to make sense of it.
        if (path.empty()) return {};
        Sink sink;
        const int status = load(path.c_str(), sink.c());
        // Every error from this call is prefixed with the module, the function and the file it was
        // asked to read.
        const std::string who = "Loader " + module + "." + name + " cannot read " + path + ": ";
        if (status != 0 || sink.refused())
            throw FileFormatError(who + (sink.refused() ? sink.problem() : "failed without a reason"));
        try {
            return sink.result();
        } catch (const std::exception& e) {
            throw FileFormatError(who + e.what());
        }
    };
}

// A null table means the library has no table symbol. The table lives in the library's memory and
// stays readable only while `handle` keeps the library open.
struct OpenedLibrary {
    Library handle;
    const quorix_loader_table* table = nullptr;
};

// Opens one library by its absolute path (dlopen searches no library path for a name with a
// slash) and checks its table. Without the table symbol it is not a loader library: nullptr.
OpenedLibrary openLibrary(const std::filesystem::path& file) {
    const std::string path = std::filesystem::absolute(file).lexically_normal().string();
    // RTLD_NOW resolves every symbol at open, so a library with unresolved symbols fails here and
    // not on its first call. RTLD_LOCAL keeps its symbols from the libraries opened after it.
    void* raw = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!raw) {
        const char* why = dlerror();
        fail(path, why ? why : "cannot open the library");
    }
    // The handle closes the library when its last owner goes, including at once when the table
    // symbol is missing below.
    Library handle(raw, [](void* h) { dlclose(h); });
    auto entry = reinterpret_cast<quorix_loaders_fn>(dlsym(raw, QUORIX_LOADERS_SYMBOL));
    if (!entry) return {};
    const quorix_loader_table* table = entry();
    if (!table) fail(path, "the library gives no loader table");
    if (table->abi_version != QUORIX_LOADER_ABI_VERSION)
        fail(path, "loader interface version " + std::to_string(table->abi_version) + ", the host speaks " +
                       std::to_string(QUORIX_LOADER_ABI_VERSION));
    if (!table->module || !*table->module) fail(path, "the table names no module");
    // The count is capped before the loop below walks that many entries.
    if (table->count > kMaxFunctions || (table->count && !table->functions)) fail(path, "malformed function list");
    for (std::uint32_t i = 0; i < table->count; ++i)
        if (!table->functions[i].name || !*table->functions[i].name || !table->functions[i].load)
            fail(path, "function " + std::to_string(i) + " has no name or no code");
    return {std::move(handle), table};
}

// A module name may come from only one library, and a function name only once within it; either
// clash aborts the whole load.
void addModule(LoaderTable& loaders, const OpenedLibrary& library, const std::string& path) {
    const std::string module = library.table->module;
    if (loaders.contains(module)) fail(path, "module " + module + " is given by two libraries");
    auto& functions = loaders[module];
    for (std::uint32_t i = 0; i < library.table->count; ++i) {
        const auto& f = library.table->functions[i];
        if (functions.contains(f.name)) fail(path, "function " + module + "." + f.name + " is given twice");
        functions.insert_or_assign(f.name, wrap(library.handle, f.load, module, f.name));
    }
}

// The error_code form treats an entry whose status cannot be read as not a file instead of
// throwing.
bool looksLikeLibrary(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec) && entry.path().extension() == ".so";
}

}  // namespace

// A file must be a loader library. A folder contributes every .so directly inside it: a library
// without the table symbol is skipped with a log line, but any other failure aborts the whole
// load.
std::shared_ptr<const LoaderTable> load_functions(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty()) fail("an empty path", "no file or folder given");
    std::error_code ec;
    // When the status cannot be read it is neither a file nor a folder, so the path is reported as
    // "no such file or folder".
    const auto status = fs::status(path, ec);
    auto loaders = std::make_shared<LoaderTable>();
    if (fs::is_regular_file(status)) {
        const OpenedLibrary library = openLibrary(path);
        if (!library.table) fail(path, std::string("not a loader library (no ") + QUORIX_LOADERS_SYMBOL + ")");
        addModule(*loaders, library, path);
        return loaders;
    }
    if (!fs::is_directory(status)) fail(path, "no such file or folder");

    // Every loader library directly inside the folder, in file-name order.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path, ec))
        if (looksLikeLibrary(entry)) files.push_back(entry.path());
    // Iteration errors are recorded in `ec` and only checked after the loop, which stops at the
    // first one.
    if (ec) fail(path, ec.message());
    // Sorting makes the order of opening, and so the library a module clash is reported against,
    // the same on every run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const OpenedLibrary library = openLibrary(file);
        if (!library.table) {
            qCInfo(loaderLog, "Skipping %s: not a loader library", file.c_str());
            continue;
        }
        addModule(*loaders, library, file.string());
    }
    // A folder whose .so files all lack the table symbol fails as holding no loader library.
    if (loaders->empty()) fail(path, "the folder holds no loader library");
    return loaders;
}

}  // namespace quorix::FileIO
