/*
 * Turns the samples of one passage into a speed by fitting one or two straight lines of lane
 * position over time. Fit deals with short tracks first, trims the slow start, then alternates
 * between fitting both lines and sharing the samples out again. It shortens samples itself, and
 * the later steps work on the trimmed list.
 */
#include "legacy/lib1x/detectors/traffic/SpeedMeasure.h"

#include <cmath>
#include <cstdio>

#include "legacy/lib1x/base/Texts.h"

namespace NBase {

namespace {

// atan(1 / a) without dividing by a zero slope.
double InverseAtan(double a) {
  if (a == 0)
    return std::copysign(1.5707963267948966, a);
  return std::atan(1.0 / a);
}

double Distance2(const TSpeedLine& line, const TSpeedSample& s) {
  // The squared perpendicular distance. With a slope such as 0.02 the divisor is 1.0004, so it is
  // nearly the squared gap in metres.
  const double r = line.a * s.x - s.y + line.b;
  return r * r / (line.a * line.a + 1.0);
}

std::string Format(const char* format, const char* a, const char* b, const char* c, double d, const char* e, double f) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d, e, f);
  return text;
}

} // namespace

// Metres per millisecond times 3600 is km/h: 0.02 gives 72. The sign, and with it the direction of
// travel, is dropped.
double TSpeedLine::SpeedKmPerH() const { return std::fabs(a * 3600.0); }

bool FitSpeedLine(TSpeedLine& line, const std::vector<TSpeedSample>& samples) {
  double residual = 0;
  return GetLinearRegressionD(line.a, line.b, residual, samples);
}

int32_t TSpeedMeasure::Fit(const std::vector<int64_t>& restartTimes) {
  invalid = false;
  first.clear();
  second.clear();
  auto finishAsOne = [&] {
    FitSpeedLine(line1, samples);
    line2 = line1;
    speed1 = speed2 = line1.SpeedKmPerH();
  };
  if (samples.size() <= 3) {
    finishAsOne();
    second = samples;
    text = Format("%s(W:%s)|%s:%3.1f %s:%3.1f kmh", "small track", "Red", "Blue", speed1, "Red", speed2);
    return static_cast<int32_t>(speed2);
  }
  // A slow start (the first 300 ms) says little about the passage.
  const double origin = samples.front().x;
  while (samples.size() > 6 && samples.front().x - origin < 300)
    samples.erase(samples.begin());
  const size_t n = samples.size();
  // With 24 samples the first fit uses 0-7 and 16-23 and leaves the middle out; with 7 it uses 0-2
  // and 3-6.
  const size_t k = n >= 10 ? n / 3 : n / 2;
  const size_t m = n >= 10 ? 2 * (n / 3) : n / 2;
  first.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k));
  second.assign(samples.begin() + static_cast<std::ptrdiff_t>(m), samples.end());
  // About 0.0089 rad, or some 32 km/h between slopes of the same sign: 72 and 45 km/h merge into
  // one line, 72 and 36 stay two.
  const double threshold = std::fabs(std::atan(11.0 / 300.0) - std::atan(1.0 / 36.0));
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    FitSpeedLine(line1, first);
    FitSpeedLine(line2, second);
    first.clear();
    second.clear();
    for (const TSpeedSample& s : samples)
      (Distance2(line2, s) > Distance2(line1, s) ? first : second).push_back(s);
    if (std::fabs(InverseAtan(line1.a) - InverseAtan(line2.a)) < threshold) {
      const double before1 = line1.SpeedKmPerH(), before2 = line2.SpeedKmPerH();
      finishAsOne();
      first.clear();
      second.clear();
      char t[128];
      std::snprintf(t, sizeof t, "(DIFF small) |%3.1f/%3.1fkmh==> %3.1f ", before1, before2, speed2);
      text = t;
      return static_cast<int32_t>(speed2);
    }
  }
  if (second.size() > 2) {
    speed1 = line1.SpeedKmPerH();
    speed2 = line2.SpeedKmPerH();
    text = Format("%s(W:%s)|%s:%3.1f %s:%3.1f kmh", "overcount", "Red", "Blue", speed1, "Red", speed2);
    for (int64_t t : restartTimes)
      if (static_cast<double>(t) >= samples.front().x)
        invalid = true;
  } else {
    finishAsOne();
    char t[128];
    std::snprintf(t, sizeof t, "%s (ALL points)|%3.1f kmh", "overc st1<3", speed2);
    text = t;
  }
  return invalid ? -1 : static_cast<int32_t>(speed2);
}

} // namespace NBase
