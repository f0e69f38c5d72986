// The tracking step of CTracker and its stages: block motion and update, seeds, extension and
// creation, merge, kept figures and area growth, the size classes and the appearance report.
#include "main/lib/tracker/tracking_step.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "main/lib/base/event_server.h"
#include "main/lib/base/logger.h"
#include "main/lib/base/osd.h"
#include "main/lib/base/tinker.h"
#include "main/lib/calib/calibration.h"
#include "main/lib/imgproc/detection_grid.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_rpc_functions.h"

namespace kwlib {

namespace {

// Turns the queued per-macroblock motion vectors of an H.264 stream into tracked figures, one step
// at a time. StartCycle fixes the frame times and the deadline, then TrackingStep drains the queue
// into m_blockMotions, and UpdateBlocks carries each block's ancestry and figure along with the
// picture content. On these blocks the later stages find seeds, grow, create, merge and split
// figures, and then report them. The stages share the block array, the contrast and brightness
// images, m_candidates and the two figure sets, so their order matters. A missed deadline skips
// the remaining growth stages, but upkeep and reporting still run.
void LogLine(int level, int line, const char* text) { LogTrackerLine(level, line, text); }

// Nearest whole number of blocks in a pixel displacement, halves away from zero.
int32_t BlockOffset(int64_t v) noexcept {
    // Rounding works on the magnitude because integer division truncates toward zero. A
    // displacement of 23 gives 31 / 16 = 1, 24 gives 2 and -24 gives -2; adding 8 to -24 directly
    // would give -1.
    const int64_t a = v < 0 ? -v : v;
    const int64_t o = (a + 8) / 16;
    return static_cast<int32_t>(v < 0 ? -o : o);
}

// Saturates instead of wrapping, so an overlong displacement keeps its sign and therefore its
// rough direction.
int16_t Clamp16(int64_t v) noexcept { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

int32_t Magnitude(int32_t x, int32_t y) noexcept { return std::abs(x) + std::abs(y); }

void SetVector(CBlockVector& v, int64_t x, int64_t y) noexcept {
    v.x = Clamp16(x);
    v.y = Clamp16(y);
    // The direction comes from the clamped components, so it matches what is stored even when x or
    // y was out of range.
    v.direction = Direction(v.x, v.y);
}

// Walks a figure set in id order, resuming after the last visited id, so that the visited
// figure (or any other) may leave the set, and figures may join it, during the walk.
template <class F>
void ForEachById(const CFigureSet& set, F&& visit) {
    // The set is searched again by id after each visit, so no iterator has to survive a change. A
    // figure that joins with an id below `next` is not visited in this walk.
    int64_t next = INT64_MIN;
    for (auto it = set.lower_bound(next); it != set.end(); it = set.lower_bound(next)) {
        CTrackedFigure* f = *it;
        // Taken before the visit, because f may no longer exist afterwards. The largest id has no
        // successor, so it is kept as it is and ends the loop below instead of overflowing.
        next = f->id == INT64_MAX ? INT64_MAX : f->id + 1;
        visit(f);
        if (next == INT64_MAX) break;
    }
}

bool BlocksMatch(const CTrackerBlock& p, const CTrackerBlock& q) noexcept {
    // The test is one-sided: p's class bits choose which directions are compared, and q's bits are
    // ignored. A p without bits matches nothing, not even itself, which matters in BlockEnv where
    // the centre block is compared too.
    const uint8_t bits = p.motionClass;
    if (!bits) return false;
    if ((bits & 1) && !DirectionsWithin(p.velocity.direction, q.velocity.direction, 30)) return false;
    if ((bits & 2) && !DirectionsWithin(p.displacement6.direction, q.displacement6.direction, 30)) return false;
    if ((bits & 4) && !DirectionsWithin(p.displacement11.direction, q.displacement11.direction, 30)) return false;
    return true;
}

// Figures whose boxes are side by side or overlap (no corner contact).
bool Neighbours(const CTrackedFigure& a, const CTrackedFigure& b) noexcept {
    // Diagonal contact is left out here, while Extend uses a limit of 2 for single blocks and so
    // reaches a little further.
    const CFigureCellIndex &p = *a.blocks, &q = *b.blocks;
    return SquaredBoxGap(p.minX, p.minY, p.maxX, p.maxY, q.minX, q.minY, q.maxX, q.maxY) <= 1;
}

// Whether `a` survives when the two merge: tracked beats untracked, then age, then size.
bool FirstSurvives(const CTrackedFigure& a, const CTrackedFigure& b) noexcept {
    if (a.tracked != b.tracked) return a.tracked;
    const uint32_t ageA = static_cast<uint32_t>(a.age), ageB = static_cast<uint32_t>(b.age);
    // A full tie returns false, so b survives. The ages are compared as unsigned numbers.
    return ageB < ageA || (ageB == ageA && b.Count() < a.Count());
}

}  // namespace

void LogTrackerLine(int level, int line, const char* text) {
    ILogger* logger = GetComponent<ILogger>();
    // The text goes in as an argument of "%s", so percent signs inside it are printed and not read
    // as format directives.
    if (logger && logger->IsActive()) logger->Log(level, kTrackerSource, line, "%s", text);
}

// The monotonic clock is unaffected by changes of the system time, so m_deadline, which is set
// from it, stays meaningful. Its values are good for differences and not as a time of day.
int64_t WallTickMs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Counts the CPU time of the calling thread. In the timing text, a stage whose wall time is well
// above this value spent the rest waiting or preempted.
int64_t ThreadTickMs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Scales by averaging the block of source pixels that falls on each target pixel. The target must
// hold width * height bytes without row padding; with an empty source or target size it is left
// untouched.
void AreaMean(const CGrayPlane& source, uint8_t* target, int32_t width, int32_t height) {
    if (!source.first || width <= 0 || height <= 0 || source.width <= 0 || source.rows <= 0) return;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t y0 = int32_t(int64_t{y} * source.rows / height);
        // The end of one row range is the start of the next, so nothing is skipped or counted
        // twice when shrinking: 5 rows into 2 gives rows 0-1 and 2-4. The maximum keeps at least
        // one row when enlarging, so the divisor below is never zero.
        const int32_t y1 = std::max(int32_t(int64_t{y + 1} * source.rows / height), y0 + 1);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t x0 = int32_t(int64_t{x} * source.width / width);
            const int32_t x1 = std::max(int32_t(int64_t{x + 1} * source.width / width), x0 + 1);
            uint32_t sum = 0;
            for (int32_t yy = y0; yy < y1; ++yy) {
                const uint8_t* row = source.first + std::size_t(yy) * source.pitch;
                for (int32_t xx = x0; xx < x1; ++xx) sum += row[xx];
            }
            target[std::size_t(y) * width + x] = static_cast<uint8_t>(sum / uint32_t((y1 - y0) * (x1 - x0)));
        }
    }
}

// Level 1 does not come from the cache but is the reduced copy made in GetPlane. Its size is empty
// until GetLevelForWidth has set a width. Its height follows the frame's shape: 1920 x 1080 at
// width 480 gives 270 rows.
CLevelSize CCacheImages::GetLevelImage(int32_t level) const {
    if (!m_cache) return {};
    const CLevelSize frame = m_cache->GetLevelImage(0);
    if (level != 1) return m_cache->GetLevelImage(level);
    if (m_reducedWidth <= 0 || frame.width <= 0) return {};
    return {m_reducedWidth, int32_t(int64_t{frame.height} * m_reducedWidth / frame.width)};
}

int32_t CCacheImages::GetLevelForWidth(int32_t width) const {
    if (!m_cache) return 0;
    const CLevelSize frame = m_cache->GetLevelImage(0);
    if (width <= 0 || width >= frame.width) return 0;
    // Although the method is const, it remembers the width for later level 1 requests.
    // TrackingStep therefore has to ask for the level before it asks for that level's size or
    // plane.
    m_reducedWidth = width;
    return 1;
}

CGrayPlane CCacheImages::GetPlane(int32_t level, int32_t plane) const {
    if (!m_cache) return {};
    if (level != 1) return m_cache->GetPlane(level, plane);
    if (plane != 0) return {};
    const CLevelSize size = GetLevelImage(1);
    // Without a usable size there is nothing to average, and an empty plane is returned.
    if (size.width <= 0 || size.height <= 0) return {};
    const int32_t id = m_cache->GetFrameId();
    const CTimestampSet times = m_cache->GetInfo();
    // The reduced copy is rebuilt when its size, the frame id or the frame times differ from those
    // it was made for, so repeated requests for one frame cost nothing more.
    if (!(size == m_reducedSize) || id != m_reducedFrameId || !(times == m_reducedTimes)) {
        m_reduced.resize(std::size_t(size.width) * size.height);
        AreaMean(m_cache->GetPlane(0, 0), m_reduced.data(), size.width, size.height);
        m_reducedSize = size;
        m_reducedFrameId = id;
        m_reducedTimes = times;
    }
    // The plane points into m_reduced, so a later call that refills or resizes the buffer changes
    // or invalidates it.
    return {m_reduced.data(), size.width, size.height, size.width};
}

// Ground through the calibration component.

bool CCalibrationGround::IsConfigured() const {
    if (!m_calibration) return false;
    // The calibration's lock is held for the whole calibrator call, here and in the methods below,
    // so that its settings cannot change halfway through for users of the same lock.
    CAutoLock lock(const_cast<CMutex&>(m_calibration->Lock()));
    return m_calibration->Calibrator()->IsConfigured();
}

void CCalibrationGround::PixelToGround(int32_t x, int32_t y, int32_t width, float& gx, float& gy) const {
    // The outputs are set first, so a caller without calibration gets the origin and not
    // uninitialised values.
    gx = gy = 0;
    if (!m_calibration) return;
    CAutoLock lock(const_cast<CMutex&>(m_calibration->Lock()));
    float out[2] = {};
    const int px[2] = {x, y};
    m_calibration->Calibrator()->PixelToGround(out, px, width);
    gx = out[0], gy = out[1];
}

void CCalibrationGround::GroundToVirtual(float gx, float gy, int32_t& vx, int32_t& vy) const {
    vx = vy = 0;
    if (!m_calibration) return;
    CAutoLock lock(const_cast<CMutex&>(m_calibration->Lock()));
    int out[2] = {};
    const float g[2] = {gx, gy};
    m_calibration->Calibrator()->GroundToVirtual(out, g);
    vx = out[0], vy = out[1];
}

// The box and `width` must be in the same units. TrackingStep passes a box in blocks together with
// the number of block columns.
float CCalibrationGround::MeasureBoxWidth(const CFigureBox& box, int32_t width) const {
    if (!m_calibration) return 0;
    CAutoLock lock(const_cast<CMutex&>(m_calibration->Lock()));
    const int b[4] = {box.x0, box.y0, box.x1, box.y1};
    return m_calibration->Calibrator()->MeasureBoxWidth(b, width);
}

float CCalibrationGround::MeasureBoxHeight(const CFigureBox& box, int32_t width) const {
    if (!m_calibration) return 0;
    CAutoLock lock(const_cast<CMutex&>(m_calibration->Lock()));
    const int b[4] = {box.x0, box.y0, box.x1, box.y1};
    return m_calibration->Calibrator()->MeasureBoxHeight(b, width);
}

// Size classes.

double CTrapezoid::operator()(double x) const noexcept {
    // Needs a <= b <= c <= d. Neither slope can divide by zero: the rising one is reached only
    // with a <= x < b, the falling one only with c < x <= d. With {0, 0, 0.5, 1.4}, x = 0.95 gives
    // 0.45 / 0.9 = 0.5.
    if (!(x >= a) || x > d) return 0;  // NaN falls out here as well
    if (x >= b && x <= c) return 1;
    if (x < b) return (x - a) / (b - a);
    return (d - x) / (d - c);
}

// Each row holds a type, then the width and height trapezoids in metres. The ranges of types 1 to
// 3 overlap, so ClassifyFigureSize has to compare scores. Type 0 has only negative ranges and
// scores for no real size.
const CFigureTypeClass kFigureTypeClasses[4] = {
    {0, {-100, -100, -0.1, -0.1}, {-100, -100, -0.1, -0.1}},
    {1, {0, 0, 0.5, 1.4}, {0, 0, 0.2, 1.0}},
    {2, {0, 0.8, 1.5, 2.3}, {0, 1.4, 2.2, 2.8}},
    {3, {0, 4.0, 100, 100}, {0, 3.0, 100, 100}},
};

int32_t ClassifyFigureSize(double widthM, double heightM) noexcept {
    int32_t best = 0;
    double bestScore = 0;
    for (const CFigureTypeClass& c : kFigureTypeClasses) {
        // The product demands that both measures fit. A box 0.5 wide and 1.8 high scores 0 for
        // type 1 (too high), 0.625 * 1 for type 2 and 0.125 * 0.6 = 0.075 for type 3, so it
        // becomes type 2.
        const double score = c.width(widthM) * c.height(heightM);
        // The strict comparison keeps the earlier row on a tie and leaves type 0 when no row
        // scores, which also covers NaN measures.
        if (score > bestScore) best = c.type, bestScore = score;
    }
    return bestScore > 0 ? best : 0;
}

// The tracker's side.

bool CTracker::CellOf(int32_t x, int32_t y, int32_t& cx, int32_t& cy) const noexcept {
    // One contrast cell covers m x m blocks, and an unset multiplier counts as 1.
    const int32_t m = static_cast<int32_t>(m_contrastMultiplier ? m_contrastMultiplier : 1);
    const int32_t Wc = m_contrastImage.dx, Hc = m_contrastImage.dy;
    if (Wc <= 0 || Hc <= 0 || x < 0 || y < 0) return false;
    // The cell counts are rounded down in Resize, so leftover blocks share the last cell. With 11
    // columns and m = 2 there are 5 cells, and column 10 maps to 5, which is clamped to 4.
    cx = std::min(x / m, Wc - 1);
    cy = std::min(y / m, Hc - 1);
    return true;
}

bool CTracker::PastDeadline() const { return WallTickMs() > m_deadline; }

// Has to run before each TrackingStep. With an old deadline BlockEnv would stop at its first row,
// and the ages of kept figures would be measured against old frame times.
void CTracker::StartCycle() {
    m_frameTimes = m_images->GetInfo();
    m_deadline = WallTickMs() + kStepBudgetMs;
}

void CTracker::QueueWork(std::vector<uint8_t> info, int64_t frameTime, int16_t skippedFrames) {
    // The queue takes over the buffer by move. TrackingStep or Resize later passes it on to
    // m_bufferPool for reuse.
    m_workQueue.push_back(CQueueEntry{std::move(info), frameTime, skippedFrames});
}

std::size_t CTracker::BufferPoolSize() const {
    CAutoLock lock(m_bufferPoolLock);
    return m_bufferPool.size();
}

void CTracker::ReturnBuffer(std::vector<uint8_t>&& buffer) {
    CAutoLock lock(m_bufferPoolLock);
    m_bufferPool.push_back(std::move(buffer));
}

void CTracker::ClearFigures() {
    EndAllFigures();
    // A grid of zero blocks differs from the size of any usable frame, so the next TrackingStep
    // calls Resize and builds the blocks anew.
    m_blockColumns = m_blockRows = 0;
    m_candidates.clear();
    m_blockIndexPool.Drain();
}

void CTracker::EndAllFigures() {
    while (!m_figures.empty()) {
        CTrackedFigure* f = *m_figures.begin();
        // The figure leaves the set before it is ended, since the pointer may be invalid
        // afterwards and the set needs its id for the lookup.
        m_figures.erase(m_figures.begin());
        f->EndOrKeep(true, false);
    }
    while (!m_keptFigures.empty()) {
        CTrackedFigure* f = *m_keptFigures.begin();
        // Nothing is erased here: the loop relies on EndOrKeep to take the figure out of
        // m_keptFigures and would not end otherwise.
        f->EndOrKeep(true, false);
    }
}

void CTracker::Resize(uint32_t W, uint32_t H, const CLevelSize& frame, const CLevelSize& contrastSource) {
    const int32_t previousWidth = m_frameWidth, previousHeight = m_frameHeight;
    // Figures have to go first, because they are linked through blocks that the resize of m_blocks
    // can move and the loop below resets.
    ClearFigures();
    {
        CAutoLock lock(m_bufferPoolLock);
        // Keeps just the newest queued entry, so the step that follows applies a single entry to
        // the new grid. The buffers of the dropped ones return to the pool.
        while (m_workQueue.size() > 1) {
            m_bufferPool.push_back(std::move(m_workQueue.front().buffer));
            m_workQueue.pop_front();
        }
    }
    m_frameWidth = frame.width;
    m_frameHeight = frame.height;
    // The shapes are compared in whole hundredths: 1920 x 1080 and 1280 x 720 both give 177 and
    // keep the masks, while 640 x 480 gives 133 and clears them. The first Resize has no previous
    // size and keeps them.
    if (previousHeight != 0 && previousWidth != 0 && frame.height != 0 &&
        int64_t{frame.width} * 100 / frame.height != int64_t{previousWidth} * 100 / previousHeight) {
        // Polygons drawn for another picture shape no longer fit it.
        m_configuration->Masks.value.clear();
        m_configuration->Masks.MarkSet();
    }
    // The array grows but never shrinks, so it can be larger than W * H. Loops must be bounded by
    // the grid and not by m_blocks.size().
    m_blocks.resize(std::max<std::size_t>(m_blocks.size(), std::size_t{W} * H));
    m_blockMotions.resize(m_blocks.size());
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t c = 0; c < W; ++c) {
            CTrackerBlock& b = m_blocks[std::size_t{r} * W + c];
            b = CTrackerBlock{};
            b.x = static_cast<int16_t>(c);
            b.y = static_cast<int16_t>(r);
            // Every ancestry slot starts at the block itself, which reads as content that has
            // never moved, so both displacements begin at zero and no slot is ever null.
            for (auto& ring : b.rings)
                for (auto& p : ring) p = &b;
            b.currentRing = b.rings[0];
            b.previousRing = nullptr;
            b.velocity.direction = b.displacement6.direction = b.displacement11.direction = 0;
            m_blockMotions[std::size_t{r} * W + c] = CBlockMotion{};
        }
    m_blockColumns = W;
    m_blockRows = H;
    uint32_t m = 1;
    // Finds the smallest multiplier that gives a cell at least 3 source pixels across. A source
    // 160 wide over 80 columns has 2 per block, so m becomes 2 and a cell gets 4. The test for
    // zero is needed because an empty source would never reach 3.
    const uint32_t L = static_cast<uint32_t>(std::max(contrastSource.width, 0));
    if (L != 0 && W != 0 && L / W < 3)
        while (uint64_t{m} * L / W < 3) ++m;
    m_contrastMultiplier = m;
    const int32_t Wc = static_cast<int32_t>(W / m), Hc = static_cast<int32_t>(H / m);
    m_contrastImage = TCImageX<unsigned char, int>(Wc, Hc);
    m_brightnessImage = TCImageX<unsigned char, int>(Wc, Hc);
    // Both are shared-allowed by the assignment: a reader's copy makes the next write copy.
    ClearImage(m_contrastImage);
    ClearImage(m_brightnessImage);
    m_backgroundModel.Setup(Wc, Hc, 70.0f, false, false, true, false, false);
    m_blockIndexPool.TopUp(50, W, H);
    std::vector<bool> inside(std::size_t{W} * H, false);
    UpdateDetectionArea(m_configuration->Masks, m_frameWidth, m_frameHeight, W, H, m, *m_mask, inside);
    // UpdateBlocks takes blocks outside the mask out of their figures and keeps them inactive.
    for (std::size_t i = 0; i < inside.size(); ++i) m_blocks[i].inMask = inside[i] ? 1 : 0;
}

// Follows each block's content back to the block it came from and adds that block's accumulated
// displacement to its own. Called once per queued entry in stream order, this chains the motion of
// several frames, which UpdateBlocks then reads as one.
void CTracker::ApplyMotionInfo(const CH264InfoView& info, int16_t frames) {
    const uint32_t W = m_blockColumns, H = m_blockRows;
    if (std::size_t{W} * H > info.MotionEntries()) return;
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t c = 0; c < W; ++c) {
            const std::size_t i = std::size_t{r} * W + c;
            CBlockMotion& m = m_blockMotions[i];
            int16_t mvx, mvy;
            info.MotionVector(static_cast<uint32_t>(i), mvx, mvy);
            // Vectors are in quarter pixels and stand for one frame, so they are scaled by the
            // number of frames the entry covers: -16 over 3 frames gives -12 pixels.
            const int32_t dx = mvx * frames / 4, dy = mvy * frames / 4;
            // Saved before any branch can leave the loop body, because a later block may use this
            // one as its source and needs the value from before this pass.
            m.previousAccumulatedX = m.accumulatedX;
            m.previousAccumulatedY = m.accumulatedY;
            // Small motion gathers in the remainder until it reaches half a block. At -4 pixels
            // per frame the first entry leaves the block where it is with remainder -4; the second
            // makes -8, which rounds to one block to the left.
            const int32_t sx = dx + m.fractionX, sy = dy + m.fractionY;
            const int64_t sc = int64_t{c} + BlockOffset(sx), sr = int64_t{r} + BlockOffset(sy);
            // A source outside the picture has no history to take over, so the remainder is
            // dropped and the accumulated value stays as it was.
            if (sc < 0 || sr < 0 || sc >= W || sr >= H) {
                m.fractionX = m.fractionY = 0;
                continue;
            }
            const std::size_t j = static_cast<std::size_t>(sr) * W + static_cast<std::size_t>(sc);
            if (j == i) {
                // Both sums lie within -7..7 here, as anything larger would have rounded to
                // another block, so the narrow type holds them.
                m.fractionX = static_cast<int8_t>(sx);
                m.fractionY = static_cast<int8_t>(sy);
                continue;
            }
            // A source earlier in the pass has already been updated: read its saved values.
            const CBlockMotion& s = m_blockMotions[j];
            m.accumulatedX = Clamp16(int64_t{sx} + (j < i ? s.previousAccumulatedX : s.accumulatedX));
            m.accumulatedY = Clamp16(int64_t{sy} + (j < i ? s.previousAccumulatedY : s.accumulatedY));
            m.fractionX = static_cast<int8_t>(sx % 8);
            m.fractionY = static_cast<int8_t>(sy % 8);
            // With a zero reference, UpdateBlocks takes the accumulated value and remainder in
            // full as this block's displacement.
            m.referenceX = m.referenceY = 0;
        }
}

// Works in place in one pass over the grid. A source block after the current one still holds its
// old state, while one before it has been updated already. The latter is therefore read through
// previousRing, figureAtUpdate and borderFigureAtUpdate, which preserve the state from before the
// pass.
void CTracker::UpdateBlocks(int16_t frames) {
    const uint32_t W = m_blockColumns, H = m_blockRows;
    // The frame count divides the velocity below and must not be zero.
    if (frames < 1) frames = 1;
    const unsigned char* contrast = m_contrastImage.dx > 0 ? m_contrastImage.GetReadPtr() : nullptr;
    const int32_t A = m_phases.a, B = m_phases.b, C = m_phases.c;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const std::size_t i = std::size_t{y} * W + x;
            CTrackerBlock& b = m_blocks[i];
            CBlockMotion& mo = m_blockMotions[i];
            b.figureAtUpdate = b.figure;
            b.borderFigureAtUpdate = b.borderFigure;
            int32_t cx, cy;
            b.contrast = contrast && CellOf(static_cast<int32_t>(x), static_cast<int32_t>(y), cx, cy)
                             ? contrast[static_cast<std::ptrdiff_t>(cy) * m_contrastImage.stride + cx]
                             : 0;
            // Outside the mask, or where the picture is too flat to trust its vectors, a block
            // loses its motion and its figure. Its ancestry slot still gets written so that it
            // does not keep an outdated entry.
            if (!b.inMask || b.contrast < 2) {
                b.currentRing[C] = &b;
                b.active = 0;
                b.motionClass = 0;
                b.previousRing = b.currentRing;
                if (b.figure) b.figure->RemoveMember(&b);
            } else {
                // The displacement points back to where the content was, so content moving to the
                // right has a negative dx.
                const int32_t dx = int32_t{mo.accumulatedX} + mo.fractionX - mo.referenceX;
                const int32_t dy = int32_t{mo.accumulatedY} + mo.fractionY - mo.referenceY;
                const int64_t sc = int64_t{x} + BlockOffset(dx), sr = int64_t{y} + BlockOffset(dy);
                int status = 1;
                CTrackedFigure* taken = nullptr;
                // For a source outside the grid this index is meaningless; the range test on the
                // next line rejects it before it is used.
                const std::size_t j = static_cast<std::size_t>(sr) * W + static_cast<std::size_t>(sc);
                if (sc < 0 || sr < 0 || sc >= W || sr >= H || j == i) {
                    b.previousRing = b.currentRing;
                } else {
                    const CTrackerBlock& s = m_blocks[j];
                    const bool later = j > i;
                    // The inherited ancestry goes into the block's other ring. The old ring stays
                    // intact as previousRing for later blocks that have this one as their source.
                    CTrackerBlock** const other = b.currentRing == b.rings[0] ? b.rings[1] : b.rings[0];
                    b.previousRing = b.currentRing;
                    b.currentRing = other;
                    CTrackerBlock* const* source = later || !s.previousRing ? s.currentRing : s.previousRing;
                    std::copy(source, source + kAncestrySlots, b.currentRing);
                    // Membership travels with the content: the block takes the source's figure or,
                    // failing that, the figure whose border the source belonged to.
                    taken = later ? s.figure : s.figureAtUpdate;
                    if (!taken) taken = later ? s.borderFigure : s.borderFigureAtUpdate;
                    status = later ? 2 : 3;
                }
                // Has to follow the copy, which brings the source's own entry for this slot along.
                b.currentRing[C] = &b;
                // The sign is turned to give the direction of movement, per frame: dx = -24 over 3
                // frames becomes a velocity of 8 pixels.
                SetVector(b.velocity, -dx / frames, -dy / frames);
                const CTrackerBlock* six = b.currentRing[B];
                const CTrackerBlock* eleven = b.currentRing[A];
                // Displacements are in blocks, the block's position minus that of the ancestor in
                // the slot, unlike the velocity, which is in pixels.
                SetVector(b.displacement6, int32_t(x) - six->x, int32_t(y) - six->y);
                SetVector(b.displacement11, int32_t(x) - eleven->x, int32_t(y) - eleven->y);
                const int32_t m1 = Magnitude(b.velocity.x, b.velocity.y);
                const int32_t m2 = Magnitude(b.displacement6.x, b.displacement6.y);
                const int32_t m3 = Magnitude(b.displacement11.x, b.displacement11.y);
                // Bit 1 marks a fast velocity, bits 2 and 4 a clear shift over the two ancestry
                // spans; BlocksMatch compares just the marked directions.
                b.motionClass = static_cast<uint8_t>((m1 > 11) | (m2 > 3) << 1 | (m3 > 1) << 2);
                // The limits differ from those of the class bits. A velocity magnitude of 10 alone
                // makes a block active without any bit, so it cannot become a seed; a longest
                // shift of 2 alone sets bit 4 but leaves the block inactive.
                b.active = !(m1 < 9 && m2 < 3 && m3 <= 3);
                // Content that stayed in place keeps its figure. Moved content takes over the
                // source's, and if the source had none the block ends up without a figure. The
                // block leaves the old figure before joining the new one because its list links
                // serve one index at a time.
                if (status != 1 && taken != b.figureAtUpdate) {
                    if (b.figureAtUpdate) b.figureAtUpdate->RemoveMember(&b);
                    if (taken) taken->blocks->AddCell(&b);
                    b.figure = taken;
                }
            }
            // Border membership lasts for one step. The copy in borderFigureAtUpdate still serves
            // the later blocks of this pass.
            if (b.borderFigure) b.borderFigure->RemoveBorderBlock(&b);
            mo.referenceX = Clamp16(int32_t{mo.fractionX} + mo.accumulatedX);
            mo.referenceY = Clamp16(int32_t{mo.fractionY} + mo.accumulatedY);
            mo.accumulatedX = mo.accumulatedY = mo.previousAccumulatedX = mo.previousAccumulatedY = 0;
        }
}

// Collects the seeds: active blocks without a figure whose 3 x 3 surroundings move the same way.
// The outermost blocks are left out since their surroundings would leave the grid. A false result
// means the deadline passed and the list is empty.
bool CTracker::BlockEnv() {
    m_candidates.clear();
    const int32_t W = static_cast<int32_t>(m_blockColumns), H = static_cast<int32_t>(m_blockRows);
    if (W < 3 || H < 3) return true;
    for (int32_t r = 1; r <= H - 2; ++r) {
        if (PastDeadline()) {
            m_candidates.clear();
            return false;
        }
        for (int32_t c = 1; c <= W - 2; ++c) {
            CTrackerBlock& p = *Block(c, r);
            if (!p.active || p.figure) continue;
            int32_t matches = 0;
            bool left = false, right = false, seed = true;
            for (int32_t y = r - 1; y <= r + 1 && seed; ++y) {
                int32_t inRow = 0;
                for (int32_t k = -1; k <= 1; ++k) {
                    const CTrackerBlock& q = *Block(c + k, y);
                    if (!q.active || !BlocksMatch(p, q)) continue;
                    ++inRow;
                    left |= k == -1;
                    right |= k == 1;
                }
                matches += inRow;
                seed = inRow > 0;
            }
            // Each of the three rows and both side columns need a match, and at least 7 of the 9
            // blocks including the centre must agree, so at most two neighbours may differ.
            if (seed && left && right && matches >= 7) m_candidates.push_back(&p);
        }
    }
    return true;
}

// The deadline is read after each batch of 200 candidates (the last one may be shorter); a
// stage that finds it passed stops with the list emptied.
bool CTracker::CandidateBatchLate(std::size_t done) {
    // The clock is read only at the end of a batch: with 450 candidates that is after 200, 400 and
    // 450. Callers pass the number done, not the index.
    if ((done % 200 != 0 && done != m_candidates.size()) || !PastDeadline()) return false;
    m_candidates.clear();
    return true;
}

// Gives each seed to the first figure in the set that is close enough, diagonal contact included,
// and accepts its motion. A figure grows at once, so it can reach seeds further down the list. The
// inner loop needs AddBlock to leave m_figures unchanged.
bool CTracker::Extend() {
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        CTrackerBlock* b = m_candidates[i];
        for (CTrackedFigure* f : m_figures) {
            const CFigureCellIndex& box = *f->blocks;
            if (box.count == 0 || SquaredBoxGap(b->x, b->y, b->x, b->y, box.minX, box.minY, box.maxX, box.maxY) > 2 ||
                !f->Accepts(*b))
                continue;
            f->AddBlock(b);
            break;
        }
        if (CandidateBatchLate(i + 1)) return false;
    }
    return true;
}

bool CTracker::MakeTracked() {
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        CTrackerBlock* b = m_candidates[i];
        // Seeds that Extend placed already have a figure and are passed over; the others start one
        // each, and Merge then joins those that belong together.
        if (!b->figure) InsertFigure(new CTrackedFigure(this, b));
        if (CandidateBatchLate(i + 1)) return false;
    }
    m_candidates.clear();
    return true;
}

// Joins neighbouring figures with agreeing motion. To avoid comparing all pairs, the grid is cut
// into tiles and figures are first compared within a tile; a second pass over the whole set finds
// the pairs that this missed.
bool CTracker::Merge() {
    const uint32_t W = m_blockColumns, H = m_blockRows;
    if (W + H == 0) return true;
    const double share = static_cast<double>(m_figures.size()) / 100.0;
    // The number of tiles grows with the number of figures. Up to 100 figures there is a single
    // tile; 200 figures on a 120 x 67 grid give 120 * 2 / 187 + 1 = 2 columns and 67 * 2 / 187 + 1
    // = 1 row.
    const int32_t nX = static_cast<int32_t>(W * share / (W + H) + 1.0);
    const int32_t nY = static_cast<int32_t>(H * share / (W + H) + 1.0);
    std::vector<CTrackedFigure*> tile;
    auto mergeable = [](const CTrackedFigure& a, const CTrackedFigure& b) {
        return a.Count() > 0 && b.Count() > 0 && Neighbours(a, b) &&
               MotionAgrees(SummaryOf(a), SummaryOf(b), EAgreement::kMergeStage);
    };
    for (int32_t iy = 0; iy < nY; ++iy) {
        const int32_t y0 = static_cast<int32_t>(int64_t{iy} * H / nY), y1 = static_cast<int32_t>(int64_t{iy + 1} * H / nY);
        m_band.clear();
        // Both ends are inclusive, so a figure that touches or crosses a tile border is listed on
        // both sides of it.
        for (CTrackedFigure* f : m_figures)
            if (f->blocks->minY <= y1 && y0 <= f->blocks->maxY) m_band.push_back(f);
        for (int32_t ix = 0; ix < nX; ++ix) {
            const int32_t x0 = static_cast<int32_t>(int64_t{ix} * W / nX), x1 = static_cast<int32_t>(int64_t{ix + 1} * W / nX);
            tile.clear();
            for (CTrackedFigure* f : m_band)
                if (f->blocks->minX <= x1 && x0 <= f->blocks->maxX) tile.push_back(f);
            // Called before Absorb, so that neither list keeps a pointer to a figure that is about
            // to vanish. The band matters too, as the next tiles are filled from it.
            auto drop = [&](CTrackedFigure* f) {
                m_band.erase(std::find(m_band.begin(), m_band.end(), f));
                tile.erase(std::find(tile.begin(), tile.end(), f));
            };
            for (std::size_t ai = 0; ai < tile.size();) {
                CTrackedFigure* a = tile[ai];
                bool aGone = false;
                for (std::size_t bi = 0; bi < tile.size(); ++bi) {
                    CTrackedFigure* b = tile[bi];
                    if (b == a || !mergeable(*a, *b)) continue;
                    if (FirstSurvives(*a, *b)) {
                        drop(b);
                        a->Absorb(b, false, false);
                        // Dropping b shifts a down by one if b stood before it, so its position is
                        // looked up again.
                        ai = static_cast<std::size_t>(std::find(tile.begin(), tile.end(), a) - tile.begin());
                        // The value wraps to 0 at the loop's increment. The grown figure may now
                        // match ones it was compared with before.
                        bi = static_cast<std::size_t>(-1);  // from the start of the list again
                    } else {
                        drop(a);
                        b->Absorb(a, false, false);
                        aGone = true;
                        break;
                    }
                }
                if (!aGone) ++ai;  // else the figure after a now sits at ai
            }
        }
    }
    // A single tile has already compared every pair, so the second pass is needed only with
    // several tiles.
    if (nX > 1 || nY > 1) {
        ForEachById(m_figures, [&](CTrackedFigure* a) {
            for (bool restart = true; restart;) {
                restart = false;
                for (CTrackedFigure* b : m_figures) {
                    if (b == a || a->Count() == 0 || b->Count() == 0 || !a->CanMerge(*b)) continue;
                    // Two confirmed figures must also have travelled in similar directions, which
                    // keeps people or vehicles that merely pass each other apart.
                    if (a->tracked && b->tracked &&
                        !DirectionsWithin(Direction(a->travel.x, a->travel.y), Direction(b->travel.x, b->travel.y), 30))
                        continue;
                    if (FirstSurvives(*a, *b)) {
                        a->Absorb(b, false, false);
                        restart = true;
                    } else {
                        // `restart` stays false, so a, which has just been absorbed, is not used
                        // again.
                        b->Absorb(a, false, false);
                    }
                    break;  // the set changed: a's walk starts again, or a is gone
                }
            }
        });
    }
    return true;
}

// Revives lost figures: a kept figure seen less than half a second ago absorbs a fresh,
// unconfirmed figure near its last box that moves the same way, and so carries on its history. A
// false result means the deadline cut the walk short.
bool CTracker::HotKeep() {
    const int64_t now = m_frameTimes.time0;
    bool result = true;
    ForEachById(m_keptFigures, [&](CTrackedFigure* k) {
        if (!result || !k->history || now - k->history->stamp > 499 || m_figures.empty()) return;
        const int32_t dk = k->history->GetLastItem().direction;
        const CFigureBox& kb = k->history->box;
        CTrackedFigure* best = nullptr;
        int64_t bestScore = 0;
        for (CTrackedFigure* f : m_figures) {
            const CFigureCellIndex& fb = *f->blocks;
            const int64_t t = SquaredBoxGap(kb.x0, kb.y0, kb.x1, kb.y1, fb.minX, fb.minY, fb.maxX, fb.maxY);
            if (t > 3) continue;
            // Leaves the visit altogether, discarding any candidate found so far.
            if (f->tracked) return;  // a confirmed figure is already there
            const int32_t diff = DirectionDifference(dk, Direction(f->mean3.x, f->mean3.y));
            if (dk == kNoDirection || diff < 0 || diff > 29) continue;
            // The direction difference is at most 29, so distance decides first: a gap of 0 with
            // difference 29 scores 29 and beats a gap of 1 with difference 0, which scores 100.
            const int64_t score = diff + 100 * t;
            if (!best || score < bestScore) best = f, bestScore = score;
        }
        if (!best || best->Count() == 0) return;
        k->Absorb(best, true, true);
        if (PastDeadline()) result = false;
    });
    return result;
}

bool CTracker::ExtendArea() {
    CRegionFill& fill = m_areaFill;
    for (CTrackedFigure* f : m_figures) {
        // The search margin in blocks is 4 when class bit 1 is set, 2 when only bit 2 is, and
        // figures with neither are not grown here.
        const uint32_t b = (f->classBits & 1) ? 4 : (f->classBits & 2) ? 2 : 0;
        if (b == 0 || f->Count() == 0) continue;
        const CFigureCellIndex& box = *f->blocks;
        const uint32_t left = static_cast<uint32_t>(box.minX), top = static_cast<uint32_t>(box.minY);
        // The coordinates are unsigned, so near the left or top edge the subtraction would wrap to
        // a huge value; the margin is cut off at 0 instead.
        fill.rect.x = left < b ? 0 : left - b;
        fill.rect.y = top < b ? 0 : top - b;
        fill.rect.width = static_cast<uint32_t>(box.maxX) + b - fill.rect.x;
        fill.rect.height = static_cast<uint32_t>(box.maxY) + b - fill.rect.y;
        fill.FillArea(*f);
    }
    return true;
}

// Grows figures into cells that the background model sees as similar foreground. The limits for
// each figure come from the mean foreground and variance under its own blocks.
void CTracker::BgBasedExtension() {
    CRegionFill& fill = m_backgroundFill;
    CRegionFill::CBackgroundParameters& p = fill.background;
    const CBackgroundModel& model = m_backgroundModel;
    p.multiplier = m_contrastMultiplier;
    p.variance = model.variance.dx > 0 ? model.variance.GetReadPtr() : nullptr;
    p.varianceStride = model.variance.stride;
    p.foreground = model.foreground.dx > 0 ? model.foreground.GetReadPtr() : nullptr;
    p.foregroundStride = model.foreground.stride;
    // Cells are read from both images with one index, so the smaller size limits it.
    p.cellColumns = std::min(model.variance.dx, model.foreground.dx);
    p.cellRows = std::min(model.variance.dy, model.foreground.dy);
    if (!p.variance || !p.foreground) return;
    for (CTrackedFigure* f : m_figures) {
        if (f->Count() == 0) continue;
        p.age = f->age;
        uint64_t s8 = 0, sv = 0;
        const CFigureCellIndex& index = *f->blocks;
        for (const CTrackerBlock* b = index.FirstInColumns(); b != index.Sentinel(); b = b->xNext) {
            int32_t cx, cy;
            if (!CellOf(b->x, b->y, cx, cy) || cx >= p.cellColumns || cy >= p.cellRows) continue;
            s8 += p.foreground[static_cast<std::ptrdiff_t>(cy) * p.foregroundStride + cx];
            const float v = p.variance[static_cast<std::ptrdiff_t>(cy) * p.varianceStride + cx];
            // Negative, NaN and huge variances count as zero, because converting a float outside
            // the integer's range is undefined.
            sv += v > 0 && v < 4e9f ? static_cast<uint64_t>(v) : 0;
        }
        uint32_t A = static_cast<uint32_t>(s8 / static_cast<uint32_t>(index.count));
        const uint32_t V = static_cast<uint32_t>(std::min<uint64_t>(sv / static_cast<uint32_t>(index.count), UINT32_MAX));
        // A figure that barely stands out is grown only if it is already confirmed, with a fixed
        // mean of 5 and the dark flag set. The flag must be cleared otherwise, as the parameters
        // are shared by all figures.
        if (A < 10) {
            if (!f->tracked) continue;
            A = 5;
            p.dark = 1;
        } else {
            p.dark = 0;
        }
        // A restless background allows twice the mean, a calm one half of it: a mean of 40 gives a
        // limit of 80 or 20.
        if (V > 100) {
            p.contrastLimit = A * 200 / 100;
            p.mode = 0;
        } else {
            p.contrastLimit = A * 50 / 100;
            p.mode = 1;
        }
        p.upperVariance = 4.0f * static_cast<float>(V);
        // Integer division, so a mean variance below 4 gives a lower bound of 0.
        p.lowerVariance = static_cast<float>(V / 4);
        if (!fill.Prepare()) continue;
        fill.SeedFrom(*f);
        fill.Fill(*f);
        // The fill has changed the block set, so the figure's statistics are renewed before Split
        // uses the figure.
        if (f->Count() > 0) f->RecomputeStatistics();
    }
}

void CTracker::ProjectHist() {
    CPredictionSettings& s = m_predictionSettings;
    if (m_fixedPrediction) {
        s = {};
        return;
    }
    const int64_t avg = m_appearances.Average(m_frameTimes.time0);
    if (avg < 3000) {
        s = {};
    } else if (avg <= 30000) {
        const int32_t a = static_cast<int32_t>(avg - 3000);
        // Rises linearly and meets the upper branch without a jump: at 30000, a = 27000 gives 200,
        // 125 and 100. An average of 16500 gives a = 13500 and so 150, 112 and 62.
        s = {a / 270 + 100, a / 1080 + 100, a / 360 + 25};
    } else {
        s = {200, 125, 100};
    }
}

void CTracker::SendAppearance() const {
    std::vector<events::GridBox> boxes;
    const int64_t now = m_frameTimes.time0;
    for (const CTrackedFigure* f : m_figures)
        if (f->tracked && f->Count() > 0)
            boxes.push_back({f->blocks->minX, f->blocks->minY, f->blocks->maxX + 1, f->blocks->maxY + 1});
    for (const CTrackedFigure* f : m_keptFigures) {
        const CFigureHistory* h = f->history.get();
        // A lost figure's last box is still reported while it is switched on and its timeout has
        // not run out.
        if (h && h->boxOn && now - h->stamp < h->boxTimeoutMs) boxes.push_back({h->box.x0, h->box.y0, h->box.x1 + 1, h->box.y1 + 1});
    }
    events::GridMeanInput input{static_cast<int>(m_blockColumns),
                                static_cast<int>(m_blockRows),
                                m_brightnessImage.dx > 0 ? m_brightnessImage.GetReadPtr() : nullptr,
                                static_cast<int>(m_contrastMultiplier),
                                m_brightnessImage.stride,
                                m_brightnessImage.dy};
    GetComponent<CEventServer>()->Send(events::MakeTrackerGridMean(input, boxes));
}

void CTracker::WriteTimingText(const CStepTimes& t, int32_t realDummy, uint32_t blockSize) {
    using S = CStepTimes;
    auto u = [](int64_t v) { return static_cast<unsigned long long>(v); };
    // The mean per applied entry; the guard covers a step without any.
    const int64_t dummyWall = realDummy ? t.wall[S::kDummyUpdate] / realDummy : 0;
    const int64_t dummyThread = realDummy ? t.thread[S::kDummyUpdate] / realDummy : 0;
    char text[1024];
    // Variadic arguments are not converted to the format's types, hence the casts. Values and
    // format must be changed together and in the same order. A longer text is cut off but still
    // terminated.
    std::snprintf(
        text, 1023,
        "Frame ID: %u\nSUM: %llu THREAD SUM: %llu\nLIMIT: %lld Figure count: %d\n    MakeMT: %llu Thread: %llu\n"
        "    Resize: %llu Thread: %llu\n    DummyUpdate: %llu Thread: %llu\n        RealDummy: %d\n"
        "        DummyAvg: %lld Thread: %llu\n    Background model: %lld Thread: %lld\n    Contrast: %llu Thread: %llu\n"
        "         Step size: %d, multiplier: %d\n    Update: %llu Thread: %llu\n    Destruct&Recalc: %llu Thread: %llu\n"
        "    HotKeep: %llu Thread: %llu\n    Extend area: %llu Thread: %llu\n    BlockEnv: %llu Thread: %llu\n"
        "    Extend: %llu Thread: %llu\n    MakeTracked: %llu Thread: %llu\n    Merge: %llu Thread: %llu\n"
        "    Split: %llu Thread: %llu\n    BG based extension: %llu Thread: %llu\n    ProjectHist: %llu Thread: %llu\n"
        "    UpdateHist: %llu Thread: %llu\n    FeatureDetection: %llu Thread: %llu\n    GetFigureAppearanceAVG: %u\n"
        "    Projection: %d%%\n    Probable: %d%%\n    Timeout: %d%%",
        static_cast<unsigned>(m_images->GetFrameId()), u(t.wall[S::kSum]), u(t.thread[S::kSum]),
        static_cast<long long>(kTimingTextLimit), static_cast<int>(m_figures.size()), u(t.wall[S::kMakeMT]), 0ull,
        u(t.wall[S::kResize]), u(t.thread[S::kResize]), u(t.wall[S::kDummyUpdate]), u(t.thread[S::kDummyUpdate]),
        realDummy, static_cast<long long>(dummyWall), u(dummyThread), static_cast<long long>(t.wall[S::kBackground]),
        static_cast<long long>(t.thread[S::kBackground]), u(t.wall[S::kContrast]), u(t.thread[S::kContrast]),
        static_cast<int>(blockSize), static_cast<int>(m_contrastMultiplier), u(t.wall[S::kUpdate]),
        u(t.thread[S::kUpdate]), u(t.wall[S::kRecalc]), u(t.thread[S::kRecalc]), u(t.wall[S::kHotKeep]),
        u(t.thread[S::kHotKeep]), u(t.wall[S::kExtendArea]), u(t.thread[S::kExtendArea]), u(t.wall[S::kBlockEnv]),
        u(t.thread[S::kBlockEnv]), u(t.wall[S::kExtend]), u(t.thread[S::kExtend]), u(t.wall[S::kMakeTracked]),
        u(t.thread[S::kMakeTracked]), u(t.wall[S::kMerge]), u(t.thread[S::kMerge]), u(t.wall[S::kSplit]),
        u(t.thread[S::kSplit]), u(t.wall[S::kBgExtension]), u(t.thread[S::kBgExtension]), u(t.wall[S::kProjectHist]),
        u(t.thread[S::kProjectHist]), u(t.wall[S::kUpdateHist]), u(t.thread[S::kUpdateHist]), u(t.wall[S::kFeatures]),
        u(t.thread[S::kFeatures]), static_cast<unsigned>(m_appearances.Average(m_frameTimes.time0)),
        m_predictionSettings.projectionPercent, m_predictionSettings.probablePercent,
        m_predictionSettings.timeoutPercent);
    m_timingText = text;
}

// Runs one full step over the frames queued since the last one. SetImages and StartCycle must have
// been called before.
void CTracker::TrackingStep() {
    using S = CStepTimes;
    CStepTimes t;
    m_deletedFigureIds.clear();
    const int64_t sumWall = WallTickMs(), sumThread = ThreadTickMs();
    int64_t stageWall = sumWall, stageThread = sumThread;
    // Charges the time since the previous call to the given stage. It is also called after skipped
    // stages, so that their successors are not charged with time from earlier ones.
    auto endStage = [&](S::EStage stage) {
        const int64_t thread = ThreadTickMs(), wall = WallTickMs();
        t.wall[stage] = wall - stageWall;
        t.thread[stage] = thread - stageThread;
        stageWall = WallTickMs();
        stageThread = ThreadTickMs();
    };

    // MakeMT: the frame's geometry and planes.
    const CLevelSize frame = m_images->GetLevelImage(0);
    // Only whole macroblocks count: 1080 rows give 67 block rows, and the last 8 pixel rows are
    // not tracked.
    const uint32_t W = static_cast<uint32_t>(std::max(frame.width, 0)) / 16;
    const uint32_t H = static_cast<uint32_t>(std::max(frame.height, 0)) / 16;
    const int32_t sourceLevel = m_images->GetLevelForWidth(static_cast<int32_t>(4 * W));
    const CLevelSize sourceSize = m_images->GetLevelImage(sourceLevel);
    m_contrastSource = m_images->GetPlane(sourceLevel, 0);
    const int32_t gridLevel = m_images->GetLevelForGrid(static_cast<int32_t>(W));
    m_lumaPlane = m_images->GetPlane(gridLevel, 0);
    m_chromaPlane = m_images->GetPlane(gridLevel, 3);
    endStage(S::kMakeMT);

    // Comes before the queue is drained, because the motion entries are applied to a grid of the
    // new size.
    if (W != m_blockColumns || H != m_blockRows) Resize(W, H, frame, sourceSize);
    endStage(S::kResize);

    int32_t frameTotal = 0, realDummy = 0;
    while (!m_workQueue.empty()) {
        CQueueEntry entry = std::move(m_workQueue.front());
        m_workQueue.pop_front();
        CH264InfoView info;
        if (info.Parse(entry.buffer.data(), entry.buffer.size())) {
            if (info.MotionEntries() < std::size_t{W} * H) {
                LogLine(2, __LINE__, "H264Info holds fewer motion vectors than the block grid!");
            } else {
                const int16_t frames = std::max<int16_t>(entry.skippedFrames, 1);
                // The sum is capped so that it fits the 16-bit parameter of UpdateBlocks.
                frameTotal = std::min(frameTotal + frames, 32767);
                ++realDummy;
                ApplyMotionInfo(info, frames);
            }
        }
        // The buffer goes back to the pool whether or not its content could be used.
        ReturnBuffer(std::move(entry.buffer));
    }
    endStage(S::kDummyUpdate);
    // Without new motion the figures stay as they are, and nothing is reported for this step.
    if (realDummy == 0 || W == 0 || H == 0) return;

    {
        const CGrayPlane brightness{m_brightnessImage.GetWritePtr(), m_brightnessImage.dx, m_brightnessImage.dy,
                                    m_brightnessImage.stride};
        // The model learns from the brightness image as the previous step left it, or from the
        // cleared one after a Resize, because CalcContrast receives the image only further down.
        m_backgroundModel.Update(brightness, &m_frameTimes.time0);
    }
    endStage(S::kBackground);

    const uint32_t blockSize = m_contrastImage.dx > 0 ? static_cast<uint32_t>(std::max(m_contrastSource.width, 0)) /
                                                            static_cast<uint32_t>(m_contrastImage.dx)
                                                      : 0;
    // Must come before UpdateBlocks, which drops blocks by their contrast.
    CalcContrast(m_contrastSource, m_contrastImage, m_brightnessImage, *this);
    endStage(S::kContrast);

    UpdateBlocks(static_cast<int16_t>(frameTotal));
    endStage(S::kUpdate);

    ForEachById(m_figures, [](CTrackedFigure* f) { f->Recalc(); });
    endStage(S::kRecalc);
    // The result is not needed: if the deadline has passed, BlockEnv notices it at its first row.
    HotKeep();
    endStage(S::kHotKeep);
    ExtendArea();
    endStage(S::kExtendArea);

    // Once a stage runs late, the following growth stages are skipped for this step; existing
    // figures are still updated and reported below.
    bool onTime = BlockEnv();
    endStage(S::kBlockEnv);
    if (onTime) onTime = Extend();
    endStage(S::kExtend);
    if (onTime) onTime = MakeTracked();
    endStage(S::kMakeTracked);
    if (onTime) Merge();
    endStage(S::kMerge);
    if (onTime) BgBasedExtension();
    endStage(S::kBgExtension);
    if (onTime) ForEachById(m_figures, [](CTrackedFigure* f) { f->Split(); });
    endStage(S::kSplit);
    if (!onTime)
        for (S::EStage s : {S::kMerge, S::kBgExtension, S::kSplit}) t.wall[s] = t.thread[s] = 0;

    ProjectHist();
    ForEachById(m_figures, [](CTrackedFigure* f) {
        // Border blocks count towards the minimum of two, so a figure with one member and one
        // border block stays.
        if (f->Count() + static_cast<int64_t>(f->borderBlocks.size()) < 2) f->EndOrKeep(false, false);
    });
    // Runs after the pass above, so a figure that pass moved into the kept set is handled in this
    // same step.
    ForEachById(m_keptFigures, [this](CTrackedFigure* f) {
        if (!m_keepLostFigures)
            f->EndOrKeep(true, false);
        else
            f->MissingStep();
    });
    endStage(S::kProjectHist);

    const bool calibrated = m_ground->IsConfigured();
    ForEachById(m_figures, [&](CTrackedFigure* f) {
        // Type 0 stays when there is no calibration or the figure has no blocks of its own, since
        // its size in metres is then unknown.
        int32_t type = 0;
        if (calibrated && f->Count() > 0) {
            const CFigureBox box{f->blocks->minX, f->blocks->minY, f->blocks->maxX, f->blocks->maxY};
            const float height = m_ground->MeasureBoxHeight(box, static_cast<int32_t>(W));
            const float width = m_ground->MeasureBoxWidth(box, static_cast<int32_t>(W));
            type = ClassifyFigureSize(width, height);
        }
        f->Update(type);
    });
    endStage(S::kUpdateHist);
    endStage(S::kFeatures);

    // The total is taken before the step's completion and the report, so their time is not part of
    // it.
    t.wall[S::kSum] = WallTickMs() - sumWall;
    t.thread[S::kSum] = ThreadTickMs() - sumThread;
    CompleteStep();
    SendAppearance();
    WriteTimingText(t, realDummy, blockSize);
    // The timing text is written in each completed step but drawn only when the advanced display
    // is switched on and the tree is enabled.
    if (GetComponent<CTinker>()->IsSet(CTinker::ADVANCED_OSD)) {
        COsdTree* tree = GetOsdTree();
        if (tree && tree->IsEnabled()) {
            COsdNodePtr node = tree->GetNode("Tracker timing");
            tree->SetNodeText(node.get(), m_timingText.c_str());
        }
    }
}

}  // namespace kwlib
