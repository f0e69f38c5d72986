/*
 * Turns the tracker's current state into a metadata tree that a virtual tracker can replay, and
 * answers the frame size and status name. WriteMetadata holds the tracker's mutex throughout, and
 * because that mutex is recursive the virtual getters it calls may lock it again on the same
 * thread.
 */
#include "legacy/lib2x/tracker/TrackerInterface.h"

#include <cstdio>

#include "legacy/lib2x/base/Clock.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/TrackerMetadata.h"

namespace ynq::tracker {

int CTrackerInterface::GetFrameWidth() const {
  CAutoLock lock(this);
  return frame_width_;
}

int CTrackerInterface::GetFrameHeight() const {
  CAutoLock lock(this);
  return frame_height_;
}

void CTrackerInterface::WriteMetadata(CRefData& tree) {
  // Read before the lock is taken, so the reported creation time includes any wait for the mutex.
  const uint64_t start = ReadTimeStampCounter();
  CAutoLock lock(this);
  auto token = [](const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); };
  tree->AddInt(token("Version"), kTrackerMetadataVersion);
  const bool enabled = IsEnabled();
  if (enabled) {
    CRefData figures;
    for (auto& [id, figure] : GetFigures()) {
      if (figure.hidden_)
        continue;
      CRefData record;
      WriteFigureRecord(figure, record);
      figures->AppendRefData(record);
    }
    tree->AddRefData(token("Figures"), figures);
    tree->AddStdString(token("Status"), GetStatusName());
    tree->AddRefData(token("Masks"), masks_ ? masks_ : CRefData());
  }
  // Written even while disabled, so a reader still gets the time, reset state and frame width.
  // Here "Status" is the number, while the tree's own "Status" is the name.
  CRefData header;
  header->AddInt64(token("Timestamp"), GetTimestamp());
  header->AddBool(token("InReset"), IsInReset());
  header->AddBool(token("Enabled"), enabled);
  header->AddInt(token("Status"), GetStatus());
  header->AddInt(token("Dx"), frame_width_);
  tree->AddRefData(token("MetaData"), header);
  char text[64];
  std::snprintf(text, sizeof text, "Tracking clock: %3.3f M clock", double(step_end_clock_ - step_start_clock_) / 1e6);
  tree->AddString(token("TrackTime"), text);
  std::snprintf(text, sizeof text, "Creating metadata clock: approx.: %3.3f M clock", MegaTicksSince(start));
  tree->AddString(token("MetaTime"), text);
}

std::string CTrackerInterface::GetStatusName() const {
  switch (GetStatus()) {
  case 0:
    return "Not Configured";
  case 1:
    return "Initializing";
  default:
    return "Working";
  }
}

} // namespace ynq::tracker
