#pragma once
// The threads VTK's parallel loops (vtkSMPTools) run on.

namespace oculane {

// Has VTK's parallel loops run on threads that each loop starts and joins before it returns
// (VTK's STDThread back end), not on TBB's workers, VTK's default: those outlive every loop
// and are ended without waiting as the process ends, so they run on while the static
// destructors tear down what they use, the allocator they free memory through among it. A
// program calls it before its first VTK loop.
void runVtkLoopsOnJoinedThreads();

}  // namespace oculane
