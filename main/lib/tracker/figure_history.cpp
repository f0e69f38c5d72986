/*
 * Records a figure's box step by step in ring buffers and predicts from recent items where the
 * figure will be. AddItem writes a raw item and, where a smoothed container exists, a smoothed one
 * under the same index; the getters read through Fetch, and the prediction uses the smoothed
 * items. Rings come from shared pools, start short and are exchanged for a long one when full. A
 * shallow copy shares the raw container and starts as a reader; a deep copy owns its rings.
 * StartPrediction picks the reference and makes the first step, and AdvancePrediction moves the
 * window on from the previous call.
 */
#include "main/lib/tracker/figure_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "main/lib/base/logger.h"
#include "main/lib/base/saturating.h"

namespace kwlib {

namespace {

// Every caller passes one of this unit's fixed texts as the format.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
#endif
template <class... Args>
void Log(int level, int line, const char* format, Args... args) {
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive()) logger->Log(level, kFigureHistorySource, line, format, args...);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

struct CPools {
    std::mutex lock;
    std::deque<CFigureHistoryRing*> shortRings;
    std::deque<CFigureHistoryRing*> longRings;
};

CPools& Pools() {
    // Never destroyed: containers may still return rings while the process exits.
    static CPools* pools = new CPools;
    return *pools;
}

CFigureHistoryItem MakeItem(const CTimestampSet& times, const CFigureBox& b, int16_t direction, bool hasCentre,
                            int32_t nx, int32_t ny) {
    CFigureHistoryItem it;
    it.x0 = b.x0, it.y0 = b.y0, it.x1 = b.x1, it.y1 = b.y1;
    it.cx = (b.x0 + b.x1) / 2;
    it.cy = (b.y0 + b.y1) / 2;
    it.times = times;
    it.direction = direction;
    it.hasNonShadowCentre = hasCentre ? 1 : 0;
    it.nonShadowX = nx;
    it.nonShadowY = ny;
    return it;
}

// Time differences of the prediction are taken on the low 32 bits of the stamps.
int32_t Low32Diff(int64_t a, int64_t b) {
    // This also holds when the low half wraps between the two stamps: 5 minus 4294967291 gives 10.
    // The true difference has to fit in 32 signed bits.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

// --- Rings and pools --------------------------------------------------------------------------

CFigureHistoryRing::CFigureHistoryRing(uint32_t cap) : items(new CFigureHistoryItem[cap]()), capacity(cap) {}

void CFigureHistoryRing::Push(const CFigureHistoryItem& item) noexcept {
    if (size < capacity) {
        // An empty ring writes at last as it stands; later items go one slot further and wrap at
        // capacity. Fetch and Smooth count on item i lying in slot i mod capacity.
        if (size > 0) last = static_cast<uint32_t>(last + 1) == capacity ? 0 : last + 1;
        items[static_cast<uint32_t>(last)] = item;
        ++size;
    } else {
        last = static_cast<uint32_t>(last + 1) == capacity ? 0 : last + 1;
        items[static_cast<uint32_t>(last)] = item;
        first = first + 1 == capacity ? 0 : first + 1;
    }
}

// Copies the slots one to one instead of pushing the items again, so index mod capacity finds the
// same item in the copy. It takes no lock itself; the deep copy holds the source's.
void CFigureHistoryRing::Assign(const CFigureHistoryRing& other) {
    if (&other == this) return;
    if (capacity != other.capacity) items.reset(new CFigureHistoryItem[other.capacity]());
    first = other.first;
    last = other.last;
    size = other.size;
    capacity = other.capacity;
    std::copy(other.items.get(), other.items.get() + capacity, items.get());
}

void CFigureHistoryPools::TopUp(std::size_t shortRings, std::size_t longRings) {
    // Built outside the lock: 2000 rings take a while.
    CPools& p = Pools();
    // The counts are a snapshot: rings taken or returned while the new ones are built leave a pool
    // below or above the target. A pool that already holds more is not cut down.
    std::size_t haveShort, haveLong;
    {
        std::lock_guard<std::mutex> l(p.lock);
        haveShort = p.shortRings.size();
        haveLong = p.longRings.size();
    }
    std::deque<CFigureHistoryRing*> newShort, newLong;
    for (std::size_t i = haveShort; i < shortRings; ++i) newShort.push_back(new CFigureHistoryRing(CFigureHistoryRing::kShort));
    for (std::size_t i = haveLong; i < longRings; ++i) newLong.push_back(new CFigureHistoryRing(CFigureHistoryRing::kLong));
    std::lock_guard<std::mutex> l(p.lock);
    p.shortRings.insert(p.shortRings.end(), newShort.begin(), newShort.end());
    p.longRings.insert(p.longRings.end(), newLong.begin(), newLong.end());
}

// Swaps the pools out under the lock and deletes afterwards, so other threads wait only for the
// swap. Rings held by containers are not touched and go into the emptied pools when they are
// returned.
void CFigureHistoryPools::Release() {
    std::deque<CFigureHistoryRing*> shortRings, longRings;
    {
        std::lock_guard<std::mutex> l(Pools().lock);
        shortRings.swap(Pools().shortRings);
        longRings.swap(Pools().longRings);
    }
    for (auto* r : shortRings) delete r;
    for (auto* r : longRings) delete r;
}

std::size_t CFigureHistoryPools::ShortCount() {
    std::lock_guard<std::mutex> l(Pools().lock);
    return Pools().shortRings.size();
}

std::size_t CFigureHistoryPools::LongCount() {
    std::lock_guard<std::mutex> l(Pools().lock);
    return Pools().longRings.size();
}

// The caller owns the ring until it goes back through Return. When the pool is empty a new ring is
// allocated after the lock is released, and only a long one is logged.
CFigureHistoryRing* CFigureHistoryPools::Take(bool longRing, int line) {
    {
        std::lock_guard<std::mutex> l(Pools().lock);
        auto& pool = longRing ? Pools().longRings : Pools().shortRings;
        if (!pool.empty()) {
            CFigureHistoryRing* r = pool.front();
            pool.pop_front();
            return r;
        }
    }
    if (longRing) Log(2, line, "Long figure history allocation!");
    return new CFigureHistoryRing(longRing ? CFigureHistoryRing::kLong : CFigureHistoryRing::kShort);
}

void CFigureHistoryPools::Return(CFigureHistoryRing* ring) {
    // The reset comes before the ring enters the pool, since another thread may take it as soon as
    // it is there.
    if (!ring) return;
    ring->Reset();
    std::lock_guard<std::mutex> l(Pools().lock);
    (ring->capacity == CFigureHistoryRing::kShort ? Pools().shortRings : Pools().longRings).push_back(ring);
}

CFigureHistoryContainer::CFigureHistoryContainer(bool longRing) : ring(CFigureHistoryPools::Take(longRing, 141)) {}

CFigureHistoryContainer::~CFigureHistoryContainer() { CFigureHistoryPools::Return(ring); }

void CFigureHistoryContainer::Push(const CFigureHistoryItem& item) {
    std::lock_guard<std::mutex> l(lock);
    ring->Push(item);
    // The short ring is replaced in the push that fills it, before anything in it is overwritten.
    // Copying from the oldest on keeps item k at number k, so indices stay valid. The pool lock is
    // taken here while the container's lock is held, so pool code must not lock a container.
    if (ring->capacity != CFigureHistoryRing::kShort || ring->size != CFigureHistoryRing::kShort) return;
    CFigureHistoryRing* full = ring;
    CFigureHistoryRing* longRing = CFigureHistoryPools::Take(true, 214);
    for (uint32_t k = 0; k < full->size; ++k) longRing->Push(full->items[(full->first + k) % full->capacity]);
    ring = longRing;
    CFigureHistoryPools::Return(full);
}

// --- History ----------------------------------------------------------------------------------

struct CFigureHistory::CGetter {
    bool first;          // slot 0 instead of index mod capacity, always available
    bool fromSmoothed;
    int lineMissing, lineOverwritten;  // the read-only line; the writable one is 3 further
    const char* readOnlyText;
    const char* writableText;
    bool withIndex;
    int32_t index;
};

CFigureHistory::CFigureHistory(bool withSmoothed)
    : raw(std::make_shared<CFigureHistoryContainer>(false)),
      smoothed(withSmoothed ? std::make_unique<CFigureHistoryContainer>(false) : nullptr) {}

// The copied count and stamp fix how much of the history the copy sees. The shallow copy gets no
// smoothed container, and keeps the oldest raw item still held as its answer to reads that come
// too late.
CFigureHistory::CFigureHistory(const CFigureHistory& other, bool deep)
    : count(other.count),
      stamp(other.stamp),
      refIndex(other.refIndex),
      refTime(other.refTime),
      refCx(other.refCx),
      refCy(other.refCy),
      windowOn(other.windowOn),
      boxOn(other.boxOn),
      windowTimeoutMs(other.windowTimeoutMs),
      boxTimeoutMs(other.boxTimeoutMs),
      baseIndex(other.baseIndex),
      lastPredictionTime(other.lastPredictionTime),
      floorIndex(other.floorIndex),
      remX(other.remX),
      remY(other.remY),
      window(other.window),
      box(other.box) {
    if (deep) {
        auto copyOf = [](const CFigureHistoryContainer& source) {
            std::lock_guard<std::mutex> l(source.lock);
            auto c = std::make_unique<CFigureHistoryContainer>(source.ring->capacity == CFigureHistoryRing::kLong);
            c->ring->Assign(*source.ring);
            return c;
        };
        raw = copyOf(*other.raw);
        if (other.smoothed) smoothed = copyOf(*other.smoothed);
        readOnly = false;
    } else {
        raw = other.raw;
        std::lock_guard<std::mutex> l(raw->lock);
        fallback = raw->ring->items[raw->ring->first];
        readOnly = true;
    }
}

CFigureHistory::~CFigureHistory() = default;

uint32_t CFigureHistory::RawCapacity() const {
    std::lock_guard<std::mutex> l(raw->lock);
    return raw->ring->capacity;
}

// One count serves both rings, so they are pushed together. stamp is the time of the newest item
// this object knows; Fetch uses it to recognise items that another object added later.
void CFigureHistory::Push(const CFigureHistoryItem& rawItem, const CFigureHistoryItem& smoothItem) {
    ++count;
    stamp = rawItem.times.time0;
    raw->Push(rawItem);
    if (smoothed) smoothed->Push(smoothItem);
}

void CFigureHistory::AddItem(const CTimestampSet& times, const CFigureBox& b, const CFigureBox& smoothedBox,
                             int16_t direction, bool hasCentre, int32_t nx, int32_t ny) {
    if (readOnly) {
        Log(1, 155, "Current CFigureHistory object is read only!");
        return;
    }
    Push(MakeItem(times, b, direction, hasCentre, nx, ny), MakeItem(times, smoothedBox, direction, hasCentre, nx, ny));
}

void CFigureHistory::AddItem(const CTimestampSet& times, const CFigureBox& b, int16_t direction, bool hasCentre,
                             int32_t nx, int32_t ny) {
    if (readOnly) {
        Log(1, 122, "Current CFigureHistory object is read only!");
        return;
    }
    const CFigureHistoryItem item = MakeItem(times, b, direction, hasCentre, nx, ny);
    // The raw item also goes into the smoothed ring and stays there unchanged until eight items
    // exist; Smooth then rewrites it in place.
    Push(item, item);
    Smooth();
}

// Draws a Bezier curve of degree 7 over the newest eight items, with time as its parameter, and
// rewrites their smoothed boxes. With count 20, items 12 to 19 are touched, so an item is adjusted
// again with later pushes until it leaves the eight.
void CFigureHistory::Smooth() {
    if (!smoothed || count < 8) return;
    // Only this history writes its rings, so it reads them without the lock.
    const CFigureHistoryRing& R = *raw->ring;
    CFigureHistoryRing& S = *smoothed->ring;
    const uint32_t n = count, a = n - 8;
    auto rawAt = [&](uint32_t i) -> const CFigureHistoryItem& { return R.items[i % R.capacity]; };
    auto smoothAt = [&](uint32_t i) -> CFigureHistoryItem& { return S.items[i % S.capacity]; };
    const int64_t t0 = rawAt(a).times.time0;
    const float span = static_cast<float>(SaturatingSub(rawAt(n - 1).times.time0, t0));
    // Eight items of one time stamp have no curve parameter: the smoothed items stay as pushed.
    if (span == 0) return;
    float p[8][4];
    {
        // The first control point is the smoothed box, the other seven are raw. The curve passes
        // through its first and last points, so the oldest box keeps its value and joins the part
        // already smoothed, and the newest equals the raw one.
        const CFigureHistoryItem& s0 = smoothAt(a);
        p[0][0] = static_cast<float>(s0.x0), p[0][1] = static_cast<float>(s0.y0);
        p[0][2] = static_cast<float>(s0.x1), p[0][3] = static_cast<float>(s0.y1);
        for (uint32_t j = 1; j < 8; ++j) {
            const CFigureHistoryItem& r = rawAt(a + j);
            p[j][0] = static_cast<float>(r.x0), p[j][1] = static_cast<float>(r.y0);
            p[j][2] = static_cast<float>(r.x1), p[j][3] = static_cast<float>(r.y1);
        }
    }
    static constexpr float kFactorials[8] = {1, 1, 2, 6, 24, 120, 720, 5040};
    for (uint32_t i = a; i < n; ++i) {
        const float u = static_cast<float>(SaturatingSub(rawAt(i).times.time0, t0)) / span;
        const float v = 1 - u;
        float sums[4] = {0, 0, 0, 0};
        for (int j = 0; j < 8; ++j) {
            float uj = 1, vj = 1;
            for (int k = 0; k < j; ++k) uj *= u;
            for (int k = 0; k < 7 - j; ++k) vj *= v;
            // Binomial coefficient times the powers: for j = 3 the coefficient is 5040 / (6 * 24)
            // = 35. At u = 0 the empty product is 1, which leaves weight on j = 0 alone.
            const float weight = kFactorials[7] / (kFactorials[j] * kFactorials[7 - j]) * uj * vj;
            for (int c = 0; c < 4; ++c) sums[c] += weight * p[j][c];
        }
        CFigureHistoryItem& out = smoothAt(i);
        out.x0 = static_cast<int32_t>(sums[0]);
        out.y0 = static_cast<int32_t>(sums[1]);
        out.x1 = static_cast<int32_t>(sums[2]);
        out.y1 = static_cast<int32_t>(sums[3]);
        // The centre comes from the sums before they are cut: 10.6 and 13.6 give 12, while the
        // stored edges 10 and 13 would give 11.
        out.cx = static_cast<int32_t>((sums[0] + sums[2]) * 0.5f);
        out.cy = static_cast<int32_t>((sums[1] + sums[3]) * 0.5f);
    }
}

// Copies the item out under the lock, so the writer cannot change it halfway. A failed read shows
// in the log alone; the caller gets fallback and no error.
CFigureHistoryItem CFigureHistory::Fetch(const CFigureHistoryContainer& c, uint32_t index, const CGetter& g) const {
    CFigureHistoryItem item;
    bool available;
    {
        std::lock_guard<std::mutex> l(c.lock);
        const CFigureHistoryRing& r = *c.ring;
        // Index i lives in slot i mod capacity while it is among the newest `capacity` items; an
        // index at or above `count` never is.
        available = g.first || count - 1 - index < r.capacity;
        // With count 10 and capacity 4, index 7 is 2 behind the newest and is found, while index 5
        // is 4 behind and is not; index 10 wraps to a huge distance.
        if (available) item = r.items[g.first ? 0 : index % r.capacity];
    }
    // A shared ring may have moved on without this copy. An item stamped later than stamp was
    // pushed by the writer since then into the wanted slot, and counts as overwritten. This relies
    // on time stamps growing from push to push.
    if (available && item.times.time0 <= stamp) return item;
    const int line = (available ? g.lineOverwritten : g.lineMissing) + (readOnly ? 0 : 3);
    const char* text = readOnly ? g.readOnlyText : g.writableText;
    if (g.withIndex)
        Log(1, line, text, g.index, static_cast<int32_t>(count));
    else
        Log(1, line, text, static_cast<int32_t>(count));
    return fallback;
}

CFigureHistoryItem CFigureHistory::GetLastItem() const {
    static const CGetter g{false, false, 408, 408, "GetLastItem() Read-only figure history item overwritten! Size: %d IGNORED",
                           "CRITICAL GetLastItem() Non read-only figure history item overwritten! Size: %d CRITICAL",
                           false, 0};
    return Fetch(*raw, count - 1, g);
}

CFigureHistoryItem CFigureHistory::GetItem(int32_t index) const {
    CGetter g{false, false, 376, 365, "GetItem( %d ) Read-only figure history item overwritten! Size: %d IGNORED",
              "CRITICAL GetItem( %d ) Non read-only figure history item overwritten! Size: %d CRITICAL", true, index};
    return Fetch(*raw, static_cast<uint32_t>(index), g);
}

CFigureHistoryItem CFigureHistory::GetFirstItem() const {
    static const CGetter g{true, false, 391, 391, "GetFirstItem() Read-only figure history item overwritten! Size: %d IGNORED",
                           "CRITICAL GetFirstItem() Non read-only figure history item overwritten! Size: %d CRITICAL",
                           false, 0};
    return Fetch(*raw, 0, g);
}

CFigureHistoryItem CFigureHistory::GetSmoothedItem(int32_t index) const {
    // Without a smoothed container fallback is returned and nothing is logged.
    if (!smoothed) return fallback;
    CGetter g{false, true, 349, 338, "GetItem( %d ) Read-only figure history item overwritten! Size: %d IGNORED",
              "CRITICAL GetItem( %d ) Non read-only figure history item overwritten! Size: %d CRITICAL", true, index};
    return Fetch(*smoothed, static_cast<uint32_t>(index), g);
}

// Makes this reader the writer of the shared ring and the former writer a reader, so that the ring
// keeps one writer. Nothing happens unless both share the container and hold those roles. count is
// not carried over, so both must stand at the same count for later items to land in the right
// slots.
void CFigureHistory::TakeWriteRole(CFigureHistory& other) {
    if (&other == this || other.raw != raw || other.readOnly || !readOnly) return;
    other.readOnly = true;
    readOnly = false;
}

// --- Prediction -------------------------------------------------------------------------------

void CFigureHistory::ResetPrediction(bool keepFloor) {
    refIndex = -1;
    baseIndex = -1;
    lastPredictionTime = -1;
    remX = remY = 0;
    window = {};
    box = {};
    // The search back for a reference or baseline stops at the floor. After a reset at count 10,
    // item 10 as the newest gives no prediction yet; item 11 can use it as its baseline.
    if (!keepFloor) floorIndex = static_cast<int32_t>(count);
}

// The first return of false changes nothing. The one further down has already set box, boxOn and
// the timeouts from the newest item, but leaves the window as it was.
bool CFigureHistory::StartPrediction(const CTimestampSet& now, const IPredictionGround* ground, int32_t width,
                                     int32_t projectionPercent, int32_t probablePercent, int32_t timeoutPercent) {
    if (count == 0 || (projectionPercent == 0 && probablePercent == 0) || timeoutPercent == 0) return false;
    int32_t w = static_cast<int32_t>(count) - 1;
    refIndex = w;
    windowTimeoutMs = timeoutPercent * 65;
    boxTimeoutMs = timeoutPercent * 150;
    CFigureHistoryItem ref = GetSmoothedItem(w);
    box = {ref.x0, ref.y0, ref.x1, ref.y1};

    int32_t i = static_cast<int32_t>(count) - 2;
    if (floorIndex < i && SaturatingSub(ref.times.time0, GetSmoothedItem(i).times.time0) <= 999) {
        int64_t wTime = ref.times.time0;
        while (i > floorIndex) {
            const CFigureHistoryItem it = GetSmoothedItem(i);
            if (SaturatingSub(wTime, it.times.time0) > 999) break;
            // An older item becomes the reference when its box encloses the current one to within
            // a pixel; others are passed over. A box from 100 to 140 accepts 101 to 150 and grows
            // to 100 to 150, but does not accept 102 to 150. An accepted item restarts the 999
            // allowance, so the search can reach back further in total.
            if (box.x0 >= it.x0 - 1 && box.y0 >= it.y0 - 1 && box.x1 <= it.x1 + 1 && box.y1 <= it.y1 + 1) {
                box = {std::min(box.x0, it.x0), std::min(box.y0, it.y0), std::max(box.x1, it.x1), std::max(box.y1, it.y1)};
                refIndex = i;
                w = i;
                wTime = it.times.time0;
            }
            --i;
        }
    }

    const int32_t bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    if (probablePercent != 0) {
        const int32_t cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
        // The divisor 200 gives half of the scaled size: 150 percent of a width of 40 puts 30 on
        // either side of the centre.
        box.x0 = cx - probablePercent * bw / 200;
        box.x1 = cx + probablePercent * bw / 200;
        box.y0 = cy - probablePercent * bh / 200;
        box.y1 = cy + probablePercent * bh / 200;
    }
    boxOn = probablePercent != 0;
    if (w == floorIndex) return false;

    ref = GetSmoothedItem(w);
    refTime = ref.times.time0;
    refCx = ref.cx;
    refCy = ref.cy;
    lastPredictionTime = refTime;
    baseIndex = w;
    // Half the window's width is 1.25 times the box width, within limits: a box 16 wide gives 20,
    // one of 40 gives 50 and is cut to 25, and 5 or less gives 7. bw is the width before the
    // percentage above was applied.
    int32_t hx = bw <= 5 ? 7 : std::min((bw * 10) >> 3, 25);
    int32_t hy = bh <= 5 ? 7 : std::min((bh * 10) >> 3, 25);
    if (projectionPercent != 0) {
        hx = hx * projectionPercent / 100;
        hy = hy * projectionPercent / 100;
    }
    windowOn = projectionPercent != 0;
    window = {refCx - hx, refCy - hy, refCx + hx, refCy + hy};

    if (ground && ground->IsConfigured()) {
        groundMode = true;
        const CFigureHistoryItem centre = GetSmoothedItem(refIndex);
        ground->PixelToGround(centre.cx, centre.cy, width, refGround[0], refGround[1]);
        groundPos[0] = refGround[0];
        groundPos[1] = refGround[1];
        refWidthM = ground->MeasureBoxWidth(window, width);
        refHeightM = ground->MeasureBoxHeight(window, width);
    } else {
        groundMode = false;
    }
    AdvancePrediction(now, ground, width);
    return true;
}

void CFigureHistory::AdvancePrediction(const CTimestampSet& nowSet, const IPredictionGround* ground, int32_t width) {
    const int64_t now = nowSet.time0;
    // Moves the baseline back until it is longer than the time predicted ahead, or reaches the
    // floor. With items 100 apart and now 300 after the reference, it ends 400 back. baseIndex
    // keeps its place between calls, so the walk resumes where it stopped.
    for (int32_t i = baseIndex; i > floorIndex; --i) {
        if (Low32Diff(now, refTime) < Low32Diff(refTime, GetSmoothedItem(i).times.time0)) break;
        baseIndex = i - 1;
    }
    const CFigureHistoryItem base = GetSmoothedItem(baseIndex);
    const int32_t dtBase = Low32Diff(refTime, base.times.time0);
    const int32_t dtNow = Low32Diff(now, lastPredictionTime);
    // Reference and baseline of one time stamp give no speed: the window stays where it is.
    if (dtBase != 0) {
        // The step since the last call at the speed between baseline and reference, plus a tenth.
        // For 20 pixels in 400, a call 100 later gives 5.5: the window moves 6 and -0.5 stays in
        // remX, so an equal next step moves 5. Without the remainder, steps under half a pixel
        // would round to nothing each time.
        const float fx = static_cast<float>(int64_t{refCx - base.cx} * dtNow) * 1.1f / static_cast<float>(dtBase) + remX;
        const float fy = static_cast<float>(int64_t{refCy - base.cy} * dtNow) * 1.1f / static_cast<float>(dtBase) + remY;
        const int32_t ix = static_cast<int32_t>(std::round(fx)), iy = static_cast<int32_t>(std::round(fy));
        window.x0 += ix, window.x1 += ix;
        window.y0 += iy, window.y1 += iy;
        remX = fx - static_cast<float>(ix);
        remY = fy - static_cast<float>(iy);
    }
    if (groundMode) {
        if (!ground || !ground->IsConfigured()) {
            groundMode = false;
        } else if (dtBase != 0) {
            float g[2];
            ground->PixelToGround(base.cx, base.cy, width, g[0], g[1]);
            for (int k = 0; k < 2; ++k)
                groundPos[k] += (refGround[k] - g[k]) * static_cast<float>(dtNow) * 1.1f / static_cast<float>(dtBase);
            int32_t vx, vy;
            ground->GroundToVirtual(groundPos[0], groundPos[1], vx, vy);
            // Both coordinates are scaled by the width, and 8192 is half the divisor, for
            // rounding: a vx of 8192 in a picture 640 wide gives 320. The result replaces the
            // position from the pixel step above.
            const int32_t px = static_cast<int32_t>((int64_t{width} * vx + 8192) / 16384);
            const int32_t py = static_cast<int32_t>((int64_t{width} * vy + 8192) / 16384);
            const int32_t hw = (window.x1 - window.x0) / 2, hh = (window.y1 - window.y0) / 2;
            window = {px - hw, py - hh, px + hw, py + hh};
            // Measures the window in its new place and scales it back to the size kept from the
            // reference: 40 pixels that now measure twice the reference become 20.
            const float mw = ground->MeasureBoxWidth(window, width), mh = ground->MeasureBoxHeight(window, width);
            // A window the calibration cannot measure keeps its size.
            const int32_t nw = mw > 0 ? static_cast<int32_t>(static_cast<float>(window.x1 - window.x0) * refWidthM / mw) / 2 : hw;
            const int32_t nh = mh > 0 ? static_cast<int32_t>(static_cast<float>(window.y1 - window.y0) * refHeightM / mh) / 2 : hh;
            window = {px - nw, py - nh, px + nw, py + nh};
        }
    }
    // Set even when the window did not move, so the next step does not make up for this time.
    lastPredictionTime = now;
}

}  // namespace kwlib
