#pragma once
// Oculane's enciphered model format: AES-256-GCM under a key derived from the model key text
// with PBKDF2-HMAC-SHA256 and a random salt. The header is authenticated with the content,
// so a wrong key, a changed byte anywhere or a cut file are all refused.
//
//   offset  size  field
//   0       8     magic "OCULMODL"
//   8       4     format version, little endian (1)
//   12      4     PBKDF2 iterations, little endian
//   16      16    salt
//   32      12    GCM nonce
//   44      n     ciphertext of the ONNX model
//   44 + n  16    GCM tag

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace oculane::modelutils {

inline constexpr std::uint32_t kModelFormatVersion = 1;
inline constexpr std::uint32_t kDefaultKdfIterations = 100000;

// A file that is not in the format, or whose content fails authentication.
class ModelFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<char> encipherModel(std::span<const char> plain, const std::string& key,
                                std::uint32_t iterations = kDefaultKdfIterations);
std::vector<char> decipherModel(std::span<const char> enciphered, const std::string& key);

}  // namespace oculane::modelutils
