#pragma once
// A renderer's picture drawn at twice its size in each direction and averaged 2 x 2 down to
// its size: edges as soft as multisampling gives them. On a software rasteriser multisampling
// costs a large fixed amount for every actor drawn, whatever its size on screen, where drawing
// four times the pixels without it costs a fraction of that (VtkRenderWidget uses it there).
// The picture replaces what lay under the renderer's viewport; a renderer that keeps the colour
// buffer (a layer above) draws over that, copied up to twice the size first, so its edges blend
// with what lies under them. VTK's picking does not go through render passes, so selection
// renders without it.

#include <vtkRenderPass.h>
#include <vtkSmartPointer.h>

class vtkOpenGLFramebufferObject;

namespace oculane {

class SupersampledPass : public vtkRenderPass {
public:
    static SupersampledPass* New();
    vtkTypeMacro(SupersampledPass, vtkRenderPass);

    void Render(const vtkRenderState* state) override;
    void ReleaseGraphicsResources(vtkWindow* window) override;

protected:
    SupersampledPass();
    ~SupersampledPass() override = default;

private:
    SupersampledPass(const SupersampledPass&) = delete;
    void operator=(const SupersampledPass&) = delete;

    vtkSmartPointer<vtkRenderPass> steps_;               // the renderer's usual steps
    vtkSmartPointer<vtkOpenGLFramebufferObject> large_;  // the picture at twice the size
};

}  // namespace oculane
