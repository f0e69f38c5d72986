#pragma once
// Face tracks from the accepted candidates of successive frames: greedy association by a score that
// prefers near and recently seen tracks, a face counted once at its track's third observation.
#include <cstdint>
#include <vector>

#include "legacy/lib1x/detectors/faces/FaceCandidate.h"

namespace NBase {

struct TFacePoint {
  int32_t x = 0, y = 0; // 16.16
};

struct TFaceObservation {
  TFacePoint c[4];         // the face box
  int32_t referenceLength; // whole pixels between the reference points
  int64_t time;
  int32_t genderClass, genderScore, age;

  static TFaceObservation FromCandidate(const TFaceCandidate& candidate);
  TFacePoint Centre() const;
};

struct TFaceTrack {
  int64_t lastTime = 0;
  TFacePoint predicted;
  std::vector<TFaceObservation> observations;
  int64_t id = 0;
  bool counted = false;
  int32_t gender = 0;
  int32_t meanAge = 0;
  float genderConfidence = 0.5f;
  float meanGenderScore = 0.0f;

  void Predict(int64_t now);
  void UpdateStatistics();
};

class CFaceTrackList {
public:
  static constexpr int64_t kAssociationWindow = 25000;

  // Tracks last seen more than the association window before now are dropped: they can be neither
  // extended nor reported again.
  void Update(int64_t now, const std::vector<TFaceCandidate>& candidates);
  void CountNewFaces(int64_t now);
  // Newest first, the tracks last seen at or after since.
  bool BeginActive(int64_t since);
  bool NextActive(const TFaceTrack*& track);

  int32_t CountedTotal() const { return countedTotal_; }
  const std::vector<TFaceTrack>& Tracks() const { return tracks_; }
  void Clear() { tracks_.clear(); }

private:
  std::vector<TFaceTrack> tracks_;
  int32_t cursor_ = -1;
  int64_t iterationTime_ = 0;
  int64_t window_ = kAssociationWindow;
  int64_t nextId_ = 0;
  int32_t countedTotal_ = 0;
};

} // namespace NBase
