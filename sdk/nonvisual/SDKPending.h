#pragma once
// The object classes whose members come with the parts of the system they talk to (live and
// recorded video, audio, export). Until then their members answer E_NOTIMPL;
// creation, QueryInterface, reference counting and disconnection are already those of the
// finished classes, so that the site connection can build and drop them in their places.

#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

[[noreturn]] inline void NotAvailable(const char* what) {
    throw EOleSysError(std::string("Not implemented: ") + what, E_NOTIMPL);
}

class TPlaybackManager final : public TDisconnectable, public IPlaybackManager {
    KW_DUAL_OBJECT(TDisconnectable, IPlaybackManager)
    KW_NOT_IMPLEMENTED_IPlaybackManager
};

class TVideoSourcePlayback final : public TAutoObject, public IVideoSourcePlayback {
    KW_DUAL_OBJECT(TAutoObject, IVideoSourcePlayback)
    KW_NOT_IMPLEMENTED_IVideoSourcePlayback
};

}  // namespace kw::sdk
