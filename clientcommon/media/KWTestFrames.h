#pragma once
// For tests: FFmpeg frames made in the test, with their planes allocated by FFmpeg itself.

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace kw::test {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A frame of that size and format with FFmpeg's default (padded) line sizes.
inline TFramePtr MakeFrame(int AWidth, int AHeight, AVPixelFormat AFormat) {
    TFramePtr f(av_frame_alloc());
    f->width = AWidth;
    f->height = AHeight;
    f->format = AFormat;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    return f;
}

// Sets every byte of a plane of AWidth x AHeight bytes from AValue(x, y).
inline void FillPlane(AVFrame* AFrame, int APlane, int AWidth, int AHeight,
                      const std::function<uint8_t(int, int)>& AValue) {
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) AFrame->data[APlane][y * AFrame->linesize[APlane] + x] = AValue(x, y);
}

inline uint8_t At(const AVFrame* AFrame, int APlane, int AX, int AY) {
    return AFrame->data[APlane][AY * AFrame->linesize[APlane] + AX];
}

}  // namespace kw::test
