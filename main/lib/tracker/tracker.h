// CTracker: the object tracker that follows moving figures through the encoder's motion
// information. It takes in every frame's motion information (AddFrame), runs a tracking step at
// most once per 142857 us of stream time (Process) and publishes after each step a state and a
// metadata record; in virtual mode Process rebuilds the state from the metadata the frame
// carries instead.
//
// Threads: the frame thread calls AddFrame and SetTrackingRequested and copies the state, the
// watchdog thread calls Process and copies the metadata, the command thread configures.
// Locks (all recursive): the tracker lock covers Process and configuration, the queue lock the
// frame queue (never held while a step runs), the buffer-pool lock the recycled buffers, the
// state lock only the published-state pointer and the metadata lock the metadata tree.
// Order: tracker -> queue -> buffer pool; tracker -> metadata -> state.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "main/lib/base/synchron_pthread.h"
#include "main/lib/base/utils.h"
#include "main/lib/imgproc/background_model.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/imgproc/mask.h"
#include "main/lib/tracker/figure_history.h"
#include "main/lib/tracker/region_fill.h"
#include "main/lib/tracker/tracked_figure.h"
#include "main/lib/tracker/tracker_data.h"
#include "main/lib/tracker/tracker_parameters.h"
#include "main/lib/tracker/tracker_state.h"
#include "main/lib/tracker/tracking_step.h"

namespace kwlib {

class CCalibration;

// Figure sets in id order; looked up by id as well, so that a walk can resume after the figure
// it last visited even when that figure has meanwhile left the set.
struct CFigureOrder {
    using is_transparent = void;
    bool operator()(const CTrackedFigure* a, const CTrackedFigure* b) const noexcept { return a->id < b->id; }
    bool operator()(const CTrackedFigure* a, int64_t b) const noexcept { return a->id < b; }
    bool operator()(int64_t a, const CTrackedFigure* b) const noexcept { return a < b->id; }
};
using CFigureSet = std::set<CTrackedFigure*, CFigureOrder>;

class CTracker {
public:
    // Both pointers stay owned by the caller and must outlive the tracker; `calibration` may be
    // null. A null image cache counts as a cache without a picture.
    CTracker(CImageDataCache* imageCache, CCalibration* calibration, bool keepLostFigures);
    ~CTracker();
    CTracker(const CTracker&) = delete;
    CTracker(CTracker&&) = delete;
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
    // Publishes a state built elsewhere (a scripted state of the detectors' tests); null is
    // ignored.
    void PublishState(std::shared_ptr<const CTrackerState> state);
    // A copy of the metadata of the last cycle (class "Tracker").
    CData GetMetadata() const;

    // One frame's motion information, `size` bytes of an H264Info block; `kind` 3 says the
    // frame carries one. Ignored while tracking is neither requested nor always on.
    void AddFrame(const uint8_t* info, std::size_t size, int64_t frameTime, int kind);
    // The processing cycle; see the unit's comment.
    void Process();
    // Whether a detector needs the tracker although "AlwaysOn" is off.
    void SetTrackingRequested(bool requested) noexcept { m_trackingRequested.store(requested, std::memory_order_relaxed); }
    // Rebuilds the metadata from the current state.
    void UpdateMetadata();
    // Replaces the state from the tracker metadata the frame carries (virtual mode).
    void ReadMetadata();
    // Frames waiting for the next step, and the stream time gathered towards it (us).
    std::size_t InputQueueSize() const;
    int64_t GetTimeBudget() const noexcept { return m_timeBudget; }
    // Steps run by Process so far.
    uint64_t GetStepCount() const noexcept { return m_steps; }

    // The block grid, built by the tracking step: columns x rows blocks, row by row, each with
    // its grid position and a zeroed motion record; new blocks are outside the area until the
    // next configuration or grid refresh. Every figure ends first.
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

    // The tracking step and its stages (tracking_step.cpp). The caller holds the tracker lock,
    // has moved the frames to process into the work queue and started the cycle.
    void TrackingStep();
    // What the processing cycle does before a step: the frame times from the images and a
    // deadline one cycle (kStepBudgetMs) from now.
    void StartCycle();
    void SetDeadline(int64_t wallMs) noexcept { m_deadline = wallMs; }
    int64_t GetDeadline() const noexcept { return m_deadline; }
    // One frame's motion information for the next step (a copy of an H264Info block).
    void QueueWork(std::vector<uint8_t> info, int64_t frameTime, int16_t skippedFrames);
    std::size_t WorkQueueSize() const noexcept { return m_workQueue.size(); }
    std::size_t BufferPoolSize() const;
    // Ends every figure, frees the grid; the next step rebuilds it.
    void ClearFigures();
    // Virtual mode of the tracker's image cache (the cache itself keeps no such flag).
    void SetVirtualMode(bool on) noexcept { m_cacheImages.SetVirtual(on); }

    void ApplyMotionInfo(const CH264InfoView& info, int16_t frames);
    void UpdateBlocks(int16_t frames);
    bool BlockEnv();
    bool Extend();
    bool MakeTracked();
    bool Merge();
    bool HotKeep();
    bool ExtendArea();
    void BgBasedExtension();
    void ProjectHist();
    // The mean brightness over the figures' areas, sent as an events::TrackerGridMean.
    void SendAppearance() const;
    // The timing text of the last completed step.
    const std::string& TimingText() const noexcept { return m_timingText; }

    // Where the step reads its planes, the frame times and (virtual mode) the metadata; the
    // tracker's image cache unless replaced. Not owned.
    // The frame times follow the new images.
    void SetImages(ITrackerImages* images) {
        m_images = images ? images : &m_cacheImages;
        m_frameTimes = m_images->GetInfo();
    }
    // The ground used for sizes and predictions; the calibration component's unless replaced.
    void SetGround(const IPredictionGround* ground) noexcept { m_ground = ground ? ground : &m_calibrationGround; }
    const IPredictionGround* Ground() const noexcept { return m_ground; }
    // Whether the product keeps the prediction settings fixed (at 0); the library's product
    // answers yes.
    void SetFixedPrediction(bool fixed) noexcept { m_fixedPrediction = fixed; }

    // Figure sets.
    const CFigureSet& Figures() const noexcept { return m_figures; }
    const CFigureSet& KeptFigures() const noexcept { return m_keptFigures; }
    void InsertFigure(CTrackedFigure* f) { m_figures.insert(f); }
    void InsertKeptFigure(CTrackedFigure* f) { m_keptFigures.insert(f); }
    bool EraseFigure(CTrackedFigure* f) { return EraseById(m_figures, f->id); }
    bool EraseKeptFigure(CTrackedFigure* f) { return EraseById(m_keptFigures, f->id); }
    void AddDeletedFigureId(const CTrackedFigure* f) { m_deletedFigureIds.push_back(f->id); }
    const std::vector<int64_t>& DeletedFigureIds() const noexcept { return m_deletedFigureIds; }

    // Grid access for the figure code.
    uint32_t GridWidth() const noexcept { return m_blockColumns; }
    uint32_t GridHeight() const noexcept { return m_blockRows; }
    CTrackerBlock* Block(int32_t x, int32_t y) noexcept { return &m_blocks[std::size_t(y) * m_blockColumns + std::size_t(x)]; }
    // The contrast cell of a block; blocks beyond the last whole cell take the nearest one.
    // False when the grid has no cell at all.
    bool CellOf(int32_t x, int32_t y, int32_t& cx, int32_t& cy) const noexcept;
    const CGrayPlane& LumaPlane() const noexcept { return m_lumaPlane; }
    const CGrayPlane& ChromaPlane() const noexcept { return m_chromaPlane; }
    const TCImageX<unsigned char, int>& BrightnessImage() const noexcept { return m_brightnessImage; }
    const CBackgroundModel& BackgroundModel() const noexcept { return m_backgroundModel; }
    CBlockIndexPool& BlockIndexPool() noexcept { return m_blockIndexPool; }
    CRegionFill& SeedFill() noexcept { return m_seedFill; }
    CRegionFill& AreaFill() noexcept { return m_areaFill; }
    CRegionFill& BackgroundFill() noexcept { return m_backgroundFill; }
    const std::vector<CTrackerBlock*>& Candidates() const noexcept { return m_candidates; }
    // Tests: the frame times a cycle would take from the images.
    void SetFrameTimes(const CTimestampSet& times) noexcept { m_frameTimes = times; }

private:
    static bool EraseById(CFigureSet& set, int64_t id) {
        const auto it = set.find(id);
        if (it == set.end()) return false;
        set.erase(it);
        return true;
    }
    CLevelSize FrameSize() const;
    void PublishState();
    void DrawFigures();
    void EndAllFigures();
    void Resize(uint32_t W, uint32_t H, const CLevelSize& frame, const CLevelSize& contrastSource);
    bool PastDeadline() const;
    bool CandidateBatchLate(std::size_t done);
    void ReturnBuffer(std::vector<uint8_t>&& buffer);
    void WriteTimingText(const CStepTimes& times, int32_t realDummy, uint32_t blockSize);

    bool m_keepLostFigures;
    std::atomic<bool> m_trackingRequested{true};
    // "AlwaysOn" of the configuration in force, for AddFrame, which takes no tracker lock.
    std::atomic<bool> m_alwaysOn{true};
    mutable CMutex m_queueLock{CMutex::kRecursive};
    std::deque<CQueueEntry> m_inQueue;
    int16_t m_skippedFrames = 0;
    bool m_newInfo = false;
    int64_t m_timeBudget = 0;
    uint64_t m_steps = 0;
    mutable CMutex m_metadataLock{CMutex::kRecursive};
    CData m_metadata{CData::kDefaultCapacity};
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

    CCacheImages m_cacheImages{nullptr};
    ITrackerImages* m_images = &m_cacheImages;
    CCalibrationGround m_calibrationGround{nullptr};
    const IPredictionGround* m_ground = &m_calibrationGround;
    bool m_fixedPrediction = true;
    int64_t m_deadline = 0;
    std::deque<CQueueEntry> m_workQueue;
    mutable CMutex m_bufferPoolLock{CMutex::kRecursive};
    std::deque<std::vector<uint8_t>> m_bufferPool;
    CGrayPlane m_contrastSource;
    CGrayPlane m_lumaPlane;
    CGrayPlane m_chromaPlane;
    CFigureSet m_figures;
    CFigureSet m_keptFigures;
    std::vector<int64_t> m_deletedFigureIds;
    std::vector<CTrackerBlock*> m_candidates;
    CBlockIndexPool m_blockIndexPool;
    CRegionFill m_seedFill{*this, CRegionFill::kSeed};
    CRegionFill m_areaFill{*this, CRegionFill::kArea};
    CRegionFill m_backgroundFill{*this, CRegionFill::kBackground};
    std::vector<CTrackedFigure*> m_band;
    std::string m_timingText;
};

}  // namespace kwlib
