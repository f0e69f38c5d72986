/*
 * Queues copies of the encoder's motion blocks as frames arrive and turns them, about seven times
 * per second of stream time, into tracked figures and a metadata tree. AddFrame only touches the
 * input queue; Process, under the tracker lock, gathers stream time, swaps the queue out, runs
 * TrackingStep and publishes the result. Publishing goes in a fixed order: PublishState installs a
 * new immutable CTrackerState, then UpdateMetadata renders the tree from that snapshot.
 * SetConfiguration is the gate: until it sets the status to 1, Process runs no step. In virtual
 * mode ReadMetadata replaces the queue and the step as the source of the state.
 */
#include "main/lib/tracker/tracker.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "main/lib/base/draw_script_layer.h"
#include "main/lib/base/logger.h"
#include "main/lib/base/osd.h"
#include "main/lib/base/saturating.h"
#include "main/lib/base/tinker.h"
#include "main/lib/calib/calibration.h"
#include "main/lib/imgproc/detection_grid.h"
#include "main/lib/tracker/figure_history.h"

namespace kwlib {

namespace {

// The cadence of the processing cycle, in us of stream time.
constexpr int64_t kCyclePeriodUs = 142857;
// Frames waiting for a step; older ones are dropped.
constexpr std::size_t kInputQueueLimit = 25;

const char* StatusText(int32_t status) noexcept {
    switch (status) {
    case 0: return "Not Configured";
    case 1: return "Working";
    default: return "Tracker status undefined!";
    }
}

// Copies the bytes instead of casting the pointer, because fields in the stream block need not be
// aligned for a 32-bit read. The value comes out in host byte order.
uint32_t ReadU32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// How much of the block a queue entry keeps: up to the end of the farther element, never past
// the block's real size (the descriptors come from the stream). 0 for another element count.
std::size_t CopyLength(const uint8_t* info, std::size_t size) {
    if (!info || size < 4 || ReadU32(info) != 2) {
        LogTrackerLine(2, 170, "Unsupported number of elements in H264Info!");
        return 0;
    }
    uint64_t length = CH264InfoView::kHeaderSize;
    for (std::size_t d : {std::size_t{4}, std::size_t{28}}) {
        if (d + 12 > size) return std::min<std::size_t>(size, CH264InfoView::kHeaderSize);
        // Each descriptor holds an offset counted from the end of the header, then two factors of
        // the element's size. Widening to 64 bits before multiplying keeps large stream values
        // from wrapping to a small length. An element at offset 0 with factors 10 and 100 ends
        // 1000 bytes past the header.
        const uint64_t end = uint64_t{ReadU32(info + d)} + uint64_t{ReadU32(info + d + 4)} * ReadU32(info + d + 8);
        length = std::max(length, end + CH264InfoView::kHeaderSize);
    }
    return static_cast<std::size_t>(std::min<uint64_t>(length, size));
}

// The result points into the tree, so it may be used only while the tree lives and is unchanged.
// Null means that the key is absent.
const CData::CValue* TopValue(const CData& tree, Token key) noexcept {
    const int at = tree.Find(key);
    return at < 0 ? nullptr : &tree.At(at).value;
}

}  // namespace

CTracker::CTracker(CImageDataCache* imageCache, CCalibration* calibration, bool keepLostFigures)
    : m_keepLostFigures(keepLostFigures),
      m_imageCache(imageCache),
      m_calibration(calibration),
      m_configuration(std::make_unique<CTrackerConfiguration>()),
      m_mask(std::make_unique<CMask>()) {
    // The cache has to be attached before FrameSize runs, since m_images points at m_cacheImages
    // by default.
    m_cacheImages.SetCache(imageCache);
    m_calibrationGround.SetCalibration(calibration);
    CFigureHistoryPools::TopUp();
    if (m_imageCache) m_frameTimes = m_imageCache->GetInfo();
    m_appearances = CAppearanceWindow(m_frameTimes.time0);
    const CLevelSize size = FrameSize();
    m_frameWidth = size.width;
    m_frameHeight = size.height;
    // The first state must exist before UpdateMetadata, which dereferences m_state without a null
    // check. The status is still 0 here, so the first metadata carries no figures.
    PublishState();
    UpdateMetadata();
}

CTracker::~CTracker() {
    // The tracker lock first, so that the destructor keeps both lock orders of the cycle.
    CAutoLock trackerLock(m_trackerLock);
    CAutoLock metadataLock(m_metadataLock);
    CAutoLock stateLock(m_stateLock);
    CAutoLock queueLock(m_queueLock);
    CAutoLock poolLock(m_bufferPoolLock);
    m_inQueue.clear();
    m_workQueue.clear();
    m_bufferPool.clear();
    m_state.reset();
    ClearFigures();
    // Balances the constructor's TopUp, and comes after ClearFigures so that no figure outlives
    // the release.
    CFigureHistoryPools::Release();
}

CLevelSize CTracker::FrameSize() const { return m_images->GetLevelImage(0); }

// Parses into a local record before any lock is taken: if FromCData throws, the configuration in
// force and the status stay as they were.
void CTracker::SetConfiguration(const CData& config) {
    CTrackerConfiguration parsed;
    parsed.FromCData(config);
    SetConfiguration(parsed);
}

void CTracker::SetConfiguration(const CTrackerConfiguration& config) {
    CAutoLock lock(m_trackerLock);
    m_status = 0;
    m_configuration->CopyFrom(config);
    m_alwaysOn.store(m_configuration->AlwaysOn.value, std::memory_order_relaxed);
    const CLevelSize size = FrameSize();
    m_frameWidth = size.width;
    m_frameHeight = size.height;

    // The in-mask flags travel through a temporary vector, filled with the current values and
    // written back only when the frame size is known. With a width or height of 0 the blocks keep
    // their old flags and the masks are not marked as set.
    std::vector<bool> inside(m_blocks.size());
    for (std::size_t i = 0; i < m_blocks.size(); ++i) inside[i] = m_blocks[i].inMask != 0;
    UpdateDetectionArea(m_configuration->Masks, m_frameWidth, m_frameHeight, m_blockColumns, m_blockRows,
                        m_contrastMultiplier, *m_mask, inside);
    if (m_frameWidth != 0 && m_frameHeight != 0) {
        m_configuration->Masks.MarkSet();
        for (std::size_t i = 0; i < m_blocks.size(); ++i) m_blocks[i].inMask = inside[i] ? 1 : 0;
    }

    m_status = 1;
    PublishState();
}

void CTracker::GetConfiguration(ICDataFairy& target) const {
    if (auto* record = dynamic_cast<CDataFairyBase*>(&target)) {
        // The record's own copy checks the item count and logs a mismatch.
        record->CopyFrom(static_cast<const AFairyItem&>(*m_configuration), true);
        return;
    }
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive())
        logger->Log(1, "main/lib/base/fairy/fairy_refdata", 43, "%s", "Tried to clone CDataFairies of different sizes!");
}

// Only the pointer is copied under the lock. The caller's reference keeps its snapshot alive and
// unchanged however many states are published afterwards.
std::shared_ptr<const CTrackerState> CTracker::GetState() const {
    CAutoLock lock(m_stateLock);
    return m_state;
}

void CTracker::PublishState(std::shared_ptr<const CTrackerState> state) {
    if (!state) return;
    CAutoLock lock(m_stateLock);
    m_state = std::move(state);
}

CData CTracker::GetMetadata() const {
    CAutoLock lock(m_metadataLock);
    return m_metadata;
}

std::size_t CTracker::InputQueueSize() const {
    CAutoLock lock(m_queueLock);
    return m_inQueue.size();
}

void CTracker::AddFrame(const uint8_t* info, std::size_t size, int64_t frameTime, int kind) {
    // Frames refused here do not count as skipped either.
    if (!m_trackingRequested.load(std::memory_order_relaxed) && !m_alwaysOn.load(std::memory_order_relaxed)) return;
    if (kind != 3) {
        CAutoLock lock(m_queueLock);
        if (m_skippedFrames < INT16_MAX) ++m_skippedFrames;
        // A frame without motion information withdraws the pending signal: frames already queued
        // stay there, but Process starts no step until another frame of kind 3 arrives.
        m_newInfo = false;
        return;
    }
    const std::size_t length = CopyLength(info, size);
    CAutoLock lock(m_queueLock);
    std::vector<uint8_t> buffer;
    // A full queue gives up its oldest entry and reuses that entry's buffer; otherwise a buffer
    // comes from the pool, or starts empty when the pool has none.
    if (m_inQueue.size() >= kInputQueueLimit) {
        buffer = std::move(m_inQueue.front().buffer);
        m_inQueue.pop_front();
    } else {
        CAutoLock poolLock(m_bufferPoolLock);
        if (!m_bufferPool.empty()) {
            buffer = std::move(m_bufferPool.front());
            m_bufferPool.pop_front();
        }
    }
    // A rejected block has length 0 and is still queued, with an empty buffer, so its time and
    // frame count reach the step.
    buffer.assign(info, info + length);
    if (m_skippedFrames < INT16_MAX) ++m_skippedFrames;
    m_newInfo = true;
    // The entry's count covers the frames since the previous entry, this one included: two frames
    // of another kind followed by one of kind 3 store 3, and counting restarts at 0. The count
    // stops at INT16_MAX instead of wrapping.
    m_inQueue.push_back(CQueueEntry{std::move(buffer), frameTime, m_skippedFrames});
    m_skippedFrames = 0;
}

void CTracker::Process() {
    CAutoLock lock(m_trackerLock);
    const bool virtualMode = m_images->IsVirtual();
    // With tracking switched off the figures end, yet state and metadata are still refreshed on
    // each call, whatever the status.
    if (!m_trackingRequested.load(std::memory_order_relaxed) && !m_configuration->AlwaysOn.value && !virtualMode) {
        EndAllFigures();
        PublishState();
        UpdateMetadata();
        return;
    }
    if (m_status != 1) return;
    const CTimestampSet now = m_images->GetInfo();
    // A frame time that went back adds nothing: a negative interval would stall the steps until
    // the clock caught up again. Host times may be anything: the budget saturates.
    const int64_t elapsedMs = std::max<int64_t>(SaturatingSub(now.time0, m_frameTimes.time0), 0);
    m_timeBudget = SaturatingAdd(m_timeBudget, SaturatingMul(elapsedMs, 1000));
    StartCycle();

    if (virtualMode) {
        ReadMetadata();
    } else {
        bool run = false;
        {
            CAutoLock queueLock(m_queueLock);
            // Both conditions are needed: a full period of stream time and unprocessed motion
            // information. Without new information the budget keeps growing and the step runs as
            // soon as some arrives.
            if (m_timeBudget > kCyclePeriodUs - 1 && m_newInfo) {
                m_newInfo = false;
                // Swapping moves the whole backlog in constant time, so AddFrame waits only
                // briefly and can go on queueing while the step runs.
                std::swap(m_inQueue, m_workQueue);
                run = true;
            }
        }
        if (run) {
            TrackingStep();
            PublishState();
            UpdateMetadata();
            // Keeps the remainder, so the average cadence does not drift. At 40 ms per frame the
            // budget reaches 160000 on the fourth frame, a step runs and 17143 is left. A backlog
            // of several periods gives one step, not several: 500000 leaves 71429.
            m_timeBudget %= kCyclePeriodUs;
            ++m_steps;
        }
    }
    DrawFigures();
}

void CTracker::UpdateMetadata() {
    CAutoLock metadataLock(m_metadataLock);
    // Held to the end of the method, because `state` is a plain reference into the snapshot that
    // m_state owns.
    CAutoLock stateLock(m_stateLock);
    const CTrackerState& state = *m_state;
    m_metadata.Clear();
    m_metadata.Add(tk::Class, "Tracker");
    m_metadata.Add(tk::DetectorID, new CGuid(std::string(kTrackerDetectorId)));
    CData& data = *m_metadata.AddData(tk::Data);
    data.Add(tk::Version, kTrackerMetadataVersion);
    data.AddTime(tk::TimestampMs, state.times.time1 + kFileTimeEpochOffsetMs);
    data.Add(tk::Status, StatusText(state.status));
    data.AddData(tk::Features)->Add("DeleteUntrackedFiguresAfterDisappear");
    m_configuration->Masks.ToCData(tk::Masks, data);
    // Before configuration the record ends here, with status, features and masks but no figure
    // lists.
    if (m_status != 1) return;

    if (!m_deletedFigureIds.empty()) {
        CData& deleted = *data.AddData(tk::DeletedFigures);
        for (int64_t id : m_deletedFigureIds) deleted.Add(Token{0}, id);
    }
    CData& figures = *data.AddData(tk::Figures);
    std::vector<std::pair<int64_t, int64_t>> splits;
    int32_t untracked = 0;
    const int32_t W = state.width;
    for (const auto& [id, f] : state.listed) {
        // Figures whose history was not updated at this state's time0 are left out.
        if (f->history->stamp != state.times.time0) continue;
        // Splits are gathered before the limit on untracked figures applies, so an entry in the
        // split list can name a figure that is not written under Figures.
        if (f->splitReceived && f->splitValid && f->splitTimes.time0 == f->history->stamp)
            splits.emplace_back(f->splitFrom, f->id);
        // The counter moves only for untracked figures, so tracked ones are never cut off by the
        // limit.
        if (!f->tracked && untracked++ >= kMaxUntrackedWritten) continue;
        const CFigureHistoryItem item = f->history->GetLastItem();
        CData& fig = *figures.AddData();
        fig.Add(tk::Id, f->id);
        fig.Add(tk::Tracked, f->tracked);
        fig.Add(tk::Type, CTrackerParameters::FigureTypeName(static_cast<CTrackerParameters::EFigureType>(f->type)));
        CData& colours = *fig.AddData(tk::ObjectColors);
        for (const ColorRecord& c : f->colours) colours.Add(c.colourId);
        CData& box = *fig.AddData(tk::BoundingBox);
        // Both axes are converted with the frame width; the height takes no part.
        box.Add(tk::X1, CornerToVirtual(item.x0, W));
        box.Add(tk::Y1, CornerToVirtual(item.y0, W));
        // The far corner is the far edge of the last block column and row: a reader draws the
        // box from X1, Y1 to X2, Y2.
        box.Add(tk::X2, CornerToVirtual(item.x1 + 1, W));
        box.Add(tk::Y2, CornerToVirtual(item.y1 + 1, W));
        fig.Add(tk::Angle, item.direction);
        CData& point = *fig.AddData(tk::Point);
        point.Add(tk::X, CentreToVirtual(item.cx, W));
        point.Add(tk::Y, CentreToVirtual(item.cy, W));
        if (item.hasNonShadowCentre) {
            CData& centre = *fig.AddData(tk::NonShadowCenter);
            centre.Add(tk::X, CentreToVirtual(item.nonShadowX, W));
            centre.Add(tk::Y, CentreToVirtual(item.nonShadowY, W));
        }
    }
    if (!splits.empty()) {
        CData& list = *data.AddData(tk::Splits);
        for (const auto& [from, to] : splits) {
            CData& s = *list.AddData();
            s.Add(tk::From, from);
            s.Add(tk::To, to);
        }
    }
}

void CTracker::ReadMetadata() {
    const CData tree = m_images->GetMetadata();
    const CTimestampSet times = m_images->GetInfo();
    const CData::CValue* cls = TopValue(tree, tk::Class);
    // Metadata of another class or another detector is passed over quietly, leaving state and tree
    // untouched. A Tracker record without a GUID throws instead, which also ends the calling
    // Process before it draws.
    if (!cls || cls->GetType() != CData::dtString || cls->GetString() != "Tracker") return;
    const CData::CValue* id = TopValue(tree, tk::DetectorID);
    if (!id || !id->GetGuid()) throw CDataException("DetectorID");
    if (!(*id->GetGuid() == CGuid(std::string(kTrackerDetectorId)))) return;
    const CData& data = *tree.GetData(tk::Data);
    if (data.GetInt(tk::Version, 0) == kTrackerMetadataVersion) {
        // Built outside the state lock (the tracker lock keeps other writers away), so that
        // readers copy the pointer without waiting for the record to be read.
        auto state = std::make_shared<const CTrackerState>(GetState(), data, *m_configuration, &times);
        CAutoLock stateLock(m_stateLock);
        m_state = std::move(state);
    } else {
        ILogger* logger = GetComponent<ILogger>();
        if (logger && logger->IsActive()) logger->Log(1, kTrackerSource, 689, "%s", "Unsupported tracker metadata version!");
    }
    // Runs after the state lock is released, since UpdateMetadata takes the metadata lock first.
    // With an unsupported version it renders the previous state again.
    UpdateMetadata();
}

void CTracker::DrawFigures() {
    CTinker* tinker = GetComponent<CTinker>();
    if (!tinker || !tinker->IsSet(CTinker::ADVANCED_OSD)) return;
    COsdTree* tree = GetOsdTree();
    if (!tree) return;
    COsdNodePtr node = tree->GetNode("Tracker figures");
    IDrawScriptLayer& layer = tree->GetNodeLayer(node.get());
    layer.NewFrame();
    layer.SetFrameSizeX(m_frameWidth);
    // Yields the name of the n-th colour, counted from 0, or an empty text when the figure has
    // fewer.
    auto colourName = [](const CTrackedFigure& f, std::size_t n) -> const char* {
        auto it = f.colours.begin();
        for (std::size_t i = 0; i < n && it != f.colours.end(); ++i) ++it;
        return it == f.colours.end() ? "" : it->name;
    };
    for (const CTrackedFigure* f : m_figures) {
        if (!f->tracked || !f->history) continue;
        const CFigureHistoryItem last = f->history->GetLastItem();
        const CFigureHistoryItem first = f->history->GetFirstItem();
        char text[201];
        std::snprintf(text, sizeof text, "Time: %lld | Id: %lld | %s | %s | %s",
                      static_cast<long long>(last.times.time0 - first.times.time0), static_cast<long long>(f->id),
                      colourName(*f, 1), colourName(*f, 0), colourName(*f, 0));
        layer.DrawText(CPoint{last.x0 * 16, last.y0 * 16}, static_cast<const char*>(text), uint8_t{7}, uint8_t{2}, 30);
    }
    const bool calibrated = m_ground->IsConfigured();
    for (const CTrackedFigure* f : m_keptFigures) {
        if (!f->history) continue;
        const CFigureHistory& h = *f->history;
        const int64_t since = m_frameTimes.time0 - h.stamp;
        auto rect = [](const CFigureBox& b) {
            // Converts inclusive block bounds to 16-unit steps: columns 2 to 4 give x 32 and width
            // 48.
            return CDrawRect{b.x0 * 16, b.y0 * 16, (b.x1 - b.x0 + 1) * 16, (b.y1 - b.y0 + 1) * 16};
        };
        // A rectangle stays visible until its own timeout has passed since the history's last
        // stamp: with a timeout of 1000 it is drawn at 999 but not at 1000.
        if (h.windowOn && since < h.windowTimeoutMs) layer.DrawRect(rect(h.window), uint8_t(calibrated ? 9 : 8));
        if (h.boxOn && since < h.boxTimeoutMs) layer.DrawRect(rect(h.box), uint8_t(calibrated ? 12 : 7));
    }
}

void CTracker::ResizeBlockGrid(uint32_t columns, uint32_t rows) {
    CAutoLock lock(m_trackerLock);
    // Figures hold the blocks they own: they end before the records are rebuilt.
    ClearFigures();
    // Replacing the vectors' contents invalidates block and motion pointers taken earlier. Both
    // vectors share one index, row times columns plus column: with 40 columns, column 3 of row 2
    // is entry 83.
    m_blocks.assign(std::size_t{columns} * rows, CTrackerBlock{});
    m_blockMotions.assign(m_blocks.size(), CBlockMotion{});
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
            CTrackerBlock& b = m_blocks[std::size_t{r} * columns + c];
            b.x = static_cast<int16_t>(c);
            b.y = static_cast<int16_t>(r);
            b.InitRings();
        }
    m_blockColumns = columns;
    m_blockRows = rows;
}

void CTracker::PublishState() {
    // Reads the live tracker, so the caller must hold the tracker lock once other threads are
    // running. Building the snapshot before taking the state lock keeps readers from waiting for
    // it.
    auto state = std::make_shared<const CTrackerState>(*this);
    CAutoLock lock(m_stateLock);
    m_state = std::move(state);
}

}  // namespace kwlib
