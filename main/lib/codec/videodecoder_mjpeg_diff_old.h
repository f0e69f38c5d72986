// Decoder of video format 4: key frames in the legacy block code, and difference frames whose
// strip of changed 16 x 16 blocks replaces those blocks of the last key frame.
#pragma once

#include "main/lib/codec/videodecoder_mjpeg.h"

namespace kwlib {

class CVideoDecoderMJPEGDIFF_OLD : public CVideoDecoderMJPEGDIFF {
public:
    // Key frames take the requested scale-down and become the base, whatever their size (a
    // camera may change its resolution); difference frames keep the last key frame's factor
    // and must match its size. Rejected frames change nothing.
    void Process(CKWImage& image, CKWMem& frame) override;
    // The base keys only; a new scale-down takes effect at the next key frame.
    void Configure(const CData& configuration) override;
    int GetVideoFormat() const override { return 4; }
};

}  // namespace kwlib
