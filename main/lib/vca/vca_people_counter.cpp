/*
 * Runs once for each new tracker state: figure states are updated, then the figures pass the split
 * and merge rules and the line test, and last come the status and overlay output. What is known of
 * a figure is spread over its armed, waiting or signalled state, a box path and a set of counted
 * ids, joined by the figure id. The configuration works out in its reader which rectangle lies on
 * which side; counting and overlay both take a person's size from it. Configured shapes are in
 * virtual units, 16384 to the frame width, while boxes and paths use the tracker state's width, so
 * values are converted before they meet.
 */
#include "main/lib/vca/vca_people_counter.h"

#include <algorithm>
#include <limits>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/base/osd.h"

namespace kwlib {

namespace {

constexpr std::initializer_list<CEnumEntry<CrossDirection::Enum>> kCountDirections = {
    {CrossDirection::Both, "Both"},
    {CrossDirection::LeftToRight, "LeftToRight"},
    {CrossDirection::RightToLeft, "RightToLeft"},
    {static_cast<CrossDirection::Enum>(0), "None"},
};

int32_t Clamp32(int64_t v) noexcept {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
// Virtual units into units of which the frame is `scale` wide, and back.
int32_t FromVirtual(int64_t scale, int64_t v) noexcept { return Clamp32((scale * v + 8192) / 16384); }
// At scale 704, 22 gives 512 and 512 gives 22 again. Heights are converted with the frame's width
// too, so one scale serves both axes. A scale of 0 or below gives 0 instead of a division by zero.
int32_t ToVirtual(int64_t scale, int64_t p) noexcept { return scale > 0 ? Clamp32((p * 16384 + scale / 2) / scale) : 0; }

void SetRect(CRectConfiguration& r, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    CData tree;
    tree.Add(tk::X0, x0);
    tree.Add(tk::X1, x1);
    tree.Add(tk::Y0, y0);
    tree.Add(tk::Y1, y1);
    r.FromCData(tree);
}

// The size along one axis at `p`: linear through the middle and the reference rectangle. A
// reference whose centre coincides with the middle's says nothing about the change: the middle's
// size then holds everywhere (instead of a division by zero).
int32_t Interpolated(int64_t p, int64_t middleCentre, int64_t middleSize, int64_t refCentre, int64_t refSize) noexcept {
    // With the default rectangles, x 4096 lies between the left reference (centre 1500, width
    // 3000) and the middle (8192, 2000): 2000 + (-4096 * 1000) / -6692 = 2612. Beyond the
    // reference the same slope runs on, to 3224 at x 0; with a reference smaller than the middle
    // it can reach zero or less.
    const int64_t divisor = refCentre - middleCentre;
    if (divisor == 0) return Clamp32(middleSize);
    return Clamp32(middleSize + ((p - middleCentre) * (refSize - middleSize)) / divisor);
}

}  // namespace

// The defaults lay the line level across the frame and make a person 3000 wide near both sides but
// 2000 in the middle. All three rectangles share the centre height 6144, so the expected height is
// 2000 throughout.
CVCAPeopleCounterConfiguration::CVCAPeopleCounterConfiguration()
    : AlarmDirection(*this, tk::AlarmDirection, CrossDirection::Both, kCountDirections) {
    CData line;
    line.Add(tk::X0, 0);
    line.Add(tk::X1, 16384);
    line.Add(tk::Y0, 6144);
    line.Add(tk::Y1, 6144);
    Line.FromCData(line);
    SetRect(First, 0, 3000, 5144, 7144);
    SetRect(Middle, 7192, 9192, 5144, 7144);
    SetRect(Last, 13384, 16384, 5144, 7144);
    // Read back: every initial value counts as set, and the derived fields follow.
    FromCData(ToCData());
}

void CVCAPeopleCounterConfiguration::FromCData(const CData& source) {
    AVCATrackingConfiguration::FromCData(source);
    // Equal centres make both pointers Last; their distance is then 0 and the spread test below
    // fails, since no absolute value is less than 0.
    const auto order = [this](int32_t first, int32_t last, const CRectConfiguration*& low, const CRectConfiguration*& high) {
        if (first < last) {
            low = &First, high = &Last;
        } else {
            low = &Last;
            high = last < first ? &First : &Last;
        }
    };
    order(First.centerX, Last.centerX, leftRect, rightRect);
    order(First.centerY, Last.centerY, topRect, bottomRect);
    // An axis is interpolated when the outer centres lie more than a tenth as far apart along it
    // as across it. Centres 100 apart in x qualify with less than 1000 between them in y; closer
    // ones would give a slope so steep that small moves change the size wildly.
    horizontalSpread = std::llabs(int64_t{rightRect->centerY} - leftRect->centerY) <
                       (int64_t{rightRect->centerX} - leftRect->centerX) * 10;
    verticalSpread = std::llabs(int64_t{bottomRect->centerX} - topRect->centerX) <
                     (int64_t{bottomRect->centerY} - topRect->centerY) * 10;
}

CData CVCAPeopleCounterConfiguration::ToCData() const {
    CData tree = AVCATrackingConfiguration::ToCData();
    tree.Add(tk::Crossed, Line.crossed);
    return tree;
}

void CVCAPeopleCounterConfiguration::ExpectedSize(int32_t x, int32_t y, int32_t& width, int32_t& height) const noexcept {
    width = Middle.width;
    if (horizontalSpread) {
        // The outer rectangle on the point's own side is the reference, so the width may fall and
        // rise again across the frame. At the middle's centre either one yields the middle's
        // width.
        const CRectConfiguration& r = x < Middle.centerX ? *leftRect : *rightRect;
        width = Interpolated(x, Middle.centerX, Middle.width, r.centerX, r.width);
    }
    height = Middle.height;
    if (verticalSpread) {
        const CRectConfiguration& r = y < Middle.centerY ? *topRect : *bottomRect;
        height = Interpolated(y, Middle.centerY, Middle.height, r.centerY, r.height);
    }
}

int32_t CVCAPeopleCounter::PeopleIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t widthScale) const noexcept {
    if (widthScale <= 0) return 1;
    const int64_t vx0 = ToVirtual(widthScale, x0), vx1 = ToVirtual(widthScale, x1);
    const int64_t vy0 = ToVirtual(widthScale, y0), vy1 = ToVirtual(widthScale, y1);
    int32_t ew = 0, eh = 0;
    config.ExpectedSize(Clamp32((vx0 + vx1) / 2), Clamp32((vy0 + vy1) / 2), ew, eh);
    // An expected size of zero or below (a degenerate configuration, or extrapolated that far)
    // judges nothing on that axis.
    int32_t n = 1;
    // The percentage loses its fraction, so a box needs 141 % to add a person: 3712 against 2612
    // is 142 and adds one, 2810 against 2000 is 140 and does not. Each axis adds at most one,
    // which keeps the result within 1 to 3.
    if (ew > 0 && ((vx1 - vx0) * 100) / ew > 140) ++n;
    if (eh > 0 && ((vy1 - vy0) * 100) / eh > 140) ++n;
    return n;
}

void CVCAPeopleCounter::CountPeople(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t widthScale) {
    for (int32_t n = PeopleIn(x0, y0, x1, y1, widthScale); n > 0; --n) m_owner->SendSimpleEvent(kPeopleCountedCode, CData());
}

CBoxPath& CVCAPeopleCounter::GetBoxPath(int64_t figureId) {
    auto [it, created] = m_boxPaths.try_emplace(figureId);
    // The four points are the box corners; Follow appends the centre as a fifth. The merge rule
    // reads left and top from point 0, right from point 1 and bottom from point 3.
    if (created) it->second.points.resize(4);
    return it->second;
}

CommandResult CVCAPeopleCounter::Process(CData& status, bool& alarm) {
    CommandResult base = AVCATracking::Process(status, alarm);
    if (!Succeeded(base)) return base;
    const auto trackerState = CurrentTrackerState();
    // Work is keyed to a new tracker state.
    if (!trackerState || trackerState->times.time0 == m_lastProcessedTime) return ApiSuccess();
    // Written before the flag is cleared, so Crossed tells what the previous processed state
    // found: a crossing at 1300 shows in the status at 1400 and is false again at 1500.
    status.Append(config.ToCData());
    config.Line.crossed = false;
    CData& figures = *status.AddData(tk::Figures);
    const int32_t s = trackerState->width;
    // Must come before UpdateFigures: a figure closed by this step's update may still be a merge
    // partner below, and its path is needed then.
    for (const FigureStatePtr& closed : TakeClosedFigures(false)) {
        m_boxPaths.erase(closed->figureId);
        m_counted.erase(closed->figureId);
    }
    IDrawScriptLayer* layer = nullptr;
    if (COsdTree* tree = GetOsdTree()) {
        COsdNodePtr node = tree->GetNode("People counter");
        layer = &tree->GetNodeLayer(node.get());
        layer->NewFrame();
        layer->SetFrameSizeX(s);
    }
    // Collected before the time is advanced and the figures are updated, as both would change
    // which figures match the last processed state.
    m_previousIds.clear();
    if (m_lastProcessedTime != -1)
        for (const auto& [id, st] : m_figureStates)
            if (st->lastSeen == m_lastProcessedTime) m_previousIds.insert(id);
    m_lastProcessedTime = trackerState->times.time0;
    const CTimestampSet now = trackerState->times;

    for (const FigureStatePtr& st : UpdateFigures(*trackerState)) {
        const CTrackerStateFigure* figure = FindFigure(st->figureId, *trackerState);
        if (figure && figure->history) {
            const uint32_t n = figure->history->count;
            if (st->state == CFigureProcessState::kArmed && m_counted.contains(st->figureId)) SetCounted(*st, now);
            // Split off a figure counted before the split: counted already.
            if (st->historyIndex == FirstExaminedIndex(n) && figure->splitValid) {
                const auto parent = m_figureStates.find(figure->splitFrom);
                // The parent must have been counted before the split: counted at 1300 and split at
                // 1450, the new figure is marked without an event. After an earlier split it has
                // to reach the line by itself.
                if (parent != m_figureStates.end() && parent->second->state == CFigureProcessState::kSignalled &&
                    parent->second->trigger.time0 < figure->splitTimes.time0) {
                    SetCounted(*st, now);
                    m_counted.insert(st->figureId);
                }
            }
            for (int64_t g : figure->mergedIds) {
                // Merged ids may be reported again in later states; a partner absent from the
                // previous state is passed over, so one merge is not handled twice.
                if (!m_previousIds.contains(g)) continue;
                // A merged figure is usually reported removed in the same state: its state was
                // closed by this step's update.
                FigureStatePtr partner;
                if (const auto it = m_figureStates.find(g); it != m_figureStates.end()) partner = it->second;
                for (const FigureStatePtr& c : m_closedStates)
                    if (!partner && c->figureId == g) partner = c;
                if (!partner) continue;
                CFigureProcessState& p = *partner;
                // Exactly one of the two must be counted already. If both are armed, the surviving
                // figure is simply followed on; if both are counted, nothing is left to add.
                if (st->state == CFigureProcessState::kSignalled && p.state == CFigureProcessState::kArmed) {
                    SetCounted(p, now);
                    m_counted.insert(g);
                    const CBoxPath& path = GetBoxPath(g);
                    CountPeople(path.points[0].curX, path.points[0].curY, path.points[1].curX, path.points[3].curY, s);
                } else if (st->state == CFigureProcessState::kArmed && p.state == CFigureProcessState::kSignalled) {
                    SetCounted(*st, now);
                    m_counted.insert(st->figureId);
                    // Follow has not yet run for this state, so the path holds boxes from before
                    // the merged one. The previous values, one box further back, are used here.
                    const CBoxPath& path = GetBoxPath(st->figureId);
                    CountPeople(path.points[0].prevX, path.points[0].prevY, path.points[1].prevX, path.points[3].prevY, s);
                }
            }
            // The crossing is already established and is not tested again; the filter is asked
            // anew with each state. The people are judged from the newest box, not from the one at
            // the crossing.
            if (st->state == CFigureProcessState::kWaitingForFilter) {
                if (AcceptsFigure(*figure)) {
                    SetCounted(*st, now);
                    m_counted.insert(st->figureId);
                    const CFigureHistoryItem last = figure->history->GetLastItem();
                    CountPeople(Clamp32(int64_t{last.x0} * 16), Clamp32(int64_t{last.y0} * 16),
                                Clamp32(int64_t{last.x1} * 16), Clamp32(int64_t{last.y1} * 16), s);
                }
            } else if (st->state == CFigureProcessState::kArmed && n > 1 && st->historyIndex + 1 < n) {
                Follow(*figure, st, now, s);
            }
        }
        AppendFigureStatus(figures, figure, st->figureId, st->state == CFigureProcessState::kSignalled);
        if (layer) Draw(figure, s);
    }
    if (layer) {
        const auto px = [s](int32_t v) { return FromVirtual(s, v); };
        const auto rect = [&](const CRectConfiguration& r, uint8_t colour) {
            layer->DrawRect({px(r.X0.value), px(r.Y0.value), px(r.X1.value) - px(r.X0.value), px(r.Y1.value) - px(r.Y0.value)},
                            colour);
        };
        rect(config.Middle, 8);
        rect(config.First, 12);
        rect(config.Last, 12);
        const CLineConfiguration& l = config.Line;
        layer->DrawLine({px(l.X0.value), px(l.Y0.value)}, {px(l.X1.value), px(l.Y1.value)}, uint8_t{8});
    }
    return ApiSuccess();
}

void CVCAPeopleCounter::Follow(const CTrackerStateFigure& figure, const FigureStatePtr& st, const CTimestampSet& now,
                               int32_t s) {
    const CFigureHistory& history = *figure.history;
    const uint32_t n = history.count;
    // Items up to this index just fill the path, as a step needs a previous centre. With centres
    // 344, 364, 384 and 404 at items 0 to 3, the first step tested is 364 to 384. A history of
    // 5000 items gives 2002.
    const uint32_t firstStep = n < 3000 ? 1 : n - 2998;
    const CLineConfiguration& l = config.Line;
    const CSegment line(FromVirtual(s, l.X0.value), FromVirtual(s, l.Y0.value), FromVirtual(s, l.X1.value),
                        FromVirtual(s, l.Y1.value));
    const uint32_t wanted = static_cast<uint32_t>(config.AlarmDirection.Value());
    CBoxPath& path = GetBoxPath(st->figureId);
    for (uint32_t i = st->historyIndex + 1; i < n && st->state == CFigureProcessState::kArmed; ++i) {
        const CFigureHistoryItem item = history.GetItem(static_cast<int32_t>(i));
        const int32_t x0 = Clamp32(int64_t{item.x0} * 16), y0 = Clamp32(int64_t{item.y0} * 16);
        const int32_t x1 = Clamp32(int64_t{item.x1} * 16), y1 = Clamp32(int64_t{item.y1} * 16);
        path.AddBox(x0, y0, x1, y1);
        if (path.points.size() < 5) path.points.resize(5);
        // Taken after the resize, which may move the points.
        CPathPoint& centre = path.points[4];
        centre.Add(Clamp32((int64_t{x0} + x1) >> 1), Clamp32((int64_t{y0} + y1) >> 1));
        // Advanced before any exit from the loop body, so no item is added to the path twice.
        st->historyIndex = i;
        if (i <= firstStep) continue;
        centre.directions |= StepCrossing(centre.prevX, centre.prevY, centre.curX, centre.curY, line);
        // Directions add up over the steps, so a crossing the unwanted way stays recorded without
        // counting or blocking a later one the wanted way.
        if ((centre.directions & wanted) == 0) continue;
        config.Line.crossed = true;
        // The flag above is set even when the filter refuses the figure; that figure then waits
        // for Process to ask again. An accepted one is judged by its box at this step, even if
        // newer items exist.
        if (AcceptsFigure(figure)) {
            SetCounted(*st, now);
            m_counted.insert(st->figureId);
            CountPeople(x0, y0, x1, y1, s);
        } else {
            st->SetState(CFigureProcessState::kWaitingForFilter, now, nullptr);
        }
        return;
    }
}

void CVCAPeopleCounter::Draw(const CTrackerStateFigure* figure, int32_t s) {
    COsdTree* tree = GetOsdTree();
    if (!tree || !figure || !figure->history || figure->history->count == 0) return;
    IDrawScriptLayer& layer = tree->GetNodeLayer(tree->GetNode("People counter").get());
    const CFigureHistoryItem last = figure->history->GetLastItem();
    const int32_t x0 = Clamp32(int64_t{last.x0} * 16), y0 = Clamp32(int64_t{last.y0} * 16);
    const int32_t x1 = Clamp32(int64_t{last.x1} * 16), y1 = Clamp32(int64_t{last.y1} * 16);
    layer.DrawRect({x0, y0, Clamp32(int64_t{x1} - x0), Clamp32(int64_t{y1} - y0)}, uint8_t{7});
    int32_t ew = 0, eh = 0;
    config.ExpectedSize(Clamp32((int64_t{ToVirtual(s, x0)} + ToVirtual(s, x1)) / 2),
                        Clamp32((int64_t{ToVirtual(s, y0)} + ToVirtual(s, y1)) / 2), ew, eh);
    // The expected size is brought back to path units and centred on the box, so both outlines can
    // be compared directly: a box from 7840 to 8160 has centre 8000, and a width of 2028 starts at
    // 6986.
    const int32_t w = FromVirtual(s, ew), h = FromVirtual(s, eh);
    layer.DrawRect({Clamp32(((int64_t{x0} + x1) >> 1) - w / 2), Clamp32(((int64_t{y0} + y1) >> 1) - h / 2), w, h}, uint8_t{9});
}

}  // namespace kwlib
