#pragma once
// The threads VTK's parallel loops (vtkSMPTools) run on.

#include <memory>

namespace oculane {

// Held for a program's life, from before its first VTK loop: its end joins the worker threads
// those loops ran on. VTK runs them on TBB's workers, which outlive every loop and which TBB
// otherwise ends without waiting as the process ends, so they would run on while the static
// destructors tear down what they use, the allocator they free memory through among it.
class VtkLoopWorkers {
public:
    VtkLoopWorkers();
    ~VtkLoopWorkers();
    VtkLoopWorkers(const VtkLoopWorkers&) = delete;
    VtkLoopWorkers& operator=(const VtkLoopWorkers&) = delete;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace oculane
