// The model file manager: chunk metadata, verification, local chunk sets, chunk download,
// reassembly and the preparation the host and the package ask for.

#include "fardelix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "AtomicReplace.h"
#include "FileIO.h"
#include "ModulePath.h"
#include "fardelix_detail.h"

namespace oculane::fardelix {

namespace fs = std::filesystem;

namespace {

const char* const kMetadataName = "layersegmodel.meta.json";
const char* const kModelFileName = "layersegmodel.enc";
// Held by a preparation, so that processes sharing one cache take turns. No earlier version
// made a file of this name: each one here was created the writer's alone (0600), so no other
// user holds it open. An earlier version's "layersegmodel.lock", which it may have left
// readable and another user may hold open, locks nothing.
const char* const kCacheLockName = "layersegmodel.preparation.lock";

// The rules of the writers for the cache: the model is run once verified.
constexpr auto kTrusted = quorix::FileIO::Rules::TrustedFiles;

// The library lies in the package's utils directory; the package root is that directory's
// parent, with symbolic links resolved.
fs::path packageRootOfThisLibrary() {
    return fs::path(moduleDirOf(reinterpret_cast<const void*>(&packageRootOfThisLibrary))).parent_path();
}

// How often a preparation that waits for another one looks whether the lock is free.
constexpr std::chrono::milliseconds kLockPoll{50};

// An exclusive lock on a file in the cache directory for as long as it lives. Only a rebuild
// takes it: verifying a ready model writes nothing, so a read-only cache serves it. The
// system releases it when its holder dies, however that happens.
class CacheLock {
public:
    // Without a deadline, one attempt; with one, attempts until the deadline passes, calling
    // `beforeWaiting` once when the first attempt fails.
    CacheLock(const fs::path& cache_dir, std::optional<std::chrono::steady_clock::time_point> deadline,
              const std::function<void()>& beforeWaiting) {
        const fs::path path = cache_dir / kCacheLockName;
        inModelCache([&] {
            quorix::FileIO::make_folders(cache_dir.string(), kTrusted);
            fd_ = quorix::FileIO::open_lock_file(path.string(), kTrusted).release();
        });
        for (bool waiting = false; ::flock(fd_, LOCK_EX | LOCK_NB) != 0;) {
            const int error = errno;
            if (error == EINTR) continue;
            const auto now = std::chrono::steady_clock::now();
            if (error == EWOULDBLOCK && deadline && now < *deadline) {
                if (!std::exchange(waiting, true)) beforeWaiting();
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockPoll, *deadline - now));
                continue;
            }
            ::close(fd_);
            fd_ = -1;
            if (error == EWOULDBLOCK) return;
            throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
        }
    }
    ~CacheLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
    // False when another process holds the lock beyond the deadline.
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What identifies one version of a file: a replacement by rename changes it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

// The model file as one look at it finds it: open, and judged on that descriptor.
struct OpenModel {
    quorix::FileIO::detail::Fd fd;
    FileStamp stamp;
    // Someone besides the writer may change it (the writers' TrustedFile): where it can be
    // replaced here, it is never used as it stands, but replaced by a copy of the writer's alone.
    bool othersMayChange = false;
    // Why such a model cannot be replaced here (the writers' TrustedFile): it is then used as it
    // stands, and only from bytes checked as they are read.
    std::optional<std::string> irreplaceable;

    bool toReplace() const { return othersMayChange && !irreplaceable; }
};

// What a model that others may change but that can be replaced here is opened for: nothing (it
// is as good as none), or to be replaced, under the cache's lock.
enum class ModelUse { AsItStands, ToReplace };

// The model file, where there is one, opened for reading and judged on that very descriptor,
// through which it is then verified: one reached through another user's link or folder in a
// shared folder (for the cache, any folder others may write), or their file there, or their
// file that others may change outside a folder of theirs that no one else may write, is refused
// (they could change it once verified), and what is verified is what was judged. A model that
// others may change and that can be replaced here is opened only `ToReplace`.
std::optional<OpenModel> openModel(const fs::path& model_file, ModelUse use = ModelUse::AsItStands) {
    std::error_code ec;
    if (!fs::exists(model_file, ec)) return std::nullopt;
    std::optional<quorix::FileIO::TrustedFile> file;
    inModelCache([&] { file = quorix::FileIO::open_trusted_file(model_file.string()); });
    struct stat info {};
    if (!file || ::fstat(file->fd.get(), &info) != 0) return std::nullopt;
    OpenModel model{std::move(file->fd), FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim},
                    file->othersMayChange, file->irreplaceable};
    if (model.toReplace() && use == ModelUse::AsItStands) return std::nullopt;
    return model;
}

// A file descriptor opened for writing over a file's content, closed on every way out.
class WriteFile {
public:
    explicit WriteFile(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot write the model file");
    }
    ~WriteFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    int fd() const { return fd_; }
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write the model file");
    }

private:
    int fd_;
};

// A build given up after saying why.
struct BuildGivenUp {};

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A build that failed leaves no model file: the one there before, which the build was to
// replace (a forced rebuild replaces a good one), goes too. Only the writer's own file or link.
void removeReplacedModel(const fs::path& model_file) {
    struct stat info {};
    if (::lstat(model_file.c_str(), &info) == 0 && info.st_uid == ::geteuid()) removeQuietly(model_file);
}

bool sameText(const QJsonValue& value, const std::string& text) {
    return value.isString() && value.toString().toStdString() == text;
}

bool sizeMatches(const QJsonValue& expected, std::uintmax_t actual) {
    return expected.isDouble() && expected.toDouble() == static_cast<double>(actual);
}

// Why a model of `size` bytes cannot be the one the metadata describes ("File size mismatch.
// Expected 3, got 4"), or nothing.
std::optional<std::string> sizeMismatch(const QJsonObject& metadata, std::uintmax_t size) {
    const QJsonValue expected_size = requireKey(metadata, "original_size");
    if (sizeMatches(expected_size, size)) return std::nullopt;
    return "File size mismatch. Expected " + shownText(expected_size) + ", got " + std::to_string(size);
}

// Why a model of `size` bytes is not the one the metadata describes (its size, or "MD5
// mismatch. Expected ..., got ..."), or nothing when it is. `md5` gives its digest; it is asked
// for only when the size is right.
std::optional<std::string> modelMismatch(const QJsonObject& metadata, std::uintmax_t size,
                                         const std::function<std::string()>& md5) {
    if (auto mismatch = sizeMismatch(metadata, size)) return mismatch;
    const std::string actual_md5 = md5();
    const QJsonValue expected_md5 = requireKey(metadata, "original_md5");
    if (!sameText(expected_md5, actual_md5))
        return "MD5 mismatch. Expected " + shownText(expected_md5) + ", got " + actual_md5;
    return std::nullopt;
}

// Every name is a plain file name that is a regular file in `dir`.
bool holdsEveryChunk(const fs::path& dir, const std::vector<std::string>& names) {
    if (!isDirectory(dir)) return false;
    for (const std::string& name : names)
        if (!isPlainFileName(name) || !isRegularFile(dir / name)) return false;
    return true;
}

// "1 s", "0.5 s": how long a wait is, as the messages about it say.
std::string secondsText(std::chrono::milliseconds duration) {
    return QString::number(static_cast<double>(duration.count()) / 1000.0).toStdString() + " s";
}

std::string trimTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

std::string _resolve_model_download_url() { return _resolve_model_download_url(packageRootOfThisLibrary()); }

std::timed_mutex ModelFileManager::_lock;

ModelFileManager& ModelFileManager::instance() {
    static ModelFileManager manager(packageRootOfThisLibrary(), _user_model_cache_dir());
    return manager;
}

ModelFileManager::ModelFileManager(const fs::path& package_root, const fs::path& cache_root)
    : package_model_dir(package_root / "model"),
      model_dir(package_model_dir),
      package_chunks_dir(package_model_dir / "chunks"),
      metadata_file(package_chunks_dir / kMetadataName),
      cache_dir(cache_root / MODEL_NAME),
      chunks_dir(cache_dir / "chunks"),
      model_file(cache_dir / kModelFileName),
      package_root_(package_root) {}

std::string ModelFileManager::_calculate_md5(const fs::path& file_path) { return md5OfFile(file_path); }

std::optional<QJsonObject> ModelFileManager::_load_metadata() const {
    if (!fs::exists(metadata_file)) return std::nullopt;
    try {
        const QJsonValue document = parseJsonText(readWholeFile(metadata_file));
        if (document.isNull()) return std::nullopt;
        if (!document.isObject()) throw std::runtime_error("the top-level value is not an object");
        return document.toObject();
    } catch (const std::exception& e) {
        say(std::string("Warning: Failed to load metadata: ") + e.what());
        return std::nullopt;
    }
}

bool ModelFileManager::verify_file(int fd, const fs::path& file, const QJsonObject& metadata) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    const std::optional<std::string> mismatch =
        modelMismatch(metadata, static_cast<std::uintmax_t>(info.st_size), [&] {
            say("Verifying model file integrity...");
            return md5OfOpenFile(fd, file);
        });
    if (mismatch) {
        say("Warning: " + *mismatch);
        return false;
    }
    say("Model file verification successful!");
    return true;
}

bool ModelFileManager::_verify_reassembled_file(const QJsonObject& metadata) const {
    const std::optional<OpenModel> model = openModel(model_file);
    return model && verify_file(model->fd.get(), model_file, metadata);
}

// A model served as it stands though others may change it is said to be: the path handed out
// names a file that may differ from the one verified, so every load checks its bytes again.
bool ModelFileManager::verifyServed(int fd, const std::optional<std::string>& irreplaceable,
                                    const QJsonObject& metadata) const {
    if (!verify_file(fd, model_file, metadata)) return false;
    if (irreplaceable)
        say("Others may change the model file " + model_file.string() + "; it cannot be replaced here (" +
            *irreplaceable + "): it is used only after its bytes are checked as they are read");
    return true;
}

// Read once, through the descriptor it is judged on, and verified on the bytes read: the bytes
// returned are the ones whose digest matched, whatever is done to the file afterwards.
std::vector<char> ModelFileManager::read_verified_model(const fs::path& file) const {
    const auto metadata = _load_metadata();
    if (!metadata) throw std::runtime_error("Metadata file not found: " + metadata_file.string());
    const std::optional<OpenModel> model = openModel(file, ModelUse::ToReplace);
    if (!model)
        throw fs::filesystem_error("Model file not found", file,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // Made so since its preparation (another name linked to it): only a preparation replaces it,
    // unless it cannot be replaced here.
    if (model->toReplace())
        throw std::runtime_error("Others may change the model file " + file.string() + ": it is not run as it stands");
    const auto refuse = [&](const std::string& mismatch) {
        throw std::runtime_error("The model file " + file.string() + " does not match the package's model: " + mismatch);
    };
    // The size it was opened with is judged first, so that a file grown far past the model's is
    // never read whole; one byte more than that is read, to see one that grew since.
    const auto opened = static_cast<std::uintmax_t>(model->stamp.size);
    if (const auto mismatch = sizeMismatch(*metadata, opened)) refuse(*mismatch);
    std::vector<char> bytes = readOpenFile(model->fd.get(), file, static_cast<std::size_t>(opened) + 1);
    if (const auto mismatch = modelMismatch(*metadata, bytes.size(), [&] { return md5OfBytes(bytes); }))
        refuse(*mismatch);
    return bytes;
}

bool ModelFileManager::has_bundled_chunks() const {
    const auto metadata = _load_metadata();
    if (!metadata || !isDirectory(package_chunks_dir)) return false;
    for (const QJsonObject& entry : chunkEntries(*metadata)) {
        const std::string name = requireString(requireKey(entry, "filename"), "'filename'");
        if (!isPlainFileName(name) || !isRegularFile(package_chunks_dir / name)) return false;
    }
    return true;
}

std::optional<fs::path> ModelFileManager::_local_chunks_dir() const {
    const auto metadata = _load_metadata();
    if (!metadata) return std::nullopt;
    std::vector<std::string> names;
    for (const QJsonObject& entry : chunkEntries(*metadata))
        names.push_back(requireString(requireKey(entry, "filename"), "'filename'"));
    for (const fs::path& candidate : {package_chunks_dir, chunks_dir})
        if (holdsEveryChunk(candidate, names)) return candidate;
    return std::nullopt;
}

bool ModelFileManager::_download_chunks() const {
    const std::string base_url = _resolve_model_download_url(package_root_);
    if (base_url.empty()) {
        say("Model chunks are not bundled and no download URL is configured.");
        return false;
    }
    const auto metadata = _load_metadata();
    if (!metadata) {
        say("Error: metadata file not found; cannot download model chunks.");
        return false;
    }
    const std::vector<QJsonObject> entries = chunkEntries(*metadata);
    std::vector<std::string> names, foreign;
    for (const QJsonObject& entry : entries) {
        names.push_back(requireString(requireKey(entry, "filename"), "'filename'"));
        if (!belongsToModel(names.back())) foreign.push_back(names.back());
    }
    if (!foreign.empty()) {
        say("Error: metadata lists chunks that do not belong to model '" + MODEL_NAME + "': " + listText(foreign));
        return false;
    }
    try {
        inModelCache([&] { quorix::FileIO::make_folders(chunks_dir.string(), kTrusted); });
        const std::string base = trimTrailingSlashes(base_url);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& name = names[i];
            const fs::path target = chunks_dir / name;
            if (isRegularFile(target) && sameText(requireKey(entries[i], "md5"), _calculate_md5(target))) {
                say("  already cached: " + name);
                continue;
            }
            _download_file(base + "/" + name, target, name);
            if (!sameText(requireKey(entries[i], "md5"), _calculate_md5(target))) {
                say("Error: MD5 mismatch for " + name);
                removeQuietly(target);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        say(std::string("Failed to download model chunks: ") + e.what());
        return false;
    }
}

// Writes the chunks into `tmp` and verifies it there, so that a failed build never leaves
// a partial model file at its final path.
bool ModelFileManager::reassemble_into(const fs::path& tmp, const fs::path& source_dir,
                                       const QJsonObject& metadata) const {
    WriteFile out(tmp);
    for (const QJsonObject& entry : chunkEntries(metadata)) {
        const std::string name = requireString(requireKey(entry, "filename"), "'filename'");
        const fs::path chunk = source_dir / name;
        if (!isPlainFileName(name) || !fs::exists(chunk)) {
            say("Error: Chunk not found: " + chunk.string());
            return false;
        }
        if (!sameText(requireKey(entry, "md5"), _calculate_md5(chunk))) {
            say("Error: Chunk integrity check failed for " + name);
            return false;
        }
        appendFile(out.fd(), chunk);
        say("  Assembled: " + name);
    }
    out.close();
    if (!verifyWritten(tmp, metadata)) {
        say("Error: Reassembled file verification failed");
        return false;
    }
    return true;
}

bool ModelFileManager::verifyWritten(const fs::path& tmp, const QJsonObject& metadata) const {
    const quorix::FileIO::detail::Fd written(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    if (!written.valid()) throw std::system_error(errno, std::generic_category(), "cannot read the model file");
    return verify_file(written.get(), tmp, metadata);
}

// The copy is made in the writers' temporary file beside model_file, the writer's alone, and
// renamed over it only once verified there: the bytes then served are those verified, in a file
// nobody else may change.
bool ModelFileManager::rewriteModel(int fd, const QJsonObject& metadata) const {
    say("Others may change the model file " + model_file.string() +
        ": replacing it with a copy only its owner may write...");
    try {
        inModelCache([&] {
            quorix::FileIO::replace_file_atomically(
                model_file.string(),
                [&](const std::string& tmp) {
                    WriteFile out(tmp);
                    appendOpenFile(out.fd(), fd, model_file);
                    out.close();
                    if (!verifyWritten(tmp, metadata)) throw BuildGivenUp{};
                },
                kTrusted);
        });
        return true;
    } catch (const BuildGivenUp&) {
        return false;
    } catch (const std::exception& e) {
        say(std::string("Error while replacing the model file: ") + e.what());
        return false;
    }
}

// The model is built in the writers' temporary file beside model_file and renamed over it only
// once verified.
bool ModelFileManager::_reassemble_from(const fs::path& source_dir, const QJsonObject& metadata) const {
    inModelCache([&] { quorix::FileIO::make_folders(cache_dir.string(), kTrusted); });
    say("Reassembling " + shownText(requireKey(metadata, "original_filename")) + " from " +
        shownText(requireKey(metadata, "total_chunks")) + " chunks...");
    try {
        inModelCache([&] {
            quorix::FileIO::replace_file_atomically(
                model_file.string(),
                [&](const std::string& tmp) {
                    if (!reassemble_into(tmp, source_dir, metadata)) throw BuildGivenUp{};
                },
                kTrusted);
        });
    } catch (const BuildGivenUp&) {
        removeReplacedModel(model_file);
        return false;
    } catch (const std::exception& e) {
        say(std::string("Error during reassembly: ") + e.what());
        removeReplacedModel(model_file);
        return false;
    }
    say("Successfully reassembled " + shownText(requireKey(metadata, "original_filename")));
    say("File location: " + model_file.string());
    return true;
}

bool ModelFileManager::reassemble_model_file(bool force, bool allow_download) const {
    return prepare(force, allow_download, lockWaitFromNow(lock_wait()));
}

std::chrono::milliseconds ModelFileManager::lock_wait() const { return _resolve_model_lock_wait(package_root_); }

ModelFileManager::LockWait ModelFileManager::lockWaitFromNow(std::chrono::milliseconds bound) {
    return {std::chrono::steady_clock::now() + bound, bound};
}

PreparationInProgress ModelFileManager::busy(const LockWait& wait) const {
    return PreparationInProgress("Another preparation of the model is in progress: its cache " + cache_dir.string() +
                                 " stayed locked for " + secondsText(wait.bound) + ". Try again when it has finished.");
}

bool ModelFileManager::prepare(bool force, bool allow_download, std::optional<LockWait> wait) const {
    const auto metadata = _load_metadata();
    if (!metadata) {
        say("Error: Metadata file not found: " + metadata_file.string());
        return false;
    }
    // A ready model is verified without writing anything; another user's in a shared folder is
    // refused, forced or not; one others may change is not taken as it stands, but replaced under
    // the lock, unless it cannot be replaced here.
    std::optional<FileStamp> rejected;
    if (const std::optional<OpenModel> model = openModel(model_file); model && !force) {
        if (verifyServed(model->fd.get(), model->irreplaceable, *metadata)) return true;
        rejected = model->stamp;
    }

    // A wait may be long and shows nothing else: it is announced.
    const CacheLock cache_lock(cache_dir, wait ? std::optional(wait->until) : std::nullopt, [&] {
        say("Another preparation of the model is in progress: waiting at most " + secondsText(wait->bound) +
            " for its cache " + cache_dir.string() + " to be free...");
    });
    // Another preparation is at work: it is never raced, the model is only looked at.
    if (!cache_lock.held()) {
        if (wait) throw busy(*wait);
        const std::optional<OpenModel> now = openModel(model_file);
        return now && now->stamp != rejected && verifyServed(now->fd.get(), now->irreplaceable, *metadata);
    }
    // Another process may have rebuilt the model while this one waited for the lock, and
    // another user may have put theirs in its place. One others may change is copied into a
    // file of the writer's alone where it can be replaced here; one whose copy fails
    // verification is rebuilt.
    if (const std::optional<OpenModel> now = openModel(model_file, ModelUse::ToReplace); now && !force) {
        const int fd = now->fd.get();
        if (now->stamp != rejected &&
            (now->toReplace() ? rewriteModel(fd, *metadata) : verifyServed(fd, now->irreplaceable, *metadata)))
            return true;
        say("Existing model file failed verification, rebuilding...");
        fs::remove(model_file);
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::optional<fs::path> source = _local_chunks_dir();
        if (!source) {
            if (!allow_download || !_download_chunks()) return false;
            source = chunks_dir;
        }
        if (_reassemble_from(*source, *metadata)) return true;
        // A failed build from the package's own chunks is final. From the cache's, the chunks
        // that fail their digest go and are fetched again once; when all of them are good the
        // failure lies elsewhere (such as the model file that cannot be written) and a second
        // pass would change nothing.
        if (!allow_download || pass == 1 || *source != chunks_dir || removeBadCachedChunks(*metadata) == 0)
            return false;
    }
    return false;
}

std::size_t ModelFileManager::removeBadCachedChunks(const QJsonObject& metadata) const {
    std::size_t removed = 0;
    for (const QJsonObject& entry : chunkEntries(metadata)) {
        const std::string name = requireString(requireKey(entry, "filename"), "'filename'");
        const fs::path chunk = chunks_dir / name;
        const QJsonValue expected = entry.value("md5");
        // Without a digest to judge it by, a chunk is kept.
        if (!isPlainFileName(name) || !isRegularFile(chunk) || !expected.isString()) continue;
        bool good = false;
        try {
            good = sameText(expected, _calculate_md5(chunk));
        } catch (const std::exception&) {
            // An unreadable chunk is as bad as a wrong one.
        }
        if (!good) {
            removeQuietly(chunk);
            ++removed;
        }
    }
    return removed;
}

std::optional<fs::path> ModelFileManager::get_model_file_path(bool allow_download,
                                                              std::optional<std::chrono::milliseconds> max_wait) const {
    const LockWait wait = lockWaitFromNow(max_wait.value_or(lock_wait()));
    std::unique_lock<std::timed_mutex> guard(_lock, std::defer_lock);
    if (!guard.try_lock_until(wait.until)) throw busy(wait);
    if (prepare(false, allow_download, wait)) return model_file;
    return std::nullopt;
}

bool ModelFileManager::is_model_ready() const { return fs::exists(model_file); }

bool ModelFileManager::ensure_model_ready() const {
    std::unique_lock<std::timed_mutex> guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) return verifiedModelPresent();
    return prepare(false, false, std::nullopt);
}

bool ModelFileManager::verifiedModelPresent() const {
    const std::optional<OpenModel> model = openModel(model_file);
    const auto metadata = _load_metadata();
    return metadata && model && verifyServed(model->fd.get(), model->irreplaceable, *metadata);
}

std::optional<std::string> get_model_file_path() {
    const auto path = ModelFileManager::instance().get_model_file_path();
    if (!path) return std::nullopt;
    return path->string();
}

std::optional<std::string> get_model_file_path_within(std::chrono::milliseconds max_wait) {
    const ModelFileManager& manager = ModelFileManager::instance();
    const auto path = manager.get_model_file_path(true, std::min(max_wait, manager.lock_wait()));
    if (!path) return std::nullopt;
    return path->string();
}

std::vector<char> read_verified_model(const std::string& path) {
    return ModelFileManager::instance().read_verified_model(path);
}

bool ensure_model_ready() { return ModelFileManager::instance().ensure_model_ready(); }

bool has_bundled_chunks() { return ModelFileManager::instance().has_bundled_chunks(); }

}  // namespace oculane::fardelix

extern "C" const char* fardelix_get_model_file_path() {
    thread_local std::string path;
    try {
        const auto ready = oculane::fardelix::get_model_file_path();
        if (!ready) return nullptr;
        path = *ready;
        return path.c_str();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return nullptr;
    }
}
