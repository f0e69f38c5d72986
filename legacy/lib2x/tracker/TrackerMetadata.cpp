/*
 * Converts a tracked figure to a keyed record and back. Writing packs the fixed numeric fields
 * into raw little-endian blocks and scales the box by the frame width; reading checks type and
 * size first, then unpacks in the same order. The blocks carry no field names, so the Put and Take
 * sequences must change together. ReadFigureMetadata builds on ReadFigureRecord and adds one
 * history item from the last one written.
 */
#include "legacy/lib2x/tracker/TrackerMetadata.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/FigureTracker.h"
#include "legacy/lib2x/tracker/RecColor.h"

namespace ynq::tracker {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Little-endian packing of the raw items.
class CPacker {
public:
  template <class T>
  void Put(T value) {
    using U = std::make_unsigned_t<T>;
    // Shifting the unsigned form keeps negatives well defined: int16 -2 becomes 0xFFFE and is
    // stored as FE FF.
    const U u = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
      bytes_.push_back(static_cast<unsigned char>(u >> (8 * i)));
  }
  void AddTo(CRefData& tree, const char* key) const {
    // The tree keeps the block: it gets its own copy of the bytes.
    CKWMem block(static_cast<int>(bytes_.size()));
    block.CopyFrom(bytes_.data(), static_cast<int>(bytes_.size()));
    tree->AddMem(Token(key), block);
  }

private:
  std::vector<unsigned char> bytes_;
};

template <class T>
T Take(const unsigned char*& p) {
  using U = std::make_unsigned_t<T>;
  // Rebuilds the value low byte first and moves p past it, so successive calls walk the block.
  // There is no bounds check here; Raw has to confirm the size beforehand. FE FF read as int16
  // gives 0xFFFE, that is -2.
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    u = static_cast<U>(u | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
  p += sizeof(T);
  return static_cast<T>(u);
}

// The raw item of the key when it holds at least `size` bytes, else null.
const unsigned char* Raw(const CRefData& tree, const char* key, int size, CKWMem& keep) {
  const CRefDataItem* item = FindItem(tree, Token(key));
  if (item == nullptr || item->type != rdtMem || item->Mem() == nullptr)
    return nullptr;
  // The returned pointer belongs to the block held in keep, so keep must outlive the reads, and
  // reusing it for another key ends the use of the earlier pointer.
  keep = *item->Mem();
  return keep.GetSize() >= size ? keep.GetPtr() : nullptr;
}

bool TypedInt64(const CRefData& tree, const char* key, int64_t& out) {
  const CRefDataItem* item = FindItem(tree, Token(key));
  if (item == nullptr || item->type != rdtInt64)
    return false;
  // out is written only once the type matches, so the caller's value survives a missing or
  // mistyped item.
  std::memcpy(&out, item->value, sizeof out);
  return true;
}

int32_t Int(const CRefData& tree, const char* key) {
  const CRefDataItem* item = FindItem(tree, Token(key));
  return item != nullptr && item->type == rdtInt ? tree->GetInt(Token(key), 0) : 0;
}

} // namespace

const CRefDataItem* FindItem(const CRefData& tree, int key) {
  if (!tree)
    return nullptr;
  for (int i = 0; i < tree->Count(); ++i)
    if (tree->At(i).key == key)
      return &tree->At(i);
  return nullptr;
}

int32_t ToVirtual(int32_t pixels, int32_t width) {
  if (width < 1)
    return 0;
  // Adding half the width rounds non-negative values to the nearest unit, and the 64-bit product
  // cannot overflow. For 7 pixels at width 300: (114688 + 150) / 300 = 382, and FromVirtual gives
  // (114600 + 8192) / 16384 = 7.
  return static_cast<int32_t>((int64_t(pixels) * 16384 + width / 2) / width);
}

int32_t FromVirtual(int32_t units, int32_t width) {
  return static_cast<int32_t>((int64_t(width) * units + 8192) / 16384);
}

void WriteFigureRecord(const CMetadataFigure& figure, CRefData& record) {
  record->Clear();
  record->AddInt64(Token("Id"), figure.id_);
  record->AddBool(Token("Tracked"), figure.tracked_);
  record->AddString(Token("Type"), FigureTypeName(figure.GetType()));
  CPacker p8;
  p8.Put<int64_t>(figure.tracked_since_);
  p8.Put<int64_t>(figure.hidden_since_);
  p8.Put<int64_t>(figure.born_);
  p8.AddTo(record, "P8");
  CPacker p4;
  p4.Put<int32_t>(figure.primitive_area_);
  p4.Put<int32_t>(figure.hidden_ ? 1 : 0);
  p4.Put<int32_t>(figure.presence_);
  p4.AddTo(record, "P4");
  CRefData polygon;
  figure.outline_.ToRefData(polygon);
  record->AddRefData(Token("Polygon"), polygon);
  WriteObjectColors(figure.colors_, record, Token("ObjectColors"));
  double gx = 0, gy = 0;
  // A figure without history gets no "BoundingBox" or "LastItem", and its position is written as
  // 0, 0.
  if (!figure.history_.empty()) {
    const TFigureHistoryItem& item = figure.history_.back();
    const int32_t w = figure.frame_dx_;
    CRefData box;
    box->AddInt(Token("X1"), ToVirtual(item.left, w));
    // Vertical sides are scaled by the width too, so one unit is the same length on both axes; at
    // width 320 a top of 20 becomes 1024.
    box->AddInt(Token("Y1"), ToVirtual(item.top, w));
    box->AddInt(Token("X2"), ToVirtual(item.right, w));
    box->AddInt(Token("Y2"), ToVirtual(item.bottom, w));
    record->SetRefData(Token("BoundingBox"), box);
    CRefData last;
    last->SetInt64(Token("Timestamp"), item.time);
    CPacker g4;
    for (int32_t v : {item.area, item.primitiveArea, item.width16, item.height16, item.ground.x, item.ground.y,
                      item.smoothedGround.x, item.smoothedGround.y})
      g4.Put<int32_t>(v);
    g4.AddTo(last, "G4");
    CPacker g2;
    for (int32_t v : {item.cx, item.cy, item.sx, item.sy, item.groupCount})
      g2.Put<int16_t>(static_cast<int16_t>(v));
    g2.AddTo(last, "G2");
    CPacker g1;
    // One byte each, read back as unsigned, so 200 stays 200 and the flags become 0 or 1.
    for (int32_t v : {item.change, item.category, item.type, int(item.groundComputed), int(item.groundValid),
                      int(item.smoothedGroundValid), item.shadowClass, item.shadowLevel})
      g1.Put<uint8_t>(static_cast<uint8_t>(v));
    g1.AddTo(last, "G1");
    record->AddRefData(Token("LastItem"), last);
    // Ground coordinates count sixteenths, so -160 is written as -10.
    gx = item.ground.x * 0.0625;
    gy = item.ground.y * 0.0625;
  }
  CRefData pos;
  pos->AddDouble(Token("X"), gx);
  pos->AddDouble(Token("Y"), gy);
  record->AddRefData(Token("PosInM"), pos);
}

void ReadFigureRecord(CMetadataFigure& figure, const CRefData& record) {
  int64_t id = 0;
  if (TypedInt64(record, "Id", id))
    figure.id_ = id;
  const CRefDataItem* tracked = FindItem(record, Token("Tracked"));
  if (tracked != nullptr && tracked->type == rdtBool)
    figure.tracked_ = record->GetBool(Token("Tracked"), false);
  CKWMem keep;
  // Three int64 need 24 bytes; a shorter block leaves all three fields alone, and bytes past 24
  // are ignored.
  if (const unsigned char* p = Raw(record, "P8", 24, keep)) {
    figure.tracked_since_ = Take<int64_t>(p);
    figure.hidden_since_ = Take<int64_t>(p);
    figure.born_ = Take<int64_t>(p);
  }
  if (const unsigned char* p = Raw(record, "P4", 12, keep)) {
    figure.primitive_area_ = Take<int32_t>(p);
    figure.hidden_ = Take<int32_t>(p) != 0;
    figure.presence_ = Take<int32_t>(p);
  }
  CRefData polygon;
  // Without a polygon the outline is still reloaded, from a default tree, unlike the fields above,
  // which keep their values.
  if (!record->FindRefData(Token("Polygon"), polygon))
    polygon = CRefData();
  figure.outline_.FromRefData(polygon);
  ReadObjectColors(record, figure.colors_);
}

void ReadFigureMetadata(CMetadataFigure& figure, const CRefData& record, int32_t frameWidth, int64_t time) {
  if (!record)
    return;
  ReadFigureRecord(figure, record);
  figure.frame_dx_ = frameWidth;
  figure.last_time_ = time;
  CRefData last;
  // A missing or empty last item ends the read here: the record's fields, width and time are
  // already set, but the history does not grow.
  if (!record->FindRefData(Token("LastItem"), last) || !last || last->Count() == 0)
    return;
  TFigureHistoryItem item;
  CRefData box;
  if (record->FindRefData(Token("BoundingBox"), box) && box) {
    item.left = FromVirtual(Int(box, "X1"), frameWidth);
    item.top = FromVirtual(Int(box, "Y1"), frameWidth);
    item.right = FromVirtual(Int(box, "X2"), frameWidth);
    item.bottom = FromVirtual(Int(box, "Y2"), frameWidth);
  }
  const CRefDataItem* tracked = FindItem(record, Token("Tracked"));
  item.tracked = tracked != nullptr && tracked->type == rdtBool && record->GetBool(Token("Tracked"), false);
  CKWMem keep;
  if (const unsigned char* p = Raw(last, "G4", 32, keep)) {
    item.area = Take<int32_t>(p);
    item.primitiveArea = Take<int32_t>(p);
    item.width16 = Take<int32_t>(p);
    item.height16 = Take<int32_t>(p);
    item.ground.x = Take<int32_t>(p);
    item.ground.y = Take<int32_t>(p);
    item.smoothedGround.x = Take<int32_t>(p);
    item.smoothedGround.y = Take<int32_t>(p);
  }
  if (const unsigned char* p = Raw(last, "G2", 10, keep)) {
    item.cx = Take<int16_t>(p);
    item.cy = Take<int16_t>(p);
    item.sx = Take<int16_t>(p);
    item.sy = Take<int16_t>(p);
    item.groupCount = Take<int16_t>(p);
  }
  if (const unsigned char* p = Raw(last, "G1", 8, keep)) {
    item.change = Take<uint8_t>(p);
    item.category = Take<uint8_t>(p);
    item.type = Take<uint8_t>(p);
    item.groundComputed = Take<uint8_t>(p) != 0;
    item.groundValid = Take<uint8_t>(p) != 0;
    item.smoothedGroundValid = Take<uint8_t>(p) != 0;
    item.shadowClass = Take<uint8_t>(p);
    item.shadowLevel = Take<uint8_t>(p);
  }
  // The caller's frame time is used, not the "Timestamp" stored in "LastItem".
  item.time = time;
  figure.history_.push_back(item);
  while (figure.history_.size() > CFigure::kHistoryLimit)
    figure.history_.pop_front();
  // The current values follow this item even when "G1" was missing or short, in which case they
  // take the item's initial values.
  figure.category_ = item.category;
  figure.change_ = item.change;
  figure.shadow_class_ = item.shadowClass;
  figure.sampled_shadow_level_ = item.shadowLevel;
  figure.width_m_ = static_cast<float>(item.width16 * 0.0625);
  figure.height_m_ = static_cast<float>(item.height16 * 0.0625);
}

} // namespace ynq::tracker
