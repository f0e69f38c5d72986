/*
 * Gives the SDK's COM objects their diagnostic record and their one-way disconnect. An object that
 * belongs to a device sets its flag first and then drops the device, with FLock guarding that
 * reference against readers and MoveToDevice on other threads.
 */
#include "sdk/nonvisual/SDKBase.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

namespace kw::sdk {

IKWDataPtr TDebugObject::GetDebugData() {
    IKWDataPtr data = CreateKWData();
    data->WriteText("ClassName", ClassName());
    return data;
}

std::string TDebugObject::ClassName() const {
    int status = 0;
    const char* mangled = typeid(*this).name();
    // __cxa_demangle returns a buffer from malloc, so std::free must release it.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string full = status == 0 && name ? name.get() : mangled;
    // In "kw::sdk::TDevices" the last "::" is at 7, so the name starts at 9.
    const size_t pos = full.rfind("::");
    return pos == std::string::npos ? full : full.substr(pos + 2);
}

void NotAssigned(const char* AWhat) { throw EOleSysError(std::string(AWhat) + " is not assigned", E_UNEXPECTED); }

void TDisconnectable::Disconnect() { FDisconnected.store(true, std::memory_order_release); }

TDisconnectableDeviceObject::TDisconnectableDeviceObject(IDeviceEx* ADevice) : FDevice(ADevice) {}

void TDisconnectableDeviceObject::Disconnect() {
    TDisconnectable::Disconnect();
    ComPtr<IDeviceEx> device;
    {
        std::lock_guard lock(FLock);
        device = std::move(FDevice);
    }
    // Released outside the lock: the device may go away and disconnect what it holds.
}

ComPtr<IDeviceEx> TDisconnectableDeviceObject::Device() const {
    std::lock_guard lock(FLock);
    return FDevice;
}

void TDisconnectableDeviceObject::MoveToDevice(IDeviceEx* ADevice) {
    ComPtr<IDeviceEx> earlier(ADevice);
    {
        std::lock_guard lock(FLock);
        // After the swap, earlier holds the old device; without one, ADevice is not kept.
        if (FDevice) std::swap(FDevice, earlier);
    }
    // Released outside the lock, as at the disconnect.
}

}  // namespace kw::sdk
