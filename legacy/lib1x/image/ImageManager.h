#pragma once
// The current camera picture in the formats and reduced sizes the analytics stages ask for: each
// version is computed at most once per source picture, on first demand, and its image object is
// kept for later pictures so its memory is reused. A version unused for 10 source pictures loses its
// pixels; its entry goes after more than 20. Not thread-safe: the owner calls from one thread.
#include <map>

#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

class CImageManager {
public:
  static constexpr int kFreeAge = 10;
  static constexpr int kForgetAge = 20;

  explicit CImageManager(int sourceFormat);
  CImageManager(const CImageManager&) = delete;
  CImageManager& operator=(const CImageManager&) = delete;
  virtual ~CImageManager();

  // The picture becomes the source (its pixels shared, not copied); ENullPtr for an empty image,
  // the cache then unchanged.
  void SetImage(const CKWImage& source);
  // The source in that format at that level (level k: width and height / 2^k), computed when
  // needed; null while no source was set. Stepwise computes every level from the one before.
  // Levels outside 0-30 raise ERange.
  // Valid until the next SetImage.
  CKWImage* GetImage(int pixelFormat, int level, bool stepwise);

  int GetSourceFormat() const { return sourceFormat_; }
  // For tests: an entry's state; false when there is no entry.
  bool HasEntry(int format, int level) const;
  bool IsValid(int format, int level) const;
  int GetAge(int format, int level) const;
  bool HasPixels(int format, int level) const;

private:
  struct TEntry {
    bool valid = false;
    int age = 0;
    CKWImage image;
  };
  using TLevels = std::map<int, TEntry>;
  void ScaleDownStep(int format, TLevels& levels, int from, int to);
  const TEntry* Find(int format, int level) const;

  int sourceFormat_;
  std::map<int, TLevels> cache_;
  TEntry* source_ = nullptr;
};

} // namespace NBase
