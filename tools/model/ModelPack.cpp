// oculane-model-pack encipher IN.onnx OUT.enc
// oculane-model-pack split FILE OUT_DIR CHUNKS
//
// The model key comes from the environment variable OCULANE_MODEL_KEY (default "9073", the
// package's default model key), never from the command line, where other users could read it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "ModelCipher.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that cannot be opened throws, and main turns that into
// exit code 1.
std::vector<char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const char* data, std::size_t size) {
    // Checking the stream once after writing covers both a failed open and a failed write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// EVP_Digest sets length to the digest size, 16 bytes for MD5, so the result is 32 lowercase hex
// digits.
std::string md5Hex(const char* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 failed");
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Three bytes hold the two digits and the terminating NUL.
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

int encipher(const fs::path& in, const fs::path& out) {
    const char* env = std::getenv("OCULANE_MODEL_KEY");
    // An empty variable counts as unset, so the built-in default is used.
    const std::string key = env && *env ? env : "9073";
    const auto plain = readFile(in);
    const auto sealed = oculane::modelutils::encipherModel(plain, key);
    writeFile(out, sealed.data(), sealed.size());
    std::printf("%s: %zu bytes\n", out.string().c_str(), sealed.size());
    return 0;
}

// Chunks "<file name>.part000", ... and "<model name>.meta.json", where the model name is
// the file name up to its first dot; every chunk name so begins with the model name and a dot.
int split(const fs::path& in, const fs::path& outDir, int chunks) {
    const std::string name = in.filename().string();
    const std::string model = name.substr(0, name.find('.'));
    // model equals name when the file name has no dot, and model is empty when the name starts
    // with a dot; both are refused.
    if (chunks < 1 || model.empty() || model == name) throw std::runtime_error("need a file name MODEL.EXT and CHUNKS >= 1");
    const auto data = readFile(in);
    fs::create_directories(outDir);
    // per is the size divided by chunks, rounded up. For 10 bytes and 3 chunks, per is 4 and the
    // chunks hold 4, 4 and 2 bytes. For 2 bytes and 5 chunks, per is 1 and only two chunks are
    // written, which is why the count comes from written.
    const std::size_t per = (data.size() + chunks - 1) / chunks;
    std::string entries;
    int written = 0;
    // The written == 0 condition makes an empty input still write ".part000". The size == 0 break
    // then stops the loop, since per is 0 there and from would never advance.
    for (std::size_t from = 0; from < data.size() || written == 0; from += per, ++written) {
        const std::size_t size = std::min(per, data.size() - from);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".part%03d", written);
        const std::string chunk = name + suffix;
        writeFile(outDir / chunk, data.data() + from, size);
        entries += std::string(written ? ",\n" : "") + "    {\"filename\": \"" + chunk + "\", \"md5\": \"" +
                   md5Hex(data.data() + from, size) + "\"}";
        if (size == 0) break;
    }
    const std::string meta = "{\n  \"original_filename\": \"" + name + "\",\n  \"original_size\": " +
                             std::to_string(data.size()) + ",\n  \"original_md5\": \"" + md5Hex(data.data(), data.size()) +
                             "\",\n  \"total_chunks\": " + std::to_string(written) + ",\n  \"chunks\": [\n" + entries +
                             "\n  ]\n}\n";
    writeFile(outDir / (model + ".meta.json"), meta.data(), meta.size());
    std::printf("%s: %d chunks\n", outDir.string().c_str(), written);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "encipher" && argc == 4) return encipher(argv[2], argv[3]);
        // std::stoi throws on a CHUNKS that is not a number, and the catch below reports it. Any
        // other command or argument count falls through to the usage text and exit code 2.
        if (command == "split" && argc == 5) return split(argv[2], argv[3], std::stoi(argv[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oculane-model-pack: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: oculane-model-pack encipher IN.onnx OUT.enc\n"
                         "       oculane-model-pack split FILE OUT_DIR CHUNKS\n"
                         "The model key is read from OCULANE_MODEL_KEY (default 9073).\n");
    return 2;
}
