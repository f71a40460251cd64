#pragma once
// The full model file rewritten in place once its digest has been checked, before a session is
// made from it (as another process could, between the path's hand-over and the load), or once
// the load has read every byte of it: the rewrites the load roads are tested against, and the
// provisioning bindings that make them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "HeldSystemCalls.h"
#include "ModelCipher.h"
#include "TinyOnnxModel.h"

namespace oculane::testing {

struct ModelRewrite {
    const char* name;
    std::function<std::string(std::string checked)> rewritten;
    // How the load names what it found; empty where the load runs the bytes it read and checked.
    std::string mismatch;
    // Made once the load has read every byte of the file, at its read from the file's end,
    // rather than once the path is handed over: what runs must be the bytes read, not the file.
    bool onceRead = false;
};

// One byte of the checked model changed, and a well-formed model of another's enciphered with
// the package's key `key`.
inline std::vector<ModelRewrite> modelRewrites(const std::string& key) {
    const std::vector<char> theirs = modelutils::encipherModel(tinyIdentityModel(), key);
    return {
        {"the checked model with one byte changed",
         [](std::string bytes) {
             bytes.back() = static_cast<char>(bytes.back() ^ 1);
             return bytes;
         },
         "MD5 mismatch"},
        {"a well-formed model of theirs", [theirs](const std::string&) { return std::string(theirs.begin(), theirs.end()); },
         "File size mismatch"},
        {"the checked model with one byte changed once all its bytes are read",
         [](std::string bytes) {
             bytes.back() = static_cast<char>(bytes.back() ^ 1);
             return bytes;
         },
         "", true},
    };
}

inline std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `checked`, then the file at the path it gave rewritten by `rewrite`.
inline std::function<std::optional<std::string>()> rewrittenAfter(std::function<std::optional<std::string>()> checked,
                                                                  const ModelRewrite& rewrite) {
    if (rewrite.onceRead) return checked;
    return [checked = std::move(checked), rewrite] {
        const std::optional<std::string> path = checked();
        if (path) {
            const std::string bytes = rewrite.rewritten(contentOf(*path));
            std::ofstream(*path, std::ios::binary | std::ios::trunc) << bytes;
        }
        return path;
    };
}

// The reads a load may make, held to see where they start.
inline const std::vector<HeldCall> kReads = {{SYS_read}, {SYS_pread64}};

// Whether the held read `call` (read or pread) reads the file at `path` from its end: every
// byte of it is read.
inline bool readsFromTheEndOf(const seccomp_data& call, const std::string& path) {
    const int fd = static_cast<int>(call.args[0]);
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    const off_t from = call.nr == SYS_pread64 ? static_cast<off_t>(call.args[3]) : ::lseek(fd, 0, SEEK_CUR);
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && from == opened.st_size;
}

using ModelRead = std::function<std::vector<char>(const std::string& path)>;

// `read`, the load's read of the model at a path; for a rewrite made once the load has read
// every byte, with the file rewritten then (held at its reads), and the bytes it gives compared
// with those the file held before.
inline ModelRead rewrittenOnceRead(ModelRead read, const ModelRewrite& rewrite) {
    if (!rewrite.onceRead) return read;
    return [read = std::move(read), rewrite](const std::string& path) {
        const std::string before = contentOf(path);
        std::vector<char> bytes;
        bool rewritten = false;
        const bool held = runHeldAtSystemCalls(
            kReads, [&] { bytes = read(path); },
            [&](const seccomp_data& call) {
                if (rewritten || !readsFromTheEndOf(call, path)) return;
                std::ofstream(path, std::ios::binary | std::ios::trunc) << rewrite.rewritten(before);
                rewritten = true;
            });
        EXPECT_TRUE(held) << "the read cannot be held";
        EXPECT_TRUE(rewritten) << "the file was never read to its end";
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == before) << "the bytes given are not those checked";
        return bytes;
    };
}

}  // namespace oculane::testing
