#pragma once
// Internals of the provisioning library: its constants, the cache and address look-ups, the
// streamed download and the small JSON and file helpers the model file manager uses. Only
// the library and its tests include this header.

#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace oculane::fardelix {

inline const std::string MODEL_NAME = "layersegmodel";
extern const std::string DEFAULT_MODEL_DOWNLOAD_URL;
inline const char* const MODEL_URL_ENV = "QUORIX_EXT_MODEL_URL";
inline const char* const MODEL_CACHE_DIR_ENV = "QUORIX_EXT_MODEL_CACHE_DIR";
inline const char* const MODEL_LOCK_WAIT_ENV = "QUORIX_EXT_MODEL_LOCK_WAIT";
// Long enough for another process to finish a rebuild from local chunks, short enough that a
// stuck one (a download that stalls, a stopped process) is reported rather than waited for.
inline constexpr std::chrono::milliseconds DEFAULT_MODEL_LOCK_WAIT{std::chrono::seconds(60)};
inline constexpr std::int64_t DOWNLOAD_CHUNK = 262144;

// ---- cache root, download address, progress and download ------------------------------

// Root of the per-user model cache (not created here).
std::filesystem::path _user_model_cache_dir();
// The base address of the model's chunks: environment, then `extension.json` in
// `package_root`, then the built-in address. Empty when the configured value is blank.
std::string _resolve_model_download_url(const std::filesystem::path& package_root);
// The same for the package this library belongs to.
std::string _resolve_model_download_url();
// How long a preparation waits for another one that holds the cache: environment (seconds),
// then `model_lock_wait` in `extension.json` in `package_root` (seconds), then the default. A
// value that is not a number of seconds, zero or more, is passed over, and so is a manifest
// whose top-level value is not an object.
std::chrono::milliseconds _resolve_model_lock_wait(const std::filesystem::path& package_root);
// Runs `use`, a write into the model cache: a refusal of the writers' rules there (a folder
// another user controls, their link) names the setting that chooses the cache as well.
void inModelCache(const std::function<void()>& use);
// Writes one progress line ("\r" first, so a terminal overwrites the previous one).
void _report_progress(const std::string& description, std::int64_t done, std::int64_t total);
// Streams `url` into `dest` through "<dest>.part"; every failure is thrown.
void _download_file(const std::string& url, const std::filesystem::path& dest,
                    const std::string& description = "file");

// Decides which blocks of one transfer get a progress line: a rise of five points for an
// announced size, every 20 MiB otherwise, and a last line when a sized body fell short.
class DownloadProgress {
public:
    DownloadProgress(std::string description, std::int64_t total);
    void add(std::int64_t bytes);
    void finish();
    std::int64_t done() const { return done_; }
    std::int64_t total() const { return total_; }

private:
    std::string description_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t last_pct_ = 0;
    std::int64_t next_mark_;
};

// ---- chunk names ------------------------------------------------------------------------

// A name that may be joined to a chunk directory: no separator, no "..", not empty.
bool isPlainFileName(const std::string& name);
// A plain name that begins with the model name and a dot, so a download fetches only this
// model's files and writes only inside the chunk directory.
bool belongsToModel(const std::string& name);
// Python's text form of a list of names: ['a', 'b'].
std::string listText(const std::vector<std::string>& names);

// ---- JSON -------------------------------------------------------------------------------

// A required key is absent; the message names the key.
class MissingKeyError : public std::out_of_range {
public:
    explicit MissingKeyError(const std::string& key) : std::out_of_range("missing key '" + key + "'") {}
};

// Parses strict UTF-8 JSON text whose top-level value may be of any kind; throws
// std::runtime_error with the reader's description otherwise.
QJsonValue parseJsonText(const QByteArray& bytes);
// The value as a message shows it: strings unquoted, integral numbers without a fraction.
std::string shownText(const QJsonValue& value);
// False for null, false, zero and empty strings, arrays and objects.
bool isTruthy(const QJsonValue& value);
QJsonValue requireKey(const QJsonObject& object, const std::string& key);
QJsonObject requireObject(const QJsonValue& value, const std::string& what);
std::string requireString(const QJsonValue& value, const std::string& what);
// The "chunks" list; each element must be an object.
std::vector<QJsonObject> chunkEntries(const QJsonObject& metadata);

// ---- files ------------------------------------------------------------------------------

// Lower-case hexadecimal MD5 of a file's bytes, streamed; open and read errors are thrown.
std::string md5OfFile(const std::filesystem::path& path);
// The same for the open file `fd` (named `shown` in errors), read from its start.
std::string md5OfOpenFile(int fd, const std::filesystem::path& shown);
// The same for bytes in memory.
std::string md5OfBytes(std::span<const char> bytes);
// Appends the whole file at `source` to the open descriptor `out`, a block at a time.
void appendFile(int out, const std::filesystem::path& source);
// The same for the open file `fd` (named `shown` in errors), read from its start.
void appendOpenFile(int out, int fd, const std::filesystem::path& shown);
QByteArray readWholeFile(const std::filesystem::path& path);
// The content of the open file `fd` (named `shown` in errors), read from its start: the whole
// of it, or its first `most` bytes.
std::vector<char> readOpenFile(int fd, const std::filesystem::path& shown, std::size_t most);
// One line on standard output, flushed so it interleaves correctly with progress lines.
void say(const std::string& line);

}  // namespace oculane::fardelix
