#pragma once
// The full model file rewritten in place once its digest has been checked, before a session is
// made from it (as another process could, between the path's hand-over and the load): the
// rewrites the load roads are tested against, and the provisioning binding that makes them.

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ModelCipher.h"
#include "TinyOnnxModel.h"

namespace oculane::testing {

struct ModelRewrite {
    const char* name;
    std::function<std::string(std::string checked)> rewritten;
    std::string mismatch;  // how the load names what it found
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
    };
}

// `checked`, then the file at the path it gave rewritten by `rewrite`.
inline std::function<std::optional<std::string>()> rewrittenAfter(std::function<std::optional<std::string>()> checked,
                                                                  const ModelRewrite& rewrite) {
    return [checked = std::move(checked), rewrite] {
        const std::optional<std::string> path = checked();
        if (path) {
            std::ifstream in(*path, std::ios::binary);
            const std::string bytes = rewrite.rewritten(std::string(std::istreambuf_iterator<char>(in), {}));
            std::ofstream(*path, std::ios::binary | std::ios::trunc) << bytes;
        }
        return path;
    };
}

}  // namespace oculane::testing
