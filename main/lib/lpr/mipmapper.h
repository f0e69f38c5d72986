// CMipMapper: the current frame's 8-bit luma image (level 0, not owned) and two chains of
// downscaled copies built only when asked for: the half chain (1/2, 1/4, ...) and the
// two-thirds chain (2/3, 1/3, 1/6, ...). The level images stay allocated while the frame size
// stays the same; only their contents are rebuilt for each frame. One owner thread, no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "main/lib/lpr/lpimage.h"

namespace kwlib {

class CMipMapper {
public:
    // Deepest chain entry built; deeper requests give null.
    static constexpr int32_t kMaxEntry = 30;

    CMipMapper() = default;
    CMipMapper(const CMipMapper&) = delete;
    CMipMapper& operator=(const CMipMapper&) = delete;

    // 0 when the image has the size of the previous one (level images kept), 1 otherwise.
    int SetImage(CLPImage* image);
    // n = 0 or no level 0: level 0 (null without one); else the half chain's entry n - 1.
    CLPImage* GetHalfLevel(int32_t n);
    // n = 0 or no level 0: level 0; else the two-thirds chain's entry n - 1.
    CLPImage* GetTwoThirdLevel(int32_t n);
    // Scales 1, 2/3, 1/2, 1/3, 1/4, 1/6 ... for n = 0, 1, 2, ...
    CLPImage* GetLevel(int32_t n);
    void BuildHalfLevels(int32_t last);
    void BuildTwoThirdLevels(int32_t last);
    // The half-chain image on which the largest step component is at most `limit` (all 16.16);
    // the step and origin are halved in place to address the same scene points there.
    CLPImage* SelectLevelForStep(int32_t step[4], int32_t origin[2], int32_t limit, int32_t* outStep = nullptr);
    void FreeLevels();
    void ResetLevelCounts() noexcept { halfBuilt_ = twoThirdBuilt_ = 0; }

    int32_t HalfBuilt() const noexcept { return halfBuilt_; }
    int32_t TwoThirdBuilt() const noexcept { return twoThirdBuilt_; }

private:
    CLPImage* Entry(std::vector<std::unique_ptr<CLPImage>>& chain, int32_t k, uint32_t width, uint32_t height);

    std::vector<std::unique_ptr<CLPImage>> half_;
    std::vector<std::unique_ptr<CLPImage>> twoThird_;
    CLPImage* level0_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t halfBuilt_ = 0;
    int32_t twoThirdBuilt_ = 0;
};

}  // namespace kwlib
