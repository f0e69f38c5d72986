/*
 * Splits the work between sub-device objects, which hold the data of one entry, and a manager,
 * which holds them in a keyed list. The manager's base class announces a refreshed device list
 * through DeviceListRefreshed, and the override here answers by loading the sub-devices. Callers
 * receive counted interface pointers, so an object they hold stays valid after the list has been
 * rebuilt.
 */
#pragma once
// The input/output sub-devices of the site's devices (alarm inputs, relay outputs), keyed by the
// device that carries them and rebuilt after every device refresh, and the direct commands that
// set an output through a given server.

#include <mutex>
#include <vector>

#include "clientcommon/managers/KWClientDeviceMgr.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientIOSubDeviceManager, EKWClientSiteComponent);

// Shows the ports only as counts. The port lists themselves are offered by the class
// TKWIOSubDevice, not by this interface.
class IKWIOSubDevice : public virtual IKWInterface {
public:
    KW_IID("{D4FAF16B-6A40-408B-8F39-2BEEE256FAD9}");
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
    virtual TGUID GetSubDeviceID() = 0;
    virtual TGUID GetDeviceID() = 0;
    virtual TGUID GetServerID() = 0;
    virtual TGUID GetRegisteredServerID() = 0;
    virtual int32_t GetSubDeviceIndex() = 0;
    virtual std::string GetDeviceClass() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual bool GetEnabled() = 0;
    virtual int32_t GetInputCount() = 0;
    virtual int32_t GetOutputCount() = 0;
};
using IKWIOSubDevicePtr = IPtr<IKWIOSubDevice>;
using TKWIOSubDeviceArray = std::vector<IKWIOSubDevicePtr>;

// Holds two kinds of state: single values in synchronized field objects, and port lists under a
// mutex. A reload can therefore be seen with new values and still the old ports.
class TKWIOSubDevice : public TKWInterfacedObject, public IKWIOSubDevice {
    KW_INTERFACES(TKWInterfacedObject, IKWIOSubDevice)
public:
    // One type serves both directions. TInputPort and TOutputPort are mere aliases, so the
    // compiler does not notice when they are mixed up.
    struct TPort {
        std::string FactoryName;
        std::string Description;
        bool Enabled = false;
    };
    using TInputPort = TPort;
    using TOutputPort = TPort;

    TKWIOSubDevice();
    // Creates the object and loads it in one step; a plainly constructed one holds no data from
    // the site yet.
    static IKWIOSubDevicePtr CreateFromKWData(const IKWDataPtr& AData);

    void LoadFromKWData(const IKWDataPtr& AData) override;
    TGUID GetSubDeviceID() override { return FSubDeviceID->GetValue(); }
    TGUID GetDeviceID() override { return FDeviceID->GetValue(); }
    TGUID GetServerID() override { return FServerID->GetValue(); }
    TGUID GetRegisteredServerID() override { return FRegisteredServerID->GetValue(); }
    int32_t GetSubDeviceIndex() override { return FSubDeviceIndex->GetValue(); }
    std::string GetDeviceClass() override { return FDeviceClass->GetValue(); }
    std::string GetDisplayName() override { return FDisplayName->GetValue(); }
    std::string GetDescription() override { return FDescription->GetValue(); }
    bool GetEnabled() override { return FEnabled->GetValue(); }
    int32_t GetInputCount() override;
    int32_t GetOutputCount() override;
    std::vector<TInputPort> GetInputs();
    std::vector<TOutputPort> GetOutputs();

private:
    IPtr<TKWTSGUID> FSubDeviceID, FDeviceID, FServerID, FRegisteredServerID;
    IPtr<TKWTSInteger> FSubDeviceIndex;
    IPtr<TKWTSString> FDeviceClass;
    IPtr<TKWTSText> FDisplayName, FDescription;
    IPtr<TKWTSBoolean> FEnabled;
    // Refers to the same nine field objects as the members above, so one load through it reaches
    // the values that the getters return.
    IPtr<TKWPackedCustomKWDataObject> FSynchronizer;
    // Guards FInputs and FOutputs only. It is not recursive, so a method that holds it must not
    // call the count or list getters.
    std::mutex FPortsLock;
    std::vector<TInputPort> FInputs;
    std::vector<TOutputPort> FOutputs;
};

class IKWClientIOSubDeviceManager : public virtual IKWClientSubDeviceManager {
public:
    KW_IID("{55D57FC2-8B21-4739-BBC5-20CDC3386B20}");
    virtual void RefreshIOSubDevices() = 0;
    // Gives an empty pointer for an unknown device, while GetVerifiedSubDeviceByDeviceID throws
    // EKWClientIOSubDeviceManager. The key is the device's ID, not the sub-device's own.
    virtual IKWIOSubDevicePtr GetSubDeviceByDeviceID(const TGUID& ADeviceID) = 0;
    virtual IKWIOSubDevicePtr GetVerifiedSubDeviceByDeviceID(const TGUID& ADeviceID) = 0;
    virtual TKWIOSubDeviceArray GetIOSubDevices() = 0;
    virtual IKWDataPtr ExecuteDirectCommand(const TGUID& AServerID, const TGUID& ADeviceID, const std::string& ACommand,
                                            const IKWDataPtr& AData) = 0;
};
using IKWClientIOSubDeviceManagerPtr = IPtr<IKWClientIOSubDeviceManager>;

class TKWClientIOSubDeviceManager : public TKWClientSubDeviceManager, public IKWClientIOSubDeviceManager {
    KW_INTERFACES(TKWClientSubDeviceManager, IKWClientIOSubDeviceManager)
public:
    TKWClientIOSubDeviceManager(const IKWSiteConnectionPtr& ASiteConnection, const IKWClientDeviceManagerPtr& ADeviceManager);
    static std::string ComponentID() { return "IOSubDeviceManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void RefreshIOSubDevices() override;
    IKWIOSubDevicePtr GetSubDeviceByDeviceID(const TGUID& ADeviceID) override;
    IKWIOSubDevicePtr GetVerifiedSubDeviceByDeviceID(const TGUID& ADeviceID) override;
    TKWIOSubDeviceArray GetIOSubDevices() override;
    IKWDataPtr ExecuteDirectCommand(const TGUID& AServerID, const TGUID& ADeviceID, const std::string& ACommand,
                                    const IKWDataPtr& AData) override;

protected:
    // The sub-devices follow the devices: each announced device refresh leads to one call to the
    // site here, except on a virtual site.
    void DeviceListRefreshed() override { RefreshIOSubDevices(); }

private:
    // Does the actual loading and throws on a reply without a list. RefreshIOSubDevices runs it
    // inside FLoaded.Track, so call that one instead.
    void LoadIOSubDevices();
    // Stores plain IInterface pointers; the lookups ask for IKWIOSubDevice when they read an
    // entry. Changes need a TKWListLock on the list.
    IKWKeyedListPtr<TGUID, IPtr<IInterface>> FIOSubDevices;
};

}  // namespace kw
