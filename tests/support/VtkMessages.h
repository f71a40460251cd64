#pragma once
// Collects VTK's error and warning messages, which VTK only prints, so that a test can fail
// on them (an abstract class left without its OpenGL implementation, a failed shader, ...).

#include <vtkCommand.h>
#include <vtkOutputWindow.h>

#include <string>
#include <vector>

namespace oculane::testing {

class VtkMessages {
public:
    VtkMessages() {
        auto* window = vtkOutputWindow::GetInstance();
        for (const unsigned long id : {vtkCommand::ErrorEvent, vtkCommand::WarningEvent})
            tags_.push_back(window->AddObserver(id, this, &VtkMessages::record));
    }
    ~VtkMessages() {
        for (const unsigned long tag : tags_) vtkOutputWindow::GetInstance()->RemoveObserver(tag);
    }
    VtkMessages(const VtkMessages&) = delete;
    VtkMessages& operator=(const VtkMessages&) = delete;
    const std::string& text() const { return text_; }

private:
    void record(vtkObject*, unsigned long, void* data) { text_ += static_cast<const char*>(data); }
    std::vector<unsigned long> tags_;
    std::string text_;
};

}  // namespace oculane::testing
