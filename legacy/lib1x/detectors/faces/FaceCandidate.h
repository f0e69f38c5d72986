#pragma once
// One face found by the locator: its window's reference points before and after fine positioning,
// the verifier's and estimators' answers and whether it was kept.
#include <cstdint>

namespace NBase {

struct TFaceCandidate {
  int32_t filterScore = 0; // 16.16
  // Reference points in 16.16 full-resolution pixels.
  int32_t coarseP0x = 0, coarseP0y = 0, coarseP1x = 0, coarseP1y = 0;
  int32_t fineP0x = 0, fineP0y = 0, fineP1x = 0, fineP1y = 0;
  int32_t stageMovement[3] = {};
  int32_t verifyScore = 0; // 16.16
  int32_t genderClass = 0; // 0 undecided, 1 or 2
  int32_t genderScore = 0; // 16.16
  int32_t age = 0;
  // 0 accepted (or not yet judged), 1 rejected by verification, 2 suppressed as an overlap.
  int32_t state = 0;
};

} // namespace NBase
