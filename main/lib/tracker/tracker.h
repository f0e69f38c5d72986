// CTracker: the object tracker that follows moving figures through the encoder's motion
// information. This unit holds its configuration, the detection area over its block grid and
// the published state; frame intake and the tracking step build on these members.
//
// Locks: the tracker lock serialises configuration and processing; the state lock only guards
// the published-state pointer, so readers never wait for a running cycle. Order: tracker lock,
// then state lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "main/lib/base/synchron_pthread.h"
#include "main/lib/base/utils.h"
#include "main/lib/imgproc/background_model.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/imgproc/mask.h"
#include "main/lib/tracker/tracker_data.h"
#include "main/lib/tracker/tracker_parameters.h"
#include "main/lib/tracker/tracker_state.h"

namespace kwlib {

class CCalibration;

class CTracker {
public:
    // Both pointers stay owned by the caller and must outlive the tracker; `calibration` may be
    // null. A null image cache counts as a cache without a picture.
    CTracker(CImageDataCache* imageCache, CCalibration* calibration, bool keepLostFigures);
    ~CTracker();
    CTracker(const CTracker&) = delete;
    CTracker& operator=(const CTracker&) = delete;

    // Reads a configuration (items missing from `config` keep their defaults) and applies it.
    void SetConfiguration(const CData& config);
    // Applies a configuration: the tracker's own copy takes it over, the area mask is rebuilt
    // for the current frame size and every block's in-mask flag follows it; then the status is 1
    // and a new state is published. Exceptions leave the status at 0 and the previous state
    // published.
    void SetConfiguration(const CTrackerConfiguration& config);
    void Configure(const CTrackerConfiguration& config) { SetConfiguration(config); }

    // `target` becomes a clone of the configuration in force. A record with another number of
    // items is logged ("Tried to clone CDataFairies of different sizes!") and left as it was.
    // Takes no lock: the caller keeps SetConfiguration from running meanwhile.
    void GetConfiguration(ICDataFairy& target) const;

    // The published snapshot; never null.
    std::shared_ptr<const CTrackerState> GetState() const;

    // The block grid, built by the tracking step: columns x rows blocks, row by row, each with
    // its grid position and a zeroed motion record; new blocks are outside the area until the
    // next configuration or grid refresh.
    void ResizeBlockGrid(uint32_t columns, uint32_t rows);
    // Blocks sharing one contrast cell in each direction; at least 1.
    void SetContrastMultiplier(uint32_t multiplier) noexcept { m_contrastMultiplier = multiplier ? multiplier : 1; }
    uint32_t GetBlockColumns() const noexcept { return m_blockColumns; }
    uint32_t GetBlockRows() const noexcept { return m_blockRows; }
    const CTrackerBlock& GetBlock(uint32_t column, uint32_t row) const {
        return m_blocks.at(std::size_t{row} * m_blockColumns + column);
    }
    CTrackerBlock* Blocks() noexcept { return m_blocks.data(); }
    // One per block, in the grid's order.
    CBlockMotion* BlockMotions() noexcept { return m_blockMotions.data(); }
    const CBlockMotion* BlockMotions() const noexcept { return m_blockMotions.data(); }
    uint32_t GetContrastMultiplier() const noexcept { return m_contrastMultiplier; }

    // A figure was established as new at `time` (the frame's first time stamp).
    void AddFigureAppearance(const int64_t* time) noexcept { m_appearances.Add(*time); }
    // Mean interval between figure appearances up to `now`, ms.
    int64_t GetFigureAppearanceAVG(int64_t now) const noexcept { return m_appearances.Average(now); }
    const CAppearanceWindow& Appearances() const noexcept { return m_appearances; }
    CPredictionSettings& PredictionSettings() noexcept { return m_predictionSettings; }
    const CPhaseCounters& Phases() const noexcept { return m_phases; }
    uint32_t GetFrameCounter() const noexcept { return m_frameCounter; }
    // The end of a step: the counter advances and the phases follow it.
    void CompleteStep() noexcept {
        m_phases.Recompute(m_frameCounter);
        ++m_frameCounter;
    }
    CBackgroundModel& BackgroundModel() noexcept { return m_backgroundModel; }
    // The per-cell work images of the tracking step (contrast source results).
    TCImageX<unsigned char, int>& ContrastImage() noexcept { return m_contrastImage; }
    TCImageX<unsigned char, int>& BrightnessImage() noexcept { return m_brightnessImage; }

    int32_t GetStatus() const noexcept { return m_status; }
    int32_t GetFrameWidth() const noexcept { return m_frameWidth; }
    int32_t GetFrameHeight() const noexcept { return m_frameHeight; }
    const CTimestampSet& GetFrameTimes() const noexcept { return m_frameTimes; }
    const CMask& GetMask() const noexcept { return *m_mask; }
    bool KeepsLostFigures() const noexcept { return m_keepLostFigures; }
    CCalibration* GetCalibration() const noexcept { return m_calibration; }

private:
    CLevelSize FrameSize() const;
    void PublishState();

    bool m_keepLostFigures;
    mutable CMutex m_stateLock{CMutex::kRecursive};
    std::shared_ptr<const CTrackerState> m_state;
    mutable CMutex m_trackerLock{CMutex::kRecursive};
    int32_t m_status = 0;
    CTimestampSet m_frameTimes;
    CImageDataCache* m_imageCache;
    CCalibration* m_calibration;
    std::unique_ptr<CTrackerConfiguration> m_configuration;
    int32_t m_frameWidth = 0;
    int32_t m_frameHeight = 0;
    std::unique_ptr<CMask> m_mask;
    uint32_t m_blockColumns = 0;
    uint32_t m_blockRows = 0;
    std::vector<CTrackerBlock> m_blocks;
    std::vector<CBlockMotion> m_blockMotions;
    uint32_t m_contrastMultiplier = 1;
    CAppearanceWindow m_appearances;
    CPredictionSettings m_predictionSettings;
    uint32_t m_frameCounter = 0;
    CPhaseCounters m_phases;
    TCImageX<unsigned char, int> m_contrastImage;
    TCImageX<unsigned char, int> m_brightnessImage;
    CBackgroundModel m_backgroundModel;
};

}  // namespace kwlib
