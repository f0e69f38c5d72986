/*
 * Checks what the reader still holds after a frame and reports the earliest stage that kept
 * nothing on the plate. One flag per stage goes up as soon as some position, window, character or
 * group matches the plate. All flags are gathered first, and the closing chain of tests then
 * returns the first one still down, so a hit at a later stage does not hide an earlier gap.
 */
#include "main/lib/lpr/testing/lpr_lost_stage.h"

#include <cmath>

namespace kwlib::lprtest {

const char* LostStage(CLPReader& reader, float left, float right, float cap, const std::function<float(float)>& topAt) {
    auto onPlate = [&](float x, float top, float h) {
        return x > left && x < right && std::fabs(top - topAt(x)) < 0.35f * cap && std::fabs(h - cap) < 0.35f * cap;
    };
    bool run = false, nearLine = false, line = false, middle = false, character = false, group = false;
    for (const LineSearchPos& q : reader.LineSearchPositions()) {
        // Positions count pixels of their pyramid level, so they are scaled to frame pixels: x 50
        // at level 2 becomes 200.
        const float scale = static_cast<float>(1u << q.level);
        const float x = static_cast<float>(q.x) * scale, y = static_cast<float>(q.y) * scale;
        run = run || (x > left && x < right && y > topAt(x) - 1.5f * cap && y < topAt(x) + cap);
        nearLine = nearLine || (q.valid && q.x1 > left && q.x0 < right && std::fabs(q.top0 - topAt(q.x0)) < 1.5f * cap);
        line = line ||
               (q.valid && (onPlate(q.x0, q.top0, q.bottom0 - q.top0) || onPlate(q.x1, q.top1, q.bottom1 - q.top1)));
    }
    for (const MiddleNetHit& h : reader.MiddleNetHits()) middle = middle || onPlate(h.x, h.top, h.bottom - h.top);
    for (const CharCandidate& c : reader.Chars()) character = character || onPlate(c.x, c.top, c.height);
    for (const LineGroup& g : reader.LineGroups()) {
        // The first member, an index into Chars(), stands for the whole group.
        const CharCandidate& c = reader.Chars()[g.members[0]];
        group = group || (g.count >= 4 && onPlate(c.x, c.top, c.height));
    }
    return !run         ? "top filter"
           : !nearLine  ? "line finder: no line"
           : !line      ? "line finder: line misplaced"
           : !middle    ? "middle net"
           : !character ? "character cascade"
           : !group     ? "line groups"
                        : "plate rules";
}

}  // namespace kwlib::lprtest
