#pragma once
// The measurements the stopped-vehicle decision of the traffic detector rests on: a figure's lane
// positions over time, their recent speed and the series of short-window speeds.
#include <cstdint>
#include <vector>

#include "legacy/lib1x/detectors/traffic/SpeedMeasure.h"

namespace NBase {

// Speed (m/s) over the samples less than 1000 ms before the newest: range of positions x 1000 over
// the span from the oldest of them; 0 for a span of (almost) nothing.
double RecentSpeed(const std::vector<TSpeedSample>& samples);
// (time, slope in m/ms) per sample: samples 0-4 share the fit over 0-4, later ones the fit over the
// five before them; a window whose times do not vary repeats the previous slope (0 at first).
std::vector<TSpeedSample> SpeedSeries(const std::vector<TSpeedSample>& samples);

} // namespace NBase
