#pragma once
// `quorix-host --prepare-model [--package DIR]`: makes the package's full model file ready
// ahead of its first use, without a window.

namespace quorix {

// Whether the command line asks for the model to be prepared.
bool isPrepareModelCommand(int argc, char** argv);
// Prints the path of the ready model file and returns 0, or says that no model is
// available and returns 1; a package without the provisioning library gives 2.
int runPrepareModelCommand(int argc, char** argv);

}  // namespace quorix
