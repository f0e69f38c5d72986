// Face tracks over hand-placed candidates: counting, the 200-pixel and 25-second association bounds,
// competition for one track, time running backwards and the newest-first iteration.
#include "legacy/lib1x/detectors/faces/FaceTrackList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using NBase::CFaceTrackList;
using NBase::TFaceCandidate;
using NBase::TFaceObservation;
using NBase::TFaceTrack;

constexpr int32_t kOne = 65536;

// A face whose first reference point is at (x, y) pixels and second 22 pixels to the right: its box
// centre is at (x + 12, y + 8).
TFaceCandidate Face(int x, int y, int gender = 0, int age = 30, int state = 0) {
  TFaceCandidate c;
  c.fineP0x = x * kOne;
  c.fineP0y = y * kOne;
  c.fineP1x = (x + 22) * kOne;
  c.fineP1y = y * kOne;
  c.genderClass = gender;
  c.genderScore = gender ? kOne / 2 : 0;
  c.age = age;
  c.state = state;
  return c;
}

TEST(FaceTrackList, ObservationBoxAndPrediction) {
  const TFaceObservation o = TFaceObservation::FromCandidate(Face(100, 50));
  // d = (2, 0) px, n = (0, 2) px.
  EXPECT_EQ(o.c[0].x, 96 * kOne);
  EXPECT_EQ(o.c[0].y, 40 * kOne);
  EXPECT_EQ(o.c[2].x, 128 * kOne);
  EXPECT_EQ(o.c[2].y, 76 * kOne);
  EXPECT_EQ(o.referenceLength, 22);
  EXPECT_EQ(o.Centre().x, 112 * kOne);
  EXPECT_EQ(o.Centre().y, 58 * kOne);

  CFaceTrackList list;
  list.Update(1000, {Face(100, 50)});
  TFaceTrack one = list.Tracks()[0];
  one.Predict(5000); // one observation: its own centre
  EXPECT_EQ(one.predicted.x, 112 * kOne);
  // Moving 3 px per 40 ms to the right: the prediction runs ahead by the elapsed time.
  list.Update(1040, {Face(103, 50)});
  list.Update(1080, {Face(106, 50)});
  TFaceTrack moving = list.Tracks()[0];
  moving.Predict(1160);
  EXPECT_NEAR(moving.predicted.x, 118 * kOne + 6 * kOne, 80);
  EXPECT_EQ(moving.predicted.y, 58 * kOne);
}

TEST(FaceTrackList, CountedOnceAtTheThirdObservation) {
  CFaceTrackList list;
  const int counts[] = {0, 0, 1, 1, 1};
  for (int frame = 0; frame < 5; ++frame) {
    list.Update(40 * frame, {Face(100 + 2 * frame, 50)});
    EXPECT_EQ(list.CountedTotal(), counts[frame]) << frame;
  }
  ASSERT_EQ(list.Tracks().size(), 1u);
  EXPECT_EQ(list.Tracks()[0].observations.size(), 5u);
  // The same time again pairs nothing with the tracks it just extended, and counts nothing twice.
  CFaceTrackList again;
  for (int frame = 0; frame < 3; ++frame) again.Update(40 * frame, {Face(100, 50)});
  again.Update(80, {Face(100, 50)});
  EXPECT_EQ(again.CountedTotal(), 1);
  EXPECT_EQ(again.Tracks().size(), 2u);
  EXPECT_EQ(again.Tracks()[0].observations.size(), 3u);
  // Rejected and suppressed candidates take no part.
  CFaceTrackList ignored;
  ignored.Update(0, {Face(0, 0, 0, 0, 1), Face(300, 0, 0, 0, 2)});
  EXPECT_TRUE(ignored.Tracks().empty());
}

TEST(FaceTrackList, AssociationBounds) {
  struct Case {
    const char* name;
    int dx;     // pixels from the prediction
    int64_t dt; // ms since the track was seen
    bool joins;
  } cases[] = {
      {"199 px", 199, 40, true},        {"200 px", 200, 40, false},
      {"25000 ms", 5, 25000, true},     {"25001 ms", 5, 25001, false},
      {"earlier, near", 5, -40, false}, {"earlier, 250 px", 250, -40, true},
  };
  for (const Case& c : cases) {
    CFaceTrackList list;
    list.Update(100000, {Face(100, 50)});
    list.Update(100000 + c.dt, {Face(100 + c.dx, 50)});
    const size_t tracks = list.Tracks().size();
    if (c.joins) {
      EXPECT_EQ(tracks, 1u) << c.name;
      EXPECT_EQ(list.Tracks()[0].observations.size(), 2u) << c.name;
    } else {
      // 25001 ms: the old track is dropped, the candidate starts anew.
      EXPECT_EQ(tracks, c.dt > 25000 ? 1u : 2u) << c.name;
      EXPECT_EQ(list.Tracks().back().observations.size(), 1u) << c.name;
    }
  }
}

TEST(FaceTrackList, NearestCandidateWinsTheTrackAndIdsStayUnique) {
  CFaceTrackList list;
  list.Update(0, {Face(100, 50), Face(400, 50)});
  list.Update(40, {Face(130, 50), Face(104, 50), Face(400, 52)});
  ASSERT_EQ(list.Tracks().size(), 3u);
  EXPECT_EQ(list.Tracks()[0].observations.back().Centre().x, 116 * kOne);
  EXPECT_EQ(list.Tracks()[1].observations.size(), 2u);
  EXPECT_EQ(list.Tracks()[2].observations.front().Centre().x, 142 * kOne);
  EXPECT_EQ(list.Tracks()[2].id, 2);
  // Long after, the old tracks are gone but ids go on.
  list.Update(60000, {Face(10, 10)});
  ASSERT_EQ(list.Tracks().size(), 1u);
  EXPECT_EQ(list.Tracks()[0].id, 3);
}

TEST(FaceTrackList, ActiveTracksNewestFirstAndStatistics) {
  CFaceTrackList list;
  list.Update(0, {Face(0, 0, 1, 20)});
  list.Update(1000, {Face(300, 0, 2, 40)});
  list.Update(2000, {Face(600, 0), Face(300, 0, 2, 50)});
  list.Update(3000, {Face(300, 0, 1, 60)});
  std::vector<int64_t> ids;
  ASSERT_TRUE(list.BeginActive(1500));
  const TFaceTrack* t = nullptr;
  while (list.NextActive(t)) ids.push_back(t->id);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 1}));
  EXPECT_FALSE(list.BeginActive(3001));
  EXPECT_FALSE(list.NextActive(t));

  const TFaceTrack& two = list.Tracks()[1];
  EXPECT_EQ(two.gender, 2);
  EXPECT_FLOAT_EQ(two.genderConfidence, 2.0f / 3);
  EXPECT_EQ(two.meanAge, 50);
  EXPECT_FLOAT_EQ(two.meanGenderScore, 0.5f);
  EXPECT_EQ(list.Tracks()[2].gender, 0);
  EXPECT_FLOAT_EQ(list.Tracks()[2].genderConfidence, 0.5f);
}

} // namespace
