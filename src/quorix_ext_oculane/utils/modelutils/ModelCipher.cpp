/*
 * Enciphers and deciphers model bytes in the layout described in ModelCipher.h. encipherModel
 * writes the magic, version and iteration count, fills salt and nonce with random bytes, derives a
 * 32-byte key by PBKDF2 and seals the body with AES-256-GCM. decipherModel checks the header
 * fields first and repeats the derivation with the stored salt and count. It returns the plaintext
 * only once the tag verifies. Both directions share deriveKey and newContext, so they agree on
 * digest, key size and nonce size.
 */
#include "ModelCipher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace oculane::modelutils {
namespace {

constexpr std::array<char, 8> kMagic{'O', 'C', 'U', 'L', 'M', 'O', 'D', 'L'};
constexpr std::size_t kSaltSize = 16, kNonceSize = 12, kTagSize = 16, kKeySize = 32;
// 8 + 4 + 4 + 16 + 12 = 44 bytes, so the ciphertext starts at offset 44.
constexpr std::size_t kHeaderSize = kMagic.size() + 4 + 4 + kSaltSize + kNonceSize;
// A file may ask for more work, but not so much that opening it stalls the caller.
constexpr std::uint32_t kMaxKdfIterations = 10'000'000;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Writes little endian whatever the host byte order: 1 is written as bytes 01 00 00 00.
void putU32(char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t getU32(const char* in) {
    std::uint32_t v = 0;
    // Each byte passes through unsigned char first, so a byte of 0x80 or more is not sign-extended
    // into the upper bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}

// The same key text, salt and count always give the same 32-byte key. The int cast of the count
// fits because both callers cap it at kMaxKdfIterations.
std::array<unsigned char, kKeySize> deriveKey(const std::string& key, const char* salt, std::uint32_t iterations) {
    std::array<unsigned char, kKeySize> out{};
    if (PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(salt),
                          kSaltSize, static_cast<int>(iterations), EVP_sha256(), kKeySize, out.data()) != 1)
        throw std::runtime_error("Model key derivation failed");
    return out;
}

CipherCtx newContext(bool encrypt, const unsigned char* key, const char* nonce) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The cipher is chosen first and the nonce length is set to 12 bytes. Only then are key and
    // nonce supplied, because the length must be known before the nonce is taken.
    const auto init = encrypt ? &EVP_EncryptInit_ex : &EVP_DecryptInit_ex;
    if (!ctx || init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, key, reinterpret_cast<const unsigned char*>(nonce)) != 1)
        throw std::runtime_error("Model cipher set-up failed");
    return ctx;
}

}  // namespace

std::vector<char> encipherModel(std::span<const char> plain, const std::string& key, std::uint32_t iterations) {
    if (iterations == 0 || iterations > kMaxKdfIterations) throw std::invalid_argument("KDF iterations out of range");
    std::vector<char> out(kHeaderSize + plain.size() + kTagSize);
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    putU32(out.data() + 8, kModelFormatVersion);
    putU32(out.data() + 12, iterations);
    char* salt = out.data() + 16;
    char* nonce = salt + kSaltSize;
    // Salt and nonce are adjacent, so one call fills all 28 bytes. They are written before
    // encryption because the header they sit in is authenticated.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt), kSaltSize + kNonceSize) != 1)
        throw std::runtime_error("No random bytes for the model salt");
    const auto derived = deriveKey(key, salt, iterations);
    auto ctx = newContext(true, derived.data(), nonce);
    int len = 0;
    auto* body = reinterpret_cast<unsigned char*>(out.data() + kHeaderSize);
    // A null output pointer makes this update additional authenticated data: the whole 44-byte
    // header is bound to the tag without being enciphered.
    if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(out.data()), kHeaderSize) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + out.size() - kTagSize) != 1)
        throw std::runtime_error("Model encipherment failed");
    return out;
}

std::vector<char> decipherModel(std::span<const char> data, const std::string& key) {
    // The smallest accepted input is 60 bytes: a header and a tag around an empty body.
    if (data.size() < kHeaderSize + kTagSize || !std::equal(kMagic.begin(), kMagic.end(), data.begin()))
        throw ModelFormatError("not an Oculane model file");
    const std::uint32_t version = getU32(data.data() + 8);
    if (version != kModelFormatVersion)
        throw ModelFormatError("unsupported model file version " + std::to_string(version));
    const std::uint32_t iterations = getU32(data.data() + 12);
    // Checked before derivation, so a damaged count can start neither a zero-round nor an overlong
    // derivation.
    if (iterations == 0 || iterations > kMaxKdfIterations) throw ModelFormatError("damaged model file header");
    const char* salt = data.data() + 16;
    const auto derived = deriveKey(key, salt, iterations);
    auto ctx = newContext(false, derived.data(), salt + kSaltSize);
    const std::size_t bodySize = data.size() - kHeaderSize - kTagSize;
    std::vector<char> plain(bodySize);
    std::array<char, kTagSize> tag{};
    std::memcpy(tag.data(), data.data() + data.size() - kTagSize, kTagSize);
    int len = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const bool ok =
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), kHeaderSize) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(data.data() + kHeaderSize),
                          static_cast<int>(bodySize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok) {
        std::fill(plain.begin(), plain.end(), 0);  // unauthenticated bytes never leave this function
        throw ModelFormatError("model file could not be deciphered: wrong key or damaged file");
    }
    return plain;
}

}  // namespace oculane::modelutils
