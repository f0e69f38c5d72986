/*
 * Keeps one gray image per power-of-two level and computes missing ones from finer ones. Init sets
 * the number of levels; after that Feed stores a plane whose size picks its level, and Make
 * returns a valid level or reduces the nearest finer one. m_valid tells which images may be used,
 * and InvalidateAll clears it so that nothing of an old frame is reused.
 */
#include "legacy/lib2x/image/ImagePyramid.h"

#include <cstdlib>
#include <cstring>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/image/ScaleDown.h"

namespace ynq {

void LogFailedGuard(const char* source, const char* function, int line, const char* condition) {
  if (IsLogEnabled(kLogError))
    WriteLog(kLogError, source, function, line, "EXCEPTION! Guard condition should be false: %s", condition);
}

namespace {

constexpr const char* kSource = "image_pyramid";

// Only logs and reports; the callers here go on whatever it returns.
bool Initialized(bool initialized, const char* function, int line) {
  if (!initialized)
    LogFailedGuard(kSource, function, line, "! is_initialized_");
  return initialized;
}

} // namespace

void CImagePyramid::Init(int dx, int dy, int levels, const std::vector<TCSize>& resolutions) {
  if (dx < 1 || dy < 1 || levels < 1 || levels > 31)
    throw CException("Invalid range", kSource, __LINE__);
  m_dx = dx;
  m_dy = dy;
  m_levels = levels;
  m_images.assign(static_cast<size_t>(levels), TCImageView<TTGray>());
  m_valid.assign(static_cast<size_t>(levels), false);
  m_resolutions = resolutions;
  m_initialized = true;
}

bool CImagePyramid::IsValid(int level) const {
  return level >= 0 && level < m_levels && m_valid[static_cast<size_t>(level)];
}

void CImagePyramid::InvalidateAll() {
  Initialized(m_initialized, "ynq::CImagePyramid::InvalidateAll", 36);
  for (int level = 0; level < m_levels; ++level) {
    m_valid[static_cast<size_t>(level)] = false;
    m_images[static_cast<size_t>(level)] = TCImageView<TTGray>();
  }
}

int CImagePyramid::FindLevel(int dx, int dy) const {
  int ldx = m_dx, ldy = m_dy;
  // Each halving rounds down, so 5 is followed by 2. From 640 x 480 a 160 x 120 plane is level 2,
  // while 200 x 150 matches none.
  for (int level = 0; level < m_levels; ++level, ldx /= 2, ldy /= 2)
    if (ldx == dx && ldy == dy)
      return level;
  return -1;
}

bool CImagePyramid::Feed(const TCImageView<TTGray>& image) {
  Initialized(m_initialized, "ynq::CImagePyramid::Feed", 80);
  const int level = image.ptr ? FindLevel(image.dx, image.dy) : -1;
  if (level < 0)
    return false;
  m_images[static_cast<size_t>(level)] = image;
  m_valid[static_cast<size_t>(level)] = true;
  return true;
}

TCImageView<TTGray> CImagePyramid::Make(int level) {
  Initialized(m_initialized, "ynq::CImagePyramid::Make", 88);
  if (level < 0 || level >= m_levels)
    return TCImageView<TTGray>();
  TCImageView<TTGray>& image = m_images[static_cast<size_t>(level)];
  if (m_valid[static_cast<size_t>(level)])
    return image;
  image = TCImageView<TTGray>();
  const TCSize size = GetLevelSize(level);
  image.Create(size.dx, size.dy);
  // Starts with the nearest finer level: for level 3 with 0 and 2 valid it takes 2 and passes -(1
  // << 1) = -2.
  for (int finer = level - 1; finer >= 0; --finer) {
    if (!m_valid[static_cast<size_t>(finer)])
      continue;
    ResampleGray(-(1 << (level - finer)), image, m_images[static_cast<size_t>(finer)], false);
    m_valid[static_cast<size_t>(level)] = true;
    return image;
  }
  // Reached when no finer level is valid. The level stays invalid, so a later Make tries again
  // once something has been fed.
  LogFailedGuard(kSource, "ynq::CImagePyramid::Make", 113, "true");
  // Defined pixels rather than whatever the heap held.
  for (int y = 0; y < image.dy; ++y)
    std::memset(image.Row(y), 0, static_cast<size_t>(image.dx));
  return image;
}

TCSize CImagePyramid::MatchResolution(int dx, int dy) const {
  if (m_resolutions.empty()) {
    LogFailedGuard(kSource, "ynq::CImagePyramid::MatchResolution", 64, "resolutions_.Size() <= 0");
    return {dx, dy};
  }
  const TCSize* best = &m_resolutions[0];
  long bestDistance = -1;
  for (const TCSize& r : m_resolutions) {
    // Sum of the differences in width and height: 500 x 400 is 220 from 640 x 480 and 340 from 320
    // x 240. On a tie the earlier entry stays.
    const long distance = std::labs(static_cast<long>(r.dx) - dx) + std::labs(static_cast<long>(r.dy) - dy);
    if (bestDistance < 0 || distance < bestDistance) {
      best = &r;
      bestDistance = distance;
    }
  }
  return *best;
}

} // namespace ynq
