#pragma once
// Scripted tracker histories for the rule tests: the library's virtual tracker fed one update tree
// per step (boxes in virtual coordinates of the frame width), with the few answers a test needs to
// change (disabled, a calibrator, a failing motion query), and a clock the test moves by hand.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/rules/RuleClock.h"
#include "legacy/lib1x/tracker/Console.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

namespace rulescene {

struct TBox {
  int64_t id;
  int32_t x1, y1, x2, y2; // virtual
  bool tracked = true;
  const char* type = "Human";
};

// A box of the given size centred on (x, y).
inline TBox At(int64_t id, int32_t x, int32_t y, int32_t w = 800, int32_t h = 1600, bool tracked = true,
               const char* type = "Human") {
  return {id, x - w / 2, y - h / 2, x + w / 2, y + h / 2, tracked, type};
}

// A list of {"X", "Y"} trees, as configurations hold points.
inline NBase::CKWData Points(const std::vector<NBase::TKWPoint>& points) {
  NBase::CKWData list;
  for (const auto& p : points) {
    NBase::CKWData item;
    item.AddInteger("X", p.x);
    item.AddInteger("Y", p.y);
    list.AppendKWData(&item);
  }
  return list;
}

inline NBase::CKWData UpdateTree(const std::vector<TBox>& boxes) {
  NBase::CKWData figures;
  for (const TBox& b : boxes) {
    NBase::CKWData box, item;
    box.AddInteger("X1", b.x1);
    box.AddInteger("X2", b.x2);
    box.AddInteger("Y1", b.y1);
    box.AddInteger("Y2", b.y2);
    item.AddInt64("ID", b.id);
    item.AddBoolean("Tracked", b.tracked);
    item.AddString("Type", b.type);
    item.AddKWData("BoundingBox", &box);
    figures.AppendKWData(&item);
  }
  NBase::CKWData info, data, root;
  info.AddKWData("Figures", &figures);
  data.AddKWData("TrackInfo", &info);
  root.AddKWData("Data", &data);
  return root;
}

class CSceneTracker : public NBase::NTracker::CVirtualTracker {
public:
  explicit CSceneTracker(int32_t width = 704, int32_t height = 576) : CVirtualTracker(width, height) {
    NBase::EnableConsoleLines(false);
  }
  void Step(int32_t time, const std::vector<TBox>& boxes) { UpdateFromKWData(UpdateTree(boxes), time); }

  bool IsDisabled() override { return disabled; }
  int32_t GetStatus() override { return status; }
  NBase::CGroundCalibrator* GetCalibrator() override { return calibrator; }
  int32_t GetFrameWidth() override { return widthOverride ? widthOverride : CVirtualTracker::GetFrameWidth(); }
  bool GetMotionVectorEx(int32_t& dx, int32_t& dy, int64_t id, int64_t span, int32_t minimumLength) override {
    if (failingVectors)
      throw NBase::EException("motion query failed");
    return CVirtualTracker::GetMotionVectorEx(dx, dy, id, span, minimumLength);
  }

  bool disabled = false;
  int32_t status = 2;
  bool failingVectors = false;
  int32_t widthOverride = 0;
  NBase::CGroundCalibrator* calibrator = nullptr;
};

// Installed for its lifetime.
class CHandClock : public CRuleClock {
public:
  explicit CHandClock(int64_t start = 100000) : ms(start) { previous_ = SetRuleClock(this); }
  ~CHandClock() override { SetRuleClock(previous_); }
  CHandClock(const CHandClock&) = delete;
  CHandClock& operator=(const CHandClock&) = delete;
  int64_t ProcessMilliseconds() override { return ms; }
  int32_t MinuteOfDay() override { return minute; }

  int64_t ms;
  int32_t minute = 0;

private:
  CRuleClock* previous_;
};

// Items of a list whose "Figure_id" is the id.
inline const NBase::CKWData* FigureItem(const NBase::CKWData& out, int64_t id, const char* list = "Figures") {
  const NBase::CKWData& figures = out.ReadKWData(list);
  for (int i = 0; i < figures.GetCount(); ++i)
    if (figures.GetKWDataAt(i).ReadInt64("Figure_id", -1) == id)
      return &figures.GetKWDataAt(i);
  return nullptr;
}

} // namespace rulescene
