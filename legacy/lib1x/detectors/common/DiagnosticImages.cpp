/*
 * Collects named deep copies of images and named integer lists in two pairs of parallel vectors.
 * With the flag on, the image methods make a copy and pass it to Keep, which appends image and
 * name together so that one index fits both. AddValues opens an empty list, which the caller then
 * fills through LastValues. Switching the flag off stops new entries but keeps the stored ones;
 * they go when a clear method is called.
 */
#include "legacy/lib1x/detectors/common/DiagnosticImages.h"

#include <cstring>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

std::unique_ptr<CKWImage> MakeImageCopy(int format, const TKWSampleArray& samples) {
  if (samples.ptr == nullptr || samples.dx <= 0 || samples.dy <= 0)
    return nullptr;
  auto image = std::make_unique<CKWImage>();
  image->CreateBySizeInSamples(format, samples.dx, samples.dy);
  // The sample size comes from the new image's format, so the source must really hold samples of
  // that size: the source stride is scaled by it too.
  const int bytes = image->Checked().GetSampleSize();
  // Copied row by row because the two images may have different strides.
  for (int y = 0; y < samples.dy; ++y)
    std::memcpy(image->GetPtrAs(0, y), samples.ptr + static_cast<intptr_t>(y) * samples.stride * bytes,
                static_cast<size_t>(samples.dx) * static_cast<size_t>(bytes));
  return image;
}

// The reserve merely avoids early reallocations; more than kReserved entries are still accepted.
CDiagnosticImages::CDiagnosticImages() {
  images_.reserve(kReserved);
  imageNames_.reserve(kReserved);
  values_.reserve(kReserved);
  valueNames_.reserve(kReserved);
}

void CDiagnosticImages::Keep(std::unique_ptr<CKWImage> image, const std::string& name) {
  // MakeImageCopy returns null for an array without samples. Returning here adds neither image nor
  // name, which keeps the two vectors the same length.
  if (image == nullptr)
    return;
  images_.push_back(std::move(image));
  imageNames_.push_back(name);
}

void CDiagnosticImages::AddImage(const CKWImage& image, const std::string& name) {
  if (!enabled || !image.IsAssigned() || image.Impl()->GetDxInSamples() <= 0 || image.Impl()->GetDyInSamples() <= 0)
    return;
  auto copy = std::make_unique<CKWImage>();
  CKWImage::Copy(*copy, image);
  Keep(std::move(copy), name);
}

void CDiagnosticImages::AddGrayImage(const TKWSampleArray& gray, const std::string& name) {
  if (enabled)
    Keep(MakeImageCopy(pfGray, gray), name);
}

void CDiagnosticImages::AddYUVImage(TCWorkImage<TTYUV>& yuv, const std::string& name) {
  if (enabled)
    Keep(MakeImageCopy(pfYUV, yuv.View()), name);
}

void CDiagnosticImages::AddByteImage(TCWorkImage<uint8_t>& bytes, const std::string& name) {
  if (enabled)
    Keep(MakeImageCopy(pfBool8, bytes.View()), name);
}

void CDiagnosticImages::AddValues(const std::string& name) {
  if (!enabled)
    return;
  // Each list lives behind its own pointer, so one obtained from LastValues stays valid while more
  // lists are added, until ClearValues.
  values_.push_back(std::make_unique<std::vector<int32_t>>());
  valueNames_.push_back(name);
}

std::vector<int32_t>* CDiagnosticImages::LastValues() {
  // Tested ahead of the empty case, so a caller with the flag off gets null and not an exception.
  if (!enabled)
    return nullptr;
  if (values_.empty())
    throw ERange(TSourceLocation::At("CommonImgProc", 117));
  return values_.back().get();
}

void CDiagnosticImages::ClearImages() {
  images_.clear();
  imageNames_.clear();
}

void CDiagnosticImages::ClearValues() {
  values_.clear();
  valueNames_.clear();
}

void CDiagnosticImages::WriteDiagFlag(CKWData& config) const {
  config.AddBoolean("is_diag_", enabled);
}

} // namespace NBase
