#pragma once
// The host's way into the 1.x alarm manager, in its own process and without a camera: the host
// feeds tracker output and frames, runs the detectors and takes their reports and events as data
// trees. It wires together the alarm manager, a virtual tracker, an image cache with the one frame
// image and the in-process connections, and starts event monitoring on them at creation.
//
// The nine exports are static members; everything crossing them is a serialised tree or image in a
// memory block. Every export but Destroy raises ENullPtr for a null manager; a request that does not
// parse raises EFormat before anything changes. A library exception leaving an export reaches the
// host through the export frame (0xEF000001 and the report; 0xEF00FFFF otherwise). One manager is
// called from one thread at a time.
#include <cstdint>
#include <memory>

#include "legacy/lib1x/alarm/AlarmManager.h"
#include "legacy/lib1x/alarm/VirtualConnection.h"
#include "legacy/lib1x/image/ImageManager.h"
#include "legacy/lib1x/image/KWImage1x.h"

class CVirtualAlarmManager {
public:
  // The first 16 ASCII bytes of "{01010101-0202-0303-0404-050505050505}", taken as they are.
  static const uint8_t kVirtualStreamId[16];

  CVirtualAlarmManager(int32_t width, int32_t height);
  CVirtualAlarmManager(const CVirtualAlarmManager&) = delete;
  CVirtualAlarmManager& operator=(const CVirtualAlarmManager&) = delete;
  virtual ~CVirtualAlarmManager();

  // Null when the manager cannot be made.
  static CVirtualAlarmManager* CreateVirtualAlarmManager(int width, int height);
  static void DestroyVirtualAlarmManager(CVirtualAlarmManager* manager);
  static void AddTrackerInfo(CVirtualAlarmManager* manager, NBase::CKWMem* trackerInfo, int time);
  // The block holds a 1.x image serial form; it becomes the frame the detectors see.
  static void AddFrame(CVirtualAlarmManager* manager, NBase::CKWMem* frame, int time);
  static void DetectAlarm(CVirtualAlarmManager* manager, NBase::CKWMem* reports, NBase::CKWMem* events);
  static void SynchronizeDetectors(CVirtualAlarmManager* manager, NBase::CKWMem* request, NBase::CKWMem* reply);
  // The enabled classes of the registry, each with its own dependencies.
  static void GetDetectorClasses(CVirtualAlarmManager* manager, NBase::CKWMem* reply);
  static void GetDetectors(CVirtualAlarmManager* manager, NBase::CKWMem* reply);
  // detectorId: 16 bytes.
  static void GetDetector(CVirtualAlarmManager* manager, const uint8_t* detectorId, NBase::CKWMem* reply);

  CAlarmManager& Alarms() { return *alarms_; }
  NBase::CVirtualConnectionManager& Connections() { return *connections_; }
  NBase::NTracker::CVirtualTracker& Tracker() { return *tracker_; }
  int64_t Now() const { return now_; }

private:
  std::unique_ptr<CAlarmManager> alarms_;
  NBase::IDeviceConnection* stream_ = nullptr;
  std::unique_ptr<NBase::CVirtualConnectionManager> connections_;
  NBase::CImageManager images_{NBase::pfYUV};
  NBase::CKWImage frame_;
  int64_t now_ = 0;
  std::unique_ptr<NBase::NTracker::CVirtualTracker> tracker_;
};

namespace NCompress::NKWVideoCodec {
// Both 1 in this library.
int GetUsedBlockCount();
int GetUsedBlockSize();
} // namespace NCompress::NKWVideoCodec
