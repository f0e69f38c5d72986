#pragma once
// Finds faces in gray frames with a cascade of small networks: a filter slid over pyramid levels,
// three fine-positioning stages, two verifiers and gender and age estimators. An optional motion
// filter scans only windows that changed and carries accepted faces to the next frame.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/lib1x/base/Profiler.h"
#include "legacy/lib1x/detectors/faces/FaceCandidate.h"
#include "legacy/lib1x/detectors/faces/NeuralNet.h"
#include "legacy/lib1x/image/ImageTransform.h"

namespace NBase {

class CKWData;

struct TNetWindow {
  std::unique_ptr<CNeuralNet> network;
  int32_t resx = 0, resy = 0;
  CKWImageTransform::TPoint tr0, tr1;
  int32_t normalization = 1;
  CKWImage sample;

  bool Loaded() const { return network && !network->IsEmpty(); }
  // The window's input count matches its size: resx x resy samples and three statistics.
  bool Fits() const;
};

struct TFacePositionStage {
  int32_t posCycle = 0;
  TNetWindow size;
  int32_t sizeMulMin = 0, sizeMulMax = 0;
  CKWImageTransform::TPoint sizePivot;
  TNetWindow rotation;
  CKWImageTransform::TPoint rotationPivot;
  int32_t rotationMin = 0, rotationMax = 0;
  TNetWindow shiftX;
  int32_t shiftXMin = 0, shiftXMax = 0;
  TNetWindow shiftY;
  int32_t shiftYMin = 0, shiftYMax = 0;
};

class CFaceLocator {
public:
  static constexpr int kLevels = 11;

  CFaceLocator();
  CFaceLocator(const CFaceLocator&) = delete;
  CFaceLocator& operator=(const CFaceLocator&) = delete;

  // Stores every key (a missing one as 0); false, with the reason in ConfigError(), for steps below
  // 1 or levels outside 0..10.
  bool LoadParameters(const CKWData& params);
  // Loads the windows in order and stops, false, at the first one missing; also false when a loaded
  // set cannot run (see ConfigError()).
  bool LoadNetworks(const CKWData& data);
  // Whether the configuration can run; LocateFaces refuses with ERange otherwise.
  bool Ready() const { return ConfigProblem() == nullptr; }
  const char* ConfigError() const;

  void LocateFaces(const CKWImage& frame);
  void SuppressOverlaps();
  const std::vector<TFaceCandidate>& GetFaces() const { return candidates_; }

  // The phase timings; written only here, never at destruction, and not through a link. False when
  // the path is a link or cannot be written.
  bool SaveProfile(const char* path) const;
  const CProfiler& Profiler() const { return profiler_; }

  // Read by the tests and the detector.
  const TNetWindow& FilterWindow() const { return filter_; }

private:
  const char* ConfigProblem() const;
  const char* NetworkProblem() const;
  void CreateMotionMap(int level);
  void FinePosition(TFaceCandidate& c);
  void Verify(TFaceCandidate& c);
  // Samples the window at the candidate's fine points and evaluates its network; output 0.
  int32_t RunWindow(TNetWindow& w, const TFaceCandidate& c);
  // Transforms the window's patch into its sample image and fills the network's inputs from it.
  void SampleInputs(TNetWindow& w, CNeuralNet& net);
  int32_t EvaluateSample(TNetWindow& w, CNeuralNet& net);
  void SetTransform(const TNetWindow& w, const TFaceCandidate& c);
  void MapFinePoints(const TNetWindow& w, TFaceCandidate& c) const;

  CProfiler profiler_;
  std::unique_ptr<CKWImageTransform> a_, b_;
  // The frames the two pyramids stand on, kept so the previous one outlives its caller's buffer.
  std::unique_ptr<CKWImage> frameA_, frameB_;
  bool enableMotionFilter_ = true;
  uint8_t motionFilterTreshold_ = 15;
  std::array<CKWImage, kLevels> motionMaps_;
  int32_t decLevelStart_ = 5, decLevelEnd_ = 3;
  TNetWindow filter_;
  int32_t filterTreshold_ = 58982;
  TNetWindow verify_;
  CNeuralNet ver2_;
  int32_t verifyTreshold_ = 58982;
  TFacePositionStage stages_[3];
  TNetWindow gender_;
  int32_t genderTreshold_ = 0;
  TNetWindow age_;
  std::vector<TFaceCandidate> candidates_;
  int32_t filterStepX_ = 1, filterStepY_ = 1;
  const char* paramsError_ = nullptr;
  const char* networksError_ = "no networks loaded";
};

} // namespace NBase
