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

#include <cstdint>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

// Payload cap of S, W and * items.
inline constexpr uint32_t kSerialMaxTextSize = 16777216;
// Nested trees deeper than this end the reading of the tree that holds them.
inline constexpr int kSerialMaxDepth = 64;

// Clears `data` and fills it from `size` bytes; items whose type bit is in `skipMask` are passed
// over (top level only). Returns true.
bool CDataSerialRead(CData& data, const char* bytes, unsigned size, uint16_t skipMask);
// The bytes CDataSerialWrite produces for `data`. A tree nested deeper than kSerialMaxDepth raises
// CException "Invalid range": nothing is written that the reader would cut short.
int CDataSerialSize(const CData& data);
// Writes the serial form at `out`, which holds CDataSerialSize(data) bytes; returns the end.
char* CDataSerialWrite(const CData& data, char* out);

}  // namespace kwlib
