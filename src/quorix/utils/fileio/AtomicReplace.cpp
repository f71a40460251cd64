#include "AtomicReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "FileIO.h"

namespace quorix::FileIO {

namespace {

std::string errnoText() { return std::strerror(errno); }

// A unique, empty file beside the target: same file system, so the rename is atomic. It is
// created with mode 0666 so the process umask gives it the mode of a plainly created file
// (mkstemp would make it 0600, and adjusting that would mean reading the umask, which only
// setting it can do: process-wide and racy with other threads).
std::string makeTempBeside(const std::string& target) {
    const std::filesystem::path path(target);
    const std::string prefix = (path.parent_path() / ("." + path.filename().string() + ".tmp-")).string();
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += kLetters[letter(random)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    throw FileFormatError("Cannot write " + target + ": " + errnoText());
}

void syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw FileFormatError("Cannot write " + path + ": " + errnoText());
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw FileFormatError("Cannot write " + path + ": " + std::strerror(err));
}

}  // namespace

void replace_file_atomically(const std::string& target, const std::function<void(const std::string&)>& write) {
    if (std::filesystem::is_directory(target)) throw FileFormatError("Cannot write " + target + ": it is a directory");
    const std::string temp = makeTempBeside(target);
    try {
        write(temp);
        syncFile(temp);
        if (std::rename(temp.c_str(), target.c_str()) != 0)
            throw FileFormatError("Cannot write " + target + ": " + errnoText());
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
}

}  // namespace quorix::FileIO
