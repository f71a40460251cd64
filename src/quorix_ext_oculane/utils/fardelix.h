#pragma once
// Model provisioning: makes the full layer-segmentation model file available, from chunks
// shipped in the package, the per-user cache or a download.

#include <QJsonObject>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace oculane::fardelix {

// Another preparation of the model (a thread of this process or another process) held it for
// longer than the caller would wait; the message says so.
class PreparationInProgress : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Path of the verified model file, preparing it first when needed; nothing when it cannot
// be made ready. Waits for another preparation at most the configured time
// (`_resolve_model_lock_wait`), then throws PreparationInProgress.
std::optional<std::string> get_model_file_path();
// The same, waiting at most `max_wait` and never longer than the configured time: for a caller
// on the interface thread, which a long wait would freeze.
std::optional<std::string> get_model_file_path_within(std::chrono::milliseconds max_wait);
// The content of the model file at `path` (the path get_model_file_path gives), to make a
// session from: opened under the rules it is verified by, read once, and checked on the bytes
// read against the size and digest the package's metadata gives, so that nothing done to the
// name or the file afterwards changes what runs. Throws std::filesystem::filesystem_error
// (no_such_file_or_directory) when nothing is there, and a std::runtime_error that names the
// mismatch ("The model file PATH does not match the package's model: MD5 mismatch. ...") or
// why the file is refused otherwise.
std::vector<char> read_verified_model(const std::string& path);
// Prepares the model from local chunks only, without waiting behind another preparation;
// true when the model file is ready.
bool ensure_model_ready();
// True when the package itself holds every chunk the metadata lists.
bool has_bundled_chunks();

// Manages model file reassembly from local chunks or a remote download.
//
// The package's chunk metadata describes the model and its chunks; the model file is
// rebuilt only in the user's cache, since the package may be read-only. Messages go to
// standard output. A ready model is only verified, which writes nothing; a rebuild holds a
// lock file in the cache directory, so processes sharing one cache take turns.
class ModelFileManager {
public:
    // The process-wide manager of the package this library belongs to, whose root is the
    // parent of the library's own directory. Its paths are fixed by the first call.
    static ModelFileManager& instance();
    // A manager of the package at `package_root` with its cache below `cache_root`, for
    // tools and tests; it shares the class lock with the process-wide one.
    ModelFileManager(const std::filesystem::path& package_root, const std::filesystem::path& cache_root);
    ModelFileManager(const ModelFileManager&) = delete;
    ModelFileManager& operator=(const ModelFileManager&) = delete;

    // Serialises the preparations started in this process (get_model_file_path and the
    // module functions).
    static std::timed_mutex _lock;

    const std::filesystem::path package_model_dir;
    const std::filesystem::path model_dir;  // the same directory, under a second name
    const std::filesystem::path package_chunks_dir;
    const std::filesystem::path metadata_file;
    const std::filesystem::path cache_dir;
    const std::filesystem::path chunks_dir;
    const std::filesystem::path model_file;

    // Lower-case hexadecimal MD5 of a file; open and read errors are thrown.
    static std::string _calculate_md5(const std::filesystem::path& file_path);
    // The chunk metadata, or nothing when the file is missing or unusable (with a warning).
    std::optional<QJsonObject> _load_metadata() const;
    // Whether model_file exists with the size and digest the metadata gives, read through the
    // descriptor it is judged on: another user's model in a shared cache is refused (thrown),
    // and one that others may change counts as none.
    bool _verify_reassembled_file(const QJsonObject& metadata) const;
    // The content of the model file `file`, verified on the bytes read: see read_verified_model.
    std::vector<char> read_verified_model(const std::filesystem::path& file) const;
    bool has_bundled_chunks() const;
    // The package's chunk directory, else the cache's, whichever holds every listed chunk.
    std::optional<std::filesystem::path> _local_chunks_dir() const;
    // Fetches every listed chunk that the cache lacks into chunks_dir, checking each digest.
    bool _download_chunks() const;
    // Concatenates the chunks of `source_dir` in list order into a verified model_file.
    bool _reassemble_from(const std::filesystem::path& source_dir, const QJsonObject& metadata) const;
    // Makes model_file ready: the verified file as it is, or a rebuild from a local or
    // downloaded chunk set. Takes no in-process lock. Waits for another process's preparation
    // at most lock_wait(), then throws PreparationInProgress.
    bool reassemble_model_file(bool force = false, bool allow_download = true) const;
    // Holds _lock for the whole preparation; waits for it and for another process's
    // preparation together at most `max_wait` (lock_wait() when not given), then throws
    // PreparationInProgress.
    std::optional<std::filesystem::path> get_model_file_path(
        bool allow_download = true, std::optional<std::chrono::milliseconds> max_wait = std::nullopt) const;
    // How long a preparation waits for another one: the package's setting.
    std::chrono::milliseconds lock_wait() const;
    // Whether model_file exists; it is not verified.
    bool is_model_ready() const;
    // Prepares from local chunks only, never waiting: when another preparation (a thread of
    // this process or another process) is at work, only says whether a verified model is
    // there now.
    bool ensure_model_ready() const;

private:
    // How long a preparation under way elsewhere is waited for: until `until`, which lies
    // `bound` after the start of the whole call.
    struct LockWait {
        std::chrono::steady_clock::time_point until;
        std::chrono::milliseconds bound;
    };
    static LockWait lockWaitFromNow(std::chrono::milliseconds bound);
    // Without a wait, a preparation under way elsewhere is not waited for: only a verified
    // model counts. With one, it is waited for until then; still busy, PreparationInProgress.
    bool prepare(bool force, bool allow_download, std::optional<LockWait> wait) const;
    PreparationInProgress busy(const LockWait& wait) const;
    // Deletes the cached chunks that fail their digest; returns how many went.
    std::size_t removeBadCachedChunks(const QJsonObject& metadata) const;
    bool verifiedModelPresent() const;
    // Whether the open file `fd` (`file`) has the size and digest the metadata gives.
    bool verify_file(int fd, const std::filesystem::path& file, const QJsonObject& metadata) const;
    // The same for the model opened as `fd`, saying so when it is served though others may
    // change it because it cannot be replaced here (`irreplaceable`, why).
    bool verifyServed(int fd, const std::optional<std::string>& irreplaceable, const QJsonObject& metadata) const;
    bool reassemble_into(const std::filesystem::path& tmp, const std::filesystem::path& source_dir,
                         const QJsonObject& metadata) const;
    // Whether the file just written at `tmp` has the size and digest the metadata gives, read
    // back through a descriptor of its own.
    bool verifyWritten(const std::filesystem::path& tmp, const QJsonObject& metadata) const;
    // Replaces model_file, which others may change, with a verified copy of the bytes of `fd`
    // (the model opened) that only its owner may write; false when the copy fails verification
    // or cannot be made (saying why).
    bool rewriteModel(int fd, const QJsonObject& metadata) const;

    std::filesystem::path package_root_;
};

}  // namespace oculane::fardelix

// Entry point for a host that loads this library at run time: the path of the ready model
// file (valid until the next call on the same thread), or null when none can be made ready.
// An error that escapes the preparation is written to standard error and gives null.
extern "C" const char* fardelix_get_model_file_path();
