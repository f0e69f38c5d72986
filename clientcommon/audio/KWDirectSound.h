#pragma once
// The sound device of one window: it makes the PCM buffers the audio player plays.

#include <cstdint>
#include <vector>

#include "clientcommon/audio/KWDirectSoundBuffer.h"

namespace kw {

class IKWDirectSound : public virtual IKWInterface {
public:
    KW_IID("{EAECDCE6-4CE4-49D0-83A8-745CAF95E54B}");
    virtual IKWDirectSoundBufferPtr CreateSoundBuffer(int32_t AChannels, int32_t ASamplesPerSec,
                                                      int32_t ABitsPerSample, uint32_t ABufferSize,
                                                      const std::vector<DSBPOSITIONNOTIFY>& APositionNotifies) = 0;
};
using IKWDirectSoundPtr = IPtr<IKWDirectSound>;

class TKWDirectSound : public TKWInterfacedObject, public IKWDirectSound {
    KW_INTERFACES(TKWInterfacedObject, IKWDirectSound)
public:
    // The default device at priority level for the window; EKWDirectSound when it cannot be had.
    explicit TKWDirectSound(HWND AOwnerWindow);
    // The same over a device made by the caller (a simulated device with its own settings).
    TKWDirectSound(const IDirectSoundPtr& ADevice, HWND AOwnerWindow);

    IKWDirectSoundBufferPtr CreateSoundBuffer(int32_t AChannels, int32_t ASamplesPerSec, int32_t ABitsPerSample,
                                              uint32_t ABufferSize,
                                              const std::vector<DSBPOSITIONNOTIFY>& APositionNotifies) override;
    const IDirectSoundPtr& Device() const { return FDirectSound; }
    HRESULT LastResult() const { return FDSResult; }

private:
    void SetCooperativeLevel(HWND AOwnerWindow);

    HRESULT FDSResult = DS_OK;
    IDirectSoundPtr FDirectSound;
};

}  // namespace kw
