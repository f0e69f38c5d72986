#pragma once
// Named copies of a detector's intermediate images and value lists, kept only while the
// detector's "is_diag_" flag is on, so that a host can look at what the detector saw.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/geometry/Geometry.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

class CKWData;

// A new image of the format holding a deep copy of the samples (one byte each for formats 0 and 1,
// four for 3); nullptr for an array without samples.
std::unique_ptr<CKWImage> MakeImageCopy(int format, const TKWSampleArray& samples);
inline TKWRect GetSampleRect(const TKWSampleArray& samples) { return {0, 0, samples.dx, samples.dy}; }

class CDiagnosticImages {
public:
  static constexpr size_t kReserved = 20;

  CDiagnosticImages();

  // Each appends a deep copy and its name while the flag is on; images without pixels are skipped.
  void AddImage(const CKWImage& image, const std::string& name);
  void AddGrayImage(const TKWSampleArray& gray, const std::string& name);
  void AddYUVImage(TCWorkImage<TTYUV>& yuv, const std::string& name);
  void AddByteImage(TCWorkImage<uint8_t>& bytes, const std::string& name);
  void AddValues(const std::string& name);
  // The last value list; nullptr while the flag is off. ERange (CommonImgProc 117) when the flag is
  // on and there is none.
  std::vector<int32_t>* LastValues();
  void ClearImages();
  void ClearValues();
  void WriteDiagFlag(CKWData& config) const;

  bool enabled = false; // "is_diag_"

  const std::vector<std::unique_ptr<CKWImage>>& Images() const { return images_; }
  const std::vector<std::string>& ImageNames() const { return imageNames_; }
  const std::vector<std::unique_ptr<std::vector<int32_t>>>& Values() const { return values_; }
  const std::vector<std::string>& ValueNames() const { return valueNames_; }

private:
  void Keep(std::unique_ptr<CKWImage> image, const std::string& name);

  std::vector<std::unique_ptr<CKWImage>> images_;
  std::vector<std::string> imageNames_;
  std::vector<std::unique_ptr<std::vector<int32_t>>> values_;
  std::vector<std::string> valueNames_;
};

} // namespace NBase
