/*
 * Classifies pixels by colour through a table of 32768 entries, counts the classes over a labelled
 * region and picks up to three main colours from the counts. AccumulateColorStats fills the
 * statistics, PickMainColors chooses from them, and ChooseFigureColors turns the choice into a
 * list of codes and a log text. kRows, CRecColor::kCodes and the counts share one colour index, so
 * their order must stay the same. The remaining functions convert codes to names and palette
 * numbers and move colour lists to and from configuration trees.
 */
#include "legacy/lib2x/tracker/RecColor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"

namespace ynq {
namespace {

// share is the least fraction of all counted pixels a colour needs to be picked as a main colour;
// palette is the number stored in configuration trees.
struct TColorRow {
  const char* name;
  int palette;
  float share;
};

// The palette numbers must stay distinct, since FromPaletteIndex returns the first row that
// matches.
constexpr TColorRow kRows[CRecColor::kColorCount] = {
    {"red", 7, 0.25f},    {"magneta", 11, 0.08f}, {"green", 8, 0.03f}, {"blue", 9, 0.25f},
    {"yellow", 12, 0.03f}, {"cyan", 10, 0.03f},   {"white", 3, 0.1f},  {"gray", 5, 0.3f},
    {"black", 2, 0.1f},    {"braun", 39, 0.03f},  {"orange", 40, 0.03f}};

// Matches whole codes only; for anything else the callers answer "unknown" or palette number 0.
int IndexOfCode(uint16_t code) {
  for (int i = 0; i < CRecColor::kColorCount; ++i)
    if (CRecColor::kCodes[i] == code)
      return i;
  return -1;
}

// The lookup table. Each class (the eleven colours and "no colour") owns a fixed number of
// entries and a few centres in the quantised (Y, U, V) cube; entries go to classes by a capacity-
// bounded nearest-centre assignment: all (entry, class) pairs in ascending order of distance, an
// entry taken by the first class of its pairs that still has room. The classes' sizes are those
// of the library's table, every centre lies on a cell its class must hold, and chroma weighs
// eight times as much as luminance.
constexpr int kNoColor = CRecColor::kColorCount;

struct TCentre {
  int8_t y, u, v;
};

// size is the exact number of table entries the class receives. The sizes add up to 32768, so
// every entry finds an owner; enlarging one class means shrinking another.
struct TClassPlan {
  int size;
  std::vector<TCentre> centres;
};

std::vector<TClassPlan> Plans() {
  std::vector<TClassPlan> plans(CRecColor::kColorCount + 1);
  // Adds centres of one hue at several luminances. du and dv are offsets from the neutral chroma
  // 16, so red's (-3, 11) lies at U 13, V 27; the sums must stay within 0..31.
  auto along = [](std::vector<TCentre>& out, int du, int dv, std::initializer_list<int> lumas) {
    for (int y : lumas)
      out.push_back({int8_t(y), int8_t(16 + du), int8_t(16 + dv)});
  };
  // red
  plans[0].size = 5004;
  plans[0].centres = {{16, 16, 31}, {20, 12, 20}};
  along(plans[0].centres, -3, 11, {4, 10, 22, 28});
  along(plans[0].centres, 2, 14, {6, 26});
  // magneta
  plans[1].size = 333;
  along(plans[1].centres, 5, 14, {8, 16, 24});
  // green
  plans[2].size = 8964;
  plans[2].centres = {{16, 0, 16}, {16, 16, 0}, {16, 8, 8}};
  along(plans[2].centres, -12, -12, {4, 10, 22, 28});
  along(plans[2].centres, -14, -4, {6, 26});
  along(plans[2].centres, -4, -14, {6, 26});
  // blue
  plans[3].size = 3987;
  plans[3].centres = {{16, 24, 8}};
  along(plans[3].centres, 11, -6, {4, 10, 22, 28});
  // yellow
  plans[4].size = 1636;
  along(plans[4].centres, -15, 5, {12, 20, 28});
  // cyan
  plans[5].size = 1635;
  along(plans[5].centres, 5, -15, {8, 16, 24});
  // white, gray, black: the luminance axis
  plans[6].size = 107;
  along(plans[6].centres, 0, 0, {29, 30, 31});
  plans[7].size = 83;
  // Eleven centres share 83 entries, about seven or eight each, which keeps gray a thin column
  // around the neutral axis.
  along(plans[7].centres, 0, 0, {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26});
  plans[8].size = 295;
  along(plans[8].centres, 0, 0, {0, 1, 2, 3});
  // braun: no entry of its own
  plans[9].size = 0;
  // orange
  plans[10].size = 504;
  plans[10].centres = {{16, 8, 24}};
  along(plans[10].centres, -10, 9, {8, 24});
  // no colour
  plans[kNoColor].size = 10220;
  plans[kNoColor].centres = {{16, 31, 16}, {16, 24, 24}};
  along(plans[kNoColor].centres, 12, 12, {4, 12, 20, 28});
  along(plans[kNoColor].centres, 15, 2, {4, 28});
  return plans;
}

std::vector<uint16_t> BuildTable() {
  const std::vector<TClassPlan> plans = Plans();
  const int classes = static_cast<int>(plans.size());
  // Distance (at most 31^2 + 8 * 2 * 31^2 < 2^15), entry (15 bits), class (4 bits) in one key.
  std::vector<uint64_t> pairs;
  pairs.reserve(size_t(32768) * size_t(classes));
  for (int c = 0; c < classes; ++c) {
    // A class without room could take no entry, so its pairs would only lengthen the sort.
    if (plans[size_t(c)].size == 0)
      continue;
    for (int e = 0; e < 32768; ++e) {
      // Undoes ColorTableIndex: five bits each for Y, U and V, with Y on top.
      const int y = e >> 10, u = (e >> 5) & 31, v = e & 31;
      int best = INT32_MAX;
      for (const TCentre& m : plans[size_t(c)].centres) {
        // The nearest centre of the class counts. One step in U or V costs 8, nearly as much as
        // three steps in Y, which cost 9.
        const int d = (y - m.y) * (y - m.y) + 8 * ((u - m.u) * (u - m.u) + (v - m.v) * (v - m.v));
        best = std::min(best, d);
      }
      // The distance fills the top bits, so sorting the keys puts the nearest pairs first. Equal
      // distances are ordered by entry, then by class, which makes the table the same on every
      // run. Four bits leave room for 16 classes.
      pairs.push_back(uint64_t(best) << 19 | uint64_t(e) << 4 | uint64_t(c));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<int> room(static_cast<size_t>(classes));
  for (int c = 0; c < classes; ++c)
    room[size_t(c)] = plans[size_t(c)].size;
  std::vector<int8_t> owner(32768, -1);
  for (uint64_t key : pairs) {
    const int e = int(key >> 4 & 32767), c = int(key & 15);
    // An entry refused by a full class is not lost: its pair with another class comes later in the
    // order.
    if (owner[size_t(e)] >= 0 || room[size_t(c)] == 0)
      continue;
    owner[size_t(e)] = int8_t(c);
    --room[size_t(c)];
  }
  std::vector<uint16_t> table(32768);
  // "No colour" is stored as 0, while the colour classes store their code.
  for (int e = 0; e < 32768; ++e)
    table[size_t(e)] = owner[size_t(e)] < 0 || owner[size_t(e)] == kNoColor ? 0 : CRecColor::kCodes[owner[size_t(e)]];
  return table;
}

// Rounds to the nearest multiple of 8: 3 gives 0, 4 gives 1 and 128 gives 16. Without the cut at
// 244, values from 252 up would give 32 and spill into the neighbouring field of the index.
int Quantise(int a) { return a < 244 ? (a + 4) / 8 : 31; }

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

const char* CRecColor::GetName(uint16_t code) {
  const int i = IndexOfCode(code);
  return i < 0 ? "unknown" : kRows[i].name;
}

int CRecColor::ToPaletteIndex(uint16_t code) {
  const int i = IndexOfCode(code);
  return i < 0 ? 0 : kRows[i].palette;
}

// A number without a row gives code 1. The conversions are therefore not exact inverses: an
// unknown code becomes palette number 0 and comes back as 1.
uint16_t CRecColor::FromPaletteIndex(int index) {
  for (int i = 0; i < kColorCount; ++i)
    if (kRows[i].palette == index)
      return kCodes[i];
  return 1;
}

float CRecColor::Share(int colorIndex) { return kRows[colorIndex].share; }

namespace {
// A full list first grows to (size * 3 + 3) / 2.
void Append(TColorList& list, CRecColor color) {
  // The capacity runs 1, 3, 6, 10 from an empty list, so there is always room for the new element.
  const int n = list.GetSize();
  if (n == list.GetCapacity())
    list.Reserve((n * 3 + 3) / 2);
  list.SetSize(n + 1);
  list[n] = color;
}
} // namespace

// Keeps the order of first appearance.
void AddColorUnique(TColorList& list, CRecColor color) {
  for (int i = 0; i < list.GetSize(); ++i)
    if (list[i] == color)
      return;
  Append(list, color);
}

// Gives false when either list is empty.
bool ArraysIntersect(const TColorList& a, const TColorList& b) {
  for (int j = 0; j < b.GetSize(); ++j)
    for (int i = 0; i < a.GetSize(); ++i)
      if (a[i] == b[j])
        return true;
  return false;
}

void SetDefaultObjectColors(TColorList& list) {
  list.SetSize(0);
  for (uint16_t code : {1, 8, 64, 256, 32, 16})
    Append(list, code);
}

void PrintColorNames(CDrawLogMsg& writer, const TColorList& list) {
  for (int i = 0; i < list.GetSize(); ++i)
    if (writer.IsEnabled())
      writer.Printf("%s\n", CRecColor::GetName(list[i].code));
}

void ReadObjectColors(const CRefData& tree, TColorList& list) {
  // Cleared before the lookup, so a tree without colours gives an empty list and not the default
  // one.
  list.SetSize(0);
  CRefData colors;
  if (!tree || !tree->FindRefData(Token("ObjectColors"), colors))
    return;
  for (int i = 0; i < colors->Count(); ++i) {
    const CRefDataItem& item = colors->At(i);
    int value = 0;
    // The value is held as raw bytes, so it is copied out rather than read through a cast pointer.
    if (item.type == rdtInt)
      std::memcpy(&value, item.value, sizeof value);
    // An item of another type still adds an entry, code 1, so the list is as long as the subtree.
    // Repeated colours are kept.
    Append(list, item.type == rdtInt ? CRecColor::FromPaletteIndex(value) : uint16_t{1});
  }
}

void WriteObjectColors(const TColorList& list, CRefData& tree, int key) {
  CRefData colors;
  // The items are unnamed, so their order alone carries the list; ReadObjectColors reads them back
  // in that order.
  for (int i = 0; i < list.GetSize(); ++i)
    colors->AddInt(kKeyUnnamed, CRecColor::ToPaletteIndex(list[i].code));
  tree->AddRefData(key, colors);
}

// For (128, 128, 248) the steps are 16, 16 and 31, giving 16384 + 512 + 31 = 16927. Inputs of
// 0..255 stay within the table.
int ColorTableIndex(int y, int u, int v) { return 1024 * Quantise(y) + 32 * Quantise(u) + Quantise(v); }

const uint16_t* ColorTable() {
  // Built on the first call and kept; initialisation of a local static runs once even when several
  // threads arrive together.
  static const std::vector<uint16_t> table = BuildTable();
  return table.data();
}

uint16_t LookupColor(int y, int u, int v) { return ColorTable()[ColorTableIndex(y, u, v)]; }

void ClearColorStats(TColorStats& stats) { stats = TColorStats{}; }

void AccumulateColorStats(TColorStats& stats, const TCImageView<TTGray>& y, const TCImageView<TTGray>& u,
                          const TCImageView<TTGray>& v, const TCImageView<TTGray>& labels, int label, int left,
                          int top, int right, int bottom) {
  // The box is cut to the smallest of the four images, so no read leaves any of them. right and
  // bottom are exclusive here.
  const int32_t dx = std::min({y.dx, u.dx, v.dx, labels.dx}), dy = std::min({y.dy, u.dy, v.dy, labels.dy});
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, dx);
  bottom = std::min(bottom, dy);
  const uint16_t* table = ColorTable();
  for (int row = top; row < bottom; ++row)
    for (int x = left; x < right; ++x) {
      if (labels.At(x, row).y != label)
        continue;
      ++stats.total;
      const uint16_t entry = table[ColorTableIndex(y.At(x, row).y, u.At(x, row).y, v.At(x, row).y)];
      bool matched = false;
      // Tests bits rather than equality, so an entry carrying the bits of several codes would
      // count for each. A pixel matching none goes to unknown but remains in total.
      for (int i = 0; i < CRecColor::kColorCount; ++i)
        if ((entry & CRecColor::kCodes[i]) == CRecColor::kCodes[i]) {
          ++stats.counts[i];
          matched = true;
        }
      if (!matched)
        ++stats.unknown;
    }
}

namespace {
int PickColorExcluding(const TColorStats& stats, int64_t total, int excluded1, int excluded2) {
  int best = -1;
  int64_t bestCount = 0;
  for (int i = 0; i < CRecColor::kColorCount; ++i) {
    if (i == excluded1 || i == excluded2)
      continue;
    const int64_t n = stats.counts[i];
    // A colour must reach its own share and then have the largest count. Of 1000 pixels with 200
    // red and 40 green, red misses its 250 while green passes its 30 and wins. The strict
    // comparison gives ties to the earlier row and never picks a colour without pixels.
    if (n > bestCount && double(n) >= double(CRecColor::Share(i)) * double(total)) {
      best = i;
      bestCount = n;
    }
  }
  return best;
}
} // namespace

TMainColors PickMainColors(const TColorStats& stats) {
  TMainColors out;
  if (stats.total == 0)
    return out;
  out.first = PickColorExcluding(stats, stats.total, -1, -1);
  // Each further pick needs the one before it and leaves out those already chosen. The shares are
  // still taken of the full total, not of the remaining pixels.
  if (out.first >= 0)
    out.second = PickColorExcluding(stats, stats.total, out.first, -1);
  if (out.second >= 0)
    out.third = PickColorExcluding(stats, stats.total, out.first, out.second);
  return out;
}

void ChooseFigureColors(TColorList& list, CDrawLogMsg& writer, const TColorStats& stats) {
  list.SetSize(0);
  const TMainColors main = PickMainColors(stats);
  for (int i : {main.first, main.second, main.third})
    if (i >= 0)
      AddColorUnique(list, CRecColor::kCodes[i]);
  // The list is complete by now; what follows only writes the log, and the names are not assembled
  // when it is off.
  if (!writer.IsEnabled())
    return;
  // Returning here also keeps the percentages below from dividing by zero.
  if (stats.total == 0) {
    writer.Printf("sum_ == 0\n");
    return;
  }
  // These are row indices into kRows, not colour codes.
  writer.Printf("first = %d, second = %d, third = %d\n", main.first, main.second, main.third);
  if (list.GetSize() > 0) {
    std::string names;
    for (int i = 0; i < list.GetSize(); ++i)
      names += std::string(CRecColor::GetName(list[i].code)) + " ";
    writer.Printf("%s!\n", names.c_str());
    writer.Printf("---------------\n");
  }
  // Percentages are of all counted pixels, including the unknown ones.
  const double total = double(stats.total);
  for (int i = 0; i < CRecColor::kColorCount; ++i)
    if (stats.counts[i] > 0)
      writer.Printf("%s: %lld %3.1f %%\n", kRows[i].name, static_cast<long long>(stats.counts[i]),
                    double(stats.counts[i]) / total * 100);
  writer.Printf("unknown: %lld %3.1f %%\n", static_cast<long long>(stats.unknown), double(stats.unknown) / total * 100);
}

} // namespace ynq
