#pragma once
// Rendered faces (light ovals with dark eye dots and a mouth bar) and non-faces over texture, and a
// filter and a verifier network trained on them at run time, written in their ".net" form. No real
// face networks exist; these make the locator find the faces the tests and benchmarks draw.
#include <cstdint>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/faces/TestNets_test.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace kwtest {

// A face by the midpoint between its eyes (full-resolution pixels), its eye distance and tilt.
struct TRenderedFace {
  double x = 0, y = 0;
  double eyeDistance = 20;
  double angle = 0; // radians
  int skin = 200, eyes = 40, mouth = 60;
};

// The trained windows: 20 x 20 samples with the eyes at (5, 7) and (15, 7), so a face of 20 px eye
// distance is found on level 1.
constexpr int kFaceWindow = 20;
constexpr int kFaceEye0X = 5, kFaceEye1X = 15, kFaceEyeY = 7;

// Gray waves and a fixed grain, the same at the same world position whatever the image; noise of
// +-noise grey levels from noiseSeed on top (0: none).
void RenderTexture(NBase::CKWImage& image, int width, int height, unsigned textureSeed, int worldX, int worldY,
                   unsigned noiseSeed = 0, int noise = 0);
void DrawFace(NBase::CKWImage& image, const TRenderedFace& face);
// A filled ellipse (blobs, plain ovals) and a filled rectangle, anti-aliased.
void DrawEllipse(NBase::CKWImage& image, double cx, double cy, double rx, double ry, double angle, int value);
void DrawRect(NBase::CKWImage& image, double x0, double y0, double x1, double y1, int value);

struct TTrainedFaceNets {
  TNetSpec filter, verifier;
};
// Trained once per process (about a second optimised, a few under the sanitisers).
const TTrainedFaceNets& TrainedFaceNets();

// Held-out samples for judging the nets: each window's network inputs and whether it shows a face
// where the network should accept it.
struct TFaceSample {
  std::vector<int32_t> inputs; // the network's layer 0, 8.8
  float target;                // 1 a face where expected, 0 none; between for near misses
};
std::vector<TFaceSample> FilterSamples(unsigned seed, int count);
std::vector<TFaceSample> VerifierSamples(unsigned seed, int count);

// The full network set: the trained filter, the trained verifier (also as the second verifier),
// positioning windows that run no cycles and gender and age regressors answering mid-range.
NBase::CKWData TrainedNetworkSet();
// Levels 2 to 1 at step 1 with the trained networks' thresholds.
NBase::CKWData TrainedParameters(bool motionFilter);

} // namespace kwtest
