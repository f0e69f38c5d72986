#pragma once
// The 2.x image handle. Its pixel formats, per-format implementations, conversions and serial
// form are the current library's (main/lib/base), which the 2.x form shares; what the 2.x
// library adds is kept here: its memory block as the serial form's carrier, creation in samples,
// sample and pixel rows, and the bitmap writer.
//
// Failures raise with the shared layer's texts ("Using null-pointer", "Wrong format", "Invalid
// range", "Unknown exception"), as "Exception [source:line] - text".
#include "legacy/lib2x/base/KWMem.h"
#include "main/lib/base/kwimage.h"

namespace ynq {

using kwlib::TTGray;
using kwlib::TTRGB;
using kwlib::TTUYVY;
using kwlib::TTYUV;
template <class T>
using TCImageView = kwlib::TCImageView<T>;
template <class T>
using TCSharedImage = kwlib::TCSharedImage<T>;

inline constexpr int kSerialHeaderSize = 32;

class CKWImage : public kwlib::CKWImage {
public:
  CKWImage() = default;

  // Formats 0 to 8 ("Wrong format" else).
  void CreateBySizeInSamples(int format, int dx, int dy);
  // A format above 9 raises "Invalid range", 9 "Wrong format", a size that is no whole number of
  // samples "Invalid range".
  void CreateBySizeInPixels(int format, int dx, int dy);
  // This handle shows the source's whole image, sharing its pixels; an empty source empties it.
  void Assign(const CKWImage& source);
  // References to the pixel storage (0 without storage).
  int GetRefCount() const;
  void* GetPtrOfSampleRow(int row);
  // "Unknown exception" for a row that does not start a sample row.
  void* GetPtrOfPixelRow(int row);

  // The serial form into the block's view (resized to it, replaced flag as SetSize leaves it).
  void SaveToKWMem(CKWMem& block) const;
  // A block without a buffer gives a 16 x 1 gray image. Otherwise the view must start with the
  // serial form ("Wrong format") whose header agrees with itself and fits the view ("Invalid
  // range"); nothing is read past the view, and a failure keeps the old image.
  void LoadFromKWMem(const CKWMem& block);
  // A 24-bit bitmap of the image in RGB, rows bottom-up and padded to 4 bytes. A file that
  // cannot be created is skipped; an empty image raises "Using null-pointer".
  void SaveToBmp(const char* path) const;
};

} // namespace ynq
