#pragma once
// The speed of one vehicle's passage: samples of lane position (m) over time (ms since the measured
// stretch began) are split into an early and a late subset, a straight line is fitted to each and
// the samples are reassigned to the nearer line until the split settles; the late line's slope is
// the passage speed. Lines of nearly the same direction count as one line through all samples.
#include <cstdint>
#include <string>
#include <vector>

namespace NBase {

struct TSpeedSample {
  double x = 0; // ms since the first sample of the stretch
  double y = 0; // lane position, m
};

// lane position = a t + b, a in metres per millisecond.
struct TSpeedLine {
  double a = 0, b = 0;
  double SpeedKmPerH() const;
};

class TSpeedMeasure {
public:
  static constexpr int kMaxIterations = 20;

  int64_t id = 0;
  std::vector<TSpeedSample> samples;
  std::vector<TSpeedSample> first, second;
  TSpeedLine line1, line2;
  double speed1 = 0, speed2 = 0;
  bool invalid = false;
  std::string text;

  // Fits the lines; restartTimes are the history times that carry the restart flag (an unsettled
  // split over a restart is not trusted). Returns -1 for an invalid measure, else the late line's
  // speed in km/h truncated.
  int32_t Fit(const std::vector<int64_t>& restartTimes);
};

// Least squares on doubles; false (line untouched but a = b = 0 below two samples) when the times
// do not vary.
bool FitSpeedLine(TSpeedLine& line, const std::vector<TSpeedSample>& samples);

} // namespace NBase
