/*
 * Answers sample geometry queries from one table indexed by format number, with the range check in
 * the single lookup that all three getters share.
 */
#include "main/lib/base/pixel_format.h"

namespace kwlib {

namespace {

constexpr const char* kSource = "main/lib/base/pixel_format";

struct TGeometry {
    int dx, dy, bytes;
};
constexpr TGeometry kGeometry[10] = {
    {1, 1, 1}, {1, 1, 1}, {1, 1, 4}, {1, 1, 4}, {2, 1, 4}, {2, 1, 4}, {1, 1, 1}, {2, 2, 4}, {16, 16, 384}, {0, 0, 0},
};

const TGeometry& Lookup(int format, const char* function) {
    // The unsigned cast turns a negative number into a large one, so kPixelFormatEmpty (-1) raises
    // as well.
    if (static_cast<unsigned>(format) > 9u) KWLIB_RAISE(CException, kSource, function, kMsgInvalidRange);
    return kGeometry[format];
}

}  // namespace

int GetSampleDx(int format) { return Lookup(format, "GetSampleDx").dx; }
int GetSampleDy(int format) { return Lookup(format, "GetSampleDy").dy; }
int GetSampleBytes(int format) { return Lookup(format, "GetSampleBytes").bytes; }

}  // namespace kwlib
