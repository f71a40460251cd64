/*
 * Builds the on-disk setting the provisioning tests run against: a temporary directory holding a
 * package tree and a cache root, and a model made of deterministic pseudo-random chunks whose
 * names, sizes and MD5 digests feed the metadata JSON. ModelFixture generates its chunks in the
 * constructor and derives every path from its one QTemporaryDir; its write methods place metadata,
 * chunks or the whole model where a test needs them. EnvOverride and capturedStdout change the
 * environment or catch standard output for one scope and undo it afterwards, and linesOf splits
 * the captured text.
 */
#pragma once
// Fixtures for the provisioning tests: a fake package and cache in a temporary directory, a
// small model cut into chunks with their metadata, environment overrides and captured
// standard output.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oculane::testing {

namespace fs = std::filesystem;

// Returns the lower-case hex MD5 that Qt's toHex writes, the form the metadata's md5 fields and
// the mismatch messages use.
inline std::string md5Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

// Parent folders are created first, so a deep path such as cache/layersegmodel/chunks/name needs
// one call; trunc replaces earlier content and binary keeps the bytes exact.
inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads the file as raw bytes; a path that cannot be opened yields an empty string, since the
// stream iterator then ends at once.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that differ from one seed to the next.
inline std::string pseudoRandomBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32, so one seed always gives the same bytes; the seed is
    // first spread by a multiplication so nearby seeds (1, 2, 3 for the chunks) start from distant
    // states.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        // One linear congruential step per byte; the top 8 bits are kept because the low bits of
        // such a generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Sets (or, with no value, unsets) an environment variable while in scope.
class EnvOverride {
public:
    // The old value is copied into old_ before setenv or unsetenv, since the pointer getenv
    // returned may not survive the change; name_ keeps the caller's pointer, so the name must
    // outlive the override, as the string literals used here do.
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Restores the value seen at construction, or unsets a variable that had none; two overrides
    // of one name must end in reverse order, which nested scopes give.
    ~EnvOverride() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable twice, the second time over a later override.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// What `fn` writes to standard output.
inline std::string capturedStdout(const std::function<void()>& fn) {
    ::testing::internal::CaptureStdout();
    // Google Test allows one capture at a time, so on an exception the capture is ended and its
    // text dropped before rethrowing; the next capture in the same test can then start.
    try {
        fn();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    return ::testing::internal::GetCapturedStdout();
}

// Splits captured output into its lines (line ends dropped).
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Carriage returns stay inside a line, so a progress line continued by a message is one line.
    // A final '\n' adds no empty line: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

struct Chunk {
    std::string name;
    std::string bytes;
};

// A model of a few chunks, a package tree and a cache root below one temporary directory.
class ModelFixture {
public:
    // Chunk i (from 0) is named layersegmodel.enc.part001, part002 and so on, is chunk_size + 7*i
    // bytes long and is seeded with i + 1, so no two chunks match; with the defaults the sizes are
    // 40000, 40007 and 40014 and model holds all 120021 bytes in order. A count of 0 leaves only
    // the directories.
    explicit ModelFixture(std::size_t chunk_count = 3, std::size_t chunk_size = 40000) {
        for (std::size_t i = 0; i < chunk_count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "layersegmodel.enc.part%03zu", i + 1);
            chunks.push_back({name, pseudoRandomBytes(chunk_size + i * 7, static_cast<unsigned>(i + 1))});
            model += chunks.back().bytes;
        }
    }

    // Every path hangs off the temporary directory, which QTemporaryDir removes with the fixture.
    fs::path root() const { return fs::path(dir_.path().toStdString()); }
    fs::path packageRoot() const { return root() / "pkg"; }
    fs::path cacheRoot() const { return root() / "cache"; }
    fs::path packageChunks() const { return packageRoot() / "model" / "chunks"; }
    // The cache side is laid out as <cache>/layersegmodel/chunks, with the reassembled
    // layersegmodel.enc beside that chunks folder.
    fs::path cacheChunks() const { return cacheRoot() / "layersegmodel" / "chunks"; }
    fs::path modelFile() const { return cacheRoot() / "layersegmodel" / "layersegmodel.enc"; }

    // The metadata the package ships: one filename and md5 entry per chunk in order, then the
    // whole model's name, byte size, digest and chunk count; tests copy this object and alter
    // single keys to make bad metadata.
    QJsonObject metadata() const {
        QJsonArray entries;
        for (const Chunk& chunk : chunks)
            entries.append(QJsonObject{{"filename", QString::fromStdString(chunk.name)},
                                       {"md5", QString::fromStdString(md5Hex(chunk.bytes))}});
        return QJsonObject{{"original_filename", "layersegmodel.enc"},
                           {"original_size", static_cast<qint64>(model.size())},
                           {"original_md5", QString::fromStdString(md5Hex(model))},
                           {"total_chunks", static_cast<int>(chunks.size())},
                           {"chunks", entries}};
    }

    // Metadata always goes to the package side, beside the package chunks, whichever object is
    // given.
    void writeMetadata(const QJsonObject& object) const {
        writeFile(packageChunks() / "layersegmodel.meta.json", QJsonDocument(object).toJson().toStdString());
    }
    void writeMetadata() const { writeMetadata(metadata()); }
    // Takes the target folder so one chunk set can be put in the package, the cache or both.
    void writeChunks(const fs::path& dir) const {
        for (const Chunk& chunk : chunks) writeFile(dir / chunk.name, chunk.bytes);
    }
    void writeModel() const { writeFile(modelFile(), model); }

    // Public so tests can read the names and bytes, corrupt one chunk, or compare a built model
    // with model.
    std::vector<Chunk> chunks;
    std::string model;

private:
    QTemporaryDir dir_;
};

}  // namespace oculane::testing
