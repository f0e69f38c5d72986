#pragma once
// Interlocked values: one 32-bit word changed only by atomic operations, for the flags and counters
// that several threads share without a lock (started/deleted flags, tick stamps, block counts), and
// a reference-counted holder that guards a value of any type with a spin lock.

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/WinCom.h"

namespace kw {

// A Boolean stored as 1 (true) or 0 (false).
struct TKWInterlockedBoolean {
    std::atomic<int32_t> FValue{0};

    TKWInterlockedBoolean() = default;
    explicit TKWInterlockedBoolean(bool AValue) : FValue(AValue ? 1 : 0) {}
    TKWInterlockedBoolean(const TKWInterlockedBoolean& o) : FValue(o.FValue.load()) {}
    TKWInterlockedBoolean& operator=(const TKWInterlockedBoolean& o) {
        FValue.store(o.FValue.load());
        return *this;
    }

    bool GetValue() const { return FValue.load() != 0; }
    void SetValue(bool AValue) { FValue.exchange(AValue ? 1 : 0); }
    // The old value; AValue is stored when the old value equals AComparand.
    bool CompareExchange(bool AValue, bool AComparand) {
        int32_t expected = AComparand ? 1 : 0;
        FValue.compare_exchange_strong(expected, AValue ? 1 : 0);
        return expected != 0;
    }
    bool Exchange(bool AValue) { return FValue.exchange(AValue ? 1 : 0) != 0; }
};

namespace detail {
// The common operations of the integer records; Word is the stored 32-bit type.
template <class Word>
struct TKWInterlockedWord {
    std::atomic<Word> FValue{0};

    TKWInterlockedWord() = default;
    explicit TKWInterlockedWord(Word AValue) : FValue(AValue) {}
    TKWInterlockedWord(const TKWInterlockedWord& o) : FValue(o.FValue.load()) {}
    TKWInterlockedWord& operator=(const TKWInterlockedWord& o) {
        FValue.store(o.FValue.load());
        return *this;
    }

    // The value before the addition.
    Word Add(Word AValue) { return FValue.fetch_add(AValue); }
    Word Sub(Word AValue) { return FValue.fetch_sub(AValue); }
    // The old value; AValue is stored when the old value equals AComparand.
    Word CompareExchange(Word AValue, Word AComparand) {
        FValue.compare_exchange_strong(AComparand, AValue);
        return AComparand;
    }
    // The new value.
    Word Increment() { return FValue.fetch_add(1) + 1; }
    Word Decrement() { return FValue.fetch_sub(1) - 1; }
    // The old value.
    Word Exchange(Word AValue) { return FValue.exchange(AValue); }
    Word GetValue() const { return FValue.load(); }
};
}  // namespace detail

// Signed arithmetic wraps like the processor's: go through the unsigned word.
struct TKWInterlockedInteger {
    detail::TKWInterlockedWord<uint32_t> FWord;

    TKWInterlockedInteger() = default;
    explicit TKWInterlockedInteger(int32_t AValue) : FWord(static_cast<uint32_t>(AValue)) {}

    int32_t Add(int32_t AValue) { return static_cast<int32_t>(FWord.Add(static_cast<uint32_t>(AValue))); }
    int32_t Sub(int32_t AValue) { return static_cast<int32_t>(FWord.Sub(static_cast<uint32_t>(AValue))); }
    int32_t CompareExchange(int32_t AValue, int32_t AComparand) {
        return static_cast<int32_t>(FWord.CompareExchange(static_cast<uint32_t>(AValue), static_cast<uint32_t>(AComparand)));
    }
    int32_t Increment() { return static_cast<int32_t>(FWord.Increment()); }
    int32_t Decrement() { return static_cast<int32_t>(FWord.Decrement()); }
    int32_t Exchange(int32_t AValue) { return static_cast<int32_t>(FWord.Exchange(static_cast<uint32_t>(AValue))); }
    int32_t GetValue() const { return static_cast<int32_t>(FWord.GetValue()); }
};

struct TKWInterlockedCardinal : detail::TKWInterlockedWord<uint32_t> {
    using TKWInterlockedWord::TKWInterlockedWord;
    void SetValue(uint32_t AValue) { Exchange(AValue); }
};

// A spin lock for sections that only copy or compare one value.
class TKWSpinLock {
public:
    void Enter() noexcept {
        while (FFlag.test_and_set(std::memory_order_acquire)) {
            while (FFlag.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void Exit() noexcept { FFlag.clear(std::memory_order_release); }

private:
    std::atomic_flag FFlag;
};

// One interface identity serves every value type: an object holds a single T.
template <class T>
class IKWInterlockedValue : public virtual IInterface {
public:
    KW_IID("{F478C70C-4FA4-4E57-997E-37056F739339}");
    virtual T GetValue() = 0;
    virtual void SetValue(const T& AValue) = 0;
    // The old value; AValue is stored.
    virtual T Exchange(const T& AValue) = 0;
    // The old value; AExchange is stored when the old value equals AComperand.
    virtual T CompareExchange(const T& AExchange, const T& AComperand) = 0;
    // Makes several steps atomic for a caller.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

template <class T>
class TKWInterlockedValue final : public TInterfacedObject, public IKWInterlockedValue<T> {
    KW_INTERFACES(TInterfacedObject, IKWInterlockedValue<T>)
public:
    TKWInterlockedValue() = default;
    explicit TKWInterlockedValue(T AValue) : FValue(std::move(AValue)) {}

    T GetValue() override {
        FLock.Enter();
        T result = FValue;
        FLock.Exit();
        return result;
    }
    void SetValue(const T& AValue) override {
        (void)Exchange(AValue);  // the old value is released outside the spin lock
    }
    T Exchange(const T& AValue) override {
        T copy = AValue;
        FLock.Enter();
        std::swap(FValue, copy);
        FLock.Exit();
        return copy;
    }
    T CompareExchange(const T& AExchange, const T& AComperand) override {
        T copy = AExchange;
        FLock.Enter();
        bool equal = FValue == AComperand;
        if (equal) std::swap(FValue, copy);
        T result = equal ? copy : FValue;
        FLock.Exit();
        return result;
    }
    void Lock() override { FLock.Enter(); }
    void Unlock() override { FLock.Exit(); }

private:
    TKWSpinLock FLock;
    T FValue{};
};

template <class T>
using IKWInterlockedValuePtr = IPtr<IKWInterlockedValue<T>>;

template <class T>
IKWInterlockedValuePtr<T> CreateInterlockedValue(T AValue = T{}) {
    return Create<TKWInterlockedValue<T>, IKWInterlockedValue<T>>(std::move(AValue));
}

// An atomic exchange of a plain variable; the old value.
template <class T>
T InterlockedExchange(T& ATarget, T AValue) {
    return std::atomic_ref<T>(ATarget).exchange(AValue);
}

}  // namespace kw
