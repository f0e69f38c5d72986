// Decoder of video format 0: every frame a complete picture in the legacy block code, decoded
// straight into the configured pixel format (TTRGB, TTYUV, TTYUYV, TTUYVY) and scale-down.
#pragma once

#include "main/lib/codec/codec.h"

namespace kwlib {

class CVideoDecoderMJPEG_OLD : public CVideoDecoderBase {
public:
    // The image is re-created at the header's size / scale-down only when the frame decodes;
    // a rejected frame leaves it as it was.
    void Process(CKWImage& image, CKWMem& frame) override;
    // A new scale-down applies from the next frame.
    void Configure(const CData& configuration) override;
    int GetVideoFormat() const override { return 0; }
};

// Decodes the legacy payload of `size` bytes into a new image of `format` sized
// (width / s) x (height / s); raises on every failure (unknown quantisation mode included).
// `line` is the source line reported with "Invalid pixelformat".
void DecodeOldMJPEGImage(CKWImage& out, int format, uint32_t width, uint32_t height, int s, const uint8_t* payload,
                         int64_t size, const char* source, int line);

}  // namespace kwlib
