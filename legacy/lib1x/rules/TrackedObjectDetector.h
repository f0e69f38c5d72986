#pragma once
// The base of the rules that judge the figures of the 1.x tracker: the tracker they read (not
// owned), the accepted object types, the per-figure violation timer of the direction and entry
// rules, and the conversions every rule makes of figure positions into virtual coordinates.
//
// A rule object is owned by one detector wrapper and called on the alarm manager's thread. Process
// holds the tracker's lock for its whole pass (released on every way out, exceptions included);
// Configure and SaveConfig take no lock.
#include <cstdint>
#include <map>
#include <set>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/rules/RuleGeometry.h"
#include "legacy/lib1x/tracker/VirtualTracker.h"

class CTrackedObjectDetector_base {
public:
  // A figure's violation record loses its accumulated time after this long without violating.
  static constexpr int64_t kViolationMemory = 2000;

  struct TViolationRecord {
    int64_t start = 0;
    int64_t last = 0;
    int64_t accumulated = 0;
    int64_t absence = 0;
    bool seen = false;
  };

  explicit CTrackedObjectDetector_base(NBase::NTracker::CTrackerInterface* tracker);
  CTrackedObjectDetector_base(const CTrackedObjectDetector_base&) = delete;
  CTrackedObjectDetector_base& operator=(const CTrackedObjectDetector_base&) = delete;
  virtual ~CTrackedObjectDetector_base();

  // One step over the tracker's current figures: the rule's report items go into out; true when the
  // rule's alarm condition holds in this call.
  virtual bool Process(NBase::CKWData& out, int64_t time) = 0;
  // Replaces the configuration (and the working state the rule names); false when it cannot be used
  // or the tracker is disabled.
  virtual bool Configure(const NBase::CKWData& config) = 0;
  virtual bool SaveConfig(NBase::CKWData& config) = 0;

  bool IsObjectTypeAccepted(int32_t code) const { return acceptedTypes_.empty() || acceptedTypes_.count(code) != 0; }
  const std::map<int64_t, TViolationRecord>& ViolationRecords() const { return violations_; }

protected:
  // "ObjectTypes": each string item logged and its code accepted; the set is cleared first.
  void ReadObjectTypes(const NBase::CKWData& config);
  // The names of the accepted codes in ascending order (code 0 as "").
  void WriteObjectTypes(NBase::CKWData& config) const;

  // Seen flags cleared; the previous call time starts at the first call.
  void BeginViolations(int64_t now);
  // The figure violates now: its record runs; returns its elapsed violation.
  int64_t Violate(int64_t id, int64_t now);
  // Records not seen stop, count their absence and go after kViolationMemory.
  void EndViolations(int64_t now);
  // min(elapsed / violation time, 1); 1 for a violation time of 0 or less.
  double AlarmPercent(int64_t elapsed) const;

  // The tracker's frame width, ERange (VirtualCoordinates_Impl) below 1.
  int32_t CheckedFrameWidth() const;
  static NBase::TKWPoint ToVirtual(const NBase::TKWPoint& pixel, int32_t width);
  static NBase::TKWRect ToVirtual(const NBase::TKWRect& pixel, int32_t width);
  static int32_t ToPixel(int64_t virtualValue, int32_t width);

  // A new nested tree of parent, filled in place (report lists are built without copies); a full
  // parent gives a scratch tree that goes nowhere.
  static NBase::CKWData& Nested(NBase::CKWData& parent, const char* name = "");

  // Points {"X", "Y"} of a list; count items are read (missing ones as (0, 0)), at most kMaxPoints.
  static constexpr int32_t kMaxPoints = 4096;
  static TRulePolygon ReadPoints(const NBase::CKWData& list, int32_t count);
  static void WritePoints(NBase::CKWData& out, const char* name, const TRulePolygon& points, const char* x = "X",
                          const char* y = "Y");

  std::map<int64_t, TViolationRecord> violations_;
  int32_t violationTime_ = 0;
  NBase::NTracker::CTrackerInterface* tracker_;
  std::set<int32_t> acceptedTypes_;
  int64_t previousCallTime_ = 0;
};
