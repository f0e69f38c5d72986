// Every tracked-object rule under an arbitrary configuration and an arbitrary script of tracker
// updates (ids, boxes, tracked flags, types, times that may run backwards, a frame width that may be
// 0): no crash, hang or division by zero. The input is a data-tree form for the configuration (when
// it parses; otherwise a tree made of its first bytes), then a byte script of updates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/lib1x/rules/DirectionDetector.h"
#include "legacy/lib1x/rules/EntryDetector.h"
#include "legacy/lib1x/rules/NoStoppingDetector.h"
#include "legacy/lib1x/rules/PeopleCounter.h"
#include "legacy/lib1x/rules/RuleScene_test.h"
#include "legacy/lib1x/rules/SpeedingDetector.h"
#include "legacy/lib1x/rules/TripwireDetector.h"

namespace {

struct TReader {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int32_t Int(int32_t range) { return static_cast<int32_t>((Byte() << 8 | Byte()) % range) - range / 4; }
};

// A configuration of every key the rules read, from bytes.
NBase::CKWData MadeConfig(TReader& r) {
  NBase::CKWData config, coords, area, types;
  const int n = r.Byte() % 8;
  for (int i = 0; i < n; ++i) {
    NBase::CKWData p;
    p.AddInteger("X", r.Int(20000));
    p.AddInteger("Y", r.Int(20000));
    coords.AppendKWData(&p);
    area.AppendKWData(&p);
  }
  config.AddInteger("Num_coords", static_cast<int8_t>(r.Byte()));
  config.AddKWData("Coords", &coords);
  config.AddKWData("Stop_area", &area);
  const char* names[] = {"Human", "Vehicle", "SmallObject", "Other", "x"};
  if (r.Byte() & 1)
    types.AppendString(names[r.Byte() % 5]);
  config.AddKWData("ObjectTypes", &types);
  const char* directions[] = {"LeftToRight", "RightToLeft", "Both"};
  config.AddString("Direction", directions[r.Byte() % 3]);
  config.AddInteger("Violation_time", r.Int(3000));
  config.AddInteger("Stop_time", r.Int(4000));
  config.AddDouble("Target_deg", r.Int(1000));
  config.AddDouble("Max_delta_deg", r.Byte());
  config.AddInteger("Min_vec_length", r.Int(100));
  config.AddInt64("Time_to_avg", r.Int(5000));
  config.AddDouble("in_correction", r.Int(40) / 4.0);
  config.AddDouble("out_correction", r.Int(40) / 4.0);
  config.AddBoolean("Reset_enabled", r.Byte() & 1);
  config.AddInteger("Reset_hour", r.Byte() % 30);
  config.AddInteger("Reset_minute", r.Byte() % 70);
  return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16))
    return 0;
  static const bool quiet = [] {
    NBase::CreateEmptyKWData();
    NBase::EnableConsoleLines(false);
    return true;
  }();
  (void)quiet;
  TReader r{data, size};
  NBase::CKWData config;
  const size_t formSize = r.Byte() * 4u;
  if (formSize && formSize <= size - 1 && config.LoadFromBuffer(static_cast<int>(formSize), data + 1))
    r.at = 1 + formSize;
  else
    config = MadeConfig(r);

  rulescene::CHandClock clock(r.Byte() * 1000);
  rulescene::CSceneTracker tracker(1 + r.Byte() * 4, 1 + r.Byte() * 3);
  std::vector<std::unique_ptr<CTrackedObjectDetector_base>> rules;
  rules.push_back(std::make_unique<CTripwireDetector>(&tracker));
  rules.push_back(std::make_unique<CNoStoppingDetector>(&tracker));
  rules.push_back(std::make_unique<CSpeedingDetector>(&tracker));
  rules.push_back(std::make_unique<CPeopleCounter>(&tracker, false));
  rules.push_back(std::make_unique<CPeopleCounter>(&tracker, true));
  rules.push_back(std::make_unique<CDirectionDetector>(&tracker));
  rules.push_back(std::make_unique<CEntryDetector>(&tracker, true));
  rules.push_back(std::make_unique<CEntryDetector>(&tracker, false));
  for (auto& rule : rules) {
    rule->Configure(config);
    NBase::CKWData saved;
    rule->SaveConfig(saved);
  }
  int32_t time = r.Int(100000);
  const char* types[] = {"Human", "Vehicle", "SmallObject", "Other", ""};
  for (int step = 0; step < 200 && r.at < size; ++step) {
    const uint8_t op = r.Byte();
    time += (op & 0x80) ? -r.Byte() : r.Byte();
    clock.ms += r.Byte() * 10;
    clock.minute = r.Byte() % 1440;
    std::vector<rulescene::TBox> boxes;
    const int n = op % 5;
    for (int i = 0; i < n; ++i) {
      const int32_t x = r.Int(20000), y = r.Int(20000);
      boxes.push_back({r.Byte() % 6, x, y, x + r.Int(4000), y + r.Int(4000), (r.Byte() & 1) != 0, types[r.Byte() % 5]});
    }
    tracker.widthOverride = (op & 0x40) && (op & 0x20) ? -1 : 0;
    tracker.failingVectors = (op & 0x18) == 0x18;
    try {
      tracker.Step(time, boxes);
    } catch (const NBase::EException&) {
    }
    const uint64_t victim = r.Byte() % 6;
    if ((op & 4) && tracker.GetFigureList().Contains(victim))
      tracker.GetFigureList().Get(victim).killed = true;
    for (auto& rule : rules) {
      NBase::CKWData out;
      try {
        rule->Process(out, time);
      } catch (const NBase::EException&) {
        // A frame width below 1, or a failing tracker: a clean error, the tracker's lock free again.
        if (tracker.Count() != 0)
          __builtin_trap();
      }
    }
  }
  return 0;
}
