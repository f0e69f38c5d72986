/*
 * Holds one source picture and derives versions of it, stored by format and level. SetImage marks
 * the stored entries invalid, ages them and installs the new source. GetImage then fills the
 * wanted entry on demand: it converts at full size first, and ScaleDownStep makes the reductions
 * from there. The state queries at the end go through Find, which doesn't create an entry, unlike
 * the map indexing in GetImage.
 */
#include "legacy/lib1x/image/ImageManager.h"

#include "legacy/lib1x/image/ImageConvert.h"

namespace NBase {

CImageManager::CImageManager(int sourceFormat) : sourceFormat_(sourceFormat) {}

CImageManager::~CImageManager() = default;

void CImageManager::SetImage(const CKWImage& source) {
  const CKWImageImplBase& picture = source.Checked(612);
  // Taken before the loop, which may free or erase entries, so that the pixels are already held if
  // the caller passed an image from this cache.
  CKWImageImplBase* reference = picture.CreateReference();
  for (auto& [format, levels] : cache_)
    for (auto it = levels.begin(); it != levels.end();) {
      TEntry& entry = it->second;
      entry.valid = false;
      entry.age += 1;
      if (entry.age >= kFreeAge && entry.image.IsAssigned())
        entry.image.FreeImage();
      it = entry.age > kForgetAge ? levels.erase(it) : std::next(it);
    }
  sourceFormat_ = picture.GetPixelFormat();
  // Map nodes don't move, so this pointer survives later insertions. The entry's age returns to 0
  // with each picture, so the loop above can't erase the one in use.
  source_ = &cache_[sourceFormat_][0];
  source_->image.SetImpl(reference);
  source_->valid = true;
  source_->age = 0;
}

CKWImage* CImageManager::GetImage(int format, int level, bool stepwise) {
  if (source_ == nullptr)
    return nullptr;
  // Past 2^30 no picture has a pixel left, and a stepwise walk there would only make empty levels.
  if (level < 0 || level > 30)
    throw ERange(TSourceLocation::At("KWImage_Impl", 584));
  if (format == sourceFormat_ && level == 0)
    return &source_->image;
  TLevels& levels = cache_[format];
  TEntry& wanted = levels[level];
  // The stepwise flag isn't part of the key: a level already valid is returned however it was
  // computed.
  if (!wanted.valid) {
    TEntry& full = levels[0];
    if (!full.valid) {
      CKWImage::ConvertOrCopy(full.image, format, source_->image);
      full.valid = true;
      full.age = 0;
      LogF("Conversion!\n");
    }
    if (stepwise) {
      for (int i = 0; i < level; ++i)
        if (!levels[i + 1].valid)
          ScaleDownStep(format, levels, i, i + 1);
    } else if (level > 0) {
      ScaleDownStep(format, levels, 0, level);
    }
  }
  return &wanted.image;
}

void CImageManager::ScaleDownStep(int format, TLevels& levels, int from, int to) {
  LogF("Scaledown!\n");
  const CKWImage& source = levels[from].image;
  TEntry& target = levels[to];
  const int d = to - from;
  // From 640 x 480, level 0 to level 2 gives 160 x 120. The shift drops remainders: 15 rows become
  // 7 in one step.
  const int width = source.Checked(626).GetDxInPixels() >> d;
  const int height = source.Checked(633).GetDyInPixels() >> d;
  if (!target.image.IsAssigned() || target.image.Impl()->GetPixelFormat() != format ||
      target.image.Impl()->GetDxInPixels() != width || target.image.Impl()->GetDyInPixels() != height)
    target.image.CreateBySizeInPixels(format, width, height);
  switch (format) {
  case pfGray:
    if (d == 0) {
      CKWImage::Copy(target.image, source);
    } else if (d <= 4) {
      ReduceGray(*source.Impl(), *target.image.Impl(), 1 << d);
    } else {
      target.age = 0; // beyond 16: the image is sized but not filled, and stays invalid
      return;
    }
    break;
  case pfRGB:
  case pfYUV:
  case pfYUYV:
  case pfUYVY:
    ScaleDownSamples(d, *target.image.Impl(), *source.Impl());
    break;
  default:
    throw EException("Not implemented!");
  }
  // Reached only when the reduction has finished, so a throw above leaves the entry invalid and
  // the next request tries again.
  target.valid = true;
  target.age = 0;
}

const CImageManager::TEntry* CImageManager::Find(int format, int level) const {
  auto f = cache_.find(format);
  if (f == cache_.end())
    return nullptr;
  auto l = f->second.find(level);
  return l == f->second.end() ? nullptr : &l->second;
}

bool CImageManager::HasEntry(int format, int level) const { return Find(format, level) != nullptr; }

bool CImageManager::IsValid(int format, int level) const {
  const TEntry* e = Find(format, level);
  return e && e->valid;
}

int CImageManager::GetAge(int format, int level) const {
  const TEntry* e = Find(format, level);
  return e ? e->age : -1;
}

} // namespace NBase

namespace NBase {

bool CImageManager::HasPixels(int format, int level) const {
  const TEntry* e = Find(format, level);
  return e && e->image.IsAssigned();
}

} // namespace NBase
