/*
 * Turns pixel centroids into ground positions through the calibrator and measures the distance
 * between two stored positions.
 */
#include "legacy/lib2x/tracker/FigureHistory.h"

#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq::tracker {

bool PixelToGround16(const CCalibrator2D* calibrator, int32_t frameWidth, int32_t x, int32_t y,
                     TCPoint<int32_t>& out) {
  if (calibrator == nullptr)
    return false;
  return calibrator->ImageToWorld16(out, {PixelToVirtual(x, frameWidth), PixelToVirtual(y, frameWidth)});
}

void TFigureHistoryItem::UpdateGroundPositions(const CCalibrator2D* calibrator, int32_t frameWidth) {
  groundComputed = true;
  groundValid = PixelToGround16(calibrator, frameWidth, cx, cy, ground);
  smoothedGroundValid = PixelToGround16(calibrator, frameWidth, sx, sy, smoothedGround);
}

float GroundDistanceSquared(const TFigureHistoryItem& a, const TFigureHistoryItem& b) {
  const int64_t dx = int64_t(a.ground.x) - b.ground.x, dy = int64_t(a.ground.y) - b.ground.y;
  // The whole-number division by 16 drops the remainder: 16 sixteenths apart gives 256 / 16 *
  // 0.0625 = 1, while 3 apart gives 9 / 16 = 0.
  return static_cast<float>((dx * dx + dy * dy) / 16) * 0.0625f;
}

} // namespace ynq::tracker
