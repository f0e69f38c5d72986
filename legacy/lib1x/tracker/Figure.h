#pragma once
// The 1.x tracked figure: one record per object a tracker follows, with its outline in pixels, its
// track history (at most 100 entries, oldest first), its flags and times, and the vote that gives it
// an object type. The tracker owns figures (by value, in a TimerMap keyed by id) and is the only
// writer; detectors read them under the tracker's lock and keep only ids across calls.
//
// Also here: the object-type names, the averaging filters a figure carries and the straight line in
// virtual coordinates that image detectors keep in their configuration.
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/geometry/Polygon.h"
#include "legacy/lib1x/tracker/TimerMap.h"

namespace NBase {

enum TObjectType : int32_t { otNone = 0, otOther = 1, otHuman = 2, otVehicle = 3, otSmallObject = 4 };

// "Other", "Human", "Vehicle", "SmallObject"; "" for any other code.
const char* GetObjectTypeName(int32_t code);
// Exact and case-sensitive; anything else is 0.
int32_t ParseObjectType(const std::string& text);

// A window of the latest samples. A new filter has window 3.
template <class T>
class TCFilter {
public:
  virtual ~TCFilter() = default;
  virtual void Reset() { samples.clear(); }
  virtual void Init(int32_t newWindow) {
    window = newWindow;
    samples.clear();
  }
  int32_t window = 3;
  std::list<T> samples;
};

// The running mean of the window. Until the window is full, Add answers the value itself. Samples
// keep their own type, so a floating filter averages what it was given.
template <class T>
class TCAvgFilter : public TCFilter<T> {
public:
  // Window and sums start again; the samples stay.
  void Init(int32_t newWindow) override {
    this->window = newWindow;
    sum = 0;
    last = 0;
  }
  T Add(T value) {
    last = value;
    auto& s = this->samples;
    if (static_cast<int64_t>(s.size()) < this->window) {
      s.push_back(value);
      sum += value;
      return value;
    }
    const T removed = s.empty() ? T{} : s.front();
    if (!s.empty())
      s.pop_front();
    s.push_back(value);
    sum = sum + value - removed;
    return sum / static_cast<T>(s.size());
  }
  T sum = 0;
  T last = 0;
};

namespace NTracker {

// One history entry, in pixels.
struct TTrackPoint {
  TKWPoint center;
  TKWPoint reference;
  TKWRect box;
  int32_t flag = 1;
  int32_t area = 0;
  int32_t reserved = 0;
  int32_t type = 0;
  int64_t time = 0;
  int32_t flag2 = 1;
  int32_t flag3 = 1;
  bool tracked = false;
};

using TTrackList = std::deque<TTrackPoint>;

// The entry at the index counted from the oldest; past the end, the oldest. The list must not be
// empty.
const TTrackPoint& TrackListAt(const TTrackList& history, int index);

// A piece of the outline: the figure builds its outline by merging the polygons it is given. The
// polygons belong to whoever handed them over.
struct TPrimitive {
  bool used = false;
  const CPolygon* polygon = nullptr;
};
using TPrimitiveList = std::list<TPrimitive>;

class CFigure {
public:
  static constexpr size_t kHistorySize = 100;

  // Id 0 takes the next value of a process-wide counter starting at 1.
  explicit CFigure(int64_t id = 0);
  CFigure(const CFigure&) = default;
  CFigure& operator=(const CFigure&) = default;

  void Init(int64_t id, const TPrimitiveList& primitives);
  void RebuildOutline();
  TKWPoint GetCenter() const;
  // The centre of the newest history entry; callers ask only for figures with history.
  TKWPoint GetLastTrackPoint() const;
  // The vote, recomputed only when vote-dirty is set.
  int32_t GetType();
  int32_t VoteType() const;
  // Appends an entry, dropping the oldest beyond kHistorySize.
  void AddTrackPoint(const TTrackPoint& point);

  TPrimitiveList primitives;
  std::list<int64_t> secondList;
  int32_t listValue = 0;
  TCAvgFilter<int32_t> intFilters[4];
  CPolygon outline;
  struct TTimerRecord {
    int64_t a = 0, b = 0;
  };
  TimerMap<TTimerRecord> timers;
  TTrackList history;
  int64_t id = 0;
  int64_t lastUpdate = 0;
  int64_t trackedSince = 0;
  std::string label;
  bool workingFlag = false;
  int32_t workingValue = 0;
  bool killed = false;
  int32_t working2[2] = {0, 0};
  int32_t signedCounter = 0;
  bool tracked = false;
  int32_t working3 = 0;
  int64_t working4[2] = {0, 0};
  TCAvgFilter<double> doubleFilters[2];
  int32_t working5[3] = {0, 0, 0};
  int32_t trackerType = 0;
  int32_t votedType = 0;
  bool voteDirty = true;
  int32_t working6 = 0;
  struct TRecord96 {
    uint8_t bytes[96] = {};
  };
  std::map<int64_t, TRecord96> records;
};

} // namespace NTracker

// A straight line in virtual coordinates.
struct TVirtualLine {
  int32_t startX = 0, startY = 0, endX = 0, endY = 0;
  friend bool operator==(const TVirtualLine&, const TVirtualLine&) = default;
};

// One unnamed tree per line with "start_virtual_x_", "start_virtual_y_", "end_virtual_x_",
// "end_virtual_y_", in order.
void SaveVirtualLines(const std::vector<TVirtualLine>& lines, CKWData& tree);
// As many lines as the tree has items (new ones zero); each key missing keeps the line's value.
void LoadVirtualLines(const CKWData& tree, std::vector<TVirtualLine>& lines);

// (x0 + 1, y0 + 1, x1 - 1, y1 - 1).
TKWRect DeflateRect(const TKWRect& rect);

} // namespace NBase
