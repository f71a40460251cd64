#include "AtomicReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "FileIO.h"

namespace quorix::FileIO {

namespace {

std::string errnoText() { return std::strerror(errno); }

// A unique, empty file beside the target: same file system, so the rename is atomic.
std::string makeTempBeside(const std::string& target) {
    const std::filesystem::path path(target);
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) throw FileFormatError("Cannot write " + target + ": " + errnoText());
    ::close(fd);
    return std::string(buf.data());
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
        // mkstemp makes the file 0600; give it the mode a plainly created file would have.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(temp.c_str(), 0666 & ~mask);
        if (std::rename(temp.c_str(), target.c_str()) != 0)
            throw FileFormatError("Cannot write " + target + ": " + errnoText());
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
}

}  // namespace quorix::FileIO
