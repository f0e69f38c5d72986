// The locator and the track list with networks trained on rendered faces: held-out windows, a clip
// of two moving faces, a control clip without faces and a face that stops under the motion filter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "legacy/lib1x/detectors/faces/FaceLocator.h"
#include "legacy/lib1x/detectors/faces/FaceTrackList.h"
#include "legacy/lib1x/detectors/faces/FaceTraining_test.h"
#include "legacy/lib1x/detectors/faces/NeuralNet.h"

namespace {

using NBase::CFaceLocator;
using NBase::CFaceTrackList;
using NBase::CKWImage;
using NBase::CNeuralNet;
using NBase::TFaceCandidate;
using kwtest::TRenderedFace;

constexpr int kWidth = 352, kHeight = 288;
constexpr int64_t kFrameTime = 40;

// The inputs overwrite layer 0 without a bounds check, so a sample must hold no more values than
// the network has inputs. The output is 16.16: 32768 comes back as 0.5.
float Score(CNeuralNet& net, const kwtest::TFaceSample& s) {
  std::copy(s.inputs.begin(), s.inputs.end(), net.Layer(0));
  net.Evaluate();
  return static_cast<float>(net.Output(0)) / 65536.0f;
}

void Load(CNeuralNet& net, const kwtest::TNetSpec& spec) {
  const std::vector<uint8_t> blob = spec.Blob();
  ASSERT_TRUE(net.LoadBlob(blob.data(), blob.size())) << net.LoadError();
}

// Windows none of the training saw, scored by the fixed-point networks themselves.
TEST(TrainedFaceNets, SeparateHeldOutFacesFromNonFaces) {
  CNeuralNet filter, verifier;
  Load(filter, kwtest::TrainedFaceNets().filter);
  Load(verifier, kwtest::TrainedFaceNets().verifier);
  int faces = 0, missed = 0, others = 0, accepted = 0;
  // Two of the six sample kinds are faces, so 600 draws give about 200 faces and 400 others. The
  // limits below then allow about 10 missed and 13 accepted.
  for (const auto& s : kwtest::FilterSamples(101, 600)) {
    const bool yes = Score(filter, s) >= 0.5f;
    (s.target > 0.5f ? faces : others) += 1;
    (s.target > 0.5f ? missed : accepted) += s.target > 0.5f ? !yes : yes;
  }
  EXPECT_LE(missed, faces / 20) << faces << " faces";
  EXPECT_LE(accepted, others / 30) << others << " others";
  double error = 0;
  int wrong = 0, count = 0;
  for (const auto& s : kwtest::VerifierSamples(102, 600)) {
    const float score = Score(verifier, s);
    error += std::fabs(score - s.target);
    // A disagreement about the 0.75 threshold counts only when the target lies more than 0.15 away
    // from it. A target of 0.7 scored 0.8 is let pass, a target of 0.5 scored 0.8 is wrong.
    wrong += (score >= 0.75f) != (s.target >= 0.75f) && std::fabs(s.target - 0.75f) > 0.15f;
    ++count;
  }
  EXPECT_LT(error / count, 0.08);
  EXPECT_LE(wrong, count / 30);
}

struct TMovingFace {
  TRenderedFace face;
  double vx, vy;
  // The place is worked out from the start each time, with speeds in pixels per frame, so frames
  // can be asked for in any order and no rounding builds up.
  TRenderedFace At(int frame) const {
    TRenderedFace f = face;
    f.x += vx * frame, f.y += vy * frame;
    return f;
  }
};

void RenderFrame(CKWImage& frame, int index, const std::vector<TRenderedFace>& faces) {
  // Texture seed and world offset stay fixed, so the background stands still. The noise seed
  // follows the frame number and adds fresh noise of at most 3 levels either way.
  kwtest::RenderTexture(frame, kWidth, kHeight, 5, 0, 0, static_cast<unsigned>(index + 1), 3);
  for (const TRenderedFace& f : faces) kwtest::DrawFace(frame, f);
}

std::vector<const TFaceCandidate*> Accepted(const CFaceLocator& locator) {
  std::vector<const TFaceCandidate*> out;
  for (const TFaceCandidate& c : locator.GetFaces())
    if (c.state == 0) out.push_back(&c);
  return out;
}

// Accepted candidates whose eye midpoint lies within a quarter of the face's eye distance.
int Near(const std::vector<const TFaceCandidate*>& accepted, const TRenderedFace& f) {
  int n = 0;
  for (const TFaceCandidate* c : accepted) {
    // The 16.16 coordinates are widened before the sum, which could leave the range of 32 bits.
    // Eyes at 50 and 70 pixels give 60.
    const double x = (static_cast<double>(c->fineP0x) + c->fineP1x) / 2 / 65536, y = (static_cast<double>(c->fineP0y) + c->fineP1y) / 2 / 65536;
    n += std::hypot(x - f.x, y - f.y) <= 0.25 * f.eyeDistance;
  }
  return n;
}

TEST(FaceScene, TwoMovingFacesGiveOneCandidateEachAndAreCountedOnce) {
  CFaceLocator locator;
  ASSERT_TRUE(locator.LoadParameters(kwtest::TrainedParameters(false))) << locator.ConfigError();
  ASSERT_TRUE(locator.LoadNetworks(kwtest::TrainedNetworkSet())) << locator.ConfigError();
  // The faces pass each other: at frame 59 the first is at x = 178 and the second at x = 172, 110
  // pixels apart in height. That is within the 200 pixels at which a track may take a candidate,
  // so the nearer pairing has to win there.
  const TMovingFace moving[] = {{{60, 80, 19, 0.06, 205, 35, 60}, 2, 0}, {{290, 190, 22, -0.1, 180, 50, 80}, -2, 0}};
  CFaceTrackList tracks;
  CKWImage frame;
  for (int i = 0; i < 60; ++i) {
    const std::vector<TRenderedFace> faces{moving[0].At(i), moving[1].At(i)};
    RenderFrame(frame, i, faces);
    locator.LocateFaces(frame);
    locator.SuppressOverlaps();
    const auto accepted = Accepted(locator);
    EXPECT_EQ(accepted.size(), 2u) << "frame " << i;
    for (const TRenderedFace& f : faces) EXPECT_EQ(Near(accepted, f), 1) << "frame " << i << " face at " << f.x << ", " << f.y;
    tracks.Update(i * kFrameTime, locator.GetFaces());
    EXPECT_EQ(tracks.CountedTotal(), i >= 2 ? 2 : 0) << "frame " << i;
  }
}

// Light rectangles, blobs, a plain oval without eyes or mouth and a patch of noise, all moving.
TEST(FaceScene, ControlClipWithoutFacesCountsNone) {
  CFaceLocator locator;
  ASSERT_TRUE(locator.LoadParameters(kwtest::TrainedParameters(false)));
  ASSERT_TRUE(locator.LoadNetworks(kwtest::TrainedNetworkSet()));
  CFaceTrackList tracks;
  CKWImage frame;
  int candidates = 0;
  for (int i = 0; i < 30; ++i) {
    kwtest::RenderTexture(frame, kWidth, kHeight, 9, 0, 0, static_cast<unsigned>(i + 1), 3);
    kwtest::DrawRect(frame, 40 + 2 * i, 40, 72 + 2 * i, 80, 210);
    kwtest::DrawRect(frame, 200, 30 + i, 230, 50 + i, 30);
    kwtest::DrawEllipse(frame, 120 + 2 * i, 180, 16, 20, 0.1, 200);
    kwtest::DrawEllipse(frame, 260 - 2 * i, 120, 9, 6, 0.5, 220);
    kwtest::DrawEllipse(frame, 268 - 2 * i, 128, 5, 5, 0, 40);
    // The noise is computed from place and frame number, so the clip is the same in every run. The
    // patch is 50 pixels square and shifts right by one pixel per frame.
    for (int y = 200; y < 250; ++y)
      for (int x = 250 + i; x < 300 + i; ++x) *frame.GetPtrAs(x, y) = static_cast<uint8_t>((x * 7919 + y * 104729 + i * 31) % 251);
    locator.LocateFaces(frame);
    locator.SuppressOverlaps();
    candidates += static_cast<int>(Accepted(locator).size());
    tracks.Update(i * kFrameTime, locator.GetFaces());
  }
  EXPECT_EQ(tracks.CountedTotal(), 0);
  // A few stray candidates are allowed, as a track counts only from its third observation. Three
  // that joined one track would still fail the check above.
  EXPECT_LE(candidates, 3);
}

// With nothing changed no window is scanned: the face found while it moved stays, carried over.
TEST(FaceScene, MotionFilterCarriesAFaceThatStops) {
  CFaceLocator locator;
  ASSERT_TRUE(locator.LoadParameters(kwtest::TrainedParameters(true)));
  ASSERT_TRUE(locator.LoadNetworks(kwtest::TrainedNetworkSet()));
  const TMovingFace moving{{100, 120, 20, 0.0, 200, 40, 70}, 2, 0};
  CFaceTrackList tracks;
  CKWImage frame;
  for (int i = 0; i < 20; ++i) {
    // The face moves up to frame 8 and then stands at x = 116, while the noise goes on changing.
    const TRenderedFace f = moving.At(std::min(i, 8));
    RenderFrame(frame, i, {f});
    locator.LocateFaces(frame);
    locator.SuppressOverlaps();
    const auto accepted = Accepted(locator);
    EXPECT_EQ(accepted.size(), 1u) << "frame " << i;
    EXPECT_EQ(Near(accepted, f), 1) << "frame " << i;
    // Frame 9 is the first to repeat the face's place, and the size check starts one frame later.
    if (i > 9) {
      // Only what was carried over: the candidates of the previous frame, nothing newly scanned.
      EXPECT_EQ(locator.GetFaces().size(), 1u) << "frame " << i;
    }
    tracks.Update(i * kFrameTime, locator.GetFaces());
  }
  EXPECT_EQ(tracks.CountedTotal(), 1);
}

} // namespace
