/*
 * Turns a recorded metadata tree into the state the getters report. ProcessMetadata reads the
 * version first, then the header, then the figure list, and updates figures_ in place so an id
 * that stays in the recording keeps its entry between frames. The getters read under the same lock
 * that the writers hold.
 */
#include "legacy/lib2x/tracker/VirtualTracker.h"

#include <cstring>
#include <set>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/TrackerMetadata.h"

namespace ynq::tracker {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

template <class T>
bool Typed(const CRefData& tree, const char* key, unsigned type, T& out) {
  // A missing key or another type leaves `out` untouched, so callers preset the default:
  // "Goodness" not stored as rdtInt stays 1024. T must have the width of the stored type, since
  // sizeof T bytes are copied.
  const CRefDataItem* item = FindItem(tree, Token(key));
  if (item == nullptr || item->type != type)
    return false;
  std::memcpy(&out, item->value, sizeof out);
  return true;
}

} // namespace

void CVirtualTracker::SetFrameSize(int dx, int dy) {
  CAutoLock lock(this);
  frame_width_ = dx;
  frame_height_ = dy;
  version_ = 1;
  figures_.Clear();
}

void CVirtualTracker::ProcessMetadata(const CRefData& metadata, int64_t time) {
  CAutoLock lock(this);
  const CRefData m = metadata ? metadata : CRefData();
  int32_t version = 0;
  Typed(m, "Version", rdtInt, version);
  if (version != version_) {
    figures_.Clear();
    no_figures_.Clear();
  }
  version_ = version;
  CRefData masks;
  masks_ = m->FindRefData(Token("Masks"), masks) && masks ? masks : CRefData();
  if (version == 0) {
    timestamp_ = time;
    in_reset_ = false;
    goodness_ = 1024;
    enabled_ = true;
    status_ = 2;
    return;
  }
  CRefData header;
  if (!m->FindRefData(Token("MetaData"), header) || !header)
    header = CRefData();
  timestamp_ = 0;
  Typed(header, "Timestamp", rdtInt64, timestamp_);
  bool flag = false;
  // Typed only checks that the item is a bool here; the value itself comes from GetBool, and
  // `flag` is discarded.
  in_reset_ = Typed(header, "InReset", rdtBool, flag) && header->GetBool(Token("InReset"), false);
  goodness_ = 1024;
  Typed(header, "Goodness", rdtInt, goodness_);
  enabled_ = Typed(header, "Enabled", rdtBool, flag) && header->GetBool(Token("Enabled"), false);
  status_ = 0;
  Typed(header, "Status", rdtInt, status_);
  int32_t dx = 0;
  Typed(header, "Dx", rdtInt, dx);

  std::set<int64_t> seen;
  CRefData list;
  if (m->FindRefData(Token("Figures"), list) && list)
    for (int i = 0; i < list->Count(); ++i) {
      if (list->At(i).type != rdtRefData)
        continue;
      const CRefData record = list->GetRefDataAt(i);
      if (!record)
        continue;
      int64_t id = 0;
      // "Id" wins whenever it is present, even with a wrong type; the id is then 0 and "ID" is not
      // tried. Records sharing an id update one figure in list order.
      if (FindItem(record, Token("Id")) != nullptr)
        Typed(record, "Id", rdtInt64, id);
      else
        Typed(record, "ID", rdtInt64, id);
      seen.insert(id);
      if (!figures_.Contains(id))
        figures_.Insert(id, CFigure(0));
      ReadFigureMetadata(figures_.Get(id), record, dx, timestamp_);
    }
  // Ids are collected first so figures_ is not changed while it is iterated. Without a "Figures"
  // list `seen` is empty and every figure goes.
  std::vector<int64_t> gone;
  for (const auto& [id, figure] : figures_)
    if (!seen.count(id))
      gone.push_back(id);
  for (int64_t id : gone)
    figures_.Remove(id);
}

bool CVirtualTracker::IsInReset() const {
  CAutoLock lock(this);
  return in_reset_;
}
bool CVirtualTracker::IsEnabled() const {
  CAutoLock lock(this);
  return enabled_;
}
int64_t CVirtualTracker::GetTimestamp() const {
  CAutoLock lock(this);
  return timestamp_;
}
TFigureMap& CVirtualTracker::GetFigures() {
  CAutoLock lock(this);
  return version_ != 0 ? figures_ : no_figures_;
}
int CVirtualTracker::GetStatus() const {
  CAutoLock lock(this);
  return status_;
}
int CVirtualTracker::GetGoodness() const {
  CAutoLock lock(this);
  return goodness_;
}
int CVirtualTracker::GetVersion() const {
  CAutoLock lock(this);
  return version_;
}

} // namespace ynq::tracker
