// The profiler scopes of the plate reader and of the plate tracker, for the alarm manager's
// watchdog: each points to the field in which the running one keeps the name of its current
// scope (a constant text, null between scopes). Null while no plate-reader detector exists; the
// detector sets both at its construction and clears them at its destruction.
#pragma once

#include <atomic>

namespace kwlib {

inline std::atomic<const char* const*> CurrentReaderScope{nullptr};
inline std::atomic<const char* const*> CurrentTrackerScope{nullptr};

// The text a scope pointer names now; empty when there is none.
inline const char* CurrentScopeText(const std::atomic<const char* const*>& scope) noexcept {
    const char* const* field = scope.load(std::memory_order_acquire);
    const char* text = field ? *field : nullptr;
    return text ? text : "";
}

}  // namespace kwlib
