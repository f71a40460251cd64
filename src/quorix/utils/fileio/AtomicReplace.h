#pragma once
// Writers never truncate their target in place: a write cut short (disk full, a file-size
// limit, a crash) must leave the previous good file where it was.

#include <functional>
#include <string>

namespace quorix::FileIO {

// Calls `write` with the path of a new temporary file in the target's directory, flushes it
// to disk and renames it over `target`. When `write` throws or the file cannot be completed,
// the temporary file is removed, `target` is left as it was and the failure propagates.
void replace_file_atomically(const std::string& target, const std::function<void(const std::string& temp_path)>& write);

}  // namespace quorix::FileIO
