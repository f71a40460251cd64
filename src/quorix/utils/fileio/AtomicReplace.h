#pragma once
// Writers never truncate their target in place: a write cut short (disk full, a file-size
// limit, a crash) must leave the previous good file where it was.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "FileDescriptor.h"

namespace quorix::FileIO {

// The rules a write, or a read, follows. `Results` (the default): those below, for a result
// others take up as any file. `TrustedFiles`, for a file this process trusts once it is there,
// such as a model it runs: a folder that anyone besides its owner may write (its group's or
// others' write permission) counts as a shared folder, sticky or not, since whoever may write
// there may put a file or a link of theirs in place of a name; and a file written grants write
// to nobody but its owner, whatever the file it replaces, the umask or the folder's default
// access list would grant.
enum class Rules { Results, TrustedFiles };

// Why a result cannot be written at `target`, found without writing anything; nothing when it
// can. The path is walked one name at a time from the root (a relative one from the working
// folder's absolute path) and every symbolic link on it, in the folders
// above as at its end, is followed where it stands; in a sticky, world-writable folder (the
// shared temporary folder), only a link that belongs to the writer or to the folder's owner is
// followed, as the kernel's guard for such folders would (fs.protected_symlinks), whatever that
// guard's setting. A folder of neither the writer nor the shared folder's owner, met in a shared
// folder, is that other user's to fill: all below it, at any depth, is judged as if it lay in
// the shared folder itself, and a new name there is refused, as is a ".." below it (that user
// may move their folder while the path is walked). Refused: an empty path, a
// directory, anything else that is not a regular file (FIFO, socket, device), a missing folder,
// a name the system refuses (too long), a file or folder that may not be written, a file of
// another user that a sticky folder would not let this process replace, and, in a shared
// folder, a file of neither the writer nor the folder's owner, whatever the writer may do
// (root would hand its result to that user). A file or folder
// without any write permission bit counts as one that may not be written even for a process
// the system would let write it (root): its owner protected it.
std::optional<std::string> replacement_problem(const std::string& target);

// A file open_trusted_file opened.
struct TrustedFile {
    detail::Fd fd;
    // Someone besides its owner may change what it holds: its group or others may write it (an
    // entry of its access list granting write shows in its group bits), or it has other names
    // (hard links). Only the writer's own file comes so, which the writer may replace with one of
    // its own alone, or another user's in a folder of theirs that no one else may write; what is
    // read from it may differ from what is read next.
    bool othersMayChange = false;
    // Where others may change it, why no file of the writer's alone can take its place here:
    // "its folder cannot be written: REASON" (the system refuses the writer a write in the folder
    // it lies in, with EACCES, EPERM or EROFS, or that folder has no write permission bit), or
    // "it belongs to the owner of its folder" (another user's). Nothing where the writer may
    // replace it.
    std::optional<std::string> irreplaceable;
};

// The file at `target` open for reading, where there is one (nothing where there is none),
// judged by the rules for trusted files (`Rules::TrustedFiles`) on the very descriptor
// returned, so that what is read is what was judged. Refused (FileFormatError): a file reached
// through a link the walk refuses, below another user's folder in a shared folder, another
// user's file in a shared folder, another user's file that someone besides its owner may change
// unless it lies in a folder of that user's that no one else may write (an administrator's),
// and anything but a regular file. No write permission is needed: a read-only folder serves.
std::optional<TrustedFile> open_trusted_file(const std::string& target);

// Calls `write` with a path to a new, empty temporary file beside the file `target` leads to
// (the end of its chain of symbolic links, so the links keep leading to the result), flushes
// it to disk and renames it over that file, which must pass `replacement_problem`; the folder
// walked to is held open from the check to the rename, so what was judged is what is written.
// The path reaches the temporary file itself whatever happens meanwhile to the names in its
// folder, and the file renamed is that file, or the write fails. The temporary file is the
// writer's alone (0600) until, complete and flushed, it takes what the file it replaces
// carries, judged on that file as it is then: its `user.` extended attributes where the file
// system takes them, its owner and group where the process may give them (root may), then its
// permission bits and its access list (ACL) in one step, so that no step grants another user
// more than the finished target will; a list that cannot be kept fails the write. Where the
// group cannot be kept, the owning group gets no more than others. A new file gets what a plain
// creation in its folder gives: the folder's default ACL masked by 0666 where it has one, else
// 0666 less the umask; with `Rules::TrustedFiles`, either without write for all but the owner.
// When `write` throws or the file cannot be completed, the temporary file is removed, the target
// is left as it was and the failure propagates. The temporary file is locked from its creation
// to the rename, a lock never waited for (a file another process locked first is given up for
// another name); before it is made, the temporary files of this target's naming that this
// user's killed writers left in the folder (their lock free) are removed.
void replace_file_atomically(const std::string& target, const std::function<void(const std::string& temp_path)>& write,
                             Rules rules = Rules::Results);

// Replaces `target` as replace_file_atomically does, through the temporary file of the fixed
// name `temp_name` beside the file `target` leads to: judged as a write to that name would be,
// never opened through a link, created exclusively, or, when it is there already, opened and
// emptied only where it is the writer's own regular file with no other name (another user's is
// refused, never written), and not locked (the caller keeps writers to one target apart). When the write fails it is removed,
// unless it holds part of the result and a file stands at the target: then it stays beside it.
void replace_file_through(const std::string& target, const std::string& temp_name,
                          const std::function<void(const std::string& temp_path)>& write, Rules rules = Rules::Results);

// Makes the folders missing on the way to `folder`, each as a plain mkdir there would (umask,
// default ACL), with `Rules::TrustedFiles` without write for all but the owner (0755 less the
// umask), the path walked and judged as replacement_problem walks it; a folder that would be a
// new name below another user's folder in a shared folder is refused. Folders there already are
// left as they are.
void make_folders(const std::string& folder, Rules rules = Rules::Results);

// The file `target`, open for reading and writing so that it can be locked (flock), judged as
// replacement_problem judges a write there, never through a link at its end, and the writer's
// alone (0600), so that no other user can open it to hold the lock: created so where it is
// missing; one there already is taken only where it is the writer's own regular file with no
// other name, and made 0600.
detail::Fd open_lock_file(const std::string& target, Rules rules = Rules::Results);

// Replaces `target` (as replace_file_atomically does) with a file of `parts`, one after another.
void replace_file_with(const std::string& target, std::initializer_list<std::string_view> parts);

// Writes `parts`, one after another, over the content of the existing file at `path` (as the
// temporary file `write` above is given); a failure names `target` and the system's reason
// ("Cannot write TARGET: No space left on device").
void write_file_parts(const std::string& path, std::initializer_list<std::string_view> parts, const std::string& target);

}  // namespace quorix::FileIO
