/*
 * Learns a red, orange and green signal from the times at which image cells switch, then tracks it
 * together with any arrow lamps found beside it. Learn keeps the cells that switched on at one
 * analysis and at the next lets CCycleSearch look for three that hand over in turn; success fills
 * m_lamps and m_previousLitSum, but the state is not yet learnt. Track compares the sum of lit
 * main lamps with m_previousLitSum, collects arrows in m_pending and declares the model learnt
 * after repeated green onsets. Doubtful analyses go through BlankStep, which reports phase 0 and
 * gives the model up when they last too long. ResetState leads back to the search.
 */
#include "main/lib/vca/traffic_light_rog.h"

#include <cstdlib>
#include <optional>
#include <set>

#include "main/lib/detector/alarm_event.h"

namespace kwlib {

namespace {

// Distinct bits, so a sum of lit lamps names one combination: 3 is red with orange, 5 would be red
// with green, 0 is all dark.
constexpr int32_t kRed = 1, kOrange = 2, kGreen = 4;

bool IsMainCode(int32_t code) noexcept { return code == kRed || code == kOrange || code == kGreen; }

// The cell must have at least one switch time; an empty set has no newest element to read.
int64_t Newest(const CLightCell& c) { return *c.switchTimes.rbegin(); }

// The switch just before `t` (none when t is the oldest or earlier).
std::optional<int64_t> SwitchBefore(const CLightCell& c, int64_t t) {
    // lower_bound gives the first time not before t, so its predecessor is strictly earlier,
    // whether or not t itself is in the set.
    auto it = c.switchTimes.lower_bound(t);
    if (it == c.switchTimes.begin()) return std::nullopt;
    return *std::prev(it);
}

// The k-th newest time of a set of times (0 = the newest); the set must hold more than k.
template <class Times>
int64_t NthNewest(const Times& times, std::size_t k) {
    return *std::next(times.rbegin(), static_cast<std::ptrdiff_t>(k));
}

// Inclusive on both sides: with a limit of 800, times 1000 and 1800 match, 1000 and 1801 do not.
// The saturating difference keeps far apart times from overflowing.
bool Within(int64_t a, int64_t b, int64_t limit) noexcept {
    const int64_t d = SaturatingSub(a, b);
    return d <= limit && d >= -limit;
}

}  // namespace

// The search for three cells that hand over in turn, started from a cell that switched on at the
// previous analysis: each later cell of the chain switched off within one analysis of the moment
// the cell before it switched on, and the third hands back to the first.
class CTrafficLightROG::CCycleSearch {
public:
    CCycleSearch(CTrafficLightROG& model, int64_t now) : m(model), m_now(now) {}

    // Walks backwards in time from the moment c came on. For a cycle c, d2, d1, c the chain is c,
    // then d1, which went dark as c came on, then d2, which went dark as d1 came on, and finally c
    // again, which went dark as d2 came on.
    bool Run(CLightCell* c) {
        if (c->switchTimes.size() < 2) return false;
        const int64_t newest = Newest(*c);
        // The cell must have been dark for at least four seconds before it came on, and must not
        // have switched again at the current analysis.
        if (SaturatingSub(newest, *SwitchBefore(*c, newest)) < 4000 || newest == m_now) return false;
        m_chain = {{c, newest, {}}};
        m_record = {{c, {newest}}};
        m_orangePick = nullptr;
        // The first link: the first other cell of the three newest switch-off events, untested;
        // those after it are tried only when it leads nowhere.
        auto from = m.m_switchOffEvents.end();
        // The candidate came on at the previous analysis, so the three newest events are that
        // analysis and its neighbour on either side.
        for (int k = 0; k < 3 && from != m.m_switchOffEvents.begin(); ++k) --from;
        bool firstTaken = false;
        for (auto e = from; e != m.m_switchOffEvents.end(); ++e)
            for (CLightCell* x : e->second) {
                if (x == c) continue;
                if (firstTaken) {
                    if (TryLink(x, e->first)) return true;
                    continue;
                }
                firstTaken = true;
                m_record[x].push_back(e->first);
                m_chain.push_back({x, e->first, {}});
                if (Extend()) return true;
                Leave();
            }
        return false;
    }

private:
    struct Link {
        CLightCell* cell;
        int64_t time;  // the switch-off event it was found in (the first cell: its newest switch)
        // Switch-on times of the cells already tried after this link. Another cell lit from the
        // same moment would lead to the same place, so Candidate skips it.
        std::set<int64_t> used;
    };

    // Goes from the switch-off of the last cell to the switch-on before it, and tries the cells
    // that went dark around that moment. Fails when the cell has no earlier switch or no event was
    // kept for it.
    bool Extend() {
        const Link& last = m_chain.back();
        const CLightCell& l = *last.cell;
        // Copied out because TryLink appends to m_chain, which can move its elements and leave the
        // reference to the last link dangling.
        const int64_t tl = last.time;
        if (!l.switchTimes.contains(tl) || *l.switchTimes.begin() == tl) return false;
        const int64_t t0 = *SwitchBefore(l, tl);
        auto& events = m.m_switchOffEvents;
        const auto at = events.find(t0);
        if (at == events.end()) return false;
        // One analysis of tolerance each way. The later neighbour counts only if it precedes the
        // cell's own switch-off, so the search stays within the time it was lit.
        auto first = at == events.begin() ? at : std::prev(at);
        auto end = std::next(at);
        if (end != events.end() && end->first < tl) ++end;
        for (auto e = first; e != end; ++e)
            for (std::size_t k = 0; k < e->second.size(); ++k)
                if (TryLink(e->second[k], e->first)) return true;
        return false;
    }

    bool Candidate(const CLightCell* x, int64_t te, bool closing) const {
        if (x->contrast <= m.medianLevel) return false;
        const std::size_t n = m_chain.size();
        // The two newest links are barred, and with three cells on record only a recorded one is
        // accepted. Together these leave the first cell as the only one that can close the chain.
        if (x == m_chain[n - 1].cell || (n >= 2 && x == m_chain[n - 2].cell)) return false;
        if (m_record.size() <= 2 ? m_record.contains(x) : !m_record.contains(x)) return false;
        if (!x->switchTimes.contains(te)) return false;
        if (closing) return true;
        if (*x->switchTimes.begin() == te) return false;
        return !m_chain.back().used.contains(*SwitchBefore(*x, te));
    }

    bool TryLink(CLightCell* x, int64_t te) {
        const std::size_t n = m_chain.size();
        const bool closing = n == 3;
        if (!Candidate(x, te, closing)) return false;
        if (closing) return Close(x, te);
        bool asOrange = false;
        // Normally the link must be the cell's last switch, meaning it has stayed dark since.
        // Orange breaks this when it lights a second time together with red.
        if (Newest(*x) != te) {
            // Only the second link may take a cell that switched again since, as the orange one.
            if (n != 2 || m_orangePick || x->switchTimes.size() <= 2) return false;
            // After te the cell must have switched twice more, on and off again, with the second
            // of these within 800 ms of now: orange going dark along with red as green comes on.
            auto after = x->switchTimes.upper_bound(te);
            if (after == x->switchTimes.end() || ++after == x->switchTimes.end()) return false;
            if (!Within(*after, m_now, 800)) return false;
            asOrange = true;
        }
        m_record[x].push_back(te);
        m_chain.back().used.insert(*SwitchBefore(*x, te));
        m_chain.push_back({x, te, {}});
        if (asOrange) m_orangePick = x;
        if (Extend()) return true;
        Leave();
        return false;
    }

    // The chain's last cell leaves it.
    void Leave() {
        CLightCell* x = m_chain.back().cell;
        m_chain.pop_back();
        auto it = m_record.find(x);
        it->second.pop_back();
        if (it->second.empty()) m_record.erase(it);
        if (m_orangePick == x) m_orangePick = nullptr;
    }

    // Checks that the chain closes into one full cycle, decides which cell has which colour, and
    // only then writes to the model, so a failed search leaves the lamps untouched.
    bool Close(CLightCell* c, int64_t te) {
        CLightCell* d1 = m_chain[1].cell;
        CLightCell* d2 = m_chain[2].cell;
        if (SaturatingSub(m_chain[1].time, te) < 4000) return false;
        const auto after = c->switchTimes.upper_bound(te);
        // The first cell's next switch after going dark must be the one that started the search,
        // so it stayed dark through the turns of both others.
        if (after == c->switchTimes.end() || *after != m_chain[0].time) return false;
        CLightCell* orange = m_orangePick;
        if (!orange) {
            // Without a pick, the search began at red and orange must be the second cell. Example:
            // red and orange go dark at 7000, green is lit until 27000, orange until 30000, then
            // red comes on. Orange's third newest switch is 7000, matching red's switch-off.
            if (d1->switchTimes.size() <= 2 || !Within(NthNewest(d1->switchTimes, 2), te, 800)) return false;
            orange = d1;
        }
        CLightCell *red, *green;
        if (orange == d1) {
            red = c, green = d2;
            m.m_previousLitSum = kRed;
        } else {
            // With a pick, the search began as green came on: red was the cell that had just gone
            // dark, and the picked orange the one before it. The lit sum therefore starts from
            // green.
            orange = d2, green = c, red = d1;
            m.m_previousLitSum = kGreen;
        }
        m.m_lamps[kOrange] = std::make_shared<CLightPoints>(orange, kMinimumDark);
        m.m_lamps[kGreen] = std::make_shared<CLightPoints>(green, kMinimumDark);
        m.m_lamps[kRed] = std::make_shared<CLightPoints>(red, kMinimumDark);
        return true;
    }

    CTrafficLightROG& m;
    int64_t m_now;
    std::vector<Link> m_chain;
    std::map<const CLightCell*, std::vector<int64_t>> m_record;
    CLightCell* m_orangePick = nullptr;
};

CTrafficLightROG::~CTrafficLightROG() {
    // The lamps release their cells while the grids still exist.
    m_pending.clear();
    m_lamps.clear();
}

CLightGrid* CTrafficLightROG::GridOf(int32_t code) {
    if (IsMainCode(code)) return &m_mainGrid;
    const auto it = m_additionalGrids.find(code);
    return it == m_additionalGrids.end() ? nullptr : &it->second;
}

// Taken by value because callers pass m_invalidSince or m_pendingSince, which are cleared further
// down. The time tells the state tracker since when the model no longer holds.
void CTrafficLightROG::ResetState(CTimestampSet t) {
    const auto unbalance = [](CLightGrid& grid) {
        grid.pointsExtracted = false;
        for (CLightCell& c : grid.cells) c.SetBalancedWindow(false);
    };
    unbalance(m_mainGrid);
    for (auto& [code, grid] : m_additionalGrids) unbalance(grid);
    m_allGridsExtracted = false;
    m_state.SetLearnt(false, t);
    m_state.GetPositions().clear();
    m_state.ClearHistories();
    m_state.ClearPhases();
    m_previousLitSum = m_trackingCount = m_greenOnsets = 0;
    m_greenToRed = 0;
    m_invalidSince = m_pendingSince = m_additionalDarkSince = CTimestampSet{};
    m_cellResetTime = m_learningStart = 0;
    m_resetThird = 0;
    m_pending.clear();
    m_switchOnCandidates.clear();
    m_switchOffEvents.clear();
    m_lamps.clear();
}

// Every third cell from m_resetThird: with 1, cells 1, 4, 7 and so on. Cells owned by a lamp are
// left alone, and three rounds cover the whole grid.
void CTrafficLightROG::ResetFreeCells(CLightGrid& grid) {
    for (std::size_t k = std::size_t(m_resetThird); k < grid.cells.size(); k += 3)
        if (!grid.cells[k].owner) grid.cells[k].ResetToInitial();
}

bool CTrafficLightROG::Learn() {
    const CTimestampSet times = FrameTimes();
    const int64_t now = times.time0;
    medianLevel = uint32_t(GetMedianLevel(uint32_t(m_cellCount * 50 / 100)));
    std::list<CLightCell*> on;
    std::vector<CLightCell*> off;
    for (CLightCell& c : m_mainGrid.cells) {
        if (c.contrast <= medianLevel || c.duration != 0) continue;
        if (c.lit)
            on.push_back(&c);
        else
            off.push_back(&c);
    }
    // Stored even when empty, so neighbouring entries are neighbouring analyses, which the search
    // relies on for its tolerance. It must precede the search, which also looks at cells that went
    // dark just now.
    m_switchOffEvents[now] = std::move(off);
    while (m_switchOffEvents.size() > 400) m_switchOffEvents.erase(m_switchOffEvents.begin());

    bool found = false;
    while (!m_switchOnCandidates.empty()) {
        CLightCell* c = m_switchOnCandidates.front();
        if (CCycleSearch(*this, now).Run(c)) {
            found = true;
            break;
        }
        // The cells that switched together with it belong to the same lamp: not tried again.
        const std::size_t count = c->switchTimes.size();
        // Read before the removal below; a cell without switch times removes only itself, so the
        // loop still ends.
        const int64_t newest = count ? Newest(*c) : 0;
        m_switchOnCandidates.remove_if([&](const CLightCell* o) {
            return o == c || (o->switchTimes.size() == count && count && Newest(*o) == newest);
        });
    }
    if (!found) {
        m_switchOnCandidates = std::move(on);
        // Zero means the clock is not running. After two minutes without a cycle the cells change
        // to the balanced window, after five minutes with it they change back, and the clock
        // restarts each time.
        if (m_learningStart == 0) {
            m_learningStart = now;
        } else if (!m_mainGrid.cells.empty()) {
            const bool balanced = m_mainGrid.cells.front().balancedWindow;
            if (SaturatingSub(now, m_learningStart) > (balanced ? 300000 : 120000)) {
                for (CLightCell& c : m_mainGrid.cells) c.SetBalancedWindow(!balanced);
                m_learningStart = 0;
            }
        }
        return false;
    }
    // Green must lie below red (a standing column) or right of it (a lying one).
    const CLightPoints& red = *m_lamps.at(kRed);
    const CLightPoints& green = *m_lamps.at(kGreen);
    // The larger distance decides the layout, a tie counting as a column. Red at (10, 5) and green
    // at (11, 25) give dx 1 and dy 20, so the rows are compared and the pair is kept.
    const int64_t dx = std::llabs(int64_t{green.GetX()} - red.GetX()), dy = std::llabs(int64_t{green.GetY()} - red.GetY());
    if (dy < dx ? green.GetX() < red.GetX() : green.GetY() < red.GetY()) {
        ResetState(times);
        return false;
    }
    m_mainGrid.pointsExtracted = true;
    m_invalidSince = m_pendingSince = CTimestampSet{};
    m_cellResetTime = 0;
    m_resetThird = 0;
    m_trackingCount = 0;
    for (auto& [code, lamp] : m_lamps) {
        m_growDepth = code == kOrange ? 3 : 2;
        GrowLightPoint(lamp, m_lamps.cbegin(), m_lamps.cend(), uint32_t(m_growDepth), m_mainGrid, true);
    }
    m_switchOnCandidates = std::move(on);
    return true;
}

// Frees the lamp's grid for a new search and starts the count of green onsets again. The iterator
// is moved on to the next lamp, so the caller must not advance it after a drop.
void CTrafficLightROG::DropPending(LampMap::iterator& it) {
    if (CLightGrid* grid = GridOf(it->first)) grid->pointsExtracted = false;
    m_allGridsExtracted = false;
    m_greenOnsets = 0;
    it = m_pending.erase(it);
}

void CTrafficLightROG::FindAdditionalLamps() {
    const CLightPoints& green = *m_lamps.at(kGreen);
    const auto& gh = green.GetHistory();
    if (gh.size() <= 1) return;
    // Called as green comes on, so these two times enclose the period in which green was dark.
    const int64_t gNewest = NthNewest(gh, 0), gBefore = NthNewest(gh, 1);
    for (auto& [code, grid] : m_additionalGrids) {
        if (grid.pointsExtracted) continue;
        CLightPoints::CellQueue found;
        for (int32_t col = 0; col < grid.width; ++col)
            for (int32_t row = 0; row < grid.height; ++row) {
                CLightCell& c = grid.Cell(col, row);
                if (c.contrast < medianLevel || c.lit || c.switchTimes.size() <= 1) continue;
                const int64_t newest = NthNewest(c.switchTimes, 0), before = NthNewest(c.switchTimes, 1);
                // The cell's last lit period must exceed three seconds and lie inside green's dark
                // period, give or take 999 ms. With green dark from 10000 to 40000, a cell lit
                // from 12000 to 39000 qualifies; one lit from 8000 does not.
                if (SaturatingSub(newest, before) > 3000 && newest <= SaturatingSub(gNewest, -999) &&
                    before >= SaturatingSub(gBefore, 999))
                    found.push_back(&c);
            }
        if (found.empty()) continue;
        m_pending[code] = std::make_shared<CLightPoints>(found, m_minimumDark);
        grid.pointsExtracted = true;
    }
}

// Applies the test of FindAdditionalLamps to a lamp already held: its last period must lie between
// green's two newest switches. When Track calls it, green has just come on, so that is green's
// dark period.
bool CTrafficLightROG::IsWithinGreenPeriod(const CLightPoints& lamp) const {
    const auto& gh = m_lamps.at(kGreen)->GetHistory();
    const auto& lh = lamp.GetHistory();
    if (gh.size() < 2 || lh.size() < 2) return false;
    return SaturatingSub(NthNewest(lh, 0), NthNewest(lh, 1)) > 3000 &&
           NthNewest(lh, 0) <= SaturatingSub(NthNewest(gh, 0), -999) && NthNewest(lh, 1) >= SaturatingSub(NthNewest(gh, 1), 999);
}

void CTrafficLightROG::WritePositions(bool showLit) {
    const CLevelSize size0 = m_cache ? m_cache->GetLevelImage(0) : CLevelSize{};
    const CGrayPlane plane = m_cache ? m_cache->GetPlane(m_level, 0) : CGrayPlane{};
    const int64_t w0 = size0.width, h0 = size0.height, w = plane.width, h = plane.rows;
    for (CLightStateTracker::TLightPosition& p : m_state.GetPositions()) {
        const CLightPoints& lamp = *m_lamps.at(p.code);
        const CLightGrid* grid = GridOf(p.code);
        const int64_t gx = grid ? grid->x0 : 0, gy = grid ? grid->y0 : 0;
        // A frame without a picture keeps the positions where they were.
        if (w > 0 && h > 0) {
            // Adds the grid's origin and scales from the analysed plane to the full image: lamp x
            // 10 in a grid at 30 gives 160 when the plane is 160 wide and the image 640.
            p.x = int32_t((lamp.GetX() + gx) * w0 / w);
            p.y = int32_t((lamp.GetY() + gy) * h0 / h);
        }
        p.lit = showLit && lamp.IsLit();
    }
}

// Reports nothing for this analysis but keeps m_previousLitSum, so the next one is judged against
// the last accepted state. After more than three seconds without an accepted analysis the model is
// reset as of the first doubtful one.
bool CTrafficLightROG::BlankStep(const CTimestampSet& now) {
    m_state.UpdateAdditionalPhase(0, now);
    m_state.UpdateMainPhase(0, now);
    if (m_invalidSince.time0 == 0) {
        m_invalidSince = now;
    } else if (SaturatingSub(now.time0, m_invalidSince.time0) > 3000) {
        ResetState(m_invalidSince);
        return false;
    }
    WritePositions(false);
    return true;
}

bool CTrafficLightROG::Track() {
    const CTimestampSet times = FrameTimes();
    const int64_t now = times.time0;
    medianLevel = uint32_t(GetMedianLevel(uint32_t(m_cellCount * 50 / 100)));

    // Free cells are refreshed a third at a time, every three minutes.
    if (m_cellResetTime == 0) {
        m_cellResetTime = now;
    } else if (SaturatingSub(now, m_cellResetTime) > 180000) {
        ResetFreeCells(m_mainGrid);
        for (auto& [code, grid] : m_additionalGrids) ResetFreeCells(grid);
        m_cellResetTime = 0;
        m_resetThird = (m_resetThird + 1) % 3;
    }

    int32_t s = 0;
    for (auto& [code, lamp] : m_lamps) {
        lamp->Update(now);
        if (!lamp->IsLit()) continue;
        const bool main = IsMainCode(code);
        CLightGrid* grid = GridOf(code);
        if (main) s += code;
        // A main lamp grows only when the sum reached so far differs from the last accepted one;
        // an arrow may grow at each analysis that finds it lit.
        if (!grid || (main && s == m_previousLitSum)) continue;
        const auto& grown = lamp;  // a structured binding cannot be captured by every compiler
        Grow(lamp, m_lamps.cbegin(), m_lamps.cend(), *grid, main, [&grown](const CLightCell& c) {
            const auto& h = grown->GetHistory();
            // A cell joins when its three newest switches each fall within 800 ms of the lamp's.
            // Both need at least four switches, so a short history cannot match by chance.
            if (h.size() <= 3 || c.switchTimes.size() <= 3) return false;
            for (std::size_t k = 0; k < 3; ++k)
                if (!Within(NthNewest(c.switchTimes, k), NthNewest(h, k), 800)) return false;
            return true;
        });
    }

    if (!m_state.IsLearnt() && m_trackingCount < 200) {
        if (m_trackingCount == 0)
            for (auto& [code, lamp] : m_lamps)
                if (CLightGrid* grid = GridOf(code)) {
                    m_growDepth = code == kOrange ? 3 : 2;
                    GrowLightPoint(lamp, m_lamps.cbegin(), m_lamps.cend(), uint32_t(m_growDepth), *grid, true);
                }
        ++m_trackingCount;
    } else {
        // Two green onsets with every arrow held make the model learnt. At least two: a cycle
        // short enough to show a third onset within the first 200 analyses must not keep the
        // model unlearnt for good.
        if (!m_state.IsLearnt() && m_greenOnsets >= 2) {
            // The arrows must join m_lamps before the positions are built, since each lamp gets
            // one position and WritePositions looks its lamp up by code.
            for (auto& [code, lamp] : m_pending) m_lamps[code] = lamp;
            for (const auto& [code, lamp] : m_lamps)
                m_state.GetPositions().push_back({lamp->GetX(), lamp->GetY(), false, code});
            m_pending.clear();
            m_state.SetLearnt(true, times);
            m_trackingCount = 0;
        }
        // Reached only by a model still unlearnt when the first 200 analyses are over. The value
        // 201 keeps the change of window from being repeated.
        if (m_trackingCount == 200) {
            for (CLightCell& c : m_mainGrid.cells) c.SetBalancedWindow(true);
            for (auto& [code, grid] : m_additionalGrids)
                for (CLightCell& c : grid.cells) c.SetBalancedWindow(true);
            m_trackingCount = 201;
        }
    }

    const int32_t p = m_previousLitSum;
    bool plausible = false;
    // From red: red, red with orange, or green may follow. From green: green, red or orange. A sum
    // of 0 follows nothing, so all lamps dark is always a doubtful analysis.
    if ((p == kRed && (s == 1 || s == 3 || s == 4)) || (p == kGreen && (s == 4 || s == 1 || s == 2))) {
        plausible = true;
        m_pendingSince = CTimestampSet{};
    } else if ((p == kOrange && (s == 1 || s == 2)) || (p == 3 && (s == 3 || s == 4))) {
        // Orange, alone or with red, may last five seconds.
        if (m_pendingSince.time0 == 0) m_pendingSince = times;
        if (SaturatingSub(now, m_pendingSince.time0) > 5000) {
            ResetState(m_pendingSince);
            return false;
        }
        plausible = true;
    }
    // Done before the early return, so the arrows' switch histories stay current through doubtful
    // analyses.
    for (auto& [code, lamp] : m_pending) lamp->Update(now);
    if (!plausible) return BlankStep(times);

    if (!m_allGridsExtracted) {
        if (p != s && s == kGreen) FindAdditionalLamps();
        m_allGridsExtracted = true;
        for (const auto& [code, grid] : m_additionalGrids) m_allGridsExtracted = m_allGridsExtracted && grid.pointsExtracted;
    } else if (s == kGreen) {
        // An arrow lit with the main green is no arrow of this signal.
        for (auto it = m_pending.begin(); it != m_pending.end();)
            if (it->second->IsLit())
                DropPending(it);
            else
                ++it;
        if (p != kGreen) {
            for (auto it = m_pending.begin(); it != m_pending.end();)
                if (!IsWithinGreenPeriod(*it->second))
                    DropPending(it);
                else
                    ++it;
            // A drop above clears m_allGridsExtracted, so an onset counts only when every arrow
            // passed. With arrow grids, the onset at which the last arrow is found takes the first
            // branch and is not counted itself.
            if (!m_state.IsLearnt() && m_allGridsExtracted) ++m_greenOnsets;
        }
    } else if (p == kGreen) {
        if (s == kRed) {
            // Green straight to red is tolerated once before orange is seen again.
            if (++m_greenToRed > 1) {
                ResetState(times);
                return false;
            }
        } else if (s == kOrange) {
            m_greenToRed = 0;
        }
    }

    if (!m_additionalGrids.empty()) {
        const int32_t a = m_state.GetAdditionalPhase();
        // The code of the arrow belonging to the arrow phase last reported, or 0 when there was
        // none.
        const int32_t k = a == 16 ? 64 : a == 32 ? 128 : a == 64 ? 256 : 0;
        bool conflict = false;
        int32_t n = 0, c = 0;
        for (const auto& [code, lamp] : m_lamps) {
            if (IsMainCode(code)) continue;
            if (lamp->IsLit() && s == kGreen) {
                conflict = true;
            } else if (lamp->IsLit()) {
                ++n, c = code;
            } else if (code == k && m_additionalDarkSince.time0 == 0) {
                m_additionalDarkSince = times;
            }
        }
        // When the reported arrow goes dark and no other is lit, the output stays blank for a
        // second before the main lamps' sum takes over. BlankStep leaves the start time set, so
        // the second runs from the first dark analysis.
        if (m_additionalDarkSince.time0 != 0 && n == 0 && SaturatingSub(now, m_additionalDarkSince.time0) < 1000)
            return BlankStep(times);
        // An arrow lit together with the main green, or two arrows at once, fits no valid state.
        if (conflict || n >= 2) return BlankStep(times);
        m_state.UpdateAdditionalPhase(n == 1 ? c : s, times);
    } else {
        m_state.UpdateAdditionalPhase(s, times);
    }
    m_state.UpdateMainPhase(s, times);
    // Only an accepted analysis gets here, ending any doubtful spell and becoming the state from
    // which the next is judged.
    m_additionalDarkSince = m_invalidSince = CTimestampSet{};
    m_previousLitSum = s;
    WritePositions(true);
    return true;
}

}  // namespace kwlib
