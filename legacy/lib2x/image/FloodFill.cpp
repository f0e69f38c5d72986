/*
 * Grows one region at a time, using the queue both as work list and as record: entries before
 * read_index are expanded, the rest still wait. Begin empties it and plants the start pixel, each
 * step expands one entry, and the caller loops until Done. Afterwards the queue still holds the
 * whole region in the order its pixels were reached.
 */
#include "legacy/lib2x/image/FloodFill.h"

#include <cstdlib>

namespace ynq {

bool CFloodFill::Matches(uint8_t value) const { return std::abs(static_cast<int32_t>(value) - seed_value) <= tolerance; }

void CFloodFill::Push(uint8_t* pixel, int x, int y) {
  const int n = queue->GetSize();
  // Grows by about half, rounded so that it also leaves zero: capacity 0 becomes 1, 1 becomes 3, 3
  // becomes 6.
  if (n == queue->GetCapacity())
    queue->Reserve((n * 3 + 3) / 2);
  queue->SetSize(n + 1);
  (*queue)[n] = TPtrPoint{pixel, TPtrPoint::Pack(x, y)};
  *pixel = fill_value;
}

void CFloodFill::Begin(int x, int y) {
  if (!queue || !image || !image->ptr)
    return;
  read_index = 0;
  queue->SetSize(0);
  // The image's own row length: a stride the record was not given cannot walk off its rows.
  stride = image->stride;
  if (image->dx > 32767 || image->dy > 32767 || x < 0 || y < 0 || x >= image->dx || y >= image->dy)
    return;
  uint8_t* pixel = &image->Row(y)[x].y;
  if (!fixed_seed)
    seed_value = *pixel;
  if (!Matches(*pixel))
    return;
  Push(pixel, x, y);
  min_x = max_x = x;
  min_y = max_y = y;
  count = 0;
}

void CFloodFill::Expand(int& x, int& y) {
  // Copied out, because Push below may grow the queue and move its entries.
  const TPtrPoint entry = (*queue)[read_index++];
  x = entry.X();
  y = entry.Y();
  uint8_t* const p = entry.pixel;
  const std::ptrdiff_t s = stride;
  struct TNeighbour {
    int dx, dy;
  };
  static constexpr TNeighbour kOrder[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  // Inside the one-pixel frame every neighbour exists; on it each one is checked.
  const bool inner = x > 0 && y > 0 && x < image->dx - 1 && y < image->dy - 1;
  for (const TNeighbour& n : kOrder) {
    if (!inner && (x + n.dx < 0 || y + n.dy < 0 || x + n.dx >= image->dx || y + n.dy >= image->dy))
      continue;
    uint8_t* q = p + n.dy * s + n.dx;
    if (Matches(*q))
      Push(q, x + n.dx, y + n.dy);
  }
  ++count;
}

void CFloodFill::Step(int& x, int& y) {
  Expand(x, y);
  if (x < min_x)
    min_x = x;
  if (x > max_x)
    max_x = x;
  if (y < min_y)
    min_y = y;
  if (y > max_y)
    max_y = y;
}

void CFloodFill::StepWithoutBox(int& x, int& y) { Expand(x, y); }

} // namespace ynq
