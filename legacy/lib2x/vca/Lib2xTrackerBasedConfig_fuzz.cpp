// Any bytes as the configuration of an entry, intelligent-motion, direction, tripwire, people
// counter or heat-path object (masks, lines, types, colours, directions as any trees), then a scripted run of
// figures walking, hiding, losing their track and leaving: no configuration may crash the object,
// and no figure alarm may outlive its figure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/vca/ScriptedTracker_test.h"
#include "legacy/lib2x/vca/VCADirection.h"
#include "legacy/lib2x/vca/VCAEntry.h"
#include "legacy/lib2x/vca/VCAHeatPath.h"
#include "legacy/lib2x/vca/VCAPeopleCounter.h"
#include "legacy/lib2x/vca/VCATripwire.h"

namespace {

// Lets Drive call every object the same way; overload resolution prefers the non-template version
// below for the heat path, whose ProcessFigures takes no details.
template <class T>
void Step(T& object, ynq::CRefData& details) {
  object.ProcessFigures(details);
}
void Step(ynq::CVCAHeatPath& object, ynq::CRefData&) { object.ProcessFigures(); }

template <class T>
void Drive(T& object, ynq::test::CScriptedTracker& tracker, const ynq::CRefData& config, const uint8_t* data,
           size_t size) {
  int64_t now = 1000;
  tracker.SetTime(now);
  object.Configure(&tracker, config, now);
  const int w = tracker.GetFrameWidth(), h = tracker.GetFrameHeight();
  for (int frame = 0; frame < 40; ++frame) {
    // Time always moves forward, by 40 to 239 per frame, depending on the input byte.
    now += 40 + (size ? data[frame % size] % 200 : 0);
    tracker.SetTime(now);
    for (int64_t id = 2; id < 5; ++id) {
      const uint8_t b = size ? data[(frame * 3 + id) % size] : 0;
      // Figures 2, 3 and 4 leave at frames 32, 33 and 34, so the object still runs several frames
      // after the last one has gone.
      if (frame == 30 + id) {
        tracker.Remove(id);
        continue;
      }
      if (frame > 30 + id)
        continue;
      // x runs from -20 to w + 19, so boxes also cross the frame's edges. The added 40 keeps the
      // modulus above zero for a frame of width 0.
      const int x = (frame * (int(id) * 7) + b) % (w + 40) - 20;
      const int y = (int(id) * 37 + frame * (b % 5)) % (h + 40) - 20;
      ynq::tracker::CFigure& f = tracker.Place(id, x, y, x + 10 + b % 30, y + 20 + b % 40, b % 6, (b & 0x40) == 0);
      f.hidden_ = (b & 0x80) != 0 && frame % 7 == 0;
      f.shadow_class_ = b % 4;
    }
    ynq::CRefData details;
    Step(object, details);
  }
  ynq::CRefData back = object.GetConfig();
  for (int64_t id = 2; id < 5; ++id)
    tracker.Remove(id);
  tracker.SetTime(now + 40);
  ynq::CRefData details;
  // One more step with no figures gives the object its chance to drop remaining alarms before the
  // count is checked; abort makes a leftover one a fuzzer failure.
  Step(object, details);
  if (object.FiguresInAlarm() != 0)
    std::abort();
}

template <class T>
void Make(ynq::test::CScriptedTracker& tracker, const ynq::CRefData& config, const uint8_t* data, size_t size) {
  T object;
  Drive(object, tracker, config, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes select the object and the frame, and the rest is the configuration, which
  // may be empty.
  if (size < 2)
    return 0;
  const int kind = data[0] % 6;
  static constexpr int kWidths[4] = {320, 64, 1, 0};
  // For example, data[1] = 130 gives width 1, height 48 and a last argument of 2.
  ynq::test::CScriptedTracker tracker(kWidths[data[1] % 4], data[1] % 4 == 0 ? 240 : 48, 1 + data[1] / 128);
  std::vector<unsigned char> in(data + 2, data + size);
  ynq::CRefData config;
  try {
    config->LoadFromBuffer(in.data(), static_cast<int64_t>(in.size()));
  } catch (const ynq::CException&) {
    // A buffer that fails to load still drives the object, with a fresh tree in place of whatever
    // was loaded before the exception.
    config = ynq::CRefData();
  }
  using Runner = void (*)(ynq::test::CScriptedTracker&, const ynq::CRefData&, const uint8_t*, size_t);
  static constexpr Runner kRunners[6] = {Make<ynq::CVCAEntry>,    Make<ynq::CVCAIntelligentMotion>,
                                         Make<ynq::CVCADirection>, Make<ynq::CVCATripwire>,
                                         Make<ynq::CVCAPeopleCounter>, Make<ynq::CVCAHeatPath>};
  // The index relies on the table having as many entries as the modulus of `kind`. The whole input
  // is passed on, so the selector bytes also shape the motion.
  kRunners[kind](tracker, config, data, size);
  return 0;
}
