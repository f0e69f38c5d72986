/*
 * Moves an integer segment to and from a configuration tree under four keys, whose token numbers
 * are shared by reading and writing.
 */
#include "legacy/lib2x/geometry/IntLine.h"

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

struct Keys {
  int x0, y0, x1, y1;
};

const Keys& LineKeys() {
  // Built on the first call only; C++ makes this initialisation thread-safe, and later calls skip
  // the token lookups.
  static const Keys keys = [] {
    CTokenContainer& tokens = CTokenContainer::Instance();
    return Keys{tokens.FindOrAddToken("X0"), tokens.FindOrAddToken("Y0"), tokens.FindOrAddToken("X1"),
                tokens.FindOrAddToken("Y1")};
  }();
  return keys;
}

} // namespace

void CIntLine::FromRefData(const CRefData& tree) {
  // Resetting first keeps coordinates of an earlier read from surviving.
  if (!tree) {
    *this = CIntLine{};
    return;
  }
  const Keys& k = LineKeys();
  x0 = tree->GetInt(k.x0, 0);
  y0 = tree->GetInt(k.y0, 0);
  x1 = tree->GetInt(k.x1, 0);
  y1 = tree->GetInt(k.y1, 0);
}

void CIntLine::ToRefData(CRefData& tree) const {
  const Keys& k = LineKeys();
  tree->SetInt(k.x0, x0);
  tree->SetInt(k.y0, y0);
  tree->SetInt(k.x1, x1);
  tree->SetInt(k.y1, y1);
}

} // namespace ynq
