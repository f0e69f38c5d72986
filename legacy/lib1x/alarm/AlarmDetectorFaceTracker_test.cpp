// The face tracker through the virtual alarm manager's exports: the face locator with test
// networks that take a bright square for a face, two faces appearing two frames apart, a simple
// event {"Count"} at each face's third frame, and refused configurations.
#include "legacy/lib1x/alarm/AlarmDetectorFaceTracker.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/alarm/RuleSceneHost_test.h"
#include "legacy/lib1x/detectors/faces/FaceTraining_test.h"
#include "legacy/lib1x/detectors/faces/TestNets_test.h"

namespace {

using NBase::CKWData;
using kwtest::SingleNeuron;
using kwtest::TNetSpec;
using rulehost::CSceneHost;

// Reference points 4 window pixels apart, one level-2 window's 16 image pixels.
void Window(CKWData& data, const std::string& name, const TNetSpec& net) {
  kwtest::AddWindow(data, name, net, kwtest::TWindowSpec{10, 10, 3, 4, 7, 4, 1});
}

// The filter reads only the window's mean (input 100): sigmoid(mean / 10 - 16.5) passes 0.9 from a
// mean of about 190, so only windows almost wholly on a 200-bright square pass.
TNetSpec BrightFilter() {
  TNetSpec s;
  s.sizes = {103, 1};
  s.layers = {{kwtest::TNeuron{-(33 << 23), {kwtest::TRun{100, {1677722}}}}}};
  return s;
}

CKWData FaceParameters(int level = 2, int stepX = 1) {
  const TNetSpec accept = SingleNeuron(103, 1 << 30, 0), half = SingleNeuron(103, 0, 0);
  CKWData data;
  Window(data, "fil", BrightFilter());
  Window(data, "ver", accept);
  CKWData ver2;
  TNetSpec::ToTree(ver2, accept.Blob());
  data.AddKWData("ver2.net", &ver2);
  for (const char* stage : {"1", "2", "3"})
    for (const char* kind : {"siz", "rot", "movx", "movy"})
      Window(data, std::string(kind) + stage, half);
  Window(data, "gender", accept);
  Window(data, "age", half);
  const CKWData p = kwtest::LocatorParams(level, level, false, stepX);
  CKWData parameters;
  parameters.AddKWData("FaceLocator_params", &p);
  parameters.AddKWData("FaceLocator_data", &data);
  return parameters;
}

// A 40 x 40 px square at the pixel position, as a box in virtual coordinates: on the 4-pixel grid
// of level 2 exactly one window lies wholly on it (its neighbours reach a mean of about 186).
rulescene::TBox Square(int64_t id, int x, int y) {
  auto v = [](int p) { return (p * 16384 + CSceneHost::kWidth / 2) / CSceneHost::kWidth; };
  return {id, v(x), v(y), v(x + 40), v(y + 40)};
}

TEST(Lib1xAlarmDetectorFaceTracker, CountsEachFaceAtItsThirdFrame) {
  CSceneHost host;
  host.Add(1, "AlarmDetectorFaceTracker", FaceParameters(), nullptr);
  EXPECT_TRUE(host.Detect().empty()) << "no configuration events";
  std::vector<std::pair<int, int32_t>> counts; // frame, "Count"
  for (int frame = 1; frame <= 8; ++frame) {
    std::vector<rulescene::TBox> squares{Square(1, 40, 100)};
    if (frame >= 3)
      squares.push_back(Square(2, 260, 120));
    for (const auto& e : host.Frame(squares)) {
      EXPECT_EQ(e.code, 7);
      EXPECT_EQ(e.type, "detSimpleEvent");
      counts.push_back({frame, e.info.ReadInteger("Count", -1)});
    }
    const CKWData& tracks = host.Report(1).ReadKWData("Active_Tracks");
    EXPECT_EQ(tracks.GetCount(), frame >= 3 ? 2 : 1) << frame;
    if (frame == 8) {
      ASSERT_EQ(tracks.GetCount(), 2);
      // Newest first: the second square's track.
      const CKWData& newest = tracks.GetKWDataAt(0);
      EXPECT_TRUE(newest.ReadBoolean("Counted", false));
      EXPECT_EQ(newest.ReadInt64("LastActiveTime", 0), host.Time());
      const int32_t x = newest.ReadInteger("ProjectedPosVirtx", 0);
      EXPECT_NEAR(x, (280 * 16384) / CSceneHost::kWidth, 16384 * 12 / CSceneHost::kWidth);
      EXPECT_EQ(newest.ReadKWData("Faces").GetCount(), 6);
      EXPECT_EQ(newest.ReadKWData("Faces").GetKWDataAt(0).GetCount(), 9);
    }
  }
  EXPECT_EQ(counts, (std::vector<std::pair<int, int32_t>>{{3, 1}, {5, 2}}));
  EXPECT_EQ(host.GetDetector(1).ReadKWData("Parameters").GetCount(), 0);
}

TEST(Lib1xAlarmDetectorFaceTracker, RefusedConfigurationsFireInitFailedAndDetectNothing) {
  CSceneHost host;
  const CKWData reply = host.Add(1, "AlarmDetectorFaceTracker", FaceParameters(2, 0), nullptr);
  EXPECT_EQ(reply.ReadKWData("SetFailed").GetCount(), 1);
  const auto events = host.Detect();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 2);
  EXPECT_FALSE(events[0].info.ReadStdString("Description", "").empty());
  // Never configured, or refused: frames pass without report or exception.
  CKWData create, item, list;
  item.AddString("Class", "AlarmDetectorFaceTracker");
  item.AddGUID("DetectorID", rulehost::Guid(2).data());
  item.AddInteger("Version", 65536);
  list.AppendKWData(&item);
  create.AddKWData("CreateList", &list);
  host.Synchronize(create);
  EXPECT_TRUE(host.Frame({Square(1, 40, 100)}).empty());
  EXPECT_EQ(host.Report(1).GetCount(), 0);
  EXPECT_EQ(host.Report(2).GetCount(), 0);
  CKWData empty;
  EXPECT_EQ(host.Set(2, empty, nullptr).ReadKWData("SetFailed").GetCount(), 1);
}

// The trained face networks over rendered faces: two faces moving 2 px a frame over texture, sent as
// camera frames (Y, U, V and a spare byte per pixel), one count event of both at the third frame.
TEST(Lib1xAlarmDetectorFaceTracker, CountsTwoRenderedFacesOnceThroughTheExports) {
  CSceneHost host;
  const CKWData p = kwtest::TrainedParameters(false), data = kwtest::TrainedNetworkSet();
  CKWData parameters;
  parameters.AddKWData("FaceLocator_params", &p);
  parameters.AddKWData("FaceLocator_data", &data);
  host.Add(1, "AlarmDetectorFaceTracker", parameters, nullptr);
  EXPECT_TRUE(host.Detect().empty());
  std::vector<std::pair<int, int32_t>> counts; // frame, "Count"
  NBase::CKWImage gray, frame;
  for (int i = 0; i < 20; ++i) {
    kwtest::RenderTexture(gray, CSceneHost::kWidth, CSceneHost::kHeight, 5, 0, 0, static_cast<unsigned>(i + 1), 3);
    kwtest::DrawFace(gray, {60.0 + 2 * i, 80, 19, 0.06, 205, 35, 60});
    kwtest::DrawFace(gray, {290.0 - 2 * i, 190, 22, -0.1, 180, 50, 80});
    frame.CreateBySizeInPixels(NBase::pfYUV, CSceneHost::kWidth, CSceneHost::kHeight);
    for (int y = 0; y < CSceneHost::kHeight; ++y) {
      uint8_t* row = frame.GetPtrAs(0, y);
      for (int x = 0; x < CSceneHost::kWidth; ++x) {
        row[4 * x] = *gray.GetPtrAs(x, y);
        row[4 * x + 1] = row[4 * x + 2] = 128;
      }
    }
    NBase::CKWMem block(0);
    frame.SaveToKWMem(block);
    host.SetTime(host.Time() + 40);
    rulehost::VAM::AddFrame(host.Manager(), &block, host.Time());
    for (const auto& e : host.Detect()) counts.push_back({i, e.info.ReadInteger("Count", -1)});
    EXPECT_EQ(host.Report(1).ReadKWData("Active_Tracks").GetCount(), 2) << i;
  }
  EXPECT_EQ(counts, (std::vector<std::pair<int, int32_t>>{{2, 2}}));
}

} // namespace
