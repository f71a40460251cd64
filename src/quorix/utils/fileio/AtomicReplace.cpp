#include "AtomicReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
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

namespace fs = std::filesystem;

// As many links as the system itself follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

std::string errnoText() { return std::strerror(errno); }

// The file a write to `target` lands on: the end of its chain of symbolic links, which need
// not exist (a dangling link names the file to create).
fs::path endOfLinks(const std::string& target) {
    fs::path file = target;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(file, ec))) return file;
        const fs::path next = fs::read_symlink(file, ec);
        if (ec) throw FileFormatError("cannot write " + target + ": " + ec.message());
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    throw FileFormatError("cannot write " + target + ": " + std::strerror(ELOOP));
}

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

// Why this process may not write `path` (with `access`, W_OK and maybe X_OK): the system's
// rule, and, since that rule lets root write anything, a missing write permission bit.
std::optional<std::string> writeRefusal(const fs::path& path, int access) {
    if (::faccessat(AT_FDCWD, path.c_str(), access, AT_EACCESS) != 0) return errnoText();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0) return "it is write-protected";
    return std::nullopt;
}

// A unique, empty file beside `file`: same file system, so the rename is atomic. It is created
// with `mode` less the process umask; with 0666, the mode of a plainly created file (mkstemp
// would make it 0600, and adjusting that would mean reading the umask, which only setting it
// can do: process-wide and racy with other threads).
std::string makeTempBeside(const fs::path& file, mode_t mode, const std::string& target) {
    const std::string prefix = (file.parent_path() / ("." + file.filename().string() + ".tmp-")).string();
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += kLetters[letter(random)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    throw FileFormatError("Cannot write " + target + ": " + errnoText());
}

// The replaced file's group where the process may give it (a failure leaves the group of a
// new file), then its permission bits. Set-ID bits are not carried over: a file written by
// another user must not become a set-ID file of that user.
void takeGroupAndMode(const std::string& temp, const struct stat& replaced, const std::string& target) {
    struct stat now {};
    if (::stat(temp.c_str(), &now) == 0 && now.st_gid != replaced.st_gid) {
        [[maybe_unused]] const int ignored = ::chown(temp.c_str(), static_cast<uid_t>(-1), replaced.st_gid);
    }
    if (::chmod(temp.c_str(), replaced.st_mode & 0777) != 0)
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

std::optional<std::string> replacement_problem(const std::string& target) {
    fs::path file;
    try {
        file = endOfLinks(target);
    } catch (const FileFormatError& e) {
        return e.what();
    }
    struct stat info {};
    const bool exists = ::lstat(file.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return target + " is a directory";
    if (exists && !S_ISREG(info.st_mode)) return target + " is " + kindOf(info.st_mode) + ", not a regular file";
    std::error_code ec;
    const fs::path dir = fs::absolute(file, ec).parent_path();
    if (!fs::is_directory(dir, ec)) return "no directory " + dir.string() + " for " + target;
    if (const auto refusal = writeRefusal(dir, W_OK | X_OK))
        return "cannot write in directory " + dir.string() + ": " + *refusal;
    if (exists)
        if (const auto refusal = writeRefusal(file, W_OK)) return "cannot write " + target + ": " + *refusal;
    return std::nullopt;
}

void replace_file_atomically(const std::string& target, const std::function<void(const std::string&)>& write) {
    if (const auto problem = replacement_problem(target)) throw FileFormatError(*problem);
    const fs::path file = endOfLinks(target);
    struct stat replaced {};
    const bool replacing = ::stat(file.c_str(), &replaced) == 0;
    // Over an existing file, the new one is never readable by more users than the old one.
    const std::string temp = makeTempBeside(file, replacing ? (replaced.st_mode & 0666) | 0600 : 0666, target);
    try {
        write(temp);
        if (replacing) takeGroupAndMode(temp, replaced, target);
        syncFile(temp);
        if (std::rename(temp.c_str(), file.c_str()) != 0)
            throw FileFormatError("Cannot write " + target + ": " + errnoText());
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
}

}  // namespace quorix::FileIO
