#pragma once
// Writers never truncate their target in place: a write cut short (disk full, a file-size
// limit, a crash) must leave the previous good file where it was.

#include <functional>
#include <optional>
#include <string>

namespace quorix::FileIO {

// Why a result cannot be written at `target`, found without writing anything; nothing when it
// can. A symbolic link is followed to the end of its chain, which is what gets written. Refused:
// a directory, anything else that is not a regular file (FIFO, socket, device), a missing
// folder, and a file or folder that may not be written. A file or folder without any write
// permission bit counts as one that may not be written even for a process the system would let
// write it (root): its owner protected it.
std::optional<std::string> replacement_problem(const std::string& target);

// Calls `write` with the path of a new temporary file beside the file `target` leads to (the
// end of its chain of symbolic links, so the links keep leading to the result), flushes it to
// disk and renames it over that file, which must pass `replacement_problem`. The new file
// takes the permission bits of the file it replaces, and its group where the process may
// give it; a new file has the mode of a plainly created one. When `write` throws or the file
// cannot be completed, the temporary file is removed, the target is left as it was and the
// failure propagates.
void replace_file_atomically(const std::string& target, const std::function<void(const std::string& temp_path)>& write);

}  // namespace quorix::FileIO
