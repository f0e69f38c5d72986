#pragma once
// One 8-bit plane of the current frame at power-of-two reductions: level k is the base size
// shifted right by k. A caller feeds the level whose size it has; coarser levels are made on
// request from the nearest finer valid level, once per frame.
#include <vector>

#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

struct TCSize {
  int dx = 0;
  int dy = 0;
  bool operator==(const TCSize&) const = default;
};

class CImagePyramid {
public:
  // Base size in pixels, the number of levels (1 to 31), the detection resolutions.
  void Init(int dx, int dy, int levels, const std::vector<TCSize>& resolutions = {});
  bool IsInitialized() const { return m_initialized; }
  int GetLevelCount() const { return m_levels; }
  TCSize GetLevelSize(int level) const { return {m_dx >> level, m_dy >> level}; }
  bool IsValid(int level) const;

  // Every level invalid and without pixels (views handed out keep theirs).
  void InvalidateAll();
  // The level of that size, or -1.
  int FindLevel(int dx, int dy) const;
  // The level of the image's size shows it (shared) and becomes valid; an image whose size is no
  // level's leaves the pyramid unchanged (false).
  bool Feed(const TCImageView<TTGray>& image);
  // The level's plane, made from the nearest finer valid level when it is not valid. Without a
  // finer valid level the guard is logged and a zeroed plane of the level's size is returned
  // (still invalid); a level outside the pyramid gives an empty view, the pyramid unchanged.
  TCImageView<TTGray> Make(int level);
  // The configured resolution nearest to (dx, dy) by |ddx| + |ddy|, the first among equals; with
  // no resolution configured the guard is logged and (dx, dy) is returned.
  TCSize MatchResolution(int dx, int dy) const;
  const std::vector<TCSize>& GetResolutions() const { return m_resolutions; }

private:
  bool m_initialized = false;
  int m_dx = 0;
  int m_dy = 0;
  std::vector<TCImageView<TTGray>> m_images;
  std::vector<bool> m_valid;
  std::vector<TCSize> m_resolutions;
  int m_levels = 0;
};

// Logs "EXCEPTION! Guard condition should be false: <condition>" at ERROR with the place given.
void LogFailedGuard(const char* source, const char* function, int line, const char* condition);

} // namespace ynq
