// Where a plate the reader reported nothing for was lost: the first stage of the reader that kept
// nothing on it. Shared by the benchmark of the held-out frames and the reading tool of frames a
// user brings, so that both split their misses alike.
#pragma once

#include <functional>

#include "main/lib/lpr/lpreader.h"

namespace kwlib::lprtest {

// The plate's characters lie between `left` and `right` (frame pixels), `cap` high, their top at
// topAt(x). After ProcessImage, names the first stage with nothing left on the plate: a
// top-filter run near it ("top filter"), a character line near it ("line finder: no line"), one
// on its characters ("line finder: line misplaced"), a window there the middle net passes
// ("middle net"), a character read there ("character cascade"), a line group of four or more
// characters there ("line groups"); else "plate rules".
const char* LostStage(CLPReader& reader, float left, float right, float cap, const std::function<float(float)>& topAt);

}  // namespace kwlib::lprtest
