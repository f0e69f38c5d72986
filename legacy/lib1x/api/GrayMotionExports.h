#pragma once
// The gray motion detector as a host holds it: a raw handle made by Create_Host and ended by
// Destroy_Host. Every export runs in the export frame. Detect_Host takes the motion-info image
// before the frame; both must be gray (format 1): another format is refused with EFormat rather than
// read as bytes.
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"

namespace NBase {

CGrayMotionDetector* Create_Host();
void Configure_Host(CGrayMotionDetector* detector, unsigned width, unsigned height, double percent, unsigned char level);
unsigned char Detect_Host(CGrayMotionDetector* detector, CKWImage* motionInfo, CKWImage* frame, unsigned long long timeMs);
// Null is ignored.
void Destroy_Host(CGrayMotionDetector* detector);

} // namespace NBase
