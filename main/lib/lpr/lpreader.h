// CLPReader: the licence-plate reading engine of one plate-reader detector. Given the pyramid of
// a frame (CMipMapper, level 0 the frame's luma) it finds text lines with cascades of small nets
// and reads their characters into plates:
//   detection area -> motion filters -> AVG A/B block statistics -> top filter -> line search ->
//   character lines -> OCR along the lines -> line groups -> letter/digit check -> plates.
// Level L searches characters of 8 x 2^L up to, not including, 16 x 2^L frame pixels and also
// reads level L + 2, where one pixel is a "block" of 4 x 4 level-L pixels. The per-level work
// areas have slots for levels 0 to kMaxSearchLevel.
//
// Calling order: construct; SetCharSizes (or SetSearchLevels) and SetDetectionArea; Init with the
// model root (or InitFromModelFile); SetMipMapper; then per frame put the frame into the pyramid
// and call ProcessImage and read Plates() / LineGroups(). The setters may be called between
// frames. No lock, no thread: one caller at a time, and the results are not read while
// ProcessImage runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpimage.h"
#include "main/lib/lpr/lpmodelfile.h"
#include "main/lib/lpr/lpmotionfilter.h"
#include "main/lib/lpr/lpprofiler.h"
#include "main/lib/lpr/lprecords.h"
#include "main/lib/lpr/lpsampler.h"
#include "main/lib/lpr/mipmapper.h"
#include "main/lib/lpr/neuralnet.h"
#include "main/lib/lpr/ocrcascade.h"
#include "main/lib/lpr/plateformats.h"
#include "main/lib/lpr/runlist.h"

namespace kwlib {

class CLPReader : public lpprof::CProfiler_ENABLED {
public:
    static constexpr uint32_t kMaxSearchLevel = 4;
    static constexpr uint32_t kLevels = kMaxSearchLevel + 1;
    static constexpr uint32_t kMaxCharSize = 256;
    // Result of ProcessImage without a pyramid, before Init or for a frame too small to search.
    static constexpr int32_t kNotReady = 87;
    // Frames narrower or lower than this are refused: no level holds a character line there.
    static constexpr uint32_t kMinFrameSide = 64;
    static constexpr const char* kDefaultModelPath = kLPRModelFixedPath;
    // Top-filter runs (blocks) that the line search takes: shorter ones are no text line; a
    // longer one is searched in pieces of at most kMaxSearchRun.
    static constexpr uint32_t kMinSearchRun = 5;
    static constexpr uint32_t kMaxSearchRun = 20;

    CLPReader();
    ~CLPReader();
    CLPReader(const CLPReader&) = delete;
    CLPReader& operator=(const CLPReader&) = delete;

    // Character heights in frame pixels. The maximum is cut to 256 and raised to the minimum;
    // the levels follow, never beyond kMaxSearchLevel. Asking for the stored values changes
    // nothing.
    void SetCharSizes(uint32_t minSize, uint32_t maxSize);
    void GetCharSizes(uint32_t& minSize, uint32_t& maxSize) const noexcept {
        minSize = minCharSize_;
        maxSize = maxCharSize_;
    }
    // The levels directly (at most kMaxSearchLevel; the last raised to the first); the sizes
    // follow.
    void SetSearchLevels(uint32_t minLevel, uint32_t maxLevel);
    void GetSearchLevels(uint32_t& minLevel, uint32_t& maxLevel) const noexcept {
        minLevel = minLevel_;
        maxLevel = maxLevel_;
    }
    // Corner points x, y, x, y ... of one polygon in virtual units (16384 = the frame width, on
    // both axes); null or empty is the whole frame. Init drops an area set before it.
    void SetDetectionArea(std::unique_ptr<std::vector<int16_t>> area);

    // Where InitFromModelFile reads the model (an HAData file). Unless a path was set, the file
    // is looked for as LocateLPRModelFile says, at the time of asking; an empty path looks again.
    void SetModelPath(std::string path) { modelPath_ = std::move(path); }
    std::string ModelPath() const { return modelPath_.empty() ? LocateLPRModelFile() : modelPath_; }

    // Builds the working objects, loads every net and reads the parameters of the model root.
    // False when a net is missing or broken (a cascade net only when broken: a group missing from
    // the model is left out) or the root has no "LPRparams" or no "nets" (the
    // objects are built all the same, with defaults, and a net that is not there never
    // accepts). Called once.
    bool Init(HADataNode* root);
    // Reads the model file at ModelPath() and runs Init on it; false when it cannot be read.
    bool InitFromModelFile();
    // The frame's pyramid (not owned); also the sampler's. After Init.
    void SetMipMapper(CMipMapper* mipMapper);
    // One frame: 0, or kNotReady with nothing changed.
    int32_t ProcessImage();

    // The stages, in the order ProcessImage runs them.
    void UpdateDetAreaRLE();
    void RunMotionFilters();
    void AddLineGroupsToMotionFilter();
    void RunAVGABRecount();
    void RunTopFilterNet();
    void InitLineSearchPosVect();
    void RunAngleLineSearch();
    void FindCharLines();
    void RunOCROnLSP();
    void CreateLineGroups();
    void CheckLetterNumberCollisions();
    void CreatePlates();
    void RunHistogramCalc();
    // The other way of finding character lines, from gray profiles instead of nets (not run by
    // ProcessImage).
    void FindCharLinesByProfiles();

    // The character-line finder's input for a position: the 40-wide strip through it along its
    // slope (charLineImages_[0]) and the six features of each strip row (charLineImages_[1]).
    // Strip row r shows the frame row top + r x (bottom - top) / (rows - 1) at column cx.
    // False when the position gives no strip.
    struct CharLineStrip {
        float cx = 0, top = 0, bottom = 0;
        uint32_t rows = 0;
    };
    bool SampleCharLineFeatures(const LineSearchPos& position, CharLineStrip& geometry);
    const CLPImage& CharLineFeatures() const noexcept { return charLineImages_[1]; }
    // The top filter's input at a block of a level: the 18 x 16 window and the nine samples.
    void Createcm3Image12x4AVG3AtBlockCenter(int32_t level, int32_t blockX, int32_t blockY);
    // The match of a position's centre profiles against 28 upper means and deviations of a side.
    uint32_t GetMatchScore(const LineSearchPos& position, const uint8_t* upperMeans, const uint8_t* deviations);
    // Reads the segment (xa, ya) - (xb, yb) of the top line of position `index` with character
    // height h; returns the candidates appended.
    int32_t RunOCROnLine(float xa, float ya, float xb, float yb, float h, int32_t index);
    bool RunMiddleNetAtPos();
    // Samples the OCR strip of a segment (as RunOCROnLine reads it); its window steps, 0 for none.
    uint32_t SampleOcrStrip(float xa, float ya, float xb, float yb, float h);
    // A sampled segment; window k of its strip lies at (x, top) of the frame, and is the
    // character window unless it lies too near the frame's edges (false).
    struct StripSegment {
        float xa, ya, xb, yb, h;
        uint32_t steps;
    };
    bool AttachStripWindow(const StripSegment& segment, uint32_t k, float& x, float& top);
    // The strongest reading of the segment's windows, the cascade's marks lowered to
    // kHoleMarkScale of their own, of the characters `only` names (any when null), the windows
    // closer than `reach` to an x in `refused` left out; false when none is read.
    bool ReadHole(float xa, float ya, float xb, float yb, float h, CharCandidate& found, const char* only = nullptr,
                  const std::vector<float>& refused = {}, float reach = 0);
    // Whether the ink of a reading of `code` at x in the strip from (xa, ya) to (xb, yb), two
    // members' centres, is a character of its own (see kInkHeightShare).
    bool InkStandsApart(float xa, float ya, float xb, float yb, float h, float x, char code);
    // The ink about x in that strip: the share of the characters' height it runs over (0 for
    // none there), and whether it stands apart from both ends' middles. False when the strip
    // gives no measure (too short, too little contrast, x outside it).
    struct InkSpan {
        float heightShare = 0;
        bool apart = false;
    };
    bool MeasureInk(float xa, float ya, float xb, float yb, float h, float x, InkSpan& span);
    // The second look in the holes of line `g`: a reading found there becomes a member.
    void ReadHoles(LineGroup& g);
    // Leaves out the members of line `g` read over a separator between two characters.
    void DropSeparators(LineGroup& g);
    bool IsCoveredByEarlierLine(float x, float top, float h, int32_t count) const;
    // The first `count` line positions that are valid and of a height within 9 % of h, and
    // whether a window at (x, top) lies on one of those (as IsCoveredByEarlierLine).
    void EarlierLinesOfHeight(float h, int32_t count, std::vector<int32_t>& lines) const;
    bool IsCoveredByLines(const std::vector<int32_t>& lines, float x, float top, float h) const;
    // The entries of every plate's text list, "first  second\r\n" each; false when the file
    // cannot be written.
    bool WritePlateTexts(const char* path) const;
    // Loads "nets"/name of a model root into net; false without root or such a child.
    static bool LoadNet(CNeuralNet& net, const char* name, HADataNode* root);

    // Results and state.
    const std::vector<PlateCandidate>& Plates() const noexcept { return plates_; }
    const std::vector<LineGroup>& LineGroups() const noexcept { return lineGroups_; }
    std::vector<LineGroup>& LineGroups() noexcept { return lineGroups_; }
    const std::vector<CharCandidate>& Chars() const noexcept { return chars_; }
    std::vector<CharCandidate>& Chars() noexcept { return chars_; }
    const std::vector<MiddleNetHit>& MiddleNetHits() const noexcept { return middleNetHits_; }
    std::vector<LineSearchPos>& LineSearchPositions() noexcept { return lineSearchPositions_; }
    std::vector<PlateCandidate>& MutablePlates() noexcept { return plates_; }
    CRunList* DetAreaRuns(uint32_t level) noexcept { return level < kLevels ? detAreaRuns_[level].get() : nullptr; }
    CRunList* TopFilterRuns(uint32_t level) noexcept { return level < kLevels ? topFilterRuns_[level].get() : nullptr; }
    CLPMotionFilter* MotionFilter(uint32_t level) noexcept {
        return level < kLevels ? motionFilters_[level].get() : nullptr;
    }
    CLPImage* AvgAImage(uint32_t level) noexcept { return level < kLevels ? avgAImages_[level].get() : nullptr; }
    CLPImage* AvgBImage(uint32_t level) noexcept { return level < kLevels ? avgBImages_[level].get() : nullptr; }
    const CLPImage& TopFilterWindow() const noexcept { return topFilterWindow_; }
    const uint8_t* TopFilterSampleBytes() const noexcept { return topFilterSampleBytes_; }
    const float* TopFilterSamples() const noexcept { return topFilterSamples_; }
    CLPImage& CharWindow() noexcept { return charWindow_; }
    const uint8_t* MiddleSampleBytes() const noexcept { return middleSampleBytes_; }
    const float* MiddleSamples() const noexcept { return middleSamples_; }
    const CNeuralNet* TopFilterNet(uint32_t k) const noexcept { return k < 5 ? topFilterNets_[k].get() : nullptr; }
    const CNeuralNet* MiddleNet(uint32_t k) const noexcept { return k < 4 ? middleNets_[k].get() : nullptr; }
    const CNeuralNet* LineSearchNet(bool bottom, uint32_t k) const noexcept {
        return k < 2 ? (bottom ? lsBottomNets_[k] : lsTopNets_[k]).get() : nullptr;
    }
    const COcrCascade* Ocr() const noexcept { return ocr_.get(); }
    const CPlateFormats* PlateFormats() const noexcept { return plateFormats_.get(); }

    struct Parameters {
        uint8_t msContrastThr1, msContrastThr2;
        float secondaryStrengthThr, lspTopAdjust, lspBottomAdjust, fclSamplingEdgeDist;
        float topFilterThresholds[5], middleThresholds[4], lsTopThresholds[2], lsBottomThresholds[2];
    };
    Parameters GetParameters() const noexcept;
    void SetLineSearchAdjust(float top, float bottom) noexcept { lspTopAdjust_ = top, lspBottomAdjust_ = bottom; }
    void SetSecondaryStrengthThr(float value) noexcept { secondaryStrengthThr_ = value; }

    struct Counters {
        uint32_t middleNetCalls, lowContrast1, lowContrast2, middleEvaluated[5], middlePassed[5];
        uint32_t altAccepted, altRejected, topFilterEvaluated[5];
    };
    Counters GetCounters() const noexcept;

    // Set by every setting change; the next frame rebuilds what depends on the settings.
    bool SettingsChanged() const noexcept { return settingsChanged_ != 0; }
    void ClearSettingsChanged() noexcept { settingsChanged_ = 0; }
    // "CLPReader::" and the operation running or run last, for the watchdog's report.
    const char* const* CurrentScope() const noexcept { return &currentScope_; }
    // Every scope text stored from now on is also appended here (null stops it): a trace of
    // the operations run, for diagnostics.
    void TraceScopes(std::vector<const char*>* trace) noexcept { scopeTrace_ = trace; }

private:
    void Enter(const char* scope) {
        currentScope_ = scope;
        if (scopeTrace_) scopeTrace_->push_back(scope);
    }
    // Stores the scope and times the stage until the end of the block.
    class TimedStage {
    public:
        TimedStage(CLPReader& reader, const char* name) : reader_(reader), name_(name) {
            reader.Enter(name);
            reader.Start(name);
        }
        ~TimedStage() { reader_.Stop(name_); }
        TimedStage(const TimedStage&) = delete;
        TimedStage& operator=(const TimedStage&) = delete;

    private:
        CLPReader& reader_;
        const char* name_;
    };
    // The stages need the working objects of Init and a pyramid.
    bool Ready() const noexcept { return initialised_ && mipMapper_ != nullptr; }
    bool LoadTopFilterNets(HADataNode* root);
    bool LoadMiddleNets(HADataNode* root);
    bool LoadLineSearchNets(HADataNode* root);
    // The adjustment and re-centring of the character lines found.
    void FinishCharLines();
    // The frame and, for level >= 0 in range, the level image; null when missing or empty.
    CLPImage* Level(int32_t level);

    uint32_t minLevel_ = 1;
    uint32_t maxLevel_ = 3;
    uint32_t minCharSize_ = 16;
    uint32_t maxCharSize_ = 128;
    CMipMapper* mipMapper_ = nullptr;
    int32_t lastWidth_ = 0, lastHeight_ = 0;
    std::unique_ptr<CRunList> detAreaRuns_[kLevels];
    uint8_t settingsChanged_ = 1;
    std::unique_ptr<std::vector<int16_t>> detectionArea_;
    std::unique_ptr<CLPMotionFilter> motionFilters_[kLevels];
    uint8_t motionThreshold_ = 12;
    std::unique_ptr<CLPImage> avgAImages_[kLevels], avgBImages_[kLevels];
    CLPImage charLineImages_[3];
    std::unique_ptr<CNetValuePool> topFilterPool_;
    std::unique_ptr<CNeuralNet> topFilterNets_[5];
    float topFilterThresholds_[5] = {};
    std::unique_ptr<CRunList> topFilterRuns_[kLevels];
    std::unique_ptr<CNetValuePool> middlePool_;
    std::unique_ptr<CNeuralNet> middleNets_[4];
    float middleThresholds_[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    std::unique_ptr<CNetValuePool> lsTopPool_;
    std::unique_ptr<CNeuralNet> lsTopNets_[2];
    float lsTopThresholds_[2] = {0.31f, 0.37f};
    std::unique_ptr<CNetValuePool> lsBottomPool_;
    std::unique_ptr<CNeuralNet> lsBottomNets_[2];
    float lsBottomThresholds_[2] = {0.71f, 0.38f};
    std::vector<uint32_t> lsTopRowHits_, lsBottomRowHits_;
    uint32_t lsRowCapacity_ = 0;
    std::vector<MiddleNetHit> middleNetHits_;
    uint8_t msContrastThr1_ = 15, msContrastThr2_ = 15;
    float secondaryStrengthThr_ = 0;
    CLPImage ocrLineImage_;
    CLPImage charWindow_;
    std::vector<COcrCascade::Window> ocrWindows_;  // a segment's windows for the cascade
    std::vector<int32_t> coveringLines_;           // the earlier lines of a segment's height
    float middleSamples_[9] = {};
    uint8_t middleSampleBytes_[9] = {};
    CLPImage topFilterWindow_;
    float topFilterSamples_[9] = {};
    uint8_t topFilterSampleBytes_[9] = {};
    std::unique_ptr<CLPSampler> sampler_;
    float lspTopAdjust_ = 0.5f, lspBottomAdjust_ = 0.5f;
    float fclSamplingEdgeDist_ = 0;
    std::unique_ptr<COcrCascade> ocr_;
    std::unique_ptr<CPlateFormats> plateFormats_;
    std::vector<CharCandidate> chars_;
    std::vector<LineGroup> lineGroups_;
    std::vector<PlateCandidate> plates_;
    std::vector<LineSearchPos> lineSearchPositions_;
    const char* currentScope_ = "CLPReader::SetCharSizes";
    std::vector<const char*>* scopeTrace_ = nullptr;

    uint32_t middleNetCalls_ = 0, lowContrast1Count_ = 0, lowContrast2Count_ = 0;
    uint32_t middleNetEvaluated_[5] = {}, middleNetPassed_[5] = {};
    uint32_t altAcceptedCount_ = 0, altRejectedCount_ = 0;
    uint32_t topFilterEvaluated_[5] = {};

    bool initialised_ = false;
    std::string modelPath_;
    std::unique_ptr<HAData> model_;  // the model read by InitFromModelFile
};

}  // namespace kwlib
