// Serial form of a CData tree: the byte form in which trees cross the library's exported
// functions (in memory blocks), shared with the client's data-tree binary stream for the letters
// both know.
//
// Tree = items, then one zero byte. Item = type letter, name length (unsigned byte), name,
// 32-bit little-endian payload size, payload. Letters: B 1 2 I Q F T G S W *1 *2 X @.
//
// The reader never fails: at the first malformed item (unknown letter, wrong fixed size, an
// item that does not lie within its input, too deep a nesting) it stops reading that tree and
// keeps what it read before; a fault inside a nested tree truncates only that nested tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

// Payload cap of S, W and * items.
inline constexpr uint32_t kSerialMaxTextSize = 16777216;
// Nested trees deeper than this end the reading of the tree that holds them.
inline constexpr int kSerialMaxDepth = 64;

// What one read of outside input (this serial form, or the HAData compact form) may build, over
// all its levels: the items, and the bytes the tree holds afterwards (each item's record, nested
// trees' records, payload copies). Small items cost many times their input size; past either
// limit the read gives false and leaves the tree empty. The defaults (2^20 items, 128 MiB) take
// every real tree (frame metadata, settings, overlays), which are far smaller.
struct CDataReadBudget {
    int64_t maxItems = int64_t(1) << 20;
    int64_t maxHeldBytes = int64_t(128) << 20;
};
CDataReadBudget GetCDataReadBudget();
void SetCDataReadBudget(const CDataReadBudget& budget);

// What a nested tree holds as soon as it is made, its first items' room included.
inline constexpr std::size_t kCDataNestedTreeCost = sizeof(CData) + CData::kDefaultCapacity * sizeof(CData::CItem);

// Counts one read against the budget.
class CDataReadMeter {
public:
    CDataReadMeter();
    // False (and from then on Exceeded()) once the item and its bytes do not fit any more.
    bool Spend(std::size_t heldBytes);
    bool Exceeded() const { return m_exceeded; }

private:
    int64_t m_itemsLeft;
    int64_t m_bytesLeft;
    bool m_exceeded = false;
};

// Clears `data` and fills it from `size` bytes; items whose type bit is in `skipMask` are passed
// over (top level only). Returns true, or false with `data` empty past the read budget.
bool CDataSerialRead(CData& data, const char* bytes, unsigned size, uint16_t skipMask);
// The bytes CDataSerialWrite produces for `data`. A tree nested deeper than kSerialMaxDepth raises
// CException "Invalid range": nothing is written that the reader would cut short.
int CDataSerialSize(const CData& data);
// Writes the serial form at `out`, which holds CDataSerialSize(data) bytes; returns the end.
char* CDataSerialWrite(const CData& data, char* out);

}  // namespace kwlib
