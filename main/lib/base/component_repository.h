// Component repository: the library's long-lived singletons ("components").
//
// Each component type registers a creation function at load; the first request creates the
// one instance. Nested creations are detected as cycles, finished creations are remembered in
// order, and DeleteComponents deletes them newest first (a component before the ones it asked
// for while it was being created).
//
// Reach a component with GetComponent<T>(): after the first request it is one atomic load.
// The accessor holds no lock of its own while it asks the repository, so the only lock on the
// creation path is the repository's recursive one, and the accessor caches are cleared by
// DeleteComponents so that no caller reaches a deleted component after a teardown.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "main/lib/base/synchron_pthread.h"
#include "main/lib/base/utils.h"

namespace kwlib {

// Root of every component; the repository deletes components through this destructor.
class IComponent {
public:
    virtual ~IComponent() = default;
};

// The key of a component type: fixed for the life of the process, never 0.
template <class T>
unsigned TypeId() {
    static const unsigned id = static_cast<unsigned>(NextTypeId());
    return id;
}

class CComponentRepository {
public:
    using Factory = std::function<IComponent*()>;

    // The process-wide repository, created on first use and destroyed with the static objects.
    static CComponentRepository* Instance();

    CComponentRepository() = default;
    // Frees the entries and lists; components are not deleted here (DeleteComponents does).
    ~CComponentRepository() = default;
    CComponentRepository(const CComponentRepository&) = delete;
    CComponentRepository& operator=(const CComponentRepository&) = delete;

    // Records the creation function (no arguments, returns a new T or a class derived from it)
    // and the name of type T. Called during load, before any request; a second registration
    // of a type prints a banner and changes nothing.
    template <class T, class Create>
    void Register(Create create, const char* name) {
        RegisterId(TypeId<T>(), [create]() -> IComponent* { return static_cast<T*>(create()); }, name);
    }

    // The component of type T, created on the first request. Raises CException
    // "Not registered component!" and "Cycle in ComponentCreation".
    template <class T>
    T* Get() {
        return static_cast<T*>(GetId(TypeId<T>()));
    }

    // Deletes every created component, newest first, with its report on standard output.
    void DeleteComponents();

    std::size_t RegisteredCount() const { return m_entries.size(); }

    // Used by GetComponent<T>: stores `component` in the accessor cache and remembers the
    // cache so that DeleteComponents clears it.
    void FillCache(std::atomic<void*>* cache, void* component);

private:
    struct Entry {
        std::atomic<IComponent*> component{nullptr};
        Factory factory;
        std::string name;
    };

    void RegisterId(unsigned id, Factory factory, const char* name);
    IComponent* GetId(unsigned id);

    CMutex m_lock{CMutex::kRecursive};
    std::map<unsigned, Entry> m_entries;
    std::vector<unsigned> m_creationOrder;
    std::vector<unsigned> m_creationStack;

    // Leaf lock: taken only around the cache list, never while calling out.
    std::mutex m_cacheLock;
    std::vector<std::atomic<void*>*> m_caches;
};

// Cached access to the component of type T in the process-wide repository. The failures of
// CComponentRepository::Get pass through unchanged.
template <class T>
T* GetComponent() {
    static std::atomic<void*> cache{nullptr};
    if (void* component = cache.load(std::memory_order_acquire)) return static_cast<T*>(component);
    CComponentRepository* repository = CComponentRepository::Instance();
    T* component = repository->Get<T>();
    repository->FillCache(&cache, component);
    return component;
}

}  // namespace kwlib
