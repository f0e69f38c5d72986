#include "legacy/lib1x/tracker/VirtualTracker.h"

#include <algorithm>

namespace NBase::NTracker {

namespace {

// Virtual to pixel with the frame width on both axes, in 64 bits: a host's box near +-2^31 converts
// without overflow. The result is held within +-2^29 so that the outline's bounds and area stay
// in range too.
int32_t ToPixel(int32_t virtualValue, int32_t width) {
  const int64_t pixel = (static_cast<int64_t>(width) * virtualValue + 8192) / 16384;
  constexpr int64_t kLimit = int64_t{1} << 29;
  return static_cast<int32_t>(std::clamp(pixel, -kLimit, kLimit));
}

int64_t ReadId(const CKWData& item) {
  const int index = item.IndexOf("ID");
  return item.GetType(index) == 'I' ? item.GetIntegerAt(index, 0) : item.GetInt64At(index, 0);
}

} // namespace

void CVirtualTracker::GetFigures(std::vector<CFigure>& out, bool onlyTracked) {
  CSyncLock lock(this);
  for (const auto& [id, figure] : figures_.values)
    if (!onlyTracked || figure.tracked)
      out.push_back(figure);
}

int32_t CVirtualTracker::GetFrameWidth() {
  CSyncLock lock(this);
  return width_;
}

int32_t CVirtualTracker::GetFrameHeight() {
  CSyncLock lock(this);
  return height_;
}

const TPolygonList& CVirtualTracker::GetAreas() {
  throw EException(TSourceLocation::At("VirtualTracker", 24), "CVirtualTracker::GetAreas is not supported");
}

bool CVirtualTracker::GetMotionVectorEx(int32_t& dx, int32_t& dy, int64_t id, int64_t span, int32_t minimumLength) {
  CSyncLock lock(this);
  const auto key = static_cast<uint64_t>(id);
  if (!figures_.Contains(key))
    return false;
  const CFigure& figure = figures_.values.at(key);
  // Both ends are box centres from the history. The outline's centre is the mean of its five
  // points (the closing point counted twice), a tenth of the box off the box centre, which would
  // show a standing object as moving.
  const TTrackList& history = figure.history;
  const TKWPoint current = history.empty() ? figure.GetCenter() : history.back().center;
  TKWPoint start = current;
  for (size_t i = 1; i < history.size(); ++i) {
    const TTrackPoint& entry = history[history.size() - i];
    if (static_cast<uint64_t>(figure.lastUpdate - entry.time) >= static_cast<uint64_t>(span))
      break;
    start = entry.center;
  }
  const int64_t x = static_cast<int64_t>(current.x) - start.x, y = static_cast<int64_t>(current.y) - start.y;
  dx = static_cast<int32_t>(x);
  dy = static_cast<int32_t>(y);
  if (x * x + y * y < static_cast<int64_t>(minimumLength) * minimumLength)
    dx = dy = 0;
  return true;
}

void CVirtualTracker::UpdateFromKWData(const CKWData& tree, int32_t time32) {
  CSyncLock lock(this);
  const int64_t time = time32;
  lastTime_ = time;
  const CKWData& list = tree.ReadKWData("Data").ReadKWData("TrackInfo").ReadKWData("Figures");
  for (int i = 0; i < list.GetCount(); ++i) {
    const CKWData& item = list.GetKWDataAt(i);
    const int64_t id = ReadId(item);
    const auto key = static_cast<uint64_t>(id);
    if (!figures_.Contains(key)) {
      figures_.Add(key, CFigure(id));
      records_.Add(key, TUpdateRecord{});
      ConsolePrintf("new figure added: %i\n", static_cast<int>(static_cast<uint32_t>(id)));
    }
    CFigure& figure = figures_.Get(key);
    TUpdateRecord& record = records_.Get(key);
    figure.id = id;
    figure.tracked = item.ReadBoolean("Tracked", false);
    figure.trackerType = ParseObjectType(item.ReadStdString("Type", ""));
    figure.lastUpdate = time;
    figure.voteDirty = true;
    record.lastSeen = time;

    const CKWData& box = item.ReadKWData("BoundingBox");
    if (width_ < 1)
      throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 15));
    const int32_t x1 = ToPixel(box.ReadInteger("X1", 0), width_), x2 = ToPixel(box.ReadInteger("X2", 0), width_);
    const int32_t y1 = ToPixel(box.ReadInteger("Y1", 0), width_), y2 = ToPixel(box.ReadInteger("Y2", 0), width_);
    figure.outline.points = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
    figure.outline.UpdateBounds();

    TTrackPoint point;
    point.center = point.reference = {(x1 + x2) / 2, (y1 + y2) / 2};
    point.box = {x1, y1, x2, y2};
    point.area = x1 < x2 && y1 < y2 ? static_cast<int32_t>(std::min<int64_t>(
                                          static_cast<int64_t>(x2 - x1) * (y2 - y1), INT32_MAX))
                                    : 0;
    point.type = figure.trackerType;
    point.time = time;
    point.tracked = figure.tracked;
    const bool wasTracked = !figure.history.empty() && figure.history.back().tracked;
    figure.AddTrackPoint(point);

    // The start of the current tracked period: kept while the figure stays tracked.
    if (!figure.tracked)
      record.trackedSince = 0;
    else if (!wasTracked)
      record.trackedSince = time;
    figure.trackedSince = record.trackedSince;
  }
  std::vector<uint64_t> stale;
  for (const auto& [id, record] : records_.values)
    if (time - record.lastSeen > timeout_)
      stale.push_back(id);
  for (uint64_t id : stale) {
    figures_.Remove(id);
    records_.Remove(id);
    ConsolePrintf("figure deleted: %i\n", static_cast<int>(static_cast<uint32_t>(id)));
  }
}

} // namespace NBase::NTracker
