#pragma once
// What the cover and rotation objects do alike with every frame: the bookkeeping, the warm-up
// after which they work, and an equalised copy of the frame (the cache's frame is every
// detector's and stays as it came).
#include <cstdint>

#include "legacy/lib2x/detector/VCABase.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "main/lib/imgproc/histogram.h"

namespace ynq {

class CVCAImageObject : public CVCABase {
public:
  enum { vsWorking = 3 };

protected:
  // Whether the frame is judged: false (after logging the guard at `line` of `source`) while not
  // configured, and for a frame not of the working size. Otherwise the frame is counted and the
  // object works from `warmUpMs` after its first frame on (its events: normal).
  bool BeginFrame(const TCImageView<TTGray>& image, int64_t time, int64_t warmUpMs, const char* source,
                  const char* function, int line);
  // `equalised_` = the frame equalised at strength 80 by its histogram (over `mask` when given).
  void EqualiseCopy(const TCImageView<TTGray>& image, const CMask* mask);
  // The working-size copy.
  void AllocateCopy(int width, int height) { equalised_.Create(width, height); }

  TCImageView<TTGray> equalised_;

private:
  kwlib::CHistogram histogram_;
  kwlib::CIntensityDiagram diagram_;
};

} // namespace ynq
