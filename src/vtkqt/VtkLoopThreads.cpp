#include "VtkLoopThreads.h"

// What vtkSMPTools::SetBackend calls: vtkSMPTools.h of VTK 9.1 does not compile as C++20 (it
// names a constructor with its template arguments).
#include <SMP/Common/vtkSMPToolsAPI.h>

namespace oculane {

void runVtkLoopsOnJoinedThreads() { vtk::detail::smp::vtkSMPToolsAPI::GetInstance().SetBackend("STDThread"); }

}  // namespace oculane
