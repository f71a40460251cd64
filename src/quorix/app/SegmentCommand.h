#pragma once
// quorix-host --segment IN.npy OUT.json [--sparse] [--package DIR]: the extension's headless
// segmentation service from the command line, without any window or display.

namespace quorix {

// True when the command line asks for the headless segmentation.
bool isSegmentCommand(int argc, char** argv);

// Reads the volume, opens a model session through the package's service, segments the
// volume and writes the curve record as JSON. Returns the exit code: 0 done, 1 the
// segmentation failed, 2 bad input (arguments, volume file, output location or package).
int runSegmentCommand(int argc, char** argv);

}  // namespace quorix
