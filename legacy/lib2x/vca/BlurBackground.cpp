/*
 * Configures a blurred background from a 2.x tree, turning exceptions into a reason string, and
 * fills an image's last column and row.
 */
#include "legacy/lib2x/vca/BlurBackground.h"

#include <cstring>
#include <exception>

#include "legacy/lib2x/image/SharedTree.h"

namespace ynq {

bool ConfigureBlurBackground(kwlib::CVCASimpleBlurBck& background, const CRefData& tree, int width, int height,
                             int64_t time, std::string& reason) {
  try {
    background.Configure(ToCData(tree ? tree : CRefData()), width, height, kwlib::CTimestampSet{time, time, time});
  } catch (const std::exception& e) {
    reason = std::string("Background: ") + e.what();
    return false;
  }
  return true;
}

void RepeatLastColumnAndRow(TCImageView<TTGray>& image) {
  if (image.dx < 2 || image.dy < 2)
    return;
  // Columns go first, so the row copied below already has its last pixel filled: in a 4x3 image,
  // corner (3,2) ends up as pixel (2,1).
  for (int y = 0; y < image.dy; ++y)
    image.Row(y)[image.dx - 1] = image.Row(y)[image.dx - 2];
  std::memcpy(image.Row(image.dy - 1), image.Row(image.dy - 2), static_cast<size_t>(image.dx));
}

} // namespace ynq
