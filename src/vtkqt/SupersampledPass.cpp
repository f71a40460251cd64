/*
 * Draws a renderer's usual steps into a framebuffer object twice the viewport's size, then blits
 * that down with linear filtering into the framebuffer that was bound, at the viewport. The object
 * is made on first render, resized when the viewport changes and dropped on release. Bindings are
 * pushed and popped so the caller's target is bound again for the final blit.
 */
#include "SupersampledPass.h"

#include <vtkObjectFactory.h>
#include <vtkOpenGLFramebufferObject.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOpenGLState.h>
#include <vtkRenderState.h>
#include <vtkRenderStepsPass.h>
#include <vtkRenderer.h>
#include <vtk_glew.h>

namespace oculane {

vtkStandardNewMacro(SupersampledPass);

SupersampledPass::SupersampledPass() : steps_(vtkSmartPointer<vtkRenderStepsPass>::New()) {}

void SupersampledPass::Render(const vtkRenderState* state) {
    // Zeroed first so that an early return reports no props drawn.
    NumberOfRenderedProps = 0;
    vtkRenderer* renderer = state->GetRenderer();
    auto* window = vtkOpenGLRenderWindow::SafeDownCast(renderer->GetRenderWindow());
    int width = 0, height = 0, x = 0, y = 0;
    renderer->GetTiledSizeAndOrigin(&width, &height, &x, &y);
    if (!window || width <= 0 || height <= 0) return;
    // Example: a 400 x 300 viewport draws at 800 x 600.
    const int largeWidth = 2 * width, largeHeight = 2 * height;
    if (!large_) {
        large_ = vtkSmartPointer<vtkOpenGLFramebufferObject>::New();
        large_->SetContext(window);
    }
    vtkOpenGLState* gl = window->GetState();
    unsigned int under = 0, underBuffer = 0;  // the framebuffer the picture goes to
    // Recorded before large_ is bound, because a transparent renderer reads what lies under it
    // from here.
    gl->GetCurrentDrawFramebufferState(under, underBuffer);
    gl->PushFramebufferBindings();
    large_->Bind();
    const int* size = large_->GetLastSize();
    // On first use it gets one unsigned-char colour attachment, a 32-bit depth buffer and no
    // multisampling; after that, only a change of size resizes it.
    if (large_->GetNumberOfColorAttachments() == 0)
        large_->PopulateFramebuffer(largeWidth, largeHeight, true, 1, VTK_UNSIGNED_CHAR, true, 32, 0);
    else if (size[0] != largeWidth || size[1] != largeHeight)
        large_->Resize(largeWidth, largeHeight);
    large_->ActivateDrawBuffer(0);
    large_->StartNonOrtho(largeWidth, largeHeight);
    // A layer above keeps what lies under it: that, doubled, is what it draws over, so that its
    // edges are averaged with it.
    if (renderer->Transparent()) {
        gl->PushReadFramebufferBinding();
        gl->vtkglBindFramebuffer(GL_READ_FRAMEBUFFER, under);
        gl->vtkglReadBuffer(underBuffer);
        // Nearest filtering turns each pixel under the viewport into a 2 x 2 block.
        gl->vtkglBlitFramebuffer(x, y, x + width, y + height, 0, 0, largeWidth, largeHeight, GL_COLOR_BUFFER_BIT,
                                 GL_NEAREST);
        gl->PopReadFramebufferBinding();
    }

    vtkRenderState large(renderer);
    large.SetPropArrayAndCount(state->GetPropArray(), state->GetPropArrayCount());
    // The same props as the caller's state, but the steps draw into large_ instead of the window.
    large.SetFrameBuffer(large_);
    steps_->Render(&large);
    NumberOfRenderedProps = steps_->GetNumberOfRenderedProps();
    // Binds the recorded framebuffer again as the draw target of the blit below.
    gl->PopFramebufferBindings();

    // Halving with linear filtering samples each pixel at the corner its four large pixels
    // share: their mean.
    gl->PushReadFramebufferBinding();
    large_->Bind(GL_READ_FRAMEBUFFER);
    large_->ActivateReadBuffer(0);
    // The viewport and scissor are set to the renderer's area so the blit writes only there.
    gl->vtkglViewport(x, y, width, height);
    gl->vtkglScissor(x, y, width, height);
    gl->vtkglBlitFramebuffer(0, 0, largeWidth, largeHeight, x, y, x + width, y + height, GL_COLOR_BUFFER_BIT,
                             GL_LINEAR);
    gl->PopReadFramebufferBinding();
}

void SupersampledPass::ReleaseGraphicsResources(vtkWindow* window) {
    steps_->ReleaseGraphicsResources(window);
    if (large_) large_->ReleaseGraphicsResources(window);
    // Cleared so the next Render makes a new object and sets its context again.
    large_ = nullptr;
}

}  // namespace oculane
