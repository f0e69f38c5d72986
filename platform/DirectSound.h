#pragma once
// Stand-in for the sound output device and its secondary buffers. A buffer is a looping block of
// PCM bytes whose play cursor advances with the clock source (platform/WinClock.h) at the buffer's
// byte rate; position notifications set their events when the cursor reaches their offsets. What
// the buffers play is mixed into a sink: a sound card through ALSA, a WAV file (for tests, and so a
// person can listen to it) or nothing.
//
// The device normally runs a thread that moves the cursors every few milliseconds. With
// TSimSoundSettings::PumpThread false nothing moves on its own: a test advances a manual clock
// and calls ISimSoundDevice::Pump, so that cursors, notifications and the sink follow that clock.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/HResult.h"
#include "platform/MainThread.h"
#include "platform/WinCom.h"
#include "platform/WinSync.h"

namespace kw {

// ---- Records and constants of the device interface -----------------------------------------

constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// The record's size as callers declare it (its size in the 32-bit layout).
constexpr uint32_t DSBUFFERDESC_SIZE = 36;

struct DSBUFFERDESC {
    uint32_t dwSize = DSBUFFERDESC_SIZE;
    uint32_t dwFlags = 0;
    uint32_t dwBufferBytes = 0;
    uint32_t dwReserved = 0;
    const WAVEFORMATEX* lpwfxFormat = nullptr;
    TGUID guid3DAlgorithm;
};

constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr uint32_t DSBCAPS_CTRLPAN = 0x00000040;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr uint32_t DSBCAPS_TRUEPLAYPOSITION = 0x00080000;

constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSSCL_PRIORITY = 2;
constexpr uint32_t DSBPLAY_LOOPING = 1;
constexpr uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFFu;
constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr uint32_t DSBFREQUENCY_ORIGINAL = 0;
constexpr uint32_t DSBFREQUENCY_MIN = 100;
constexpr uint32_t DSBFREQUENCY_MAX = 200000;

struct DSBPOSITIONNOTIFY {
    uint32_t dwOffset = 0;
    TWinEvent* hEventNotify = nullptr;
};

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_UNINITIALIZED = static_cast<HRESULT>(0x887800AAu);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// ---- Interfaces ----------------------------------------------------------------------------

class IDirectSoundBuffer : public virtual IInterface {
public:
    KW_IID("{4289B586-A7FA-4212-B97C-D99F0FBEF068}");
    virtual HRESULT GetCurrentPosition(uint32_t* APlayCursor, uint32_t* AWriteCursor) = 0;
    virtual HRESULT SetCurrentPosition(uint32_t ANewPosition) = 0;
    virtual HRESULT GetFrequency(uint32_t* AFrequency) = 0;
    virtual HRESULT SetFrequency(uint32_t AFrequency) = 0;
    virtual HRESULT GetVolume(int32_t* AVolume) = 0;
    virtual HRESULT SetVolume(int32_t AVolume) = 0;
    // Hands out the range [AOffset, AOffset + ABytes) of the loop as one or two parts (the second
    // when the range wraps); Unlock takes them back.
    virtual HRESULT Lock(uint32_t AOffset, uint32_t ABytes, void** APart1, uint32_t* ABytes1, void** APart2,
                         uint32_t* ABytes2, uint32_t AFlags) = 0;
    virtual HRESULT Unlock(void* APart1, uint32_t ABytes1, void* APart2, uint32_t ABytes2) = 0;
    virtual HRESULT Play(uint32_t AReserved, uint32_t APriority, uint32_t AFlags) = 0;
    virtual HRESULT Stop() = 0;
};
using IDirectSoundBufferPtr = IPtr<IDirectSoundBuffer>;

class IDirectSoundNotify : public virtual IInterface {
public:
    KW_IID("{564D653F-9BC3-4FCF-BB11-9A536524022A}");
    virtual HRESULT SetNotificationPositions(uint32_t ACount, const DSBPOSITIONNOTIFY* APositions) = 0;
};
using IDirectSoundNotifyPtr = IPtr<IDirectSoundNotify>;

class IDirectSound : public virtual IInterface {
public:
    KW_IID("{5AE75A21-051B-45D0-BB10-12689D446408}");
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* ADesc, IDirectSoundBufferPtr& ABuffer, IInterface* AOuter) = 0;
    virtual HRESULT SetCooperativeLevel(HWND AWindow, uint32_t ALevel) = 0;
};
using IDirectSoundPtr = IPtr<IDirectSound>;

// ---- The simulated device ------------------------------------------------------------------

struct TSimSoundSettings {
    // The WAV file the mix goes to. Written while playing, complete when the device is released.
    std::string WavFileName;
    // Without a WAV file: the ALSA device the mix plays on ("default", "hw:0", a PCM of the
    // user's asoundrc); empty: the mix is dropped. A device that cannot be opened fails the
    // device's creation with DSERR_NODRIVER, unless it is the default one that nobody chose
    // (DefaultDevice): a machine without sound then plays into nothing, with a debug line.
    std::string DeviceName;
    bool DefaultDevice = false;
    // How much silence a card starts with, so that the first samples have a lead.
    uint32_t CardLeadMs = 100;
    // False: cursors move only on ISimSoundDevice::Pump.
    bool PumpThread = true;
    // How much faster than its nominal rate the simulated card plays (1.0 = exactly).
    double ClockRateFactor = 1.0;
};

// What the device of DirectSoundCreate gets. The default: a pump thread and, from the environment,
// the WAV file of KW_SOUND_WAV or else the ALSA device of KW_SOUND_DEVICE ("default" when unset).
void SetSimSoundSettings(const TSimSoundSettings& ASettings);
TSimSoundSettings GetSimSoundSettings();

class ISimSoundDevice : public virtual IInterface {
public:
    KW_IID("{EF39A734-BE90-441F-9189-AA5474FF3BAF}");
    // Moves every playing buffer's cursor to the clock's present, sets the notifications passed and
    // mixes what was played into the sink.
    virtual void Pump() = 0;
    // The buffers that exist, in the order they were made.
    virtual std::vector<IDirectSoundBufferPtr> Buffers() = 0;
    // How often the sound card ran dry and was started again (0 without a card).
    virtual uint32_t Underruns() = 0;
};

class ISimSoundBuffer : public virtual IInterface {
public:
    KW_IID("{2A8DF21A-9F0C-42A0-BF80-F898F27BB925}");
    // A copy of the loop's bytes.
    virtual std::vector<uint8_t> Snapshot() = 0;
    // How many Unlock calls have written to the buffer.
    virtual uint32_t UnlockCount() = 0;
    virtual uint32_t Flags() = 0;
};

// AGuid must be nil (the default device); AOuter must be nil (no aggregation). DSERR_NODRIVER, with
// the reason in the debug output and in DirectSoundLastError, for a sound device that cannot be
// opened.
HRESULT DirectSoundCreate(const TGUID* AGuid, IDirectSoundPtr& ADevice, IInterface* AOuter);
// Nil for a sound device that cannot be opened (the reason in DirectSoundLastError).
IDirectSoundPtr CreateSimDirectSound(const TSimSoundSettings& ASettings);
// Why this thread's last device creation failed; empty when it did not.
std::string DirectSoundLastError();

}  // namespace kw
