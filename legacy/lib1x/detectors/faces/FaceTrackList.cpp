/*
 * Follows faces from frame to frame and counts a track when it reaches three observations. Update
 * works in a fixed order: it drops tracks outside the window, extrapolates the rest to the new
 * time, pairs them greedily with the accepted candidates, starts tracks for the candidates left
 * over and then counts. New tracks go to the end of tracks_, so BeginActive and NextActive walk
 * backwards from the newest. Those two share a cursor into tracks_, so a walk should finish before
 * the next Update.
 */
#include "legacy/lib1x/detectors/faces/FaceTrackList.h"

#include <algorithm>
#include <cmath>

namespace NBase {

// The box is laid out in steps of one eleventh of the line from P0 to P1, so it turns and grows
// with the face. Points at (100, 50) and (133, 50) give steps of 3 pixels and corners from (94,
// 35) to (142, 89). The caller fills in the time.
TFaceObservation TFaceObservation::FromCandidate(const TFaceCandidate& k) {
  // 64-bit corners: the box of a hostile candidate wraps as 32-bit words instead of overflowing.
  const int64_t u = (static_cast<int64_t>(k.fineP1x) - k.fineP0x) / 11, v = (static_cast<int64_t>(k.fineP1y) - k.fineP0y) / 11;
  const int64_t dx = u, dy = v, nx = -v, ny = u;
  auto corner = [&](int64_t along, int64_t across) {
    return TFacePoint{static_cast<int32_t>(static_cast<uint32_t>(k.fineP0x + along * dx + across * nx)),
                      static_cast<int32_t>(static_cast<uint32_t>(k.fineP0y + along * dy + across * ny))};
  };
  TFaceObservation o{};
  o.c[0] = corner(-2, -5);
  o.c[1] = corner(14, -5);
  o.c[2] = corner(14, 13);
  o.c[3] = corner(-2, 13);
  const int64_t ix = (static_cast<int64_t>(k.fineP1x) - k.fineP0x) >> 16, iy = (static_cast<int64_t>(k.fineP1y) - k.fineP0y) >> 16;
  o.referenceLength = static_cast<int32_t>(std::trunc(std::sqrt(static_cast<double>(ix * ix + iy * iy))));
  o.genderClass = k.genderClass;
  o.genderScore = k.genderScore;
  o.age = k.age;
  o.time = 0;
  return o;
}

TFacePoint TFaceObservation::Centre() const {
  int64_t x = 0, y = 0;
  for (const TFacePoint& p : c) x += p.x, y += p.y;
  return TFacePoint{static_cast<int32_t>(x / 4), static_cast<int32_t>(y / 4)};
}

void TFaceTrack::Predict(int64_t now) {
  const int n = static_cast<int>(observations.size());
  if (n == 0) return;
  int64_t vx = 0, vy = 0, k = 0;
  // Averages the velocity over at most the last six steps between observations, in 16.16 pixels
  // per time unit: 3 pixels in 40 units give 196608 / 40 = 4915. Steps of zero duration are left
  // out, as they would divide by zero. With no step left the prediction is the last centre.
  for (int i = n - 2; i >= std::max(0, n - 7); --i) {
    const TFaceObservation& a = observations[static_cast<size_t>(i)];
    const TFaceObservation& b = observations[static_cast<size_t>(i + 1)];
    const int64_t dt = b.time - a.time;
    if (dt == 0) continue;
    const TFacePoint ca = a.Centre(), cb = b.Centre();
    vx += (static_cast<int64_t>(cb.x) - ca.x) / dt;
    vy += (static_cast<int64_t>(cb.y) - ca.y) / dt;
    ++k;
  }
  if (k > 0) vx /= k, vy /= k;
  const TFacePoint last = observations.back().Centre();
  // 32-bit time difference and products, wrapping.
  const uint32_t dt = static_cast<uint32_t>(now) - static_cast<uint32_t>(lastTime);
  predicted.x = static_cast<int32_t>(static_cast<uint32_t>(last.x) + dt * static_cast<uint32_t>(vx));
  predicted.y = static_cast<int32_t>(static_cast<uint32_t>(last.y) + dt * static_cast<uint32_t>(vy));
}

void TFaceTrack::UpdateStatistics() {
  const size_t count = observations.size();
  if (count == 0) return;
  uint64_t ages = 0;
  int64_t ones = 0, twos = 0;
  double scores = 0.0;
  for (const TFaceObservation& o : observations) {
    ages += static_cast<uint32_t>(o.age);
    if (o.genderClass == 1 || o.genderClass == 2) {
      (o.genderClass == 1 ? ones : twos) += 1;
      scores += o.genderScore / 65536.0;
    }
  }
  meanAge = static_cast<int32_t>(static_cast<uint32_t>(ages / count));
  // The mean score divides by the observations of class 1 or 2, the confidence below by all of
  // them. Classes 2, 2, 0, 0 give gender 2 with confidence 0.5 and a score averaged over two.
  meanGenderScore = ones + twos > 0 ? static_cast<float>(scores / static_cast<double>(ones + twos)) : 0.0f;
  if (ones > twos) gender = 1, genderConfidence = static_cast<float>(ones) / static_cast<float>(count);
  else if (twos > ones) gender = 2, genderConfidence = static_cast<float>(twos) / static_cast<float>(count);
  else gender = 0, genderConfidence = 0.5f;
}

void CFaceTrackList::Update(int64_t now, const std::vector<TFaceCandidate>& candidates) {
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                               [&](const TFaceTrack& t) { return now - t.lastTime > window_; }),
                tracks_.end());
  for (TFaceTrack& t : tracks_)
    if (now - t.lastTime <= window_) t.Predict(now);

  struct TPair {
    int candidate;
    int track; // -1: none
    float score;
  };
  std::vector<TPair> pairs;
  std::vector<TFaceObservation> observed(candidates.size());
  for (size_t ci = 0; ci < candidates.size(); ++ci) {
    if (candidates[ci].state != 0) continue;
    observed[ci] = TFaceObservation::FromCandidate(candidates[ci]);
    observed[ci].time = now;
    const TFacePoint c = observed[ci].Centre();
    for (size_t ti = 0; ti < tracks_.size(); ++ti) {
      const int64_t dt = now - tracks_[ti].lastTime;
      // A track already extended at this time is passed over: the score divides by dt, and a track
      // takes one observation per time.
      if (dt == 0 || dt > window_) continue;
      const int64_t dx = (static_cast<int64_t>(tracks_[ti].predicted.x) - c.x) >> 16;
      const int64_t dy = (static_cast<int64_t>(tracks_[ti].predicted.y) - c.y) >> 16;
      const float dist = std::trunc(std::sqrt(static_cast<float>(dx * dx + dy * dy)));
      const float dtf = static_cast<float>(dt);
      // For a positive dt this is (200 - dist) / (1000 * dt), above zero only within 200 pixels. A
      // distance of 100 scores 0.0025 after 40 time units and 0.00125 after 80.
      float score = dist * (-1.0f / dtf / 1000.0f) + 200.0f / dtf / 1000.0f;
      if (score < -10.0f) score = -10.0f;
      pairs.push_back({static_cast<int>(ci), static_cast<int>(ti), score});
    }
    // This entry is never chosen below, since -10 fails the bound, but it keeps the candidate in
    // the list when no track was scored against it.
    pairs.push_back({static_cast<int>(ci), -1, -10.0f});
  }

  for (;;) {
    int best = -1;
    for (size_t i = 0; i < pairs.size(); ++i)
      if (pairs[i].score > -10.0f && (best < 0 || pairs[i].score > pairs[static_cast<size_t>(best)].score)) best = static_cast<int>(i);
    if (best < 0 || !(pairs[static_cast<size_t>(best)].score > 0.0f)) break;
    const TPair chosen = pairs[static_cast<size_t>(best)];
    TFaceTrack& track = tracks_[static_cast<size_t>(chosen.track)];
    track.observations.push_back(observed[static_cast<size_t>(chosen.candidate)]);
    track.lastTime = now;
    track.UpdateStatistics();
    // Removing the other pairs of both sides keeps the pairing one to one.
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [&](const TPair& p) { return p.candidate == chosen.candidate || p.track == chosen.track; }),
                pairs.end());
  }

  // The pairs left belong to candidates no track took. Erasing all pairs of the front candidate
  // gives it a single track and lets the loop end.
  while (!pairs.empty()) {
    const int candidate = pairs.front().candidate;
    TFaceTrack track;
    track.observations.push_back(observed[static_cast<size_t>(candidate)]);
    track.id = nextId_++;
    track.lastTime = now;
    track.predicted = track.observations.front().Centre();
    track.UpdateStatistics();
    tracks_.push_back(std::move(track));
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const TPair& p) { return p.candidate == candidate; }),
                pairs.end());
  }
  CountNewFaces(now);
}

void CFaceTrackList::CountNewFaces(int64_t now) {
  // The flag stops a second count when this is called again with the same time.
  for (TFaceTrack& t : tracks_)
    if (t.lastTime == now && t.observations.size() == 3 && !t.counted) {
      ++countedTotal_;
      t.counted = true;
    }
}

bool CFaceTrackList::BeginActive(int64_t since) {
  iterationTime_ = since;
  cursor_ = static_cast<int32_t>(tracks_.size()) - 1;
  while (cursor_ >= 0 && tracks_[static_cast<size_t>(cursor_)].lastTime < since) --cursor_;
  return cursor_ >= 0;
}

bool CFaceTrackList::NextActive(const TFaceTrack*& track) {
  if (cursor_ < 0 || cursor_ >= static_cast<int32_t>(tracks_.size())) return false;
  // The pointer leads into tracks_ and holds until the next Update or Clear. The cursor moves on
  // to the next match at once; when false is returned, track is left untouched.
  track = &tracks_[static_cast<size_t>(cursor_)];
  --cursor_;
  while (cursor_ >= 0 && tracks_[static_cast<size_t>(cursor_)].lastTime < iterationTime_) --cursor_;
  return true;
}

} // namespace NBase
