// The test programs' side of the frame bridge, as a host builds it on libavutil: frames come from
// av_frame_alloc + av_frame_get_buffer with byte alignment, so the first plane's rows follow one
// another, and the host counts what it hands out and gets back.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kwlib::test {

// The FFmpeg format whose first plane holds a library image of `libraryFormat` at the same size in
// pixels; YUV420P keeps its planes in one buffer, which gives the macroblock format its 1.5 bytes
// per pixel.
inline AVPixelFormat HostPixelFormat(int libraryFormat) {
    switch (libraryFormat) {
        case 2: case 3: return AV_PIX_FMT_BGR0;
        case 4: return AV_PIX_FMT_YUYV422;
        case 5: return AV_PIX_FMT_UYVY422;
        case 8: return AV_PIX_FMT_YUV420P;
        default: return AV_PIX_FMT_GRAY8;  // one byte per pixel: 0, 1, 6 and the 2 x 2 blocks of 7
    }
}

// Bytes from the first plane to the end of the frame's buffer.
inline std::size_t RoomFromFirstPlane(const AVFrame* frame) {
    const AVBufferRef* buffer = frame->buf[0];
    return static_cast<std::size_t>(buffer->data + buffer->size - frame->data[0]);
}

inline AVFrame* NewHostFrame(int width, int height, int libraryFormat) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = HostPixelFormat(libraryFormat);
    if (av_frame_get_buffer(frame, 1) < 0) av_frame_free(&frame);
    return frame;
}

// What the host's callbacks saw. One instance per process; Reset between cases.
struct FrameHost {
    std::mutex lock;
    std::vector<AVFrame*> allocated;
    std::vector<AVFrame*> released;
    std::atomic<bool> failAllocation{false};
    // Inside the library's call: a division by zero must not trap there.
    std::atomic<bool> divideByZero{false};
    // A C++ host's allocator may throw: 1 a standard exception, 2 something else.
    std::atomic<int> throwKind{0};
    // The releaser frees the frame, then throws a standard exception.
    std::atomic<bool> throwOnRelease{false};
    volatile double zero = 0.0;
    volatile double quotient = 0.0;

    void Reset() {
        std::lock_guard<std::mutex> l(lock);
        allocated.clear();
        released.clear();
        failAllocation = false;
        divideByZero = false;
        throwKind = 0;
        throwOnRelease = false;
    }
    std::size_t ReleasedCount() {
        std::lock_guard<std::mutex> l(lock);
        return released.size();
    }
};

inline FrameHost& Host() {
    static FrameHost host;
    return host;
}

inline AVFrame* HostAllocate(int32_t width, int32_t height, int32_t pixelFormat) {
    FrameHost& host = Host();
    if (host.divideByZero) host.quotient = 1.0 / host.zero;
    if (host.throwKind == 1) throw std::runtime_error("host has no frames");
    if (host.throwKind == 2) throw 42;
    if (host.failAllocation) return nullptr;
    AVFrame* frame = NewHostFrame(width, height, pixelFormat);
    std::lock_guard<std::mutex> l(host.lock);
    host.allocated.push_back(frame);
    return frame;
}

inline void HostRelease(AVFrame* frame) {
    FrameHost& host = Host();
    if (host.divideByZero) host.quotient = 1.0 / host.zero;
    {
        std::lock_guard<std::mutex> l(host.lock);
        host.released.push_back(frame);
    }
    av_frame_free(&frame);
    if (host.throwOnRelease) throw std::runtime_error("host cannot take the frame back");
}

inline void HostLog(const char*) {}

}  // namespace kwlib::test
