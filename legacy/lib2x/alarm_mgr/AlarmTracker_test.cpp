/*
 * Tests the tracker detector first alone, then inside an alarm manager, in live and in virtual
 * mode. The helpers build request trees and unpack the answers, whose result flag sits beside a
 * nested tree of details. The main test sends synthetic frames through a live manager, catches the
 * metadata it publishes and feeds that to a separate virtual tracker, comparing both after each
 * frame. The last test skips images and hands a virtual manager a hand-built metadata tree.
 * Managers are configured before they are given frames or metadata.
 */
#include "legacy/lib2x/alarm_mgr/AlarmTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/detector/Receiver_test.h"
#include "legacy/lib2x/tracker/SyntheticClip_test.h"
#include "legacy/lib2x/tracker/TrackerMetadata.h"

namespace ynq {
namespace {

// Tree items are keyed by integer, so each name goes through the shared token container, which
// adds a name it does not hold yet.
int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

struct TTrees {
  std::vector<CRefData> trees;
};
// The subscription carries its context as a const pointer, yet this callback appends to it, so the
// object passed in must itself be non-const.
void KW_LIB2X_STDCALL Collect(const void* context, const CRefData& tree) {
  static_cast<TTrees*>(const_cast<void*>(context))->trees.push_back(tree);
}

// Every command runs at the fixed time 1000, and the changed flag is dropped because these tests
// look only at the answer.
CRefData Command(CAlarmMgr& mgr, const char* word, const CRefData& request = CRefData()) {
  bool changed = false;
  return mgr.ProcessCommand(word, request, 1000, changed);
}
// A missing flag reads as false, so a malformed answer counts as a failure.
bool Success(const CRefData& answer) { return answer->GetBool(Token("Success"), false); }
std::string Reason(const CRefData& answer) {
  return answer->GetRefData(Token("Details"))->GetString(Token("Reason"), "").c_str();
}

// One TTUYVY element covers two pixels, so the image is twice as wide as the plane has elements:
// 160 elements per row make 320 pixels. Copying by element therefore runs x to dx, not to the
// pixel width.
CKWImage Uyvy(const test::TClipFrame& f) {
  CKWImage image;
  image.CreateBySizeInPixels(kwlib::kPixelFormatUYVY, f.uyvy.dx * 2, f.uyvy.dy);
  for (int y = 0; y < f.uyvy.dy; ++y) {
    TTUYVY* row = image.GetPtrAs<TTUYVY>(0, y);
    for (int x = 0; x < f.uyvy.dx; ++x)
      row[x] = f.uyvy.At(x, y);
  }
  return image;
}

// Builds the manager configuration as Tracker / Config / AlwaysOn, the same nesting that GetConfig
// is read back through in the command test.
CRefData TrackerSection(bool alwaysOn) {
  CRefData config;
  config->AddBool(Token("AlwaysOn"), alwaysOn);
  CRefData section;
  section->AddRefData(Token("Config"), config);
  CRefData tree;
  tree->AddInt(Token("Environment"), 1);
  tree->AddRefData(Token("Tracker"), section);
  return tree;
}

TEST(Lib2xAlarmTracker, IdentityNamesAndResolutions) {
  TReceiver receiver;
  CAlarmTracker a(&receiver, false, nullptr), b(&receiver, true, nullptr);
  EXPECT_EQ(a.Id(), b.Id());
  EXPECT_EQ(a.Id(), CAlarmTracker::TrackerId());
  EXPECT_EQ(a.ClassName(), "Tracker");
  EXPECT_EQ(a.GetTracker()->GetTrackerKind(), 1);
  EXPECT_EQ(b.GetTracker()->GetTrackerKind(), 2);
  EXPECT_TRUE(a.NeedsCalibration());
  EXPECT_FALSE(a.NeedsTracker());
  a.Configure(CRefData(), 1, 0, 0);
  EXPECT_FALSE(a.AlwaysOn());
  // The fallback is the opposite of the expected value, so a missing AlwaysOn item fails the check
  // instead of passing as false.
  EXPECT_FALSE(a.GetConfig()->GetBool(Token("AlwaysOn"), true));
  EXPECT_EQ(a.State(), dsNormal);
  EXPECT_TRUE(a.LiveTracker()->IsConfigured());
  // No image cache was handed over before this, so the width of 320 comes out of Configure alone.
  EXPECT_EQ(a.LiveTracker()->GetFrameWidth(), 320);
  // A virtual tracker takes the working size and stays as the base leaves it.
  b.Configure(CRefData(), 1, 0, 0);
  EXPECT_EQ(b.VirtualTracker()->GetFrameWidth(), 320);
}

TEST(Lib2xAlarmTracker, TrackerCommandsOfTheManager) {
  CAlarmMgr mgr;
  EXPECT_TRUE(Success(Command(mgr, "GetTrackerDefaults"))); // needs no configuration
  const CRefData defaults = Command(mgr, "GetTrackerDefaults")->GetRefData(Token("Details"));
  EXPECT_FALSE(defaults->GetRefData(Token("Config"))->GetBool(Token("AlwaysOn"), true));
  EXPECT_TRUE(defaults->HasKey(Token("Resolutions")));
  mgr.Configure(TrackerSection(false), 0, 0, false, true);
  ASSERT_NE(mgr.Tracker(), nullptr);
  EXPECT_EQ(mgr.FigureTracker(), mgr.Tracker()->GetTracker());
  const CRefData got = Command(mgr, "GetTracker");
  ASSERT_TRUE(Success(got));
  EXPECT_TRUE(got->GetRefData(Token("Details"))->HasKey(Token("ProvidedColors")));
  // Command sends an empty tree when no request is given, which is what brings out this refusal.
  EXPECT_EQ(Reason(Command(mgr, "SetTracker")), "Config section missing");
  CRefData request;
  CRefData config;
  config->AddBool(Token("AlwaysOn"), true);
  request->AddRefData(Token("Config"), config);
  EXPECT_TRUE(Success(Command(mgr, "SetTracker", request)));
  EXPECT_TRUE(mgr.Tracker()->AlwaysOn());
  // Reads the setting back through the whole manager configuration, so the command must have
  // reached what the manager reports, not just the detector's own flag.
  EXPECT_TRUE(mgr.GetConfig()->GetRefData(Token("Tracker"))->GetRefData(Token("Config"))->GetBool(Token("AlwaysOn"), false));
}

// As a host drives it: frames into the manager, the tracker detector's metadata out, and that
// metadata replayed in a virtual tracker gives the same figures.
TEST(Lib2xAlarmTracker, HostFramesGiveTrackerMetadataThatReplays) {
  test::CSyntheticClip clip(320, 240, 5);
  clip.SetNoise(3);
  test::TClipShape walker;
  walker.id = 1, walker.x = 60, walker.y = 80, walker.width = 16, walker.height = 40, walker.vx = 2,
  walker.y_value = 210;
  clip.AddShape(walker);
  CAlarmMgr mgr;
  TTrees metadata;
  mgr.SubscribeMetadata(Collect, &metadata);
  mgr.Configure(TrackerSection(true), 0, 0, false, true);
  // This tracker belongs to no manager, so nothing else gives it a frame size; it is set by hand
  // to the clip's 320 by 240.
  tracker::CVirtualTracker replay;
  replay.SetFrameSize(320, 240);
  int tracked = 0, frames = 0;
  for (int i = 0; i < test::CSyntheticClip::ClipIndex(50); ++i) {
    const test::TClipFrame f = clip.Frame(i);
    mgr.SetImage(Uyvy(f), f.time_ms);
    // Emptied before each step so that the size check below means exactly one tree per frame, not
    // a running total.
    metadata.trees.clear();
    ASSERT_TRUE(Success(mgr.DoDetectors(f.time_ms)));
    ASSERT_EQ(metadata.trees.size(), 1u) << i;
    const CRefData& wrapped = metadata.trees[0];
    ASSERT_EQ(std::string(wrapped->GetString(Token("Class"), "").c_str()), "Tracker");
    CGuid id;
    // The identity is read by position, not by key, so this also pins where it stands in the
    // wrapped tree.
    ASSERT_TRUE(wrapped->GetGuidAt(1, id.bytes));
    ASSERT_EQ(id, CAlarmTracker::TrackerId());
    const CRefData data = wrapped->GetRefData(Token("Data"));
    ASSERT_EQ(data->GetInt(Token("Version"), 0), tracker::kTrackerMetadataVersion);
    replay.ProcessMetadata(data, f.time_ms);
    tracker::CFigureTracker& live = *mgr.Tracker()->LiveTracker();
    ASSERT_EQ(replay.GetTimestamp(), f.time_ms);
    size_t visible = 0;
    for (auto& [fid, figure] : live.GetFigures()) {
      // Hidden figures are left out of the count. Since the replay must hold exactly the visible
      // number, the check after the loop fails if the metadata carries a hidden figure or the
      // replay keeps one that is gone.
      if (figure.hidden_)
        continue;
      ++visible;
      ASSERT_TRUE(replay.GetFigures().Contains(fid));
      EXPECT_EQ(replay.GetFigures().Get(fid).tracked_, figure.tracked_);
      tracked += figure.tracked_;
    }
    EXPECT_EQ(replay.GetFigures().Size(), visible);
    ++frames;
  }
  // Without this the test could pass on an empty scene, since the loop compares nothing when there
  // are no figures. The sum grows by one for each tracked figure in each frame.
  EXPECT_GT(tracked, 10);
  EXPECT_EQ(frames, test::CSyntheticClip::ClipIndex(50));
}

// Recorded tracker metadata fed to a virtual manager reaches its virtual tracker.
TEST(Lib2xAlarmTracker, VirtualManagerFeedsItsVirtualTracker) {
  CAlarmMgr mgr;
  ASSERT_TRUE(Success(mgr.ConfigureVirtual(CRefData())));
  ASSERT_NE(mgr.Tracker(), nullptr);
  ASSERT_NE(mgr.Tracker()->VirtualTracker(), nullptr);
  CRefData data;
  data->AddInt(Token("Version"), tracker::kTrackerMetadataVersion);
  CRefData header;
  // Differs on purpose from the step time of 5000 used below, so the timestamp check shows that
  // the tracker takes its time from the metadata header.
  header->AddInt64(Token("Timestamp"), 4321);
  header->AddBool(Token("Enabled"), true);
  header->AddInt(Token("Status"), 2);
  header->AddInt(Token("Dx"), 320);
  data->AddRefData(Token("MetaData"), header);
  CRefData figures;
  CRefData record;
  record->AddInt64(Token("Id"), 77);
  record->AddBool(Token("Tracked"), true);
  figures->AppendRefData(record);
  data->AddRefData(Token("Figures"), figures);
  CRefData entry;
  // The identity is fixed, so the entry can name the tracker without asking this manager for it.
  entry->AddGuid(Token("DetectorID"), CAlarmTracker::TrackerId().bytes);
  entry->AddRefData(Token("Data"), data);
  CRefData motionInfo;
  motionInfo->AddRefData(Token("Tracker"), entry);
  CRefData input;
  input->AddRefData(Token("MotionInfo"), motionInfo);
  ASSERT_TRUE(mgr.VirtualDoDetectors(input, 5000));
  tracker::CVirtualTracker& v = *mgr.Tracker()->VirtualTracker();
  EXPECT_EQ(v.GetTimestamp(), 4321);
  ASSERT_TRUE(v.GetFigures().Contains(77));
  EXPECT_TRUE(v.GetFigures().Get(77).tracked_);
}

} // namespace
} // namespace ynq
