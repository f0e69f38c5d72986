/*
 * Connects raw host handles to the detector: the exports forward their arguments inside the export
 * frame, and detection first reduces both images to sample arrays whose format has been checked.
 */
#include "legacy/lib1x/api/GrayMotionExports.h"

#include "legacy/lib1x/api/ExportFrame.h"

namespace NBase {

namespace {

const TKWSampleArray& GrayArray(const CKWImage* image) {
  const CKWImageImplBase& impl = image->Checked(612);
  // Checked comes first, as an image without pixels has no format to compare.
  if (impl.GetPixelFormat() != pfGray)
    throw EFormat(TSourceLocation::At("Motion_Impl", 45));
  return impl.View();
}

} // namespace

CGrayMotionDetector* Create_Host() {
  return ExportFrame([] { return new CGrayMotionDetector(); });
}

void Configure_Host(CGrayMotionDetector* detector, unsigned width, unsigned height, double percent, unsigned char level) {
  ExportFrame([=] { detector->Configure(width, height, percent, level); });
}

unsigned char Detect_Host(CGrayMotionDetector* detector, CKWImage* motionInfo, CKWImage* frame, unsigned long long timeMs) {
  // C++ leaves the order of the two checks open, so with two bad images either one may be
  // reported.
  return ExportFrame([=] { return detector->Detect(GrayArray(motionInfo), GrayArray(frame), timeMs); });
}

void Destroy_Host(CGrayMotionDetector* detector) {
  ExportFrame([=] { delete detector; });
}

} // namespace NBase
