// For benchmarks whose peer is OpenGL ES used directly: a surfaceless EGL context of its own
// (made current by MakeCurrent) and the program build.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

namespace kwbench {

struct TGlesContext {
    EGLDisplay Dpy = EGL_NO_DISPLAY;
    EGLContext Ctx = EGL_NO_CONTEXT;
    // False when EGL's surfaceless platform or OpenGL ES 3.0 cannot be had.
    bool Create() {
        auto gpd = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        Dpy = gpd ? gpd(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
        if (Dpy == EGL_NO_DISPLAY || !eglInitialize(Dpy, nullptr, nullptr)) return false;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        Ctx = eglCreateContext(Dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
        return Ctx != EGL_NO_CONTEXT && MakeCurrent();
    }
    bool MakeCurrent() const { return eglMakeCurrent(Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, Ctx); }
};

// Compiled and linked; 0 when it does not link.
inline GLuint GlesProgram(const char* AVertex, const char* AFragment) {
    auto shader = [](GLenum AType, const char* ASource) {
        GLuint h = glCreateShader(AType);
        glShaderSource(h, 1, &ASource, nullptr);
        glCompileShader(h);
        return h;
    };
    GLuint p = glCreateProgram();
    glAttachShader(p, shader(GL_VERTEX_SHADER, AVertex));
    glAttachShader(p, shader(GL_FRAGMENT_SHADER, AFragment));
    glLinkProgram(p);
    GLint linked = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    return linked ? p : 0;
}

}  // namespace kwbench
