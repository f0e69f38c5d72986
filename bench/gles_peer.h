#pragma once
// For benchmarks whose peer is OpenGL ES 3.0 written directly: a context of its own on EGL's
// surfaceless platform (Mesa's software rasteriser without a GPU), and a program from two sources.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

namespace kwbench {

class TGlesContext {
public:
    // Current on the calling thread when it could be made (Ok).
    TGlesContext() {
        auto gpd = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        FDpy = gpd ? gpd(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
        if (FDpy == EGL_NO_DISPLAY || !eglInitialize(FDpy, nullptr, nullptr)) return;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        FCtx = eglCreateContext(FDpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
        if (FCtx != EGL_NO_CONTEXT && !MakeCurrent()) {
            eglDestroyContext(FDpy, FCtx);
            FCtx = EGL_NO_CONTEXT;
        }
    }
    ~TGlesContext() {
        if (FCtx == EGL_NO_CONTEXT) return;
        eglMakeCurrent(FDpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(FDpy, FCtx);
    }
    TGlesContext(const TGlesContext&) = delete;
    TGlesContext& operator=(const TGlesContext&) = delete;
    bool Ok() const { return FCtx != EGL_NO_CONTEXT; }
    bool MakeCurrent() const { return eglMakeCurrent(FDpy, EGL_NO_SURFACE, EGL_NO_SURFACE, FCtx) == EGL_TRUE; }

private:
    EGLDisplay FDpy = EGL_NO_DISPLAY;
    EGLContext FCtx = EGL_NO_CONTEXT;
};

// The linked program of a vertex and a fragment shader; 0 when it does not link.
inline GLuint GlesProgram(const char* AVertex, const char* AFragment) {
    auto sh = [](GLenum t, const char* s) {
        GLuint h = glCreateShader(t);
        glShaderSource(h, 1, &s, nullptr);
        glCompileShader(h);
        return h;
    };
    GLuint prog = glCreateProgram();
    glAttachShader(prog, sh(GL_VERTEX_SHADER, AVertex));
    glAttachShader(prog, sh(GL_FRAGMENT_SHADER, AFragment));
    glLinkProgram(prog);
    GLint linked = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (linked) return prog;
    glDeleteProgram(prog);
    return 0;
}

}  // namespace kwbench
