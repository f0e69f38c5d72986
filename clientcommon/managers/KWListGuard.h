#pragma once
// Holds a list's own lock for a scope (the lists of common/KWList.h lock with Lock/Unlock).

namespace kw {

template <class L>
class TKWListGuard {
public:
    explicit TKWListGuard(const L& AList) : FList(AList) { FList->Lock(); }
    ~TKWListGuard() { FList->Unlock(); }
    TKWListGuard(const TKWListGuard&) = delete;
    TKWListGuard& operator=(const TKWListGuard&) = delete;

private:
    L FList;
};

}  // namespace kw
