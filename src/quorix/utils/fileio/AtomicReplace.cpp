#include "AtomicReplace.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "FileDescriptor.h"
#include "FileIO.h"

namespace quorix::FileIO {

namespace {

using detail::Fd;

namespace fs = std::filesystem;

// As many links as the system itself follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;
// The letters that make a temporary name unique, and how many of them it has.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 8;
// What a temporary name adds to the part of the file name it keeps: "." before, ".tmp-" and
// the random letters after.
constexpr std::size_t kTempNameExtra = 1 + 5 + kRandomLetters;
// How many temporary names a writer tries before it gives up.
constexpr int kTempAttempts = 100;

std::string errnoText() { return std::strerror(errno); }

[[noreturn]] void refuse(const std::string& reason) { throw FileFormatError(reason); }

// A folder another user made in a shared folder, met on the way: that user may put and take
// any name in it, at any depth, so all that lies below it is judged as if it lay in the shared
// folder itself.
struct ForeignFolder {
    struct stat shared;    // the shared folder it stands in
    fs::path sharedShown;  // that folder's path and its own, for messages
    fs::path shown;
};

// Where a write lands: the folder reached by walking the path, held open so that what was
// judged is what gets written, and the name in it.
struct Place {
    Fd folder;       // opened O_PATH: good for finding names in it, not for reading it
    fs::path shown;  // the folder's path as the walk reached it, for messages
    std::string name;
    std::optional<ForeignFolder> foreign;  // while the walk is below such a folder
    Rules rules = Rules::Results;
};

// Whether the process has `capability` in its effective set, as root usually has.
bool hasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Whether anyone besides the owner of a file or folder of `mode` may write it: its group or
// others. A named entry of its access list that grants write shows in the group bits, which
// then stand for the list's mask.
bool othersMayWrite(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// Anyone may put a name into a sticky, world-writable folder (the shared temporary folder);
// only its owner, the name's owner and a process with CAP_FOWNER may take one out. For trusted
// files, any folder others may write is one: there they may put a name, and without the sticky
// bit take one out or put theirs in its place.
bool isShared(const struct stat& folder, Rules rules) {
    if (rules == Rules::TrustedFiles && othersMayWrite(folder.st_mode)) return true;
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// Whether something of `owner` in `folder` may be trusted by this process: anything outside a
// shared folder, and there only what the writer or the folder's owner put there.
bool trusted(uid_t owner, const struct stat& folder, Rules rules) {
    return !isShared(folder, rules) || owner == ::geteuid() || owner == folder.st_uid;
}

struct stat statusOf(int fd, const std::string& target) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) refuse("cannot write " + target + ": " + errnoText());
    return info;
}

// The folder whose rules judge what the folder reached holds: the shared folder above another
// user's folder on the way, else that folder itself.
struct stat rulingFolder(const Place& place, const std::string& target) {
    return place.foreign ? place.foreign->shared : statusOf(place.folder.get(), target);
}

fs::path rulingFolderShown(const Place& place) { return place.foreign ? place.foreign->sharedShown : place.shown; }

// What a refusal of another user's file, link or folder tells the writer to do instead.
constexpr std::string_view kUseAFolderOfYourOwn = "; write into a folder of your own";

// Runs `judge` on the place reached. Below another user's folder in a shared folder, every
// refusal ends with what to do, whatever its reason (a FIFO, a permission the system denies):
// that user's folder is no place for the writer's files.
template <class Judge>
auto judgedAt(const Place& place, const Judge& judge) -> decltype(judge()) {
    try {
        return judge();
    } catch (const FileFormatError& e) {
        const std::string reason = e.what();
        if (!place.foreign || reason.ends_with(kUseAFolderOfYourOwn)) throw;
        refuse(reason + std::string(kUseAFolderOfYourOwn));
    }
}

// A path that reaches an open file or folder whatever becomes of its name.
std::string pathOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The names of `path`, in order; a path ending in "/" names a folder, so it ends in ".".
std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> components;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!path.empty() && path.back() == '/') components.push_back(".");
    return components;
}

Fd openFolder(int at, const char* path, const std::string& target) {
    Fd folder(::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) refuse("cannot write " + target + ": " + errnoText());
    return folder;
}

// Starts the walk over again at the root, for an absolute path.
void restartAtRoot(Place& place, const std::string& target) {
    place.folder = openFolder(AT_FDCWD, "/", target);
    place.shown = "/";
    place.foreign.reset();
}

// Walks on to `name` ("." or ".."), a folder as the system finds it. A ".." below another
// user's folder in a shared folder is refused: that user may move the folder meanwhile, and the
// walk would then climb into a folder the path never named.
void stepTo(Place& place, const std::string& name, const std::string& target) {
    if (name == ".." && place.foreign)
        refuse("cannot write " + target + ": \"..\" climbs out of " + place.shown.string() + ", below the folder " +
               place.foreign->shown.string() + " in the shared folder " + place.foreign->sharedShown.string() +
               " that belongs to another user" + std::string(kUseAFolderOfYourOwn));
    place.folder = openFolder(place.folder.get(), name.c_str(), target);
    place.shown /= name;
}

// Walks into the folder `entry` (`status`), named `name` in the folder reached. A folder of
// neither the writer nor the owner of the shared folder that holds it puts all below it in
// that shared folder's rules.
void enterFolder(Place& place, Fd entry, const struct stat& status, const std::string& name, const std::string& target) {
    if (!place.foreign) {
        const struct stat folder = statusOf(place.folder.get(), target);
        if (!trusted(status.st_uid, folder, place.rules))
            place.foreign = ForeignFolder{folder, place.shown, place.shown / name};
    }
    place.folder = std::move(entry);
    place.shown /= name;
}

// What the link `link` (opened O_PATH|O_NOFOLLOW, named `name` in the folder reached) leads
// to. The links are read here rather than by the kernel, so its guard for links in shared
// folders (fs.protected_symlinks, off on some machines) never sees them: its rule is applied
// here, whatever the setting. A link another user planted there must not steer the write to a
// file or folder of the writer's.
std::string linkText(const Place& place, const Fd& link, const std::string& name, const std::string& target) {
    if (!trusted(statusOf(link.get(), target).st_uid, rulingFolder(place, target), place.rules))
        refuse("cannot write " + target + ": the symbolic link " + (place.shown / name).string() + " in the shared folder " +
               rulingFolderShown(place).string() + " belongs to another user" + std::string(kUseAFolderOfYourOwn));
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link.get(), "", text.data(), text.size());
    if (length < 0) refuse("cannot write " + target + ": " + errnoText());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Puts the names the link `link` leads to before the names still to walk, once it is judged.
void followLink(Place& place, const Fd& link, const std::string& name, std::deque<std::string>& rest,
                const std::string& target) {
    const std::string text = linkText(place, link, name, target);
    if (text.front() == '/') restartAtRoot(place, target);
    const std::deque<std::string> more = componentsOf(text);
    rest.insert(rest.begin(), more.begin(), more.end());
}

// A new name below another user's folder in a shared folder: that user could take the result
// away, or put theirs in its place, at any moment.
void refuseNewNameInForeignFolder(const Place& place, const std::string& target) {
    if (place.foreign)
        refuse("cannot write " + target + ": the folder " + place.foreign->shown.string() + " in the shared folder " +
               place.foreign->sharedShown.string() + " belongs to another user" + std::string(kUseAFolderOfYourOwn));
}

// Makes the missing folder `name` in the folder reached, as a plain mkdir there would (the
// umask and a default ACL of its folder apply), where a new name may be made. For trusted files
// it grants write to nobody but its owner, as their files do: whoever else may write in it may
// put their file in place of the writer's.
void makeFolder(const Place& place, const std::string& name, const std::string& target) {
    refuseNewNameInForeignFolder(place, target);
    const mode_t mode = place.rules == Rules::TrustedFiles ? 0755 : 0777;
    if (::mkdirat(place.folder.get(), name.c_str(), mode) != 0 && errno != EEXIST)
        refuse("cannot make the folder " + (place.shown / name).string() + " for " + target + ": " + errnoText());
}

// `target` as a path from the root: a relative one continues the working folder's absolute
// path, so that every folder above it is judged as on an absolute path.
std::string absolutePath(const std::string& target) {
    if (target.front() == '/') return target;
    std::error_code ec;
    const fs::path working = fs::current_path(ec);
    if (ec) refuse("cannot write " + target + ": the working folder: " + ec.message());
    return (working / target).string();
}

// How the walk's refusals name `target`: a relative one with the absolute path walked for it,
// since a folder above the working folder may be what stops the walk.
std::string walkedName(const std::string& target, const std::string& absolute) {
    return target == absolute ? target : target + " (walked from the root as " + absolute + ")";
}

// The place a write to `target` lands on: the path walked one name at a time from the root
// (a relative one from the working folder's absolute path), each symbolic link of it (in the
// folders above as at its end) judged in the folder that holds it and then followed. The name
// at the end need not exist (a dangling link names the file to create). With `Walk::MakingFolders`
// the path names a folder: each one missing on the way is made where a new name may be, and the
// place reached is that folder, with no name.
enum class Walk { ToFile, MakingFolders };

// Walks `place` on through the names `rest`, as placeOf describes.
void walkOn(Place& place, std::deque<std::string> rest, Walk walk, const std::string& target) {
    for (int links = 0; !rest.empty();) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == "." || name == "..") {
            if (rest.empty() && walk == Walk::ToFile) break;
            stepTo(place, name, target);
            continue;
        }
        Fd entry(::openat(place.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        const bool found = entry.valid();
        if (!found && errno != ENOENT && errno != ENOTDIR) refuse("cannot write " + target + ": " + errnoText());
        struct stat status {};
        if (found) status = statusOf(entry.get(), target);
        const mode_t mode = status.st_mode;
        if (S_ISLNK(mode)) {
            if (++links > kMaxLinks) refuse("cannot write " + target + ": " + std::strerror(ELOOP));
            followLink(place, entry, name, rest, target);
        } else if (walk == Walk::ToFile && rest.empty() && (found || errno == ENOENT)) {
            place.name = name;
            return;
        } else if (walk == Walk::MakingFolders && !found && errno == ENOENT) {
            makeFolder(place, name, target);
            rest.push_front(name);
        } else if (!S_ISDIR(mode)) {
            refuse("no directory " + (place.shown / name).string() + " for " + target);
        } else {
            enterFolder(place, std::move(entry), status, name, target);
        }
    }
    if (walk == Walk::MakingFolders) return;
    refuse(target + " is a directory");  // it ends in ".", ".." or a link to "/"
}

Place placeOf(const std::string& path, Rules rules, Walk walk = Walk::ToFile) {
    if (path.empty()) refuse("cannot write a file without a name: the path is empty");
    const std::string absolute = absolutePath(path);
    const std::string target = walkedName(path, absolute);
    Place place;
    place.rules = rules;
    restartAtRoot(place, target);
    judgedAt(place, [&] { walkOn(place, componentsOf(absolute), walk, target); });
    return place;
}

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// Why this process may not write: the system's error (errno) and its text.
struct WriteRefusal {
    int error;
    std::string reason;
};

// Why this process may not write `path` (with `access`, W_OK and maybe X_OK) in `folder`: the
// system's rule, and, since that rule lets root write anything, a missing write permission bit
// (which stands for EACCES).
std::optional<WriteRefusal> writeRefusal(int folder, const std::string& path, int access) {
    if (::faccessat(folder, path.c_str(), access, AT_EACCESS) != 0) return WriteRefusal{errno, errnoText()};
    struct stat info {};
    if (::fstatat(folder, path.c_str(), &info, 0) == 0 && (info.st_mode & 0222) == 0)
        return WriteRefusal{EACCES, "it is write-protected"};
    return std::nullopt;
}

// A file found at a place, opened O_PATH (never through a link), as it was when found: what the
// replacement takes over is read from this very file.
struct FoundFile {
    Fd file;
    struct stat status;
};

// The file at `place` as it is now; nothing when there is none yet.
std::optional<FoundFile> fileAt(const Place& place, const std::string& target) {
    Fd file(::openat(place.folder.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid() && errno == ENOENT) return std::nullopt;
    if (!file.valid()) refuse("cannot write " + target + ": " + errnoText());
    const struct stat status = statusOf(file.get(), target);
    return FoundFile{std::move(file), status};
}

// The rename over `file` that a sticky folder will refuse, refused before anything is written;
// and, in a shared folder (or below another user's folder in one), any other user's file but
// the shared folder owner's, whatever the writer may do: the result would be given to that
// user, who could then change it at will.
void refuseAnotherUsersFile(const Place& place, const struct stat& file, const std::string& target) {
    const struct stat folder = statusOf(place.folder.get(), target);
    const uid_t writer = ::geteuid();
    if ((folder.st_mode & S_ISVTX) && file.st_uid != writer && folder.st_uid != writer && !hasCapability(CAP_FOWNER))
        refuse("cannot write " + target + ": it belongs to another user, and the sticky folder " + place.shown.string() +
               " lets only its owner or the file's replace it" + std::string(kUseAFolderOfYourOwn));
    if (!trusted(file.st_uid, rulingFolder(place, target), place.rules))
        refuse("cannot write " + target + ": it belongs to another user in the shared folder " +
               rulingFolderShown(place).string() + ", who would then own the result" + std::string(kUseAFolderOfYourOwn));
}

// The file a write to `place` replaces, as it is now (nothing for a new one), once everything
// that would refuse the write is ruled out. Its owner, mode, access list and attributes are the
// ones carried over.
std::optional<FoundFile> replaceableFile(const Place& place, const std::string& target) {
    return judgedAt(place, [&] {
        std::optional<FoundFile> file = fileAt(place, target);
        const mode_t mode = file ? file->status.st_mode : 0;
        if (file && S_ISDIR(mode)) refuse(target + " is a directory");
        if (file && !S_ISREG(mode)) refuse(target + " is " + kindOf(mode) + ", not a regular file");
        if (const auto refusal = writeRefusal(AT_FDCWD, pathOfDescriptor(place.folder.get()), W_OK | X_OK))
            refuse("cannot write in directory " + place.shown.string() + ": " + refusal->reason);
        if (!file) {
            refuseNewNameInForeignFolder(place, target);
            return file;
        }
        if (const auto refusal = writeRefusal(place.folder.get(), place.name, W_OK))
            refuse("cannot write " + target + ": " + refusal->reason);
        refuseAnotherUsersFile(place, file->status, target);
        return file;
    });
}

// The name `name` in the folder `place` reached, judged as that place is.
Place beside(const Place& place, const std::string& name) {
    Fd folder(::fcntl(place.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) refuse("cannot write " + (place.shown / name).string() + ": " + errnoText());
    return {std::move(folder), place.shown, name, place.foreign, place.rules};
}

// The start of `name` that leaves room for a temporary name's additions within the folder's
// longest name, cut before a UTF-8 continuation byte so that the name stays readable.
std::string nameStartWithin(const std::string& name, int folder) {
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t room = (longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX) - kTempNameExtra;
    if (name.size() <= room) return name;
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// What every temporary name for files at `place` starts with; the random letters follow.
std::string tempPrefix(const Place& place) {
    std::string prefix = ".";
    prefix += nameStartWithin(place.name, place.folder.get());
    prefix += ".tmp-";
    return prefix;
}

bool isTempName(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + kRandomLetters && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return kLetters.find(c) != std::string_view::npos; });
}

// Whether `name` at `place` still names the open file `fd`.
bool stillNamed(const Place& place, const std::string& name, int fd) {
    struct stat named {}, open {};
    return ::fstatat(place.folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// The names in the folder of `place` that start like its temporary files.
std::vector<std::string> tempNamesAt(const Place& place) {
    std::vector<std::string> names;
    Fd listing(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), ::closedir);
    if (!dir) return names;
    listing.release();
    const std::string prefix = tempPrefix(place);
    while (const dirent* entry = ::readdir(dir.get()))
        if (isTempName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    return names;
}

// The temporary file `name`, opened to take its lock: read-only, else write-only (one killed
// just before its rename has the mode of a target its owner may only write), never truncated.
// Nothing where neither is allowed.
Fd openCandidate(const Place& place, const std::string& name) {
    constexpr int kHow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd file(::openat(place.folder.get(), name.c_str(), O_RDONLY | kHow));
    if (!file.valid()) file = Fd(::openat(place.folder.get(), name.c_str(), O_WRONLY | kHow));
    return file;
}

// Removes the temporary file `name` when its writer is gone: a writer holds the lock on its
// temporary file from its creation until the rename, and the system drops the lock with the
// writer however it ends. Only a regular file of this user's is touched, never through a link.
void removeIfAbandoned(const Place& place, const std::string& name) {
    struct stat seen {};
    if (::fstatat(place.folder.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != ::geteuid())
        return;
    const Fd file = openCandidate(place, name);
    if (!file.valid() || !stillNamed(place, name, file.get())) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer is at work
    // The name may have been given to another file between the look and the lock.
    if (stillNamed(place, name, file.get())) ::unlinkat(place.folder.get(), name.c_str(), 0);
}

// The temporary files of writers to `place` that were killed before they could remove them.
void removeAbandonedTemps(const Place& place) {
    for (const std::string& name : tempNamesAt(place)) removeIfAbandoned(place, name);
}

// A unique, empty file beside the target, open for writing and locked (flock: the lock belongs
// to this open file, so another descriptor of it closed meanwhile keeps it): same file system,
// so the rename is atomic. It is the writer's alone (0600) until it is handed over just before
// the rename, so that only the writer's own processes can open it and hold its lock: no other
// user can make the write wait, nor keep a killed writer's file from the clean-up.
struct TempFile {
    std::string name;
    Fd fd;
};

// 0, or why the lock on `fd` cannot be had at once (EWOULDBLOCK: another holds it).
int lockAtOnce(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

TempFile makeTempBeside(const Place& place, const std::string& target) {
    const std::string prefix = tempPrefix(place);
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1);
    std::string reason = std::strerror(EEXIST);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = prefix;
        for (std::size_t i = 0; i < kRandomLetters; ++i) name += kLetters[letter(random)];
        Fd fd(::openat(place.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid() && errno == EEXIST) continue;
        if (!fd.valid()) refuse("Cannot write " + target + ": " + errnoText());
        const int error = lockAtOnce(fd.get());
        // Another writer's clean-up may have taken it between its creation and the lock.
        const bool named = stillNamed(place, name, fd.get());
        if (error == 0 && named) return {name, std::move(fd)};
        if (error == 0) continue;
        // Locked by another before this writer could: given up rather than waited for.
        if (named) ::unlinkat(place.folder.get(), name.c_str(), 0);
        if (error != EWOULDBLOCK) refuse("Cannot write " + target + ": " + std::strerror(error));
        reason = "another process locked each temporary file made for it";
    }
    refuse("Cannot write " + target + ": " + reason);
}

// The process's umask, as the system reports it (Linux 4.7 on); learning it otherwise means
// setting it, which is process-wide and races with the other threads' files. Where the system
// does not say, 077: the new file stays the writer's alone.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 077;
}

// An access control list, freed with it.
using AccessList = std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)>;

// The access list of `type` of the file or folder `path`. A file system without access lists
// (ramfs, FAT, many network mounts) gives the one its mode stands for, and no default one: a
// write there keeps the mode, as every other write does.
AccessList accessListOf(const std::string& path, acl_type_t type, const std::string& target) {
    AccessList list(::acl_get_file(path.c_str(), type), ::acl_free);
    if (!list && errno == ENOTSUP) {
        struct stat status {};
        if (type == ACL_TYPE_DEFAULT) list.reset(::acl_init(0));
        else if (::stat(path.c_str(), &status) == 0) list.reset(::acl_from_mode(status.st_mode));
    }
    if (!list) refuse("Cannot write " + target + ": its access list cannot be read: " + errnoText());
    return list;
}

// Calls `use` with each entry of `list` and its tag.
void forEachEntry(acl_t list, const std::function<void(acl_entry_t, acl_tag_t)>& use) {
    acl_entry_t entry{};
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) == 0) use(entry, tag);
    }
}

// Turns a folder's default access list into the one a file created there with `0666` gets, as
// the system does for a plain creation: the owner, the group class (the mask, else the group
// entry) and others lose what `0666` does not grant, execute; the umask plays no part.
void maskForCreation(acl_t list) {
    bool masked = false;
    forEachEntry(list, [&](acl_entry_t, acl_tag_t tag) { masked = masked || tag == ACL_MASK; });
    forEachEntry(list, [&](acl_entry_t entry, acl_tag_t tag) {
        acl_permset_t permissions{};
        if ((tag == ACL_USER_OBJ || tag == ACL_OTHER || tag == (masked ? ACL_MASK : ACL_GROUP_OBJ)) &&
            ::acl_get_permset(entry, &permissions) == 0) {
            ::acl_delete_perm(permissions, ACL_EXECUTE);
            ::acl_set_permset(entry, permissions);
        }
    });
}

// Cuts the owning group's entry of `list` down to what others get: the file's group is then not
// the one those rights were given to, but the writer's.
void grantTheGroupNoMoreThanOthers(acl_t list) {
    acl_entry_t group{};
    acl_permset_t others{}, granted{};
    forEachEntry(list, [&](acl_entry_t entry, acl_tag_t tag) {
        if (tag == ACL_OTHER) ::acl_get_permset(entry, &others);
        if (tag == ACL_GROUP_OBJ) group = entry;
    });
    if (!others || !group || ::acl_get_permset(group, &granted) != 0) return;
    for (const acl_perm_t permission : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
        if (::acl_get_perm(others, permission) != 1) ::acl_delete_perm(granted, permission);
    ::acl_set_permset(group, granted);
}

// The `user.` extended attributes of the file at `from`, given to `fd`. A file system that
// takes none has none to give.
void copyUserAttributes(const std::string& from, int fd, const std::string& target) {
    const auto fail = [&] { refuse("Cannot write " + target + ": its extended attributes cannot be kept: " + errnoText()); };
    const auto read = [&](const std::function<ssize_t(char*, std::size_t)>& get) {
        std::string bytes(static_cast<std::size_t>(std::max<ssize_t>(get(nullptr, 0), 0)), '\0');
        const ssize_t length = get(bytes.data(), bytes.size());
        if (length < 0) fail();
        bytes.resize(static_cast<std::size_t>(length));
        return bytes;
    };
    if (::listxattr(from.c_str(), nullptr, 0) < 0 && errno == ENOTSUP) return;
    const std::string names = read([&](char* into, std::size_t size) { return ::listxattr(from.c_str(), into, size); });
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        if (name.rfind("user.", 0) != 0) continue;
        const std::string value =
            read([&](char* into, std::size_t size) { return ::getxattr(from.c_str(), name.c_str(), into, size); });
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && errno != ENOTSUP) fail();
    }
}

// The replaced file's owner and group where the process may give them (root may; otherwise
// the group alone, where the writer belongs to it); whether the file now has that group.
bool takeOwners(int fd, const struct stat& replaced) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if (now.st_uid == replaced.st_uid && now.st_gid == replaced.st_gid) return true;
    return ::fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
}

// What the replaced file carries, given to the temporary file but for its access list, which
// is returned: its `user.` attributes first, while the file is still the writer's alone, then
// its owners. Through the descriptors: whoever else may write in the folder cannot swap the
// names meanwhile.
AccessList takeOver(int fd, const FoundFile& replaced, const std::string& target) {
    const std::string from = pathOfDescriptor(replaced.file.get());
    copyUserAttributes(from, fd, target);
    AccessList access = accessListOf(from, ACL_TYPE_ACCESS, target);
    if (!takeOwners(fd, replaced.status)) grantTheGroupNoMoreThanOthers(access.get());
    return access;
}

// The access list a plain creation in the folder of `place` gives a new file: the folder's
// default list, masked by `0666`, where it has one; else the one `0666` less the umask stands for.
AccessList whatACreationGets(const Place& place, const std::string& target) {
    AccessList inherited = accessListOf(pathOfDescriptor(place.folder.get()), ACL_TYPE_DEFAULT, target);
    if (::acl_entries(inherited.get()) > 0) {
        maskForCreation(inherited.get());
        return inherited;
    }
    return AccessList(::acl_from_mode(0666 & ~processUmask()), ::acl_free);
}

// Gives `fd` the access list `list` and the permission bits it stands for (set-ID bits are never
// carried over: a file written by another user must not become a set-ID file of that user).
// One step: a list is set whole, which sets the bits too, wherever either the list has named
// entries or the file carries some, those its folder's default list gave it; only the bits
// are set where neither has any, as on a file system without access lists.
void giveAccessList(int fd, acl_t list, const std::string& target) {
    mode_t mode = 0;
    if (::acl_equiv_mode(list, &mode) == 0 && ::acl_extended_fd(fd) != 1) {
        if (::fchmod(fd, mode & 0777) != 0) refuse("Cannot write " + target + ": " + errnoText());
        return;
    }
    if (::acl_set_fd(fd, list) != 0) refuse("Cannot write " + target + ": its access list cannot be kept: " + errnoText());
}

// Takes write away from all but the owner in `list`: the owning group, named users and groups,
// the mask and others.
void grantWriteToTheOwnerAlone(acl_t list) {
    forEachEntry(list, [](acl_entry_t entry, acl_tag_t tag) {
        acl_permset_t permissions{};
        if (tag != ACL_USER_OBJ && ::acl_get_permset(entry, &permissions) == 0) {
            ::acl_delete_perm(permissions, ACL_WRITE);
            ::acl_set_permset(entry, permissions);
        }
    });
}

// Hands the complete temporary file over, just before the rename: what the file it replaces
// carries, or for a new file what a plain creation there gives; a trusted file, without write for
// all but its owner. It never widens the file: from its creation (0600; the named entries of its
// folder's default list masked to nothing) to the rename, no step grants any user or group but the
// writer more than the finished target will (its owner, given the file first, may give itself any
// right anyway). So the permission bits and the access list are given last and together: the named
// entries inherited from the folder never take effect, and a writer killed at any step leaves no
// file that another user could open where they could not open the target. A list that cannot be set
// fails the write.
void handOver(int fd, const Place& place, const std::optional<FoundFile>& replaced, const std::string& target) {
    const AccessList list = replaced ? takeOver(fd, *replaced, target) : whatACreationGets(place, target);
    if (place.rules == Rules::TrustedFiles) grantWriteToTheOwnerAlone(list.get());
    giveAccessList(fd, list.get(), target);
}

void syncFile(int fd, const std::string& target) {
    if (::fsync(fd) != 0) refuse("Cannot write " + target + ": " + errnoText());
}

// Refuses to go on with the temporary file `temp` once its name no longer leads to it: the file
// renamed into place must be the one written.
void refuseAnotherFileAt(const Place& place, const std::string& name, const TempFile& temp, const std::string& target) {
    if (!stillNamed(place, name, temp.fd.get()))
        refuse("Cannot write " + target + ": another file took the place of its temporary file " +
               (place.shown / temp.name).string());
}

// Writes the result through `temp`, flushes it, hands it over and renames it over the file at
// `place`, judged again on that file as it is now.
void completeReplacement(const Place& place, const TempFile& temp, const std::function<void(const std::string&)>& write,
                         const std::string& target) {
    write(pathOfDescriptor(temp.fd.get()));
    syncFile(temp.fd.get(), target);
    handOver(temp.fd.get(), place, replaceableFile(place, target), target);
    refuseAnotherFileAt(place, temp.name, temp, target);
    if (::renameat(place.folder.get(), temp.name.c_str(), place.folder.get(), place.name.c_str()) != 0)
        refuse("Cannot write " + target + ": " + errnoText());
    refuseAnotherFileAt(place, place.name, temp, target);
}

// Removes the temporary file `temp` of a write that failed, where its name still leads to it.
void removeTemp(const Place& place, const TempFile& temp) {
    if (stillNamed(place, temp.name, temp.fd.get())) ::unlinkat(place.folder.get(), temp.name.c_str(), 0);
}

// Why someone besides its owner may change the file `status` describes; nothing where nobody may.
std::optional<std::string> whoElseMayChange(const struct stat& status) {
    if (othersMayWrite(status.st_mode)) return "users besides its owner may write it";
    if (status.st_nlink > 1) return "other names (hard links) lead to it";
    return std::nullopt;
}

// Whether the file `file` lies in the folder `folder` of its own owner, which no one else may
// write: its owner rules there as the folder's owner, whom the walk trusts already.
bool inItsOwnersFolder(const struct stat& file, const struct stat& folder) {
    return folder.st_uid == file.st_uid && !othersMayWrite(folder.st_mode);
}

// Why no file of the writer's alone can take the place of the file `file` at `place`: it is
// another user's in their own folder, or its folder refuses the writer's write there (EACCES,
// EPERM, EROFS, or no write permission bit) as a replacement's own check would; nothing where
// neither holds.
std::optional<std::string> whyIrreplaceable(const Place& place, const struct stat& file) {
    if (file.st_uid != ::geteuid()) return "it belongs to the owner of its folder";
    const auto refusal = writeRefusal(AT_FDCWD, pathOfDescriptor(place.folder.get()), W_OK | X_OK);
    if (!refusal || (refusal->error != EACCES && refusal->error != EPERM && refusal->error != EROFS))
        return std::nullopt;
    return "its folder cannot be written: " + refusal->reason;
}

// Refuses a file found at a fixed name unless it is the writer's alone: a regular file of its
// own with no other name, as its own earlier run left it.
void refuseUnlessTheWritersOwn(const struct stat& file, const std::string& shown) {
    if (S_ISDIR(file.st_mode)) refuse(shown + " is a directory");
    if (!S_ISREG(file.st_mode)) refuse(shown + " is " + kindOf(file.st_mode) + ", not a regular file");
    if (file.st_uid != ::geteuid())
        refuse("cannot write " + shown + ": it belongs to another user" + std::string(kUseAFolderOfYourOwn));
    if (file.st_nlink != 1) refuse("cannot write " + shown + ": it has other names (hard links) that would lead to it");
}

// The file of the fixed name at `at` (a download's ".part", the lock file), open for reading
// and writing and the writer's alone (0600), never through a link: created exclusively where it
// is missing; where a file is there, it is opened only once judged the writer's own, and judged
// again on the descriptor opened, so another user's file is never opened for writing.
Fd openOwnFile(const Place& at, const std::string& shown) {
    return judgedAt(at, [&]() -> Fd {
        for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
            Fd created(
                ::openat(at.folder.get(), at.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (created.valid()) return created;
            if (errno != EEXIST) refuse("Cannot write " + shown + ": " + errnoText());
            const std::optional<FoundFile> found = fileAt(at, shown);
            if (!found) continue;  // removed since: made anew
            refuseUnlessTheWritersOwn(found->status, shown);
            Fd file(::open(pathOfDescriptor(found->file.get()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (!file.valid()) refuse("Cannot write " + shown + ": " + errnoText());
            refuseUnlessTheWritersOwn(statusOf(file.get(), shown), shown);
            if (::fchmod(file.get(), 0600) != 0) refuse("Cannot write " + shown + ": " + errnoText());
            return file;
        }
        refuse("Cannot write " + shown + ": " + std::strerror(EEXIST));
    });
}

// The temporary file of the fixed name `name` beside the file at `place`, judged as a write
// there would be, the writer's own (openOwnFile) and emptied.
TempFile openFixedTemp(const Place& place, const std::string& name) {
    const Place at = beside(place, name);
    const std::string shown = (at.shown / name).string();
    replaceableFile(at, shown);
    Fd fd = openOwnFile(at, shown);
    if (::ftruncate(fd.get(), 0) != 0) refuse("Cannot write " + shown + ": " + errnoText());
    return {name, std::move(fd)};
}

}  // namespace

std::optional<std::string> replacement_problem(const std::string& target) {
    try {
        replaceableFile(placeOf(target, Rules::Results), target);
    } catch (const FileFormatError& e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<TrustedFile> open_trusted_file(const std::string& target) {
    const Place place = placeOf(target, Rules::TrustedFiles);
    return judgedAt(place, [&]() -> std::optional<TrustedFile> {
        if (place.foreign) refuseNewNameInForeignFolder(place, target);
        const std::optional<FoundFile> found = fileAt(place, target);
        if (!found) return std::nullopt;
        const mode_t mode = found->status.st_mode;
        if (S_ISDIR(mode)) refuse(target + " is a directory");
        if (!S_ISREG(mode)) refuse(target + " is " + kindOf(mode) + ", not a regular file");
        Fd file(::open(pathOfDescriptor(found->file.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (!file.valid()) refuse("cannot read " + target + ": " + errnoText());
        const struct stat status = statusOf(file.get(), target);
        if (!trusted(status.st_uid, rulingFolder(place, target), place.rules))
            refuse("cannot use " + target + ": it belongs to another user in the shared folder " +
                   rulingFolderShown(place).string() + std::string(kUseAFolderOfYourOwn));
        const std::optional<std::string> others = whoElseMayChange(status);
        if (!others) return TrustedFile{std::move(file), false, std::nullopt};
        if (status.st_uid != ::geteuid() && !inItsOwnersFolder(status, rulingFolder(place, target)))
            refuse("cannot use " + target + ": it belongs to another user, and " + *others +
                   std::string(kUseAFolderOfYourOwn));
        return TrustedFile{std::move(file), true, whyIrreplaceable(place, status)};
    });
}

void replace_file_atomically(const std::string& target, const std::function<void(const std::string&)>& write,
                             Rules rules) {
    const Place place = placeOf(target, rules);
    replaceableFile(place, target);
    removeAbandonedTemps(place);
    const TempFile temp = makeTempBeside(place, target);
    try {
        completeReplacement(place, temp, write, target);
    } catch (...) {
        removeTemp(place, temp);
        throw;
    }
}

void replace_file_through(const std::string& target, const std::string& temp_name,
                          const std::function<void(const std::string&)>& write, Rules rules) {
    const Place place = placeOf(target, rules);
    replaceableFile(place, target);
    const TempFile temp = openFixedTemp(place, temp_name);
    try {
        completeReplacement(place, temp, write, target);
    } catch (...) {
        struct stat written {}, kept {};
        const bool holdsPart = ::fstat(temp.fd.get(), &written) == 0 && written.st_size > 0;
        if (!holdsPart || ::fstatat(place.folder.get(), place.name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0)
            removeTemp(place, temp);
        throw;
    }
}

void make_folders(const std::string& folder, Rules rules) { placeOf(folder, rules, Walk::MakingFolders); }

detail::Fd open_lock_file(const std::string& target, Rules rules) {
    const Place place = placeOf(target, rules);
    replaceableFile(place, target);
    return openOwnFile(place, target);
}

void replace_file_with(const std::string& target, std::initializer_list<std::string_view> parts) {
    replace_file_atomically(target, [&](const std::string& temp) { write_file_parts(temp, parts, target); });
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
