#pragma once
// A reader parses hostile files with third-party codecs; one that a file took over must not
// reach past the file it reads. Each reader confines itself before it opens the file: it may
// read files, hold memory, start threads and send its reply, and nothing else (no other
// process to signal, trace or start, no file to write, rename or remove, no connection).

namespace quorix::FileIO::reader {

// Confines the calling process, and the threads it starts from then on, for good: every
// system call outside what a reader needs fails with EPERM. The calling process must have no
// other thread. Throws std::runtime_error when the confinement cannot be put in place.
void confineToReading();

}  // namespace quorix::FileIO::reader
