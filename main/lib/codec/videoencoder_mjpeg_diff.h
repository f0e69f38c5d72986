// Encoder of video format 7: JPEG key frames at regular intervals and, in between, difference
// frames that carry only the 16 x 16 blocks whose 1/8-size gray thumbnail changed.
#pragma once
#include <cstdint>
#include <vector>

#include "main/lib/codec/videoencoder_mjpeg.h"

namespace kwlib {

class CVideoEncoderMJPEGDIFF : public CVideoEncoderMJPEG {
public:
    CVideoEncoderMJPEGDIFF() { m_assertLine = 161; }
    // Also "IFrameInterval", "RPFrameInterval" (>= 1), "Bits" (1..16), "IVPixelSensitivity",
    // "AdvancedProfile", "GenerateOutOfOrderIFrames"; out-of-range values are logged and refused.
    void Configure(const CData& configuration) override;
    void Encode(CKWMem& out, const CKWImage& image, CVideoEncodeOptions& options) override;
    int GetVideoFormat() const override { return 7; }

    int GetCurrentKind() const { return m_kind; }
    uint32_t GetFrameCounter() const { return m_counter; }
    int GetPixelThreshold() const { return m_threshold; }
    unsigned GetMaxChangedBlocks() const { return m_maxChanged; }

    // Packs ascending block numbers: page steps (value index, page increment) and the values'
    // low `bits` bits as 16-bit little-endian words. Returns the packed size P in bytes.
    static int PackBlockNumbers(const uint16_t* numbers, int n, int bits, std::vector<uint16_t>& steps,
                                std::vector<uint8_t>& packed);

private:
    void CheckImageSize(const CKWImage& image, const CKWImage& thumbnail) const;
    void EncodeKeyFrame(CKWMem& out, const CKWImage& uyvy, const CKWImage& thumbnail);
    bool EncodeDifferenceFrame(CKWMem& out, const CKWImage& uyvy, const CKWImage& thumbnail);
    void FlagChangedBlocks(const CKWImage& thumbnail);

    uint32_t m_counter = 0xffffffffu;
    int m_keyInterval = 60;
    int m_referenceInterval = 4;
    int m_bits = 6;
    int m_threshold = 10;
    unsigned m_maxChanged = 0;
    bool m_advanced = false;
    bool m_outOfOrderKeys = true;
    int m_kind = -1;
    CKWImage m_basePicture;
    CKWImage m_reference;
    CKWImage m_mask;
    std::vector<uint16_t> m_blocks;
    std::vector<uint16_t> m_steps;
    std::vector<uint8_t> m_packed;
    // Written into the header after the frame is built.
    uint32_t m_listSize = 0, m_stripSize = 0, m_stripOffset = 0;
    int m_changed = 0;
};

}  // namespace kwlib
