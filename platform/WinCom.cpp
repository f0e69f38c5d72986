#include "platform/WinCom.h"

namespace kw {

HRESULT TInterfacedObject::QueryInterface(const TGUID& iid, void** obj) {
    if (!obj) return E_POINTER;
    *obj = GetInterfaceEntry(iid);
    if (!*obj) return E_NOINTERFACE;
    // The entry is a pointer to some interface of this object; every interface shares our count.
    _AddRef();
    return S_OK;
}

void* TInterfacedObject::GetInterfaceEntry(const TGUID& iid) {
    if (iid == IInterface::IID) return static_cast<IInterface*>(this);
    return nullptr;
}

int32_t TInterfacedObject::_Release() {
    int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        BeforeDestruction();
        delete this;
    }
    return count;
}

void TInterfacedObject::Free() {
    if (RefCount() != 0) throw EInvalidPointer("Invalid pointer operation");
    BeforeDestruction();
    delete this;
}

}  // namespace kw
