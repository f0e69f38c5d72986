/*
 * Decides from a figure's history of boxes and centroids whether it has moved convincingly enough
 * to count as tracked. CTrackedRuleSet hands one configuration tree to its rules, then runs them
 * in a fixed order over a view of the history, oldest item first, and stops at the first that
 * fails; the last one runs only with a configured calibrator. Rules are stateful: a disabled rule
 * returns early and leaves its earlier verdict standing, and the speed rule's totals grow from
 * call to call. MakeRuleConfiguration builds the tree that the rules read from the tracker's own
 * settings.
 */
#include "legacy/lib2x/tracker/TrackedRules.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/Calibrator.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"

namespace ynq::tracker {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Clamps instead of wrapping, so a coordinate or distance that is too large sticks at the 32-bit
// limit and keeps its sign.
int32_t Narrow(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// The difference of the low 32 bits of two times, as 32-bit arithmetic gives it.
int32_t Low32Difference(int64_t a, int64_t b) {
  // The unsigned subtraction wraps without undefined behaviour. A difference of 2^31 ms, nearly 25
  // days, comes out negative.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
}

int64_t Squared(int64_t dx, int64_t dy) { return dx * dx + dy * dy; }

bool ConfiguredCalibrator(const CCalibrator2D* calibrator) {
  if (calibrator == nullptr)
    return false;
  // The lock covers just this query; it is released before the caller acts on the answer.
  CAutoLock lock(&calibrator->Mutex());
  return calibrator->IsConfigured();
}

// The cached ground position of an item's centroid or smoothed centroid, else the calibrator's.
bool GroundOf(const TFigureHistoryItem& item, bool smoothed, const CCalibrator2D* calibrator, int32_t frameWidth,
              TCPoint<int32_t>& out) {
  // Once the ground points are computed the calibrator is not asked again, even when the cached
  // point is marked invalid. The caller must then ignore `out`.
  if (item.groundComputed) {
    out = smoothed ? item.smoothedGround : item.ground;
    return smoothed ? item.smoothedGroundValid : item.groundValid;
  }
  return PixelToGround16(calibrator, frameWidth, smoothed ? item.sx : item.cx, smoothed ? item.sy : item.cy, out);
}

// Gives -1 when the key is absent. The speed rule takes that as switched off, and the angle rule
// does so for any negative value.
int64_t TopLevelTimeToTrack(const CRefData& configuration) {
  int64_t value = -1;
  configuration->GetInt64(Token("MinTimeToTrackAFigureMS"), value, -1);
  return value;
}

// std::clock counts processor time rather than elapsed time, in millionths of a second on POSIX
// systems.
double Seconds(std::clock_t from) { return double(std::clock() - from) / 1000000.0; }

} // namespace

void CTrackedRuleEngine::SetMessage(const char* format, ...) {
  char buffer[1024] = {};
  va_list args;
  va_start(args, format);
  // Longer texts are cut to 1023 characters and still end in a zero.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  message_ = buffer;
}

// Picks the newest item that is at least three windows older than `newest`, or index 0 when there
// is none, which keeps the whole history. With a window of 1000, newest 10000 and times 6000,
// 6900, 7100 and 10000 the limit is 7000, so the result is index 1. Times must rise with the
// index.
void CTrackedRuleEngine::FindWindowBegin(const THistoryView& items, int64_t window, int64_t newest) {
  begin_index_ = 0;
  const int count = static_cast<int>(items.size());
  if (count < 2)
    return;
  for (int i = count - 1; i >= 1; --i)
    if (newest - items[size_t(i)]->time >= 3 * window) {
      begin_index_ = i;
      return;
    }
}

// An absent or empty tree gives false, on which the Configure methods return before they read
// `Enabled`, so the rule keeps the values it had.
bool CTrackedRuleEngine::RuleTree(const CRefData& configuration, const char* name, CRefData& tree) {
  const CRefData inner = configuration->GetRefData(Token("InnerRuleParameters"));
  return inner->FindRefData(Token(name), tree) && tree->Count() > 0;
}

// Lived enough.

void CLivedEnoughRule::Configure(const CRefData& configuration) {
  time_to_track_ = TopLevelTimeToTrack(configuration);
  // The limit is cut to its low 32 bits just as the age is, so both sides of the comparison in
  // Evaluate have the same width.
  time_to_track32_ = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(time_to_track_)));
}

void CLivedEnoughRule::Evaluate(const THistoryView& items, int64_t firstSeen, int64_t now) {
  SetMessage(" ");
  // Exactly MinFrameToTrack() items are still too few here.
  if (static_cast<int>(items.size()) <= MinFrameToTrack()) {
    passed_ = false;
    return;
  }
  last_age_ = Low32Difference(now, firstSeen);
  passed_ = last_age_ >= time_to_track32_;
  if (!passed_)
    return;
  // Walks back from the newest item through the last time_to_track_ milliseconds; one item with no
  // groups in that span fails the figure. With 213 ms and now at 10000, the items later than 9787
  // are looked at. Older gaps do no harm.
  for (auto it = items.rbegin(); it != items.rend() && now - (*it)->time < time_to_track_; ++it)
    if ((*it)->groupCount == 0) {
      passed_ = false;
      SetMessage("Item found without primitives");
      return;
    }
}

// Moved enough.

void CMovedEnoughRule::Configure(const CRefData& configuration, const CCalibrator2D* calibrator, int32_t frameWidth) {
  calibrator_ = calibrator;
  frame_width_ = frameWidth;
  // The setting is in twentieths: 800 gives a factor of 40, and the 40 written by
  // MakeRuleConfiguration gives 2.
  moving_factor_ = static_cast<int32_t>(configuration->GetInt(Token("MovingFactorToTrackAFigure"), 800) / 20.0);
  float metres = -1;
  configuration->GetFloat(Token("MeterToTrackAFigure"), metres, -1.0f);
  const int32_t m = static_cast<int32_t>(metres);
  // Holds a squared distance in whole metres, or -1, which sends Evaluate to the image method. The
  // fraction is dropped and anything else below one metre counts as one: 2.0 gives 4, 0.5 gives 1.
  min_move_ = m == -1 ? -1 : std::max(m, 1) * std::max(m, 1);
}

bool CMovedEnoughRule::Calibrated() const { return ConfiguredCalibrator(calibrator_) && min_move_ > 0; }

void CMovedEnoughRule::Evaluate(const THistoryView& items) {
  const int count = static_cast<int>(items.size());
  if (Calibrated()) {
    passed_ = false;
    if (count < MinFrameToTrack()) {
      SetMessage("Not enough items");
      return;
    }
    TCPoint<int32_t> reference;
    bool found = false;
    // Distances are measured from the oldest item that has a valid ground point, not simply from
    // the oldest item.
    for (const TFigureHistoryItem* item : items)
      if (GroundOf(*item, false, calibrator_, frame_width_, reference)) {
        found = true;
        break;
      }
    if (!found) {
      SetMessage("Not found valid calibration info");
      return;
    }
    last_distance_ = 0;
    // Both of the last two items must be far enough away, so a single jump in the newest one does
    // not pass.
    for (int i = count - 2; i < count; ++i) {
      TCPoint<int32_t> p;
      if (!GroundOf(*items[size_t(i)], false, calibrator_, frame_width_, p)) {
        SetMessage("invalid distance measuring");
        return;
      }
      const int64_t dx = int64_t(reference.x) - p.x, dy = int64_t(reference.y) - p.y;
      // The shift leaves a square in sixteenths, which is why the limit is multiplied by 16. For
      // two metres min_move_ is 4 and the limit 64: an offset of 32 ground units gives 1024 >> 4 =
      // 64 and passes, 31 gives 60 and fails.
      last_distance_ = Narrow(((dx * dx) >> 4) + ((dy * dy) >> 4));
      if (last_distance_ < int64_t(min_move_) * 16) {
        SetMessage("Distance is not long enough");
        return;
      }
    }
    passed_ = true;
    SetMessage("Can be tracked %3.1f/%3d", last_distance_ * 0.0625, min_move_);
    return;
  }
  // The image method: how long the smoothed centroid stays out of the oldest box, grown around
  // its centre by the moving factor.
  SetMessage("out of box counter method");
  passed_ = false;
  if (count == 0)
    return;
  const TFigureHistoryItem& first = *items.front();
  // Half sizes, so each side moves out by the factor times half the box. A box from 100 to 140
  // with factor 2 grows to 60 to 180.
  const int64_t hw = (int64_t(first.right) - first.left) / 2, hh = (int64_t(first.bottom) - first.top) / 2;
  TFigureHistoryItem grown;
  grown.left = Narrow(first.left - hw * moving_factor_);
  grown.top = Narrow(first.top - hh * moving_factor_);
  grown.right = Narrow(first.right + hw * moving_factor_);
  grown.bottom = Narrow(first.bottom + hh * moving_factor_);
  // Items outside add one and items inside take one away, down to 0, so a short excursion is
  // forgotten. Out, out, in, out, out, out counts 1, 2, 1, 2, 3, 4 and passes.
  int counter = 0;
  for (const TFigureHistoryItem* item : items)
    counter = grown.BoxContains(item->sx, item->sy) ? std::max(counter - 1, 0) : counter + 1;
  passed_ = counter > 3;
}

// Steady speed.

void CSpeedRatioRule::Configure(const CRefData& configuration) {
  time_to_track_ = TopLevelTimeToTrack(configuration);
  CRefData tree;
  if (!RuleTree(configuration, "SpeedRatioRule", tree))
    return;
  time_window_multiplier_ = tree->GetInt(Token("TimeWindowMultiplier"), 2);
  speed_ratio_limit2_ = tree->GetInt(Token("SpeedRatioLimit2"), 16);
  big_jump_limit_ = tree->GetInt(Token("BigJumpLimit"), 8);
  enabled_ = tree->GetBool(Token("Enabled"), false);
}

void CSpeedRatioRule::Evaluate(const THistoryView& items) {
  // Leaves passed_ as it was.
  if (time_to_track_ == -1 || !enabled_)
    return;
  const int count = static_cast<int>(items.size());
  if (count == 0) {
    passed_ = false;
    return;
  }
  FindWindowBegin(items, int64_t(TimeWindowMultiplier()) * time_to_track_, items.back()->time);
  if (count - begin_index_ < MinFrameToTrack()) {
    passed_ = false;
    return;
  }
  // Speeds in 64 bits: the squared step times 65536 leaves 32 bits for steps above 181 pixels.
  int64_t fastest = 0, slowest = 0;
  // These point at items of the caller's history, so they are good only as long as those items
  // live.
  fastest_ = slowest_ = nullptr;
  int64_t fastDx = 0, fastDy = 0, fastDt = 0;
  for (int i = begin_index_; i + 1 < count; ++i) {
    const TFigureHistoryItem& a = *items[size_t(i)];
    const TFigureHistoryItem& b = *items[size_t(i + 1)];
    const int64_t dx = int64_t(b.cx) - a.cx, dy = int64_t(b.cy) - a.cy;
    const int64_t dt = Low32Difference(b.time, a.time);
    // The totals are not cleared between calls, so the averages below also cover earlier
    // evaluations. Steps without movement count here, though they are skipped for the extremes.
    x_total_.sum += std::llabs(dx);
    ++x_total_.count;
    y_total_.sum += std::llabs(dy);
    ++y_total_.count;
    t_total_.sum += std::llabs(dt);
    ++t_total_.count;
    const int64_t d2 = Squared(dx, dy);
    // A zero time step would divide by zero below, and a standing step would make the slowest
    // speed 0, which no fastest speed could satisfy.
    if (d2 == 0 || dt == 0)
      continue;
    // The squared speed in 1/65536 units: a step of 3 and 4 pixels in 40 ms gives 25 * 65536 /
    // 1600 = 1024.
    const int64_t s = d2 * 65536 / (dt * dt);
    if (fastest_ == nullptr || s > fastest) {
      fastest = s;
      fastest_ = &b;
      fastDx = dx;
      fastDy = dy;
      fastDt = dt;
    }
    if (slowest_ == nullptr || s < slowest) {
      slowest = s;
      slowest_ = &b;
    }
  }
  // No step had both movement and a time difference, so there is no speed to compare.
  if (fastest_ == nullptr || slowest_ == nullptr) {
    passed_ = false;
    return;
  }
  // The average step of all steps seen; an average time step of 0 (steps under a millisecond)
  // counts as 1 ms instead of dividing by zero.
  const int64_t jx = std::llabs(fastDx) * 65536 / std::llabs(fastDt), jy = std::llabs(fastDy) * 65536 / std::llabs(fastDt);
  const int64_t t = std::max<int64_t>(t_total_.sum / std::max<int64_t>(t_total_.count, 1), 1);
  const int64_t ax = x_total_.sum / std::max<int64_t>(x_total_.count, 1) * 65536 / t;
  const int64_t ay = y_total_.sum / std::max<int64_t>(y_total_.count, 1) * 65536 / t;
  // Both axes must jump. An average step below one pixel truncates to 0, which makes that axis's
  // test true, so for purely horizontal movement x alone decides.
  const bool bigJump = jx >= big_jump_limit_ * ax && jy >= big_jump_limit_ * ay;
  // The limit applies to squared speeds: 16 allows the fastest step to be just under four times as
  // fast as the slowest.
  passed_ = fastest < int64_t(speed_ratio_limit2_) * slowest && !bigJump;
}

// Leaving the largest box.

void COutOfBiggestBoxRule::Configure(const CRefData& configuration) {
  time_to_track_ = TopLevelTimeToTrack(configuration);
  CRefData tree;
  if (!RuleTree(configuration, "OutOfBiggestBoxRule", tree))
    return;
  run_from_the_very_beginning_ = tree->GetInt(Token("RunFromTheVeryBeginning"), 1) != 0;
  time_window_multiplier_ = tree->GetInt(Token("TimeWindowMultiplier"), 3);
  enabled_ = tree->GetBool(Token("Enabled"), false);
}

void COutOfBiggestBoxRule::Evaluate(const THistoryView& items) {
  if (!enabled_)
    return;
  passed_ = false;
  const int count = static_cast<int>(items.size());
  if (count == 0)
    return;
  auto area = [](const TFigureHistoryItem& i) {
    const int64_t w = int64_t(i.right) - i.left, h = int64_t(i.bottom) - i.top;
    return w > 0 && h > 0 ? w * h : 0;
  };
  // The strict comparison below keeps the oldest of equally large boxes. Boxes with no width or
  // height count as area 0.
  int largest = 0;
  for (int i = 1; i < count; ++i)
    if (area(*items[size_t(i)]) > area(*items[size_t(largest)]))
      largest = i;
  const TFigureHistoryItem& box = *items[size_t(largest)];
  // One smoothed centroid outside the largest box is enough. Without the run from the beginning
  // just the items after that box count, so a figure whose newest box is the largest fails.
  for (int i = run_from_the_very_beginning_ ? 0 : largest + 1; i < count; ++i)
    if (!box.BoxContains(items[size_t(i)]->sx, items[size_t(i)]->sy)) {
      passed_ = true;
      return;
    }
}

// Coming back to an earlier place.

void CAngleRule::Configure(const CRefData& configuration) {
  time_to_track_ = TopLevelTimeToTrack(configuration);
  CRefData tree;
  if (!RuleTree(configuration, "AngleRule", tree))
    return;
  time_window_multiplier_ = tree->GetInt(Token("TimeWindowMultiplier"), 4);
  close_rad_multi_ = tree->GetInt(Token("CloseRadMulti"), 12);
  far_rad_multi_ = tree->GetInt(Token("FarRadMulti"), 12);
  // The setting is in tenths of a second: 12 gives 1200 ms.
  time_limit_ = Narrow(int64_t(tree->GetInt(Token("TimeLimit"), 12)) * 100);
  enabled_ = tree->GetBool(Token("Enabled"), false);
}

void CAngleRule::Evaluate(const THistoryView& items) {
  if (time_to_track_ < 0) {
    SetMessage("time_to_track_ < 0");
    return;
  }
  if (!enabled_) {
    SetMessage("not enabled");
    return;
  }
  const int count = static_cast<int>(items.size());
  if (count < MinFrameToTrack()) {
    passed_ = false;
    SetMessage("size < MinFrameToTrack()");
    return;
  }
  window_ = Narrow(int64_t(TimeWindowMultiplier()) * time_to_track_);
  FindWindowBegin(items, window_, items.back()->time);
  // Reaches further back than the window if it holds too few items. The size check above keeps the
  // index from going below 0.
  while (count - begin_index_ < MinFrameToTrack())
    --begin_index_;
  if (begin_index_ < 0) {
    passed_ = false;
    SetMessage("begin_index_ < 0");
    return;
  }
  // The average step is taken over the whole history, not just the window searched below.
  int64_t sx = 0, sy = 0;
  for (int i = 0; i + 1 < count; ++i) {
    sx += std::llabs(int64_t(items[size_t(i + 1)]->sx) - items[size_t(i)]->sx);
    sy += std::llabs(int64_t(items[size_t(i + 1)]->sy) - items[size_t(i)]->sy);
  }
  const int64_t ax = sx / (count - 1), ay = sy / (count - 1);
  average_step2_ = Squared(ax, ay);
  // The radii follow the figure's own pace. Average steps of 3 and 4 pixels give 25; a close
  // factor of 2 makes 100, a radius of 10 pixels, and a far factor of 8 makes 1600, a radius of
  // 40. If both averages truncate to 0, no pair counts as close and the rule passes.
  close_radius2_ = int64_t(close_rad_multi_) * close_rad_multi_ * average_step2_;
  far_radius2_ = int64_t(far_rad_multi_) * far_rad_multi_ * average_step2_;
  auto d2 = [](const TFigureHistoryItem& p, const TFigureHistoryItem& q) {
    return Squared(int64_t(p.sx) - q.sx, int64_t(p.sy) - q.sy);
  };
  for (int a = begin_index_, i = 0; a < count; ++a, ++i)
    for (int b = a + 1, j = 0; b < count; ++b, ++j) {
      const TFigureHistoryItem& A = *items[size_t(a)];
      const TFigureHistoryItem& B = *items[size_t(b)];
      // A and B must be far apart in time but close in place. The gap in items must also grow with
      // A's position in the window: for the third item i is 2, so B starts four items after it.
      if (j <= i || std::llabs(A.time - B.time) <= time_limit_ || d2(A, B) >= close_radius2_)
        continue;
      // An item between them that is far from either end means the figure went away and came back,
      // which fails the rule. The three items are kept in a_, b_ and c_.
      for (int c = a + 1; c < b; ++c) {
        const TFigureHistoryItem& C = *items[size_t(c)];
        if (d2(C, A) > far_radius2_ || d2(C, B) > far_radius2_) {
          a_ = &A;
          b_ = &B;
          c_ = &C;
          passed_ = false;
          SetMessage("close and far points found");
          return;
        }
      }
    }
  passed_ = true;
  SetMessage(" ");
}

// Path against displacement.

void CMLSRule::Configure(const CRefData& configuration, const CCalibrator2D* calibrator, int32_t frameWidth) {
  calibrator_ = calibrator;
  frame_width_ = frameWidth;
  SetMessage("Nothing interresting");
  CRefData tree;
  if (!RuleTree(configuration, "MLSRule", tree))
    return;
  time_window_ = tree->GetInt(Token("TimeWindow"), 3000);
  tree->GetFloat(Token("RatioLimit"), ratio_limit_, 10.0f);
  tree->GetFloat(Token("TooBigMoveMulti"), too_big_move_multi_, 5.0f);
  enabled_ = tree->GetBool(Token("Enabled"), false);
}

void CMLSRule::Evaluate(const THistoryView& items) {
  if (!enabled_)
    return;
  // Without usable calibration there are no ground distances to judge, so the rule passes instead
  // of blocking the figure.
  if (calibrator_ == nullptr) {
    passed_ = true;
    SetMessage("No calibrator");
    return;
  }
  if (!ConfiguredCalibrator(calibrator_)) {
    passed_ = true;
    SetMessage("Calibrator not configured");
    return;
  }
  passed_ = false;
  const int count = static_cast<int>(items.size());
  if (count == 0) {
    SetMessage("not enough frame");
    return;
  }
  FindWindowBegin(items, time_window_, items.back()->time);
  // The path can start up to three windows back or more, but at least one full window of history
  // is needed.
  if (items.back()->time - items[size_t(begin_index_)]->time < time_window_) {
    SetMessage("not enough time");
    return;
  }
  if (count - begin_index_ < 3 || count < 3 || begin_index_ + 1 >= count) {
    SetMessage("not enough frame");
    return;
  }
  for (int i = begin_index_; i < count; ++i) {
    const TFigureHistoryItem& item = *items[size_t(i)];
    // A single item outside the valid area fails the figure. The cached flag stands in for the
    // calibrator where the ground points were computed already.
    const bool valid = item.groundComputed
                           ? item.smoothedGroundValid
                           : calibrator_->IsInValidArea({PixelToVirtual(item.sx, frame_width_),
                                                         PixelToVirtual(item.sy, frame_width_)});
    if (!valid) {
      SetMessage("out of valid area");
      return;
    }
  }
  SetMessage(" ");
  auto ground = [&](const TFigureHistoryItem& item) {
    TCPoint<int32_t> p;
    if (!GroundOf(item, true, calibrator_, frame_width_, p))
      p = {0, 0};
    return p;
  };
  path_length_ = 0;
  largest_step_ = 0;
  largest_item_ = nullptr;
  int64_t steps = 0;
  TCPoint<int32_t> previous = ground(*items[size_t(begin_index_)]);
  const TCPoint<int32_t> first = previous;
  for (int i = begin_index_ + 1; i < count; ++i) {
    const TCPoint<int32_t> p = ground(*items[size_t(i)]);
    const int64_t dx = std::llabs(int64_t(p.x) - previous.x), dy = std::llabs(int64_t(p.y) - previous.y);
    // Approximates the length without a square root: 3 and 4 give 5, 10 and 0 give 10, 10 and 10
    // give 15 where the exact value is 14.1.
    const int64_t length = (dx + dy + std::max(dx, dy)) / 2;
    path_length_ += length;
    if (largest_item_ == nullptr || length > largest_step_) {
      largest_step_ = length;
      largest_item_ = items[size_t(i)];
    }
    ++steps;
    previous = p;
  }
  // Compares the largest step with the average step, multiplied out so that a path of length 0
  // needs no division. With a limit of 5 and 30 steps adding up to 60, a step longer than 10
  // fails.
  if (double(largest_step_) * double(steps) > double(too_big_move_multi_) * double(path_length_)) {
    SetMessage("Too big move found");
    return;
  }
  // After the loop `previous` holds the newest point.
  displacement2_ = Squared(int64_t(previous.x) - first.x, int64_t(previous.y) - first.y);
  // The squared form of path < 4 * ratio * displacement. With ratio 1.6 and a displacement of 10
  // the left side is about 4096, so a path of 60 (3600) passes and one of 65 (4225) fails. A
  // figure that ends where it began fails.
  passed_ = 16.0 * double(ratio_limit_) * double(ratio_limit_) * double(displacement2_) >
            double(path_length_) * double(path_length_);
}

// The set.

void CTrackedRuleSet::Configure(const CCalibrator2D* calibrator, int32_t frameWidth, const CRefData& configuration) {
  // The pointer is kept here and in two of the rules, so the calibrator must outlive their use of
  // it.
  calibrator_ = calibrator;
  frame_width_ = frameWidth;
  const CRefData tree = configuration ? configuration : CRefData();
  lived_.Configure(tree);
  moved_.Configure(tree, calibrator, frameWidth);
  speed_ratio_.Configure(tree);
  out_of_biggest_box_.Configure(tree);
  angle_.Configure(tree);
  mls_.Configure(tree, calibrator, frameWidth);
}

bool CTrackedRuleSet::Evaluate(const TFigureHistory& history, int64_t firstSeen, int64_t now, CDrawLogMsg& log) {
  const std::clock_t start = std::clock();
  // The view holds pointers into `history`, which spares copying the items for the rules.
  THistoryView items;
  items.reserve(history.size());
  for (const TFigureHistoryItem& item : history)
    items.push_back(&item);

  lived_.Evaluate(items, firstSeen, now);
  if (!lived_.Passed()) {
    log.Printf("[%3.3fM]Live: %s\n", Seconds(start), lived_.Message().c_str());
    return false;
  }
  moved_.Evaluate(items);
  if (!moved_.Passed()) {
    log.Printf("[%3.3fM]Moved enough:", Seconds(start));
    log.Printf("  %s", moved_.Message().c_str());
    return false;
  }
  log.Printf("  %s", moved_.Message().c_str());
  speed_ratio_.Evaluate(items);
  if (!speed_ratio_.Passed()) {
    log.Printf("SPI\n");
    return false;
  }
  out_of_biggest_box_.Evaluate(items);
  if (!out_of_biggest_box_.Passed()) {
    log.Printf("OBB\n");
    return false;
  }
  angle_.Evaluate(items);
  if (!angle_.Passed()) {
    log.Printf("[%3.3fM]FCK\n", Seconds(start));
    return false;
  }
  // Asked anew on each call, so the rule joins in as soon as the calibrator is configured.
  if (ConfiguredCalibrator(calibrator_)) {
    // A second clock, so that the log shows this rule's own time beside the total.
    const std::clock_t mls = std::clock();
    mls_.Evaluate(items);
    if (!mls_.Passed()) {
      log.Printf("[%3.3f]MLS [%3.3f]\n", Seconds(start), Seconds(mls));
      return false;
    }
  }
  log.Printf("[%3.3f]Tracked\n", Seconds(start));
  return true;
}

// The rule presets.

namespace {

CRefData Rule(std::initializer_list<std::pair<const char*, int>> ints, bool enabled,
              std::initializer_list<std::pair<const char*, float>> floats = {}) {
  CRefData tree;
  for (auto [key, value] : ints)
    tree->AddInt(Token(key), value);
  for (auto [key, value] : floats)
    tree->AddFloat(Token(key), value);
  // Written even when false, because the rules take a missing key as disabled and ignore an empty
  // tree.
  tree->AddBool(Token("Enabled"), enabled);
  return tree;
}

// The strict preset enables the angle, box and path rules; the other disables them. The speed rule
// is off in both.
CRefData MakePreset(bool strict) {
  CRefData preset;
  preset->AddRefData(Token("SpeedRatioRule"),
                     Rule({{"TimeWindowMultiplier", 4}, {"SpeedRatioLimit2", 11}, {"BigJumpLimit", 11}}, false));
  if (strict) {
    preset->AddRefData(
        Token("AngleRule"),
        Rule({{"TimeWindowMultiplier", 1}, {"TimeLimit", 1}, {"CloseRadMulti", 2}, {"FarRadMulti", 8}}, true));
    preset->AddRefData(Token("OutOfBiggestBoxRule"),
                       Rule({{"TimeWindowMultiplier", 1}, {"RunFromTheVeryBeginning", 1}}, true));
    preset->AddRefData(Token("MLSRule"),
                       Rule({{"TimeWindow", 1000}}, true, {{"RatioLimit", 1.6f}, {"TooBigMoveMulti", 2.7f}}));
  } else {
    preset->AddRefData(Token("AngleRule"), Rule({{"TimeWindowMultiplier", 4}, {"Vfar", 2}, {"RadMulti", 10}}, false));
    preset->AddRefData(Token("OutOfBiggestBoxRule"),
                       Rule({{"TimeWindowMultiplier", 1}, {"RunFromTheVeryBeginning", 0}}, false));
    // The tree still holds `Enabled`, so it is not empty and CMLSRule::Configure reads the false
    // instead of returning early with its old state.
    preset->AddRefData(Token("MLSRule"), Rule({}, false));
  }
  return preset;
}

// Built once a process (thread-safe local statics) and handed out as copies, so that no caller
// changes what the next one gets.
const CRefData& Preset(bool strict) {
  static const CRefData off = MakePreset(false);
  static const CRefData strictPreset = MakePreset(true);
  return strict ? strictPreset : off;
}

} // namespace

void MakeRuleConfiguration(const CRefData& trackerConfiguration, CRefData& ruleConfiguration) {
  const CRefData tracker = trackerConfiguration ? trackerConfiguration : CRefData();
  // Writes a value even when the tracker has none, so the rules that treat -1 as switched off stay
  // usable.
  ruleConfiguration->AddInt64(Token("MinTimeToTrackAFigureMS"), tracker->GetInt(Token("MinTimeToTrackMs"), 213));
  ruleConfiguration->AddInt(Token("MovingFactorToTrackAFigure"), 40);
  float metres = 2.0f;
  tracker->GetFloat(Token("MeterToTrack"), metres, 2.0f);
  // The default of 2 becomes a squared limit of 4 in CMovedEnoughRule.
  ruleConfiguration->AddFloat(Token("MeterToTrackAFigure"), metres);
  const CStr filtering = tracker->GetString(Token("TrackFiltering"), "off");
  // Any text other than exactly "strict", or no setting, gives the preset with the inner rules
  // off.
  ruleConfiguration->AddRefData(Token("InnerRuleParameters"), Preset(std::string(filtering.c_str()) == "strict")->Clone());
}

} // namespace ynq::tracker
