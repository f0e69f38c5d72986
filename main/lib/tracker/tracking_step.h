// What the tracking step reads besides the tracker's own members: the frame's planes at the
// levels it asks for, the ground through the calibration component, the figure-size classes,
// its queue entries, clocks and the per-stage times of its timing text.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "main/lib/imgproc/image_cache.h"
#include "main/lib/tracker/figure_history.h"

namespace kwlib {

class CCalibration;

// The step's budget on the wall clock, ms: one cycle (the cycle runs at most once per
// 142857 us of stream time), so that seeding and creation give up before the next cycle is due.
inline constexpr int64_t kStepBudgetMs = 142;
// Printed as the step's limit in the timing text.
inline constexpr int64_t kTimingTextLimit = 1142856;

// The frame as the step reads it: sizes and planes per resolution level.
class ITrackerImages {
public:
    virtual ~ITrackerImages() = default;
    virtual CLevelSize GetLevelImage(int32_t level) const = 0;
    // The level that best fits the width (the contrast source for a requested 4 x grid width).
    virtual int32_t GetLevelForWidth(int32_t width) const = 0;
    // The level whose planes the colours sample for a grid `gridWidth` blocks wide.
    virtual int32_t GetLevelForGrid(int32_t gridWidth) const = 0;
    // Plane 0: luma; plane 3: interleaved chroma (half the rows).
    virtual CGrayPlane GetPlane(int32_t level, int32_t plane) const = 0;
    virtual int32_t GetFrameId() const = 0;
    virtual CTimestampSet GetInfo() const = 0;
    // Virtual mode: the detectors run over recorded metadata, which the frame carries.
    virtual bool IsVirtual() const { return false; }
    virtual CData GetMetadata() const { return {}; }
};

// `source` reduced to width x height by the mean of the pixels each target pixel covers.
void AreaMean(const CGrayPlane& source, uint8_t* target, int32_t width, int32_t height);

// The library's image cache (a null cache has no picture). The cache holds the frame alone;
// the reduced luma level the contrast stage asks for (level 1, at the width it asks) is made
// here from it, once per frame.
class CCacheImages : public ITrackerImages {
public:
    explicit CCacheImages(CImageDataCache* cache) : m_cache(cache) {}
    void SetCache(CImageDataCache* cache) noexcept { m_cache = cache; }
    CLevelSize GetLevelImage(int32_t level) const override;
    // Level 1 for a width below the frame's.
    int32_t GetLevelForWidth(int32_t width) const override;
    int32_t GetLevelForGrid(int32_t gridWidth) const override { return m_cache ? m_cache->GetTrackingLevel(gridWidth) : 0; }
    CGrayPlane GetPlane(int32_t level, int32_t plane) const override;
    int32_t GetFrameId() const override { return m_cache ? m_cache->GetFrameId() : 0; }
    CTimestampSet GetInfo() const override { return m_cache ? m_cache->GetInfo() : CTimestampSet{}; }
    // The cache keeps no such flag: its owner sets it here.
    void SetVirtual(bool on) noexcept { m_virtual.store(on, std::memory_order_relaxed); }
    bool IsVirtual() const override { return m_virtual.load(std::memory_order_relaxed); }
    CData GetMetadata() const override { return m_cache ? m_cache->GetData() : CData{}; }

private:
    CImageDataCache* m_cache;
    std::atomic<bool> m_virtual{false};
    // The reduced level, read by the tracking step alone (under the tracker lock).
    mutable int32_t m_reducedWidth = 0;
    mutable std::vector<uint8_t> m_reduced;
    mutable CLevelSize m_reducedSize;
    mutable int32_t m_reducedFrameId = -1;
    mutable CTimestampSet m_reducedTimes;
};

// The ground of the calibration component's current calibrator; every call takes the
// component's lock for itself. Unconfigured without a component.
class CCalibrationGround : public IPredictionGround {
public:
    explicit CCalibrationGround(CCalibration* calibration) : m_calibration(calibration) {}
    void SetCalibration(CCalibration* calibration) noexcept { m_calibration = calibration; }
    bool IsConfigured() const override;
    void PixelToGround(int32_t x, int32_t y, int32_t width, float& gx, float& gy) const override;
    void GroundToVirtual(float gx, float gy, int32_t& vx, int32_t& vy) const override;
    float MeasureBoxWidth(const CFigureBox& box, int32_t width) const override;
    float MeasureBoxHeight(const CFigureBox& box, int32_t width) const override;

private:
    CCalibration* m_calibration;
};

// Membership of a value in the trapezoid (a, b, c, d).
struct CTrapezoid {
    double a, b, c, d;
    double operator()(double x) const noexcept;
};
struct CFigureTypeClass {
    int32_t type;
    CTrapezoid width, height;
};
// Unknown, Small, Normal, Large, in this order.
extern const CFigureTypeClass kFigureTypeClasses[4];
// The type whose width x height membership is largest (the first on ties); 0 when none fits.
int32_t ClassifyFigureSize(double widthM, double heightM) noexcept;

// One frame's motion information waiting for a step.
struct CQueueEntry {
    std::vector<uint8_t> buffer;
    int64_t frameTime = 0;
    // The frames the entry stands for: 1 plus those that came without information before it.
    int16_t skippedFrames = 1;
};

inline constexpr const char* kTrackerSource = "main/lib/tracker/tracker";
// A line of the tracker's log (source kTrackerSource).
void LogTrackerLine(int level, int line, const char* text);

// Millisecond clocks: the wall clock (monotonic) and the calling thread's processor time.
int64_t WallTickMs() noexcept;
int64_t ThreadTickMs() noexcept;

// Wall and thread time of each stage of one step, in the order of the timing text.
struct CStepTimes {
    enum EStage {
        kSum, kMakeMT, kResize, kDummyUpdate, kBackground, kContrast, kUpdate, kRecalc, kHotKeep, kExtendArea,
        kBlockEnv, kExtend, kMakeTracked, kMerge, kSplit, kBgExtension, kProjectHist, kUpdateHist, kFeatures,
        kStageCount
    };
    int64_t wall[kStageCount] = {};
    int64_t thread[kStageCount] = {};
};

}  // namespace kwlib
