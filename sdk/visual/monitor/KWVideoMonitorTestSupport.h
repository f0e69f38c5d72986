#pragma once
// For tests and benchmarks of the video monitor: the feature level of the control's Direct3D path
// (YUY2 pictures) on the process's Direct3D engine, whatever the probe found on this machine; a
// control made through its class factory as a host makes it; the first live frames of a source.

#include <mutex>
#include <vector>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/ComObj.h"
#include "platform/d3d9/D3D9.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"

namespace kw::visual::testing {

// AOn false: a feature level without YUY2 pictures, which puts new controls on the bitmap path.
inline void UseDirect3DMonitoring(bool AOn = true) {
    TKWVideoFeatures& f = KWVideoFeatures();
    f.ClientCanMonitoring = true;
    f.ImageFormat = AOn ? TKWPixelFormat::pfYUYV : TKWPixelFormat::pfYUV420Block;
    f.ImageSurfaceFormat = D3DFMT_YUY2;
    f.HWImageFormat = TKWPixelFormat::pfNone;
    f.ImageFormats = {f.ImageFormat};
    f.BackBufferFormat = D3DFMT_X8R8G8B8;
}

// A new control of the class (through CoCreateInstance, as a host makes it) of AWidth x AHeight;
// nil when the class cannot be made.
template <class TControl, class TIntf>
ComPtr<TControl> NewControlOf(REFCLSID AClassID, LONG AWidth, LONG AHeight) {
    ComPtr<TIntf> control;
    if (CoCreateInstance(AClassID, nullptr, CLSCTX_INPROC_SERVER, TIntf::IID, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())) != S_OK)
        return nullptr;
    auto* object = dynamic_cast<TControl*>(control.Get());
    if (!object || object->SetBounds(AWidth, AHeight) != S_OK) return nullptr;
    return ComPtr<TControl>(object);
}

// The first 40 image frames a subscription delivers.
class TFrameStore final : public TComObject, public BralvinoVideoSDK::IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(TComObject, BralvinoVideoSDK::IVideoSourceMonitoringCallback)
public:
    HRESULT OnVideoReceived(BralvinoVideoSDK::IVideoFrame* AFrame) override {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != 0) return S_OK;
        std::lock_guard lock(FLock);
        if (FFrames.size() < 40) FFrames.emplace_back(AFrame);
        return S_OK;
    }
    std::vector<ComPtr<BralvinoVideoSDK::IVideoFrame>> Frames() {
        std::lock_guard lock(FLock);
        return FFrames;
    }

private:
    std::mutex FLock;
    std::vector<ComPtr<BralvinoVideoSDK::IVideoFrame>> FFrames;
};

}  // namespace kw::visual::testing
