#include "VtkLoopThreads.h"

#include <oneapi/tbb/global_control.h>

namespace oculane {

struct VtkLoopWorkers::Handle {
    oneapi::tbb::task_scheduler_handle tbb{oneapi::tbb::attach{}};
};

VtkLoopWorkers::VtkLoopWorkers() : handle_(std::make_unique<Handle>()) {}

// Where TBB still serves another user (an arena of its own), it keeps its workers and the
// finalize gives way: waiting would block the end.
VtkLoopWorkers::~VtkLoopWorkers() { oneapi::tbb::finalize(handle_->tbb, std::nothrow); }

}  // namespace oculane
