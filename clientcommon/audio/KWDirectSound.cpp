/*
 * Obtains a DirectSound device, sets its cooperative level for the owner window and then creates
 * buffers on it. Both constructors end in SetCooperativeLevel or raise, so an object that exists
 * has a device with its level set, and CreateSoundBuffer needs no check of its own.
 */
#include "clientcommon/audio/KWDirectSound.h"

namespace kw {

TKWDirectSound::TKWDirectSound(HWND AOwnerWindow) {
    FDSResult = DirectSoundCreate(nullptr, FDirectSound, nullptr);
    // A success code with no device counts as failure too, since SetCooperativeLevel dereferences
    // the pointer.
    if (FDSResult < 0 || !FDirectSound) {
        // The sound device's own reason (the ALSA device that is not there) comes first.
        const std::string why = DirectSoundLastError();
        throw EKWDirectSound(FDSResult, why.empty() ? "Cannot initialize DirectSound" : "Cannot initialize DirectSound: " + why);
    }
    SetCooperativeLevel(AOwnerWindow);
}

TKWDirectSound::TKWDirectSound(const IDirectSoundPtr& ADevice, HWND AOwnerWindow) : FDirectSound(ADevice) {
    if (!FDirectSound) throw EKWDirectSound(DSERR_UNINITIALIZED, "Cannot initialize DirectSound");
    SetCooperativeLevel(AOwnerWindow);
}

void TKWDirectSound::SetCooperativeLevel(HWND AOwnerWindow) {
    FDSResult = FDirectSound->SetCooperativeLevel(AOwnerWindow, DSSCL_PRIORITY);
    if (FDSResult < 0) throw EKWDirectSound(FDSResult, "Cannot set DirectSound's CooperativeLevel to DSSCL_PRIORITY");
}

IKWDirectSoundBufferPtr TKWDirectSound::CreateSoundBuffer(int32_t AChannels, int32_t ASamplesPerSec,
                                                          int32_t ABitsPerSample, uint32_t ABufferSize,
                                                          const std::vector<DSBPOSITIONNOTIFY>& APositionNotifies) {
    // FDSResult is not touched here: a failure comes out as the buffer's own EKWDirectSoundBuffer,
    // with the device's code in it.
    return Create<TKWDirectSoundBuffer, IKWDirectSoundBuffer>(FDirectSound, AChannels, ASamplesPerSec, ABitsPerSample,
                                                              ABufferSize, APositionNotifies);
}

}  // namespace kw
