#include "main/lib/tracker/tracker.h"

#include "main/lib/base/logger.h"
#include "main/lib/imgproc/detection_grid.h"
#include "main/lib/tracker/figure_history.h"

namespace kwlib {

CTracker::CTracker(CImageDataCache* imageCache, CCalibration* calibration, bool keepLostFigures)
    : m_keepLostFigures(keepLostFigures),
      m_imageCache(imageCache),
      m_calibration(calibration),
      m_configuration(std::make_unique<CTrackerConfiguration>()),
      m_mask(std::make_unique<CMask>()) {
    m_cacheImages.SetCache(imageCache);
    m_calibrationGround.SetCalibration(calibration);
    CFigureHistoryPools::TopUp();
    if (m_imageCache) m_frameTimes = m_imageCache->GetInfo();
    m_appearances = CAppearanceWindow(m_frameTimes.time0);
    const CLevelSize size = FrameSize();
    m_frameWidth = size.width;
    m_frameHeight = size.height;
    PublishState();
}

CTracker::~CTracker() {
    {
        CAutoLock trackerLock(m_trackerLock);
        ClearFigures();
    }
    CAutoLock lock(m_stateLock);
    m_state.reset();
    CFigureHistoryPools::Release();
}

CLevelSize CTracker::FrameSize() const { return m_images->GetLevelImage(0); }

void CTracker::SetConfiguration(const CData& config) {
    CTrackerConfiguration parsed;
    parsed.FromCData(config);
    SetConfiguration(parsed);
}

void CTracker::SetConfiguration(const CTrackerConfiguration& config) {
    CAutoLock lock(m_trackerLock);
    m_status = 0;
    m_configuration->CopyFrom(config);
    const CLevelSize size = FrameSize();
    m_frameWidth = size.width;
    m_frameHeight = size.height;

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

std::shared_ptr<const CTrackerState> CTracker::GetState() const {
    CAutoLock lock(m_stateLock);
    return m_state;
}

void CTracker::ResizeBlockGrid(uint32_t columns, uint32_t rows) {
    CAutoLock lock(m_trackerLock);
    // Figures hold the blocks they own: they end before the records are rebuilt.
    ClearFigures();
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
    auto state = std::make_shared<const CTrackerState>(*this);
    CAutoLock lock(m_stateLock);
    m_state = std::move(state);
}

}  // namespace kwlib
