// Encoder of video format 3: one baseline JPEG behind the frame header.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "main/lib/codec/codec.h"
#include "main/lib/codec/jpeg_coder.h"

namespace kwlib {

class CVideoEncoderMJPEG : public CVideoEncoderBase {
public:
    // "Width", "Height" (positive) and "JPEGQuality".
    void Configure(const CData& configuration) override;
    // Input of another size than configured is refused ("Invalid range").
    void Encode(CKWMem& out, const CKWImage& image, CVideoEncodeOptions& options) override;
    int GetVideoFormat() const override { return 3; }
    void SetQuality(int quality) override;
    int GetQuality() const { return m_quality; }

protected:
    // Reads "Width", "Height", "JPEGQuality" and sets the compressor and buffer up.
    void ConfigureJpeg(const CData& configuration);
    // Compresses a TTYUV image (or the rows `source` makes) into the output buffer, growing the
    // buffer when the picture does not fit; returns the length.
    int Compress(const CKWImage& yuv, const CJPEGEncoder::RowSource* source = nullptr);
    std::unique_ptr<CJPEGEncoder> m_encoder;
    int m_length = 0;
    int m_quality = 75;
    CKWMem m_buffer;
    std::vector<uint8_t> m_groups;  // chroma group rows of a macroblock picture's band
    int m_assertLine = 69;
};

}  // namespace kwlib
