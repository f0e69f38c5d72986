/*
 * Gates a frame through configuration, size and warm-up checks, and builds the equalised copy.
 */
#include "legacy/lib2x/vca/VCAImageObject.h"

#include <cstring>

#include "legacy/lib2x/image/ImagePyramid.h"

namespace ynq {

bool CVCAImageObject::BeginFrame(const TCImageView<TTGray>& image, int64_t time, int64_t warmUpMs, const char* source,
                                 const char* function, int line) {
  if (vca_state_ == vsNotConfigured) {
    LogFailedGuard(source, function, line, "! IsConfigured()");
    return false;
  }
  if (!image.ptr || image.dx != width_ || image.dy != height_ || equalised_.dx != width_ || equalised_.dy != height_)
    return false;
  if (frame_count_++ == 0)
    first_frame_time_ = time;
  frame_time_ = time;
  aux_changed_ = false;
  if (time - first_frame_time_ > warmUpMs) {
    // Sent from the initial state alone, so a state reached later is not overwritten by normal.
    if (EventMgr().State() == dsInit)
      EventMgr().SetNormal(time);
    vca_state_ = vsWorking;
  }
  return true;
}

// The copy is equalised in place, so the histogram is made from it before Apply changes its
// pixels. Rows are copied one at a time, since the two images may have different strides.
void CVCAImageObject::EqualiseCopy(const TCImageView<TTGray>& image, const CMask* mask) {
  for (int y = 0; y < equalised_.dy; ++y)
    std::memcpy(equalised_.Row(y), image.Row(y), static_cast<size_t>(equalised_.dx));
  if (mask)
    histogram_.MakeMasked(equalised_, *mask);
  else
    histogram_.Make(equalised_);
  histogram_.MakeEqualization(diagram_, 80);
  diagram_.Apply(equalised_, equalised_);
}

} // namespace ynq
