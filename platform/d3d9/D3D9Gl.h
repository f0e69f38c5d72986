#pragma once
// The GL side of the Direct3D layer: the EGL displays and contexts, the shader programs of the
// fixed-function pipeline and of the YUV conversion, and the GL facts the caps are made of.
// Internal to platform/d3d9.

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/D3D9Types.h"

namespace kw::d3d9gl {

// One EGL display: surfaceless (offscreen only) or an X11 one (windows as well).
struct TEglDisplay {
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLConfig Config = nullptr;  // window-capable config on X11; null (no-config contexts) otherwise
    void* X11 = nullptr;         // Display* when on X11
    bool Windows = false;
    int ScreenWidth = 0, ScreenHeight = 0;
};

// The display for these options, shared by every device that asks the same; null with a reason
// when EGL, the X11 display or OpenGL ES 3.0 cannot be had.
std::shared_ptr<TEglDisplay> OpenDisplay(bool AUseX11, const std::string& AX11Display, std::string& AError);

// What the GL renderer offers, read once per display.
struct TGlFacts {
    std::string Renderer, Version, Vendor;
    int MaxTextureSize = 0;
    int MaxRenderbufferSize = 0;
    float MaxAnisotropy = 1;
};
bool ReadFacts(const std::shared_ptr<TEglDisplay>& ADisplay, TGlFacts& AFacts, std::string& AError);

// A GL program with the uniform locations the device sets.
struct TProgram {
    GLuint Id = 0;
    GLint Loc(const char* AName) const { return glGetUniformLocation(Id, AName); }
};

// Compiles and links; 0 with the log in AError on failure.
GLuint BuildProgram(const char* AVertex, const char* AFragment, std::string& AError);
extern const char* const FixedVertexShader;
extern const char* const FixedFragmentShader;
// The fixed-function fragment program for a texture stage set-up and alpha function.
std::string FixedFragmentSource(bool AHasTex, const uint32_t AColorStage[3], const uint32_t AAlphaStage[3], uint32_t AAlphaFunc);
extern const char* const BlitVertexShader;
extern const char* const YUVFragmentShader;
// The conversion program's source for a layout (0 YV12, 1 NV12, 2 YUY2, 3 UYVY, 4 a stored
// picture to a window) and filter.
std::string YUVFragmentSource(int ALayout, bool ALinear);

// YUV-to-RGB coefficients for a matrix (0 601, 1 709, 2 2020) and range, as a 3x4 row-major
// matrix applied to (Y, U, V, 1) in 0..1.
void YUVToRGBMatrix(uint32_t AMatrix, bool AFullRange, float AOut[12]);

}  // namespace kw::d3d9gl
