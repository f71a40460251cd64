// Chunk names, JSON access and file helpers of the provisioning library.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "fardelix_detail.h"

namespace oculane::fardelix {

namespace fs = std::filesystem;

// ---- chunk names ------------------------------------------------------------------------

bool isPlainFileName(const std::string& name) {
    // Rejects any name holding "..", not only the whole name, so "a..b" fails too; a NUL is
    // refused as well, and "." alone, which has no separator or "..", is checked last.
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos && name != ".";
}

bool belongsToModel(const std::string& name) {
    // rfind from position 0 can match only at the start, so this is a prefix test:
    // "layersegmodel.001" passes, while "layersegmodelx" fails for want of the dot.
    return isPlainFileName(name) && name.rfind(MODEL_NAME + ".", 0) == 0;
}

namespace {

// Python's repr of a text: single quotes unless the text holds one and no double quote.
std::string reprText(const std::string& text) {
    // Double quotes only when the text holds a single quote and no double quote: it's becomes
    // "it's" without escapes, while a text holding both kinds keeps single quotes and escapes
    // them.
    const char quote = (text.find('\'') != std::string::npos && text.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        // Only the backslash and the chosen quote are escaped; the other quote kind is copied as
        // it is.
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Every other byte, including other control characters and UTF-8 sequences, is copied
            // unchanged.
            out += c;
        }
    }
    return out + quote;
}

}  // namespace

std::string listText(const std::vector<std::string>& names) {
    std::string out = "[";
    // The separator goes before every name but the first, so an empty list gives "[]" and two
    // names give ['a', 'b'].
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + reprText(names[i]);
    return out + "]";
}

// ---- JSON -------------------------------------------------------------------------------

QJsonValue parseJsonText(const QByteArray& bytes) {
    // A stateless decoder handles the bytes as one complete text, and hasError reports any invalid
    // sequence in it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) throw std::runtime_error("the text is not valid UTF-8");
    // Qt's reader takes only an object or an array at the top; inside a one-element array
    // any JSON value is accepted, and anything that is not exactly one value is refused.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    // The reported offset is taken back by one for the added "[" and kept at zero or more.
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("invalid JSON: " + error.errorString().toStdString() + " at offset " +
                                 std::to_string(std::max(0, error.offset - 1)));
    const QJsonArray wrapper = document.array();
    // Text such as "1, 2" parses as a two-element array and empty text as "[]", so both are
    // refused here.
    if (wrapper.size() != 1) throw std::runtime_error("invalid JSON: expected exactly one value");
    return wrapper.at(0);
}

std::string shownText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString().toStdString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Integral values below 9e15 in size are shown without a fraction (3.0 becomes "3");
        // others use 17 significant digits, so 2.5 stays "2.5".
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15) return std::to_string(static_cast<std::int64_t>(d));
        return QString::number(d, 'g', 17).toStdString();
    }
    case QJsonValue::Bool:
        // Booleans and null take the True, False and None spellings that listText's quoting
        // follows too.
        return value.toBool() ? "True" : "False";
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return "None";
    case QJsonValue::Array:
        // Arrays and objects are shown as compact JSON, without spaces or line breaks.
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    }
    return {};
}

bool isTruthy(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        // A string of spaces counts as true, so a blank manifest address is taken and then trimmed
        // to an empty one, whereas "" falls back to the built-in address.
        return !value.toString().isEmpty();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Array:
        return !value.toArray().isEmpty();
    case QJsonValue::Object:
        return !value.toObject().isEmpty();
    default:
        return false;
    }
}

// Only an absent key throws; a key present with a null value is returned.
QJsonValue requireKey(const QJsonObject& object, const std::string& key) {
    const auto it = object.constFind(QString::fromStdString(key));
    if (it == object.constEnd()) throw MissingKeyError(key);
    return *it;
}

QJsonObject requireObject(const QJsonValue& value, const std::string& what) {
    if (!value.isObject()) throw std::runtime_error(what + " is not a JSON object");
    return value.toObject();
}

std::string requireString(const QJsonValue& value, const std::string& what) {
    if (!value.isString()) throw std::runtime_error(what + " is not a string");
    return value.toString().toStdString();
}

// An empty list gives no entries; the first element that is not an object throws.
std::vector<QJsonObject> chunkEntries(const QJsonObject& metadata) {
    const QJsonValue chunks = requireKey(metadata, "chunks");
    if (!chunks.isArray()) throw std::runtime_error("'chunks' is not a list");
    std::vector<QJsonObject> entries;
    for (const QJsonValue& entry : chunks.toArray()) entries.push_back(requireObject(entry, "a chunk entry"));
    return entries;
}

// ---- files ------------------------------------------------------------------------------

namespace {

// 256 KiB: large enough that the read calls cost nothing next to the digest, small enough to
// stay in the CPU's cache.
constexpr std::size_t kFileBlock = 262144;

// errno is read when the exception is built, so this must follow the failing call before anything
// else can change errno.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Bytes of `fd` (`path`) read into `buffer` from `offset`; 0 at the end of the file.
std::size_t readAt(int fd, char* buffer, std::size_t size, off_t offset, const fs::path& path) {
    // pread reads at an explicit offset, leaving the descriptor's own offset untouched; an
    // interrupted call is retried, and a short read is returned for the caller's loop.
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throwErrno("cannot read", path);
    }
}

// An open file read from its start to its end, a block at a time.
class ReadFile {
public:
    // O_CLOEXEC keeps the descriptor out of child processes; a failed open passes -1 on, and the
    // private constructor reports it.
    explicit ReadFile(const fs::path& path) : ReadFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path, true) {}
    // The open file `fd`, which stays open; its offset is neither used nor changed.
    ReadFile(int fd, const fs::path& shown) : ReadFile(fd, shown, false) {}
    // Borrowed descriptors stay open for their owner.
    ~ReadFile() {
        if (owned_) ::close(fd_);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Bytes read into `buffer`; 0 at the end of the file.
    std::size_t read(char* buffer, std::size_t size) {
        const std::size_t n = readAt(fd_, buffer, size, offset_, path_);
        offset_ += static_cast<off_t>(n);
        return n;
    }

private:
    ReadFile(int fd, const fs::path& path, bool owned) : path_(path), fd_(fd), owned_(owned) {
        if (fd_ < 0) throwErrno("cannot open", path);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    fs::path path_;
    int fd_;
    bool owned_;
    // Both kinds of file are read from byte 0, whatever their descriptor's offset is.
    off_t offset_ = 0;
};

// Hands each block of `file`, from its start to its end, to `take`.
void forEachBlock(ReadFile& file, const std::function<void(const char* data, std::size_t size)>& take) {
    // One heap buffer serves the whole pass; the loop ends when a read returns 0.
    const std::unique_ptr<char[]> buffer(new char[kFileBlock]);
    while (const std::size_t n = file.read(buffer.get(), kFileBlock)) take(buffer.get(), n);
}

// An MD5 digest of bytes given a block at a time.
class Md5 {
public:
    Md5() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1)
            throw std::runtime_error("MD5 digest unavailable");
    }
    // Each block updates the running digest, so a file of any size needs only one block of memory.
    void add(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
    // Lower-case hexadecimal.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finalising consumes the context, so each Md5 gives one digest.
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        static const char* const digits = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // High nibble first: the byte 0xa5 becomes "a5", and MD5's 16 bytes become 32
            // characters.
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 0xf];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

std::string md5Of(ReadFile& file) {
    Md5 md5;
    forEachBlock(file, [&](const char* data, std::size_t size) { md5.add(data, size); });
    return md5.hex();
}

// Partial writes advance the pointer until all bytes are out; interruptions are retried, and the
// message names no path because only the descriptor is known.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void appendAll(int out, ReadFile& file) {
    forEachBlock(file, [&](const char* data, std::size_t size) { writeAll(out, data, size); });
}

}  // namespace

std::string md5OfFile(const fs::path& path) {
    ReadFile file(path);
    return md5Of(file);
}

std::string md5OfOpenFile(int fd, const fs::path& shown) {
    ReadFile file(fd, shown);
    return md5Of(file);
}

// An empty span yields the digest of no bytes.
std::string md5OfBytes(std::span<const char> bytes) {
    Md5 md5;
    md5.add(bytes.data(), bytes.size());
    return md5.hex();
}

void appendFile(int out, const fs::path& source) {
    ReadFile file(source);
    appendAll(out, file);
}

void appendOpenFile(int out, int fd, const fs::path& shown) {
    ReadFile file(fd, shown);
    appendAll(out, file);
}

// The array grows block by block, since nothing here asks for the file's size.
QByteArray readWholeFile(const fs::path& path) {
    ReadFile file(path);
    QByteArray bytes;
    forEachBlock(file, [&](const char* data, std::size_t size) { bytes.append(data, static_cast<qsizetype>(size)); });
    return bytes;
}

std::vector<char> readOpenFile(int fd, const fs::path& shown, std::size_t most) {
    ReadFile file(fd, shown);
    std::vector<char> bytes;
    // The size it has now, so that a large model is not copied as the buffer grows; what is
    // read decides.
    struct stat info {};
    // The reservation is only a hint: a failed fstat or a size of zero skips it, and a file that
    // changes meanwhile is read as it is.
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), most));
    const std::unique_ptr<char[]> buffer(new char[kFileBlock]);
    // Each read asks for at most what remains: with most = 300000 the first takes up to 262144
    // bytes and the second up to 37856.
    while (bytes.size() < most)
        if (const std::size_t n = file.read(buffer.get(), std::min(kFileBlock, most - bytes.size())))
            bytes.insert(bytes.end(), buffer.get(), buffer.get() + n);
        else
            break;
    return bytes;
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing right away keeps this line in order with the progress lines, which also flush.
    std::fflush(stdout);
}

}  // namespace oculane::fardelix
