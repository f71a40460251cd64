#pragma once
// A reader parses hostile files with third-party codecs; one that a file took over must not
// reach past the file it reads. Each reader confines itself before it opens the file: it may
// read that file, hold memory, start threads and send its reply, and nothing else (no other
// process to signal, trace, read or start, no other file to open, no file to write, rename or
// remove, no connection).

#include <sys/stat.h>

namespace quorix::FileIO::reader {

// Whether the kernel has Landlock, which confines what a process may open by path. Throws
// std::runtime_error when the kernel's answer is refused (neither ENOSYS nor EOPNOTSUPP).
bool kernelHasLandlock();

// Whether this process may read the file it opened, as fstat gives it: any file until it
// confined itself, then only the file of its rule (none without one). A name swapped between
// the rule and the open leads to another file, which a kernel without Landlock would open.
bool mayRead(const struct stat& opened);

// Confines the calling process, and the threads it starts from then on, for good: every
// system call outside what a reader needs fails with EPERM. Where the kernel has Landlock, the
// process may open `file` (a regular file's descriptor opened with O_PATH, -1 for none) to read it, and no
// other file (under the sanitizers, its own /proc entries too, which their runtime reads); nor
// may it reach another process's memory or environment through /proc. Without Landlock every file stays open to
// reading. The calling process must have no other thread. Throws std::runtime_error when the
// confinement cannot be put in place: `file` is no regular file, or Landlock's version query is
// refused (kernelHasLandlock).
void confineToReading(int file = -1);

}  // namespace quorix::FileIO::reader
