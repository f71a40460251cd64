// Where the model cache lives, where the chunks come from, and the streamed download of one
// file with its progress lines.

#include <curl/curl.h>
#include <pwd.h>
#include <unistd.h>

#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "AtomicReplace.h"
#include "FileIO.h"
#include "fardelix_detail.h"

namespace oculane::fardelix {

namespace fs = std::filesystem;

// The maker's model repository keeps each model in its own directory: package, then model.
const std::string DEFAULT_MODEL_DOWNLOAD_URL = "https://models.oculane.org/releases/quorix_ext_oculane/" + MODEL_NAME;

namespace {

constexpr std::int64_t kMegabyte = 1048576;
constexpr long kTimeoutSeconds = 120;
constexpr std::int64_t kUnsizedStep = 20 * kMegabyte;
const char* const kUserAgent = "quorix-ext-oculane";

std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeOf(const std::string& user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) return home;
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
        return {};
    }
    const passwd* entry = ::getpwnam(user.c_str());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// A leading "~" or "~user" becomes that user's home directory; anything else stays as is.
std::string expandUser(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const std::size_t slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string home = homeOf(user);
    if (home.empty()) return path;
    return home + (slash == std::string::npos ? "" : path.substr(slash));
}

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The manifest's value under `key`; nothing when the manifest is absent, unreadable, not UTF-8,
// not JSON, or has no such key. A top-level value other than an object is an error.
std::optional<QJsonValue> manifestValue(const fs::path& package_root, const char* key) {
    const fs::path manifest = package_root / "extension.json";
    QJsonValue document;
    try {
        if (!fs::is_regular_file(manifest)) return std::nullopt;
        document = parseJsonText(readWholeFile(manifest));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!document.isObject()) throw std::runtime_error(manifest.string() + ": the top-level value is not an object");
    const QJsonValue value = document.toObject().value(key);
    if (value.isUndefined()) return std::nullopt;
    return value;
}

// A wait given in seconds: a finite number, zero or more; nothing otherwise.
std::optional<std::chrono::milliseconds> waitFromSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

std::optional<std::chrono::milliseconds> waitFromText(const std::string& text) {
    bool ok = false;
    const double seconds = QString::fromStdString(text).trimmed().toDouble(&ok);
    return ok ? waitFromSeconds(seconds) : std::nullopt;
}

}  // namespace

fs::path _user_model_cache_dir() {
    const std::string configured = envValue(MODEL_CACHE_DIR_ENV);
    if (!configured.empty()) return expandUser(configured);
    return fs::path(homeOf("")) / ".quorix" / "extensions" / "quorix_ext_oculane";
}

void inModelCache(const std::function<void()>& use) {
    try {
        use();
    } catch (const quorix::FileIO::FileFormatError& e) {
        throw std::runtime_error(std::string(e.what()) + "; the model cache is chosen with " + MODEL_CACHE_DIR_ENV);
    }
}

std::string _resolve_model_download_url(const fs::path& package_root) {
    const std::string configured = envValue(MODEL_URL_ENV);
    if (!configured.empty()) return trimmed(configured);
    const auto address = manifestValue(package_root, "model_download_url");
    if (address && isTruthy(*address)) return trimmed(shownText(*address));
    return DEFAULT_MODEL_DOWNLOAD_URL;
}

std::chrono::milliseconds _resolve_model_lock_wait(const fs::path& package_root) {
    if (const auto configured = waitFromText(envValue(MODEL_LOCK_WAIT_ENV))) return *configured;
    std::optional<QJsonValue> value;
    try {
        value = manifestValue(package_root, "model_lock_wait");
    } catch (const std::runtime_error&) {
        // A manifest of the wrong shape is reported where the address is needed; a preparation
        // from local chunks must not fail on it.
    }
    if (value) {
        const auto configured = value->isDouble()   ? waitFromSeconds(value->toDouble())
                                : value->isString() ? waitFromText(value->toString().toStdString())
                                                    : std::nullopt;
        if (configured) return *configured;
    }
    return DEFAULT_MODEL_LOCK_WAIT;
}

void _report_progress(const std::string& description, std::int64_t done, std::int64_t total) {
    const double done_mb = static_cast<double>(done) / kMegabyte;
    if (total != 0) {
        const std::int64_t pct = done * 100 / std::max<std::int64_t>(total, 1);
        std::printf("\r  %s: %7.1f / %7.1f MB (%3" PRId64 "%%)", description.c_str(), done_mb,
                    static_cast<double>(total) / kMegabyte, pct);
        if (done >= total) std::fputc('\n', stdout);
    } else {
        std::printf("\r  %s: %7.1f MB", description.c_str(), done_mb);
    }
    std::fflush(stdout);
}

DownloadProgress::DownloadProgress(std::string description, std::int64_t total)
    : description_(std::move(description)), total_(total), next_mark_(kUnsizedStep) {}

void DownloadProgress::add(std::int64_t bytes) {
    done_ += bytes;
    if (total_ != 0) {
        const std::int64_t pct = done_ * 100 / std::max<std::int64_t>(total_, 1);
        if (pct >= last_pct_ + 5 || done_ >= total_) {
            _report_progress(description_, done_, total_);
            last_pct_ = pct;
        }
    } else if (done_ >= next_mark_) {
        _report_progress(description_, done_, 0);
        next_mark_ += kUnsizedStep;
    }
}

void DownloadProgress::finish() {
    if (total_ != 0 && last_pct_ < 100) _report_progress(description_, done_, total_);
}

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("cannot initialise libcurl");
    });
}

// One GET into "<dest>.part" (`tmp`, a path that reaches it; `shown` names it): the body goes to
// disk block by block as it arrives.
class Transfer {
public:
    Transfer(CURL* curl, fs::path tmp, fs::path shown, std::string description)
        : curl_(curl), tmp_(std::move(tmp)), shown_(std::move(shown)), description_(std::move(description)) {}
    ~Transfer() {
        if (out_) std::fclose(out_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Keeps the status line and the announced length of the last response (redirects come
    // first). The length is read here rather than asked of libcurl after a transfer that
    // failed, whose answer then depends on how far it got.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            transfer->status_line_ = trimmed(line);
            transfer->announced_ = 0;
        } else if (QString::fromStdString(line).startsWith("Content-Length:", Qt::CaseInsensitive)) {
            const std::string value = trimmed(line.substr(std::strlen("Content-Length:")));
            std::int64_t length = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            transfer->announced_ = error == std::errc() && end == value.data() + value.size() && length > 0 ? length : 0;
        }
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->write(data, size * count);
    }

    // After the transfer: a body of any length was received and is complete on disk.
    void complete() {
        if (!out_) open();  // an empty body
        closeTmp();
        progress_->finish();
    }

    // Whether a sized body ended before its announced length; such a body counts as
    // received, and the chunk's digest decides whether it is any good. That holds for a body
    // that closed before its first byte, too.
    bool endedShort() const {
        if (progress_) return progress_->total() > 0 && progress_->done() < progress_->total();
        return announcedLength() > 0;
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    std::string statusError() const {
        const std::size_t reason = status_line_.find(' ', status_line_.find(' ') + 1);
        std::string text = "HTTP Error " + std::to_string(status());
        if (reason != std::string::npos) text += ": " + status_line_.substr(reason + 1);
        return text;
    }

    const std::string& error() const { return error_; }

private:
    size_t write(const char* data, size_t size) {
        const long code = status();
        if (code >= 300 && code < 400) return size;  // the body of a redirect being followed
        if (code < 200 || code >= 300) {
            error_ = statusError();
            return 0;
        }
        try {
            if (!out_) open();
            if (std::fwrite(data, 1, size, out_) != size)
                throw std::system_error(errno, std::generic_category(), "cannot write " + shown_.string());
            progress_->add(static_cast<std::int64_t>(size));
        } catch (const std::exception& e) {
            error_ = e.what();
            return 0;
        }
        return size;
    }

    std::int64_t announcedLength() const { return announced_; }

    void open() {
        progress_.emplace(description_, announcedLength());
        out_ = std::fopen(tmp_.c_str(), "wb");
        if (!out_) throw std::system_error(errno, std::generic_category(), "cannot create " + shown_.string());
    }

    void closeTmp() {
        if (!out_) return;
        const bool failed = std::fclose(out_) != 0;
        out_ = nullptr;
        if (failed) throw std::system_error(errno, std::generic_category(), "cannot write " + shown_.string());
    }

    CURL* curl_;
    fs::path tmp_, shown_;
    std::string description_;
    std::FILE* out_ = nullptr;
    std::optional<DownloadProgress> progress_;
    std::string status_line_;
    std::int64_t announced_ = 0;
    std::string error_;
};

void configure(CURL* curl, const std::string& url, Transfer& transfer, char* error_buffer) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // The address comes from the environment or the manifest: only web addresses are fetched.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // 120 s for the connection and for any wait for data; the transfer itself is unbounded.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(DOWNLOAD_CHUNK));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
}

}  // namespace

// Through the writers, into "<dest>.part", opened without following a link and only where the
// writers would create `dest`, by their rules for trusted files (a chunk becomes the model); a
// transfer that fails after its first byte leaves it beside a `dest` that was there.
void _download_file(const std::string& url, const fs::path& dest, const std::string& description) {
    constexpr auto trusted = quorix::FileIO::Rules::TrustedFiles;
    if (dest.has_parent_path())
        inModelCache([&] { quorix::FileIO::make_folders(dest.parent_path().string(), trusted); });
    say("Downloading " + description + ": " + url);
    const fs::path part = fs::path(dest).concat(".part");

    initCurlOnce();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("cannot create an HTTP request");
    inModelCache([&] {
        quorix::FileIO::replace_file_through(dest.string(), part.filename().string(), [&](const std::string& tmp) {
            Transfer transfer(curl.get(), tmp, part, description);
            char error_buffer[CURL_ERROR_SIZE] = {};
            configure(curl.get(), url, transfer, error_buffer);
            const CURLcode result = curl_easy_perform(curl.get());
            if (result != CURLE_OK && !(result == CURLE_PARTIAL_FILE && transfer.endedShort())) {
                if (!transfer.error().empty()) throw std::runtime_error(transfer.error());
                throw std::runtime_error(*error_buffer ? error_buffer : curl_easy_strerror(result));
            }
            if (const long code = transfer.status(); code < 200 || code >= 300)
                throw std::runtime_error(transfer.statusError());
            transfer.complete();
        }, trusted);
    });
}

}  // namespace oculane::fardelix
