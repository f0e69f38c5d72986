#include "main/lib/base/component_repository.h"

#include <algorithm>

#include "main/lib/base/debug_output.h"

namespace kwlib {

namespace {
constexpr const char* kSourceFile = "main/lib/base/component_repository";
}

CComponentRepository* CComponentRepository::Instance() {
    static CComponentRepository repository;
    return &repository;
}

void CComponentRepository::RegisterId(unsigned id, Factory factory, const char* name) {
    if (m_entries.count(id)) {
        DebugOutputF("\n-= Already registered component! =-\n");
        return;
    }
    Entry& entry = m_entries[id];
    entry.factory = std::move(factory);
    entry.name = name ? name : "";
}

IComponent* CComponentRepository::GetId(unsigned id) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        DebugOutputF("\n\n -= Not registered component! =- \n\n");
        KWLIB_RAISE(CException, kSourceFile, "Get", "Not registered component!");
    }
    Entry& entry = it->second;
    if (IComponent* component = entry.component.load(std::memory_order_acquire)) return component;

    CAutoLock lock(m_lock);
    if (!entry.component.load(std::memory_order_acquire) && entry.factory) {
        if (std::find(m_creationStack.begin(), m_creationStack.end(), id) != m_creationStack.end()) {
            DebugBreakHook();
            DebugOutputF("\n\n -= Cycle in ComponentCreation (%s)! =- \n\n", entry.name.c_str());
            KWLIB_RAISE(CException, kSourceFile, "Get", "Cycle in ComponentCreation");
        }
        // The id leaves the stack on every way out, so a factory that throws can be retried
        // instead of being reported as a cycle for ever after.
        struct StackPop {
            std::vector<unsigned>& stack;
            ~StackPop() { stack.pop_back(); }
        };
        m_creationStack.push_back(id);
        {
            StackPop pop{m_creationStack};
            entry.component.store(entry.factory(), std::memory_order_release);
        }
        m_creationOrder.push_back(id);
    }
    return entry.component.load(std::memory_order_acquire);
}

void CComponentRepository::FillCache(std::atomic<void*>* cache, void* component) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (std::find(m_caches.begin(), m_caches.end(), cache) == m_caches.end()) m_caches.push_back(cache);
    cache->store(component, std::memory_order_release);
}

void CComponentRepository::DeleteComponents() {
    DebugOutputF("[ComponentRepository] Deleting %zu components (%zu registered)...\n", m_creationOrder.size(),
                m_entries.size());
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        for (std::atomic<void*>* cache : m_caches) cache->store(nullptr, std::memory_order_release);
    }
    for (auto id = m_creationOrder.rbegin(); id != m_creationOrder.rend(); ++id) {
        auto it = m_entries.find(*id);
        if (it == m_entries.end()) continue;
        Entry& entry = it->second;
        if (IComponent* component = entry.component.exchange(nullptr, std::memory_order_acq_rel)) {
            delete component;
        } else {
            DebugOutputF("[ComponentRepository] (CRITICAL) Component of '%s' deleted twice!\n", entry.name.c_str());
        }
    }
    DebugOutputF("[ComponentRepository] Done!\n");
}

}  // namespace kwlib
