#include "main/lib/lpr/lpreader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/lib/lpr/lpgeometry.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kwlib {

namespace {

// The level whose character range holds `size`: 8 x 2^L <= size < 16 x 2^L (0 below 16).
uint32_t LevelOfSize(uint32_t size) {
    uint32_t level = 0;
    while (level < 31 && (uint64_t{16} << level) <= size) ++level;
    return level;
}

// A net's verdict: its 16.16 output not below the threshold.
bool Accepts(CNeuralNet& net, float threshold) {
    net.Propagate();
    return static_cast<float>(net.Output()) / 65536.0f >= threshold;
}

bool IsReady(const std::unique_ptr<CNeuralNet>& net) { return net && net->IsReady(); }

#ifdef __SSE2__
// The sum of |a - b| over the bytes of two registers (two sums of eight).
inline uint32_t ByteDistance(__m128i a, __m128i b) {
    const __m128i s = _mm_sad_epu8(a, b);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
#endif

// Mean, upper mean (of the pixels at or above the mean) and mean absolute deviation of 16 pixels.
void RowStats(const uint8_t* p, uint8_t& mean, uint8_t& upper, uint8_t& deviation) {
#ifdef __SSE2__
    // The same integer sums, sixteen pixels at once (the line search takes these some hundred
    // times a position).
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t m = ByteDistance(v, _mm_setzero_si128()) >> 4;
    const __m128i mv = _mm_set1_epi8(static_cast<char>(m));
    const __m128i atOrAbove = _mm_cmpeq_epi8(_mm_max_epu8(v, mv), v);
    const uint32_t upCount = ByteDistance(_mm_and_si128(atOrAbove, _mm_set1_epi8(1)), _mm_setzero_si128());
    const uint32_t upSum = ByteDistance(_mm_and_si128(v, atOrAbove), _mm_setzero_si128());
    const uint32_t dev = ByteDistance(v, mv);
#else
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += p[i];
    const uint32_t m = sum >> 4;
    uint32_t upSum = 0, upCount = 0, dev = 0;
    for (int i = 0; i < 16; ++i) {
        if (p[i] >= m) upSum += p[i], ++upCount;
        dev += static_cast<uint32_t>(std::abs(static_cast<int>(p[i]) - static_cast<int>(m)));
    }
#endif
    mean = static_cast<uint8_t>(m);
    upper = static_cast<uint8_t>(upCount ? upSum / upCount : 128);
    deviation = static_cast<uint8_t>(dev >> 4);
}

// Truncated toward zero to 16 bits (saturating instead of undefined), low byte kept.
uint8_t LowByteOf16(double v) {
    if (!(v > -32768.0)) return 0;
    if (v >= 32768.0) v = 32767.0;
    return static_cast<uint8_t>(static_cast<int16_t>(static_cast<int32_t>(v)));
}

int32_t Fixed(float v) {
    const double f = static_cast<double>(v) * 65536.0;
    if (!(f > -2147483648.0)) return INT32_MIN;
    if (f >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(f);
}

float HalfWidth(const CharCandidate& c) {
    if (c.code == 'I') return c.height * 12.0f / 100.0f;
    if (c.code == '1') return c.height * 13.0f / 100.0f;
    return c.height * 15.0f / 100.0f;
}

bool SamePlace(const CharCandidate& a, const CharCandidate& b) {
    const bool overlap = !(a.top > b.top + b.height) && !(b.top > a.top + a.height);
    return overlap && std::fabs(a.x - b.x) <= HalfWidth(a) + HalfWidth(b);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Line-group members closer than this many heights, and than this share of the line's usual
// gap, are one character read twice.
constexpr float kSplitDistance = 0.45f, kSplitOfGap = 0.6f;

// A line of characters but its member `leaveOut`: the left and right ones, their mean height
// and the row through their centres (centre height = at + slope x), by the median of the slopes
// between pairs and of the heights at 0 then: a stray or two at an end do not tilt it.
struct GroupSpan {
    uint32_t left = 0, right = 0;
    float height = 0, slope = 0, at = 0;
};
// The median of the values (which it reorders); the upper one of an even count.
float Median(std::vector<float>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// A line's usual gap: the median of the gaps between its neighbouring members, leaving out the
// two beside member `leaveOut`; 0 without a gap.
float UsualGap(const std::vector<CharCandidate>& c, const LineGroup& g, uint32_t leaveOut = UINT32_MAX) {
    std::vector<float> gaps;
    for (uint32_t k = 1; k < g.count; ++k)
        if (k != leaveOut && k != leaveOut + 1) gaps.push_back(c[g.members[k]].meanX - c[g.members[k - 1]].meanX);
    return gaps.empty() ? 0 : Median(gaps);
}

GroupSpan SpanOf(const std::vector<CharCandidate>& c, const LineGroup& g, uint32_t leaveOut = UINT32_MAX) {
    GroupSpan s;
    float xs[LineGroup::kMaxMembers], ys[LineGroup::kMaxMembers];
    uint32_t n = 0;
    for (uint32_t k = 0; k < std::min(g.count, LineGroup::kMaxMembers); ++k) {
        if (k == leaveOut) continue;
        const CharCandidate& m = c[g.members[k]];
        if (n == 0 || m.meanX < c[s.left].meanX) s.left = g.members[k];
        if (n == 0 || m.meanX > c[s.right].meanX) s.right = g.members[k];
        s.height += m.meanHeight;
        xs[n] = m.meanX, ys[n] = m.meanTop + m.meanHeight / 2, ++n;
    }
    if (n == 0) return s;
    s.height /= static_cast<float>(n);
    std::vector<float> slopes;
    for (uint32_t a = 0; a < n; ++a)
        for (uint32_t b = a + 1; b < n; ++b)
            if (std::fabs(xs[b] - xs[a]) > 0.25f * s.height) slopes.push_back((ys[b] - ys[a]) / (xs[b] - xs[a]));
    // A plate turns by a few degrees; a steeper row of a few members is their noise.
    if (!slopes.empty()) s.slope = std::clamp(Median(slopes), -0.2f, 0.2f);
    std::vector<float> at;
    for (uint32_t a = 0; a < n; ++a) at.push_back(ys[a] - s.slope * xs[a]);
    s.at = Median(at);
    return s;
}
float CentreOf(const CharCandidate& m) { return m.meanTop + m.meanHeight / 2; }

// The gaps between a line's neighbouring members in its usual gaps (CPlateFormats::
// NormalisedGaps); a member that is no candidate stands at 0.
std::vector<float> NormalisedGapsOf(const std::vector<CharCandidate>& c, const LineGroup& g) {
    const uint32_t n = std::min(g.count, LineGroup::kMaxMembers);
    float xs[LineGroup::kMaxMembers];
    for (uint32_t i = 0; i < n; ++i) xs[i] = g.members[i] < c.size() ? c[g.members[i]].meanX : 0.0f;
    return CPlateFormats::NormalisedGaps(xs, n);
}

// A plate's character groups can stand further apart than the grouping chains them (two
// heights): a wide space, a doubled one. A group too short to be a plate (fewer than four) that
// continues another's row, as tall as it, within this many heights of its end, joins it.
constexpr float kJoinReach = 2.5f, kJoinAcross = 0.25f, kJoinHeights = 0.8f;
void JoinShortGroups(const std::vector<CharCandidate>& c, std::vector<LineGroup>& groups) {
    std::vector<GroupSpan> spans;
    for (const LineGroup& g : groups) spans.push_back(SpanOf(c, g));
    for (std::size_t i = 0; i < groups.size(); ++i)
        for (std::size_t j = 0; j < groups.size();) {
            LineGroup &a = groups[i], &b = groups[j];
            const GroupSpan &sa = spans[i], &sb = spans[j];
            const float gap = c[sb.left].meanX - c[sa.right].meanX, u = std::max(sa.height, sb.height);
            // The longer one's row, where the other one's nearest member stands.
            const bool aLonger = a.count >= b.count;
            const GroupSpan& row = aLonger ? sa : sb;
            const CharCandidate& near = c[aLonger ? sb.left : sa.right];
            if (i == j || a.count + b.count > LineGroup::kMaxMembers || (a.count >= 4 && b.count >= 4) || !(gap > 0) ||
                gap > kJoinReach * u || std::min(sa.height, sb.height) < kJoinHeights * u ||
                std::fabs(CentreOf(near) - (row.at + row.slope * near.meanX)) > kJoinAcross * u) {
                ++j;
                continue;
            }
            std::copy(b.members, b.members + b.count, a.members + a.count);
            a.count += b.count;
            spans[i] = SpanOf(c, a);
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
            spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(j));
            if (j < i) --i;
            j = 0;  // the longer line may now reach a group passed before
        }
}

// A reading beside a line's first or last character whose centre lies off the row of the others
// by more than this many heights, and that fewer windows around it agree on than a character
// gets (a score under kStrayScore), stands beside the plate: its edge, a screw, a sticker.
constexpr float kStrayOffRow = 0.15f, kStrayScore = 0.95f;
constexpr float kStemScore = 0.6f, kStemSpan = 1.4f;
constexpr float kRimTaller = 1.15f, kRimScore = 0.6f;
constexpr const char *kRimLeft = "IL1", *kRimRight = "IJ71";

// The letter/digit check takes a kind only from a neighbour closer than this many of the line's
// usual gaps (CPlateFormats::NormalisedGaps): a space. Centre to centre, a wide letter of a
// proportional font stands further from its neighbour than narrow ones (the O of `O5JP610` 1.16
// gaps off its 5), and the plate formats' narrowest space, 1.1, parted it from its group.
constexpr float kKindGapMin = 1.2f;
// A single character whose every side is a gap of at least this many usual gaps is a group of
// its own to the letter/digit check's groups of look-alikes.
constexpr float kLoneGapMin = 1.5f;
// A gap between line members of at least kHoleGap usual gaps is a hole where a character the
// nets were less sure of stands, as a condensed font's narrow letters: read again there with
// the cascade's marks at kHoleMarkScale of their own, at least kHoleMargin usual gaps from both
// neighbours (nearer, a window shows a wide neighbour's half or stem beside a space). Only in
// lines of kHoleMinCount or more; the usual gap is the letter/digit check's
// (CPlateFormats::NormalisedGaps), which leaves out a space and a hole.
constexpr float kHoleGap = 1.7f, kHoleMargin = 0.75f, kHoleMarkScale = 0.7f;
constexpr uint32_t kHoleMinCount = 4;
// A narrow character (kNarrowShapes) missing between two members leaves a gap of only a little
// more than the usual one, from kNarrowHoleGap usual gaps on: there the windows at least
// kNarrowHoleMargin of the way from both neighbours are read for one.
constexpr float kNarrowHoleGap = 1.25f, kNarrowHoleMargin = 0.35f;
constexpr const char* kNarrowShapes = "I";
// A hole can hold a separator beside the missing character (`81-RP-397` read `8RP397`): where the
// ink test refuses the strongest reading, the hole is read again without the windows closer than
// kHoleRefusedReach usual gaps to it (the refused window and its next), kHoleTries readings at
// most.
constexpr float kHoleRefusedReach = 0.15f;
constexpr uint32_t kHoleTries = 4;
// A reading in a hole is a character only where its ink runs over at least kInkHeightShare of
// the line's height (no hyphen, dot or screw), ink being the pixels beyond the middle of the
// strip's 10th and 90th percentiles, and, for the shapes a wide letter's half or stem reads as
// (kHalfShapes: W's halves as V, the stems of M, N, H and U as I or 1), where it stands apart
// from both neighbours: a column between holds no ink darker than kInkColumnShare of the way
// from the plate's ground to the ink. A strip of less contrast than kInkContrast reads nothing.
// Checking every reading's neighbours so lost real characters beside a blurred neighbour: 84.9 %
// whole over the other generator's seeds 1-5, against 85.0 % with the half shapes alone (84.8 %
// without the ink test).
constexpr float kInkHeightShare = 0.7f, kInkColumnShare = 0.75f;
constexpr const char* kHalfShapes = "VI1";
constexpr int kInkContrast = 24;
// The most windows of a segment whose shared layers the cascade computes together (8 a pass).
constexpr uint32_t kPreparedWindows = 64;

// The candidates ordered by one coordinate, for the neighbour searches of the line grouping,
// which would otherwise compare every candidate with every other (a frame full of text gives
// thousands). A query gives, in index order, every candidate whose coordinate lies within the
// query's reach plus its own, so a pass over them meets what a pass over all would meet, in the
// same order. Kept apart by height class, so that one tall candidate does not widen every query;
// a candidate whose coordinate or reach is no number joins every query, and a query without a
// finite centre or reach gives all.
class CCandidateWindows {
public:
    template <class Key, class Reach>
    void Build(const std::vector<CharCandidate>& c, Key key, Reach reach) {
        count_ = static_cast<uint32_t>(c.size());
        for (Class& k : classes_) k.entries.clear(), k.reach = 0;
        odd_.clear();
        for (uint32_t i = 0; i < count_; ++i) {
            const float at = key(c[i]), r = reach(c[i]);
            if (!std::isfinite(at) || !std::isfinite(r) || r < 0 || !(c[i].height > 0) || !std::isfinite(c[i].height)) {
                odd_.push_back(i);
                continue;
            }
            Class& k = classes_[std::min<std::size_t>(static_cast<std::size_t>(std::max(0, std::ilogb(c[i].height) + 1)),
                                                      kClasses - 1)];
            k.entries.push_back({at, i});
            k.reach = std::max(k.reach, r);
        }
        for (Class& k : classes_)
            std::sort(k.entries.begin(), k.entries.end(),
                      [](const Entry& a, const Entry& b) { return a.at < b.at || (a.at == b.at && a.index < b.index); });
    }

    const std::vector<uint32_t>& Query(float centre, float reach) {
        found_.clear();
        if (!std::isfinite(centre) || !std::isfinite(reach)) {
            for (uint32_t i = 0; i < count_; ++i) found_.push_back(i);
            return found_;
        }
        for (const Class& k : classes_) {
            if (k.entries.empty()) continue;
            // Widened a little: the callers' own tests round differently at the very edge.
            const float r = (reach + k.reach) * 1.001f + 0.01f;
            auto first = std::lower_bound(k.entries.begin(), k.entries.end(), centre - r,
                                          [](const Entry& e, float v) { return e.at < v; });
            for (; first != k.entries.end() && first->at <= centre + r; ++first) found_.push_back(first->index);
        }
        found_.insert(found_.end(), odd_.begin(), odd_.end());
        std::sort(found_.begin(), found_.end());
        return found_;
    }

private:
    struct Entry {
        float at;
        uint32_t index;
    };
    struct Class {
        std::vector<Entry> entries;
        float reach = 0;
    };
    static constexpr std::size_t kClasses = 12;
    Class classes_[kClasses];
    std::vector<uint32_t> odd_, found_;
    uint32_t count_ = 0;
};

}  // namespace

CLPReader::CLPReader() = default;

// The trace is not told: its owner may be gone before the reader.
CLPReader::~CLPReader() { currentScope_ = "CLPReader::~CLPReader()"; }

CLPImage* CLPReader::Level(int32_t level) {
    if (!mipMapper_) return nullptr;
    CLPImage* image = mipMapper_->GetHalfLevel(level);
    return image && image->Data() && image->Width() > 0 && image->Height() > 0 ? image : nullptr;
}

void CLPReader::SetCharSizes(uint32_t minSize, uint32_t maxSize) {
    Enter("CLPReader::SetCharSizes");
    if (minSize == minCharSize_ && maxSize == maxCharSize_) return;
    minCharSize_ = minSize;
    maxCharSize_ = std::max(std::min(maxSize, kMaxCharSize), minSize);
    // Sizes of 256 and more would ask for a level without work areas: the last level takes them.
    minLevel_ = std::min(LevelOfSize(minSize), kMaxSearchLevel);
    uint32_t last = minLevel_;
    while (last < kMaxSearchLevel && (uint64_t{8} << (last + 1)) < maxCharSize_) ++last;
    maxLevel_ = last;
    settingsChanged_ = 1;
}

void CLPReader::SetSearchLevels(uint32_t minLevel, uint32_t maxLevel) {
    Enter("CLPReader::SetSearchLevels");
    if (minLevel == minLevel_ && maxLevel == maxLevel_) return;
    minLevel_ = std::min(minLevel, kMaxSearchLevel);
    maxLevel_ = std::max(std::min(maxLevel, kMaxSearchLevel), minLevel_);
    minCharSize_ = 8u << minLevel_;
    maxCharSize_ = 8u << (maxLevel_ + 1);
    settingsChanged_ = 1;
}

void CLPReader::SetDetectionArea(std::unique_ptr<std::vector<int16_t>> area) {
    Enter("CLPReader::SetDetectionArea");
    detectionArea_ = std::move(area);
    settingsChanged_ = 1;
}

void CLPReader::SetMipMapper(CMipMapper* mipMapper) {
    Enter("CLPReader::SetMipMapper");
    mipMapper_ = mipMapper;
    if (sampler_) sampler_->SetMipMapper(mipMapper);
}

bool CLPReader::LoadNet(CNeuralNet& net, const char* name, HADataNode* root) {
    if (!root || !root->owner) return false;
    HADataNode* nets = nullptr;
    HADataNode* child = nullptr;
    if (!root->owner->GetChild(root, "nets", &nets) || !root->owner->GetChild(nets, name, &child)) return false;
    if (!child || !child->tree) return false;
    net.Load(*child->tree);
    return true;
}

namespace {

// Creates `count` nets bound to the pool and loads them from `names`, stopping at the first
// one missing or broken; prepares them only when all loaded.
bool LoadGroup(CNetValuePool& pool, std::unique_ptr<CNeuralNet>* nets, const char* const* names, int count,
               HADataNode* root) {
    for (int k = 0; k < count; ++k) nets[k].reset();
    for (int k = 0; k < count; ++k) {
        nets[k] = std::make_unique<CNeuralNet>();
        nets[k]->BindPool(&pool);
        if (!root || !CLPReader::LoadNet(*nets[k], names[k], root) || !nets[k]->IsValid()) return false;
    }
    for (int k = 0; k < count; ++k) nets[k]->Prepare();
    for (int k = 0; k < count; ++k)
        if (!nets[k]->IsReady()) return false;
    return true;
}

// A double of the parameter node by key name, else the default.
double Param(const CData* params, const char* key, double def) {
    if (!params) return def;
    const int at = params->Find(key);
    if (at < 0 || params->At(at).value.GetType() != CData::dtDouble) return def;
    return params->At(at).value.GetDouble();
}

}  // namespace

bool CLPReader::LoadTopFilterNets(HADataNode* root) {
    topFilterPool_ = std::make_unique<CNetValuePool>();
    topFilterPool_->Reserve(297);
    const char* const names[5] = {"cm3tfa.net", "cm3tfb.net", "cm3tfc.net", "cm3tfd.net", "cm3tfe.net"};
    if (!LoadGroup(*topFilterPool_, topFilterNets_, names, 5, root)) return false;
    const float thresholds[5] = {0.9f, 0.9f, 0.7f, 0.98f, 0.65f};
    std::copy(thresholds, thresholds + 5, topFilterThresholds_);
    return true;
}

bool CLPReader::LoadMiddleNets(HADataNode* root) {
    middlePool_ = std::make_unique<CNetValuePool>();
    middlePool_->Reserve(369);
    const char* const names[4] = {"LPRms10a.net", "LPRms10b.net", "LPRms10c.net", "LPRms10d.net"};
    if (!LoadGroup(*middlePool_, middleNets_, names, 4, root)) return false;
    HADataNode* params = nullptr;
    const CData* p = root && root->owner && root->owner->GetChild(root, "LPRparams", &params) ? params->tree : nullptr;
    const char* const keys[4] = {"thr_LPRmsa", "thr_LPRmsb", "thr_LPRmsc", "thr_LPRmsd"};
    for (int k = 0; k < 4; ++k) middleThresholds_[k] = static_cast<float>(Param(p, keys[k], 0.5));
    return true;
}

bool CLPReader::LoadLineSearchNets(HADataNode* root) {
    lsTopPool_ = std::make_unique<CNetValuePool>();
    lsTopPool_->Reserve(96);
    const char* const top[2] = {"LSTop6a.net", "LSTop6b.net"};
    if (!LoadGroup(*lsTopPool_, lsTopNets_, top, 2, root)) return false;
    lsBottomPool_ = std::make_unique<CNetValuePool>();
    lsBottomPool_->Reserve(96);
    const char* const bottom[2] = {"LSBottom6a.net", "LSBottom6b.net"};
    if (!LoadGroup(*lsBottomPool_, lsBottomNets_, bottom, 2, root)) return false;
    HADataNode* params = nullptr;
    const CData* p = root->owner->GetChild(root, "LPRparams", &params) ? params->tree : nullptr;
    lsTopThresholds_[0] = static_cast<float>(Param(p, "thr_LSTop6a", 0.31));
    lsTopThresholds_[1] = static_cast<float>(Param(p, "thr_LSTop6b", 0.37));
    lsBottomThresholds_[0] = static_cast<float>(Param(p, "thr_LSBottom6a", 0.71));
    lsBottomThresholds_[1] = static_cast<float>(Param(p, "thr_LSBottom6b", 0.38));
    return true;
}

bool CLPReader::Init(HADataNode* root) {
    Enter("CLPReader::Init");
    if (root && !root->owner) root = nullptr;
    HADataNode* paramsNode = nullptr;
    const bool haveParams = root && root->owner->GetChild(root, "LPRparams", &paramsNode);
    const CData* params = haveParams ? paramsNode->tree : nullptr;

    detectionArea_.reset();
    mipMapper_ = nullptr;
    settingsChanged_ = 1;
    lastWidth_ = lastHeight_ = 0;
    motionThreshold_ = 12;

    ocr_ = std::make_unique<COcrCascade>();
    ocr_->Init(root);
    plateFormats_ = std::make_unique<CPlateFormats>();

    for (uint32_t l = 0; l < kLevels; ++l) {
        detAreaRuns_[l] = std::make_unique<CRunList>();
        motionFilters_[l] = std::make_unique<CLPMotionFilter>();
        avgAImages_[l] = std::make_unique<CLPImage>();
        avgBImages_[l] = std::make_unique<CLPImage>();
        topFilterRuns_[l] = std::make_unique<CRunList>();
    }
    topFilterWindow_.Create(18, 16);
    charWindow_.Create(18, 20);
    ocrLineImage_.Release();
    middleNetHits_.clear();

    const bool topOk = LoadTopFilterNets(root);
    const bool middleOk = LoadMiddleNets(root);
    const bool lineOk = LoadLineSearchNets(root);

    // The product's factor 100 is taken in double on the single-precision value: 0.29 gives 28.
    msContrastThr1_ = LowByteOf16(static_cast<double>(static_cast<float>(Param(params, "LPRmscontthr1", 0.15))) * 100);
    msContrastThr2_ = LowByteOf16(static_cast<double>(static_cast<float>(Param(params, "LPRmscontthr2", 0.15))) * 100);
    secondaryStrengthThr_ = static_cast<float>(Param(params, "LPRsecondarystrengththr", 0));
    lspTopAdjust_ = static_cast<float>(Param(params, "LPRlsptopadjust", 0.5));
    lspBottomAdjust_ = static_cast<float>(Param(params, "LPRlspbottomadjust", 0.5));
    fclSamplingEdgeDist_ = static_cast<float>(Param(params, "FCLsamplingedgedist", 0));

    sampler_ = std::make_unique<CLPSampler>();
    lineSearchPositions_.clear();
    for (CLPImage& image : charLineImages_) image.Release();
    initialised_ = true;
    // A cascade net that is there but broken refuses the model too: its reading would lack
    // characters without a word (a group the model leaves out is its own choice).
    return topOk && middleOk && lineOk && haveParams && ocr_->BrokenNets() == 0;
}

bool CLPReader::InitFromModelFile() {
    auto model = std::make_unique<HAData>();
    if (!model->ReadFile(ModelPath().c_str()) || model->Tree().Count() == 0) return false;
    model_ = std::move(model);
    return Init(model_->GetRoot());
}

CLPReader::Parameters CLPReader::GetParameters() const noexcept {
    Parameters p{};
    p.msContrastThr1 = msContrastThr1_;
    p.msContrastThr2 = msContrastThr2_;
    p.secondaryStrengthThr = secondaryStrengthThr_;
    p.lspTopAdjust = lspTopAdjust_;
    p.lspBottomAdjust = lspBottomAdjust_;
    p.fclSamplingEdgeDist = fclSamplingEdgeDist_;
    std::copy(topFilterThresholds_, topFilterThresholds_ + 5, p.topFilterThresholds);
    std::copy(middleThresholds_, middleThresholds_ + 4, p.middleThresholds);
    std::copy(lsTopThresholds_, lsTopThresholds_ + 2, p.lsTopThresholds);
    std::copy(lsBottomThresholds_, lsBottomThresholds_ + 2, p.lsBottomThresholds);
    return p;
}

CLPReader::Counters CLPReader::GetCounters() const noexcept {
    Counters c{};
    c.middleNetCalls = middleNetCalls_;
    c.lowContrast1 = lowContrast1Count_;
    c.lowContrast2 = lowContrast2Count_;
    std::copy(middleNetEvaluated_, middleNetEvaluated_ + 5, c.middleEvaluated);
    std::copy(middleNetPassed_, middleNetPassed_ + 5, c.middlePassed);
    c.altAccepted = altAcceptedCount_;
    c.altRejected = altRejectedCount_;
    std::copy(topFilterEvaluated_, topFilterEvaluated_ + 5, c.topFilterEvaluated);
    return c;
}

// ---- Pipeline ----

int32_t CLPReader::ProcessImage() {
    const TimedStage stage(*this, "CLPReader::ProcessImage");
    CLPImage* frame = initialised_ ? Level(0) : nullptr;
    if (!frame || frame->Width() < kMinFrameSide || frame->Height() < kMinFrameSide) return kNotReady;
    const bool sizeChanged = static_cast<int32_t>(frame->Width()) != lastWidth_ ||
                             static_cast<int32_t>(frame->Height()) != lastHeight_;
    if (sizeChanged || settingsChanged_) {
        UpdateDetAreaRLE();
        lineGroups_.clear();
    }
    RunMotionFilters();
    if (!sizeChanged) AddLineGroupsToMotionFilter();
    RunAVGABRecount();
    RunTopFilterNet();
    InitLineSearchPosVect();
    RunAngleLineSearch();
    FindCharLines();
    RunOCROnLSP();
    CreateLineGroups();
    CheckLetterNumberCollisions();
    CreatePlates();
    RunHistogramCalc();
    lastWidth_ = static_cast<int32_t>(frame->Width());
    lastHeight_ = static_cast<int32_t>(frame->Height());
    settingsChanged_ = 0;
    return 0;
}

// ---- Detection area, motion filters, block statistics ----

void CLPReader::UpdateDetAreaRLE() {
    Enter("CLPReader::UpdateDetAreaRLE");
    CLPImage* frame = Ready() ? Level(0) : nullptr;
    if (!frame) return;
    if (detectionArea_ && !detectionArea_->empty()) {
        const uint32_t w = frame->Width();
        CLPImage mask;
        if (!mask.Create(w, frame->Height())) {
            for (uint32_t l = minLevel_; l <= maxLevel_; ++l) detAreaRuns_[l]->Clear();
            return;
        }
        const std::vector<int16_t>& v = *detectionArea_;
        std::vector<LPPolygonPoint> points(v.size() / 2);
        // Virtual units to pixels; both axes scale by the width. Taken in 32 bits and shifted
        // unsigned, so a negative value lands far outside the frame.
        auto pixel = [w](int16_t value) {
            const uint32_t product = static_cast<uint32_t>(static_cast<int32_t>(value)) * w + 8192u;
            return static_cast<int32_t>(product >> 14);
        };
        for (std::size_t i = 0; i < points.size(); ++i) points[i] = {pixel(v[2 * i]), pixel(v[2 * i + 1])};
        FillPolygon(mask, points.data(), static_cast<uint32_t>(points.size()));
        CMipMapper area;
        area.SetImage(&mask);
        for (uint32_t l = minLevel_; l <= maxLevel_; ++l) {
            const CLPImage* blocks = area.GetHalfLevel(static_cast<int32_t>(l + 2));
            if (blocks && blocks->Data()) detAreaRuns_[l]->FromThreshold(*blocks, 1);
            else detAreaRuns_[l]->Clear();
        }
        return;
    }
    for (uint32_t l = minLevel_; l <= maxLevel_; ++l) {
        const CLPImage* blocks = Level(static_cast<int32_t>(l + 2));
        if (blocks) detAreaRuns_[l]->FillRows(blocks->Width(), blocks->Height());
        else detAreaRuns_[l]->Clear();
    }
}

void CLPReader::RunMotionFilters() {
    const TimedStage stage(*this, "CLPReader::RunMotionFilters");
    if (!Ready()) return;
    for (uint32_t l = minLevel_; l <= maxLevel_; ++l)
        motionFilters_[l]->Update(*mipMapper_, static_cast<int32_t>(l + 2), motionThreshold_, *detAreaRuns_[l]);
}

void CLPReader::AddLineGroupsToMotionFilter() {
    const TimedStage stage(*this, "CLPReader::AddLineGroupsToMotionFilter");
    if (!Ready()) return;
    for (const LineGroup& g : lineGroups_) {
        uint32_t xmin = static_cast<uint32_t>(g.x), xmax = xmin, ymin = static_cast<uint32_t>(g.y), ymax = ymin;
        for (uint32_t i = 0; i < g.count && i < LineGroup::kMaxMembers; ++i) {
            if (g.members[i] >= chars_.size()) continue;
            const CharCandidate& c = chars_[g.members[i]];
            const uint32_t cx = static_cast<uint32_t>(static_cast<int32_t>(c.x));
            const uint32_t cy = static_cast<uint32_t>(static_cast<int32_t>(c.top));
            xmin = std::min(xmin, cx), xmax = std::max(xmax, cx);
            ymin = std::min(ymin, cy), ymax = std::max(ymax, cy);
        }
        const uint32_t h = g.height > 0 && g.height < 4e9f ? static_cast<uint32_t>(g.height) : 0;
        for (uint32_t l = minLevel_; l <= maxLevel_; ++l) {
            if ((h >> l) < 8 || (h >> l) > 16) continue;
            const CLPImage* blocks = Level(static_cast<int32_t>(l + 2));
            if (!blocks) continue;
            const uint32_t s = l + 2;
            // The rectangle reaches a block left of and a row below the group; it is cut to the
            // block grid, since the later stages index their images with these runs.
            const int64_t c0 = std::max<int64_t>(int64_t{xmin >> s} - 1, 0);
            const int64_t c1 = std::min<int64_t>(xmax >> s, int64_t{blocks->Width()} - 1);
            const int64_t r0 = ymin >> s;
            const int64_t r1 = std::min<int64_t>(int64_t{ymax >> s} + 1, int64_t{blocks->Height()} - 1);
            if (c1 < c0) continue;
            CRunList& changed = motionFilters_[l]->ChangedRuns();
            for (int64_t r = r0; r <= r1; ++r)
                changed.AddRun(static_cast<uint32_t>(c0), static_cast<uint32_t>(r), static_cast<uint32_t>(c1 - c0 + 1));
        }
    }
}

void CLPReader::RunAVGABRecount() {
    const TimedStage stage(*this, "CLPReader::RunAVGABRecount");
    if (!Ready()) return;
    for (uint32_t l = minLevel_; l <= maxLevel_; ++l) {
        const CLPImage* coarse = Level(static_cast<int32_t>(l + 2));
        const CLPImage* fine = Level(static_cast<int32_t>(l));
        CLPImage& a = *avgAImages_[l];
        CLPImage& b = *avgBImages_[l];
        if (!coarse || !fine) continue;
        if (a.Width() != coarse->Width() || a.Height() != coarse->Height() || !a.Data()) {
            if (!a.Create(coarse->Width(), coarse->Height()) || !b.Create(coarse->Width(), coarse->Height())) continue;
            a.Fill(0);
            b.Fill(0);
        }
        // Blocks whose 4 x 4 fine pixels the fine image holds (all of them for a pyramid).
        const uint32_t wb = std::min(coarse->Width(), fine->Width() / 4);
        const uint32_t hb = std::min(coarse->Height(), fine->Height() / 4);
        CRunList& runs = motionFilters_[l]->ChangedRuns();
        runs.ResetCursor();
        uint32_t x, row, length;
        while (runs.GetNextRun(x, row, length)) {
            if (row >= hb || x >= wb) continue;
            const uint32_t end = x + std::min(length, wb - x);
            uint32_t bx = x;
#ifdef __SSE2__
            // Four blocks at a time, without branches: the same counts and sums.
            for (; bx + 4 <= end; bx += 4) {
                uint32_t m4;
                std::memcpy(&m4, coarse->Row(row) + bx, 4);
                const __m128i m2 = _mm_cvtsi32_si128(static_cast<int>(m4));
                const __m128i m = _mm_unpacklo_epi16(_mm_unpacklo_epi8(m2, m2), _mm_unpacklo_epi8(m2, m2));
                const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), ms = _mm_xor_si128(m, flip);
                const __m128i even = _mm_set_epi32(0, -1, 0, -1), odd = _mm_set_epi32(-1, 0, -1, 0);
                const __m128i ones = _mm_set1_epi8(1), zero = _mm_setzero_si128();
                // Sums and counts of the pixels above and below each block's value, blocks 0 and 2
                // in the halves of the even sums, 1 and 3 in the odd ones.
                __m128i sums[4] = {zero, zero, zero, zero}, counts[4] = {zero, zero, zero, zero};
                for (uint32_t r = 0; r < 4; ++r) {
                    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fine->Row(4 * row + r) + 4 * bx));
                    const __m128i ps = _mm_xor_si128(p, flip);
                    const __m128i masks[2] = {_mm_cmpgt_epi8(ps, ms), _mm_cmpgt_epi8(ms, ps)};
                    for (int k = 0; k < 2; ++k) {
                        const __m128i v = _mm_and_si128(p, masks[k]), n = _mm_and_si128(ones, masks[k]);
                        sums[2 * k] = _mm_add_epi64(sums[2 * k], _mm_sad_epu8(_mm_and_si128(v, even), zero));
                        sums[2 * k + 1] = _mm_add_epi64(sums[2 * k + 1], _mm_sad_epu8(_mm_and_si128(v, odd), zero));
                        counts[2 * k] = _mm_add_epi64(counts[2 * k], _mm_sad_epu8(_mm_and_si128(n, even), zero));
                        counts[2 * k + 1] = _mm_add_epi64(counts[2 * k + 1], _mm_sad_epu8(_mm_and_si128(n, odd), zero));
                    }
                }
                for (uint32_t j = 0; j < 4; ++j) {
                    const uint8_t mj = coarse->At(bx + j, row);
                    const auto lane = [j](__m128i v) {
                        return static_cast<uint32_t>(_mm_cvtsi128_si32(j >= 2 ? _mm_srli_si128(v, 8) : v));
                    };
                    const uint32_t sumA = lane(sums[j & 1]), countA = lane(counts[j & 1]);
                    const uint32_t sumB = lane(sums[2 + (j & 1)]), countB = lane(counts[2 + (j & 1)]);
                    a.At(bx + j, row) = static_cast<uint8_t>(countA ? sumA / countA : mj);
                    b.At(bx + j, row) = static_cast<uint8_t>(countB ? sumB / countB : mj);
                }
            }
#endif
            for (; bx < end; ++bx) {
                const uint32_t m = coarse->At(bx, row);
                uint32_t countA = 0, sumA = 0, countB = 0, sumB = 0;
                for (uint32_t r = 0; r < 4; ++r) {
                    const uint8_t* p = fine->Row(4 * row + r) + 4 * bx;
                    for (uint32_t c = 0; c < 4; ++c) {
                        if (p[c] > m) ++countA, sumA += p[c];
                        else if (p[c] < m) ++countB, sumB += p[c];
                    }
                }
                a.At(bx, row) = static_cast<uint8_t>(countA ? sumA / countA : m);
                b.At(bx, row) = static_cast<uint8_t>(countB ? sumB / countB : m);
            }
        }
    }
}

// ---- Top filter ----

void CLPReader::Createcm3Image12x4AVG3AtBlockCenter(int32_t level, int32_t blockX, int32_t blockY) {
    Enter("CLPReader::Createcm3Image12x4AVG3AtBlockCenter");
    if (!Ready()) return;
    CLPImage* image = Level(level);
    CLPImage* blocks = Level(level + 2);
    if (!image || !blocks || level < 0 || level >= static_cast<int32_t>(kLevels)) return;
    const int64_t x0 = 4 * int64_t{blockX} - 7, y0 = 4 * int64_t{blockY} - 6;
    if (x0 < 0 || y0 < 0 || x0 + 18 > image->Width() || y0 + 16 > image->Height()) return;
    topFilterWindow_.Attach(18, 16, image->Stride(), image->Row(static_cast<uint32_t>(y0)) + x0);
    const CLPImage& a = *avgAImages_[level];
    const CLPImage& b = *avgBImages_[level];
    int k = 0;
    for (int32_t dx = -1; dx <= 1; ++dx) {
        const int64_t bx = int64_t{blockX} + dx;
        const bool in = bx >= 0 && bx < blocks->Width() && blockY >= 0 && blockY < static_cast<int64_t>(blocks->Height());
        const bool inAvg = in && bx < a.Width() && blockY < static_cast<int64_t>(a.Height()) && a.Data() && b.Data();
        const uint8_t values[3] = {
            in ? blocks->At(static_cast<uint32_t>(bx), static_cast<uint32_t>(blockY)) : uint8_t{0},
            inAvg ? a.At(static_cast<uint32_t>(bx), static_cast<uint32_t>(blockY)) : uint8_t{0},
            inAvg ? b.At(static_cast<uint32_t>(bx), static_cast<uint32_t>(blockY)) : uint8_t{0}};
        for (uint8_t v : values) {
            topFilterSamples_[k] = v;
            topFilterSampleBytes_[k] = v;
            ++k;
        }
    }
}

void CLPReader::RunTopFilterNet() {
    const TimedStage stage(*this, "CLPReader::RunTopFilterNet");
    if (!Ready()) return;
    bool netsReady = true;
    for (const auto& net : topFilterNets_) netsReady = netsReady && IsReady(net);
    for (uint32_t l = minLevel_; l <= maxLevel_; ++l) {
        CRunList& changed = motionFilters_[l]->ChangedRuns();
        CRunList& accepted = *topFilterRuns_[l];
        accepted.Clear();
        changed.ResetCursor();
        const CLPImage* blocks = Level(static_cast<int32_t>(l + 2));
        const CLPImage* image = Level(static_cast<int32_t>(l));
        if (!blocks || !image) continue;
        const int64_t wb = blocks->Width(), hb = blocks->Height();
        uint32_t x, row, length;
        while (changed.GetNextRun(x, row, length)) {
            if (int64_t{row} > hb - 3) break;
            if (length == 0 || int64_t{x} >= wb - 1) continue;
            int64_t last = 500000;
            for (int64_t bx = x; bx < int64_t{x} + length && bx < wb - 1; ++bx) {
                if (bx < 2 || row < 2 || (bx & 1) == 0) continue;
                // The window must lie inside the level image: at the right edge a level is up to
                // three pixels wider than four blocks, not always the ten the window reaches.
                if (4 * bx + 11 > image->Width()) continue;
                Createcm3Image12x4AVG3AtBlockCenter(static_cast<int32_t>(l), static_cast<int32_t>(bx),
                                                    static_cast<int32_t>(row));
                const uint8_t* s = topFilterSampleBytes_;
                const bool contrast = static_cast<uint8_t>(s[1] - s[2]) > 14 || static_cast<uint8_t>(s[4] - s[5]) > 14 ||
                                      static_cast<uint8_t>(s[7] - s[8]) > 14 || std::abs(s[0] - s[3]) > 14 ||
                                      std::abs(s[3] - s[6]) > 14;
                if (!contrast || !netsReady) continue;
                topFilterPool_->SetImage(topFilterWindow_.Data(), 18, 16, topFilterWindow_.Stride());
                topFilterPool_->SetBytes(288, topFilterSampleBytes_, 9);
                bool all = true;
                for (int k = 0; k < 5 && all; ++k) {
                    ++topFilterEvaluated_[k];
                    all = Accepts(*topFilterNets_[k], topFilterThresholds_[k]);
                }
                if (!all) continue;
                if (bx - 2 == last) accepted.AddRun(static_cast<uint32_t>(bx - 1), row, 1);
                accepted.AddRun(static_cast<uint32_t>(bx), row, 1);
                last = bx;
            }
        }
        accepted.DilateHorizontal(static_cast<uint32_t>(wb));
    }
}

// ---- Line search ----

void CLPReader::InitLineSearchPosVect() {
    const TimedStage stage(*this, "CLPReader::InitLineSearchPosVect");
    if (!Ready()) return;
    lineSearchPositions_.clear();
    for (uint32_t l = minLevel_; l <= maxLevel_; ++l) {
        CRunList& runs = *topFilterRuns_[l];
        runs.ResetCursor();
        uint32_t x, row, length;
        while (runs.GetNextRun(x, row, length)) {
            if (length < kMinSearchRun) continue;
            // A run longer than a plate of the level's largest characters is a plate whose
            // text-like blocks ran into those of its surroundings (at the coarse levels a block
            // is 32 pixels or more): each of its equal pieces of at most kMaxSearchRun blocks is
            // searched as a run of its own, as one of that length would be.
            const uint32_t pieces = (length + kMaxSearchRun - 1) / kMaxSearchRun;
            for (uint32_t k = 0; k < pieces; ++k) {
                const uint32_t start = x + length * k / pieces, end = x + length * (k + 1) / pieces;
                LineSearchPos p;
                p.level = static_cast<int32_t>(l);
                p.x = static_cast<int32_t>(4 * start + 2 * (end - start));
                p.y = static_cast<int32_t>(4 * row) - 6;
                lineSearchPositions_.push_back(p);
            }
        }
    }
}

uint32_t CLPReader::GetMatchScore(const LineSearchPos& position, const uint8_t* upperMeans, const uint8_t* deviations) {
    Enter("CLPReader::GetMatchScore");
#ifdef __SSE2__
    // The 28 rows as two loads of 16, rows 0-15 and 12-27 (the second's first four weighed 0),
    // each row's weight 1 plus one for each bound (30, 17, 10, 5) its deviation stays within.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (const int at : {0, 12}) {
        const auto load = [at](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)); };
        const __m128i d = _mm_max_epu8(load(position.deviationProfile), load(deviations));
        __m128i w = _mm_set1_epi8(1);
        for (const char bound : {30, 17, 10, 5})
            w = _mm_sub_epi8(w, _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(bound)), d));
        if (at == 12) w = _mm_slli_si128(_mm_srli_si128(w, 4), 4);
        const __m128i a = load(position.upperProfile), b = load(upperMeans);
        const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpacklo_epi8(diff, zero), _mm_unpacklo_epi8(w, zero)));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpackhi_epi8(diff, zero), _mm_unpackhi_epi8(w, zero)));
    }
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
#else
    uint32_t score = 0;
    for (int j = 0; j < 28; ++j) {
        const int d = std::max(position.deviationProfile[j], deviations[j]);
        const uint32_t w = d <= 5 ? 5 : d <= 10 ? 4 : d <= 17 ? 3 : d <= 30 ? 2 : 1;
        score += static_cast<uint32_t>(std::abs(position.upperProfile[j] - upperMeans[j])) * w;
    }
    return score;
#endif
}

void CLPReader::RunAngleLineSearch() {
    const TimedStage stage(*this, "CLPReader::RunAngleLineSearch");
    std::vector<LineSearchPos>& v = lineSearchPositions_;
    for (std::size_t i = v.size(); i-- > 0;) {
        LineSearchPos& p = v[i];
        const CLPImage* image = p.level > 0 ? Level(p.level - 1) : nullptr;
        const int64_t x2 = 2 * int64_t{p.x}, y2 = 2 * int64_t{p.y};
        if (!image || x2 - 32 < 0 || x2 - 32 > 500000 || x2 + 32 >= image->Width() || y2 - 7 < 0 || y2 - 7 > 500000 ||
            y2 + 35 >= image->Height()) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        for (int k = 0; k < 28; ++k)
            RowStats(image->Row(static_cast<uint32_t>(y2 + k)) + (x2 - 8), p.meanProfile[k], p.upperProfile[k],
                     p.deviationProfile[k]);
    }
    for (std::size_t i = v.size(); i-- > 0;) {
        LineSearchPos& p = v[i];
        const CLPImage* image = Level(p.level - 1);
        const int32_t r0 = 2 * p.y - 7;
        p.leftColumn = 2 * p.x - 24;
        p.rightColumn = 2 * p.x + 24;
        uint32_t scores[2][14];
        for (int side = 0; side < 2; ++side) {
            const int32_t column = side == 0 ? p.leftColumn : p.rightColumn;
            uint8_t upper[42], deviation[42];
            for (int k = 0; k < 42; ++k) {
                const int32_t r = r0 + k;
                if (r < 0) {
                    upper[k] = 128, deviation[k] = 255;
                    continue;
                }
                uint8_t mean;
                RowStats(image->Row(static_cast<uint32_t>(r)) + (column - 8), mean, upper[k], deviation[k]);
            }
            for (int o = 0; o < 14; ++o) scores[side][o] = GetMatchScore(p, upper + o, deviation + o);
        }
        uint32_t best = 500000;
        int bl = 0, br = 0;
        for (int l = 0; l < 14; ++l)
            for (int r : {13 - l, 12 - l, 14 - l}) {
                if (r < 0 || r > 13) continue;
                const uint32_t sum = scores[0][l] + scores[1][r];
                if (sum < best) best = sum, bl = l, br = r;
            }
        p.leftRow = r0 + bl;
        p.rightRow = r0 + br;
    }
}

// ---- Character lines ----

bool CLPReader::SampleCharLineFeatures(const LineSearchPos& p, CharLineStrip& geometry) {
    const CLPImage* frame = Level(0);
    const int32_t level = p.level;
    // Equal columns give no slope: such a position is no line.
    if (!frame || !sampler_ || level <= 0 || level > static_cast<int32_t>(kMaxSearchLevel) || p.leftColumn == p.rightColumn)
        return false;
    const float W = static_cast<float>(frame->Width()), H = static_cast<float>(frame->Height());
    const float s = static_cast<float>(1 << (level - 1));
    const float cx = static_cast<float>(int64_t{p.leftColumn} + p.rightColumn) * s / 2;
    const float cy = static_cast<float>(int64_t{p.leftRow} + p.rightRow) * s / 2;
    if (cx < 20 * s + 4 || cx > W - 4 - 20 * s) return false;
    const float e = 100 * fclSamplingEdgeDist_;
    const float top = std::max(cy - 6 * s, e);
    const float bottom = std::min(cy + 62 * s, H - e);
    const float rowsF = (bottom - top) / (40 * s) * 40;
    const int32_t minRows = level == 1 ? 24 : 28;
    if (!(rowsF >= static_cast<float>(minRows)) || rowsF > 4096) return false;
    const uint32_t rows = static_cast<uint32_t>(rowsF);
    const float slope = static_cast<float>(p.rightRow - p.leftRow) / static_cast<float>(p.rightColumn - p.leftColumn);

    CLPImage& strip = charLineImages_[0];
    if (!strip.Create(40, rows)) return false;
    sampler_->SetTransformFromPoints({Fixed(cx), Fixed(top)}, {Fixed(cx), Fixed(bottom)}, {20 * 65536, 0},
                                     {20 * 65536, static_cast<int32_t>(rows - 1) * 65536});
    sampler_->Scale(Fixed(slope), 0);
    sampler_->Sample(strip);

    if (lsRowCapacity_ < rows) {
        lsRowCapacity_ = rows;
        lsTopRowHits_.assign(rows, 0);
        lsBottomRowHits_.assign(rows, 0);
    }
    CLPImage& features = charLineImages_[1];
    if (!features.Create(6, rows)) return false;
    for (uint32_t j = 0; j < rows; ++j) {
        const uint8_t* u = strip.Row(j);
#ifdef __SSE2__
        // The same sums over the row's 40 pixels as 16 + 16 + 8 bytes (the line finder takes
        // them for every strip row): saturating differences summed are the sums of max(0, a - b).
        const auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
        const auto load8 = [](const uint8_t* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
        const __m128i zero = _mm_setzero_si128();
        const __m128i a[3] = {load(u), load(u + 16), load8(u + 32)};
        const auto rises = [&](__m128i x, __m128i y) { return ByteDistance(_mm_subs_epu8(y, x), zero); };
        const auto sum =
            static_cast<int32_t>(ByteDistance(a[0], zero) + ByteDistance(a[1], zero) + ByteDistance(a[2], zero));
        const int32_t f0 = sum / 40;
        const __m128i level = _mm_set1_epi8(static_cast<char>(f0));
        // Ones where a pixel is at or above the mean, summed (the last load's upper half is no pixel).
        const __m128i one = _mm_set1_epi8(1), firstEight = _mm_set_epi64x(0, 0x0101010101010101);
        int32_t atOrAbove = 0;
        for (int q = 0; q < 3; ++q) {
            const __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(a[q], level), a[q]);
            atOrAbove += static_cast<int32_t>(ByteDistance(_mm_and_si128(ge, q == 2 ? firstEight : one), zero));
        }
        const int32_t below = 40 - atOrAbove;
        // Pixels k and k + 2 for k = 0-15, 16-31 and 30-37 (the last with k = 30 and 31 left out).
        const __m128i x2 = _mm_slli_si128(_mm_srli_si128(load8(u + 30), 2), 2);
        const __m128i y2 = _mm_slli_si128(_mm_srli_si128(load8(u + 32), 2), 2);
        const auto fall = static_cast<int32_t>(rises(load(u + 2), a[0]) + rises(load(u + 18), a[1]) + rises(y2, x2));
        const auto rise = static_cast<int32_t>(rises(a[0], load(u + 2)) + rises(a[1], load(u + 18)) + rises(x2, y2));
        int32_t up = 0, down = 0;
        if (j >= 2) {
            const uint8_t* v = strip.Row(j - 2);
            const __m128i b[3] = {load(v), load(v + 16), load8(v + 32)};
            for (int q = 0; q < 3; ++q) {
                up += static_cast<int32_t>(rises(b[q], a[q]));
                down += static_cast<int32_t>(rises(a[q], b[q]));
            }
        }
#else
        int32_t sum = 0;
        for (int k = 0; k < 40; ++k) sum += u[k];
        const int32_t f0 = sum / 40;
        int32_t below = 0, fall = 0, rise = 0, up = 0, down = 0;
        for (int k = 0; k < 40; ++k) below += u[k] < f0;
        for (int k = 0; k < 38; ++k) fall += std::max(0, u[k] - u[k + 2]), rise += std::max(0, u[k + 2] - u[k]);
        if (j >= 2) {
            const uint8_t* v = strip.Row(j - 2);
            for (int k = 0; k < 40; ++k) up += std::max(0, u[k] - v[k]), down += std::max(0, v[k] - u[k]);
        }
#endif
        uint8_t* f = features.Row(j);
        f[0] = static_cast<uint8_t>(f0);
        f[1] = static_cast<uint8_t>(below * 255 / 40);
        f[2] = static_cast<uint8_t>(fall / 38);
        f[3] = static_cast<uint8_t>(rise / 38);
        f[4] = static_cast<uint8_t>(up / 40);
        f[5] = static_cast<uint8_t>(down / 40);
    }
    geometry = CharLineStrip{cx, top, bottom, rows};
    return true;
}

void CLPReader::FindCharLines() {
    const TimedStage stage(*this, "CLPReader::FindCharLines");
    if (!Ready()) return;
    const bool netsReady = IsReady(lsTopNets_[0]) && IsReady(lsTopNets_[1]) && IsReady(lsBottomNets_[0]) &&
                           IsReady(lsBottomNets_[1]);
    for (std::size_t i = lineSearchPositions_.size(); i-- > 0;) {
        LineSearchPos& p = lineSearchPositions_[i];
        p.valid = 0;
        const int32_t level = p.level;
        if (!netsReady) continue;
        CharLineStrip geometry;
        if (!SampleCharLineFeatures(p, geometry)) continue;
        const float s = static_cast<float>(1 << (level - 1));
        const uint32_t rows = geometry.rows;
        CLPImage& features = charLineImages_[1];
        const int32_t m = level == 1 ? 8 : 12;
        // A bottom line lies at most 27 strip rows (level - 1 pixels) below its top: the
        // tallest characters of a level, up to 32 rows, are those of the next level's lower
        // range. The last level searched has no next one: there the bottom reaches as far as
        // the largest character searched.
        const int32_t reach = static_cast<uint32_t>(level) == maxLevel_
                                  ? std::clamp(static_cast<int32_t>(maxCharSize_ / (1u << (level - 1))), 27, 31)
                                  : 27;
        const int32_t n = static_cast<int32_t>(rows);
        CLPImage& view = charLineImages_[2];
        // Net a of a pair slides down the strip over `count` windows from row `first` in one
        // call; where it accepts, both run on that window through their pool (net b may read
        // net a's activations there).
        auto runPairs = [&](CNetValuePool& pool, std::unique_ptr<CNeuralNet>* nets, const float* thr, int32_t first,
                            int32_t count, uint32_t* hits) {
            if (count <= 0) return false;
            int32_t* outputs = reinterpret_cast<int32_t*>(hits + first);
            nets[0]->RunOverRows(features.Row(static_cast<uint32_t>(first)), 6, 16, static_cast<uint32_t>(count),
                                 outputs);
            bool any = false;
            for (int32_t row = first; row < first + count; ++row) {
                if (static_cast<float>(outputs[row - first]) / 65536.0f < thr[0]) {
                    hits[row] = 0;
                    continue;
                }
                view.Attach(6, 16, features.Stride(), features.Row(static_cast<uint32_t>(row)));
                pool.SetImage(view.Data(), 6, 16, view.Stride());
                nets[0]->Propagate();
                nets[1]->Propagate();
                const int32_t out = nets[1]->Output();
                hits[row] = static_cast<float>(out) / 65536.0f >= thr[1] ? static_cast<uint32_t>(out) : uint32_t{0};
                any = any || hits[row] != 0;
            }
            return any;
        };
        const bool anyTop = runPairs(*lsTopPool_, lsTopNets_, lsTopThresholds_, 0, n - m - 15, lsTopRowHits_.data());
        if (!anyTop) continue;
        std::fill(lsBottomRowHits_.begin(), lsBottomRowHits_.end(), 0u);
        for (int32_t k = 0; k <= n - m - 16; ++k)
            if (lsTopRowHits_[k])
                for (int32_t t = k + m; t <= k + reach && t < n - 16; ++t) lsBottomRowHits_[t] = 1;
        bool anyBottom = false;
        for (int32_t t = 0; t < n - 16;) {
            if (!lsBottomRowHits_[t]) {
                ++t;
                continue;
            }
            int32_t end = t;
            while (end < n - 16 && lsBottomRowHits_[end]) ++end;
            anyBottom =
                runPairs(*lsBottomPool_, lsBottomNets_, lsBottomThresholds_, t, end - t, lsBottomRowHits_.data()) ||
                anyBottom;
            t = end;
        }
        if (!anyBottom) continue;
        uint64_t best = 0;
        int32_t bestTop = 0, bestBottom = 0;
        for (int32_t k = 0; k <= n - m - 16; ++k) {
            if (!lsTopRowHits_[k]) continue;
            for (int32_t t = k + m; t <= k + reach && t < n - 16; ++t) {
                if (!lsBottomRowHits_[t]) continue;
                const uint64_t sum = uint64_t{lsTopRowHits_[k]} + lsBottomRowHits_[t];
                if (sum > best) best = sum, bestTop = k, bestBottom = t;
            }
        }
        if (best == 0) continue;
        LPPoint a, b;
        sampler_->MapToSource(a, {20 * 65536, (bestTop + 8) * 65536});
        sampler_->MapToSource(b, {20 * 65536, (bestBottom + 8) * 65536});
        const float yTop = static_cast<float>(a.y) / 65536.0f, yBottom = static_cast<float>(b.y) / 65536.0f;
        const float half = static_cast<float>(p.rightRow - p.leftRow) * s * 0.5f;
        p.top0 = yTop - half;
        p.top1 = yTop + half;
        p.bottom0 = yBottom - half;
        p.bottom1 = yBottom + half;
        p.x0 = s * static_cast<float>(p.leftColumn);
        p.x1 = s * static_cast<float>(p.rightColumn);
        p.valid = 1;
    }
    FinishCharLines();
}

void CLPReader::FinishCharLines() {
    std::vector<LineSearchPos>& v = lineSearchPositions_;
    for (std::size_t i = v.size(); i-- > 0;) {
        LineSearchPos& p = v[i];
        if (!p.valid) continue;
        const float h = p.bottom0 - p.top0;
        const float f = (lspTopAdjust_ - 0.5f) * h * 0.5f;
        const float g = (lspBottomAdjust_ - 0.5f) * h * 0.5f;
        p.top0 += f, p.top1 += f;
        p.bottom0 += g, p.bottom1 += g;
    }
    for (std::size_t i = v.size(); i-- > 0;) {
        LineSearchPos& p = v[i];
        if (!p.valid) continue;
        const float h = p.bottom0 - p.top0;
        // A line of no height (adjustments can make one) has no characters to read, and the
        // re-centring and the OCR divide by it.
        if (!(h > 0) || !(p.x1 != p.x0) || !std::isfinite(h)) {
            p.valid = 0;
            continue;
        }
        const float c = (p.x0 + p.x1) / 2;
        const float nx0 = c - h, nx1 = nx0 + 2 * h;
        const float t0 = p.top0 + (p.top1 - p.top0) * (nx0 - p.x0) / (p.x1 - p.x0);
        const float t1 = p.top0 + (p.top1 - p.top0) * (nx1 - p.x0) / (p.x1 - p.x0);
        p.x0 = nx0, p.x1 = nx1;
        p.top0 = t0, p.top1 = t1;
        p.bottom0 = t0 + h, p.bottom1 = t1 + h;
    }
}

void CLPReader::FindCharLinesByProfiles() {
    const TimedStage stage(*this, "CLPReader::FindCharLines");
    for (std::size_t i = lineSearchPositions_.size(); i-- > 0;) {
        LineSearchPos& p = lineSearchPositions_[i];
        p.valid = 0;
        const CLPImage* image = p.level > 0 && p.level <= static_cast<int32_t>(kMaxSearchLevel) ? Level(p.level - 1) : nullptr;
        // The gradient divides by n - 2: a position of three columns or fewer is no line.
        if (!image || int64_t{p.rightColumn} - p.leftColumn <= 2 || p.leftColumn < 0 ||
            p.rightColumn > static_cast<int32_t>(image->Width()))
            continue;
        const int64_t ih = image->Height();
        if (p.leftRow + 20 >= ih || p.rightRow + 20 >= ih) continue;
        const int32_t n = p.rightColumn - p.leftColumn;
        // One profile row: mean, deviation and gradient along the slanted line.
        std::vector<int32_t> px(static_cast<std::size_t>(n));
        auto profile = [&](int32_t r0, int32_t r1, int32_t v, uint8_t& mean, uint8_t& dev, uint8_t& grad) {
            for (int32_t x = p.leftColumn; x < p.rightColumn; ++x) {
                const int64_t y = v + static_cast<int64_t>(std::trunc(
                                          static_cast<double>(r0) + static_cast<double>(x - p.leftColumn) * (r1 - r0) / n));
                px[x - p.leftColumn] = y >= 0 && y < ih ? image->At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) : 0;
            }
            int64_t sum = 0;
            for (int32_t q : px) sum += q;
            const int64_t m = sum / n;
            int64_t d = 0, g = 0;
            for (int32_t q : px) d += std::llabs(q - m);
            for (int32_t k = 2; k < n; ++k) g += std::abs(px[k] - px[k - 2]);
            mean = static_cast<uint8_t>(m);
            dev = static_cast<uint8_t>(d / n);
            grad = static_cast<uint8_t>(g / (n - 2));
        };
        for (int32_t v = 0; v < 20; ++v)
            profile(p.leftRow, p.rightRow, v, p.topMeans[v], p.topDeviations[v], p.topGradients[v]);
        auto response = [](const uint8_t* dev, const uint8_t* grad, int32_t a, int32_t b, int32_t c) {
            return 3 * (dev[a] + dev[b]) + 6 * (grad[a] + grad[b]) - 6 * dev[c] - 12 * grad[c];
        };
        int32_t best = -300, bestRow = 0;
        for (int32_t r = 0; r <= 16; ++r)
            for (int32_t g = 0; g <= 1; ++g) {
                const int32_t v = response(p.topDeviations, p.topGradients, r + 1 + g, r + 2 + g, r);
                if (v > best) best = v, bestRow = r;
            }
        const int32_t t0 = p.leftRow + bestRow, t1 = p.rightRow + bestRow;
        if (t0 + 42 >= ih || t1 + 42 >= ih) continue;
        const float s = static_cast<float>(1 << (p.level - 1));
        p.top0 = static_cast<float>(t0) * s;
        p.top1 = static_cast<float>(t1) * s;
        for (int32_t v = 0; v < 30; ++v)
            profile(t0 + 9, t1 + 9, v, p.bottomMeans[v], p.bottomDeviations[v], p.bottomGradients[v]);
        best = -300;
        int32_t bestJ = 0;
        for (int32_t j = 3; j <= 29; ++j)
            for (int32_t g = 0; g <= 1; ++g) {
                const int32_t v = response(p.bottomDeviations, p.bottomGradients, j - 1 - g, j - 2 - g, j);
                if (v > best) best = v, bestJ = j;
            }
        p.valid = 1;
        p.bottom0 = p.top0 + static_cast<float>(bestJ + 8) * s;
        p.bottom1 = p.top1 + static_cast<float>(bestJ + 8) * s;
        p.x0 = s * static_cast<float>(p.leftColumn);
        p.x1 = s * static_cast<float>(p.rightColumn);
    }
    FinishCharLines();
}

// ---- OCR along the lines ----

void CLPReader::RunOCROnLSP() {
    const TimedStage stage(*this, "CLPReader::RunOCROnLSP");
    middleNetHits_.clear();
    chars_.clear();
    for (std::size_t i = 0; i < lineSearchPositions_.size(); ++i) {
        LineSearchPos& p = lineSearchPositions_[i];
        if (!p.valid) continue;
        const int32_t index = static_cast<int32_t>(i);
        const float h = p.bottom0 - p.top0;
        if (RunOCROnLine(p.x0, p.top0, p.x1, p.top1, h, index) == 0) continue;
        const float step = h * 3 * 0.5f;
        const float dx = p.x1 - p.x0, dy = p.top1 - p.top0;
        auto lineY = [&](float x) { return p.top0 + (x - p.x0) / dx * dy; };
        // The walk reads on one stretch at a time while the stretches name characters. A
        // stretch that names none ends it only when the next one names none either: a
        // character the OCR cannot read beside a gap between groups leaves a stretch empty,
        // and the plate goes on beyond it.
        p.ocrRight = p.x1;
        float xs = p.x1, ys = p.top1;
        for (bool empty = false;;) {
            const float xe = xs + step, ye = lineY(xe);
            const int32_t r = RunOCROnLine(xs, ys, xe, ye, h, index);
            p.ocrRight = xe;
            if (r == 0 && empty) break;
            empty = r == 0;
            xs = xe, ys = ye;
        }
        p.ocrLeft = p.x0;
        float xe = p.x0, ye = p.top0;
        for (bool empty = false; step <= xe;) {
            const float x = xe - step, y = lineY(x);
            const int32_t r = RunOCROnLine(x, y, xe, ye, h, index);
            p.ocrLeft = x;
            if (r == 0 && empty) break;
            empty = r == 0;
            xe = x, ye = y;
        }
    }
}

uint32_t CLPReader::SampleOcrStrip(float xa, float ya, float xb, float yb, float h) {
    const CLPImage* frame = Level(0);
    if (!frame || !sampler_ || !ocr_ || !(h >= 1.0f) || !(xb > xa)) return 0;
    const float fF = std::trunc((xb - xa) * 14 / h + 0.5f);
    // A segment shorter than one strip pixel has no window step; a strip wider than the frame at
    // this scale cannot be a line of characters.
    if (!(fF >= 1.0f) || fF > 14.0f * static_cast<float>(frame->Width())) return 0;
    const uint32_t f = static_cast<uint32_t>(fF);
    if (!ocrLineImage_.Create(f + 19, 20)) return 0;
    sampler_->SetTransformFromPoints({Fixed(xa), Fixed(ya)}, {Fixed(xa), Fixed(ya + h)}, {9 * 65536, 3 * 65536},
                                     {9 * 65536, 17 * 65536});
    sampler_->Scale(Fixed((yb - ya) / (xb - xa)), 0);
    sampler_->Sample(ocrLineImage_);
    return f;
}

bool CLPReader::AttachStripWindow(const StripSegment& s, uint32_t k, float& x, float& top) {
    const CLPImage* frame = Level(0);
    const float t = static_cast<float>(k) / static_cast<float>(s.steps);
    x = s.xa + (s.xb - s.xa) * t;
    top = s.ya + (s.yb - s.ya) * t;
    // Windows this near the frame's edges read beyond it.
    if (!frame || x < 20 || x > static_cast<float>(frame->Width()) - 20 || top < 10 ||
        top + s.h > static_cast<float>(frame->Height()) - 10)
        return false;
    charWindow_.Attach(18, 20, ocrLineImage_.Stride(), ocrLineImage_.Data() + k);
    return true;
}

int32_t CLPReader::RunOCROnLine(float xa, float ya, float xb, float yb, float h, int32_t index) {
    Enter("CLPReader::RunOCROnLine");
    const StripSegment segment{xa, ya, xb, yb, h, SampleOcrStrip(xa, ya, xb, yb, h)};
    if (segment.steps == 0) return 0;
    // The windows the middle nets accept go through the cascade together: its shared layers then
    // load each weight once for several windows.
    ocrWindows_.clear();
    // The earlier lines of the segment's height, once for all its windows.
    if (index > 0) EarlierLinesOfHeight(h, index, coveringLines_);
    const std::size_t firstHit = middleNetHits_.size();
    uint32_t attached = UINT32_MAX;
    for (uint32_t c = 0; c <= segment.steps + 1; ++c) {
        float x = 0, top = 0;
        if (!AttachStripWindow(segment, c, x, top)) continue;
        attached = c;
        const float bottom = top + h;
        if (index > 0 && IsCoveredByLines(coveringLines_, x, top, h)) continue;
        if (!RunMiddleNetAtPos()) continue;
        middleNetHits_.push_back({top, bottom, x});
        COcrCascade::Window& w = ocrWindows_.emplace_back();
        w.pixels = charWindow_.Data();
        w.stride = charWindow_.Stride();
        std::memcpy(w.stats, middleSampleBytes_, sizeof w.stats);
    }
    int32_t count = 0;
    for (uint32_t i = 0; i < ocrWindows_.size(); ++i) {
        // At most kPreparedWindows at a time: a long segment's layers would take megabytes.
        const uint32_t prepared = i % kPreparedWindows;
        if (prepared == 0)
            ocr_->PrepareWindows(ocrWindows_.data() + i,
                                 std::min<uint32_t>(kPreparedWindows, static_cast<uint32_t>(ocrWindows_.size()) - i));
        const MiddleNetHit& hit = middleNetHits_[firstHit + i];
        ocr_->ClassifyPrepared(prepared);
        char best = 0, second = 0;
        float bestScore = 0, secondScore = 0;
        if (!ocr_->GetBestTwo(best, bestScore, second, secondScore)) continue;
        CharCandidate cand;
        cand.x = hit.x;
        cand.top = hit.top;
        cand.height = hit.bottom - hit.top;
        cand.score = bestScore;
        cand.code = static_cast<uint8_t>(best);
        chars_.push_back(cand);
        ++count;
        if (second != 0) {
            cand.score = secondScore;
            cand.code = static_cast<uint8_t>(second);
            chars_.push_back(cand);
            ++count;
        }
    }
    // The window left attached is the segment's last, as where each was read in turn.
    if (attached != UINT32_MAX) {
        float x = 0, top = 0;
        AttachStripWindow(segment, attached, x, top);
    }
    return count;
}

bool CLPReader::ReadHole(float xa, float ya, float xb, float yb, float h, CharCandidate& found, const char* only,
                         const std::vector<float>& refused, float reach) {
    Enter("CLPReader::ReadHole");
    const StripSegment segment{xa, ya, xb, yb, h, SampleOcrStrip(xa, ya, xb, yb, h)};
    if (segment.steps == 0) return false;
    const float scale = ocr_->MarkScale();
    ocr_->SetMarkScale(kHoleMarkScale);
    found.score = 0;
    for (uint32_t k = 0; k <= segment.steps; ++k) {
        float x = 0, top = 0;
        if (!AttachStripWindow(segment, k, x, top)) continue;
        bool near = false;
        for (const float r : refused) near = near || std::fabs(x - r) < reach;
        if (near || !RunMiddleNetAtPos()) continue;
        ocr_->Classify(charWindow_, middleSampleBytes_);
        char best = 0, second = 0;
        float bestScore = 0, secondScore = 0;
        if (!ocr_->GetBestTwo(best, bestScore, second, secondScore)) continue;
        if (only && !(best && std::strchr(only, best))) best = second, bestScore = secondScore;
        if (!best || (only && !std::strchr(only, best)) || !(bestScore > found.score)) continue;
        found.x = found.meanX = x;
        found.top = found.meanTop = top;
        found.height = found.meanHeight = h;
        found.score = bestScore;
        found.code = static_cast<uint8_t>(best);
    }
    ocr_->SetMarkScale(scale);
    return found.score > 0;
}

bool CLPReader::MeasureInk(float xa, float ya, float xb, float yb, float h, float x, InkSpan& span) {
    span = InkSpan{};
    const uint32_t steps = SampleOcrStrip(xa, ya, xb, yb, h);
    if (steps < 2) return false;
    // The strip from a's centre (column 9) to b's (column 9 + steps), the characters' rows 3 to 16.
    const CLPImage& strip = ocrLineImage_;
    const uint32_t left = 9, right = 9 + steps, top = 3, bottom = 17;
    std::vector<uint8_t> values;
    values.reserve((right - left + 1) * (bottom - top));
    for (uint32_t row = top; row < bottom; ++row)
        for (uint32_t col = left; col <= right; ++col) values.push_back(strip.At(col, row));
    const auto at = [&](std::size_t share) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(share), values.end());
        return static_cast<int>(values[share]);
    };
    const std::size_t n = values.size();
    const int lo = at(n / 10), hi = at(n - 1 - n / 10);
    if (hi - lo < kInkContrast) return false;
    // The rows above and below the characters are the plate's ground; ink is the other side of
    // the middle.
    std::vector<uint8_t> ground;
    for (const uint32_t row : {0u, 1u, 18u, 19u})
        for (uint32_t col = left; col <= right; ++col) ground.push_back(strip.At(col, row));
    std::nth_element(ground.begin(), ground.begin() + static_cast<std::ptrdiff_t>(ground.size() / 2), ground.end());
    const int threshold = (lo + hi) / 2;
    const bool darkInk = ground[ground.size() / 2] > threshold;
    const auto ink = [&](uint32_t col, uint32_t row) {
        const int v = strip.At(col, row);
        return darkInk ? v < threshold : v > threshold;
    };
    // Columns are told inked or blank by the darker share of the ink: blur bridges the gap
    // between two characters with lighter ink.
    const int g0 = ground[ground.size() / 2];
    const int inkEnd = darkInk ? lo : hi;
    const int strictThr = g0 + static_cast<int>(kInkColumnShare * static_cast<float>(inkEnd - g0));
    const auto inked = [&](uint32_t col) {
        for (uint32_t row = top; row < bottom; ++row) {
            const int v = strip.At(col, row);
            if (darkInk ? v < strictThr : v > strictThr) return true;
        }
        return false;
    };
    const float at0 = static_cast<float>(left) + (x - xa) * 14 / h;
    if (!(at0 > static_cast<float>(left)) || !(at0 < static_cast<float>(right))) return false;
    uint32_t c0 = static_cast<uint32_t>(at0 + 0.5f);
    // The reading's ink: the inked columns about its centre.
    for (uint32_t d = 0; d <= 2 && !inked(c0); ++d) {
        if (c0 + d < right && inked(c0 + d)) c0 += d;
        else if (c0 - d > left && inked(c0 - d)) c0 -= d;
    }
    if (!inked(c0)) return true;  // measured: no ink there
    uint32_t l = c0, r = c0;
    while (l - 1 > left && inked(l - 1)) --l;
    while (r + 1 < right && inked(r + 1)) ++r;
    // Ink that runs on into a neighbour's middle is that neighbour's.
    span.apart = l - 1 > left && r + 1 < right;
    uint32_t first = bottom, last = top;
    for (uint32_t col = l; col <= r; ++col)
        for (uint32_t row = top; row < bottom; ++row)
            if (ink(col, row)) first = std::min(first, row), last = std::max(last, row);
    if (first < bottom) span.heightShare = static_cast<float>(last + 1 - first) / static_cast<float>(bottom - top);
    return true;
}

bool CLPReader::InkStandsApart(float xa, float ya, float xb, float yb, float h, float x, char code) {
    InkSpan span;
    if (!MeasureInk(xa, ya, xb, yb, h, x, span)) return false;
    // A wide letter's half or stem, which reads as one of kHalfShapes, runs on into its
    // neighbour; a character stands the line's height, a hyphen, a dot or a screw does not.
    if (code && std::strchr(kHalfShapes, code) && !span.apart) return false;
    return span.heightShare >= kInkHeightShare;
}

void CLPReader::EarlierLinesOfHeight(float h, int32_t count, std::vector<int32_t>& lines) const {
    lines.clear();
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(lineSearchPositions_.size()));
    for (int32_t j = 0; j < n; ++j) {
        const LineSearchPos& q = lineSearchPositions_[j];
        if (q.valid && !(std::fabs((q.bottom0 - q.top0) - h) / h > 0.09f)) lines.push_back(j);
    }
}

bool CLPReader::IsCoveredByLines(const std::vector<int32_t>& lines, float x, float top, float h) const {
    for (const int32_t j : lines) {
        const LineSearchPos& q = lineSearchPositions_[static_cast<std::size_t>(j)];
        if (!(q.ocrLeft <= x && x <= q.ocrRight)) continue;
        const float yq = std::trunc(q.top0 + (q.top1 - q.top0) * (x - q.x0) / (q.x1 - q.x0));
        if (std::fabs(yq - top) / h < 0.05f) return true;
    }
    return false;
}

bool CLPReader::IsCoveredByEarlierLine(float x, float top, float h, int32_t count) const {
    std::vector<int32_t> lines;
    EarlierLinesOfHeight(h, count, lines);
    return IsCoveredByLines(lines, x, top, h);
}

bool CLPReader::RunMiddleNetAtPos() {
    ++middleNetCalls_;
    Enter("CLPReader::RunMiddleNetAtPos");
    const CLPImage& w = charWindow_;
    if (!w.Data() || w.Width() < 18 || w.Height() < 20) return false;
    COcrCascade::BlockStats(w, middleSamples_);
    for (int k = 0; k < 9; ++k) middleSampleBytes_[k] = static_cast<uint8_t>(static_cast<int16_t>(middleSamples_[k]));
    const uint8_t* s = middleSampleBytes_;
    if (s[1] - s[2] < msContrastThr1_ && s[4] - s[5] < msContrastThr1_ && s[7] - s[8] < msContrastThr1_) {
        ++lowContrast1Count_;
        if (std::abs(s[0] - s[3]) < msContrastThr2_ && std::abs(s[3] - s[6]) < msContrastThr2_) {
            ++lowContrast2Count_;
            return false;
        }
    }
    if (!middlePool_) return true;
    middlePool_->SetImage(w.Data(), 18, 20, w.Stride());
    middlePool_->SetBytes(360, middleSampleBytes_, 9);
    for (int k = 0; k < 4; ++k) {
        if (!middleNets_[k]) return true;
        // A net that could not be loaded accepts nothing.
        if (!middleNets_[k]->IsReady()) return false;
        middleNets_[k]->Propagate();
        ++middleNetEvaluated_[k];
        if (static_cast<float>(middleNets_[k]->Output()) / 65536.0f < middleThresholds_[k]) return false;
        ++middleNetPassed_[k];
    }
    return true;
}

// ---- Line groups ----

namespace {

// The OCR reports one character at several neighbouring windows: each reading gains strength by
// the neighbours that read the same at its place, and takes their mean place.
void SupportByNeighbours(std::vector<CharCandidate>& c, CCandidateWindows& places) {
    for (std::size_t i = 0; i < c.size(); ++i) {
        CharCandidate& r = c[i];
        if (r.suppressed) continue;
        float sumX = r.x, sumTop = r.top, sumHeight = r.height;
        int m = 0;
        for (const uint32_t j : places.Query(r.x, HalfWidth(r))) {
            const CharCandidate& s = c[j];
            if (j == i || s.suppressed || s.code != r.code || !SamePlace(r, s)) continue;
            ++m;
            sumX += s.x, sumTop += s.top, sumHeight += s.height;
        }
        if (m > 0) r.score = (static_cast<float>(m) + r.score) / static_cast<float>(m + 1);
        r.meanX = sumX / static_cast<float>(m + 1);
        r.meanTop = sumTop / static_cast<float>(m + 1);
        r.meanHeight = sumHeight / static_cast<float>(m + 1);
    }
}

// One character stands at one place: the strongest reading there stays (on a tie the later).
void SuppressWeakerAtOnePlace(std::vector<CharCandidate>& c, CCandidateWindows& places) {
    for (std::size_t i = 0; i < c.size(); ++i) {
        CharCandidate& p = c[i];
        if (p.suppressed) continue;
        for (const uint32_t j : places.Query(p.x, HalfWidth(p))) {
            CharCandidate& s = c[j];
            if (j == i || s.suppressed || !SamePlace(p, s)) continue;
            if (p.score > s.score) {
                s.suppressed = 1;
            } else {
                p.suppressed = 1;
                break;
            }
        }
    }
}

// The characters of one plate line stand side by side at like heights: the survivors chain into
// lines of at most LineGroup::kMaxMembers.
void ChainLines(std::vector<CharCandidate>& c, std::vector<LineGroup>& groups) {
    // A member takes a candidate whose mean lies within twice the taller mean height, and the
    // shorter is at least three quarters of the taller: within 2 / 0.75 of either's height.
    const auto lineReach = [](const CharCandidate& r) { return r.meanHeight * (2 / 0.75f); };
    CCandidateWindows lines;
    lines.Build(c, [](const CharCandidate& r) { return r.meanX; }, lineReach);
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (c[k].suppressed) continue;
        LineGroup g;
        g.members[0] = static_cast<uint32_t>(k);
        g.count = 1;
        g.height = c[k].height;
        g.x = static_cast<int32_t>(c[k].x);
        g.y = static_cast<int32_t>(c[k].top);
        for (uint32_t l = 0; l < g.count; ++l) {
            const CharCandidate& a = c[g.members[l]];
            for (const uint32_t mi : lines.Query(a.meanX, lineReach(a))) {
                CharCandidate& m = c[mi];
                if (mi == k || m.suppressed) continue;
                const float A = a.meanHeight, B = m.meanHeight, u = std::max(A, B);
                if (std::min(A, B) < 0.75f * u) continue;
                if (std::fabs((a.meanTop + A / 2) - (m.meanTop + B / 2)) > u / 2) continue;
                if (std::fabs(a.meanX - m.meanX) > 2 * u) continue;
                if (g.count >= LineGroup::kMaxMembers) continue;
                g.members[g.count++] = mi;
                m.suppressed = 1;
            }
        }
        c[k].suppressed = 1;
        groups.push_back(g);
    }
}

// Left to right, as the text reads.
void OrderMembers(const std::vector<CharCandidate>& c, LineGroup& g) {
    for (uint32_t i = 0; i + 1 < g.count; ++i)
        for (uint32_t j = i + 1; j < g.count; ++j)
            if (c[g.members[j]].meanX < c[g.members[i]].meanX) std::swap(g.members[i], g.members[j]);
}

// Leaves member k out; the place of the line starts again from a member that stays.
void DropMember(const std::vector<CharCandidate>& c, LineGroup& g, uint32_t k) {
    std::copy(g.members + k + 1, g.members + g.count, g.members + k);
    --g.count;
    g.x = static_cast<int32_t>(c[g.members[0]].x);
    g.y = static_cast<int32_t>(c[g.members[0]].top);
}

// Neighbours closer than 0.45 of their height are one character read twice, not two:
// a wide letter's halves (W as V and N, M as N and W) or a window beside a narrow one
// (D as I and D), each half too far from the other to be one place. Only where they also
// stand closer than the line's own gaps do: a condensed font's characters stand 0.45
// heights apart and less (`97`, `IL`), and the two readings of one character stand
// closer than its neighbours. The stronger reading stays.
void MergeSplitReadings(const std::vector<CharCandidate>& c, LineGroup& g) {
    const float usualGap = g.count >= 3 ? UsualGap(c, g) : 0;
    for (uint32_t i = 0; i + 1 < g.count;) {
        const CharCandidate &a = c[g.members[i]], &b = c[g.members[i + 1]];
        const float apart = b.meanX - a.meanX;
        if (!(apart < kSplitDistance * (a.meanHeight + b.meanHeight) / 2) ||
            (usualGap > 0 && !(apart < kSplitOfGap * usualGap))) {
            ++i;
            continue;
        }
        if (b.score > a.score) g.members[i] = g.members[i + 1];
        DropMember(c, g, i + 1);
    }
}

// The stem of an M, H, N or U beside its letter reads as an I or a 1 of one window, which
// no neighbouring window agrees with (a score under kStemScore), and which splits an
// ordinary gap: its neighbours stand closer than kStemSpan of the line's usual gap. A
// line of five or more leaves it out.
void DropStems(const std::vector<CharCandidate>& c, LineGroup& g) {
    for (uint32_t i = 1; i + 1 < g.count && g.count >= 5;) {
        const CharCandidate& m = c[g.members[i]];
        if (!(m.score < kStemScore) || m.code == 0 || !std::strchr("1I", m.code)) {
            ++i;
            continue;
        }
        const float usual = UsualGap(c, g, i);
        if (usual > 0 && c[g.members[i + 1]].meanX - c[g.members[i - 1]].meanX < kStemSpan * usual) DropMember(c, g, i);
        else ++i;
    }
}

// A line of five or more leaves out up to two strays at each end.
void DropStrays(const std::vector<CharCandidate>& c, LineGroup& g) {
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 2 && g.count >= 5; ++k) {
            const uint32_t e = side ? g.count - 1 : 0;
            const CharCandidate& m = c[g.members[e]];
            const GroupSpan row = SpanOf(c, g, e);
            const float off = std::fabs(CentreOf(m) - (row.at + row.slope * m.meanX));
            if (!(m.score < kStrayScore && off > kStrayOffRow * row.height)) break;
            DropMember(c, g, e);
        }
}

// A plate's rim beside its outer characters reads as a stroke: its side as an I or a 1, its
// corners as an L at the left and as a J or a 7 at the right. The rim runs the plate's inner
// height, so it stands taller than the characters (kRimTaller of the others' median height);
// and a plain bar is named I at one window alone, which no neighbouring window agrees with (a
// score under kRimScore). A line of five or more leaves such an end out.
void DropRims(const std::vector<CharCandidate>& c, LineGroup& g) {
    for (int side = 0; side < 2 && g.count >= 5; ++side) {
        const uint32_t e = side ? g.count - 1 : 0;
        const CharCandidate& m = c[g.members[e]];
        if (m.code == 0 || !std::strchr(side ? kRimRight : kRimLeft, m.code)) continue;
        std::vector<float> heights;
        for (uint32_t k = 0; k < g.count; ++k)
            if (k != e) heights.push_back(c[g.members[k]].meanHeight);
        if (m.meanHeight >= kRimTaller * Median(heights) || (m.code == 'I' && m.score < kRimScore))
            DropMember(c, g, e);
    }
}

// The line's height, the mean of its members', and its text.
void SetHeightAndText(const std::vector<CharCandidate>& c, LineGroup& g) {
    float sum = 0;
    for (uint32_t i = 0; i < g.count; ++i) sum += c[g.members[i]].meanHeight;
    g.height = sum / static_cast<float>(g.count);
    for (uint32_t i = 0; i < g.count; ++i) g.text[i] = static_cast<char>(c[g.members[i]].code);
    g.text[g.count] = 0;
}

// Per member the strongest other reading at its place, unless the member is surer of its own by
// 1 - the model's second-choice mark; the counters count both outcomes.
void SetSecondChoices(const std::vector<CharCandidate>& c, LineGroup& g, CCandidateWindows& places,
                      float secondaryStrengthThr, uint32_t& accepted, uint32_t& rejected) {
    for (uint32_t i = 0; i < g.count; ++i) g.altMembers[i] = -1, g.altText[i] = ' ';
    g.altText[g.count] = 0;
    for (uint32_t i = 0; i < g.count; ++i) {
        const CharCandidate& m = c[g.members[i]];
        // A zero and an O are one shape in many plate fonts, and the nets' scores then tell
        // them apart by chance: the other of the two, where it was read at the place, is
        // the second choice whatever its score, and the letter/digit check settles them.
        const char twin = m.code == '0' ? 'O' : m.code == 'O' ? '0' : 0;
        int32_t alt = -1, twinAlt = -1;
        float altScore = 0, twinScore = 0;
        for (const uint32_t e : places.Query(m.x, HalfWidth(m))) {
            const CharCandidate& x = c[e];
            if (x.code == m.code || !x.suppressed || !SamePlace(m, x)) continue;
            if (x.score > altScore) altScore = x.score, alt = static_cast<int32_t>(e);
            if (twin && x.code == twin && x.score > twinScore)
                twinScore = x.score, twinAlt = static_cast<int32_t>(e);
        }
        if (twinAlt >= 0) {
            g.altMembers[i] = twinAlt;
            g.altText[i] = twin;
            ++accepted;
            continue;
        }
        if (alt < 0) continue;
        if (m.score - altScore >= 1 - secondaryStrengthThr) {
            ++rejected;
        } else {
            g.altMembers[i] = alt;
            g.altText[i] = static_cast<char>(c[static_cast<std::size_t>(alt)].code);
            ++accepted;
        }
    }
}

// The line's place (its leftmost member) and its character and plate boxes.
void SetPlaceAndBoxes(const std::vector<CharCandidate>& c, LineGroup& g) {
    for (uint32_t i = 0; i < g.count; ++i) {
        const CharCandidate& m = c[g.members[i]];
        if (static_cast<float>(g.x) > m.x) g.x = static_cast<int32_t>(m.x), g.y = static_cast<int32_t>(m.top);
    }
    const CharCandidate* left = &c[g.members[0]];
    const CharCandidate* right = left;
    for (uint32_t i = 0; i < g.count; ++i) {
        const CharCandidate& m = c[g.members[i]];
        if (m.x < left->x) left = &m;
        if (m.x > right->x) right = &m;
    }
    const float lx = left->x, lt = left->top, rx = right->x, rt = right->top, h = g.height;
    const float q[8] = {lx, lt, rx, rt, rx, rt + h, lx, lt + h};
    std::copy(q, q + 8, g.charQuad);
    const float w = 0.8f * h, up = 0.4f * h, down = 1.4f * h;
    const float pq[8] = {lx - w, lt - up, rx + w, rt - up, rx + w, rt + down, lx - w, lt + down};
    std::copy(pq, pq + 8, g.plateQuad);
}

}  // namespace

void CLPReader::CreateLineGroups() {
    const TimedStage stage(*this, "CLPReader::CreateLineGroups");
    lineGroups_.clear();
    std::vector<CharCandidate>& c = chars_;
    if (c.empty()) return;
    for (CharCandidate& r : c) r.suppressed = r.code == 0 ? 1 : 0;
    // Two candidates are at one place only within the sum of their half widths.
    CCandidateWindows places;
    places.Build(c, [](const CharCandidate& r) { return r.x; }, HalfWidth);
    // The OCR reads one character at several windows: agreeing neighbours make it surer.
    SupportByNeighbours(c, places);
    // One character stands at one place: the strongest reading there stays.
    SuppressWeakerAtOnePlace(c, places);
    // A plate's characters stand side by side at like heights: chain them into lines.
    ChainLines(c, lineGroups_);
    // A space wider than the chain's reach still parts one plate's groups, not two plates.
    JoinShortGroups(c, lineGroups_);
    for (LineGroup& g : lineGroups_) {
        // Left to right, as the text reads.
        OrderMembers(c, g);
        // Two readings closer than the line's gaps are one wide letter read twice.
        MergeSplitReadings(c, g);
        // A stem of an M, H, N or U read as an I or a 1 splits an ordinary gap.
        DropStems(c, g);
        // Weak readings off the row at a line's ends are its rim, a screw or a sticker.
        DropStrays(c, g);
        // A plate's rim beside its outer characters reads as a stroke.
        DropRims(c, g);
        // A hyphen between two characters' stems reads as an H.
        DropSeparators(g);
        // The nets' marks miss some narrow characters: read the line's holes again.
        ReadHoles(g);
        SetHeightAndText(c, g);
        // A look-alike read at a member's place is its second choice for the letter/digit check.
        SetSecondChoices(c, g, places, secondaryStrengthThr_, altAcceptedCount_, altRejectedCount_);
        SetPlaceAndBoxes(c, g);
    }
}

// A character the nets are less sure of leaves a hole in the line: the cascade reads there
// again with lower marks.
void CLPReader::ReadHoles(LineGroup& g) {
    std::vector<CharCandidate>& c = chars_;
    if (g.count < kHoleMinCount) return;
    const std::vector<float> gaps = NormalisedGapsOf(c, g);
    // From the right, so that a member taken in leaves the gaps to its left where they were.
    for (uint32_t i = static_cast<uint32_t>(gaps.size()); i-- > 0 && g.count < LineGroup::kMaxMembers;) {
        // A gap too narrow for a hole can still hold a narrow character: read its middle for one.
        const bool narrow = !(gaps[i] >= kHoleGap);
        if (narrow && !(gaps[i] >= kNarrowHoleGap)) continue;
        const CharCandidate &a = c[g.members[i]], &b = c[g.members[i + 1]];
        const float apart = b.meanX - a.meanX, usual = apart / gaps[i];
        const float margin = narrow ? kNarrowHoleMargin * apart : kHoleMargin * usual;
        const float xa = a.meanX + margin, xb = b.meanX - margin;
        const auto topAt = [&](float x) { return a.meanTop + (b.meanTop - a.meanTop) * (x - a.meanX) / apart; };
        CharCandidate found;
        const float h = (a.meanHeight + b.meanHeight) / 2;
        if (!(xb > xa)) continue;
        // A hole can hold a separator beside the missing character, and the window over it read
        // stronger (an H over a hyphen): a reading the ink refuses leaves the hole to the next
        // strongest elsewhere in it.
        std::vector<float> refused;
        bool taken = false;
        for (uint32_t t = 0; t < kHoleTries && !taken; ++t) {
            if (!ReadHole(xa, topAt(xa), xb, topAt(xb), h, found, narrow ? kNarrowShapes : nullptr, refused,
                          kHoleRefusedReach * usual))
                break;
            taken = InkStandsApart(a.meanX, a.meanTop, b.meanX, b.meanTop, h, found.x, static_cast<char>(found.code));
            refused.push_back(found.x);
        }
        if (!taken) continue;
        // A member, marked as the grouping marks its members. The push may move the
        // candidates, a and b with them: neither is read after it.
        found.suppressed = 1;
        c.push_back(found);
        std::copy_backward(g.members + i + 1, g.members + g.count, g.members + g.count + 1);
        g.members[i + 1] = static_cast<uint32_t>(c.size() - 1);
        ++g.count;
    }
}

// A window over a hyphen between two characters holds its neighbours' stems on either side of
// the bar: an H. Its own ink is the hyphen's, under the line's height (the ink test of the
// second look), where a real H's stems run the whole height. A strip whose ink cannot be told
// (too little contrast) keeps the member.
void CLPReader::DropSeparators(LineGroup& g) {
    std::vector<CharCandidate>& c = chars_;
    for (uint32_t i = 1; i + 1 < g.count;) {
        const CharCandidate &a = c[g.members[i - 1]], &m = c[g.members[i]], &b = c[g.members[i + 1]];
        InkSpan span;
        if (m.code != 'H' ||
            !MeasureInk(a.meanX, a.meanTop, b.meanX, b.meanTop, (a.meanHeight + b.meanHeight) / 2, m.meanX, span) ||
            span.heightShare >= kInkHeightShare) {
            ++i;
            continue;
        }
        DropMember(c, g, i);
    }
}

void CLPReader::CheckLetterNumberCollisions() {
    Enter("CLPReader::CheckLetterNumberCollisions");
    for (LineGroup& g : lineGroups_) {
        const int n = static_cast<int>(std::min<uint32_t>(g.count, LineGroup::kMaxMembers));
        bool digit[LineGroup::kMaxMembers], open[LineGroup::kMaxMembers], withPrev[LineGroup::kMaxMembers];
        bool anyOpen = false;
        for (int i = 0; i < n; ++i) {
            digit[i] = IsDigit(g.text[i]);
            open[i] = g.altText[i] != ' ' && IsDigit(g.altText[i]) != digit[i];
            withPrev[i] = false;
            anyOpen = anyOpen || open[i];
        }
        // A zero and an O are one shape in many plate fonts, and the nets often read only one of
        // them at a place: such a member, with no second choice of the other kind, turns into
        // its twin where every neighbour of its own group is settled as the twin's kind.
        bool twinOnly[LineGroup::kMaxMembers];
        bool anyTwin = false;
        for (int i = 0; i < n; ++i) {
            twinOnly[i] = (g.text[i] == '0' || g.text[i] == 'O') && !open[i] && g.members[i] < chars_.size();
            anyTwin = anyTwin || twinOnly[i];
        }
        if (!anyOpen && !anyTwin) continue;
        auto X = [&](int k) { return g.members[k] < chars_.size() ? chars_[g.members[k]].meanX : 0.0f; };
        // A plate's character groups are parted by gaps and change kind there as often as not
        // (letters, then digits): a kind is taken only from a neighbour on the same side of any
        // gap that reads as a space (kKindGapMin), and a character with no such neighbour keeps
        // its first choice. Gaps that cannot be measured part nothing.
        const std::vector<float> gaps = NormalisedGapsOf(chars_, g);
        auto joined = [&](int i) {
            return gaps.empty() || gaps[static_cast<std::size_t>(i)] < kKindGapMin;
        };
        bool hasPrev[LineGroup::kMaxMembers], hasNext[LineGroup::kMaxMembers];
        for (int i = 0; i < n; ++i) {
            hasPrev[i] = i > 0 && joined(i - 1);
            hasNext[i] = i + 1 < n && joined(i);
        }
        for (int i = 0; i < n; ++i) {
            if (!open[i]) continue;
            withPrev[i] = hasPrev[i] && hasNext[i] ? X(i + 1) - X(i) > X(i) - X(i - 1) : hasPrev[i];
        }
        // A character parted from both neighbours (a proportional face's gaps can pass a space's
        // inside a group) belongs with the nearer one where the other gap is a plain space.
        for (int i = 1; i + 1 < n && !gaps.empty(); ++i) {
            if (!open[i] || hasPrev[i] || hasNext[i]) continue;
            const float before = gaps[static_cast<std::size_t>(i - 1)], after = gaps[static_cast<std::size_t>(i)];
            if (before < kLoneGapMin && after >= kLoneGapMin) hasPrev[i] = withPrev[i] = true;
            else if (after < kLoneGapMin && before >= kLoneGapMin) hasNext[i] = true;
        }
        // Member i settles as a digit or a letter, its second choice taking its place when that
        // is the kind.
        auto settle = [&](int i, bool asDigit) {
            if (digit[i] != asDigit) {
                const int32_t alt = g.altMembers[i];
                g.altMembers[i] = static_cast<int32_t>(g.members[i]);
                g.members[i] = static_cast<uint32_t>(alt);
                std::swap(g.text[i], g.altText[i]);
                digit[i] = !digit[i];
            }
            open[i] = false;
        };
        // Two open neighbours that look to each other: one turns to its other side, when it has
        // one.
        for (int i = 0; i + 1 < n; ++i) {
            if (!(open[i] && open[i + 1] && !withPrev[i] && withPrev[i + 1])) continue;
            if (!hasPrev[i] && !hasNext[i + 1]) continue;
            const bool leftTurns = !hasNext[i + 1] || (hasPrev[i] && X(i + 2) - X(i + 1) > X(i) - X(i - 1));
            withPrev[leftTurns ? i : i + 1] = leftTurns;
        }
        auto take = [&](int i, int from) { settle(i, digit[from]); };
        for (int pass = 0; pass < 20; ++pass) {
            bool settled = false;
            for (int i = 1; i < n; ++i)
                if (open[i] && withPrev[i] && !open[i - 1]) take(i, i - 1), settled = true;
            for (int j = 0; j + 1 < n; ++j)
                if (open[j] && !withPrev[j] && hasNext[j] && !open[j + 1]) take(j, j + 1), settled = true;
            if (!settled) break;
        }
        // A group of look-alikes alone (`00`, `OO`: every member still open) has no settled
        // neighbour of its own. A plate's groups change kind from one to the next: such a group
        // takes the other kind than the groups beside it, when each of those is of one kind. A
        // single character does so only where a plain space parts it from them (kLoneGapMin
        // usual gaps): a gap just over a space's can be a wide letter's own (the `O` of `UWO`,
        // the `8` of `68`).
        std::vector<std::pair<int, int>> parts;
        for (int a = 0; a < n;) {
            int b = a;
            while (b + 1 < n && joined(b)) ++b;
            parts.emplace_back(a, b);
            a = b + 1;
        }
        auto kindOf = [&](const std::pair<int, int>& part) {  // 1 digits, 0 letters, -1 neither
            int kind = -1;
            for (int i = part.first; i <= part.second; ++i) {
                if (open[i]) return -1;
                if (kind >= 0 && kind != static_cast<int>(digit[i])) return -1;
                kind = digit[i];
            }
            return kind;
        };
        for (std::size_t k = 0; k < parts.size() && parts.size() > 1; ++k) {
            const auto [a, b] = parts[k];
            bool allOpen = true;
            for (int i = a; i <= b; ++i) allOpen = allOpen && open[i];
            const bool spaced = !gaps.empty() && (a == 0 || gaps[static_cast<std::size_t>(a - 1)] >= kLoneGapMin) &&
                                (b + 1 >= n || gaps[static_cast<std::size_t>(b)] >= kLoneGapMin);
            if (!allOpen || (b == a && !spaced)) continue;
            const int before = k > 0 ? kindOf(parts[k - 1]) : -2,
                      after = k + 1 < parts.size() ? kindOf(parts[k + 1]) : -2;
            if (before == -1 || after == -1 || (before >= 0 && after >= 0 && before != after)) continue;
            const bool besideDigits = (before >= 0 ? before : after) == 1;
            for (int i = a; i <= b; ++i) settle(i, !besideDigits);
        }
        for (int i = 0; i < n; ++i) {
            if (!twinOnly[i] || !(hasPrev[i] || hasNext[i])) continue;
            if ((hasPrev[i] && (open[i - 1] || digit[i - 1] == digit[i])) ||
                (hasNext[i] && (open[i + 1] || digit[i + 1] == digit[i])))
                continue;
            CharCandidate twin = chars_[g.members[i]];
            twin.code = digit[i] ? 'O' : '0';
            g.altMembers[i] = static_cast<int32_t>(g.members[i]);
            g.altText[i] = g.text[i];
            g.members[i] = static_cast<uint32_t>(chars_.size());
            g.text[i] = static_cast<char>(twin.code);
            digit[i] = !digit[i];
            chars_.push_back(twin);
        }
    }
}

// ---- Plates ----

void CLPReader::CreatePlates() {
    const TimedStage stage(*this, "CLPReader::CreatePlates");
    plates_.clear();
    for (const LineGroup& g : lineGroups_) {
        if (g.count < 4) continue;
        PlateCandidate p;
        p.x = g.x;
        p.y = g.y;
        p.height = g.height;
        std::copy(g.plateQuad, g.plateQuad + 8, p.plateQuad);
        std::copy(g.charQuad, g.charQuad + 8, p.charQuad);
        std::memcpy(p.text, g.text, sizeof p.text);
        std::memcpy(p.altText, g.altText, sizeof p.altText);
        p.text[LineGroup::kMaxMembers] = p.altText[LineGroup::kMaxMembers] = 0;
        bool onlyOnes = true;
        for (const char* t = p.text; *t; ++t) onlyOnes = onlyOnes && (*t == '1' || *t == 'I');
        if (!onlyOnes) plates_.push_back(std::move(p));
    }
}

void CLPReader::RunHistogramCalc() {
    const TimedStage stage(*this, "CLPReader::RunHistogramCalc");
    const CLPImage* frame = Level(0);
    for (PlateCandidate& p : plates_) {
        std::memset(p.histogram, 0, sizeof p.histogram);
        p.brightnessIndex = 0;
        p.brightnessClass = 0;
        if (!frame) continue;
        const float lx = p.charQuad[0], lt = p.charQuad[1], rx = p.charQuad[2], rt = p.charQuad[3], h = p.height;
        uint32_t counters[16] = {};
        uint64_t total = 0;
        if (!(std::fabs(lx) < 1e9f && std::fabs(rx) < 1e9f)) continue;
        const int64_t xs = static_cast<int64_t>(lx), xe = static_cast<int64_t>(rx);
        // Characters stacked at one x give no area to measure: the plate keeps a zero histogram
        // and class 0.
        if (xs >= xe) continue;
        for (int j = 1; j <= 10; ++j)
            for (int64_t x = xs; x < xe; ++x) {
                const float yf = lt + (static_cast<float>(x) - lx) * (rt - lt) / (rx - lx) +
                                 static_cast<float>(j) * h / 12;
                if (!(yf > -1e9f && yf < 1e9f)) continue;
                const int64_t y = static_cast<int64_t>(yf);
                if (x < 0 || y < 0 || x >= frame->Width() || y >= frame->Height()) continue;
                ++counters[frame->At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) >> 4];
                ++total;
            }
        if (total == 0) continue;
        for (int k = 0; k < 16; ++k) p.histogram[k] = static_cast<uint8_t>(uint64_t{counters[k]} * 255 / total);
        int c[16];
        int run = 0;
        for (int k = 0; k < 16; ++k) c[k] = run += p.histogram[k];
        int pk = 15, qk = 15;
        for (int k = 1; k < 16; ++k)
            if (c[k] > 12) {
                pk = k;
                break;
            }
        for (int k = 0; k < 16; ++k)
            if (c[k] > 199) {
                qk = k;
                break;
            }
        p.brightnessIndex = c[0] > 199 ? -15.0f : static_cast<float>(pk + qk - 15);
        p.brightnessClass = p.brightnessIndex < 0 ? -1 : p.brightnessIndex > 4 ? 1 : 0;
    }
}

bool CLPReader::WritePlateTexts(const char* path) const {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return false;
    bool ok = true;
    for (const PlateCandidate& p : plates_)
        for (const auto& [first, second] : p.textList)
            ok = std::fprintf(f, "%s  %s\r\n", first.c_str(), second.c_str()) >= 0 && ok;
    return std::fclose(f) == 0 && ok;
}

}  // namespace kwlib
