#include "AtomicReplace.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
// What a temporary name adds to the part of the file name it keeps: "." before, ".tmp-" and
// eight random letters after.
constexpr std::size_t kTempNameExtra = 1 + 5 + 8;

std::string errnoText() { return std::strerror(errno); }

[[noreturn]] void refuse(const std::string& reason) { throw FileFormatError(reason); }

fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Whether the process has `capability` in its effective set, as root usually has.
bool hasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Anyone may put a name into a sticky, world-writable folder (the shared temporary folder);
// only its owner, the name's owner and a process with CAP_FOWNER may take one out.
bool isShared(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }

// The links are read here rather than by the kernel, so its guard for links in shared folders
// (fs.protected_symlinks, off on some machines) never sees them: its rule is applied here,
// whatever the setting. A link another user planted there must not steer the write to a file
// of the writer's.
void refusePlantedLink(const fs::path& link, const struct stat& linkInfo, const std::string& target) {
    struct stat folder {};
    if (::stat(folderOf(link).c_str(), &folder) != 0) refuse("cannot write " + target + ": " + errnoText());
    if (isShared(folder) && linkInfo.st_uid != ::geteuid() && linkInfo.st_uid != folder.st_uid)
        refuse("cannot write " + target + ": the symbolic link " + link.string() + " in the shared folder " +
               folderOf(link).string() + " belongs to another user");
}

// The file a write to `target` lands on: the end of its chain of symbolic links, which need
// not exist (a dangling link names the file to create).
fs::path endOfLinks(const std::string& target) {
    fs::path file = target;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return file;
        refusePlantedLink(file, info, target);
        std::error_code ec;
        const fs::path next = fs::read_symlink(file, ec);
        if (ec) refuse("cannot write " + target + ": " + ec.message());
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    refuse("cannot write " + target + ": " + std::strerror(ELOOP));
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

// The rename over `file` that a sticky folder will refuse, refused before anything is written.
void refuseStickyReplacement(const fs::path& dir, const struct stat& file, const std::string& target) {
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return;
    const uid_t writer = ::geteuid();
    if (file.st_uid == writer || folder.st_uid == writer || hasCapability(CAP_FOWNER)) return;
    refuse("cannot write " + target + ": it belongs to another user, and the sticky folder " + dir.string() +
           " lets only its owner or the file's replace it");
}

// The file a write to `target` replaces or creates, once everything that would refuse the
// write is ruled out.
fs::path replaceableFile(const std::string& target) {
    if (target.empty()) refuse("cannot write a file without a name: the path is empty");
    const fs::path file = endOfLinks(target);
    struct stat info {};
    const bool exists = ::lstat(file.c_str(), &info) == 0;
    if (!exists && errno != ENOENT && errno != ENOTDIR) refuse("cannot write " + target + ": " + errnoText());
    if (exists && S_ISDIR(info.st_mode)) refuse(target + " is a directory");
    if (exists && !S_ISREG(info.st_mode)) refuse(target + " is " + kindOf(info.st_mode) + ", not a regular file");
    std::error_code ec;
    const fs::path dir = fs::absolute(file, ec).parent_path();
    if (!fs::is_directory(dir, ec)) refuse("no directory " + dir.string() + " for " + target);
    if (const auto refusal = writeRefusal(dir, W_OK | X_OK))
        refuse("cannot write in directory " + dir.string() + ": " + *refusal);
    if (!exists) return file;
    if (const auto refusal = writeRefusal(file, W_OK)) refuse("cannot write " + target + ": " + *refusal);
    refuseStickyReplacement(dir, info, target);
    return file;
}

// The start of `name` that leaves room for a temporary name's additions within the folder's
// longest name, cut before a UTF-8 continuation byte so that the name stays readable.
std::string nameStartWithin(const std::string& name, const fs::path& dir) {
    const long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    const std::size_t room = (longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX) - kTempNameExtra;
    if (name.size() <= room) return name;
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// A unique, empty file beside `file`, open for writing: same file system, so the rename is
// atomic. It is created with `mode` less the process umask; with 0666, the mode of a plainly
// created file (mkstemp would make it 0600, and adjusting that would mean reading the umask,
// which only setting it can do: process-wide and racy with other threads).
struct TempFile {
    std::string name;
    int fd = -1;
};

TempFile makeTempBeside(const fs::path& file, mode_t mode, const std::string& target) {
    const fs::path dir = folderOf(file);
    std::string prefix = ".";
    prefix += nameStartWithin(file.filename().string(), dir);
    prefix += ".tmp-";
    prefix = (dir / prefix).string();
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += kLetters[letter(random)];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return {name, fd};
        if (errno != EEXIST) break;
    }
    refuse("Cannot write " + target + ": " + errnoText());
}

// The replaced file's owner and group where the process may give them (root may; otherwise
// the group alone, where the writer belongs to it), then its permission bits. Set-ID bits are
// not carried over: a file written by another user must not become a set-ID file of that user.
// Through the descriptor: whoever else may write in the folder cannot swap the name meanwhile.
void takeOwnersAndMode(int fd, const struct stat& replaced, const std::string& target) {
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != replaced.st_uid || now.st_gid != replaced.st_gid) &&
        ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    }
    if (::fchmod(fd, replaced.st_mode & 0777) != 0) refuse("Cannot write " + target + ": " + errnoText());
}

void syncFile(int fd, const std::string& target) {
    if (::fsync(fd) != 0) refuse("Cannot write " + target + ": " + errnoText());
}

// A path that reaches the open file whatever becomes of its name: where another user may
// write in the folder, the name could be made a link elsewhere before the writer opens it.
std::string pathOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::optional<std::string> replacement_problem(const std::string& target) {
    try {
        replaceableFile(target);
    } catch (const FileFormatError& e) {
        return e.what();
    }
    return std::nullopt;
}

void replace_file_atomically(const std::string& target, const std::function<void(const std::string&)>& write) {
    const fs::path file = replaceableFile(target);
    struct stat replaced {};
    const bool replacing = ::stat(file.c_str(), &replaced) == 0;
    // Over an existing file, the new one is never readable by more users than the old one.
    const TempFile temp = makeTempBeside(file, replacing ? (replaced.st_mode & 0666) | 0600 : 0666, target);
    try {
        write(pathOfDescriptor(temp.fd));
        if (replacing) takeOwnersAndMode(temp.fd, replaced, target);
        syncFile(temp.fd, target);
        if (std::rename(temp.name.c_str(), file.c_str()) != 0)
            refuse("Cannot write " + target + ": " + errnoText());
        ::close(temp.fd);
    } catch (...) {
        ::close(temp.fd);
        std::remove(temp.name.c_str());
        throw;
    }
}

void write_file_parts(const std::string& path, std::initializer_list<std::string_view> parts,
                      const std::string& target) {
    const auto fail = [&](int error) { refuse("Cannot write " + target + ": " + std::strerror(error)); };
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) fail(errno);
    for (const std::string_view part : parts) {
        for (std::size_t done = 0; done < part.size();) {
            const ssize_t n = ::write(fd, part.data() + done, part.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                ::close(fd);
                fail(error);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    if (::close(fd) != 0) fail(errno);
}

}  // namespace quorix::FileIO
