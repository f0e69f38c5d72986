/*
 * Holds the non-template half of the event server, the release of owned subscriptions and the
 * calculation of two event payloads. The stack of types being sent steers the server: Send pushes
 * through BeginSend and pops through EndSend, and while the stack is not empty, removals go to a
 * queue that the outermost EndSend applies. All of this state is guarded by the recursive lock.
 */
#include "main/lib/base/event_server.h"

#include <algorithm>
#include <exception>

#include "main/lib/base/debug_output.h"

namespace kwlib {

namespace {
constexpr const char* kSourceFile = "main/lib/base/event_server";
}

CEventServer::CEventServer() {
    // Set before reserve, which works out its bucket count from the load factor.
    m_dispatchers.max_load_factor(1.0f);
    m_dispatchers.reserve(10);
}

CEventServer::~CEventServer() = default;

void CEventServer::Unsubscribe(const Subscription& subscription) noexcept {
    try {
        CAutoLock lock(m_lock);
        // Other threads wait at the lock during a send, so a non-empty stack means that the call
        // comes from a handler on the sending thread.
        if (m_sending.empty())
            UnsubscribeNow(subscription);
        else
            m_pending.push_back(subscription);
    } catch (...) {
        std::terminate();
    }
}

void CEventServer::UnsubscribeNow(const Subscription& subscription) noexcept {
    auto found = m_dispatchers.find(subscription.typeId);
    if (found != m_dispatchers.end()) found->second->Unsubscribe(subscription.key);
}

void CEventServer::BeginSend(uint32_t id) {
    if (std::find(m_sending.begin(), m_sending.end(), id) != m_sending.end()) {
        DebugOutput("Cycle in event sending!");
        // Thrown before Send creates its SendScope, so the outer send's entry stays on the stack.
        RaiseException<CException>("Cycle in event sending!", "Send", kSourceFile, 132);
    }
    m_sending.push_back(id);
}

void CEventServer::EndSend() noexcept {
    m_sending.pop_back();
    if (!m_sending.empty() || m_pending.empty()) return;
    std::vector<Subscription> pending;
    // Emptied before any handler is destroyed, so whatever that destruction triggers finds no
    // removals to apply twice.
    pending.swap(m_pending);
    for (const Subscription& subscription : pending) UnsubscribeNow(subscription);
}

void CAutoSubscription::Reset() noexcept {
    if (m_subscription.typeId == 0) return;
    // Cleared first, so a repeated Reset does nothing.
    const CEventServer::Subscription subscription = std::exchange(m_subscription, {});
    try {
        GetComponent<CEventServer>()->Unsubscribe(subscription);
    } catch (...) {
        std::terminate();
    }
}

namespace events {

PlateReaderResult MakePlateReaderResult(const int8_t* values, std::size_t count) {
    int64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += values[i];
    return PlateReaderResult{sum == 0 ? 0 : sum > 0 ? 1 : 2};
}

TrackerGridMean MakeTrackerGridMean(const GridMeanInput& in, const std::vector<GridBox>& boxes) {
    uint64_t sum = 0;
    uint64_t area = 0;
    const int64_t W = in.width;
    const int64_t H = in.height;
    for (const GridBox& box : boxes) {
        int64_t x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
        auto enlarge = [](int64_t& lo, int64_t& hi) {
            const int64_t size = hi - lo;
            // A box from 20 to 28 has size 8; 140 % gives 11, so 12 is used and the box becomes 18
            // to 30.
            const int64_t grown = std::max<int64_t>(12, size * 140 / 100);
            if (grown > size) {
                lo -= (grown - size) / 2;
                hi += (grown - size) / 2;
            }
        };
        auto shiftInto = [](int64_t& lo, int64_t& hi, int64_t limit) {
            if (lo < 0) {
                hi += -lo;
                lo = 0;
            }
            if (hi >= limit) {
                // With limit 64, 58 to 70 is 7 over and becomes 51 to 63.
                const int64_t over = hi - limit + 1;
                lo -= over;
                hi -= over;
            }
            lo = std::max<int64_t>(lo, 0);
            if (hi >= limit) hi = limit - 1;
        };
        enlarge(x0, x1);
        enlarge(y0, y1);
        shiftInto(x0, x1, W);
        shiftInto(y0, y1, H);
        if (x1 <= x0 || y1 <= y0 || in.cell <= 0 || !in.grid) continue;
        // Pixels of one cell share its byte: add each cell's byte once per covered pixel run.
        for (int64_t y = y0; y < y1;) {
            const int64_t row = y / in.cell;
            const int64_t rowEnd = std::min<int64_t>(y1, (row + 1) * in.cell);
            // Rows outside the grid add nothing to the sum, but their pixels still count in the
            // area.
            if (row >= in.gridRows) break;
            uint64_t rowSum = 0;
            for (int64_t x = x0; x < x1;) {
                const int64_t column = x / in.cell;
                const int64_t runEnd = std::min<int64_t>(x1, (column + 1) * in.cell);
                if (column >= in.stride) break;
                rowSum += static_cast<uint64_t>(in.grid[row * in.stride + column]) * static_cast<uint64_t>(runEnd - x);
                x = runEnd;
            }
            sum += rowSum * static_cast<uint64_t>(rowEnd - y);
            y = rowEnd;
        }
        area += static_cast<uint64_t>((x1 - x0) * (y1 - y0));
    }
    return TrackerGridMean{area ? static_cast<float>(static_cast<double>(sum) / static_cast<double>(area)) : 0.0f};
}

}  // namespace events

}  // namespace kwlib
