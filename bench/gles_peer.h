// For benchmarks whose outside peer is OpenGL ES used directly: a context of its own on Mesa's
// surfaceless platform, and a program linked from a vertex and a fragment shader.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

namespace kwbench {

struct TGlesContext {
    EGLDisplay Dpy = EGL_NO_DISPLAY;
    EGLContext Ctx = EGL_NO_CONTEXT;
    // False when there is no OpenGL ES 3.0 through EGL; the context is current afterwards.
    bool Open() {
        auto gpd = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        Dpy = gpd ? gpd(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
        if (Dpy == EGL_NO_DISPLAY || !eglInitialize(Dpy, nullptr, nullptr)) return false;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        Ctx = eglCreateContext(Dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
        return Ctx != EGL_NO_CONTEXT && MakeCurrent();
    }
    bool MakeCurrent() const { return eglMakeCurrent(Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, Ctx); }
    // 0 when it does not link.
    static GLuint Program(const char* AVertex, const char* AFragment) {
        auto sh = [](GLenum t, const char* s) {
            GLuint h = glCreateShader(t);
            glShaderSource(h, 1, &s, nullptr);
            glCompileShader(h);
            return h;
        };
        const GLuint prog = glCreateProgram();
        glAttachShader(prog, sh(GL_VERTEX_SHADER, AVertex));
        glAttachShader(prog, sh(GL_FRAGMENT_SHADER, AFragment));
        glLinkProgram(prog);
        GLint linked = 0;
        glGetProgramiv(prog, GL_LINK_STATUS, &linked);
        return linked ? prog : 0;
    }
};

}  // namespace kwbench
