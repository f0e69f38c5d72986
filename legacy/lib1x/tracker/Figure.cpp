/*
 * Keeps the state of one followed object and derives its outline and type from it. A tracker sets
 * the flags and times and appends history entries; the type vote reads them back. GetType answers
 * from a cache, so code that changes tracked, trackedSince, lastUpdate or the history must set
 * voteDirty afterwards. The free functions convert type names and virtual lines.
 */
#include "legacy/lib1x/tracker/Figure.h"

#include <atomic>
#include <climits>

namespace NBase {

const char* GetObjectTypeName(int32_t code) {
  switch (code) {
  case otOther: return "Other";
  case otHuman: return "Human";
  case otVehicle: return "Vehicle";
  case otSmallObject: return "SmallObject";
  default: return "";
  }
}

int32_t ParseObjectType(const std::string& text) {
  if (text == "SmallObject") return otSmallObject;
  if (text == "Vehicle") return otVehicle;
  if (text == "Human") return otHuman;
  if (text == "Other") return otOther;
  return otNone;
}

namespace NTracker {

namespace {
// Figures with automatic ids are made on the tracker's update path; atomic all the same, as two
// trackers may update on two threads.
std::atomic<int64_t> nextFigureId{1};
} // namespace

const TTrackPoint& TrackListAt(const TTrackList& history, int index) {
  if (index < 0 || static_cast<size_t>(index) >= history.size())
    return history.front();
  return history[static_cast<size_t>(index)];
}

CFigure::CFigure(int64_t figureId) {
  // Only the constructor draws on the counter: Init called directly with 0 stores 0. The virtual
  // tracker writes the reported id over an automatic one, so a host's id 0 stays 0.
  if (figureId == 0)
    figureId = nextFigureId.fetch_add(1);
  Init(figureId, {});
}

void CFigure::Init(int64_t figureId, const TPrimitiveList& given) {
  killed = tracked = false;
  lastUpdate = trackedSince = 0;
  trackerType = votedType = 0;
  working3 = 0;
  working5[0] = working5[1] = 0;
  voteDirty = true;
  intFilters[0].Init(10);
  intFilters[1].Init(10);
  intFilters[2].Init(15);
  intFilters[3].Init(15);
  working4[0] = working4[1] = 0;
  timers.timeout = 4000;
  doubleFilters[0].Init(10);
  doubleFilters[1].Init(10);
  id = figureId;
  primitives = given;
  RebuildOutline();
  // A new figure goes from 0 to -1, a second Init makes it -2, and a positive count falls back to
  // 0.
  signedCounter = signedCounter < 1 ? signedCounter - 1 : 0;
}

// Merges greedily: each round joins the pending polygon nearest to the outline built so far.
// Without primitives the existing points stay and are pulled towards their centre, so a further
// call pulls them again.
void CFigure::RebuildOutline() {
  if (!primitives.empty()) {
    outline.points.clear();
    outline.Reset();
    std::vector<TPrimitive*> pending;
    for (TPrimitive& p : primitives)
      pending.push_back(&p);
    while (!pending.empty()) {
      outline.UpdateBounds();
      size_t best = 0;
      int bestDistance = 0;
      for (size_t i = 0; i < pending.size(); ++i) {
        // A primitive without a polygon counts as farthest, so it is picked after the real ones
        // and erased without a join.
        const int d = pending[i]->polygon ? GetPolygonDistance2(*pending[i]->polygon, outline) : INT_MAX;
        if (i == 0 || d < bestDistance)
          best = i, bestDistance = d;
      }
      if (const CPolygon* polygon = pending[best]->polygon)
        polygon->Join(outline);
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(best));
    }
    outline.Simplify();
  } else {
    TKWPoint centre;
    outline.UpdateBounds();
    outline.GetCenter(centre);
    outline.PullTowards(256, centre);
  }
  outline.UpdateBounds();
}

TKWPoint CFigure::GetCenter() const {
  TKWPoint c;
  outline.GetCenter(c);
  return c;
}

TKWPoint CFigure::GetLastTrackPoint() const { return history.empty() ? TKWPoint{} : history.back().center; }

int32_t CFigure::GetType() {
  if (voteDirty) {
    votedType = VoteType();
    voteDirty = false;
  }
  return votedType;
}

int32_t CFigure::VoteType() const {
  // The difference is unsigned: trackedSince 2000 with lastUpdate 1000 wraps to a huge value and
  // passes here. The vote is still otNone if no entry is as late as 2000.
  if (!tracked || static_cast<uint64_t>(lastUpdate - trackedSince) < 500)
    return otNone;
  // Entries of the current tracked period, newest first. The times are compared whole (the
  // library compared their low 32 bits, which turns around after 24.8 days of milliseconds).
  double tally[5] = {};
  // The walk stops at the first older entry, so it relies on history being in time order.
  for (auto it = history.rbegin(); it != history.rend() && it->time >= trackedSince; ++it)
    if (it->type >= 1 && it->type <= 4)
      tally[it->type] += 1.0;
  int32_t best = otNone;
  // Codes run upwards and a later one needs a strictly larger tally, so two votes each for 2 and 3
  // give 2.
  for (int32_t code = 1; code <= 4; ++code)
    if (tally[code] > 0 && (best == otNone || tally[code] > tally[best]))
      best = code;
  return best;
}

void CFigure::AddTrackPoint(const TTrackPoint& point) {
  history.push_back(point);
  while (history.size() > kHistorySize)
    history.pop_front();
}

} // namespace NTracker

void SaveVirtualLines(const std::vector<TVirtualLine>& lines, CKWData& tree) {
  tree.Clear();
  for (const TVirtualLine& line : lines) {
    CKWData item;
    item.AddInteger("start_virtual_x_", line.startX);
    item.AddInteger("start_virtual_y_", line.startY);
    item.AddInteger("end_virtual_x_", line.endX);
    item.AddInteger("end_virtual_y_", line.endY);
    tree.AppendKWData(&item);
  }
}

// Resizing comes first: lines that survive it keep their numbers, which then serve as the defaults
// for absent keys, and surplus lines are cut off.
void LoadVirtualLines(const CKWData& tree, std::vector<TVirtualLine>& lines) {
  lines.resize(static_cast<size_t>(tree.GetCount()));
  for (int i = 0; i < tree.GetCount(); ++i) {
    const CKWData& item = tree.GetKWDataAt(i);
    TVirtualLine& line = lines[static_cast<size_t>(i)];
    line.startX = item.ReadInteger("start_virtual_x_", line.startX);
    line.startY = item.ReadInteger("start_virtual_y_", line.startY);
    line.endX = item.ReadInteger("end_virtual_x_", line.endX);
    line.endY = item.ReadInteger("end_virtual_y_", line.endY);
  }
}

TKWRect DeflateRect(const TKWRect& r) { return {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1}; }

} // namespace NBase
