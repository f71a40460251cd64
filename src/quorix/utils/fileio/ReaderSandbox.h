#pragma once
// A reader parses hostile files with third-party codecs; one that a file took over must not
// reach past the file it reads. Each reader confines itself before it opens the file: it may
// read that file, hold memory, start threads and send its reply, and nothing else (no other
// process to signal, trace, read or start, no other file to open, no file to write, rename or
// remove, no connection).

namespace quorix::FileIO::reader {

// Whether the kernel has Landlock, which confines what a process may open by path.
bool kernelHasLandlock();

// Confines the calling process, and the threads it starts from then on, for good: every
// system call outside what a reader needs fails with EPERM. Where the kernel has Landlock, the
// process may open `file` (a descriptor opened with O_PATH, -1 for none) to read it, and no
// other file (under the sanitizers, its own /proc entries too, which their runtime reads); nor
// may it reach another process's memory or environment through /proc. Without Landlock every file stays open to
// reading. The calling process must have no other thread. Throws std::runtime_error when the
// confinement cannot be put in place.
void confineToReading(int file = -1);

}  // namespace quorix::FileIO::reader
