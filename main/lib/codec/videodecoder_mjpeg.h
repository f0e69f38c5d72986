// Decoders of video formats 3 (MJPEG) and 7 (MJPEG difference) over libjpeg.
#pragma once
#include <cstdint>
#include <vector>

#include "main/lib/codec/codec.h"
#include "main/lib/codec/jpeg_coder.h"

namespace kwlib {

class CVideoDecoderMJPEG : public CVideoDecoderBase {
public:
    CVideoDecoderMJPEG();
    // The JPEG's own size wins over the frame header's; the image is the JPEG's size divided
    // by the scale-down, rounded up (exactly what libjpeg writes).
    void Process(CKWImage& image, CKWMem& frame) override;
    void Configure(const CData& configuration) override;
    int GetVideoFormat() const override { return 3; }

protected:
    // Decodes the JPEG of `size` bytes into image, re-created in `format` at scale 1 / scale.
    void DecodeJpeg(const void* data, int size, int scale, int format, CKWImage& image);
    CJPEGDecoder m_jpeg;

private:
    // Decoding target kept between frames; it may hold a caller's earlier picture.
    CKWImage m_spare;
    JpegPlanes m_planes;
};

// Changed-block list: head (n, page-step count, bits), page steps, packed values.
struct CChangedBlockList {
    static constexpr int kHeadSize = 12;
    // Reads the block numbers of the list in `size` bytes; "Invalid range" for a list whose
    // counts, bits or values do not fit in it.
    static void Read(const void* list, int size, std::vector<uint16_t>& out);
};

// Unpacks n values of b bits from `packed` (wordCount 16-bit words) with the page steps.
void UnpackBlockNumbers(const uint8_t* packed, int byteCount, int n, const uint16_t* steps, int stepCount, int b,
                        std::vector<uint16_t>& out);

// Output := base with the listed 16 x 16 blocks (at scale-down s) taken from the strip: kind 3
// and 5 copy (5 into the base too), kind 4 adds 2 x (128 - strip). Works on any sample
// geometry that divides the block; blocks outside the base or the strip raise "Invalid range"
// before anything is written.
void PasteBlocks(CKWImage& base, const CKWImage& strip, CKWImage& output, const std::vector<uint16_t>& blocks,
                 int kind, int s);

class CVideoDecoderMJPEGDIFF : public CVideoDecoderMJPEG {
public:
    void Process(CKWImage& image, CKWMem& frame) override;
    // Base keys and "SwapRGB"; a new scale-down takes effect at the next key frame.
    void Configure(const CData& configuration) override;
    int GetVideoFormat() const override { return 7; }
    void SetBaseImage(const CKWImage& image);
    const CKWImage& GetBaseImage() const { return m_base; }

protected:
    CKWImage m_base;
    // False until a key frame (or SetBaseImage) has given the base real pixels.
    bool m_baseValid = false;
    std::vector<uint16_t> m_blocks;
    CKWImage m_strip;
};

}  // namespace kwlib
