#pragma once
// What every fuzz target shares: the input handed to a reader as a file (readers take
// paths), the values read looked at the way the window looks at them, and the rule for what
// counts as a finding.
//
// A reader that refuses a file throws quorix::FileIO::FileFormatError: that is the clean
// outcome and is caught here. Everything else is a finding and ends the run: a crash or a
// sanitizer report, and also any other exception, which means damage got past the reader's
// checks into code that did not expect it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FileIO.h"
#include "HostValue.h"

namespace oculane::fuzz {

// Writes the input as the file `name` in this process's own scratch folder (under $TMPDIR)
// and returns its path. The folder goes when the process ends normally.
std::string inputFile(const std::uint8_t* data, std::size_t size, const std::string& name);

// Reads every element of each array the value holds (nested mappings and curve records
// included), through their views, as the window does when it shows them.
void lookAt(const HostValue& value);

// The (frames, rows, A-scans) of the volume loaded before, which a record is checked against.
inline const Shape kLoadedVolume{4, 6, 5};

// A curve record as the segmentation load takes it: checked against the loaded volume, then
// every array read.
void lookAtRecord(CurveRecord record);

template <class Read>
void readOrRefuse(Read&& read) {
    try {
        read();
    } catch (const quorix::FileIO::FileFormatError&) {
    }
}

}  // namespace oculane::fuzz
