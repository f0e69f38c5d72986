#pragma once
// The object classes whose members come with the parts of the system they talk to (live and
// recorded video, views, plate lists, audio, export). Until then their members answer E_NOTIMPL;
// creation, QueryInterface, reference counting and disconnection are already those of the
// finished classes, so that the site connection can build and drop them in their places.

#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

[[noreturn]] inline void NotAvailable(const char* what) {
    throw EOleSysError(std::string("Not implemented: ") + what, E_NOTIMPL);
}

class TMonitorModuleMgr final : public TDisconnectable, public IMonitorModuleManager {
    KW_DUAL_OBJECT(TDisconnectable, IMonitorModuleManager)
    KW_NOT_IMPLEMENTED_IMonitorModuleManager
};

class TViewManager final : public TDisconnectable, public IViewManager {
    KW_DUAL_OBJECT(TDisconnectable, IViewManager)
    KW_NOT_IMPLEMENTED_IViewManager
};

class TPlaybackManager final : public TDisconnectable, public IPlaybackManager {
    KW_DUAL_OBJECT(TDisconnectable, IPlaybackManager)
    KW_NOT_IMPLEMENTED_IPlaybackManager
};

class TPlaybackVideoFrame final : public TAutoObject, public IPlaybackVideoFrame {
    KW_DUAL_OBJECT(TAutoObject, IPlaybackVideoFrame)
    KW_NOT_IMPLEMENTED_IPlaybackVideoFrame
};

class TPlaybackEvent final : public TAutoObject, public __IPlaybackEvent {
    KW_DUAL_OBJECT(TAutoObject, __IPlaybackEvent)
    KW_NOT_IMPLEMENTED___IPlaybackEvent
};

class T__EventDensity final : public TAutoObject, public __IEventDensity {
    KW_DUAL_OBJECT(TAutoObject, __IEventDensity)
    KW_NOT_IMPLEMENTED___IEventDensity
};

class TCameraPTZControl final : public TAutoObject, public ICameraPTZControl {
    KW_DUAL_OBJECT(TAutoObject, ICameraPTZControl)
    KW_NOT_IMPLEMENTED_ICameraPTZControl
};

class TANPRManager final : public TDisconnectable, public IANPRManagerEx {
    KW_DUAL_OBJECT(TDisconnectable, IANPRManagerEx, IANPRManager)
    KW_NOT_IMPLEMENTED_IANPRManager
};

class TANPRGroups final : public TAutoObject, public IANPRGroups {
    KW_DUAL_OBJECT(TAutoObject, IANPRGroups)
    KW_NOT_IMPLEMENTED_IANPRGroups
};

class TANPRList final : public TAutoObject, public IANPRList {
    KW_DUAL_OBJECT(TAutoObject, IANPRList)
    KW_NOT_IMPLEMENTED_IANPRList
};

class TAudioSource final : public TDisconnectableDeviceObject, public IAudioSourceEx {
    KW_DUAL_OBJECT(TDisconnectable, IAudioSourceEx, IAudioSource)
    KW_NOT_IMPLEMENTED_IAudioSource
};

class TAudioFrame final : public TDebugObject, public IAudioFrameEx {
    KW_DUAL_OBJECT(TDebugObject, IAudioFrameEx, IAudioFrame)
    KW_NOT_IMPLEMENTED_IAudioFrame
};

class TAudioSourceManager final : public TDisconnectable, public IAudioSourceManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IAudioSourceManagerEx, IAudioSourceManager, IConnectionPointContainer)
    KW_NOT_IMPLEMENTED_IAudioSourceManager
    KW_SINGLE_CONNECTION_POINT(IAudioSourceManagerEvents)
};

class TVideoSourcePlayback final : public TAutoObject, public IVideoSourcePlayback {
    KW_DUAL_OBJECT(TAutoObject, IVideoSourcePlayback)
    KW_NOT_IMPLEMENTED_IVideoSourcePlayback
};

class TExportManager final : public TDisconnectable, public IExportManager2 {
    KW_DUAL_OBJECT(TDisconnectable, IExportManager2, IExportManager)
    KW_NOT_IMPLEMENTED_IExportManager2
};

}  // namespace kw::sdk
