#pragma once
// Colour codes of the 2.x tracker: one bit per colour, with names, palette indices and the share
// of a figure's pixels each colour needs to be chosen; colour lists in property trees; and the
// colour statistics from which a figure's colours are chosen, every pixel classified by a fixed
// 32768-entry lookup table over its quantised luminance and two colour samples.
#include <cstdint>

#include "legacy/lib2x/base/Array.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CDrawLogMsg;

class CRecColor {
public:
  static constexpr int kColorCount = 11;
  // In colour order: a colour index is the position in this list.
  static constexpr uint16_t kCodes[kColorCount] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

  CRecColor() = default;
  CRecColor(uint16_t code) : code(code) {} // NOLINT: a code is a colour

  // "unknown" for a code not in the table.
  static const char* GetName(uint16_t code);
  // 0 for a code not in the table.
  static int ToPaletteIndex(uint16_t code);
  // 1 (red) for an index not in the table.
  static uint16_t FromPaletteIndex(int index);
  // The single-precision share of the pixels the colour of this index needs.
  static float Share(int colorIndex);

  friend bool operator==(CRecColor a, CRecColor b) { return a.code == b.code; }

  uint16_t code = 0;
};

using TColorList = TCArray<CRecColor, 1>;

void AddColorUnique(TColorList& list, CRecColor color);
// True when some colour of b is in a; false for an empty b.
bool ArraysIntersect(const TColorList& a, const TColorList& b);
void SetDefaultObjectColors(TColorList& list);
void PrintColorNames(CDrawLogMsg& writer, const TColorList& list);

// The table entry (a code, or 0 for no colour) of a pixel's samples.
int ColorTableIndex(int y, int u, int v);
uint16_t LookupColor(int y, int u, int v);
// The whole table, built once (thread-safe) on first use.
const uint16_t* ColorTable();

struct TColorStats {
  int64_t counts[CRecColor::kColorCount] = {};
  int64_t unknown = 0;
  int64_t total = 0;
};
void ClearColorStats(TColorStats& stats);
// Counts the pixels of the box (left, top inclusive; right, bottom exclusive, cut to the images)
// whose label equals `label`: each adds to every colour whose bits its table entry holds, or to
// unknown.
void AccumulateColorStats(TColorStats& stats, const TCImageView<TTGray>& y, const TCImageView<TTGray>& u,
                          const TCImageView<TTGray>& v, const TCImageView<TTGray>& labels, int label, int left,
                          int top, int right, int bottom);

struct TMainColors {
  int first = -1, second = -1, third = -1;
};
TMainColors PickMainColors(const TColorStats& stats);
// The list becomes the main colours; the report goes to the writer.
void ChooseFigureColors(TColorList& list, CDrawLogMsg& writer, const TColorStats& stats);


// Reading keeps duplicates; an item that is not an Int reads as red.
void ReadObjectColors(const CRefData& tree, TColorList& list);
// Under `key`: one unnamed Int palette index a colour, in list order.
void WriteObjectColors(const TColorList& list, CRefData& tree, int key);
} // namespace ynq
