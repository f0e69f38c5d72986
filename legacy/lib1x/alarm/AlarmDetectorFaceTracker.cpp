/*
 * Turns each gray frame into located faces, feeds them to a track list and fires an event when the
 * counted total grows. Detect returns early until the locator that LoadConfig fills is ready.
 * Recent tracks go into the report in virtual coordinates, whether or not an event fired.
 */
#include "legacy/lib1x/alarm/AlarmDetectorFaceTracker.h"

#include "legacy/lib1x/image/ImageManager.h"

using NBase::CKWData;

bool CAlarmDetectorFaceTracker::LoadConfig(const CKWData& tree, int32_t) {
  const bool parameters = locator_.LoadParameters(tree.ReadKWData("FaceLocator_params"));
  const bool networks = locator_.LoadNetworks(tree.ReadKWData("FaceLocator_data"));
  // Both loads have already run here, so a failure in the parameters does not keep the networks
  // from being loaded.
  if (parameters && networks && locator_.Ready())
    return true;
  CKWData info;
  const char* reason = locator_.ConfigError();
  info.AddString("Description", reason ? reason : "face locator configuration refused");
  FireEvent(0, NEvents::CInitFailed::Instance(), info);
  return false;
}

namespace {

// The integer part of a 16.16 pixel position as a virtual coordinate of the image width.
int32_t Virtual(int32_t fixed, int32_t width) {
  // The fraction is dropped first, then the scaled value is rounded by adding half the width. With
  // width 352, 6553600 is pixel 100, and (1638400 + 176) / 352 gives 4655. The 64-bit type keeps
  // the product from overflowing.
  const int64_t pixel = fixed / 65536;
  return static_cast<int32_t>((pixel * 16384 + width / 2) / width);
}

} // namespace

bool CAlarmDetectorFaceTracker::Detect(CKWData& report, NBase::CImageManager* images, int64_t time, const CKWData&) {
  now_ = time;
  if (!locator_.Ready())
    return false;
  NBase::CKWImage* gray = images ? images->GetImage(1, 0, false) : nullptr;
  if (!gray || !gray->Impl())
    throw NBase::ENullPtr(NBase::TSourceLocation::At("AlarmDetectorFaceTracker", 1));
  // Taken before the update, so several faces counted in one frame give one event carrying the new
  // total.
  const int32_t before = tracks_.CountedTotal();
  locator_.LocateFaces(*gray);
  locator_.SuppressOverlaps();
  tracks_.Update(time, locator_.GetFaces());
  tracks_.CountNewFaces(time);
  bool result = false;
  if (tracks_.CountedTotal() != before) {
    result = true;
    CKWData info;
    info.AddInteger("Count", tracks_.CountedTotal());
    FireEvent(time, NEvents::CSimpleEvent::Instance(), info);
  }
  const int32_t width = gray->Impl()->GetDxInPixels();
  // Virtual divides by the width, so zero must not get past this point.
  if (width < 1)
    throw NBase::ERange(NBase::TSourceLocation::At("VirtualCoordinates_Impl", 8));
  CKWData active;
  const NBase::TFaceTrack* track = nullptr;
  if (tracks_.BeginActive(time - kReportWindow))
    while (tracks_.NextActive(track)) {
      CKWData item, faces;
      item.AddInt64("ID", track->id);
      item.AddInt64("LastActiveTime", track->lastTime);
      item.AddBoolean("Counted", track->counted);
      item.AddInteger("ProjectedPosVirtx", Virtual(track->predicted.x, width));
      // y is scaled by the width too, which keeps both axes in the same unit.
      item.AddInteger("ProjectedPosVirty", Virtual(track->predicted.y, width));
      for (const NBase::TFaceObservation& o : track->observations) {
        CKWData face;
        static const char* const kNames[4][2] = {{"Boxp0Virtx", "Boxp0Virty"}, {"Boxp1Virtx", "Boxp1Virty"},
                                                 {"Boxp2Virtx", "Boxp2Virty"}, {"Boxp3Virtx", "Boxp3Virty"}};
        for (int k = 0; k < 4; ++k) {
          face.AddInteger(kNames[k][0], Virtual(o.c[k].x, width));
          face.AddInteger(kNames[k][1], Virtual(o.c[k].y, width));
        }
        face.AddInt64("TimeStamp", o.time);
        faces.AppendKWData(&face);
      }
      item.AddKWData("Faces", &faces);
      active.AppendKWData(&item);
    }
  CKWData data;
  data.AddKWData("Active_Tracks", &active);
  AddReport(report, data);
  return result;
}
