#pragma once
// HD content: selected regions of a high-resolution picture sent at full detail. The sender cuts the
// regions into bands 16 pixels high, lays them side by side in one strip picture coded as a
// first-generation frame, and sends it in a data tree with the full resolution ("HDInfo" /
// "Resolution" / "Width", "Height"), the regions ("HDRectList": X1, Y1, X2, Y2 each) and the frame
// ("HDContent" / "CompressedImage"). The decoders paste the bands into the caller's packed 4:2:2
// picture (two pixels in four bytes, U Y0 V Y1) and leave every other byte as it was.
//
// Regions are clipped to the picture and aligned outwards to 16 pixels (an edge past the picture
// comes back by 16); every band of an aligned region takes the next (right - left) / 2 samples of
// the strip. A strip too narrow or too low for its bands, or a tree without a frame, gives false
// before anything is written. Decoder failures leave as library exceptions.
#include <cstdint>

namespace NBase {

// Hosts bind this by name. It trusts the caller for a buffer of Height rows of `stride` bytes, each
// holding at least Width / 2 four-byte samples, with Width and Height as the tree gives them.
bool DecodeYUYVHDContent(void* destination, int stride, const void* source, int size);

// The same with the destination's own size: bands are clipped to width x height pixels and to the
// buffer's `bytes`; false for a stride shorter than a row of `width` pixels.
bool DecodeYUYVHDContentInto(void* destination, int stride, int width, int height, int bytes, const void* source,
                             int size);

} // namespace NBase
