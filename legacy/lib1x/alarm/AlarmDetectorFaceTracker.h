#pragma once
// The alarm manager's face tracker ("AlarmDetectorFaceTracker"): the face locator on the gray frame,
// a track list over its faces, and a simple event {"Count"} whenever another face is counted. It
// needs no tracker, has no brightness shutdown and works in any state once its locator is
// configured; its state stays "desInitializing" and it saves no configuration.
#include "legacy/lib1x/alarm/Detector.h"
#include "legacy/lib1x/detectors/faces/FaceLocator.h"
#include "legacy/lib1x/detectors/faces/FaceTrackList.h"

class CAlarmDetectorFaceTracker : public CDetector {
public:
  // Tracks last active this long before the frame are reported.
  static constexpr int64_t kReportWindow = 5000;

  explicit CAlarmDetectorFaceTracker(CDetectorOwner* owner) : CDetector(owner) {}

  // ENullPtr without a gray frame; a locator that was not configured yet, or refused its
  // configuration, skips the frame.
  bool Detect(NBase::CKWData& report, NBase::CImageManager* images, int64_t time, const NBase::CKWData& frameInfo) override;
  bool CompleteInit() override { return true; }
  // Nothing to save: GetDetector answers empty parameters.
  bool SaveConfig(NBase::CKWData&) override { return true; }
  // "FaceLocator_params" and "FaceLocator_data"; a configuration the locator refuses fires
  // InitFailed with the locator's reason and answers false.
  bool LoadConfig(const NBase::CKWData& tree, int32_t commandId) override;

  const NBase::CFaceTrackList& Tracks() const { return tracks_; }

private:
  NBase::CFaceLocator locator_;
  NBase::CFaceTrackList tracks_;
};
