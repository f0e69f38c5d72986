// Event server: the library's in-process publish/subscribe hub, registered as "CEventServer".
//
// Event types are plain value types (namespace events); subscribers of a type are called
// synchronously on the sender's thread, in subscription order, while the server's recursive
// lock is held. A send of a type that is already being delivered on this thread is a cycle
// and raises; unsubscriptions that arrive during a delivery wait until the outermost send has
// finished, so a subscriber list never shrinks while it is walked. A handler may subscribe
// during a send: the walk covers the entries that existed when it began.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

class CEventServer : public IComponent {
public:
    // The handle Subscribe returns; a plain value.
    struct Subscription {
        int32_t key = 0;
        uint32_t typeId = 0;  // 0: no subscription (type identifiers start at 1)
    };

    class IEventDispatcher {
    public:
        virtual ~IEventDispatcher() = default;
        virtual void Unsubscribe(int32_t key) = 0;
    };

    // The subscriber list of one event type.
    template <class E>
    class CEventDispatcher : public IEventDispatcher {
    public:
        using Handler = std::function<void(const E&)>;
        struct Entry {
            int32_t key;
            Handler handler;
        };

        int32_t Add(Handler handler) {
            const int32_t key = m_nextKey++;
            m_entries.push_back(Entry{key, std::move(handler)});
            return key;
        }

        // Removes the first entry with that key, keeping the order of the others.
        void Unsubscribe(int32_t key) override {
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->key == key) {
                    m_entries.erase(it);
                    return;
                }
            }
        }

        // Calls the entries that exist now, in order. A deque keeps every entry in place while
        // a handler appends further subscribers (removals never happen during a walk).
        void Deliver(const E& event) {
            const std::size_t count = m_entries.size();
            for (std::size_t i = 0; i < count; ++i) m_entries[i].handler(event);
        }

        std::size_t Size() const { return m_entries.size(); }

    private:
        std::deque<Entry> m_entries;
        int32_t m_nextKey = 0;
    };

    CEventServer();
    ~CEventServer() override;

    template <class E, class F>
    Subscription Subscribe(F&& handler) {
        const uint32_t id = TypeId<E>();
        CAutoLock lock(m_lock);
        auto& slot = m_dispatchers[id];
        if (!slot) slot = std::make_unique<CEventDispatcher<E>>();
        const int32_t key = static_cast<CEventDispatcher<E>&>(*slot).Add(std::function<void(const E&)>(std::forward<F>(handler)));
        return Subscription{key, id};
    }

    // Removes the subscription, or queues the removal while a send is under way. Unknown
    // subscriptions are ignored. Never throws: a failure here ends the process.
    void Unsubscribe(const Subscription& subscription) noexcept;

    // Delivers the event to the type's subscribers. Raises CException "Cycle in event sending!"
    // when the type is already being sent on this thread; an empty handler raises
    // std::bad_function_call. Any exception from a handler ends the send (the handlers after
    // it are not called) and leaves the server usable.
    template <class E>
    void Send(const E& event) {
        const uint32_t id = TypeId<E>();
        CAutoLock lock(m_lock);
        auto found = m_dispatchers.find(id);
        if (found == m_dispatchers.end()) return;
        BeginSend(id);
        SendScope scope(*this);
        static_cast<CEventDispatcher<E>&>(*found->second).Deliver(event);
    }

    // Number of subscribers of E; 0 without a dispatcher.
    template <class E>
    std::size_t SubscriberCount() const {
        CAutoLock lock(m_lock);
        auto found = m_dispatchers.find(TypeId<E>());
        return found == m_dispatchers.end() ? 0 : static_cast<const CEventDispatcher<E>&>(*found->second).Size();
    }

private:
    // Ends a send on every way out: pops the type and, once the outermost send is over,
    // applies the queued unsubscriptions (also after a handler has thrown, so that a subscriber
    // destroyed meanwhile is never called again).
    struct SendScope {
        CEventServer& server;
        explicit SendScope(CEventServer& s) : server(s) {}
        ~SendScope() { server.EndSend(); }
    };

    // Cycle check and push; raises on a cycle.
    void BeginSend(uint32_t id);
    void EndSend() noexcept;
    void UnsubscribeNow(const Subscription& subscription) noexcept;

    CMutex m_lock{CMutex::kRecursive};
    std::unordered_map<uint32_t, std::unique_ptr<IEventDispatcher>> m_dispatchers;
    std::vector<uint32_t> m_sending;
    std::vector<Subscription> m_pending;
};

// Owns a subscription and ends it when destroyed; finds the server through
// GetComponent<CEventServer>().
class CAutoSubscription {
public:
    CAutoSubscription() = default;
    explicit CAutoSubscription(const CEventServer::Subscription& subscription) : m_subscription(subscription) {}
    ~CAutoSubscription() { Reset(); }
    CAutoSubscription(CAutoSubscription&& other) noexcept : m_subscription(std::exchange(other.m_subscription, {})) {}
    CAutoSubscription& operator=(CAutoSubscription&& other) noexcept {
        if (this != &other) {
            Reset();
            m_subscription = std::exchange(other.m_subscription, {});
        }
        return *this;
    }
    CAutoSubscription(const CAutoSubscription&) = delete;
    CAutoSubscription& operator=(const CAutoSubscription&) = delete;

    // Unsubscribes now (a no-op when empty).
    void Reset() noexcept;
    const CEventServer::Subscription& Get() const { return m_subscription; }

private:
    CEventServer::Subscription m_subscription;
};

namespace events {

// Input/output state of one input (defined for the alarm manager's input/output detector).
struct InputIO {
    int32_t input;
    uint8_t state;
};

// Sent once by each input/output detector on the first execution of its run step.
struct IODetectorStarted {};

// 0: nothing read or the signed values add up to 0; 1: positive sum; 2: negative sum.
struct PlateReaderResult {
    int32_t value;
};
PlateReaderResult MakePlateReaderResult(const int8_t* values, std::size_t count);

// Mean of the tracker's coarse grid over the enlarged boxes of its qualifying figures.
struct TrackerGridMean {
    float value;
};

struct GridBox {
    int x0, y0, x1, y1;
};
struct GridMeanInput {
    int width;             // image width W in pixels
    int height;            // image height H in pixels
    const uint8_t* grid;   // one byte per cell of cell x cell pixels
    int cell;              // C
    int stride;            // S, bytes per grid row
    int gridRows;          // rows the grid holds; cells beyond it (or beyond the stride) count as 0
};
// Each box is enlarged about its centre to at least 12 pixels and 140 %, shifted into the
// image, clamped, and its grid bytes are summed; the mean is sum / area (0 without area).
// Sums are 64-bit so that many large boxes cannot wrap.
TrackerGridMean MakeTrackerGridMean(const GridMeanInput& input, const std::vector<GridBox>& boxes);

}  // namespace events

}  // namespace kwlib
