// The serial form of trees for the alarm manager's C interface. The memory blocks reach the
// serial unit only through weak references, which would not link it into a program; this unit
// refers to it strongly, so every program with the interface has it.
#pragma once

#include <cstdint>
#include <vector>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

// False when the bytes are not one whole tree.
bool ReadTreeBytes(CData& tree, const char* bytes, int size);
std::vector<char> TreeBytes(const CData& tree);

}  // namespace kwlib
