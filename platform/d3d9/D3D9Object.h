/*
 * Supplies the IUnknown half of a COM class. The macro at the end expands inside the class into
 * QueryInterface, AddRef and Release: the first looks the interface up with FindIntf, the other
 * two go to the virtual CountAddRef and CountRelease of TObject. Because these are virtual, a
 * class can send its count elsewhere, as TSurface does for the levels of a texture.
 */
#pragma once
// The COM objects of the Direct3D and D3DX layers: one reference count, the interfaces a class
// lists (the first is also its IUnknown). Internal to platform/d3d9.

#include <atomic>
#include <type_traits>

#include "platform/ComBase.h"

namespace kw::d3d9obj {

// With several bases each interface sits at its own address, so the cast must go through the
// matching base before the pointer becomes void*. IUnknown resolves to First, which gives one
// identity pointer per object.
template <class Self, class First, class... Rest>
void* FindIntf(Self* self, REFIID iid) {
    if (iid == IUnknown::IID || iid == First::IID) return static_cast<First*>(self);
    void* found = nullptr;
    ((found == nullptr && iid == Rest::IID ? (found = static_cast<Rest*>(self), 0) : 0), ...);
    return found;
}

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

protected:
    virtual ULONG CountAddRef() { return ++FRef; }
    virtual ULONG CountRelease() {
        // The result is kept in a local, since the member is gone after the delete.
        ULONG r = --FRef;
        if (r == 0) delete this;
        return r;
    }

private:
    // Starts at one: the creator already holds a reference, and its Release without a further
    // AddRef destroys the object.
    std::atomic<ULONG> FRef{1};
};

}  // namespace kw::d3d9obj

#define KW_D3D_UNKNOWN(...)                                                                                    \
public:                                                                                                        \
    ::kw::HRESULT QueryInterface(::kw::REFIID iid, void** ppv) override {                                      \
        if (!ppv) return ::kw::E_POINTER;                                                                      \
        *ppv = ::kw::d3d9obj::FindIntf<std::remove_pointer_t<decltype(this)>, __VA_ARGS__>(this, iid);         \
        if (!*ppv) return ::kw::E_NOINTERFACE;                                                                 \
        AddRef();                                                                                              \
        return ::kw::S_OK;                                                                                     \
    }                                                                                                          \
    ::kw::ULONG AddRef() override { return CountAddRef(); }                                                    \
    ::kw::ULONG Release() override { return CountRelease(); }
