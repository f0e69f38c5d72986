// CVCAStolenObject guards masked areas of the picture against the removal (or covering) of what
// stands in them. After each configuration it learns a reference background for ten seconds; from
// then on it compares the edges of a slowly updated current background with the reference's strong
// edges and reports the share that has turned or faded as "DetectPercent". It never raises the
// alarm itself: the owning alarm detector reads GetDetectPercent after each step and applies its
// own thresholds and delays. The learnt reference can be taken out and given back (aux data).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "main/lib/base/fairy/fairy_types.h"
#include "main/lib/base/utils.h"
#include "main/lib/imgproc/mask.h"
#include "main/lib/imgproc/mask_items.h"
#include "main/lib/detector/a_vca_base.h"
#include "main/lib/vca/old_vca_utils/simple_blur_bck.h"

namespace kwlib {

inline constexpr const char* kStolenObjectSource = "main/lib/vca/vca_stolen_object";

// Sobel gradients, one 4-byte pixel per image pixel, rows of exactly `width` pixels: byte 0
// display value min(m + 100, 255), bytes 1 and 2 the horizontal and vertical derivative + 128
// (clamped), byte 3 the magnitude m (0..192). Border pixels are {0, 128, 128, 0}.
struct CGradientImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::array<uint8_t, 4>> pixels;

    const std::array<uint8_t, 4>& At(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// `frameBorder` writes the border value into the two outermost rows and columns on every side.
void MakeGradientImage(CGradientImage& destination, const TCImageView<TTGray>& source, bool frameBorder);
// Piecewise linear: a at s = 0, b at s = 50, c at s = 100.
float Interpolate3(float a, float b, float c, float s);

class CVCAStolenObjectConfiguration : public AVCABaseConfiguration {
public:
    CMaskArray Masks{*this, tk::Masks};
    CFairyLimitedNumericItem<double> Sensitivity{*this, tk::Sensitivity, 50.0, 0.0, 100.0};
};

class CVCAStolenObject : public AVCABase {
public:
    static constexpr int32_t kLearning = 2;
    static constexpr int32_t kWorking = 3;

    CVCAStolenObject(AAlarmDetectorBase* owner, CImageDataCache* imageCache);

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;
    bool SetAuxData(const CData& data) override;
    CData GetAuxData() const override;

    // The last step's share of changed reference edges in percent; 0 while learning.
    float GetDetectPercent() const noexcept { return m_detectPercent; }
    int32_t GetReferenceThreshold() const noexcept { return m_referenceThreshold; }
    int32_t GetLowerLimit() const noexcept { return m_lowerLimit; }
    int32_t GetUpperLimit() const noexcept { return m_upperLimit; }
    CMaskBox GetBox() const noexcept { return {m_boxX, m_boxY, m_boxW, m_boxH}; }

private:
    void LearnReference();
    float ComputeDetectPercent() const;

    CVCAStolenObjectConfiguration m_config;
    CMask m_mask;
    int32_t m_maskArea = 0;
    int32_t m_frameW = 0, m_frameH = 0;
    int32_t m_boxX = 0, m_boxY = 0, m_boxW = 0, m_boxH = 0;
    CMask m_localMask;
    CMaskBox m_inner;  // left, top, right, bottom
    TCImageView<TTGray> m_normalised;
    TCImageView<TTGray> m_reference8;
    TCImageView<TTGray> m_current8;
    CGradientImage m_referenceEdges;
    CGradientImage m_currentEdges;
    CVCASimpleBlurBck m_reference;
    CVCASimpleBlurBck m_current;
    int32_t m_referenceThreshold = 10;
    int32_t m_lowerLimit = 0;
    int32_t m_upperLimit = 0;
    bool m_learnReference = true;
    CTimestampSet m_configTime;
    CTimestampSet m_lastTime;
    float m_detectPercent = 0;
    int32_t m_equalisationStrength = 40;
    int32_t m_referenceShare = 15;
    int32_t m_currentShare = 40;
};

}  // namespace kwlib
